// Runs that take several pictures at once ("parallel=N"), against a real nginx reached under two
// host names through relays that count the connections held open to each.

#include "tests/app/AppTestSupport.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/Relay.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace {

using TServer = TLoopbackServer;
using namespace std::chrono_literals;

const std::string S(FixedStamp);
const std::string PageRule(38, '-');
const std::string EndRule(41, '-');

void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
}

class GrabRunParallelTest : public GrabRunTest {
protected:
    void Settings(const std::string& Lines) {
        std::ofstream(Dir.File("app/tarvo.ini"), std::ios::binary) << "save=" << SaveRoot << "\r\n"
                                                                   << Lines;
    }

    // The log's "name=address" lines, in their order.
    std::vector<std::pair<std::string, std::string>> Saved() const {
        std::vector<std::pair<std::string, std::string>> Entries;
        const std::string Log = RunFile("log.txt");
        const std::regex Entry(R"((P\d{6}(?:_\d+)?\.[a-z]+)=(\S+)\r)");
        for (auto It = std::sregex_iterator(Log.begin(), Log.end(), Entry);
             It != std::sregex_iterator(); ++It) {
            Entries.emplace_back((*It)[1], (*It)[2]);
        }
        return Entries;
    }

    std::set<std::string> FilesInImg() const {
        std::set<std::string> Names;
        std::error_code Code;
        for (const auto& File : std::filesystem::directory_iterator(RunFolder() + "/img", Code)) {
            Names.insert(File.path().filename().string());
        }
        return Names;
    }

    // Every saved picture is whole and is the one its log line names; img/ holds nothing else,
    // and the gallery shows them in the order they were saved.
    void ExpectFilesAgreeWith(const std::map<std::string, std::string>& Pictures) {
        std::vector<std::string> Names;
        for (const auto& [Name, Address] : Saved()) {
            SCOPED_TRACE(Name + "=" + Address);
            Names.push_back(Name);
            const auto Expected = Pictures.find(Address);
            ASSERT_NE(Expected, Pictures.end());
            EXPECT_TRUE(SameBytes(RunFile("img/" + Name), Expected->second));
        }
        EXPECT_EQ(FilesInImg(), std::set<std::string>(Names.begin(), Names.end()));
        EXPECT_EQ(RunFile("index.htm"), Gallery(Names));
    }
};

