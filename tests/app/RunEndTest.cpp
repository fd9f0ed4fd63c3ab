// How a run ends when things go wrong: a page that never came, addresses of schemes the visitor
// cannot fetch, a picture that fails on every attempt, a stop or a close during a stalled
// transfer, a save folder that cannot be made, and two runs started in the same second.

#include "controls/KCheck.h"
#include "tests/app/AppTestSupport.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/mount.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using TScript = TLoopbackServer::TScript;
using TServer = TLoopbackServer;
using namespace std::chrono_literals;

const std::string S(FixedStamp);
const std::string PageRule(38, '-');
const std::string EndRule(41, '-');

TScript Answer(const std::string& Response) {
    return {TServer::Send(Response), TServer::Close()};
}

std::string Page(const std::string& Body) {
    return HttpOk("text/html", "<html><body>" + Body + "</body></html>");
}

std::string ReadWhole(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A port on which nothing listens: the one a server had just before it went away.
std::string ClosedPort() {
    const TLoopbackServer Gone;
    return Gone.PortText();
}

std::string SystemError(int Code) {
    return std::error_code(Code, std::generic_category()).message();
}

void ExpectIdleButton(const TTestWindow& Window) {
    EXPECT_EQ(Window.btnTarvo->text(), QStringLiteral("Tarvo"));
    EXPECT_TRUE(Window.btnTarvo->isEnabled());
    EXPECT_FALSE(Window.RunActive());
}

std::vector<std::string> Replaced(std::vector<std::string> Lines, const std::string& Mark,
                                  const std::string& Value) {
    for (std::string& Line : Lines) {
        if (const size_t At = Line.find(Mark); At != std::string::npos) {
            Line.replace(At, Mark.size(), Value);
        }
    }
    return Lines;
}

const std::string Big = RandomBytes(60000, 61);

// ---- A page that never came ----

enum class TAsked {
    // The request reached the server.
    akServer,
    // The request was made, but reached no server.
    akNobody,
    // No request was made at all.
    akNever,
};

struct TPageCase {
    const char* Name;
    // "{base}" stands for the server's "http://127.0.0.1:port", "{port}" for its port,
    // "{closed}" for a port nobody listens on.
    std::string Address;
    std::vector<TScript> Answers;
    // Why the page did not come, as the memo gives it; empty when it came.
    std::string Reason;
    TAsked Asked;
};

std::ostream& operator<<(std::ostream& Out, const TPageCase& Case) {
    return Out << Case.Name;
}

class PageOutcome : public GrabRunTest, public testing::WithParamInterface<TPageCase> {
protected:
    std::string Expand(std::string Text) const {
        const std::pair<std::string, std::string> Marks[] = {
            {"{base}", Url("")}, {"{port}", Server.PortText()}, {"{closed}", FClosed}};
        for (const auto& [Mark, Value] : Marks) {
            for (size_t At; (At = Text.find(Mark)) != std::string::npos;) {
                Text.replace(At, Mark.size(), Value);
            }
        }
        return Text;
    }

    const std::string FClosed = ClosedPort();
};

const std::string PictureOnPage = "<img src=\"a.jpg\">";
const std::string ErrorBody = "<html><img src=\"a.jpg\">missing</html>";

TEST_P(PageOutcome, IsToldAsItWasAndAFailedPageGetsNoPicturePhase) {
    const TPageCase& Case = GetParam();
    Routes.Add("/page", Case.Answers);
    Routes.Add("/a.jpg", HttpOk("image/jpeg", Big));
    const std::string Address = Expand(Case.Address);
    Run(Address);

    const std::vector<std::string> Heads = Routes.Heads();
    EXPECT_EQ(Heads.empty(), Case.Asked != TAsked::akServer);
    EXPECT_TRUE(Errors.empty());
    const std::string Log = RunFile("log.txt");
    std::vector<std::string> Lines = {S + " 正在连接到服务器...", S + " 获取页面..."};
    if (Case.Reason.empty()) {
        Lines.insert(Lines.end(), {S + " 解析页面...", S + " OK.", PageRule,
                                   "[1/1] " + Url("/a.jpg"), "] ContentType: image/jpeg",
                                   "] Size: 58.59 KB", S + "  Done.", "", EndRule, S + "  OK. "});
        EXPECT_EQ(Memo(), Lines);
        EXPECT_EQ(Window->StatusBar1->PanelText(0), QString::fromUtf8(" 完成"));
        EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Big));
        EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
        return;
    }
    const std::string Reason = Expand(Case.Reason);
    Lines.insert(Lines.end(), {S + " 无法获取页面: " + Reason, EndRule, S + "  失败。"});
    EXPECT_EQ(Memo(), Lines);
    EXPECT_EQ(Window->StatusBar1->PanelText(0).toStdString(), " 无法获取页面: " + Reason);
    EXPECT_EQ(Routes.Hits("/a.jpg"), 0);
    EXPECT_TRUE(Opened.empty());
    // The files are written all the same, with nothing to list or show.
    EXPECT_EQ(RunFile("url.txt"), "");
    EXPECT_EQ(RunFile("index.htm"), Gallery({}));
    EXPECT_FALSE(RunFileExists("img"));
    switch (Case.Asked) {
    case TAsked::akNever:
        EXPECT_EQ(RunFile("code.bin"), "");
        EXPECT_EQ(Log, "url: " + Address + "\r\n\r\n\r\n\r\n\r\n");
        break;
    case TAsked::akNobody:
        EXPECT_EQ(RunFile("code.bin"), "");
        EXPECT_TRUE(Log.starts_with("url: " + Address + "\r\nGET /page HTTP/1.1\r\n")) << Log;
        EXPECT_TRUE(Log.ends_with("\r\n\r\n\r\n\r\n\r\n")) << Log;
        break;
    case TAsked::akServer:
        EXPECT_TRUE(Log.starts_with("url: " + Address + "\r\n" + Heads[0] + "\r\n")) << Log;
        EXPECT_TRUE(Log.ends_with("\r\n\r\n\r\n")) << Log;
        break;
    }
    ExpectIdleButton(*Window);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageOutcome,
    testing::Values(
        TPageCase{"Fetched", "{base}/page", {Answer(Page(PictureOnPage))}, "", TAsked::akServer},
        TPageCase{"FetchedWithCapitalScheme",
                  "HTTP://127.0.0.1:{port}/page",
                  {Answer(Page(PictureOnPage))},
                  "",
                  TAsked::akServer},
        // A host with its port and no scheme is no scheme "127.0.0.1".
        TPageCase{"FetchedWithoutScheme",
                  "127.0.0.1:{port}/page",
                  {Answer(Page(PictureOnPage))},
                  "",
                  TAsked::akServer},
        TPageCase{"NotFoundHoldsPicturesOfItsOwn",
                  "{base}/page",
                  {Answer(HttpHead("404 Not Found", "Content-Type: text/html\r\nContent-Length: " +
                                                        std::to_string(ErrorBody.size()) + "\r\n") +
                          ErrorBody)},
                  "HTTP/1.1 404 Not Found",
                  TAsked::akServer},
        TPageCase{"MovedIsNoPage",
                  "{base}/page",
                  {Answer(HttpHead("301 Moved Permanently",
                                   "Location: /elsewhere\r\nContent-Length: 0\r\n"))},
                  "HTTP/1.1 301 Moved Permanently",
                  TAsked::akServer},
        TPageCase{"ClosedWithoutAnAnswer",
                  "{base}/page",
                  {{TServer::Close()}},
                  "服务器没有应答",
                  TAsked::akServer},
        TPageCase{"RefusedPort",
                  "http://127.0.0.1:{closed}/page",
                  {},
                  SystemError(ECONNREFUSED),
                  TAsked::akNobody},
        // Without a host the socket would reach this very machine, where the server listens.
        TPageCase{"NoHost",
                  "http://:{port}/page",
                  {Answer(Page(PictureOnPage))},
                  "地址中没有主机名",
                  TAsked::akNever},
        TPageCase{"FtpIsNotFetchedOverHttp",
                  "ftp://127.0.0.1:{port}/page",
                  {Answer(Page(PictureOnPage))},
                  "不支持的协议 ftp",
                  TAsked::akNever},
        TPageCase{"SchemeInCapitals",
                  "  FTP://127.0.0.1:{port}/page",
                  {Answer(Page(PictureOnPage))},
                  "不支持的协议 ftp",
                  TAsked::akNever},
        TPageCase{"FileScheme", "file:///etc/hosts", {}, "不支持的协议 file", TAsked::akNever},
        TPageCase{"SchemeWithoutSlashes",
                  "data:text/html,<img src=a.jpg>",
                  {},
                  "不支持的协议 data",
                  TAsked::akNever}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Picture references and redirections of other schemes ----

TEST_F(GrabRunTest, PictureAddressesThatCannotBeFetchedAreSkippedWithoutARequest) {
    const std::string Port = Server.PortText();
    const std::string Ftp = "ftp://127.0.0.1:" + Port + "/f.jpg";
    const std::string Data = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
    const std::string NoHost = "http://:" + Port + "/h.jpg";
    Routes.Add("/page", Page("<img src=\"" + Ftp + "\"><img src=\"" + Data + "\"><img src=\"" +
                             NoHost + "\"><img src=\"r.jpg\"><img src=\"b.jpg\">"));
    Routes.Add("/r.jpg", HttpHead("302 Found", "Location: FTP://127.0.0.1:" + Port +
                                                   "/g.jpg\r\nContent-Length: 0\r\n"));
    Routes.Add("/b.jpg", HttpOk("image/jpeg", Big));
    Run(Url("/page"));

    EXPECT_EQ(Routes.Targets(), (std::vector<std::string>{"/page", "/r.jpg", "/b.jpg"}));
    // Listed as the page wrote them: no "http://" address made of an ftp one.
    EXPECT_EQ(RunFile("url.txt"), Ftp + "\r\n" + Data + "\r\n" + NoHost + "\r\n" + Url("/r.jpg") +
                                      "\r\n" + Url("/b.jpg") + "\r\n");
    EXPECT_EQ(MemoBetween("[1/5] " + Ftp, S + "  Done."),
              std::vector<std::string>{S + " 已跳过: 不支持的协议 ftp"});
    EXPECT_EQ(MemoBetween("[2/5] " + Data, S + "  Done."),
              std::vector<std::string>{S + " 已跳过: 不支持的协议 data"});
    EXPECT_EQ(MemoBetween("[3/5] " + NoHost, S + "  Done."),
              std::vector<std::string>{S + " 已跳过: 地址中没有主机名"});
    EXPECT_EQ(MemoBetween("[4/5] " + Url("/r.jpg"), S + "  Done."),
              (std::vector<std::string>{S + " 重定向到 FTP://127.0.0.1:" + Port + "/g.jpg",
                                        S + " 已跳过: 不支持的协议 ftp"}));
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Big));
    EXPECT_EQ(RunFile("index.htm"), Gallery({"P120000.jpg"}));
    EXPECT_EQ(Memo().back(), S + "  OK. ");
}

