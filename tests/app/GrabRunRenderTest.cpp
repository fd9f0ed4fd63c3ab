// Whole runs through the window with the rendered mode on, against real Chromium and nginx.

#include "render/URenderedPage.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/NginxFixture.h"

#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string S(FixedStamp);
const std::string Types = "types { text/html html; image/png png; image/jpeg jpg; }";

void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
}

bool HasBrowser() {
    const char* Path = std::getenv("PATH");
    return !FindBrowser({}, Path != nullptr ? Path : "").empty();
}

// Processes still running whose command line names a folder inside Folder: the browsers of this
// test's renderings, whose profiles are made there, and none of other tests running beside it.
int BrowsersLeft(const std::string& Folder) {
    int Left = 0;
    for (const auto& Entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream Cmd(Entry.path() / "cmdline", std::ios::binary);
        const std::string Line{std::istreambuf_iterator<char>(Cmd), {}};
        std::ifstream Stat(Entry.path() / "stat");
        std::string State;
        std::getline(Stat, State);
        const size_t Close = State.rfind(')');
        const bool Zombie =
            Close != std::string::npos && Close + 2 < State.size() && State[Close + 2] == 'Z';
        if (!Zombie && Line.find(Folder + "/tarvo-browser-") != std::string::npos) {
            ++Left;
        }
    }
    return Left;
}

