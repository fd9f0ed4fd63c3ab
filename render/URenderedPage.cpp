// The headless browser started, driven through the page's phases and ended; what it showed.

#include "render/URenderedPage.h"

#include "html/UAddresses.h"
#include "html/USrcSet.h"
#include "platform/ChildProcess.h"
#include "platform/StringList.h"
#include "render/CollectPictures.h"
#include "render/UDevToolsSession.h"
#include "scan/UPictureTypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ViewWidth = 1920;
constexpr int ViewHeight = 1080;
constexpr std::chrono::milliseconds LoadPoll{50};
// While the page is quiet at the bottom its height is looked at this often.
constexpr std::chrono::milliseconds GrowthPoll{250};
// The file in a profile folder that names the process that made it.
constexpr const char* OwnerFile = "tarvo-owner";
constexpr std::string_view ProfilePrefix = "tarvo-browser-";

// Scrolls one screen down and tells where the view stands afterwards.
constexpr const char* ScrollScript = R"JS((() => {
  const e = document.scrollingElement || document.documentElement;
  window.scrollBy(0, window.innerHeight);
  return [window.scrollY, window.innerHeight, e ? e.scrollHeight : 0];
})())JS";

constexpr const char* HeightScript =
    "(document.scrollingElement || document.documentElement).scrollHeight";

std::string Text(const QJsonValue& Value) {
    return Value.toString().toStdString();
}

// The value an evaluation returned.
QJsonValue Evaluated(const TCallResult& Result) {
    return Result.Result().value("result").toObject().value("value");
}

TRenderOutcome OutcomeOf(TSessionFailure Failure) {
    switch (Failure) {
    case TSessionFailure::sfNone:
        return TRenderOutcome::roDone;
    case TSessionFailure::sfPipeClosed:
        return TRenderOutcome::roPipeClosed;
    case TSessionFailure::sfBadMessage:
        return TRenderOutcome::roBadMessage;
    case TSessionFailure::sfStopped:
        return TRenderOutcome::roStopped;
    case TSessionFailure::sfNoAnswer:
        return TRenderOutcome::roNoAnswer;
    case TSessionFailure::sfCrashed:
        return TRenderOutcome::roCrashed;
    }
    return TRenderOutcome::roDone;
}

// A resolution descriptor of an image-set() candidate ("2x", "2dppx", "192dpi", "75dpcm")
// as the density srcset writes; "1x" for a candidate without one.
std::string DensityOf(std::string_view Rest) {
    size_t At = 0;
    while (At < Rest.size()) {
        while (At < Rest.size() && Rest[At] == ' ') {
            ++At;
        }
        const size_t End = std::min(Rest.find(' ', At), Rest.size());
        const std::string Token = LowerCase(Rest.substr(At, End - At));
        At = End;
        char* Stop = nullptr;
        const double Number = std::strtod(Token.c_str(), &Stop);
        if (Stop == Token.c_str() || !(Number > 0)) {
            continue;
        }
        const std::string_view Unit(Stop);
        double Density = 0;
        if (Unit == "x" || Unit == "dppx") {
            Density = Number;
        } else if (Unit == "dpi") {
            Density = Number / 96;
        } else if (Unit == "dpcm") {
            Density = Number * 2.54 / 96;
        } else {
            continue;
        }
        return std::to_string(Density) + "x";
    }
    return "1x";
}

// An absolute address as one srcset candidate: whitespace would end it early.
std::string AsCandidate(const std::string& Address) {
    std::string Out;
    for (const char C : Address) {
        if (C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f') {
            Out += "%20";
        } else {
            Out += C;
        }
    }
    return Out;
}

// The addresses the page script read from one document, resolved against its base.
std::vector<std::string> AddressesOf(const QJsonObject& Found) {
    const std::string Base = Text(Found.value("base"));
    std::vector<std::string> Out;
    for (const QJsonValue Value : Found.value("items").toArray()) {
        const QJsonArray Item = Value.toArray();
        const QString Kind = Item.at(0).toString();
        std::string Reference;
        if (Kind == "u") {
            Reference = Text(Item.at(1));
        } else if (Kind == "s") {
            Reference = LargestCandidate(Text(Item.at(1)));
            if (Reference.empty()) {
                Reference = Text(Item.at(2));
            }
        } else if (Kind == "i") {
            std::string SrcSet;
            for (const QJsonValue Candidate : Item.at(1).toArray()) {
                const QJsonArray Pair = Candidate.toArray();
                const std::string Address = ResolveAddress(Text(Pair.at(0)), Base);
                if (!Address.empty()) {
                    SrcSet += AsCandidate(Address) + " " + DensityOf(Text(Pair.at(1))) + ", ";
                }
            }
            Reference = LargestCandidate(SrcSet);
        }
        if (!Reference.empty()) {
            Out.push_back(ResolveAddress(Reference, Base));
        }
    }
    return Out;
}