// Forty pictures over two host names, four at a time: a redirection, a stall that the watchdog
// ends, an answer cut by a reset, a picture too small to keep, and a cookie that one picture's
// answer sets and later ones need. Every picture lands whole, the log and the gallery agree
// with img/, and neither host ever sees more than four connections.
TEST_F(GrabRunParallelTest, FourAtOnceTakeFortyPicturesOverTwoHostsWhole) {
    TTempDir Site;
    const std::string Stalled = RandomBytes(70000, 90);
    const std::string Cut = RandomBytes(65000, 91);
    const std::string Head = "Content-Type: image/jpeg\r\nContent-Length: ";
    Routes.Add("/p/stall.jpg",
               {{TServer::Send(HttpHead("200 OK", Head + "70000\r\n") + Stalled.substr(0, 1000)),
                 TServer::Hold()},
                {TServer::Send(HttpOk("image/jpeg", Stalled)), TServer::Close()}});
    Routes.Add("/p/reset.jpg",
               {{TServer::Send(HttpHead("200 OK", Head + "65000\r\n") + Cut.substr(0, 2000)),
                 TServer::Reset()},
                {TServer::Send(HttpOk("image/jpeg", Cut)), TServer::Close()}});
    const std::string Upstream = "proxy_pass http://127.0.0.1:" + Server.PortText() +
                                 "; proxy_buffering off; proxy_http_version 1.0;";
    const TNginxFixture Nginx(Site.Path().string(),
                              "absolute_redirect off;"
                              "location = /p/old.jpg { return 302 /p/new.jpg; }"
                              "location = /p/c.jpg { add_header Set-Cookie \"pass=ok; path=/\"; }"
                              "location ~ ^/p/guard[0-9]+[.]jpg$ {"
                              "  if ($cookie_pass != \"ok\") { return 403; } }"
                              "location = /p/stall.jpg { " +
                                  Upstream + " }" + "location = /p/reset.jpg { " + Upstream + " }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    const TRelay HostA(Nginx.Port(), 0ms);
    const TRelay HostB(Nginx.Port(), 0ms);
    const std::string A = "http://127.0.0.1:" + HostA.PortText();
    const std::string B = "http://localhost:" + HostB.PortText();

    // Odd pictures on one host name, even ones on the other.
    const std::map<int, std::string> Special = {
        {3, "c.jpg"}, {6, "old.jpg"}, {9, "stall.jpg"}, {14, "reset.jpg"}, {17, "small.gif"}};
    std::map<std::string, std::string> Pictures;
    std::string Page = "<html><body>\n";
    for (int I = 1; I <= 40; ++I) {
        const std::string& Host = I % 2 == 1 ? A : B;
        const auto Named = Special.find(I);
        std::string File = Named != Special.end() ? Named->second : std::to_string(I) + ".jpg";
        // Late pictures on the cookie's host, whichever workers take them.
        if (I > 30 && I % 2 == 1) {
            File = "guard" + File;
        }
        Page += "<img src=\"" + Host + "/p/" + File + "\">\n";
        std::string Bytes = RandomBytes(52000 + 500 * I, 100 + I);
        if (File == "stall.jpg") {
            Bytes = Stalled;
        } else if (File == "reset.jpg") {
            Bytes = Cut;
        } else if (File == "small.gif") {
            WriteFile(Site.Path() / "p" / File, RandomBytes(2000, 99));
            continue;
        } else if (File == "old.jpg") {
            WriteFile(Site.Path() / "p/new.jpg", Bytes);
            Pictures[Host + "/p/new.jpg"] = Bytes;
            continue;
        } else {
            WriteFile(Site.Path() / "p" / File, Bytes);
        }
        Pictures[Host + "/p/" + File] = Bytes;
    }
    WriteFile(Site.Path() / "p/page.html", Page + "</body></html>\n");
    Settings("parallel=4\r\npause=0\r\n");

    Run(A + "/p/page.html", 60s);

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    EXPECT_EQ(Memo().back(), S + "  OK. ");
    EXPECT_EQ(Saved().size(), Pictures.size());
    ExpectFilesAgreeWith(Pictures);
    EXPECT_EQ(Routes.Hits("/p/stall.jpg"), 2);
    EXPECT_EQ(Routes.Hits("/p/reset.jpg"), 2);
    EXPECT_LE(HostA.MostAtOnce(), 4);
    EXPECT_LE(HostB.MostAtOnce(), 4);
    EXPECT_GE(std::max(HostA.MostAtOnce(), HostB.MostAtOnce()), 2);

    // Side by side, every line of a picture names its number.
    const std::vector<std::string> Lines = Memo();
    const auto From = std::find(Lines.begin(), Lines.end(), PageRule);
    const auto To = std::find(From, Lines.end(), EndRule);
    ASSERT_NE(To, Lines.end());
    const std::regex Numbered(R"(\[([1-9]|[1-3][0-9]|40)/40\] .*)");
    for (auto Line = From + 1; Line != To; ++Line) {
        EXPECT_TRUE(std::regex_match(*Line, Numbered)) << *Line;
    }
    for (int I = 1; I <= 40; ++I) {
        const std::string Done = "[" + std::to_string(I) + "/40] " + S + "  Done.";
        EXPECT_EQ(std::count(Lines.begin(), Lines.end(), Done), 1) << Done;
    }
    const auto Has = [&Lines](const std::string& Line) {
        return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
    };
    EXPECT_TRUE(Has("[6/40] " + S + " 重定向到 " + B + "/p/new.jpg"));
    EXPECT_TRUE(Has("[9/40] " + S + " 连接超时，正在重试..."));
    EXPECT_TRUE(Has("[14/40] " + S + " Retry..."));
    EXPECT_TRUE(Has("[17/40] ] Skip."));
}

// Eight workers, most pictures on one host: that host never has more than six connections, at
// once or in all, since each carries picture after picture.
TEST_F(GrabRunParallelTest, EightAtOnceKeepSixToOneHost) {
    TTempDir Site;
    const TNginxFixture Nginx(Site.Path().string(), "location /q/ { limit_rate 200k; }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    const TRelay HostA(Nginx.Port(), 0ms);
    const TRelay HostB(Nginx.Port(), 0ms);
    std::map<std::string, std::string> Pictures;
    std::string Page;
    for (int I = 1; I <= 16; ++I) {
        const std::string Address = (I <= 12 ? "http://127.0.0.1:" + HostA.PortText()
                                             : "http://localhost:" + HostB.PortText()) +
                                    "/q/" + std::to_string(I) + ".jpg";
        Pictures[Address] = RandomBytes(60000, 200 + I);
        WriteFile(Site.Path() / "q" / (std::to_string(I) + ".jpg"), Pictures[Address]);
        Page += "<img src=\"" + Address + "\">";
    }
    WriteFile(Site.Path() / "page.html", Page);
    Settings("parallel=8\r\npause=0\r\n");

    Run(Nginx.Url("/page.html"), 60s);

    EXPECT_EQ(Saved().size(), 16u);
    ExpectFilesAgreeWith(Pictures);
    EXPECT_EQ(HostA.MostAtOnce(), 6);
    EXPECT_LE(HostA.Connections(), 6);
    EXPECT_GE(HostB.MostAtOnce(), 1);
    EXPECT_LE(HostB.Connections(), 4);
}

// Forty pictures of one host, four at a time, come over four kept-alive connections at most;
// every picture lands whole. A run that then takes one at a time asks the server to close each
// connection again.
TEST_F(GrabRunParallelTest, FourAtOnceCarryFortyPicturesOverFourConnections) {
    TTempDir Site;
    const TNginxFixture Nginx(Site.Path().string(), "keepalive_requests 1000;");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    const TRelay Host(Nginx.Port(), 0ms);
    std::map<std::string, std::string> Pictures;
    std::string Page;
    for (int I = 1; I <= 40; ++I) {
        const std::string Address =
            "http://127.0.0.1:" + Host.PortText() + "/k/" + std::to_string(I) + ".jpg";
        // Sizes that are not a multiple of any buffer, so a framing error shows in the bytes.
        Pictures[Address] = RandomBytes(51200 + 777 * I, 500 + I);
        WriteFile(Site.Path() / "k" / (std::to_string(I) + ".jpg"), Pictures[Address]);
        Page += "<img src=\"" + Address + "\">";
    }
    WriteFile(Site.Path() / "page.html", Page);
    Settings("parallel=4\r\npause=0\r\n");

    Run(Nginx.Url("/page.html"), 60s);

    EXPECT_EQ(Memo().back(), S + "  OK. ");
    EXPECT_EQ(Saved().size(), 40u);
    ExpectFilesAgreeWith(Pictures);
    EXPECT_LE(Host.Connections(), 4);

    // The same window, one picture at a time: a connection of its own for every picture.
    const int Before = Host.Connections();
    Settings("pause=0\r\n");
    std::filesystem::remove_all(RunFolder());
    Run(Nginx.Url("/page.html"), 60s);
    EXPECT_EQ(Memo().back(), S + "  OK. ");
    EXPECT_EQ(Host.Connections() - Before, 40);
}

// A kept connection that fails as its next request comes: a close means nothing to the picture
// but a resend, at the first try and with one line that says so; a stall is the watchdog's, and
// the line after it tells that it happened on a kept connection.
TEST_F(GrabRunParallelTest, AKeptConnectionThatFailsIsToldApartFromThePicture) {
    const std::string Bytes = RandomBytes(60000, 600);
    const struct {
        const char* Name;
        // What the first picture connection does once it has sent its redirection.
        TServer::TScript Then;
        std::string Tries;
        std::vector<std::string> Lines;
    } cases[] = {
        {.Name = "closed as the next request came",
         .Then = {TServer::NextHead(), TServer::Close()},
         .Tries = "1",
         .Lines = {S + " 保持的连接已被服务器关闭，请求已重新发送。"}},
        {.Name = "stalled on the next request",
         .Then = {TServer::NextHead(), TServer::Hold()},
         .Tries = "2",
         .Lines = {S + " 连接超时，正在重试...", S + " 保持连接，第 2 个请求"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        NewWindow();
        Routes.Clear();
        std::filesystem::remove_all(RunFolder());
        TServer::TScript First = {
            TServer::Send(HttpHead("302 Found", "Location: /b.jpg\r\nContent-Length: 0\r\n"))};
        First.insert(First.end(), test.Then.begin(), test.Then.end());
        Routes.Add("/a.jpg", {First});
        Routes.Add("/b.jpg", HttpOk("image/jpeg", Bytes));
        Routes.Add("/page", HttpOk("text/html", "<img src=\"a.jpg\">"));
        Settings("parallel=2\r\npause=0\r\ntries=" + test.Tries + "\r\n");

        Run(Url("/page"));

        std::vector<std::string> Expected = {Url("/a.jpg"), S + " 重定向到 " + Url("/b.jpg")};
        Expected.insert(Expected.end(), test.Lines.begin(), test.Lines.end());
        Expected.insert(Expected.end(),
                        {"] ContentType: image/jpeg", "] Size: 58.59 KB", S + "  Done."});
        for (size_t Line = 0; Line < Expected.size(); ++Line) {
            Expected[Line] = "[1/1] " + Expected[Line];
        }
        EXPECT_EQ(MemoBetween(PageRule, EndRule), Expected);
        ExpectFilesAgreeWith({{Url("/b.jpg"), Bytes}});
        // The request that met the closed or stalled connection never reached a router.
        EXPECT_EQ(Routes.Hits("/b.jpg"), 1);
        EXPECT_EQ(Routes.Hits("/a.jpg"), 1);
    }
}

// Eight workers, one host whose later pictures stall, more pictures waiting than the host's
// places: a stop or a close ends every transfer, over kept connections that carried pictures
// before, and no picture that waited for a place reaches the server after it.
TEST_F(GrabRunParallelTest, NoRequestLeavesAfterAStopOrAClose) {
    for (const bool Close : {false, true}) {
        SCOPED_TRACE(Close ? "close" : "stop");
        NewWindow();
        Window->show();
        Opened.clear();
        std::filesystem::remove_all(RunFolder());
        // The pictures' host keeps its connections alive: the first eight come at once, the
        // others stall until the test lets them go.
        std::mutex Lock;
        std::condition_variable Released;
        bool Free = false;
        std::atomic<int> Stalled{0};
        std::map<std::string, std::string> Pictures;
        TServer Host;
        std::string Page;
        for (int I = 1; I <= 20; ++I) {
            const std::string Address =
                "http://127.0.0.1:" + Host.PortText() + "/" + std::to_string(I) + ".jpg";
            Pictures[Address] = RandomBytes(60000, 700 + I);
            Page += "<img src=\"" + Address + "\">";
        }
        std::chrono::steady_clock::time_point Pressed;
        std::atomic<int> HeadsAtPress{-1};
        std::atomic<int> Heads{0};
        Host.SetResponder([&](const std::string& Head) -> std::string {
            ++Heads;
            const std::string Target = RequestTarget(Head);
            const int Number = std::stoi(Target.substr(1));
            if (Number > 8) {
                if (++Stalled == 6) {
                    Later([&] {
                        HeadsAtPress = Heads.load();
                        Pressed = std::chrono::steady_clock::now();
                        if (Close) {
                            Window->close();
                        } else {
                            Window->btnTarvo->click();
                        }
                    });
                }
                std::unique_lock Guard(Lock);
                Released.wait(Guard, [&Free] { return Free; });
                return {};
            }
            return HttpOk("image/jpeg", Pictures["http://127.0.0.1:" + Host.PortText() + Target]);
        });
        Routes.Add("/page", HttpOk("text/html", Page));
        Settings("parallel=8\r\npause=0\r\n");

        Run(Url("/page"), 60s);
        const auto Ended = std::chrono::steady_clock::now();
        // A request sent at the very end of the run has time to arrive.
        std::this_thread::sleep_for(100ms);
        const int HeadsAfter = Heads.load();
        const int Connections = Host.ConnectionCount();
        {
            const std::lock_guard Guard(Lock);
            Free = true;
        }
        Released.notify_all();

        ASSERT_NE(Pressed, std::chrono::steady_clock::time_point());
        std::cout << (Close ? "close" : "stop") << " to the run's end: "
                  << std::chrono::duration<double, std::milli>(Ended - Pressed).count() << " ms\n";
        // Only a hang is caught here: a stalled transfer left alone lasts until the watchdog.
        EXPECT_LT(Ended - Pressed, 2s);
        EXPECT_EQ(Memo().back(), S + "  已停止。");
        // Only the six under way were given up: the pictures that waited were never begun.
        const std::vector<std::string> Lines = Memo();
        const std::regex GivenUp(R"(\[\d+/20\] \[[^\]]+\] 已停止，放弃正在进行的传输。)");
        EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
                                [&GivenUp](const std::string& Line) {
                                    return std::regex_match(Line, GivenUp);
                                }),
                  Close ? 0 : 6);
        EXPECT_EQ(HeadsAfter, HeadsAtPress.load());
        EXPECT_LE(Connections, 6);
        // Every picture that was answered before the stop is kept; those that stalled are not.
        EXPECT_EQ(static_cast<int>(Saved().size()), HeadsAfter - 6);
        ExpectFilesAgreeWith(Pictures);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Window->isVisible(), !Close);
    }
}

// The pause keeps each worker's pictures of one host apart: two workers, four pictures of one
// host, and each worker waits once, before its second picture, never after its last.
TEST_F(GrabRunParallelTest, ThePauseKeepsEachWorkersPicturesOfAHostApart) {
    std::string Page;
    for (int I = 1; I <= 4; ++I) {
        const std::string Target = "/" + std::to_string(I) + ".jpg";
        Routes.Add(Target, HttpOk("image/jpeg", RandomBytes(60000, 400 + I)));
        Page += "<img src=\"" + Target.substr(1) + "\">";
    }
    Routes.Add("/page", HttpOk("text/html", Page));
    Settings("parallel=2\r\npause=10\r\n");

    Run(Url("/page"));

    EXPECT_EQ(Saved().size(), 4u);
    ASSERT_EQ(Pauses.size(), 2u);
    for (const std::chrono::milliseconds Pause : Pauses) {
        EXPECT_GT(Pause, 9s);
        EXPECT_LE(Pause, 10s);
    }
}

// A stop or a close while four pictures are coming ends every transfer at once, though each
// still shows progress, even one whose worker had not begun it yet; what was saved is whole and
// agrees with the log and the gallery.
TEST_F(GrabRunParallelTest, AStopOrACloseEndsEveryTransferUnderWay) {
    for (const bool Close : {false, true}) {
        SCOPED_TRACE(Close ? "close" : "stop");
        NewWindow();
        Window->show();
        Routes.Clear();
        Opened.clear();
        std::filesystem::remove_all(RunFolder());
        std::map<std::string, std::string> Pictures;
        std::string Page;
        for (int I = 1; I <= 12; ++I) {
            const std::string Target = "/" + std::to_string(I) + ".jpg";
            Pictures[Url(Target)] = RandomBytes(I <= 2 ? 60000 : 200000, 300 + I);
            // Two pictures come at once; the others a piece every 200 ms, ten seconds each, so
            // that a transfer the stop or the close failed to end outlasts the guard below.
            const std::string Answer = HttpOk("image/jpeg", Pictures[Url(Target)]);
            Routes.Add(Target,
                       {{I <= 2 ? TServer::Send(Answer) : TServer::SendPieces(Answer, 4096, 200),
                         TServer::Close()}});
            Page += "<img src=\"" + Target.substr(1) + "\">";
        }
        Routes.Add("/page", HttpOk("text/html", Page));
        std::chrono::steady_clock::time_point Pressed;
        Routes.OnRequest("/6.jpg", [&](int) {
            Later([&] {
                Pressed = std::chrono::steady_clock::now();
                if (Close) {
                    Window->close();
                } else {
                    Window->btnTarvo->click();
                }
            });
        });
        Settings("parallel=4\r\npause=0\r\n");

        Run(Url("/page"), 60s);
        const auto Ended = std::chrono::steady_clock::now();

        ASSERT_NE(Pressed, std::chrono::steady_clock::time_point());
        // Only a hang is caught here: each transfer left alone would take seconds more.
        EXPECT_LT(Ended - Pressed, 5s);
        EXPECT_FALSE(SafetyStopped);
        EXPECT_EQ(Memo().back(), S + "  已停止。");
        for (int I = 8; I <= 12; ++I) {
            EXPECT_EQ(Routes.Hits("/" + std::to_string(I) + ".jpg"), 0) << I;
        }
        ExpectFilesAgreeWith(Pictures);
        EXPECT_EQ(FilesInImg(), (std::set<std::string>{"P120000.jpg", "P120000_2.jpg"}));
        // A closing window opens no folder, and goes once the run has ended.
        EXPECT_EQ(Opened.size(), Close ? 0u : 1u);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Window->isVisible(), !Close);
    }
}

} // namespace