class GrabRunRenderTest : public GrabRunTest {
protected:
    void SetUp() override {
        // The renderings' profile folders go where the test can see that none is left.
        Temp = Dir.File("tmp");
        std::filesystem::create_directories(Temp);
        const char* Old = std::getenv("TMPDIR");
        OldTemp = Old != nullptr ? std::optional<std::string>(Old) : std::nullopt;
        ::setenv("TMPDIR", Temp.c_str(), 1);
        GrabRunTest::SetUp();
    }
    void TearDown() override {
        GrabRunTest::TearDown();
        if (OldTemp) {
            ::setenv("TMPDIR", OldTemp->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    void WriteSettings(const std::string& Extra) {
        WriteFile(Dir.File("app") + "/tarvo.ini", "save=" + SaveRoot + "\r\n" + Extra);
    }
    // What the browser left in the temporary folder: profile folders, shared memory files. The
    // test's own folders are there too.
    std::string TempLeft() const {
        std::string Names;
        for (const auto& Entry : std::filesystem::directory_iterator(Temp)) {
            const std::string Name = Entry.path().filename().string();
            if (Name.rfind("tarvo-browser-", 0) == 0 ||
                Name.find("chromium") != std::string::npos) {
                Names += Name + " ";
            }
        }
        return Names;
    }

    std::string Temp;
    std::optional<std::string> OldTemp;
};

// A page whose script sets a cookie, then shows a picture that the server gives only with that
// cookie, and another one half a second after the load: the run lists and downloads both after
// the page's own picture, the guarded one with the browser's cookie.
TEST_F(GrabRunRenderTest, ARenderedRunDownloadsWhatTheScriptsShowWithTheirCookie) {
    if (!HasBrowser()) {
        GTEST_SKIP() << "no chromium-headless-shell or chromium on PATH";
    }
    WriteSettings("render=1\r\n");
    TTempDir Site;
    WriteFile(Site.Path() / "page.html",
              "<!DOCTYPE html><html><body><img src=\"plain.png\">\n"
              "<script>document.cookie = 'k=v; path=/';\n"
              "const g = new Image(); g.src = 'guarded.jpg'; document.body.append(g);\n"
              "addEventListener('load', () => setTimeout(() => {\n"
              "  const l = new Image(); l.src = 'later.jpg'; document.body.append(l); }, 500));\n"
              "</script></body></html>\n");
    const std::vector<std::string> Names = {"plain.png", "guarded.jpg", "later.jpg"};
    std::vector<std::string> Bodies;
    for (size_t I = 0; I < Names.size(); ++I) {
        Bodies.push_back(RandomBytes(60000 + I * 1000, 70 + static_cast<unsigned>(I)));
        WriteFile(Site.Path() / Names[I], Bodies.back());
    }
    const TNginxFixture Nginx(Site.Path().string(),
                              Types + " location = /guarded.jpg { if ($cookie_k != \"v\") "
                                      "{ return 403; } }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    Run(Nginx.Url("/page.html"), 90s);

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    EXPECT_EQ(RunFile("url.txt"), Nginx.Url("/plain.png") + "\r\n" + Nginx.Url("/guarded.jpg") +
                                      "\r\n" + Nginx.Url("/later.jpg") + "\r\n");
    const std::vector<std::string> Files = {"P120000.png", "P120000.jpg", "P120000_2.jpg"};
    for (size_t I = 0; I < Files.size(); ++I) {
        EXPECT_TRUE(SameBytes(RunFile("img/" + Files[I]), Bodies[I])) << Files[I];
    }
    EXPECT_EQ(RunFile("index.htm"), Gallery(Files));
    const std::string LogPictures = "\r\n\r\n" + Files[0] + "=" + Nginx.Url("/plain.png") + "\r\n" +
                                    Files[1] + "=" + Nginx.Url("/guarded.jpg") + "\r\n" + Files[2] +
                                    "=" + Nginx.Url("/later.jpg") + "\r\n";
    const std::string Log = RunFile("log.txt");
    ASSERT_GE(Log.size(), LogPictures.size());
    EXPECT_EQ(Log.substr(Log.size() - LogPictures.size()), LogPictures);

    std::vector<std::string> Expected;
    if (::geteuid() == 0) {
        Expected.push_back(S + " 以 root 身份运行：浏览器的沙箱已关闭 (--no-sandbox)");
    }
    Expected.push_back(S + " 渲染页面添加的图片: 2");
    Expected.push_back(S + " OK.");
    EXPECT_EQ(MemoBetween(S + " 解析页面...", "--------------------------------------"), Expected);
    EXPECT_EQ(BrowsersLeft(Temp), 0);
    EXPECT_EQ(TempLeft(), "");
}

// A page whose script sets a cookie for the whole site and one
// for /private, shows a picture only the first cookie opens, a picture under /private and one
// outside it that the second cookie must not reach, two pictures reached through redirections
// (one the markup lists too), and a frame of another site that stays busy for ever. The run
// lists each picture once, downloads every one with the
// cookies the browser would send, and names the busy frame.
TEST_F(GrabRunRenderTest, ARenderedRunSendsCookiesByPathListsRedirectsOnceAndSkipsABusyFrame) {
    if (!HasBrowser()) {
        GTEST_SKIP() << "no chromium-headless-shell or chromium on PATH";
    }
    WriteSettings("render=1\r\nrender_wait=10\r\n");
    TTempDir Other;
    WriteFile(Other.Path() / "busy.html",
              "<p>busy</p><script>addEventListener('load', () => setTimeout(() => { for (;;) {} "
              "}, 100));</script>");
    const TNginxFixture OtherSite(Other.Path().string(), Types);
    ASSERT_TRUE(OtherSite.Running()) << OtherSite.Error();
    const std::string Busy = "http://localhost:" + OtherSite.PortText() + "/busy.html";

    TTempDir Site;
    WriteFile(Site.Path() / "page.html",
              "<!DOCTYPE html><html><body><img src=\"moved.jpg\">\n"
              "<iframe src=\"" +
                  Busy +
                  "\"></iframe>\n"
                  "<script>document.cookie = 'k=v; path=/';\n"
                  "document.cookie = 'p=1; path=/private';\n"
                  "for (const u of ['guarded.jpg', 'private/b.jpg', 'a1.jpg', 'hop.jpg']) {\n"
                  "  const i = new Image(); i.src = u; document.body.append(i); }\n"
                  "</script></body></html>\n");
    const std::vector<std::string> Names = {"guarded.jpg", "private/b.jpg", "a1.jpg",
                                            "moved-to.jpg", "hop-to.jpg"};
    std::map<std::string, std::string> Bodies;
    for (size_t I = 0; I < Names.size(); ++I) {
        Bodies[Names[I]] = RandomBytes(60000 + I * 1000, 90 + static_cast<unsigned>(I));
        WriteFile(Site.Path() / Names[I], Bodies[Names[I]]);
    }
    const TNginxFixture Nginx(Site.Path().string(),
                              Types +
                                  " location = /guarded.jpg { if ($cookie_k != \"v\") "
                                  "{ return 403; } }"
                                  " location /private/ { if ($cookie_p != \"1\") { return 403; } }"
                                  " location = /a1.jpg { if ($cookie_p) { return 403; } }"
                                  " location = /moved.jpg { return 302 /moved-to.jpg; }"
                                  " location = /hop.jpg { return 302 /hop-to.jpg; }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    Run(Nginx.Url("/page.html"), 90s);

    EXPECT_TRUE(Errors.empty());
    // Each picture once, by the address the page gave it; the markup's first.
    const std::string Urls = RunFile("url.txt");
    std::vector<std::string> Listed;
    for (size_t At = 0; At < Urls.size();) {
        const size_t End = Urls.find("\r\n", At);
        Listed.push_back(Urls.substr(At, End - At));
        At = End + 2;
    }
    ASSERT_FALSE(Listed.empty()) << testing::PrintToString(Memo());
    EXPECT_EQ(Listed[0], Nginx.Url("/moved.jpg"));
    std::sort(Listed.begin(), Listed.end());
    std::vector<std::string> Expected;
    for (const char* Name : {"a1.jpg", "guarded.jpg", "hop.jpg", "moved.jpg", "private/b.jpg"}) {
        Expected.push_back(Nginx.Url(std::string("/") + Name));
    }
    EXPECT_EQ(Listed, Expected);
    // Every one came down: the redirected ones from their targets, each with its cookies.
    std::vector<std::string> Saved;
    for (const auto& Entry : std::filesystem::directory_iterator(RunFolder() + "/img")) {
        const std::string Bytes = RunFile("img/" + Entry.path().filename().string());
        for (const auto& [Name, Body] : Bodies) {
            if (Bytes == Body) {
                Saved.push_back(Name);
            }
        }
    }
    std::sort(Saved.begin(), Saved.end());
    EXPECT_EQ(Saved, (std::vector<std::string>{"a1.jpg", "guarded.jpg", "hop-to.jpg",
                                               "moved-to.jpg", "private/b.jpg"}));
    const std::vector<std::string> Memo =
        MemoBetween(S + " 解析页面...", "--------------------------------------");
    // The busy frame holds the renderer it shares (with the page, where the browser keeps the
    // two in one process): what it holds is named and skipped, and the rest still counts.
    const std::string Skipped = S + " 框架未及时应答，已跳过: ";
    const auto Named = std::find_if(Memo.begin(), Memo.end(), [&](const std::string& Line) {
        return Line == Skipped + Busy || Line == Skipped + Nginx.Url("/page.html");
    });
    EXPECT_NE(Named, Memo.end()) << testing::PrintToString(Memo);
    EXPECT_NE(std::find(Memo.begin(), Memo.end(), S + " 渲染页面添加的图片: 4"), Memo.end());
    EXPECT_EQ(BrowsersLeft(Temp), 0);
    EXPECT_EQ(TempLeft(), "");
}

// A page that shows more pictures than render_max allows adds the first of them and says how
// many it left out.
TEST_F(GrabRunRenderTest, TheRenderedPageAddsNoMoreThanItsCap) {
    if (!HasBrowser()) {
        GTEST_SKIP() << "no chromium-headless-shell or chromium on PATH";
    }
    WriteSettings("render=1\r\nrender_max=2\r\n");
    TTempDir Site;
    WriteFile(Site.Path() / "page.html",
              "<!DOCTYPE html><html><body><div style=\"display:none\">\n"
              "<div style=\"background-image:url(b1.png)\"></div>\n"
              "<div style=\"background-image:url(b2.png)\"></div>\n"
              "<div style=\"background-image:url(b3.png)\"></div>\n"
              "<div style=\"background-image:url(b3.png)\"></div>\n"
              "<div style=\"background-image:url(b4.png)\"></div></div></body></html>\n");
    const TNginxFixture Nginx(Site.Path().string(), Types);
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    Run(Nginx.Url("/page.html"), 90s);

    EXPECT_EQ(RunFile("url.txt"), Nginx.Url("/b1.png") + "\r\n" + Nginx.Url("/b2.png") + "\r\n");
    const std::vector<std::string> Memo =
        MemoBetween(S + " 解析页面...", "--------------------------------------");
    EXPECT_NE(
        std::find(Memo.begin(), Memo.end(), S + " 渲染页面的图片超过上限 (render_max)，未添加: 2"),
        Memo.end());
}

// A picture that only the browser finds is saved under its own type's extension, though the
// wider scan is off: a WebP picture is no JPEG.
TEST_F(GrabRunRenderTest, ARenderedFindIsSavedWithTheExtensionOfItsType) {
    if (!HasBrowser()) {
        GTEST_SKIP() << "no chromium-headless-shell or chromium on PATH";
    }
    WriteSettings("render=1\r\n");
    TTempDir Site;
    WriteFile(Site.Path() / "page.html",
              "<!DOCTYPE html><html><body><script>\n"
              "const w = new Image(); w.src = 'shown.webp'; document.body.append(w);\n"
              "</script></body></html>\n");
    const std::string Body = RandomBytes(60000, 90);
    WriteFile(Site.Path() / "shown.webp", Body);
    const TNginxFixture Nginx(Site.Path().string(), "types { text/html html; image/webp webp; }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    Run(Nginx.Url("/page.html"), 90s);

    EXPECT_EQ(RunFile("url.txt"), Nginx.Url("/shown.webp") + "\r\n");
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.webp"), Body));
    EXPECT_EQ(RunFile("index.htm"), Gallery({"P120000.webp"}));
}

// Without a browser the run says why it renders nothing and goes on with its own list. (A page
// address of another scheme never gets this far: the page phase refuses it.)
TEST_F(GrabRunRenderTest, WithoutABrowserTheRunSaysWhyAndGoesOn) {
    Routes.Add("/page.html", HttpOk("text/html", "<img src=\"a.png\">"));
    Routes.Add("/a.png", HttpOk("image/png", RandomBytes(60000, 3)));
    const std::string Missing =
        S + " 未找到浏览器，页面未渲染。请安装软件包 chromium-headless-shell";
    const struct {
        const char* Name;
        std::string Settings;
        std::string Path;
    } Cases[] = {
        {"nothing on the search path", "Render = 1\r\n", Dir.File("empty")},
        {"the named browser missing", "render=1\r\nbrowser=" + Dir.File("no-such-browser") + "\r\n",
         ""},
    };
    std::filesystem::create_directories(Dir.File("empty"));
    const std::string OldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::filesystem::remove_all(RunFolder());
        WriteSettings(Case.Settings);
        if (!Case.Path.empty()) {
            ::setenv("PATH", Case.Path.c_str(), 1);
        }
        Run(Url("/page.html"));
        ::setenv("PATH", OldPath.c_str(), 1);

        EXPECT_EQ(RunFile("url.txt"), Url("/a.png") + "\r\n");
        EXPECT_TRUE(SameBytes(RunFile("img/P120000.png"), RandomBytes(60000, 3)));
        EXPECT_EQ(MemoBetween(S + " 解析页面...", "--------------------------------------"),
                  (std::vector<std::string>{Missing, S + " OK."}));
    }
}

// A browser that breaks down is named in the memo, and the run goes on with its own list.
TEST_F(GrabRunRenderTest, ABrowserThatBreaksDownIsNamedAndTheRunGoesOn) {
    Routes.Add("/page.html", HttpOk("text/html", "<img src=\"a.png\">"));
    Routes.Add("/a.png", HttpOk("image/png", RandomBytes(60000, 3)));
    const struct {
        const char* Name;
        std::string Script;
        std::string Line;
    } Cases[] = {
        {"garbage on the pipe", "printf 'not json\\000' >&4; exec sleep 60",
         S + " 浏览器发来无法解析的消息，渲染已结束"},
        {"ends at once", "exit 1", S + " 浏览器意外退出，渲染已结束"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::filesystem::remove_all(RunFolder());
        const std::string Browser = Dir.File("browser.sh");
        WriteFile(Browser, "#!/bin/sh\n" + Case.Script + "\n");
        std::filesystem::permissions(Browser, std::filesystem::perms::owner_all);
        WriteSettings("render=1\r\nbrowser=" + Browser + "\r\n");
        Run(Url("/page.html"));

        EXPECT_EQ(RunFile("url.txt"), Url("/a.png") + "\r\n");
        EXPECT_TRUE(SameBytes(RunFile("img/P120000.png"), RandomBytes(60000, 3)));
        std::vector<std::string> Expected;
        if (::geteuid() == 0) {
            Expected.push_back(S + " 以 root 身份运行：浏览器的沙箱已关闭 (--no-sandbox)");
        }
        Expected.push_back(Case.Line);
        Expected.push_back(S + " 渲染页面添加的图片: 0");
        Expected.push_back(S + " OK.");
        EXPECT_EQ(MemoBetween(S + " 解析页面...", "--------------------------------------"),
                  Expected);
        EXPECT_EQ(TempLeft(), "");
    }
}

// Stop pressed, or the window closed, while the browser works on a page that never settles: the
// rendering ends at once, the run writes its files, and no browser is left.
TEST_F(GrabRunRenderTest, StopOrCloseDuringRenderingEndsTheBrowserAndTheRun) {
    if (!HasBrowser()) {
        GTEST_SKIP() << "no chromium-headless-shell or chromium on PATH";
    }
    WriteSettings("render=1\r\nrender_wait=60\r\n");
    TTempDir Site;
    WriteFile(Site.Path() / "forever.html",
              "<script>let n = 0; setInterval(() => { const i = new Image(); "
              "i.src = 'p.png?' + n++; document.body.append(i); }, 100);</script>");
    const TNginxFixture Nginx(Site.Path().string(), Types);
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();

    const struct {
        const char* Name;
        bool Close;
    } Cases[] = {{"stop", false}, {"close", true}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        NewWindow();
        Opened.clear();
        std::filesystem::remove_all(RunFolder());
        Window->show();
        std::chrono::steady_clock::time_point Asked{};
        // The rendering is under way once the status bar says so and two seconds have passed.
        QTimer Press;
        Press.setSingleShot(true);
        QObject::connect(&Press, &QTimer::timeout, [&] {
            Asked = std::chrono::steady_clock::now();
            if (Case.Close) {
                Window->close();
            } else {
                Window->btnTarvo->click();
            }
        });
        Press.start(3000);
        Run(Nginx.Url("/forever.html"), 90s);
        const auto Ended = std::chrono::steady_clock::now();
        ASSERT_NE(Asked, std::chrono::steady_clock::time_point{});
        // Far from the 60 s bound.
        EXPECT_LT(Ended - Asked, 5s);
        EXPECT_EQ(BrowsersLeft(Temp), 0);
        EXPECT_EQ(TempLeft(), "");
        EXPECT_TRUE(RunFileExists("url.txt"));
        EXPECT_TRUE(RunFileExists("log.txt"));
        // A closed window opens no file manager.
        EXPECT_EQ(Opened.size(), Case.Close ? 0u : 1u);
        QCoreApplication::processEvents();
    }
}

} // namespace
