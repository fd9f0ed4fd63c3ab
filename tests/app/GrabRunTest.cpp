/*
 * Drives whole runs through the window against a scripted loopback server and checks what each run
 * leaves: requests, files, memo lines, pauses, errors and the folder opened. A test fills Routes
 * with answers, sets options or the settings file, and calls Run, which comes back when the run is
 * over. Whatever has to happen during a run is therefore hooked in beforehand, through a request
 * callback, OnPause or a timer. The clock stands still unless a test replaces it, so runs of one
 * test aim at the same folder name, and tests that repeat a run remove that folder in between.
 */
#include "controls/KCheck.h"
#include "tests/app/AppTestSupport.h"
#include "visitor/UVisitor.h"
#include "visitor/UVisitorThread.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <unistd.h>

namespace {

using TScript = TLoopbackServer::TScript;
using TServer = TLoopbackServer;

// With the clock fixed, each stamped memo line starts with this same text, so expected lines can
// be compared whole.
const std::string S(FixedStamp);
// The memo has one rule after the page phase and a longer one at the end of the run. They differ
// only in length, 38 against 41 dashes, and the tests compare whole lines, so the counts must
// match exactly.
const std::string PageRule(38, '-');
const std::string EndRule(41, '-');

// The close matters as much as the text: it ends a body that has neither a length nor chunks, and
// it makes a response that was cut short on purpose look broken off.
TScript Answer(const std::string& Response) {
    return {TServer::Send(Response), TServer::Close()};
}
// The connection is closed before any answer.
TScript NoAnswer() {
    return {TServer::Close()};
}
// Nothing is sent and no close is scripted, so such a request ends only from the window's side: by
// the watchdog, or because the window is closed.
TScript Stall() {
    return {TServer::Hold()};
}
// The pause comes before the first byte, which leaves time for a press of the button to arrive
// while the request is still open.
TScript Slowly(const std::string& Response, int PauseMs) {
    return {TServer::Pause(PauseMs), TServer::Send(Response), TServer::Close()};
}

std::string Page(const std::string& Body) {
    return HttpOk("text/html", "<html><body>" + Body + "</body></html>");
}

// Names each instance of a parameterised test after its case.
template <class TCase> std::string CaseName(const testing::TestParamInfo<TCase>& Info) {
    // GoogleTest accepts only letters, digits and underscores here and wants each name once per
    // suite, so the Name of a case has to be written that way.
    return Info.param.Name;
}

// The button is ready for the next run and no run is going on.
void ExpectIdle(const TTestWindow& Window) {
    // A run changes the caption and disables the button while it stops, so each way out of a run,
    // an error included, has to put all of this back.
    EXPECT_EQ(Window.btnTarvo->text(), QStringLiteral("Tarvo"));
    EXPECT_TRUE(Window.btnTarvo->isEnabled());
    EXPECT_EQ(Window.btnTarvo->Tag(), 0);
    EXPECT_FALSE(Window.RunActive());
}

// A file that cannot be opened reads as empty text and raises no error, so a test that cares about
// a missing file needs an existence check of its own.
std::string ReadWhole(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Sets environment variables for one test and puts the old values back.
class TEnvironment {
public:
    // Each call saves the value it is about to replace, also when the same name is set again. Only
    // the pointer to the name is kept, so the name must live as long as this object; string
    // literals do.
    void Set(const char* Name, const std::string& Value) {
        const char* Old = std::getenv(Name);
        // No value stands for a variable that was not set at all, which differs from one set to
        // empty text: the first has to be unset again, the second set.
        FSaved.push_back({Name, Old ? std::optional<std::string>(Old) : std::nullopt});
        ::setenv(Name, Value.c_str(), 1);
    }
    // Goes backwards, so that a name set several times ends with its oldest value. When PATH is
    // set for three cases in turn, the second case's folder is put back first, then the first
    // case's, and the original PATH last. Being a destructor, it also runs when an ASSERT leaves
    // the test early.
    ~TEnvironment() {
        for (auto It = FSaved.rbegin(); It != FSaved.rend(); ++It) {
            if (It->second) {
                ::setenv(It->first, It->second->c_str(), 1);
            } else {
                ::unsetenv(It->first);
            }
        }
    }

private:
    // One entry for each Set, in the order of the calls, which the destructor relies on.
    std::vector<std::pair<const char*, std::optional<std::string>>> FSaved;
};

// ---- A whole run ----

TEST_F(GrabRunTest, WholeRunWritesEveryFileExactly) {
    // Different seeds give different bytes, so a picture saved under another one's name would be
    // noticed.
    const std::string A = RandomBytes(60000, 1);
    const std::string B = RandomBytes(70000, 2);
    const std::string C = RandomBytes(55000, 3);
    // Mixes the forms a source can take: a relative one, capital tags with single quotes and a
    // path from the root, an escaped ampersand in a query, and A.JPG, which differs from a.jpg
    // only in letter case and must not be listed a second time.
    const std::string PageBody = "<html><body><img src=\"a.jpg\">\r\n<IMG SRC='/p/b.png'>"
                                 "<img src=\"c.jpg?x=1&amp;y=2\"><img src=\"A.JPG\"></body></html>";
    // Kept without the empty line that closes a head, because the same text is used twice: sent to
    // the window with that line added, and compared with what log.txt records.
    const std::string PageHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(PageBody.size()) + "\r\n";
    const std::string BZipped = Gzip(B);
    Routes.Add("/x/page.html", PageHead + "\r\n" + PageBody);
    Routes.Add("/x/a.jpg", HttpOk("image/jpeg", A));
    // Content-Length counts the compressed bytes that travel, while the saved file and the size in
    // the memo are those of the 70000 unpacked ones.
    Routes.Add("/p/b.png", HttpHead("200 OK", "Content-Type: image/png\r\nContent-Encoding: "
                                              "gzip\r\nContent-Length: " +
                                                  std::to_string(BZipped.size()) + "\r\n") +
                               BZipped);
    // The target has a plain ampersand: the entity in the markup must be decoded before the
    // request goes out, or this route would not be met.
    Routes.Add("/x/c.jpg?x=1&y=2",
               HttpHead("200 OK", "Content-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n") +
                   Chunked(C, 4000));

    const std::string Address = Url("/x/page.html");
    Run(Address);

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    // Four requests in page order, the page first; A.JPG adds none.
    EXPECT_EQ(Routes.Targets(), (std::vector<std::string>{"/x/page.html", "/x/a.jpg", "/p/b.png",
                                                          "/x/c.jpg?x=1&y=2"}));
    const std::vector<std::string> Heads = Routes.Heads();
    // The page was reached from nowhere, so its request has no Referer, while each picture names
    // the page it was found on.
    EXPECT_EQ(HeaderOf(Heads[0], "Referer"), "");
    for (size_t I = 1; I < Heads.size(); ++I) {
        EXPECT_EQ(HeaderOf(Heads[I], "Referer"), Address) << Heads[I];
    }

    EXPECT_EQ(RunFile("code.bin"), PageBody);
    EXPECT_EQ(RunFile("url.txt"), Url("/x/a.jpg") + "\r\n" + Url("/p/b.png") + "\r\n" +
                                      Url("/x/c.jpg?x=1&y=2") + "\r\n");
    // One second holds all three pictures; the second ".jpg" of that second does not replace
    // the first.
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), A));
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.png"), B));
    EXPECT_TRUE(SameBytes(RunFile("img/P120000_2.jpg"), C));
    // The log is the address, the request head of the page, its response head, three more line
    // breaks, and then one line per saved picture that joins the file name to the address it came
    // from. The compare is exact, so an added blank line anywhere breaks it.
    EXPECT_EQ(RunFile("log.txt"), "url: " + Address + "\r\n" + Heads[0] + "\r\n" + PageHead +
                                      "\r\n\r\n\r\n" + "P120000.jpg=" + Url("/x/a.jpg") +
                                      "\r\nP120000.png=" + Url("/p/b.png") +
                                      "\r\nP120000_2.jpg=" + Url("/x/c.jpg?x=1&y=2") + "\r\n");
    EXPECT_EQ(RunFile("index.htm"), Gallery({"P120000.jpg", "P120000.png", "P120000_2.jpg"}));

    // Sizes are bytes divided by 1024 with two decimals: 60000 gives 58.59, 70000 gives 68.36 and
    // 55000 gives 53.71. The gzipped picture shows its unpacked size. The Done and end lines have
    // two spaces after the stamp, the others one.
    EXPECT_EQ(Memo(), (std::vector<std::string>{
                          S + " 正在连接到服务器...",
                          S + " 获取页面...",
                          S + " 解析页面...",
                          S + " OK.",
                          PageRule,
                          "[1/3] " + Url("/x/a.jpg"),
                          "] ContentType: image/jpeg",
                          "] Size: 58.59 KB",
                          S + "  Done.",
                          "",
                          "[2/3] " + Url("/p/b.png"),
                          "] ContentType: image/png",
                          "] Size: 68.36 KB",
                          S + "  Done.",
                          "",
                          "[3/3] " + Url("/x/c.jpg?x=1&y=2"),
                          "] ContentType: image/jpeg",
                          "] Size: 53.71 KB",
                          S + "  Done.",
                          "",
                          EndRule,
                          S + "  OK. ",
                      }));
    // One pause follows each saved picture, the last one included, so three pictures give three
    // pauses and not two.
    EXPECT_EQ(Pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(1)));
    EXPECT_EQ(Window->btnTarvo->text(), QStringLiteral("Tarvo"));
    EXPECT_TRUE(Window->btnTarvo->isEnabled());
    EXPECT_EQ(Window->btnTarvo->Tag(), 0);
    EXPECT_EQ(Window->StatusBar1->PanelText(0), QString::fromUtf8(" 完成"));
    EXPECT_EQ(Window->GrabRun().Current(), 3);
    EXPECT_EQ(Window->GrabRun().Total(), 3);
}