// ---- A picture that fails on every attempt ----

struct TTriesCase {
    const char* Name;
    // Lines added to the settings file.
    std::string Settings;
    std::vector<TScript> Answers;
    // When there are any, "/a.jpg" sends the picture to "/r.jpg" and these answer there in
    // turn (the last one ever after).
    std::vector<TScript> Redirected;
    // The picture's lines between its numbered line and its Done line.
    std::vector<std::string> Lines;
    // Requests for the picture, redirections included.
    int Requests;
    bool Saved;
};

std::ostream& operator<<(std::ostream& Out, const TTriesCase& Case) {
    return Out << Case.Name;
}

class PictureTries : public GrabRunTest, public testing::WithParamInterface<TTriesCase> {};

const std::string Whole = HttpOk("image/jpeg", Big);
const TScript CutShort = Answer(Whole.substr(0, 30000));
const TScript ResetMidBody = {TServer::Send(Whole.substr(0, 30000)), TServer::Pause(50),
                              TServer::Reset()};
const std::string TimedOut = S + " 连接超时，正在重试...";
const std::string NoAnswer = S + " 网络连接失败，正在重试...";
const std::string Type = "] ContentType: image/jpeg";
const std::string Retry = S + " Retry...";

// Five times a redirection back to "/r.jpg" followed by a cut answer.
std::vector<TScript> BackAndCut() {
    std::vector<TScript> Answers;
    for (int I = 0; I < 5; ++I) {
        Answers.push_back(
            Answer(HttpHead("302 Found", "Location: /r.jpg\r\nContent-Length: 0\r\n")));
        Answers.push_back(CutShort);
    }
    return Answers;
}

