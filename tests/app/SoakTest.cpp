// Whole runs against servers that fail on purpose. Whatever the server does to a transfer, every
// picture must land once and whole, and the run's files must agree with what landed.

#include "controls/KCheck.h"
#include "tests/app/AppTestSupport.h"
#include "visitor/UVisitor.h"
#include "visitor/UVisitorThread.h"

#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace {

using TScript = TLoopbackServer::TScript;
using TServer = TLoopbackServer;

const std::string S(FixedStamp);

size_t CountOf(const std::vector<std::string>& Lines, const std::string& Line) {
    return static_cast<size_t>(std::count(Lines.begin(), Lines.end(), Line));
}

// What a failing server does to one transfer.
enum class TFault { fkResetMidBody, fkStall, fkShortBody, fkNoAnswer };
constexpr std::array AllFaults = {TFault::fkResetMidBody, TFault::fkStall, TFault::fkShortBody,
                                  TFault::fkNoAnswer};

TScript Faulty(const std::string& Response, size_t HeadSize, TFault Fault) {
    const size_t Body = Response.size() - HeadSize;
    switch (Fault) {
    case TFault::fkResetMidBody:
        return {TServer::Send(Response.substr(0, HeadSize + Body / 2)), TServer::Pause(30),
                TServer::Reset()};
    case TFault::fkStall:
        return {TServer::Send(Response.substr(0, HeadSize + Body / 4)), TServer::Hold()};
    case TFault::fkShortBody:
        return {TServer::Send(Response.substr(0, HeadSize + Body / 2)), TServer::Close()};
    case TFault::fkNoAnswer:
        return {TServer::Close()};
    }
    return {};
}

// One picture as served: its address, its bytes and the whole response that carries them.
struct TServed {
    std::string Target;
    std::string Bytes;
    std::string Response;
    size_t HeadSize{0};
};

// The pictures of a soak run in every framing the visitor reads: sized, gzip-coded, chunked,
// and chunked over gzip; in three content types.
std::vector<TServed> SoakPictures(int Count) {
    static const char* const Types[] = {"image/jpeg", "image/png", "image/gif"};
    std::vector<TServed> Pictures;
    for (int I = 0; I < Count; ++I) {
        TServed P;
        P.Target = "/p/" + std::to_string(I) + ".jpg";
        P.Bytes = RandomBytes(3000 + static_cast<size_t>(I * 7919 % 40000),
                              static_cast<unsigned>(I + 100));
        const std::string Type = "Content-Type: " + std::string(Types[I % 3]) + "\r\n";
        std::string Head;
        std::string Body;
        switch (I % 4) {
        case 0:
            Body = P.Bytes;
            Head = Type + "Content-Length: " + std::to_string(Body.size()) + "\r\n";
            break;
        case 1:
            Body = Gzip(P.Bytes);
            Head = Type +
                   "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(Body.size()) +
                   "\r\n";
            break;
        case 2:
            Body = Chunked(P.Bytes, 4000);
            Head = Type + "Transfer-Encoding: chunked\r\n";
            break;
        default:
            Body = Chunked(Gzip(P.Bytes), 3000);
            Head = Type + "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n";
            break;
        }
        Head = HttpHead("200 OK", Head);
        P.HeadSize = Head.size();
        P.Response = Head + Body;
        Pictures.push_back(std::move(P));
    }
    return Pictures;
}

class SoakTest : public GrabRunTest {
protected:
    // Serves the page and the pictures, failing every third picture request with the next
    // fault in turn.
    void ServeWithFaults(const std::vector<TServed>& Pictures) {
        FServed = Pictures;
        std::string Page = "<html><body>";
        for (size_t I = 0; I < FServed.size(); ++I) {
            Page += "<img src=\"" + FServed[I].Target.substr(1) + "\">\n";
            FByTarget[FServed[I].Target] = I;
        }
        Page += "</body></html>";
        const std::string PageResponse = HttpOk("text/html", Page);
        Server.SetRouter([this, PageResponse](const std::string& Head) -> TScript {
            const std::string Target = RequestTarget(Head);
            if (Target == "/page") {
                return {TServer::Send(PageResponse), TServer::Close()};
            }
            const auto Found = FByTarget.find(Target);
            if (Found == FByTarget.end()) {
                return {TServer::Send(HttpHead("404 Not Found", "Content-Length: 0\r\n")),
                        TServer::Close()};
            }
            const TServed& P = FServed[Found->second];
            const std::lock_guard Guard(FLock);
            const int Request = FRequests++;
            if (Request % 3 != 2) {
                return {TServer::Send(P.Response), TServer::Close()};
            }
            const TFault Fault = AllFaults[static_cast<size_t>(Request / 3) % AllFaults.size()];
            ++FInjected[Fault];
            return Faulty(P.Response, P.HeadSize, Fault);
        });
    }

    int Injected(TFault Fault) const {
        const std::lock_guard Guard(FLock);
        const auto Found = FInjected.find(Fault);
        return Found == FInjected.end() ? 0 : Found->second;
    }