TEST_F(GrabRunTest, LogMasksCookiesThatStillGoBackToTheirHost) {
    // The first cookie has a path attribute and the second has none, which covers both ends a
    // value can have in the log: a semicolon and the end of the line. The length of 17 is that of
    // the one img tag.
    Routes.Add("/page", HttpHead("200 OK", "Content-Type: text/html\r\n"
                                           "Set-Cookie: sid=s3cret; path=/\r\n"
                                           "Set-Cookie: pref=blue\r\nContent-Length: 17\r\n") +
                            "<img src=\"a.jpg\">");
    Routes.Add("/a.jpg", HttpOk("image/jpeg", RandomBytes(60000, 4)));
    Run(Url("/page"));

    const std::vector<std::string> Heads = Routes.Heads();
    ASSERT_EQ(Heads.size(), 2u);
    // What goes back to the host must be the real values; the masking checked further down
    // concerns only what is written to disk.
    const std::string Sent = HeaderOf(Heads[1], "Cookie");
    EXPECT_NE(Sent.find("sid=s3cret"), std::string::npos) << Sent;
    EXPECT_NE(Sent.find("pref=blue"), std::string::npos) << Sent;

    const std::string Log = RunFile("log.txt");
    // Only the value is replaced by stars. The cookie's name and its path stay readable, so the
    // log still shows which cookies were set.
    EXPECT_NE(Log.find("\r\nSet-Cookie: sid=***; path=/\r\nSet-Cookie: pref=***\r\n"),
              std::string::npos)
        << Log;
    EXPECT_NE(Log.find("\r\nCookie: sid=***"), std::string::npos) << Log;
    // Looking for the bare values catches them in whatever line of the log they might turn up, not
    // just in the two headers checked above.
    EXPECT_EQ(Log.find("s3cret"), std::string::npos) << Log;
    EXPECT_EQ(Log.find("blue"), std::string::npos) << Log;
    EXPECT_TRUE(RunFileExists("img/P120000.jpg"));
}

// ---- Judging one picture ----

struct TPictureCase {
    const char* Name;
    // One script for each request of the picture, served in order. Each case gives as many as its
    // Requests, so a retry finds its own answer.
    std::vector<TScript> Answers;
    // State of ckbMin: with it on, a picture whose transfer is too small is left out, which the
    // memo reports with a Skip line.
    bool Min;
    // State of ckbSkipError: with it on, a picture that gets no answer is given up after its first
    // attempt and not asked for again.
    bool Skip;
    // The memo lines between the picture's numbered line and its Done line.
    std::vector<std::string> Lines;
    // The picture file written, if any, and its bytes.
    std::string Saved;
    std::string Bytes;
    // How often the picture is asked for in the whole run, the first attempt included.
    int Requests;
    // Counts the sleeps of the run. There is one after a saved picture and one before a retry that
    // follows no answer at all; a retry after a cut answer takes none.
    int PauseCount;
    // The visitor's bounds and waits during the run.
    TVisitorLimits Limits{};
};

// GoogleTest prints a parameter through this operator when a case fails. Without it the output
// would be a dump of the struct's raw bytes.
std::ostream& operator<<(std::ostream& Out, const TPictureCase& Case) {
    return Out << Case.Name;
}

class PictureJudgement : public GrabRunTest, public testing::WithParamInterface<TPictureCase> {};

// Each case is a page with a single picture, so the counts of requests and pauses and the end of
// the log belong to that picture alone. What differs is the server's scripts, the two check boxes
// and the visitor's limits, all set before the run begins.
TEST_P(PictureJudgement, DecidesWhatIsSavedAndWhatIsRetried) {
    const TPictureCase& Case = GetParam();
    Routes.Add("/page", Page("<img src=\"a.jpg\">"));
    Routes.Add("/a.jpg", Case.Answers);
    Window->ckbMin->SetChecked(Case.Min);
    Window->ckbSkipError->SetChecked(Case.Skip);
    Window->VisitorThread()->Visitor()->SetLimits(Case.Limits);
    Run(Url("/page"));

    // The Done line closes a picture however it ended, also when it was left out or given up, so
    // it serves as the end mark in each case.
    EXPECT_EQ(MemoBetween("[1/1] " + Url("/a.jpg"), S + "  Done."), Case.Lines);
    EXPECT_EQ(Routes.Hits("/a.jpg"), Case.Requests);
    EXPECT_EQ(static_cast<int>(Pauses.size()), Case.PauseCount);
    const std::string Log = RunFile("log.txt");
    if (Case.Saved.empty()) {
        // The img folder comes into being only with the first saved picture, so its absence shows
        // that not even an empty file was written.
        EXPECT_FALSE(RunFileExists("img"));
        EXPECT_EQ(RunFile("index.htm"), Gallery({}));
        // With nothing saved the log stops at the line breaks that follow the page's response
        // head.
        EXPECT_EQ(Log.substr(Log.size() - 6), "\r\n\r\n\r\n");
    } else {
        EXPECT_TRUE(SameBytes(RunFile("img/" + Case.Saved), Case.Bytes));
        EXPECT_EQ(RunFile("index.htm"), Gallery({Case.Saved}));
        const std::string Line = Case.Saved + "=" + Url("/a.jpg") + "\r\n";
        // The four characters before the line are two line breaks. Had another picture line come
        // first, only one would stand there, so this also shows that the picture was logged once.
        EXPECT_EQ(Log.substr(Log.size() - Line.size() - 4), "\r\n\r\n" + Line);
    }
    // The folder is opened even if the run saved no picture: the page itself came, and that makes
    // the run a success.
    EXPECT_EQ(Opened.size(), 1u);
}

// At 60000 bytes, shown as 58.59 KB, it passes the size filter, so cases with Min on can still
// expect it to be saved.
const std::string Big = RandomBytes(60000, 7);
// Exactly 40.00 KB, which the size filter leaves out when Min is on and which is saved when it is
// off.
const std::string Small = RandomBytes(40960, 8);
// Most of it does not compress, so the transfer stays below the filter's bound while the
// picture itself is above it.
const std::string HalfRandom = RandomBytes(44000, 9) + std::string(16000, '\0');
// Here 45000 bytes travel and 60000 come out. The memo shows 58.59 KB for the unpacked picture,
// yet Min leaves it out, because the filter goes by the bytes that travelled.
const std::string GzipSmall = GzipOfSize(HalfRandom, 45000);
const std::string Tiny = RandomBytes(1000, 10);
// Random bytes do not shrink, and gzip adds its own header and trailer, so the transfer is longer
// than the 1000 bytes it unpacks to. A test for completeness that expected the unpacked picture to
// be the larger of the two would wrongly retry this one.
const std::string GzipTiny = Gzip(Tiny);

// A head that ends before its empty line, with no length in it.
const std::string CutHead = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nServer: t\r\n";
// Takes the place of the Size line, since a picture that was given up has no final size to report.
const std::string TooLargeLine = S + " 图片过大，已放弃。";

// The production bounds, but a body may hold fewer bytes than Big.
TVisitorLimits BodyBound() {
    // The bound lies between two bodies of the table: Big with 60000 bytes is given up, while its
    // first 50000 bytes are saved, so a body may reach the bound but not pass it. A gzip of 60000
    // zero bytes travels as far less than 50000 and is given up too, which shows that unpacked
    // bytes are counted as well.
    TVisitorLimits Limits;
    Limits.MaxBodyBytes = 50000;
    return Limits;
}

TVisitorLimits HeadBound() {
    // The 2000 letters of the X-Long header go past this bound. The Content-Type line stands
    // before them, so the memo still shows the type, followed by a size of 0 KB.
    TVisitorLimits Limits;
    Limits.MaxHeaderBytes = 1000;
    return Limits;
}

// Body must be gzipped already: it is sent as it is, and the length given is that of the packed
// bytes.
std::string GzipAnswer(const std::string& Type, const std::string& Body) {
    return HttpHead("200 OK", "Content-Type: " + Type +
                                  "\r\nContent-Encoding: gzip\r\n"
                                  "Content-Length: " +
                                  std::to_string(Body.size()) + "\r\n") +
           Body;
}

