// A gallery of 200 pictures of 60 KB from nginx, taken by Tarvo and by wget -p and wget2 -p,
// over a loopback relay that plays a network with a 50 ms round trip, over HTTP and HTTPS; and
// Tarvo against wget -p straight on loopback, for the cost of each picture beyond its transfer.
//
// The relay holds every connect 25 ms before it reaches nginx, and every chunk of data in either
// direction 25 ms before passing it on (a delay line, so the data keeps its rate).
//
// Beside each time, the connections the client opened: counted by the relay, or on loopback by
// nginx itself.
//
// Goals, printed after the runs: through the relay, Tarvo with parallel=1 at most 2 x wget -p's
// time and with parallel=8 at most 1.2 x wget2 -p's; on loopback, parallel=1 at most 2 ms a
// picture more than wget -p and parallel=8 at most 1 ms a picture more than wget2 -p.
// Usage: bench_app_gallery [http] [https] [plain] (all when none is named).

#include "app/UWindowControls.h"
#include "app/Unit1.h"
#include "bench/app/GallerySite.h"
#include "net/TlsTransport.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/Relay.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int Pictures = 200;
constexpr auto Hold = 25ms;

// Seconds of a whole Tarvo run of Page with the given settings lines; negative when it did not
// save every picture.
double TarvoRun(const std::string& Page, const std::string& Settings) {
    return TimedWindowRun(Page, Settings, Pictures);
}

// Seconds of a command that takes the page's pictures into a fresh folder; negative when it
// failed or did not take every picture.
double ToolRun(const std::string& Command, const std::string& Page, const std::string& CaFile) {
    TTempDir Into;
    const std::string Line = Command + " -q -p -e robots=off --ca-certificate='" + CaFile +
                             "' -P '" + Into.Path().string() + "' '" + Page + "'";
    const auto Start = TClock::now();
    const int Status = std::system(Line.c_str());
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    const size_t Taken = FilesUnder(Into.Path(), ".jpg");
    if (Status != 0 || Taken != static_cast<size_t>(Pictures)) {
        std::printf("  %s: exit status %d, %zu pictures\n", Command.c_str(), Status, Taken);
        return -1;
    }
    return Seconds;
}

// The connections nginx has accepted so far for others than these status requests; -1 when the
// status page cannot be read.
int NginxAccepts(const TGallerySite& Site) {
    static int Asked = 0;
    ++Asked;
    const std::string Command = "curl -s " + Site.Nginx->Url("/status");
    FILE* Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr) {
        return -1;
    }
    // "Active connections: N \nserver accepts handled requests\n A H R \n...".
    char Text[512] = {};
    const size_t Read = std::fread(Text, 1, sizeof(Text) - 1, Pipe);
    pclose(Pipe);
    const std::string_view Status(Text, Read);
    const size_t Numbers = Status.find("requests\n");
    if (Numbers == std::string_view::npos) {
        return -1;
    }
    return std::atoi(Text + Numbers + 9) - Asked;
}

// A client's time and the connections it opened.
struct TTimed {
    double Seconds{-1};
    int Connections{0};
};

TTimed Counted(const std::function<int()>& Connections, const std::function<double()>& Run) {
    const int Before = Connections();
    const double Seconds = Run();
    return {Seconds, Connections() - Before};
}

void Line(const char* What, const TTimed& Timed) {
    if (Timed.Seconds < 0) {
        std::printf("  %-28s did NOT take every picture\n", What);
    } else {
        std::printf("  %-28s %7.2f s  %6.1f ms a picture  %4d connections\n", What, Timed.Seconds,
                    Timed.Seconds * 1000 / Pictures, Timed.Connections);
    }
    std::fflush(stdout);
}

bool Check(const char* What, double Value, double Goal, const char* Unit) {
    const bool Met = Value >= 0 && Value <= Goal;
    std::printf("%s: %.2f%s (goal <= %.2f%s): %s\n", What, Value, Unit, Goal, Unit,
                Met ? "met" : "MISSED");
    return Met;
}