    // Every picture saved exactly once and byte for byte, and the run's files in agreement
    // with the picture folder.
    void ExpectEveryPictureOnce(const std::vector<TServed>& Pictures) {
        EXPECT_TRUE(Errors.empty());
        EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});

        std::string Urls;
        for (const TServed& P : Pictures) {
            Urls += Url(P.Target) + "\r\n";
        }
        EXPECT_EQ(RunFile("url.txt"), Urls);

        // The picture lines follow the page's response head, its empty entry and the empty
        // entry before the pictures.
        const std::string Log = RunFile("log.txt");
        const std::string Before = "\r\n\r\n\r\n\r\n";
        const size_t Start = Log.find(Before, Log.find("\r\nHTTP/1.1 "));
        ASSERT_NE(Start, std::string::npos);
        std::vector<std::string> Names;
        std::map<std::string, std::string> UrlOfName;
        std::set<std::string> LoggedUrls;
        for (size_t At = Start + Before.size(); At < Log.size();) {
            const size_t End = Log.find("\r\n", At);
            ASSERT_NE(End, std::string::npos);
            const std::string Line = Log.substr(At, End - At);
            At = End + 2;
            const size_t Equals = Line.find('=');
            ASSERT_NE(Equals, std::string::npos) << Line;
            const std::string Name = Line.substr(0, Equals);
            EXPECT_TRUE(UrlOfName.emplace(Name, Line.substr(Equals + 1)).second)
                << Name << " logged twice";
            EXPECT_TRUE(LoggedUrls.insert(Line.substr(Equals + 1)).second)
                << Line << ": address saved twice";
            Names.push_back(Name);
        }
        EXPECT_EQ(Names.size(), Pictures.size());

        std::set<std::string> Files;
        for (const auto& Entry : std::filesystem::directory_iterator(RunFolder() + "/img")) {
            Files.insert(Entry.path().filename().string());
        }
        EXPECT_EQ(Files, std::set<std::string>(Names.begin(), Names.end()));
        for (const TServed& P : Pictures) {
            SCOPED_TRACE(P.Target);
            const auto Found =
                std::find_if(UrlOfName.begin(), UrlOfName.end(),
                             [&](const auto& Entry) { return Entry.second == Url(P.Target); });
            if (Found == UrlOfName.end()) {
                ADD_FAILURE() << "never saved";
                continue;
            }
            EXPECT_TRUE(SameBytes(RunFile("img/" + Found->first), P.Bytes));
        }
        EXPECT_EQ(RunFile("index.htm"), Gallery(Names));
    }

    mutable std::mutex FLock;
    std::vector<TServed> FServed;
    std::map<std::string, size_t> FByTarget;
    int FRequests{0};
    std::map<TFault, int> FInjected;
};

TEST_F(SoakTest, TwoHundredPicturesThroughEveryThirdRequestFailing) {
    const std::vector<TServed> Pictures = SoakPictures(200);
    ServeWithFaults(Pictures);
    // A stall is given up after 31 ticks: a third of a second.
    Window->SetWatchdogInterval(std::chrono::milliseconds(10));
    Window->ckbMin->SetChecked(false);
    Window->ckbSkipError->SetChecked(false);
    Run(Url("/page"), std::chrono::seconds(120));

    EXPECT_FALSE(SafetyStopped);
    ExpectEveryPictureOnce(Pictures);
    std::printf("[ %zu pictures served; faults injected: %d resets mid-body, %d stalls, %d short "
                "bodies, %d unanswered ]\n",
                Pictures.size(), Injected(TFault::fkResetMidBody), Injected(TFault::fkStall),
                Injected(TFault::fkShortBody), Injected(TFault::fkNoAnswer));
    for (const TFault Fault : AllFaults) {
        EXPECT_GE(Injected(Fault), 16);
    }
    const std::vector<std::string> Lines = Memo();
    EXPECT_EQ(CountOf(Lines, S + "  Done."), Pictures.size());
    // Every fault was seen as what it is and asked again once.
    EXPECT_EQ(CountOf(Lines, S + " 网络连接失败，正在重试..."),
              static_cast<size_t>(Injected(TFault::fkNoAnswer)));
    EXPECT_EQ(
        CountOf(Lines, S + " Retry..."),
        static_cast<size_t>(Injected(TFault::fkResetMidBody) + Injected(TFault::fkShortBody)));
    EXPECT_GE(CountOf(Lines, S + " 连接超时，正在重试..."),
              static_cast<size_t>(Injected(TFault::fkStall)));
    EXPECT_EQ(Pauses.size(), Pictures.size() + static_cast<size_t>(Injected(TFault::fkNoAnswer)));
}

// ---- Hostile answers through whole runs ----

const std::string Picture = RandomBytes(60000, 11);
const std::string Next = RandomBytes(52000, 12);

struct THostileRunCase {
    const char* Name{""};
    // The answers to the requests for /a.jpg, in turn; the last one repeats.
    std::vector<TScript> Answers{};
    // The body bound of the window's visitor, when the case lowers it.
    int64_t MaxBody{0};
    // The memo lines between the picture's numbered line and its Done line.
    std::vector<std::string> Lines{};
    // The bytes saved for the picture; empty when nothing of it is saved.
    std::string Saved{};
    // Further checks of the request heads the server saw.
    std::function<void(const std::vector<std::string>& Heads)> Check{};
};