// The cases differ in what ends an answer. A cut head or body is asked for again at once, with a
// Retry line and a second ContentType line: ResetMidBodyIsRetried takes two requests and one
// pause, the one after saving. No answer at all waits first, so NoAnswerIsRetriedAfterAPause takes
// two requests and two pauses. An empty but complete answer, or one past a bound, is asked for
// only once. Where a script pauses before its reset, the bytes sent so far can arrive first, as a
// reset may discard data not yet read.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureJudgement,
    testing::Values(
        TPictureCase{.Name = "EmptyOkWithoutLength",
                     .Answers = {Answer(HttpHead("200 OK", "Content-Type: image/jpeg\r\n"))},
                     .Min = true,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", "] Size: 0 KB"},
                     .Saved = "",
                     .Bytes = "",
                     .Requests = 1,
                     .PauseCount = 0},
        TPictureCase{.Name = "EmptyOkWithZeroLength",
                     .Answers = {Answer(HttpOk("image/jpeg", ""))},
                     .Min = false,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", "] Size: 0 KB"},
                     .Saved = "",
                     .Bytes = "",
                     .Requests = 1,
                     .PauseCount = 0},
        TPictureCase{.Name = "SmallPictureLeftOutByMin",
                     .Answers = {Answer(HttpOk("image/jpeg", Small))},
                     .Min = true,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", "] Size: 40.00 KB", "] Skip."},
                     .Saved = "",
                     .Bytes = "",
                     .Requests = 1,
                     .PauseCount = 0},
        TPictureCase{.Name = "SmallPictureKeptWithoutMin",
                     .Answers = {Answer(HttpOk("image/jpeg", Small))},
                     .Min = false,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", "] Size: 40.00 KB"},
                     .Saved = "P120000.jpg",
                     .Bytes = Small,
                     .Requests = 1,
                     .PauseCount = 1},
        TPictureCase{.Name = "GzipPictureJudgedByItsTransfer",
                     .Answers = {Answer(GzipAnswer("image/jpeg", GzipSmall))},
                     .Min = true,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", "] Size: 58.59 KB", "] Skip."},
                     .Saved = "",
                     .Bytes = "",
                     .Requests = 1,
                     .PauseCount = 0},
        TPictureCase{.Name = "GzipLargerThanItsPictureIsWhole",
                     .Answers = {Answer(GzipAnswer("image/png", GzipTiny))},
                     .Min = false,
                     .Skip = false,
                     .Lines = {"] ContentType: image/png", "] Size: 0.98 KB"},
                     .Saved = "P120000.png",
                     .Bytes = Tiny,
                     .Requests = 1,
                     .PauseCount = 1},
        TPictureCase{.Name = "ResetMidBodyIsRetried",
                     .Answers = {{TServer::Send(HttpOk("image/jpeg", Big).substr(0, 30000)),
                                  TServer::Pause(50), TServer::Reset()},
                                 Answer(HttpOk("image/jpeg", Big))},
                     .Min = true,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", S + " Retry...",
                               "] ContentType: image/jpeg", "] Size: 58.59 KB"},
                     .Saved = "P120000.jpg",
                     .Bytes = Big,
                     .Requests = 2,
                     .PauseCount = 1},
        TPictureCase{.Name = "CloseMidBodyIsRetried",
                     .Answers = {Answer(HttpOk("image/jpeg", Big).substr(0, 30000)),
                                 Answer(HttpOk("image/jpeg", Big))},
                     .Min = true,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", S + " Retry...",
                               "] ContentType: image/jpeg", "] Size: 58.59 KB"},
                     .Saved = "P120000.jpg",
                     .Bytes = Big,
                     .Requests = 2,
                     .PauseCount = 1},
        // A server that resets the connection right after its last byte: the close then fails,
        // but the body is whole by its framing.
        TPictureCase{.Name = "WholeSizedBodyThenResetIsSavedOnce",
                     .Answers = {{TServer::Send(HttpOk("image/jpeg", Big)), TServer::Reset()}},
                     .Min = true,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", "] Size: 58.59 KB"},
                     .Saved = "P120000.jpg",
                     .Bytes = Big,
                     .Requests = 1,
                     .PauseCount = 1},
        TPictureCase{
            .Name = "WholeChunkedBodyThenResetIsSavedOnce",
            .Answers = {{TServer::Send(HttpHead("200 OK", "Content-Type: image/jpeg\r\n"
                                                          "Transfer-Encoding: chunked\r\n") +
                                       Chunked(Big, 4000)),
                         TServer::Reset()}},
            .Min = true,
            .Skip = false,
            .Lines = {"] ContentType: image/jpeg", "] Size: 58.59 KB"},
            .Saved = "P120000.jpg",
            .Bytes = Big,
            .Requests = 1,
            .PauseCount = 1},
        // A head that never ended is a cut answer, not an empty picture.
        TPictureCase{.Name = "ResetAfterTheStatusLineIsRetried",
                     .Answers = {{TServer::Send("HTTP/1.1 200 OK\r\n"), TServer::Reset()},
                                 Answer(HttpOk("image/jpeg", Big))},
                     .Min = true,
                     .Skip = false,
                     .Lines = {"] ContentType: ", S + " Retry...", "] ContentType: image/jpeg",
                               "] Size: 58.59 KB"},
                     .Saved = "P120000.jpg",
                     .Bytes = Big,
                     .Requests = 2,
                     .PauseCount = 1},
        TPictureCase{.Name = "ResetAfterTwoHeaderLinesIsRetried",
                     .Answers = {{TServer::Send(CutHead), TServer::Reset()},
                                 Answer(HttpOk("image/jpeg", Big))},
                     .Min = true,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", S + " Retry...",
                               "] ContentType: image/jpeg", "] Size: 58.59 KB"},
                     .Saved = "P120000.jpg",
                     .Bytes = Big,
                     .Requests = 2,
                     .PauseCount = 1},
        TPictureCase{.Name = "CloseAfterTwoHeaderLinesIsRetried",
                     .Answers = {Answer(CutHead), Answer(HttpOk("image/jpeg", Big))},
                     .Min = true,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", S + " Retry...",
                               "] ContentType: image/jpeg", "] Size: 58.59 KB"},
                     .Saved = "P120000.jpg",
                     .Bytes = Big,
                     .Requests = 2,
                     .PauseCount = 1},
        // A head past its own bound is no cut answer: asking again would meet the bound again.
        TPictureCase{.Name = "HeadPastItsBoundIsNotAskedAgain",
                     .Answers = {Answer(HttpHead("200 OK", "Content-Type: image/jpeg\r\nX-Long: " +
                                                               std::string(2000, 'L') + "\r\n") +
                                        Big)},
                     .Min = false,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", "] Size: 0 KB"},
                     .Saved = "",
                     .Bytes = "",
                     .Requests = 1,
                     .PauseCount = 0,
                     .Limits = HeadBound()},
        // A body past the bound ends the picture in every framing, and is never asked again.
        TPictureCase{.Name = "SizedBodyPastTheBoundIsGivenUp",
                     .Answers = {Answer(HttpOk("image/jpeg", Big))},
                     .Min = false,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", TooLargeLine},
                     .Saved = "",
                     .Bytes = "",
                     .Requests = 1,
                     .PauseCount = 0,
                     .Limits = BodyBound()},
        TPictureCase{.Name = "ChunkedBodyPastTheBoundIsGivenUp",
                     .Answers = {Answer(HttpHead("200 OK", "Content-Type: image/jpeg\r\n"
                                                           "Transfer-Encoding: chunked\r\n") +
                                        Chunked(Big, 4000))},
                     .Min = false,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", TooLargeLine},
                     .Saved = "",
                     .Bytes = "",
                     .Requests = 1,
                     .PauseCount = 0,
                     .Limits = BodyBound()},
        TPictureCase{.Name = "UnframedBodyPastTheBoundIsGivenUp",
                     .Answers = {Answer(HttpHead("200 OK", "Content-Type: image/jpeg\r\n") + Big)},
                     .Min = false,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", TooLargeLine},
                     .Saved = "",
                     .Bytes = "",
                     .Requests = 1,
                     .PauseCount = 0,
                     .Limits = BodyBound()},
        // A status line without a code is no answer, but a body past the bound came all the
        // same: it is given up, not asked for every second.
        TPictureCase{
            .Name = "BodyPastTheBoundWithoutAStatusCodeIsGivenUp",
            .Answers = {Answer("HTTP/1.1-200-OK\r\nContent-Type: image/jpeg\r\n\r\n" + Big)},
            .Min = false,
            .Skip = false,
            .Lines = {"] ContentType: image/jpeg", TooLargeLine},
            .Saved = "",
            .Bytes = "",
            .Requests = 1,
            .PauseCount = 0,
            .Limits = BodyBound()},
        TPictureCase{.Name = "InflatedBodyPastTheBoundIsGivenUp",
                     .Answers = {Answer(GzipAnswer("image/jpeg", Gzip(std::string(60000, '\0'))))},
                     .Min = false,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", TooLargeLine},
                     .Saved = "",
                     .Bytes = "",
                     .Requests = 1,
                     .PauseCount = 0,
                     .Limits = BodyBound()},
        TPictureCase{.Name = "BodyRightAtTheBoundIsSaved",
                     .Answers = {Answer(HttpOk("image/jpeg", Big.substr(0, 50000)))},
                     .Min = false,
                     .Skip = false,
                     .Lines = {"] ContentType: image/jpeg", "] Size: 48.83 KB"},
                     .Saved = "P120000.jpg",
                     .Bytes = Big.substr(0, 50000),
                     .Requests = 1,
                     .PauseCount = 1,
                     .Limits = BodyBound()},
        TPictureCase{
            .Name = "ErrorPageSavedAsHtml",
            .Answers = {Answer(HttpHead("404 Not Found",
                                        "Content-Type: text/html\r\nContent-Length: 9\r\n") +
                               "not found")},
            .Min = false,
            .Skip = false,
            .Lines = {"] ContentType: text/html", "] Size: 0.01 KB"},
            .Saved = "P120000.htm",
            .Bytes = "not found",
            .Requests = 1,
            .PauseCount = 1},
        TPictureCase{.Name = "UnknownTypeGivesJpg",
                     .Answers = {Answer(HttpOk("image/webp", Small))},
                     .Min = false,
                     .Skip = false,
                     .Lines = {"] ContentType: image/webp", "] Size: 40.00 KB"},
                     .Saved = "P120000.jpg",
                     .Bytes = Small,
                     .Requests = 1,
                     .PauseCount = 1},
        TPictureCase{.Name = "TypeMatchedWithoutLetterCase",
                     .Answers = {Answer(HttpOk("IMAGE/PNG", Big))},
                     .Min = true,
                     .Skip = false,
                     .Lines = {"] ContentType: IMAGE/PNG", "] Size: 58.59 KB"},
                     .Saved = "P120000.png",
                     .Bytes = Big,
                     .Requests = 1,
                     .PauseCount = 1},
        TPictureCase{.Name = "NoAnswerIsRetriedAfterAPause",
                     .Answers = {NoAnswer(), Answer(HttpOk("image/jpeg", Big))},
                     .Min = true,
                     .Skip = false,
                     .Lines = {S + " 网络连接失败，正在重试...", "] ContentType: image/jpeg",
                               "] Size: 58.59 KB"},
                     .Saved = "P120000.jpg",
                     .Bytes = Big,
                     .Requests = 2,
                     .PauseCount = 2},
        TPictureCase{.Name = "NoAnswerIsGivenUpWithSkip",
                     .Answers = {NoAnswer()},
                     .Min = true,
                     .Skip = true,
                     .Lines = {},
                     .Saved = "",
                     .Bytes = "",
                     .Requests = 1,
                     .PauseCount = 0}),
    CaseName<TPictureCase>);