// What the page's documents asked for, kept while the page settles.
struct TPictureRequests {
    struct TRequest {
        // Where the chain of redirections started: the run's client follows them itself.
        std::string Url;
        bool Good{false};
    };
    // By session and request id; the order of the first sight is kept apart.
    std::map<std::string, size_t> Index;
    std::vector<TRequest> Requests;
    TClock::time_point LastStart{};
};

// One rendering on a started browser, phase by phase. Every phase keeps to the bounds: loading,
// scrolling and settling end by SettleEnd, reading the cookies and the frames by End.
class TRendering {
public:
    TRendering(const TRenderSettings& Settings, TDevToolsSession& Session, TRenderResult& Result,
               TClock::time_point Begin)
        : FSettings(Settings), FSession(Session), FResult(Result),
          FSettleEnd(Begin + Settings.Wait), FEnd(FSettleEnd + Settings.Reading) {
        FPictures.LastStart = Begin;
        HandleEvents();
    }

    void Run(const std::string& Address) {
        if (Attach()) {
            Load(Address);
            ScrollAndSettle();
            // Read before the frames, so that a frame that takes its time costs no cookie.
            ReadCookies();
            Collect();
        }
        FResult.Outcome = OutcomeOf(FSession.Failure());
        if (FSession.Failure() == TSessionFailure::sfNoAnswer) {
            FResult.Detail = FSession.FailedCall();
        }
    }

private:
    // A setup call the rendering cannot go on without.
    std::optional<QJsonObject> Need(const QString& Method, const QJsonObject& Params = {},
                                    const QString& On = {}) {
        const TCallResult Result = FSession.Call(
            Method, Params, On, std::min(TClock::now() + FSettings.CallLimit, FSettleEnd));
        if (Result.State == TCallState::csTimedOut) {
            FSession.Fail(TSessionFailure::sfNoAnswer, Method.toStdString());
        }
        if (!Result.Answered()) {
            return std::nullopt;
        }
        return Result.Result();
    }

    TCallResult Evaluate(const char* Script, TClock::time_point Deadline) {
        return FSession.Call("Runtime.evaluate", {{"expression", Script}, {"returnByValue", true}},
                             FMainSession, std::min(TClock::now() + FSettings.CallLimit, Deadline));
    }