bool Relayed(const TGallerySite& Site, bool Secure) {
    TRelay Relay(Secure ? Site.Nginx->TlsPort() : Site.Nginx->Port(), Hold);
    const std::function<int()> Connections = [&Relay] { return Relay.Connections(); };
    const std::string Page = std::string(Secure ? "https" : "http") +
                             "://127.0.0.1:" + std::to_string(Relay.Port()) + "/g/index.html";
    const std::string CaFile = TTestCertificates::Shared().CaFile();
    std::printf("%s through the relay (%d pictures of 60 KB, 25 ms a hop):\n",
                Secure ? "HTTPS" : "HTTP", Pictures);
    const TTimed Wget = Counted(Connections, [&] { return ToolRun("wget", Page, CaFile); });
    Line("wget -p", Wget);
    const TTimed Wget2 =
        Counted(Connections, [&] { return ToolRun("wget2 --no-config", Page, CaFile); });
    Line("wget2 -p", Wget2);
    const TTimed One = Counted(Connections, [&] { return TarvoRun(Page, "pause=0\r\n"); });
    Line("Tarvo pause=0", One);
    const TTimed Four =
        Counted(Connections, [&] { return TarvoRun(Page, "pause=0\r\nparallel=4\r\n"); });
    Line("Tarvo pause=0 parallel=4", Four);
    const TTimed Eight =
        Counted(Connections, [&] { return TarvoRun(Page, "pause=0\r\nparallel=8\r\n"); });
    Line("Tarvo pause=0 parallel=8", Eight);
    // Six at most go to one host: the same pictures under two host names let all eight work.
    const std::string Scheme = Secure ? "https://" : "http://";
    const std::string Port = ":" + std::to_string(Relay.Port());
    std::string Two = "<html><body>\n";
    for (int I = 1; I <= Pictures; ++I) {
        Two += "<img src=\"" + Scheme + (I % 2 == 1 ? "127.0.0.1" : "localhost") + Port + "/g/p" +
               std::to_string(I) + ".jpg\">\n";
    }
    std::ofstream(Site.Dir.Path() / "g/two.html", std::ios::binary) << Two << "</body></html>\n";
    const TTimed TwoHosts = Counted(Connections, [&] {
        return TarvoRun(Scheme + "127.0.0.1" + Port + "/g/two.html", "pause=0\r\nparallel=8\r\n");
    });
    Line("Tarvo parallel=8, 2 hosts", TwoHosts);
    std::printf("  parallel=8 against wget2 -p: one host %.2f x, two host names %.2f x\n",
                Wget2.Seconds > 0 ? Eight.Seconds / Wget2.Seconds : -1.0,
                Wget2.Seconds > 0 ? TwoHosts.Seconds / Wget2.Seconds : -1.0);
    if (Wget.Seconds <= 0 || Wget2.Seconds <= 0 || One.Seconds < 0 || Eight.Seconds < 0) {
        return false;
    }
    const bool OneMet =
        Check(Secure ? "HTTPS parallel=1 against wget -p" : "HTTP parallel=1 against wget -p",
              One.Seconds / Wget.Seconds, 2.0, " x");
    const bool EightMet =
        Check(Secure ? "HTTPS parallel=8 against wget2 -p" : "HTTP parallel=8 against wget2 -p",
              Eight.Seconds / Wget2.Seconds, 1.2, " x");
    return OneMet && EightMet;
}

bool Plain(const TGallerySite& Site) {
    const std::function<int()> Connections = [&Site] { return NginxAccepts(Site); };
    const std::string Page = Site.Nginx->Url("/g/index.html");
    const std::string CaFile = TTestCertificates::Shared().CaFile();
    std::printf("HTTP straight on loopback:\n");
    const TTimed Wget = Counted(Connections, [&] { return ToolRun("wget", Page, CaFile); });
    Line("wget -p", Wget);
    const TTimed Wget2 =
        Counted(Connections, [&] { return ToolRun("wget2 --no-config", Page, CaFile); });
    Line("wget2 -p", Wget2);
    const TTimed One = Counted(Connections, [&] { return TarvoRun(Page, "pause=0\r\n"); });
    Line("Tarvo pause=0", One);
    const TTimed Eight =
        Counted(Connections, [&] { return TarvoRun(Page, "pause=0\r\nparallel=8\r\n"); });
    Line("Tarvo pause=0 parallel=8", Eight);
    if (Wget.Seconds <= 0 || Wget2.Seconds <= 0 || One.Seconds < 0 || Eight.Seconds < 0) {
        return false;
    }
    const bool OneMet = Check("Tarvo's cost a picture beyond wget -p's",
                              (One.Seconds - Wget.Seconds) * 1000 / Pictures, 2.0, " ms");
    const bool EightMet = Check("parallel=8's cost a picture beyond wget2 -p's",
                                (Eight.Seconds - Wget2.Seconds) * 1000 / Pictures, 1.0, " ms");
    return OneMet && EightMet;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication Application(argc, argv);
    const TTestCertificates& Certificates = TTestCertificates::Shared();
    if (!Certificates.Error().empty() || !AddTrustedCertificateFile(Certificates.CaFile())) {
        std::printf("no test certificates: %s\n", Certificates.Error().c_str());
        return 1;
    }
    const TGallerySite Site(Pictures, 11,
                            TNginxTls{Certificates.Valid().Certificate, Certificates.Valid().Key});
    if (!Site.Nginx->Running()) {
        std::printf("nginx did not start: %s\n", Site.Nginx->Error().c_str());
        return 1;
    }
    std::vector<std::string> Cases(argv + 1, argv + argc);
    if (Cases.empty()) {
        Cases = {"http", "https", "plain"};
    }
    bool AllMet = true;
    for (const std::string& Case : Cases) {
        if (Case == "http") {
            AllMet = Relayed(Site, false) && AllMet;
        } else if (Case == "https") {
            AllMet = Relayed(Site, true) && AllMet;
        } else if (Case == "plain") {
            AllMet = Plain(Site) && AllMet;
        } else {
            std::printf("unknown case %s\n", Case.c_str());
            return 2;
        }
    }
    return AllMet ? 0 : 1;
}