// ---- Redirections ----

struct TRedirectCase {
    // Becomes part of the test's name, so letters and digits only.
    const char* Name;
    // Code and reason as they stand in the status line; the cases cover 301, 302, 303, 307 and
    // 308.
    const char* Status;
    // "{base}" stands for the server's "http://127.0.0.1:port", "{port}" for its port.
    std::string Location;
    // The request target that the resolved address must lead to. The picture itself is served only
    // there, so a wrongly resolved address cannot pass.
    std::string Target;
    // The address as the memo and the log show it.
    std::string Shown;
};

class Redirection : public GrabRunTest, public testing::WithParamInterface<TRedirectCase> {
protected:
    // Fills the placeholders in at run time, because the server's port is not known when the table
    // of cases is built.
    std::string Expand(std::string Text) const {
        // Both placeholders are six characters long, hence the same 6 in the two loops. The search
        // starts again from the front after each replacement and comes to an end because the text
        // put in holds no placeholder.
        for (size_t At; (At = Text.find("{base}")) != std::string::npos;) {
            Text.replace(At, 6, Url(""));
        }
        for (size_t At; (At = Text.find("{port}")) != std::string::npos;) {
            Text.replace(At, 6, Server.PortText());
        }
        return Text;
    }
};

// Sends one picture through one redirection and follows the two addresses involved: the one on the
// page and the one the picture came from in the end.
TEST_P(Redirection, IsFollowedToTheResolvedAddress) {
    const TRedirectCase& Case = GetParam();
    const std::string Picture = RandomBytes(60000, 11);
    Routes.Add("/x/page.html", Page("<img src=\"a.jpg\">"));
    Routes.Add("/x/a.jpg", HttpHead(Case.Status, "Location: " + Expand(Case.Location) +
                                                     "\r\nContent-Length: 0\r\n"));
    Routes.Add(Case.Target, HttpOk("image/jpeg", Picture));
    Run(Url("/x/page.html"));

    const std::string Shown = Expand(Case.Shown);
    // Each address is asked for once, in this order; a redirection leads to no retry of the first
    // address.
    EXPECT_EQ(Routes.Targets(),
              (std::vector<std::string>{"/x/page.html", "/x/a.jpg", Case.Target}));
    // The Referer of the redirected request is still the page, not the picture address that sent
    // the redirection.
    EXPECT_EQ(HeaderOf(Routes.Heads().back(), "Referer"), Url("/x/page.html"));
    EXPECT_EQ(MemoBetween("[1/1] " + Url("/x/a.jpg"), S + "  Done."),
              (std::vector<std::string>{S + " 重定向到 " + Shown, "] ContentType: image/jpeg",
                                        "] Size: 58.59 KB"}));
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Picture));
    const std::string Log = RunFile("log.txt");
    // The log names the address the picture finally came from, while the numbered memo line above
    // keeps the one found on the page.
    const std::string Line = "\r\n\r\nP120000.jpg=" + Shown + "\r\n";
    EXPECT_EQ(Log.substr(Log.size() - Line.size()), Line);
}

// A Location is resolved against the picture's own address, /x/a.jpg here: "b/real.jpg" gives
// /x/b/real.jpg, "../up.jpg" gives /up.jpg once the blanks and the tab around it are gone, and
// "?page=2" keeps the path and gives /x/a.jpg?page=2. A scheme in capitals still makes the address
// absolute, and it is shown with the capitals it came with.
INSTANTIATE_TEST_SUITE_P(Statuses, Redirection,
                         testing::Values(TRedirectCase{.Name = "Moved301",
                                                       .Status = "301 Moved Permanently",
                                                       .Location = "b/real.jpg",
                                                       .Target = "/x/b/real.jpg",
                                                       .Shown = "{base}/x/b/real.jpg"},
                                         TRedirectCase{.Name = "Found302",
                                                       .Status = "302 Found",
                                                       .Location = "/abs.jpg",
                                                       .Target = "/abs.jpg",
                                                       .Shown = "{base}/abs.jpg"},
                                         TRedirectCase{.Name = "SeeOther303",
                                                       .Status = "303 See Other",
                                                       .Location = "{base}/x/other.jpg",
                                                       .Target = "/x/other.jpg",
                                                       .Shown = "{base}/x/other.jpg"},
                                         TRedirectCase{.Name = "Temporary307",
                                                       .Status = "307 Temporary Redirect",
                                                       .Location = "  ../up.jpg\t",
                                                       .Target = "/up.jpg",
                                                       .Shown = "{base}/up.jpg"},
                                         TRedirectCase{.Name = "Permanent308",
                                                       .Status = "308 Permanent Redirect",
                                                       .Location = "?page=2",
                                                       .Target = "/x/a.jpg?page=2",
                                                       .Shown = "{base}/x/a.jpg?page=2"},
                                         TRedirectCase{
                                             .Name = "CapitalScheme",
                                             .Status = "302 Found",
                                             .Location = "HTTP://127.0.0.1:{port}/caps.jpg",
                                             .Target = "/caps.jpg",
                                             .Shown = "HTTP://127.0.0.1:{port}/caps.jpg"}),
                         CaseName<TRedirectCase>);

// Nine redirections are followed and the tenth is taken as the answer itself, which ends a loop
// after ten requests. Its body of 5 bytes is about 0.005 KB and shows as 0.00 KB; the size filter,
// which is on here without being set by the test, then leaves it out.
TEST_F(GrabRunTest, TenthRedirectionInARowIsJudgedAsThePicture) {
    Routes.Add("/page", Page("<img src=\"loop.jpg\">"));
    Routes.Add("/loop.jpg", HttpHead("302 Found", "Location: /loop.jpg\r\nContent-Type: "
                                                  "text/html\r\nContent-Length: 5\r\n") +
                                "moved");
    Run(Url("/page"));

    std::vector<std::string> Expected(9, S + " 重定向到 " + Url("/loop.jpg"));
    Expected.insert(Expected.end(), {"] ContentType: text/html", "] Size: 0.00 KB", "] Skip."});
    EXPECT_EQ(MemoBetween("[1/1] " + Url("/loop.jpg"), S + "  Done."), Expected);
    EXPECT_EQ(Routes.Hits("/loop.jpg"), 10);
    EXPECT_FALSE(RunFileExists("img"));
}

TEST_F(GrabRunTest, RedirectionWithoutLocationAsksTheSameAddressAgain) {
    Routes.Add("/page", Page("<img src=\"a.jpg\">"));
    // The first answer has no Location and the second has one of blanks and a tab, which counts as
    // none after trimming. Both lead back to the same address, and the third answer is the
    // picture.
    Routes.Add("/a.jpg", {Answer(HttpHead("302 Found", "Content-Length: 0\r\n")),
                          Answer(HttpHead("302 Found", "Location: \t \r\nContent-Length: 0\r\n")),
                          Answer(HttpOk("image/jpeg", Big))});
    Run(Url("/page"));

    EXPECT_EQ(MemoBetween("[1/1] " + Url("/a.jpg"), S + "  Done."),
              (std::vector<std::string>{S + " 重新连接 " + Url("/a.jpg"),
                                        S + " 重新连接 " + Url("/a.jpg"),
                                        "] ContentType: image/jpeg", "] Size: 58.59 KB"}));
    EXPECT_EQ(Routes.Hits("/a.jpg"), 3);
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Big));
}

// ---- Stopping ----

TEST_F(GrabRunTest, StopDuringThePageStillWritesTheRunFiles) {
    // Caught during the press itself: when Run comes back the button is in its idle state again.
    // Enabled starts as true, so the check below also fails if the press never took place.
    QString Caption;
    bool Enabled = true;
    // The page is held back for 200 ms so that the press falls into the page phase, before the
    // list of pictures exists.
    Routes.Add("/page", {Slowly(Page("<img src=\"a.jpg\"><img src=\"b.jpg\">"), 200)});
    Routes.OnRequest("/page", [&](int) {
        Later([&] {
            // While a run is going on, a click on this button asks it to stop; the same button
            // starts a run otherwise.
            Window->btnTarvo->click();
            // Enter while the run stops changes nothing.
            QTest::keyClick(Window->Edit1, Qt::Key_Return);
            // Read after both the click and the Enter key, so it shows the state that the second
            // request to stop left as it was.
            Caption = Window->btnTarvo->text();
            Enabled = Window->btnTarvo->isEnabled();
        });
    });
    Run(Url("/page"));

    EXPECT_EQ(Caption, QString::fromUtf8("正在停止"));
    EXPECT_FALSE(Enabled);
    // The stop does not cut off the page. It is received and parsed, and its two addresses are
    // written to url.txt, but neither picture is asked for.
    EXPECT_EQ(Routes.Targets(), std::vector<std::string>{"/page"});
    EXPECT_EQ(RunFile("url.txt"), Url("/a.jpg") + "\r\n" + Url("/b.jpg") + "\r\n");
    EXPECT_EQ(RunFile("index.htm"), Gallery({}));
    EXPECT_TRUE(RunFileExists("code.bin"));
    EXPECT_FALSE(RunFileExists("img"));
    const std::vector<std::string> Lines = Memo();
    // The two rules follow each other directly because no picture lines came in between.
    EXPECT_EQ(Lines[Lines.size() - 3], PageRule);
    EXPECT_EQ(Lines[Lines.size() - 2], EndRule);
    EXPECT_EQ(Lines.back(), S + "  已停止。");
    EXPECT_EQ(Window->StatusBar1->PanelText(0), QString::fromUtf8(" 已停止"));
    EXPECT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Window->btnTarvo->text(), QStringLiteral("Tarvo"));
    EXPECT_TRUE(Window->btnTarvo->isEnabled());
}