std::ostream& operator<<(std::ostream& Out, const THostileRunCase& Case) {
    return Out << Case.Name;
}

class HostileRun : public GrabRunTest, public testing::WithParamInterface<THostileRunCase> {};

TEST_P(HostileRun, SavesWhatTheRulesKeepAndCarriesOn) {
    const THostileRunCase& Case = GetParam();
    if (Case.MaxBody > 0) {
        TVisitorLimits Limits;
        Limits.MaxBodyBytes = Case.MaxBody;
        Window->VisitorThread()->Visitor()->SetLimits(Limits);
    }
    Window->ckbMin->SetChecked(false);
    Window->ckbSkipError->SetChecked(false);
    Routes.Add("/page", HttpOk("text/html", "<img src=\"a.jpg\"><img src=\"b.jpg\">"));
    Routes.Add("/a.jpg", Case.Answers);
    Routes.Add("/b.jpg", HttpOk("image/png", Next));
    Routes.Add("/c.jpg%0AX-Injected:1", HttpOk("image/jpeg", Picture));
    Run(Url("/page"));

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Opened, std::vector<std::string>{RunFolder()});
    if (!Case.Lines.empty()) {
        EXPECT_EQ(MemoBetween("[1/2] " + Url("/a.jpg"), S + "  Done."), Case.Lines);
    }
    // The run carries on to the next picture as if nothing had happened.
    EXPECT_TRUE(SameBytes(RunFile("img/P120000.png"), Next));
    if (Case.Saved.empty()) {
        EXPECT_FALSE(RunFileExists("img/P120000.jpg"));
        EXPECT_EQ(RunFile("index.htm"), Gallery({"P120000.png"}));
    } else {
        EXPECT_TRUE(SameBytes(RunFile("img/P120000.jpg"), Case.Saved));
        EXPECT_EQ(RunFile("index.htm"), Gallery({"P120000.jpg", "P120000.png"}));
    }
    if (Case.Check) {
        Case.Check(Routes.Heads());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostileRun,
    testing::Values(
        THostileRunCase{.Name = "EarlyHintsBeforeThePicture",
                        .Answers = {{TServer::Send(HttpHead("103 Early Hints",
                                                            "Link: </s.css>; rel=preload\r\n") +
                                                   HttpOk("image/jpeg", Picture)),
                                     TServer::Close()}},
                        .Lines = {"] ContentType: image/jpeg", "] Size: 58.59 KB"},
                        .Saved = Picture},
        THostileRunCase{
            .Name = "JunkStatusLineIsNoAnswer",
            .Answers = {{TServer::Send(std::string("\0\0\0\xff\r\n\r\n", 8)), TServer::Close()},
                        {TServer::Send(HttpOk("image/jpeg", Picture)), TServer::Close()}},
            .Lines = {S + " 网络连接失败，正在重试...", "] ContentType: image/jpeg",
                      "] Size: 58.59 KB"},
            .Saved = Picture},
        // What a bomb inflates to within the bound is only its beginning: the picture is given
        // up, as one that is sent too large.
        THostileRunCase{
            .Name = "BombIsGivenUpAtTheBodyBound",
            .Answers = {{TServer::Send(HttpHead("200 OK", "Content-Type: image/jpeg\r\n"
                                                          "Content-Encoding: gzip\r\n") +
                                       Gzip(std::string(size_t{8} << 20, '\0'))),
                         TServer::Close()}},
            .MaxBody = 1 << 20,
            .Lines = {"] ContentType: image/jpeg", S + " 图片过大，已放弃。"}},
        THostileRunCase{
            .Name = "SizedBodyPastTheBoundIsGivenUp",
            .Answers = {{TServer::Send(HttpOk("image/jpeg", Picture)), TServer::Close()}},
            // Above the next picture, below this one.
            .MaxBody = 55000,
            .Lines = {"] ContentType: image/jpeg", S + " 图片过大，已放弃。"}},
        THostileRunCase{
            .Name = "LineBreakInALocationStaysInTheRequestLine",
            .Answers = {{TServer::Send(HttpHead("302 Found", "Location: /c.jpg\nX-Injected:1\r\n"
                                                             "Content-Length: 0\r\n")),
                         TServer::Close()}},
            .Saved = Picture,
            .Check =
                [](const std::vector<std::string>& Heads) {
                    ASSERT_EQ(Heads.size(), 4u);
                    EXPECT_TRUE(Heads[2].starts_with("GET /c.jpg%0AX-Injected:1 HTTP/1.1\r\n"))
                        << Heads[2];
                    for (const std::string& Head : Heads) {
                        EXPECT_EQ(Head.find("\nX-Injected"), std::string::npos) << Head;
                    }
                }}),
    [](const testing::TestParamInfo<THostileRunCase>& Info) {
        return std::string(Info.param.Name);
    });

} // namespace
