// The stall meter: a 10 ms timer on the window's thread records the longest gap between its
// ticks during a whole grab run through the real window (offscreen), against a loopback server
// that
//   a  answers the page with 190 000 Set-Cookie lines, just within the 16 MiB head bound, and a
//      body without pictures;
//   b  answers the page's one picture first with a "302" whose gzip body inflates to just under
//      the 1 GiB body bound, then with the picture itself: the window never handles that body,
//      so each gap is the window waiting, not the window's own work on a gibibyte;
//   c  answers the page first with a gzip body of random letters, which takes seconds to inflate,
//      with the stall watchdog's ticks shortened to 10 ms: the watchdog gives up after its 31
//      ticks, and its Reset lands during the inflating; then with a page without pictures.
// The run's one-second pause after a saved picture counts as waiting like any other: the window
// goes on dispatching through it. Beside the longest gap it prints the longest one that began while
// the worker was inside a request, and how often the watchdog gave up.
//
//   more  a run with the "more pictures" setting on, whose page is each 8 MiB adversarial page
//         of the markup scan's benchmark in turn: the scan runs beside the window's waits.
//
//   cookies  the time of a Get whose head stores 190 000 cookies, against a Get of a head of
//            the same bytes whose lines store nothing (one letter of the header name changed),
//            each on a fresh visitor; and the same two heads through ParseHeaders alone.
//
// Goals: the longest gap at most 150 ms in a, b, c and more; storing at most 3 times the reading.
// Usage: bench_app_stall [a|b|c|more|cookies]... (all when none is named).

#include "app/UWindowControls.h"
#include "app/Unit1.h"
#include "bench/scan/MarkupPages.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/visitor/GzipBomb.h"
#include "visitor/UVisitor.h"
#include "visitor/UVisitorThread.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

using TClock = std::chrono::steady_clock;
using TServer = TLoopbackServer;

constexpr int CookieCount = 190000;
constexpr int64_t MiB = int64_t{1} << 20;

std::string Response(const std::vector<std::string>& Lines, const std::string& Body) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (const std::string& line : Lines) {
        head += line + "\r\n";
    }
    return head + "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

// A head of CookieCount lines "<Name>: c000123=1", 21 bytes each for "Set-Cookie": each line is
// charged its bytes, its line break and 64 for its list entry, which keeps the whole head just
// within 16 MiB.
std::string CookieHead(const std::string& Name, const std::string& Body) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    head.reserve(static_cast<size_t>(CookieCount) * 24 + 128);
    char line[64];
    for (int i = 0; i < CookieCount; ++i) {
        std::snprintf(line, sizeof line, "%s: c%06d=1\r\n", Name.c_str(), i);
        head += line;
    }
    return head + "Content-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
}

struct TStall {
    double LongestMs{0};
    double LongestInRequestMs{0};
    double RunSeconds{0};
    int Aborts{0};
    // What the status bar showed when the watchdog gave up: the last progress of the request
    // it gave up, which tells whether the body had come whole and was being decoded.
    QString ProgressAtAbort;
    bool Ok{false};
};

// The window whose first worker's watchdog timer is looked at right after each of its ticks.
using TMeteredWindow = TfmIndex;

// One whole run through the window against Server, with the stall timer running and the
// watchdog ticking at the given interval.
TStall MeasureRun(TServer& Server, const std::string& Page, std::chrono::milliseconds Watchdog,
                  const std::string& MoreSettings = "") {
    TTempDir save;
    std::filesystem::create_directories(save.Path() / "app");
    std::ofstream(save.File("app/tarvo.ini"), std::ios::binary)
        << "save=" << save.File("root") << "/\r\n"
        << MoreSettings;
    std::vector<std::string> opened;
    std::vector<QString> errors;
    TMeteredWindow window;
    window.SetSettingsFolders(save.File("app"), save.File("config"));
    window.SetOpenFolderHook([&](const std::string& Folder) {
        opened.push_back(Folder);
        return true;
    });
    window.SetErrorBoxHook([&](const QString& Text) { errors.push_back(Text); });
    window.SetWatchdogInterval(Watchdog);
    window.Edit1->setText(QString::fromStdString("http://127.0.0.1:" + Server.PortText() + Page));
    TVisitorThread* worker = window.VisitorThread();

    TStall stall;
    QTimer meter;
    meter.setInterval(10);
    auto last = TClock::now();
    bool lastInRequest = false;
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const auto now = TClock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last).count();
        stall.LongestMs = std::max(stall.LongestMs, gap);
        if (lastInRequest) {
            stall.LongestInRequestMs = std::max(stall.LongestInRequestMs, gap);
        }
        last = now;
        lastInRequest = !worker->Idle();
    });
    const QString timeout = QString::fromUtf8("连接超时");
    // Connected after the window's own handler, so it runs right after the tick that resets.
    QObject::connect(&window.GrabRun().FirstSlot().Watchdog(), &QTimer::timeout, [&] {
        if (stall.ProgressAtAbort.isEmpty() && window.Memo1->toPlainText().contains(timeout)) {
            stall.ProgressAtAbort = window.StatusBar1->PanelText(0).trimmed();
        }
    });
    meter.start();
    last = TClock::now();
    const auto start = last;
    window.btnTarvo->click();
    meter.stop();
    stall.RunSeconds = std::chrono::duration<double>(TClock::now() - start).count();

    stall.Aborts = static_cast<int>(window.Memo1->toPlainText().count(timeout));
    stall.Ok = errors.empty() && opened.size() == 1;
    return stall;
}