TEST_F(GrabRunTest, StopDuringAPictureKeepsThatPictureAndEndsTheRun) {
    Routes.Add("/page", Page("<img src=\"a.jpg\"><img src=\"b.jpg\">"));
    // The picture is held back for 200 ms, so the click reaches the window while its transfer is
    // under way.
    Routes.Add("/a.jpg", {Slowly(HttpOk("image/jpeg", Big), 200)});
    Routes.Add("/b.jpg", HttpOk("image/jpeg", Big));
    Routes.OnRequest("/a.jpg", [&](int) { Later([&] { Window->btnTarvo->click(); }); });
    Run(Url("/page"));

    // A stop takes effect between pictures: the one being fetched is finished, saved, logged and
    // listed in the gallery, and the next is not begun.
    EXPECT_EQ(Routes.Hits("/b.jpg"), 0);
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Big));
    EXPECT_EQ(RunFile("index.htm"), Gallery({"P120000.jpg"}));
    EXPECT_EQ(MemoBetween("[1/2] " + Url("/a.jpg"), EndRule),
              (std::vector<std::string>{"] ContentType: image/jpeg", "] Size: 58.59 KB",
                                        S + "  Done.", ""}));
    EXPECT_EQ(Opened.size(), 1u);
}

TEST_F(GrabRunTest, StopDuringThePauseAfterAFailureLetsTheNextAttemptRun) {
    struct TCase {
        const char* Name;
        // The answer to the second request for a.jpg; the first request gets none, which brings on
        // the pause in which the stop is pressed.
        TScript Second;
        std::vector<std::string> Lines;
        bool Saved;
    };
    // The two cases show that the attempt after the pause still counts: a picture that arrives is
    // saved in spite of the stop, and a failure writes no further retry line.
    const TCase Cases[] = {
        {.Name = "answered",
         .Second = Answer(HttpOk("image/jpeg", Big)),
         .Lines = {S + " 网络连接失败，正在重试...", "] ContentType: image/jpeg",
                   "] Size: 58.59 KB"},
         .Saved = true},
        {.Name = "failed again",
         .Second = NoAnswer(),
         .Lines = {S + " 网络连接失败，正在重试..."},
         .Saved = false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The counts below are those of one case, so the routes with their hits, the pauses and
        // the run folder of the case before have to go first.
        Routes.Clear();
        Routes.Add("/page", Page("<img src=\"a.jpg\"><img src=\"b.jpg\">"));
        // The third script would answer a third request, which must not come: the hits below stay
        // at two.
        Routes.Add("/a.jpg", {NoAnswer(), Case.Second, NoAnswer()});
        Pauses.clear();
        std::filesystem::remove_all(RunFolder());
        // The press arrives while the window sleeps and is seen in the next wait.
        OnPause = [this] {
            // The pause is already in the list when this hook runs, so a size of 1 means the first
            // pause, the one after the failed attempt. A later pause, such as the one after
            // saving, must not press the button again.
            if (Pauses.size() == 1) {
                Later([this] { Window->btnTarvo->click(); });
            }
        };
        Run(Url("/page"));

        // One attempt before the pause and one after it. The stop prevents a third attempt as well
        // as the first one for b.jpg.
        EXPECT_EQ(Routes.Hits("/a.jpg"), 2);
        EXPECT_EQ(Routes.Hits("/b.jpg"), 0);
        EXPECT_EQ(MemoBetween("[1/2] " + Url("/a.jpg"), S + "  Done."), Case.Lines);
        EXPECT_EQ(RunFileExists("img/P120000.jpg"), Case.Saved);
        EXPECT_TRUE(RunFileExists("index.htm"));
    }
}

TEST_F(GrabRunTest, HashEntryGetsNoAnswerAndIsRetriedUnlessSkipped) {
    // An address that is only a fragment is listed as it stands, not resolved against the page. No
    // request for it reaches the server, and the run treats it like a picture that got no answer.
    Routes.Add("/page", Page("<img src=\"#top\">"));
    Window->ckbSkipError->SetChecked(true);
    Run(Url("/page"));
    // With errors skipped, the entry is over after one attempt, without a memo line or a pause.
    EXPECT_EQ(MemoBetween("[1/1] #top", S + "  Done."), std::vector<std::string>{});
    EXPECT_TRUE(Pauses.empty());
    EXPECT_EQ(RunFile("url.txt"), "#top\r\n");

    Window->ckbSkipError->SetChecked(false);
    // Without skipping, this entry would be tried again without end, as no answer can ever come,
    // so the test itself ends the run in the third pause.
    OnPause = [this] {
        if (Pauses.size() == 3) {
            Later([this] { Window->btnTarvo->click(); });
        }
    };
    Run(Url("/page"));
    // One retry line for each pause; the press during the third keeps a fourth from being written.
    EXPECT_EQ(MemoBetween("[1/1] #top", S + "  Done."),
              std::vector<std::string>(3, S + " 网络连接失败，正在重试..."));
    EXPECT_EQ(Pauses.size(), 3u);
    // Two runs, two page requests, and nothing sent for the fragment in either of them.
    EXPECT_EQ(Routes.Targets(), (std::vector<std::string>{"/page", "/page"}));
    EXPECT_EQ(Opened.size(), 2u);
}

TEST_F(GrabRunTest, EnterStartsARunAndStopsIt) {
    Routes.Add("/page", Page("<img src=\"a.jpg\"><img src=\"b.jpg\">"));
    Routes.Add("/a.jpg", {Slowly(HttpOk("image/jpeg", Big), 100)});
    QString Caption;
    Routes.OnRequest("/a.jpg", [&](int) {
        Later([&] {
            // The same key that starts a run in the address field asks a running one to stop, as a
            // click on the button does.
            QTest::keyClick(Window->Edit1, Qt::Key_Return);
            Caption = Window->btnTarvo->text();
        });
    });
    Window->Edit1->setText(QString::fromStdString(Url("/page")));
    // Starts the run by the key alone, without Run. The checks that follow rely on the key press
    // coming back only when the run is over, because the run keeps handling events inside it.
    QTest::keyClick(Window->Edit1, Qt::Key_Return);

    EXPECT_EQ(Caption, QString::fromUtf8("正在停止"));
    EXPECT_EQ(Routes.Targets(), (std::vector<std::string>{"/page", "/a.jpg"}));
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    EXPECT_EQ(Window->btnTarvo->text(), QStringLiteral("Tarvo"));
}

// ---- The watchdog ----

TEST_F(GrabRunTest, PageFetchEndsAfterNineWatchdogAborts) {
    // The watchdog counts in steps of this interval. At one second a stalled transfer lasts 31 s,
    // so steps of 10 ms bring each abort down to about a third of a second and the nine together
    // to about three.
    Window->SetWatchdogInterval(std::chrono::milliseconds(10));
    Routes.Add("/page", {Stall()});
    Run(Url("/page"));

    // The page is asked for nine times, each attempt ended by the watchdog with a line of its own,
    // and then it is given up. A page that stalls can therefore not hold a run for ever.
    EXPECT_EQ(Routes.Hits("/page"), 9);
    const std::vector<std::string> Lines = Memo();
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), S + " 连接超时，正在重试..."), 9);
    EXPECT_EQ(RunFile("url.txt"), "");
    EXPECT_EQ(RunFile("code.bin"), "");
    // A run without its page still writes a gallery, one with no pictures in it.
    EXPECT_EQ(RunFile("index.htm"), Gallery({}));
    // The page never came: the run says so and opens no empty folder.
    EXPECT_EQ(std::vector<std::string>(Lines.end() - 3, Lines.end()),
              (std::vector<std::string>{S + " 无法获取页面: 连接超时", EndRule, S + "  失败。"}));
    EXPECT_TRUE(Opened.empty());
}

TEST_F(GrabRunTest, StalledPictureIsAskedAgainAfterTheWatchdog) {
    Window->SetWatchdogInterval(std::chrono::milliseconds(10));
    Routes.Add("/page", Page("<img src=\"a.jpg\">"));
    // Only the first request stalls; the second is answered at once, so a single timeout line is
    // expected.
    Routes.Add("/a.jpg", {Stall(), Answer(HttpOk("image/jpeg", Big))});
    Run(Url("/page"));

    EXPECT_EQ(MemoBetween("[1/1] " + Url("/a.jpg"), S + "  Done."),
              (std::vector<std::string>{S + " 连接超时，正在重试...", "] ContentType: image/jpeg",
                                        "] Size: 58.59 KB"}));
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Big));
    // This is the pause after saving. A transfer ended by the watchdog is asked for again without
    // one, unlike a request that got no answer.
    EXPECT_EQ(Pauses.size(), 1u);
}

// ---- The clock ----