    // Everything the browser reports on its own, as it comes, also while a call waits:
    // pictures asked for and answered, frames to follow, windows, dialogs and downloads that
    // nobody is there to see, and the renderer's end.
    void HandleEvents() {
        FSession.On("Network.requestWillBeSent", [this](const QJsonObject& P, const QString& S) {
            if (P.value("type").toString() != "Image") {
                return;
            }
            const std::string Key = S.toStdString() + " " + Text(P.value("requestId"));
            if (FPictures.Index.emplace(Key, FPictures.Requests.size()).second) {
                FPictures.Requests.push_back({Text(P.value("request").toObject().value("url"))});
            }
            FPictures.LastStart = TClock::now();
        });
        FSession.On("Network.responseReceived", [this](const QJsonObject& P, const QString& S) {
            if (P.value("type").toString() != "Image") {
                return;
            }
            const auto At =
                FPictures.Index.find(S.toStdString() + " " + Text(P.value("requestId")));
            if (At == FPictures.Index.end()) {
                return;
            }
            const QJsonObject Response = P.value("response").toObject();
            const int Status = Response.value("status").toInt();
            FPictures.Requests[At->second].Good =
                Status >= 200 && Status < 300 && IsPictureAnswer(Text(Response.value("mimeType")));
        });
        FSession.On("Target.attachedToTarget", [this](const QJsonObject& P, const QString&) {
            const QString Child = P.value("sessionId").toString();
            if (P.value("targetInfo").toObject().value("type").toString() == "iframe") {
                FFrameSessions.push_back(Child);
                FSession.Post("Network.enable", NetworkWithoutBodies(), Child);
                FSession.Post("Network.setUserAgentOverride", {{"userAgent", FUserAgent}}, Child);
                FSession.Post("Page.enable", {}, Child);
                FSession.Post("Target.setAutoAttach", AutoAttach(), Child);
            }
            FFrameUrls[Child] = Text(P.value("targetInfo").toObject().value("url"));
            FSession.Post("Runtime.runIfWaitingForDebugger", {}, Child);
        });
        FSession.On("Target.targetCreated", [this](const QJsonObject& P, const QString&) {
            const QJsonObject Info = P.value("targetInfo").toObject();
            const QString Target = Info.value("targetId").toString();
            if (Info.value("type").toString() == "page" && !FMainTarget.isEmpty() &&
                Target != FMainTarget) {
                FSession.Post("Target.closeTarget", {{"targetId", Target}});
            }
        });
        FSession.On("Page.javascriptDialogOpening", [this](const QJsonObject&, const QString& S) {
            FSession.Post("Page.handleJavaScriptDialog", {{"accept", false}}, S);
        });
        FSession.On("Browser.downloadWillBegin", [this](const QJsonObject& P, const QString&) {
            FSession.Post("Browser.cancelDownload", {{"guid", P.value("guid")}});
        });
        // A frame's target is attached before its document comes; its address is known once
        // the frame has navigated.
        FSession.On("Page.frameNavigated", [this](const QJsonObject& P, const QString& S) {
            const QJsonObject Frame = P.value("frame").toObject();
            if (!Frame.contains("parentId") && FFrameUrls.count(S) != 0) {
                FFrameUrls[S] = Text(Frame.value("url"));
            }
        });
        FSession.On("Page.loadEventFired", [this](const QJsonObject&, const QString& S) {
            if (S == FMainSession) {
                FLoaded = true;
            }
        });
        FSession.On("Inspector.targetCrashed", [this](const QJsonObject&, const QString& S) {
            if (S == FMainSession) {
                FSession.Fail(TSessionFailure::sfCrashed);
            }
        });
        FSession.On("Target.targetCrashed", [this](const QJsonObject& P, const QString&) {
            if (P.value("targetId").toString() == FMainTarget) {
                FSession.Fail(TSessionFailure::sfCrashed);
            }
        });
        FSession.On("Target.detachedFromTarget", [this](const QJsonObject& P, const QString&) {
            if (P.value("sessionId").toString() == FMainSession) {
                FSession.Fail(TSessionFailure::sfCrashed);
            }
        });
    }