std::string GaveUp(int Tries) {
    return S + " 已失败 " + std::to_string(Tries) + " 次，放弃这张图片。";
}

TEST_P(PictureTries, GiveThePictureUpAfterTheLastAndTheRunGoesOn) {
    const TTriesCase& Case = GetParam();
    std::ofstream(Dir.File("app/tarvo.ini"), std::ios::binary) << "save=" << SaveRoot << "\r\n"
                                                               << Case.Settings;
    Window->SetWatchdogInterval(10ms);
    Routes.Add("/page", Page("<img src=\"a.jpg\"><img src=\"b.jpg\">"));
    if (Case.Redirected.empty()) {
        Routes.Add("/a.jpg", Case.Answers);
    } else {
        Routes.Add("/a.jpg", HttpHead("302 Found", "Location: /r.jpg\r\nContent-Length: 0\r\n"));
        Routes.Add("/r.jpg", Case.Redirected);
    }
    const std::string Other = RandomBytes(70000, 62);
    Routes.Add("/b.jpg", HttpOk("image/jpeg", Other));
    Run(Url("/page"));

    EXPECT_EQ(MemoBetween("[1/2] " + Url("/a.jpg"), S + "  Done."),
              Replaced(Case.Lines, "{r}", Url("/r.jpg")));
    EXPECT_EQ(Routes.Hits("/a.jpg") + Routes.Hits("/r.jpg"), Case.Requests);
    // The run went on to the next picture and ended as a run that did its work.
    EXPECT_EQ(MemoBetween("[2/2] " + Url("/b.jpg"), S + "  Done."),
              (std::vector<std::string>{Type, "] Size: 68.36 KB"}));
    const std::string Last = Case.Saved ? "P120000_2.jpg" : "P120000.jpg";
    EXPECT_TRUE(SameBytes(RunFile("img/" + Last), Other));
    EXPECT_EQ(RunFileExists("img/P120000_2.jpg"), Case.Saved);
    EXPECT_EQ(Memo().back(), S + "  OK. ");
    EXPECT_EQ(Opened.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureTries,
    testing::Values(
        // Stalls, cuts, resets and failed connects count together.
        TTriesCase{"EveryKindOfFailureCounts",
                   "",
                   {{TServer::Hold()},
                    CutShort,
                    ResetMidBody,
                    {TServer::Close()},
                    CutShort,
                    Answer(Whole)},
                   {},
                   {TimedOut, Type, Retry, Type, Retry, NoAnswer, Type, GaveUp(5)},
                   5,
                   false},
        TTriesCase{"AnAnswerOnTheLastAttemptIsKept",
                   "",
                   {CutShort, CutShort, CutShort, CutShort, Answer(Whole)},
                   {},
                   {Type, Retry, Type, Retry, Type, Retry, Type, Retry, Type, "] Size: 58.59 KB"},
                   5,
                   true},
        // Every attempt is redirected, the first one twice; the hops are part of an attempt,
        // not attempts of their own.
        TTriesCase{"RedirectionsAreNoAttempts",
                   "",
                   {},
                   BackAndCut(),
                   {S + " 重定向到 {r}", S + " 重定向到 {r}", Type, Retry, S + " 重定向到 {r}",
                    Type, Retry, S + " 重定向到 {r}", Type, Retry, S + " 重定向到 {r}", Type, Retry,
                    S + " 重定向到 {r}", Type, GaveUp(5)},
                   11,
                   false},
        TTriesCase{"TriesFromTheSettings",
                   " Tries = 2 \r\n",
                   {CutShort, CutShort, Answer(Whole)},
                   {},
                   {Type, Retry, Type, GaveUp(2)},
                   2,
                   false},
        TTriesCase{"UnusableTriesKeepsFive",
                   "tries=0\r\n",
                   {{TServer::Close()},
                    {TServer::Close()},
                    {TServer::Close()},
                    {TServer::Close()},
                    Answer(Whole)},
                   {},
                   {NoAnswer, NoAnswer, NoAnswer, NoAnswer, Type, "] Size: 58.59 KB"},
                   5,
                   true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Stopping ----

// After a stop, a transfer that shows no progress for two seconds is given up; one that keeps
// coming is finished as before, however long it takes.
TEST_F(GrabRunTest, StopGivesUpAStalledTransferWithoutWaitingForTheWatchdog) {
    // At its real pace, the watchdog would wait 31 s.
    Window->SetWatchdogInterval(1000ms);
    Routes.Add("/page", Page("<img src=\"a.jpg\"><img src=\"b.jpg\">"));
    Routes.Add("/a.jpg", {{TServer::Hold()}});
    Routes.Add("/b.jpg", HttpOk("image/jpeg", Big));
    std::chrono::steady_clock::time_point Pressed;
    Routes.OnRequest("/a.jpg", [&](int) {
        Later([&] {
            Pressed = std::chrono::steady_clock::now();
            Window->btnTarvo->click();
        });
    });
    Run(Url("/page"));
    const auto Took = std::chrono::steady_clock::now() - Pressed;

    EXPECT_LT(Took, 10s);
    EXPECT_EQ(Routes.Hits("/a.jpg"), 1);
    EXPECT_EQ(Routes.Hits("/b.jpg"), 0);
    EXPECT_EQ(MemoBetween("[1/2] " + Url("/a.jpg"), S + "  Done."),
              std::vector<std::string>{S + " 已停止，放弃正在进行的传输。"});
    const std::vector<std::string> Lines = Memo();
    EXPECT_EQ(std::vector<std::string>(Lines.end() - 2, Lines.end()),
              (std::vector<std::string>{EndRule, S + "  已停止。"}));
    EXPECT_EQ(Window->StatusBar1->PanelText(0), QString::fromUtf8(" 已停止"));
    EXPECT_FALSE(RunFileExists("img"));
    EXPECT_EQ(RunFile("index.htm"), Gallery({}));
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    ExpectIdleButton(*Window);
}

TEST_F(GrabRunTest, StopLetsATransferThatKeepsComingFinish) {
    Window->SetWatchdogInterval(1000ms);
    Routes.Add("/page", Page("<img src=\"a.jpg\"><img src=\"b.jpg\">"));
    // Longer than the stop's grace in all, but never silent for as long.
    Routes.Add("/a.jpg", {{TServer::SendPieces(Whole, 12000, 600), TServer::Close()}});
    Routes.Add("/b.jpg", HttpOk("image/jpeg", Big));
    Routes.OnRequest("/a.jpg", [&](int) { Later([&] { Window->btnTarvo->click(); }); });
    Run(Url("/page"));

    EXPECT_EQ(MemoBetween("[1/2] " + Url("/a.jpg"), S + "  Done."),
              (std::vector<std::string>{Type, "] Size: 58.59 KB"}));
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Big));
    EXPECT_EQ(Routes.Hits("/b.jpg"), 0);
    EXPECT_EQ(Memo().back(), S + "  已停止。");
}

// A stop during a page that stalls gives the page up as well, and does not ask for it again.
TEST_F(GrabRunTest, StopDuringAStalledPageEndsTheRunWithoutAnotherAttempt) {
    Window->SetWatchdogInterval(1000ms);
    Routes.Add("/page", {{TServer::Hold()}});
    Routes.OnRequest("/page", [&](int) { Later([&] { Window->btnTarvo->click(); }); });
    Run(Url("/page"));

    EXPECT_EQ(Routes.Hits("/page"), 1);
    EXPECT_EQ(Memo(),
              (std::vector<std::string>{S + " 正在连接到服务器...", S + " 获取页面...",
                                        S + " 已停止，放弃正在进行的传输。",
                                        S + " 无法获取页面: 已停止", EndRule, S + "  已停止。"}));
    EXPECT_EQ(RunFile("index.htm"), Gallery({}));
    EXPECT_TRUE(Opened.empty());
    ExpectIdleButton(*Window);
}

// ---- The run folder ----

// Two instances started in the same second: each run gets a folder of its own, and the later
// one says which.
TEST_F(GrabRunTest, RunsInTheSameSecondNeverShareAFolder) {
    Routes.Add("/one", Page("<img src=\"a.jpg\">"));
    Routes.Add("/two", Page("<img src=\"b.jpg\">"));
    Routes.Add("/three", Page(""));
    Routes.Add("/a.jpg", HttpOk("image/jpeg", Big));
    const std::string Other = RandomBytes(70000, 63);
    Routes.Add("/b.jpg", HttpOk("image/jpeg", Other));
    Run(Url("/one"));
    const std::string First = RunFolder();
    const std::string FirstLog = RunFile("log.txt");
    const std::string FirstGallery = RunFile("index.htm");

    NewWindow();
    Run(Url("/two"));
    const std::string Second = First + "_2";
    EXPECT_EQ(Opened, (std::vector<std::string>{First, Second}));
    EXPECT_EQ(Memo()[1], S + " 运行文件夹的名字已被占用，本次使用 " + Second);
    EXPECT_TRUE(SameBytes(ReadWhole(Second + "/img/P120000.jpg"), Other));
    EXPECT_NE(
        ReadWhole(Second + "/index.htm").find("<title>" + std::string(FixedRunName) + "_2</title>"),
        std::string::npos);
    EXPECT_TRUE(ReadWhole(Second + "/log.txt").starts_with("url: " + Url("/two") + "\r\n"));
    // The first run's files are as it left them.
    EXPECT_EQ(RunFile("log.txt"), FirstLog);
    EXPECT_EQ(RunFile("index.htm"), FirstGallery);
    EXPECT_EQ(RunFile("code.bin"), "<html><body><img src=\"a.jpg\"></body></html>");
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Big));

    // Whatever holds a name takes it, a file as much as a folder.
    std::ofstream(First + "_3") << "not a run";
    Run(Url("/three"));
    EXPECT_EQ(Opened.back(), First + "_4");
    EXPECT_EQ(ReadWhole(First + "_3"), "not a run");
    EXPECT_EQ(Memo()[1], S + " 运行文件夹的名字已被占用，本次使用 " + First + "_4");
    EXPECT_EQ(ReadWhole(First + "_4/code.bin"), "<html><body></body></html>");
}