TEST_F(GrabRunTest, AClockTickingAcrossMidnightNamesTheRunFromOneReading) {
    // Every reading of the clock is one second later than the one before; the first one, the
    // run's, is the last second of the year.
    std::tm Start{};
    // The year counts from 1900 and the month from 0, so 11 is December.
    Start.tm_year = 2024 - 1900;
    Start.tm_mon = 11;
    Start.tm_mday = 31;
    Start.tm_hour = 23;
    Start.tm_min = 59;
    Start.tm_sec = 59;
    // The time is read here as UTC and turned back as UTC in the hook, so the time zone of the
    // machine cannot move the reading away from midnight.
    const std::time_t First = ::timegm(&Start);
    int Readings = 0;
    Window->SetClockHook([&] {
        // The counter is raised after use: the first reading is 23:59:59 on 31 December 2024, the
        // second already 00:00:00 on 1 January 2025. A name put together from two readings would
        // mix the two years.
        const std::time_t Now = First + Readings++;
        std::tm Time{};
        ::gmtime_r(&Now, &Time);
        return Time;
    });
    Routes.Add("/page", Page("<img src=\"a.jpg\">"));
    Routes.Add("/a.jpg", HttpOk("image/jpeg", Big));
    Run(Url("/page"));

    // All parts come from the first reading, the year and the day as well as the time.
    const std::string Name = "Y2024/M12/D31/xt235959";
    const std::string Folder = SaveRoot + Name;
    EXPECT_EQ(Opened, std::vector<std::string>{Folder});
    EXPECT_NE(ReadWhole(Folder + "/index.htm").find("<title>" + Name + "</title>"),
              std::string::npos);
    // The picture's name is one reading too, and its log and gallery lines carry that name.
    std::vector<std::string> Pictures;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder + "/img")) {
        Pictures.push_back(Entry.path().filename().string());
    }
    ASSERT_EQ(Pictures.size(), 1u);
    // How many readings come before the picture's is not laid down, so the seconds stay open. The
    // four zeros say only that it was named in the first minute after midnight.
    EXPECT_TRUE(std::regex_match(Pictures[0], std::regex(R"(P0000\d\d\.jpg)"))) << Pictures[0];
    const std::string Log = ReadWhole(Folder + "/log.txt");
    EXPECT_TRUE(Log.ends_with("\r\n" + Pictures[0] + "=" + Url("/a.jpg") + "\r\n")) << Log;
    EXPECT_NE(ReadWhole(Folder + "/index.htm").find("\"img/" + Pictures[0] + "\""),
              std::string::npos);
    EXPECT_TRUE(SameBytes(ReadWhole(Folder + "/img/" + Pictures[0]), Big));
}

// ---- Settings ----

TEST_F(GrabRunTest, MissingSettingsFileIsWrittenWithThePicturesFolder) {
    // Declared first, so that the old environment comes back however the test ends.
    TEnvironment Environment;
    const std::string Home = Dir.File("home");
    Environment.Set("HOME", Home);
    Environment.Set("XDG_CONFIG_HOME", Home + "/.config");
    // The fixture's settings file has to go, or its save line would be used and no default
    // written.
    std::filesystem::remove(Dir.File("app/tarvo.ini"));
    Routes.Add("/page", Page(""));
    Run(Url("/page"));

    // The default root is built from HOME and ends with a slash, as the run's name is put directly
    // behind it.
    EXPECT_EQ(ReadWhole(Dir.File("app/tarvo.ini")), "save=" + Home + "/Pictures/Tarvo/\r\n");
    EXPECT_EQ(ReadWhole(Home + "/Pictures/Tarvo/" + std::string(FixedRunName) + "/index.htm"),
              Gallery({}));
}

TEST_F(GrabRunTest, SettingsWithoutSaveKeyRunInTheCurrentFolder) {
    // The blank before the equals sign makes this a different name, so the file has no save line
    // at all and the root stays empty. Unlike a missing file, it is not filled in with the
    // default.
    const std::string Settings = "Save =" + SaveRoot + "\r\nother=1\r\n";
    std::ofstream(Dir.File("app/tarvo.ini"), std::ios::binary) << Settings;
    // The current folder belongs to the whole process, so it is put back as soon as the run is
    // over, before the checks.
    const std::filesystem::path Before = std::filesystem::current_path();
    std::filesystem::create_directories(Dir.File("cwd"));
    std::filesystem::current_path(Dir.File("cwd"));
    Routes.Add("/page", Page(""));
    Run(Url("/page"));
    std::filesystem::current_path(Before);

    // With an empty root, what is handed to the desktop is the bare run name, relative to the
    // current folder.
    EXPECT_EQ(Opened, std::vector<std::string>{std::string(FixedRunName)});
    EXPECT_EQ(ReadWhole(Dir.File("cwd/" + std::string(FixedRunName) + "/index.htm")), Gallery({}));
    EXPECT_EQ(ReadWhole(Dir.File("app/tarvo.ini")), Settings);
}

TEST_F(GrabRunTest, UnwritableProgramFolderKeepsSettingsInTheConfigFolder) {
    TEnvironment Environment;
    const std::string Home = Dir.File("home");
    Environment.Set("HOME", Home);
    Environment.Set("XDG_CONFIG_HOME", Home + "/.config");
    // A plain file where a parent folder is needed makes "blocker/app" impossible to create.
    // Taking away write permission would not do, since root is not held back by it.
    std::ofstream(Dir.File("blocker")) << "a file, not a folder";
    // The first folder is the one beside the program and is tried first; the second is where the
    // settings go if that one cannot be written.
    Window->SetSettingsFolders(Dir.File("blocker/app"), Dir.File("config/tarvo"));
    Routes.Add("/page", Page(""));
    Run(Url("/page"));

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(ReadWhole(Dir.File("config/tarvo/tarvo.ini")),
              "save=" + Home + "/Pictures/Tarvo/\r\n");
    // The default save root still comes from HOME; the place of the settings file has no influence
    // on it.
    EXPECT_EQ(Opened,
              std::vector<std::string>{Home + "/Pictures/Tarvo/" + std::string(FixedRunName)});
}

TEST_F(GrabRunTest, UnusableSettingsShowTheErrorAndLeaveTheButtonIdle) {
    std::ofstream(Dir.File("blocker")) << "a file, not a folder";
    // Both folders lie below the plain file, so there is no place left for the settings and the
    // run cannot begin.
    Window->SetSettingsFolders(Dir.File("blocker/app"), Dir.File("blocker/config"));
    Routes.Add("/page", Page(""));
    Run(Url("/page"));

    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("tarvo.ini"))) << Errors[0].toStdString();
    // The settings are read before anything is sent, so the server sees no request.
    EXPECT_TRUE(Routes.Heads().empty());
    EXPECT_TRUE(Opened.empty());
    // This is the text the memo holds before a first run; a run that fails at its settings does
    // not even clear it.
    EXPECT_EQ(Window->Memo1->toPlainText(), QStringLiteral("Memo1"));
    ExpectIdle(*Window);
}

// Settings written by hand: a byte-order mark, either line break, names and values in any case
// and spacing, a home-relative and a relative save root. Each gives the folder its run lands in
// and the language of its memo; a root that is not absolute says where the run goes.
TEST_F(GrabRunTest, HandWrittenSettingsGiveTheirFolderAndLanguage) {
    TEnvironment Environment;
    const std::string Home = Dir.File("home");
    Environment.Set("HOME", Home);
    std::filesystem::create_directories(Dir.File("cwd"));
    const std::filesystem::path Before = std::filesystem::current_path();
    std::filesystem::current_path(Dir.File("cwd"));
    // Read back after the change and not taken from Dir: if the temporary path holds a symbolic
    // link, this is the resolved form, which the program sees too.
    const std::string Cwd = std::filesystem::current_path().string();
    const std::string Run1(FixedRunName);
    const std::string Bom = "\xEF\xBB\xBF";

    // The save line is stricter than the others. "Lang =" with a tab and capitals is trimmed and
    // understood, but "save =" is no save line, and in "save= " the blank belongs to the value.
    // That value then no longer starts with a slash, so it is relative and the run lands under the
    // current folder, in a folder whose name is a blank.
    const struct {
        const char* Name;
        std::string Text;
        // The save root the run's folder is made under, absolute.
        std::string Root;
        // Language expected in the memo. An absent or empty lang line gives Chinese.
        bool English;
        // Whether the memo begins by naming the run folder. A root that starts with "~/" becomes
        // absolute and needs no such line, while a lone "~" is taken as an ordinary relative name.
        bool SaysWhere;
    } Cases[] = {
        {.Name = "BOM, CR LF",
         .Text = Bom + "save=" + SaveRoot + "\r\nlang=en\r\n",
         .Root = SaveRoot,
         .English = true,
         .SaysWhere = false},
        {.Name = "BOM before lang, LF",
         .Text = Bom + "lang=en\nsave=" + SaveRoot + "\n",
         .Root = SaveRoot,
         .English = true,
         .SaysWhere = false},
        {.Name = "lone CRs",
         .Text = "lang=en\rsave=" + SaveRoot + "\r",
         .Root = SaveRoot,
         .English = true,
         .SaysWhere = false},
        {.Name = "cases and spaces",
         .Text = "SAVE=" + SaveRoot + "\r\n  Lang =\tEN \r\n",
         .Root = SaveRoot,
         .English = true,
         .SaysWhere = false},
        {.Name = "no language",
         .Text = "save=" + SaveRoot + "\r\nlang=\r\n",
         .Root = SaveRoot,
         .English = false,
         .SaysWhere = false},
        {.Name = "home",
         .Text = "save=~/shots/\r\n",
         .Root = Home + "/shots/",
         .English = false,
         .SaysWhere = false},
        {.Name = "home, English",
         .Text = "LANG=en\nsave=~/\n",
         .Root = Home + "/",
         .English = true,
         .SaysWhere = false},
        {.Name = "relative",
         .Text = "save=rel/\r\n",
         .Root = Cwd + "/rel/",
         .English = false,
         .SaysWhere = true},
        {.Name = "relative, English",
         .Text = "lang=en\nsave=rel/\n",
         .Root = Cwd + "/rel/",
         .English = true,
         .SaysWhere = true},
        {.Name = "empty",
         .Text = "save=\r\n",
         .Root = Cwd + "/",
         .English = false,
         .SaysWhere = true},
        {.Name = "a save name with spaces is no save line",
         .Text = "save =" + SaveRoot + "\r\n",
         .Root = Cwd + "/",
         .English = false,
         .SaysWhere = true},
        {.Name = "a save value keeps its spaces",
         .Text = "save= " + SaveRoot + "\r\n",
         .Root = Cwd + "/ " + SaveRoot,
         .English = false,
         .SaysWhere = true},
        {.Name = "a tilde without its slash",
         .Text = "save=~\r\n",
         .Root = Cwd + "/~",
         .English = false,
         .SaysWhere = true},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::ofstream(Dir.File("app/tarvo.ini"), std::ios::binary) << Case.Text;
        // The run reads its save root by itself, but the language is loaded separately, so it has
        // to be loaded anew for each file text.
        Window->LoadLanguage();
        Opened.clear();
        Routes.Add("/page", Page(""));
        Run(Url("/page"));

        const std::string Folder = Case.Root + Run1;
        EXPECT_EQ(ReadWhole(Folder + "/index.htm"), Gallery({}));
        ASSERT_EQ(Opened.size(), 1u);
        // Opened can hold a relative path. It is made absolute against the current folder, which
        // must therefore still be the test's own at this point.
        EXPECT_EQ(std::filesystem::absolute(Opened[0]).string(), Folder);
        std::vector<std::string> First = {
            S + (Case.English ? " Connecting to the server..." : " 正在连接到服务器...")};
        if (Case.SaysWhere) {
            // The notice comes before the first line about the connection, so it goes to the front
            // of the expected lines.
            First.insert(First.begin(),
                         S +
                             (Case.English ? " The save path is not absolute; the run folder is: "
                                           : " 保存路径不是绝对路径，本次运行文件夹: ") +
                             Folder);
        }
        // Needs "this->" because the new variable already hides the method of the same name in its
        // own initialiser.
        const std::vector<std::string> Memo = this->Memo();
        ASSERT_GE(Memo.size(), First.size());
        EXPECT_EQ(std::vector<std::string>(Memo.begin(), Memo.begin() + First.size()), First);
        // Reading never rewrites the file.
        EXPECT_EQ(ReadWhole(Dir.File("app/tarvo.ini")), Case.Text);
        // Several cases share a save root and the clock gives each the same name, so the folder
        // has to go before the next case.
        std::filesystem::remove_all(Folder);
    }
    std::filesystem::current_path(Before);
}