    // Only the requests' heads are read: the browser need not keep the bodies for the session.
    static QJsonObject NetworkWithoutBodies() {
        return {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}};
    }
    static QJsonObject AutoAttach() {
        return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
    }

    // ---- Attach: the browser, the page's target and its session ----
    bool Attach() {
        const auto Version = Need("Browser.getVersion");
        if (!Version) {
            return false;
        }
        std::string Agent = Text(Version->value("userAgent"));
        for (size_t At = Agent.find("HeadlessChrome"); At != std::string::npos;
             At = Agent.find("HeadlessChrome", At)) {
            Agent.replace(At, 14, "Chrome");
        }
        FUserAgent = QString::fromStdString(Agent);
        Need("Browser.setDownloadBehavior", {{"behavior", "deny"}, {"eventsEnabled", true}});
        const auto Created = Need("Target.createTarget", {{"url", "about:blank"}});
        if (!Created) {
            return false;
        }
        FMainTarget = Created->value("targetId").toString();
        // Pages opened from now on are pop-ups and new windows: they are closed as they come.
        Need("Target.setDiscoverTargets", {{"discover", true}});
        const auto Attached =
            Need("Target.attachToTarget", {{"targetId", FMainTarget}, {"flatten", true}});
        if (!Attached) {
            return false;
        }
        FMainSession = Attached->value("sessionId").toString();
        for (const auto& [Method, Params] : std::vector<std::pair<QString, QJsonObject>>{
                 {"Page.enable", {}},
                 {"Inspector.enable", {}},
                 {"Network.enable", NetworkWithoutBodies()},
                 {"Network.setUserAgentOverride", {{"userAgent", FUserAgent}}},
                 {"Emulation.setDeviceMetricsOverride",
                  {{"width", ViewWidth},
                   {"height", ViewHeight},
                   {"deviceScaleFactor", 1},
                   {"mobile", false}}},
                 {"Target.setAutoAttach", AutoAttach()},
             }) {
            if (!Need(Method, Params, FMainSession)) {
                return false;
            }
        }
        return true;
    }

    // ---- Load: a page that never answers holds the navigation up to the bound ----
    void Load(const std::string& Address) {
        FSession.Call("Page.navigate", {{"url", QString::fromStdString(Address)}}, FMainSession,
                      FSettleEnd);
        while (!FLoaded && !FSession.Failed() && TClock::now() < FSettleEnd) {
            FSession.ReadUntil(std::min(FSettleEnd, TClock::now() + LoadPoll));
        }
    }

    // ---- Scroll and settle ----
    // Screen by screen to the bottom; there the page has settled once it has neither asked for
    // a picture nor grown for the quiet window. A page that grows earns more screens, and the
    // quiet window starts again at each bottom reached, so that the batch the bottom asked for
    // is waited for.
    void ScrollAndSettle() {
        auto Active = TClock::now();
        double Height = 0;
        const auto QuietSince = [&] { return std::max(Active, FPictures.LastStart); };
        while (!FSession.Failed() && TClock::now() < FSettleEnd) {
            if (FResult.Screens < FSettings.MaxScreens) {
                const TCallResult Step = Evaluate(ScrollScript, FSettleEnd);
                if (!Step.Answered()) {
                    break;
                }
                ++FResult.Screens;
                const QJsonArray View = Evaluated(Step).toArray();
                const double Top = View.at(0).toDouble();
                const double Screen = View.at(1).toDouble();
                if (View.at(2).toDouble() > Height) {
                    Height = View.at(2).toDouble();
                    Active = TClock::now();
                }
                FSession.ReadUntil(std::min(FSettleEnd, TClock::now() + FSettings.ScrollPause));
                if (Top + Screen < Height - 1) {
                    continue;
                }
                Active = std::max(Active, TClock::now());
            }
            bool Grew = false;
            while (!FSession.Failed() && TClock::now() < FSettleEnd &&
                   TClock::now() < QuietSince() + FSettings.Quiet) {
                FSession.ReadUntil(std::min(
                    {FSettleEnd, QuietSince() + FSettings.Quiet, TClock::now() + GrowthPoll}));
                const TCallResult Now = Evaluate(HeightScript, FSettleEnd);
                if (!Now.Answered()) {
                    return;
                }
                if (Evaluated(Now).toDouble() > Height) {
                    Height = Evaluated(Now).toDouble();
                    Active = TClock::now();
                    Grew = true;
                    if (FResult.Screens < FSettings.MaxScreens) {
                        break;
                    }
                }
            }
            if (!Grew) {
                return;
            }
        }
    }

    // ---- Cookies ----
    void ReadCookies() {
        const TCallResult Cookies = FSession.Call("Storage.getCookies", {}, {}, FEnd);
        for (const QJsonValue Value : Cookies.Result().value("cookies").toArray()) {
            const QJsonObject Cookie = Value.toObject();
            FResult.Cookies.push_back({Text(Cookie.value("domain")), Text(Cookie.value("path")),
                                       Text(Cookie.value("name")), Text(Cookie.value("value")),
                                       Cookie.value("secure").toBool()});
        }
    }

    // ---- Collect: what was asked for, then what every frame's document shows ----
    // Every frame is read at once, each on its own: one that is busy or gone is skipped by
    // itself while the others answer.
    void Collect() {
        for (const auto& Request : FPictures.Requests) {
            if (Request.Good) {
                Keep(Request.Url);
            }
        }
        struct TFrame {
            QString Session;
            QString Id;
            std::string Url;
            int World{0};
            int Found{0};
        };
        std::vector<QString> Sessions = {FMainSession};
        Sessions.insert(Sessions.end(), FFrameSessions.begin(), FFrameSessions.end());
        std::vector<int> Trees;
        for (const QString& On : Sessions) {
            Trees.push_back(FSession.Send("Page.getFrameTree", {}, On, FEnd));
        }
        std::vector<TFrame> Frames;
        std::vector<std::vector<std::string>> Found;
        size_t Left = Sessions.size();
        while (Left > 0 && !FSession.Failed()) {
            const bool Timeout = TClock::now() >= FEnd;
            for (size_t I = 0; I < Sessions.size(); ++I) {
                if (Trees[I] == 0 || !(FSession.Ready(Trees[I]) || Timeout)) {
                    continue;
                }
                const TCallResult Tree = FSession.Wait(std::exchange(Trees[I], 0));
                --Left;
                if (!Tree.Answered()) {
                    Skip(FFrameUrls[Sessions[I]], Tree);
                    continue;
                }
                std::vector<QJsonObject> Pending = {Tree.Result().value("frameTree").toObject()};
                for (size_t At = 0; At < Pending.size(); ++At) {
                    const QJsonObject Frame = Pending[At].value("frame").toObject();
                    if (!Frame.isEmpty()) {
                        TFrame Read{Sessions[I], Frame.value("id").toString(),
                                    Text(Frame.value("url")), 0, 0};
                        Read.World = FSession.Send("Page.createIsolatedWorld",
                                                   {{"frameId", Read.Id}, {"worldName", "tarvo"}},
                                                   Read.Session, FEnd);
                        Frames.push_back(std::move(Read));
                        Found.emplace_back();
                        ++Left;
                    }
                    for (const QJsonValue Child : Pending[At].value("childFrames").toArray()) {
                        Pending.push_back(Child.toObject());
                    }
                }
            }
            for (size_t I = 0; I < Frames.size(); ++I) {
                TFrame& Frame = Frames[I];
                if (Frame.World != 0 && (FSession.Ready(Frame.World) || Timeout)) {
                    const TCallResult World = FSession.Wait(std::exchange(Frame.World, 0));
                    const int Context = World.Result().value("executionContextId").toInt();
                    if (World.Answered() && Context != 0) {
                        Frame.Found = FSession.Send("Runtime.evaluate",
                                                    {{"expression", CollectScript},
                                                     {"contextId", Context},
                                                     {"returnByValue", true}},
                                                    Frame.Session, FEnd);
                    } else {
                        Skip(Frame.Url, World);
                    }
                    Left -= Frame.Found == 0 ? 1 : 0;
                } else if (Frame.Found != 0 && (FSession.Ready(Frame.Found) || Timeout)) {
                    const TCallResult Result = FSession.Wait(std::exchange(Frame.Found, 0));
                    if (Result.Answered() && !Result.Answer.contains("error")) {
                        Found[I] = AddressesOf(Evaluated(Result).toObject());
                    } else {
                        Skip(Frame.Url, Result);
                    }
                    --Left;
                }
            }
            if (Left > 0) {
                FSession.Pump(FEnd);
            }
        }
        // Frame by frame in their order, whichever answered first.
        for (const auto& Addresses : Found) {
            for (const std::string& Address : Addresses) {
                Keep(Address);
            }
        }
    }

    // A frame that could not be read: one the browser refused (gone, or in another session's
    // process) says nothing; one that did not answer is named.
    void Skip(const std::string& Url, const TCallResult& Result) {
        if (Result.State == TCallState::csTimedOut) {
            FResult.SkippedFrames.push_back(Url);
        }
    }

    void Keep(const std::string& Address) {
        if (!RenderableAddress(Address)) {
            return;
        }
        std::string Key = AddressKey(Address);
        if (FKept.count(Key) != 0) {
            return;
        }
        if (static_cast<int>(FResult.Pictures.size()) < FSettings.MaxPictures) {
            FKept.insert(std::move(Key));
            FResult.Pictures.push_back(Address);
        } else if (FLeftOut.insert(std::hash<std::string>{}(Key)).second) {
            ++FResult.LeftOut;
        }
    }

    const TRenderSettings& FSettings;
    TDevToolsSession& FSession;
    TRenderResult& FResult;
    const TClock::time_point FSettleEnd;
    const TClock::time_point FEnd;
    TPictureRequests FPictures;
    QString FMainTarget;
    QString FMainSession;
    std::vector<QString> FFrameSessions;
    std::map<QString, std::string> FFrameUrls;
    QString FUserAgent;
    bool FLoaded{false};
    std::set<std::string> FKept;
    // Past the cap only a count is wanted; the keys' hashes tell repeats apart.
    std::unordered_set<size_t> FLeftOut;
};

} // namespace