// A save root where no folder can be made ends the run before any request, with the error of
// the very call that failed, in the error box and the memo alike.
class UnusableSaveRoot : public GrabRunTest {
protected:
    void SaveUnder(const std::string& Root) {
        SaveRoot = Root;
        std::ofstream(Dir.File("app/tarvo.ini"), std::ios::binary) << "save=" << Root << "\r\n";
    }

    void ExpectEndedWith(const std::string& Folder, int Errno) {
        Routes.Add("/page", Page("<img src=\"a.jpg\">"));
        Run(Url("/page"));

        const std::string Error = "Cannot create folder \"" + Folder + "\". " + SystemError(Errno);
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_EQ(Errors[0].toStdString(), Error);
        EXPECT_EQ(Memo(), (std::vector<std::string>{S + " 正在连接到服务器...", S + " " + Error}));
        EXPECT_EQ(Window->StatusBar1->PanelText(0).toStdString(), " 出错: " + Error);
        EXPECT_TRUE(Routes.Heads().empty());
        EXPECT_TRUE(Opened.empty());
        ExpectIdleButton(*Window);
    }
};

TEST_F(UnusableSaveRoot, BelowAFileNamesTheFolderThatCouldNotBeMade) {
    std::ofstream(Dir.File("plain")) << "a file, not a folder";
    SaveUnder(Dir.File("plain") + "/save/");
    ExpectEndedWith(Dir.File("plain"), ENOTDIR);
}