void Print(const char* Case, const TStall& Stall) {
    std::printf("%s: longest gap %.0f ms (goal <= 150 ms: %s), longest begun inside a request "
                "%.0f ms, watchdog aborts %d, run %.1f s%s\n",
                Case, Stall.LongestMs, Stall.LongestMs <= 150 ? "met" : "MISSED",
                Stall.LongestInRequestMs, Stall.Aborts, Stall.RunSeconds,
                Stall.Ok ? "" : ", run did NOT end well");
    if (!Stall.ProgressAtAbort.isEmpty()) {
        std::printf("  the first watchdog abort came with the status bar at \"%s\"\n",
                    Stall.ProgressAtAbort.toUtf8().constData());
    }
    std::fflush(stdout);
}

void CaseA() {
    const std::string first = CookieHead("Set-Cookie", "<html><body>no pictures</body></html>");
    const std::string again = Response({}, "<html><body>no pictures</body></html>");
    std::atomic<int> requests{0};
    TServer server;
    server.SetRouter([&](const std::string&) {
        return TServer::TScript{TServer::Send(requests++ == 0 ? first : again)};
    });
    Print("a (190 000 Set-Cookie lines)",
          MeasureRun(server, "/page", std::chrono::milliseconds(1000)));
}

void CaseB() {
    const std::string bomb = GzipBomb(1023);
    const std::string redirect =
        "HTTP/1.1 302 Found\r\nLocation: /real.jpg\r\nContent-Encoding: gzip\r\nContent-Length: " +
        std::to_string(bomb.size()) + "\r\n\r\n" + bomb;
    const std::string picture = Response({"Content-Type: image/jpeg"}, std::string(60000, 'p'));
    const std::string page = Response({}, "<html><body><img src=\"/a.jpg\"></body></html>");
    TServer server;
    server.SetRouter([&](const std::string& Head) {
        if (Head.starts_with("GET /a.jpg")) {
            return TServer::TScript{TServer::Send(redirect)};
        }
        return TServer::TScript{TServer::Send(Head.starts_with("GET /real.jpg") ? picture : page)};
    });
    Print("b (a gzip body inflating to 1023 MiB)",
          MeasureRun(server, "/page", std::chrono::milliseconds(1000)));
}

void CaseC() {
    // Random letters of a four-letter alphabet: nearly every byte is a coded literal, which
    // inflates several times slower than the long matches of zeros, so the inflating outlasts
    // the watchdog's wait of about 3 s even on a fast machine.
    constexpr int64_t Mebibytes = 1023;
    std::string letters(static_cast<size_t>(MiB), 'A');
    std::mt19937 random(7);
    for (char& letter : letters) {
        letter = "ACGT"[random() & 3];
    }
    const std::string slow = GzipRepeated(letters, Mebibytes);
    {
        // How long the inflating alone takes, for comparison with the watchdog's wait.
        TVisitor v;
        v.Body()->Write(slow.data(), static_cast<int64_t>(slow.size()));
        const auto start = TClock::now();
        v.DecompressBody();
        std::printf("c: the gzip body (%lld MiB raw) inflates to %lld MiB in %.1f s on its own\n",
                    static_cast<long long>(slow.size() / MiB),
                    static_cast<long long>(v.Body()->Size() / MiB),
                    std::chrono::duration<double>(TClock::now() - start).count());
    }
    std::string first = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                        std::to_string(slow.size()) + "\r\n\r\n" + slow;
    // Queued, moved and sent in pieces rather than routed: every copy of these hundreds of
    // mebibytes costs the server a second or more before its first byte, which counts towards
    // the watchdog's wait and can let the Reset land before the inflating has begun.
    TServer server;
    TServer::TScript page;
    page.push_back(TServer::ReadHead());
    page.push_back(TServer::SendPieces(std::move(first), static_cast<size_t>(MiB), 0));
    server.Enqueue(std::move(page));
    TServer::TScript again;
    again.push_back(TServer::ReadHead());
    again.push_back(TServer::Send(Response({}, "<html><body>no pictures</body></html>")));
    server.Enqueue(std::move(again));
    Print("c (the watchdog's Reset during the inflating)",
          MeasureRun(server, "/page", std::chrono::milliseconds(10)));
}