TRenderedPage::TRenderedPage(TRenderSettings Settings) : FSettings(std::move(Settings)) {
    int Fds[2] = {-1, -1};
    if (::pipe2(Fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        FWakeRead = Fds[0];
        FWakeWrite = Fds[1];
    }
}

TRenderedPage::~TRenderedPage() {
    Stop();
    if (FThread.joinable()) {
        FThread.join();
    }
    for (const int Fd : {FWakeRead, FWakeWrite}) {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
}

void TRenderedPage::Start(const std::string& Address, std::function<void()> Finished) {
    FThread = std::thread([this, Address, Finished = std::move(Finished)] {
        Execute(Address);
        if (Finished) {
            Finished();
        }
    });
}

void TRenderedPage::Stop() {
    FStop.store(true, std::memory_order_release);
    if (FWakeWrite >= 0) {
        const char Byte = 1;
        [[maybe_unused]] const ssize_t Ignored = ::write(FWakeWrite, &Byte, 1);
    }
}

std::string TRenderedPage::ProfileFolder() const {
    const std::lock_guard Guard(FLock);
    return FProfile;
}

void TRenderedPage::Execute(std::string Address) {
    // A write to a browser that has gone raises SIGPIPE; kept pending on this thread, it only
    // makes the write fail, and it is dropped with the thread.
    sigset_t Pipe;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);

    // The bound counts from here: starting the browser is part of the phase.
    const auto Begin = TClock::now();
    const std::string Browser = FindBrowser(FSettings.Browser, FSettings.SearchPath);
    if (Browser.empty()) {
        FResult.Outcome = TRenderOutcome::roNoBrowser;
        FDone.store(true, std::memory_order_release);
        return;
    }
    FResult.Detail = Browser;

    std::error_code Code;
    const std::filesystem::path Temp = FSettings.TempFolder.empty()
                                           ? std::filesystem::temp_directory_path(Code)
                                           : std::filesystem::path(FSettings.TempFolder);
    std::string Template = (Temp / "tarvo-browser-XXXXXX").string();
    if (::mkdtemp(Template.data()) == nullptr) {
        FResult.Outcome = TRenderOutcome::roStartFailed;
        FResult.Detail = std::strerror(errno);
        FDone.store(true, std::memory_order_release);
        return;
    }
    {
        const std::lock_guard Guard(FLock);
        FProfile = Template;
    }
    // Tells a later Tarvo whether the folder's owner is still there.
    std::ofstream(std::filesystem::path(Template) / OwnerFile) << ::getpid() << '\n';

    int ToBrowser[2] = {-1, -1};
    int FromBrowser[2] = {-1, -1};
    TChildProcess Child;
    bool Started = ::pipe2(ToBrowser, O_CLOEXEC) == 0 && ::pipe2(FromBrowser, O_CLOEXEC) == 0;
    std::string Error = Started ? std::string() : std::strerror(errno);
    if (Started) {
        std::vector<std::string> Arguments = {
            "--headless",
            "--remote-debugging-pipe",
            "--user-data-dir=" + Template,
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-extensions",
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--disable-background-networking",
            "--disable-sync",
            "--mute-audio",
            "--hide-scrollbars",
            "--window-size=" + std::to_string(ViewWidth) + "," + std::to_string(ViewHeight),
        };
        if (FSettings.NoSandbox) {
            Arguments.emplace_back("--no-sandbox");
        }
        Arguments.emplace_back("about:blank");
        Started = Child.Start(Browser, Arguments, {ToBrowser[0], FromBrowser[1]}, &Error);
    }
    for (int* Fd : {&ToBrowser[0], &FromBrowser[1]}) {
        if (*Fd >= 0) {
            ::close(*Fd);
            *Fd = -1;
        }
    }
    if (Started) {
        FGroup.store(Child.Pid(), std::memory_order_release);
        ::fcntl(ToBrowser[1], F_SETFL, ::fcntl(ToBrowser[1], F_GETFL) | O_NONBLOCK);
        TDevToolsSession Session(ToBrowser[1], FromBrowser[0], FWakeRead, &FStop,
                                 TDevToolsSession::DefaultMaxMessage, FSettings.CallLimit);
        TRendering(FSettings, Session, FResult, Begin).Run(Address);
    } else {
        FResult.Outcome = TRenderOutcome::roStartFailed;
        FResult.Detail = Error;
    }
    Child.Kill();
    for (const int Fd : {ToBrowser[1], FromBrowser[0]}) {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    std::filesystem::remove_all(Template, Code);
    FDone.store(true, std::memory_order_release);
}

// ---- Helpers ----

std::string FindBrowser(const std::string& Setting, const std::string& SearchPath) {
    if (!Setting.empty()) {
        return ::access(Setting.c_str(), X_OK) == 0 ? Setting : std::string();
    }
    std::vector<std::string> Names;
    for (const std::string_view Name : BrowserNames) {
        Names.emplace_back(Name);
    }
    return FindOnPath(Names, SearchPath);
}

bool RenderableAddress(std::string_view Address) {
    return StartsWithNoCase(Address, "http://") || StartsWithNoCase(Address, "https://");
}

std::vector<TBrowserCookie> CookiesOfRequest(const std::vector<TBrowserCookie>& Cookies,
                                             std::string_view Address) {
    const size_t SchemeEnd = Address.find("://");
    if (SchemeEnd == std::string_view::npos) {
        return {};
    }
    const bool Tls = LowerCase(Address.substr(0, SchemeEnd)) == "https";
    const std::string_view Rest = Address.substr(SchemeEnd + 3);
    const size_t AuthorityEnd = std::min(Rest.find_first_of("/?#"), Rest.size());
    std::string_view Host = Rest.substr(0, AuthorityEnd);
    if (const size_t At = Host.rfind('@'); At != std::string_view::npos) {
        Host.remove_prefix(At + 1);
    }
    if (const size_t Colon = Host.rfind(':');
        Colon != std::string_view::npos && Host.find(']', Colon) == std::string_view::npos) {
        Host = Host.substr(0, Colon);
    }
    const std::string Name = LowerCase(Host);
    std::string_view Path = Rest.substr(AuthorityEnd);
    Path = Path.substr(0, std::min(Path.find_first_of("?#"), Path.size()));
    if (Path.empty()) {
        Path = "/";
    }
    std::vector<TBrowserCookie> Out;
    for (const TBrowserCookie& Cookie : Cookies) {
        const std::string Domain = LowerCase(Cookie.Domain);
        bool Matches = Domain == Name;
        if (!Matches && !Domain.empty() && Domain.front() == '.') {
            Matches = Name == std::string_view(Domain).substr(1) ||
                      (Name.size() > Domain.size() &&
                       Name.compare(Name.size() - Domain.size(), Domain.size(), Domain) == 0);
        }
        // A path covers itself and what lies under it, never a longer name beside it.
        const std::string_view Over =
            Cookie.Path.empty() ? std::string_view("/") : std::string_view(Cookie.Path);
        const bool Under =
            Path.substr(0, Over.size()) == Over &&
            (Path.size() == Over.size() || Over.back() == '/' || Path[Over.size()] == '/');
        if (Matches && Under && (Tls || !Cookie.Secure)) {
            Out.push_back(Cookie);
        }
    }
    return Out;
}

int RemoveStaleProfiles(const std::string& Folder) {
    std::error_code Code;
    const std::filesystem::path Root =
        Folder.empty() ? std::filesystem::temp_directory_path(Code) : std::filesystem::path(Folder);
    int Removed = 0;
    std::vector<std::filesystem::path> Stale;
    for (std::filesystem::directory_iterator It(Root, Code), End; !Code && It != End;
         It.increment(Code)) {
        const std::string Name = It->path().filename().string();
        if (Name.rfind(ProfilePrefix, 0) != 0 || !It->is_directory(Code)) {
            continue;
        }
        pid_t Owner = 0;
        // A folder made by a Tarvo that has not yet named itself in it belongs to someone.
        if (!(std::ifstream(It->path() / OwnerFile) >> Owner) || Owner <= 0) {
            continue;
        }
        if (::kill(Owner, 0) != 0 && errno == ESRCH) {
            Stale.push_back(It->path());
        }
    }
    for (const auto& Path : Stale) {
        if (std::filesystem::remove_all(Path, Code) > 0 && !Code) {
            ++Removed;
        }
    }
    return Removed;
}