// A folder no new folder can be made in: by its permissions, or, as permissions do not hold
// back root, by a file system mounted read-only. Undone when it goes.
class TReadOnlyFolder {
public:
    explicit TReadOnlyFolder(std::string Path) : FPath(std::move(Path)) {
        std::filesystem::create_directories(FPath);
        if (::geteuid() != 0) {
            FChanged = ::chmod(FPath.c_str(), 0555) == 0;
            FErrno = EACCES;
        } else {
            FMounted = ::mount("tmpfs", FPath.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV,
                               "size=64k") == 0;
            FErrno = EROFS;
        }
        if (!FChanged && !FMounted) {
            FWhy = "cannot make a read-only folder: " + SystemError(errno);
        }
    }
    ~TReadOnlyFolder() {
        if (FMounted) {
            ::umount2(FPath.c_str(), MNT_DETACH);
        }
        if (FChanged) {
            ::chmod(FPath.c_str(), 0755);
        }
    }
    TReadOnlyFolder(const TReadOnlyFolder&) = delete;
    TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;

    const std::string& Why() const { return FWhy; }
    // The error a new folder in it meets.
    int Errno() const { return FErrno; }

private:
    std::string FPath;
    bool FChanged{false};
    bool FMounted{false};
    int FErrno{0};
    std::string FWhy;
};

TEST_F(UnusableSaveRoot, ReadOnlyFolderGivesItsOwnError) {
    const std::string Root = Dir.File("ro");
    const TReadOnlyFolder ReadOnly(Root);
    if (!ReadOnly.Why().empty()) {
        GTEST_SKIP() << ReadOnly.Why();
    }
    SaveUnder(Root + "/");
    ExpectEndedWith(Root + "/Y2024", ReadOnly.Errno());
}

} // namespace