TEST_F(GrabRunTest, AFolderTheDesktopCannotOpenIsNamedInTheMemo) {
    // Makes the fixture's opener report that the folder did not open.
    OpenWorks = false;
    for (const bool English : {false, true}) {
        SCOPED_TRACE(English ? "English" : "Chinese");
        // The clock stands still here: the second run would get a folder of its own otherwise.
        std::filesystem::remove_all(RunFolder());
        std::ofstream(Dir.File("app/tarvo.ini"), std::ios::binary)
            << "save=" << SaveRoot << "\r\n"
            << (English ? "lang=en\r\n" : "");
        // Has to come after the new file is written and before the run, whose lines are translated
        // as they are added.
        Window->LoadLanguage();
        Routes.Add("/page", Page(""));
        Run(Url("/page"));

        const std::vector<std::string> Memo = this->Memo();
        ASSERT_GE(Memo.size(), 2u);
        // The run as such was a success and says so; the notice about the folder comes after its
        // closing line.
        EXPECT_EQ(Memo[Memo.size() - 2], S + "  OK. ");
        EXPECT_EQ(Memo.back(),
                  S + (English ? " Could not open the run folder: " : " 无法打开运行文件夹: ") +
                      RunFolder());
    }
}

// The desktop's opener is asked with the folder's absolute address; whether it opened the folder
// comes from its exit status, and without any opener there is nothing to ask.
TEST_F(GrabRunTest, OpeningAFolderInTheShellReportsWhatTheOpenerSaid) {
    TEnvironment Environment;
    // The blank in the name is there to be seen again as %20 in the address the opener gets.
    std::filesystem::create_directories(Dir.File("cwd/run folder"));
    const std::filesystem::path Before = std::filesystem::current_path();
    std::filesystem::current_path(Dir.File("cwd"));
    const std::string Cwd = std::filesystem::current_path().string();
    const struct {
        const char* Name;
        // The opener's exit status; -1 for no opener on the path.
        int Exit;
        // The value OpenFolderInShell returns. False means no opener was found, and then the
        // callback is not called either.
        bool Asked;
        // What the callback must report, which is true only for exit status 0.
        bool Opened;
    } Cases[] = {
        {.Name = "opener succeeds", .Exit = 0, .Asked = true, .Opened = true},
        {.Name = "opener finds no file manager", .Exit = 3, .Asked = true, .Opened = false},
        {.Name = "no opener", .Exit = -1, .Asked = false, .Opened = false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // A folder for each case, so that one case's opener and its record are not found by the
        // next. Adding 1 avoids a second minus sign: -1 gives "bin-0", 0 gives "bin-1" and 3 gives
        // "bin-4".
        const std::string Bin = Dir.File(std::string("bin-") + std::to_string(Case.Exit + 1));
        std::filesystem::create_directories(Bin);
        if (Case.Exit >= 0) {
            // The script notes its first argument in a file beside it and leaves with the status
            // of the case. It works although PATH holds only this folder, since the shell is named
            // by its full path and printf is built into it.
            std::ofstream(Bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" << Bin
                                             << "/asked'\nexit " << Case.Exit << "\n";
            std::filesystem::permissions(Bin + "/xdg-open", std::filesystem::perms::owner_all);
        }
        // Replaces the search path instead of adding to it, so an opener installed on the machine
        // cannot take the place of the scripted one.
        Environment.Set("PATH", Bin);
        // Without a value the callback has not been called yet, which must be told apart from a
        // callback that reported failure.
        std::optional<bool> Answer;
        const bool Asked = OpenFolderInShell("run folder", [&Answer](bool Done) { Answer = Done; });
        EXPECT_EQ(Asked, Case.Asked);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The opener's end reaches the program through the event loop, so events have to be
        // processed until the callback has come. The limit of ten seconds turns a lost callback
        // into a failed check and not into a hang.
        while (Asked && !Answer && std::chrono::steady_clock::now() < Deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // The opener's process object goes with a deferred delete, which plain event
        // processing leaves waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (Case.Asked) {
            // After a timeout Answer has no value and equals neither true nor false, so both cases
            // fail then.
            EXPECT_EQ(Answer, std::optional<bool>(Case.Opened));
            EXPECT_EQ(ReadWhole(Bin + "/asked"), "file://" + Cwd + "/run%20folder\n");
        } else {
            EXPECT_FALSE(Answer.has_value());
        }
    }
    std::filesystem::current_path(Before);
}

// Started from an installed copy, even by root who could write there, the program keeps its
// settings with the user's configuration: a file beside it would outlive the package.
TEST_F(GrabRunTest, SystemProgramFolderKeepsSettingsInTheConfigFolder) {
    TEnvironment Environment;
    const std::string Home = Dir.File("home");
    Environment.Set("HOME", Home);
    Environment.Set("XDG_CONFIG_HOME", Home + "/.config");
    const std::string Beside = "/usr/bin/tarvo.ini";
    // A settings file that was on this machine before the test is not the run's doing, and it must
    // not be deleted below.
    const bool WasThere = std::filesystem::exists(Beside);
    Window->SetSettingsFolders("/usr/bin", Dir.File("config/tarvo"));
    Routes.Add("/page", Page(""));
    Run(Url("/page"));

    // Noted and cleaned up before the first check, so that a failing test leaves nothing in the
    // system folder.
    const bool Made = !WasThere && std::filesystem::exists(Beside);
    if (Made) {
        std::filesystem::remove(Beside);
    }
    EXPECT_FALSE(Made);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(ReadWhole(Dir.File("config/tarvo/tarvo.ini")),
              "save=" + Home + "/Pictures/Tarvo/\r\n");
    EXPECT_EQ(Opened,
              std::vector<std::string>{Home + "/Pictures/Tarvo/" + std::string(FixedRunName)});

    // The language comes from the same file.
    std::ofstream(Dir.File("config/tarvo/tarvo.ini"), std::ios::app) << "lang=en\r\n";
    // This time no run is needed to show which file is read: the Stop caption changes its language
    // with the loading alone.
    Window->LoadLanguage();
    EXPECT_EQ(QCoreApplication::translate("TfmIndex", "停止").toStdString(), "Stop");
}

// ---- Writes that end the run ----

struct TBlockerCase {
    // Becomes part of the test's name, so letters and digits only.
    const char* Name;
    // A path inside the run folder that is made unusable before the run.
    std::string Blocked;
    // A folder goes where the run wants to write a file, or a plain file where it wants a folder.
    // Either stops root too, which missing permissions would not.
    bool AsFolder;
};

// Gives GoogleTest the name to print for a failed case in place of the raw bytes.
std::ostream& operator<<(std::ostream& Out, const TBlockerCase& Case) {
    return Out << Case.Name;
}

class FailedWrite : public GrabRunTest, public testing::WithParamInterface<TBlockerCase> {};

TEST_P(FailedWrite, EndsTheRunWithTheErrorAndTheNextRunWorks) {
    // The first run meets the blocker, the second has a free way. The second matters as much,
    // because it shows that the error left nothing behind in the window that would hinder another
    // run.
    const TBlockerCase& Case = GetParam();
    Routes.Add("/page", Page("<img src=\"a.jpg\">"));
    Routes.Add("/a.jpg", HttpOk("image/jpeg", Big));
    const std::string Blocked = RunFolder() + "/" + Case.Blocked;
    // The run makes its folder anew, so the blocker goes in once it is there.
    Routes.OnRequest("/page", [&](int) {
        // Runs when the page is asked for, which is after the run folder was made and before
        // either the address list or a picture is written.
        if (Case.AsFolder) {
            std::filesystem::create_directories(Blocked);
        } else {
            std::ofstream(Blocked) << "in the way";
        }
    });
    Run(Url("/page"));

    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Errors[0].contains(QString::fromStdString(Case.Blocked)))
        << Errors[0].toStdString();
    EXPECT_TRUE(Opened.empty());
    // The run ends at the failed write and goes through none of its later steps: no gallery, no
    // opened folder, and a log that holds only its first line.
    EXPECT_FALSE(RunFileExists("index.htm"));
    EXPECT_EQ(RunFile("log.txt"), "url: " + Url("/page") + "\r\n");
    // The memo ends with the same error, and the status bar shows it rather than the progress.
    EXPECT_EQ(Memo().back(), S + " " + Errors[0].toStdString());
    EXPECT_EQ(Window->StatusBar1->PanelText(0), QString::fromUtf8(" 出错: ") + Errors[0]);
    ExpectIdle(*Window);

    // This also drops the request callback; otherwise it would put the blocker in place again
    // during the second run.
    Routes.Clear();
    Routes.Add("/page", Page("<img src=\"a.jpg\">"));
    Routes.Add("/a.jpg", HttpOk("image/jpeg", Big));
    // Takes the blocker away with the folder, and leaves the fixed run name free for the second
    // run.
    std::filesystem::remove_all(RunFolder());
    Run(Url("/page"));
    // Still the one error of the first run; the second added none.
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Big));
    EXPECT_EQ(RunFile("index.htm"), Gallery({"P120000.jpg"}));
}

