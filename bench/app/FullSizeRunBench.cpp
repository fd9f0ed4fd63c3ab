// The cost of "fullsize=1" where it finds nothing: a page of 200 thumbnails of 60 KB named by
// the WordPress size rule, whose originals all answer 404, taken with parallel=8 and pause=0
// with the setting and without it, straight on loopback and over a loopback relay that plays a
// network with a 50 ms round trip.
//
// Goal, printed after the runs: on each, the run with the setting takes at most 1.3 x the run
// without it. The run stops asking a host for originals once the first few of a family all
// failed, so most thumbnails cost one request either way. Usage: bench_app_full_size_run [plain]
// [relay] (both when none is named).

#include "app/UWindowControls.h"
#include "app/Unit1.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/Relay.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int Pictures = 200;
constexpr double Goal = 1.3;
constexpr int Rounds = 3;
const std::string Uploads = "/wp-content/uploads/2021/03/";

// The page "thumbs.html" and its thumbnails "pN-300x200.jpg"; no original is there.
struct TThumbnailSite {
    TThumbnailSite() {
        std::filesystem::create_directories(Dir.Path() / ("." + Uploads));
        std::mt19937 Random(33);
        std::string Page = "<html><body>\n";
        for (int I = 1; I <= Pictures; ++I) {
            std::string Bytes(60000, '\0');
            for (char& C : Bytes) {
                C = static_cast<char>(Random());
            }
            const std::string Name = "p" + std::to_string(I) + "-300x200.jpg";
            std::ofstream(Dir.Path() / ("." + Uploads + Name), std::ios::binary) << Bytes;
            Page += "<img src=\"" + Uploads + Name + "\">\n";
        }
        std::ofstream(Dir.Path() / "thumbs.html", std::ios::binary) << Page << "</body></html>\n";
        Nginx = std::make_unique<TNginxFixture>(Dir.Path().string());
    }

    TTempDir Dir;
    std::unique_ptr<TNginxFixture> Nginx;
};

size_t SavedPictures(const std::string& Folder) {
    std::error_code Code;
    size_t Count = 0;
    for (auto It = std::filesystem::directory_iterator(Folder + "/img", Code);
         It != std::filesystem::directory_iterator(); ++It) {
        ++Count;
    }
    return Count;
}

// Seconds of a whole run of Page with the given settings lines; negative when it did not save
// every thumbnail.
double Run(const std::string& Page, const std::string& Settings) {
    TTempDir Save;
    std::filesystem::create_directories(Save.Path() / "app");
    std::ofstream(Save.File("app/tarvo.ini"), std::ios::binary)
        << "save=" << Save.File("root") << "/\r\n"
        << Settings;
    std::vector<std::string> Opened;
    std::vector<QString> Errors;
    TfmIndex Window;
    Window.SetSettingsFolders(Save.File("app"), Save.File("config"));
    Window.SetOpenFolderHook([&Opened](const std::string& Folder) {
        Opened.push_back(Folder);
        return true;
    });
    Window.SetErrorBoxHook([&Errors](const QString& Text) { Errors.push_back(Text); });
    Window.Edit1->setText(QString::fromStdString(Page));
    // The worker starts on its own; the button is pressed once it waits, as a user's would be.
    std::this_thread::sleep_for(100ms);
    const auto Start = TClock::now();
    Window.btnTarvo->click();
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    if (!Errors.empty() || Opened.size() != 1 ||
        SavedPictures(Opened[0]) != static_cast<size_t>(Pictures)) {
        return -1;
    }
    return Seconds;
}

bool Compare(const char* Where, const std::string& Page) {
    const std::string Common = "pause=0\r\nparallel=8\r\n";
    // The best of a few runs each, taken in turn: a run on loopback lasts a fifth of a second,
    // within the reach of whatever else the machine does.
    double Without = -1;
    double With = -1;
    const auto Best = [](double Sofar, double Seconds) {
        return Seconds < 0 || Sofar < 0 ? -1 : std::min(Sofar, Seconds);
    };
    for (int Round = 0; Round < Rounds; ++Round) {
        const double Plain = Run(Page, Common);
        const double Full = Run(Page, Common + "fullsize=1\r\n");
        Without = Round == 0 ? Plain : Best(Without, Plain);
        With = Round == 0 ? Full : Best(With, Full);
    }
    std::printf("%s (%d thumbnails of 60 KB, every original 404, parallel=8):\n", Where, Pictures);
    std::printf("  without fullsize    %7.2f s (best of %d)\n", Without, Rounds);
    std::printf("  with fullsize=1     %7.2f s (best of %d)\n", With, Rounds);
    if (Without <= 0 || With <= 0) {
        std::printf("  a run did NOT save every thumbnail\n");
        return false;
    }
    const double Ratio = With / Without;
    const bool Met = Ratio <= Goal;
    std::printf("%s, fullsize=1 against without: %.2f x (goal <= %.2f x): %s\n", Where, Ratio, Goal,
                Met ? "met" : "MISSED");
    std::fflush(stdout);
    return Met;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication Application(argc, argv);
    const TThumbnailSite Site;
    if (!Site.Nginx->Running()) {
        std::printf("nginx did not start: %s\n", Site.Nginx->Error().c_str());
        return 1;
    }
    std::vector<std::string> Cases(argv + 1, argv + argc);
    if (Cases.empty()) {
        Cases = {"plain", "relay"};
    }
    bool AllMet = true;
    for (const std::string& Case : Cases) {
        if (Case == "plain") {
            AllMet = Compare("loopback", Site.Nginx->Url("/thumbs.html")) && AllMet;
        } else if (Case == "relay") {
            const TRelay Relay(Site.Nginx->Port(), 25ms);
            AllMet = Compare("relay, 50 ms round trip",
                             "http://127.0.0.1:" + Relay.PortText() + "/thumbs.html") &&
                     AllMet;
        } else {
            std::printf("unknown case %s\n", Case.c_str());
            return 2;
        }
    }
    return AllMet ? 0 : 1;
}