void CaseMore() {
    const std::pair<const char*, TAdversarial> Pages[] = {
        {"unclosed formatting tags", TAdversarial::avFormatting},
        {"nested <div>s", TAdversarial::avNested},
        {"one long attribute value", TAdversarial::avLongValue},
        {"a tag with as many attributes as fit", TAdversarial::avAttributes},
        {"an endless comment", TAdversarial::avComment},
        {"an endless script", TAdversarial::avScript},
    };
    for (const auto& [Name, Kind] : Pages) {
        const std::string page = Response({"Content-Type: text/html"},
                                          AdversarialPage(Kind, static_cast<size_t>(8 * MiB)));
        TServer server;
        server.SetRouter([&](const std::string&) { return TServer::TScript{TServer::Send(page)}; });
        Print((std::string("more (8 MiB, ") + Name + ")").c_str(),
              MeasureRun(server, "/page", std::chrono::milliseconds(1000), "more=1\r\n"));
    }
}

double GetSeconds(const std::string& Response) {
    TServer server;
    server.SetRouter([&](const std::string&) { return TServer::TScript{TServer::Send(Response)}; });
    TVisitor v;
    const auto start = TClock::now();
    v.Get("http://127.0.0.1:" + server.PortText() + "/");
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    if (v.StatusCode() != "200" || v.Error()) {
        std::printf("cookies: the Get failed\n");
    }
    return seconds;
}

double ParseSeconds(const std::string& Name) {
    TVisitor v;
    v.SetAddress("http://127.0.0.1:1/");
    // A refused connect points the socket client at the host whose jar takes the cookies.
    v.Connect();
    char line[64];
    for (int i = 0; i < CookieCount; ++i) {
        std::snprintf(line, sizeof line, "%s: c%06d=1", Name.c_str(), i);
        v.Headers()->Add(line);
    }
    const auto start = TClock::now();
    v.ParseHeaders();
    return std::chrono::duration<double>(TClock::now() - start).count();
}

void Cookies() {
    const std::string storing = CookieHead("Set-Cookie", "ok");
    const std::string reading = CookieHead("Set-Cookiz", "ok");
    double store = 1e9;
    double read = 1e9;
    for (int round = 0; round < 3; ++round) {
        read = std::min(read, GetSeconds(reading));
        store = std::min(store, GetSeconds(storing));
    }
    std::printf("cookies: a Get storing %d cookies %.3f s, the same bytes storing nothing %.3f s: "
                "%.2fx (goal <= 3x: %s)\n",
                CookieCount, store, read, store / read, store <= 3 * read ? "met" : "MISSED");
    const double parseStore = ParseSeconds("Set-Cookie");
    const double parseRead = ParseSeconds("Set-Cookiz");
    std::printf("cookies: ParseHeaders alone %.3f s storing, %.3f s storing nothing\n", parseStore,
                parseRead);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    std::vector<std::string> cases(argv + 1, argv + argc);
    if (cases.empty()) {
        cases = {"a", "b", "c", "more", "cookies"};
    }
    for (const std::string& name : cases) {
        if (name == "a") {
            CaseA();
        } else if (name == "b") {
            CaseB();
        } else if (name == "c") {
            CaseC();
        } else if (name == "more") {
            CaseMore();
        } else if (name == "cookies") {
            Cookies();
        } else {
            std::printf("unknown case %s\n", name.c_str());
            return 2;
        }
    }
    return 0;
}