// The two blockers stop the run at different steps: url.txt when the list of addresses is written,
// img when the first picture is to be saved.
INSTANTIATE_TEST_SUITE_P(
    Blockers, FailedWrite,
    testing::Values(TBlockerCase{.Name = "AddressList", .Blocked = "url.txt", .AsFolder = true},
                    TBlockerCase{.Name = "Picture", .Blocked = "img", .AsFolder = false}),
    CaseName<TBlockerCase>);

// ---- Closing the window ----

// The transfer under way is ended at once, not waited for; the run still writes its files, and
// the window closes once they are written.
TEST_F(GrabRunTest, CloseDuringAStalledTransferEndsItAtOnceAndClosesOnceTheFilesAreWritten) {
    // At its real pace, the watchdog would wait 31 s for the stalled picture.
    Window->SetWatchdogInterval(std::chrono::milliseconds(1000));
    // The window has to be visible first, since its visibility tells below when it really closed.
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    Routes.Add("/page", Page("<img src=\"a.jpg\"><img src=\"b.jpg\">"));
    Routes.Add("/a.jpg", {Stall()});
    Routes.Add("/b.jpg", HttpOk("image/jpeg", Big));
    // Collects what the two calls of close return; false means that the window refused to close
    // for now.
    std::vector<bool> Accepted;
    bool VisibleDuringRun = false;
    std::chrono::steady_clock::time_point Closed;
    Routes.OnRequest("/a.jpg", [&](int) {
        Later([&] {
            Closed = std::chrono::steady_clock::now();
            // Closed twice on purpose. The first request ends the transfer and is put off, and the
            // second, coming while the run still winds up, must be put off as well and not close
            // the window under the run.
            Accepted.push_back(Window->close());
            Accepted.push_back(Window->close());
            VisibleDuringRun = Window->isVisible();
        });
    });
    Run(Url("/page"));
    const auto Took = std::chrono::steady_clock::now() - Closed;

    // Far below the 31 s the watchdog would need, so it must be the close that ended the transfer.
    EXPECT_LT(Took, std::chrono::seconds(5));
    EXPECT_EQ(Accepted, (std::vector<bool>{false, false}));
    EXPECT_TRUE(VisibleDuringRun);
    EXPECT_EQ(Routes.Hits("/a.jpg"), 1);
    EXPECT_EQ(Routes.Hits("/b.jpg"), 0);
    EXPECT_FALSE(RunFileExists("img"));
    EXPECT_EQ(RunFile("index.htm"), Gallery({}));
    const std::string Log = RunFile("log.txt");
    EXPECT_EQ(Log.substr(Log.size() - 6), "\r\n\r\n\r\n");
    // No timeout or retry line appears for the picture that was broken off, and a single request
    // for it was made above: a transfer ended by a close is not taken for a network failure.
    EXPECT_EQ(MemoBetween("[1/2] " + Url("/a.jpg"), EndRule),
              (std::vector<std::string>{S + "  Done.", ""}));
    EXPECT_EQ(Memo().back(), S + "  已停止。");
    // A run ended by closing the window shows no folder, whereas one ended by the stop button
    // does.
    EXPECT_TRUE(Opened.empty());

    // The close that was put off is waiting in the event queue when Run comes back, so it has to
    // be delivered here before the window can be found hidden.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(Window->isVisible());
    Window.reset();
}

} // namespace

namespace {

// ---- The pause after a saved picture ----

TEST_F(GrabRunTest, ThePauseLineSetsThePauseAfterEachSavedPicture) {
    const std::string A = RandomBytes(60000, 41);
    const std::string B = RandomBytes(60000, 42);
    Routes.Add("/page", Page("<img src=\"a.jpg\"><img src=\"b.jpg\">"));
    Routes.Add("/a.jpg", HttpOk("image/jpeg", A));
    Routes.Add("/b.jpg", HttpOk("image/jpeg", B));
    using std::chrono::milliseconds;
    // The value is in seconds and may have a fraction: 0.25 gives 250 ms. Blanks around the name
    // and the value do no harm. A word that is no number falls back to the default of one second,
    // and zero in either spelling means that the sleep is not called at all, not that it is called
    // with 0.
    const struct {
        const char* Line;
        std::vector<milliseconds> Pauses;
    } Cases[] = {
        {.Line = "", .Pauses = {milliseconds(1000), milliseconds(1000)}},
        {.Line = "pause=0.25\r\n", .Pauses = {milliseconds(250), milliseconds(250)}},
        {.Line = "pause = 2 \r\n", .Pauses = {milliseconds(2000), milliseconds(2000)}},
        {.Line = "pause=0\r\n", .Pauses = {}},
        {.Line = "pause=0.0\r\n", .Pauses = {}},
        {.Line = "pause=soon\r\n", .Pauses = {milliseconds(1000), milliseconds(1000)}},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Line);
        // The pictures must get the same names in each case, so the folder of the case before has
        // to go.
        std::filesystem::remove_all(RunFolder());
        std::ofstream(Dir.File("app/tarvo.ini"), std::ios::binary) << "save=" << SaveRoot << "\r\n"
                                                                   << Case.Line;
        Pauses.clear();
        Run(Url("/page"));
        // Two saved pictures give two pauses or none; the pause is not left out after the last
        // one.
        EXPECT_EQ(Pauses, Case.Pauses);
        // The clock stands still, so without a pause as with one the second name repeats the
        // first second.
        EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), A));
        EXPECT_TRUE(SameBytes(RunFile("img/P120000_2.jpg"), B));
        const std::string Log = RunFile("log.txt");
        EXPECT_TRUE(Log.ends_with("\r\n\r\nP120000.jpg=" + Url("/a.jpg") +
                                  "\r\nP120000_2.jpg=" + Url("/b.jpg") + "\r\n"))
            << Log;
    }
}

// Without the tests' stand-in the pause keeps the window's events flowing: a stop press or a
// close of the window during a ten-second pause ends the run at once.
TEST_F(GrabRunTest, AStopOrACloseDuringARealPauseEndsTheRunAtOnce) {
    for (const bool Close : {false, true}) {
        SCOPED_TRACE(Close ? "close" : "stop");
        // Each case gets a window of its own, so that nothing carries over from one way of ending
        // a run to the other.
        NewWindow();
        Window->SetSleepHook({});
        Window->show();
        Routes.Clear();
        Routes.Add("/page", Page("<img src=\"a.jpg\"><img src=\"b.jpg\">"));
        Routes.Add("/a.jpg", HttpOk("image/jpeg", RandomBytes(60000, 43)));
        Routes.Add("/b.jpg", HttpOk("image/jpeg", RandomBytes(60000, 44)));
        std::filesystem::remove_all(RunFolder());
        // With ten seconds of pause after the first picture, a run that waited it out would be far
        // beyond the five seconds allowed below.
        std::ofstream(Dir.File("app/tarvo.ini"), std::ios::binary)
            << "save=" << SaveRoot << "\r\npause=10\r\n";
        // The first picture is on disk before its pause begins; the watcher runs only while
        // the window's thread dispatches, which a frozen pause would not do.
        std::chrono::steady_clock::time_point Pressed;
        QTimer Watcher;
        Watcher.setInterval(2);
        Watcher.callOnTimeout([&] {
            // A time that is still at its default means that nothing was pressed yet. This keeps
            // the watcher, which fires each 2 ms, from pressing a second time while the run winds
            // up.
            if (Pressed == std::chrono::steady_clock::time_point() &&
                RunFileExists("img/P120000.jpg")) {
                Pressed = std::chrono::steady_clock::now();
                if (Close) {
                    Window->close();
                } else {
                    Window->btnTarvo->click();
                }
            }
        });
        Watcher.start();
        Run(Url("/page"));
        const auto Ended = std::chrono::steady_clock::now();
        Watcher.stop();

        // Without a press the difference below would mean nothing, so the test stops here.
        ASSERT_NE(Pressed, std::chrono::steady_clock::time_point());
        // Only a hang is caught here; bench_app_stall measures the wait.
        EXPECT_LT(Ended - Pressed, std::chrono::seconds(5));
        // The pause lies between the two pictures, so a run that ended during it has not asked for
        // the second.
        EXPECT_EQ(Routes.Hits("/b.jpg"), 0);
        EXPECT_EQ(Memo().back(), S + "  已停止。");
        EXPECT_TRUE(RunFileExists("index.htm"));
        // Holds after a close as well: the window object lives on after it is hidden, with its
        // button back in the idle state.
        ExpectIdle(*Window);
    }
}

} // namespace
