// The phases of one rendering over the DevTools session, and what the page script found.

#include "render/URendering.h"

#include "html/UAddresses.h"
#include "html/USrcSet.h"
#include "platform/StringList.h"
#include "render/CollectPictures.h"
#include "scan/UPictureTypes.h"

#include <QJsonArray>
#include <QJsonValue>
#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

using TClock = TRendering::TClock;

constexpr std::chrono::milliseconds LoadPoll{50};
// While the page is quiet at the bottom its height is looked at this often.
constexpr std::chrono::milliseconds GrowthPoll{250};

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
            Reference = LargestCandidate(Text(Item.at(1)), Text(Item.at(3)));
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

} // namespace

TRendering::TRendering(const TRenderSettings& Settings, TDevToolsSession& Session,
                       TRenderResult& Result, TClock::time_point Begin)
    : FSettings(Settings), FSession(Session), FResult(Result), FSettleEnd(Begin + Settings.Wait),
      FEnd(FSettleEnd + Settings.Reading) {
    FPictures.LastStart = Begin;
    HandleEvents();
}

void TRendering::Run(const std::string& Address) {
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

// A setup call the rendering cannot go on without.
std::optional<QJsonObject> TRendering::Need(const QString& Method, const QJsonObject& Params,
                                            const QString& On) {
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

TCallResult TRendering::Evaluate(const char* Script, TClock::time_point Deadline) {
    return FSession.Call("Runtime.evaluate", {{"expression", Script}, {"returnByValue", true}},
                         FMainSession, std::min(TClock::now() + FSettings.CallLimit, Deadline));
}

// Everything the browser reports on its own, as it comes, also while a call waits:
// pictures asked for and answered, frames to follow, windows, dialogs and downloads that
// nobody is there to see, and the renderer's end.
void TRendering::HandleEvents() {
    HandleNetworkEvents();
    HandleTargetEvents();
    HandlePageEvents();
}

// The pictures the documents ask for, and whether each answer was a picture.
void TRendering::HandleNetworkEvents() {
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
        const auto At = FPictures.Index.find(S.toStdString() + " " + Text(P.value("requestId")));
        if (At == FPictures.Index.end()) {
            return;
        }
        const QJsonObject Response = P.value("response").toObject();
        const int Status = Response.value("status").toInt();
        FPictures.Requests[At->second].Good =
            Status >= 200 && Status < 300 && IsPictureAnswer(Text(Response.value("mimeType")));
    });
}

// Frames to follow, pop-ups to close, and the end of the page's own target.
void TRendering::HandleTargetEvents() {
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

// The page's load, its frames' addresses, and what nobody is there to answer.
void TRendering::HandlePageEvents() {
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
}

// Only the requests' heads are read: the browser need not keep the bodies for the session.
QJsonObject TRendering::NetworkWithoutBodies() {
    return {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}};
}

QJsonObject TRendering::AutoAttach() {
    return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}

// ---- Attach: the browser, the page's target and its session ----
bool TRendering::Attach() {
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
void TRendering::Load(const std::string& Address) {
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
void TRendering::ScrollAndSettle() {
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
            FSession.ReadUntil(
                std::min({FSettleEnd, QuietSince() + FSettings.Quiet, TClock::now() + GrowthPoll}));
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
void TRendering::ReadCookies() {
    const TCallResult Cookies = FSession.Call("Storage.getCookies", {}, {}, FEnd);
    for (const QJsonValue Value : Cookies.Result().value("cookies").toArray()) {
        const QJsonObject Cookie = Value.toObject();
        FResult.Cookies.push_back({Text(Cookie.value("domain")), Text(Cookie.value("path")),
                                   Text(Cookie.value("name")), Text(Cookie.value("value")),
                                   Cookie.value("secure").toBool()});
    }
}

// ---- Collect: what was asked for, then what every frame's document shows ----
void TRendering::Collect() {
    for (const auto& Request : FPictures.Requests) {
        if (Request.Good) {
            Keep(Request.Url);
        }
    }
    // Frame by frame in their order, whichever answered first.
    for (const auto& Addresses : ReadFrames()) {
        for (const std::string& Address : Addresses) {
            Keep(Address);
        }
    }
}

// Every session's frame tree is asked for at once, then every frame of every tree: a frame
// that is busy or gone is skipped by itself while the others answer.
std::vector<std::vector<std::string>> TRendering::ReadFrames() {
    TFrameReads Reads;
    Reads.Sessions = {FMainSession};
    Reads.Sessions.insert(Reads.Sessions.end(), FFrameSessions.begin(), FFrameSessions.end());
    for (const QString& On : Reads.Sessions) {
        Reads.Trees.push_back(FSession.Send("Page.getFrameTree", {}, On, FEnd));
    }
    Reads.Left = Reads.Sessions.size();
    while (Reads.Left > 0 && !FSession.Failed()) {
        const bool Timeout = TClock::now() >= FEnd;
        TakeTrees(Reads, Timeout);
        TakeFrames(Reads, Timeout);
        if (Reads.Left > 0) {
            FSession.Pump(FEnd);
        }
    }
    return std::move(Reads.Found);
}

// The frame trees that answered (or ran out of time), each frame of them asked for a world of
// its own.
void TRendering::TakeTrees(TFrameReads& Reads, bool Timeout) {
    for (size_t I = 0; I < Reads.Sessions.size(); ++I) {
        if (Reads.Trees[I] == 0 || !(FSession.Ready(Reads.Trees[I]) || Timeout)) {
            continue;
        }
        const TCallResult Tree = FSession.Wait(std::exchange(Reads.Trees[I], 0));
        --Reads.Left;
        if (!Tree.Answered()) {
            Skip(FFrameUrls[Reads.Sessions[I]], Tree);
            continue;
        }
        AddFrames(Reads, Reads.Sessions[I], Tree.Result().value("frameTree").toObject());
    }
}

void TRendering::AddFrames(TFrameReads& Reads, const QString& Session, const QJsonObject& Tree) {
    std::vector<QJsonObject> Pending = {Tree};
    for (size_t At = 0; At < Pending.size(); ++At) {
        const QJsonObject Frame = Pending[At].value("frame").toObject();
        if (!Frame.isEmpty()) {
            TFrame Read{Session, Frame.value("id").toString(), Text(Frame.value("url")), 0, 0};
            Read.World =
                FSession.Send("Page.createIsolatedWorld",
                              {{"frameId", Read.Id}, {"worldName", "tarvo"}}, Read.Session, FEnd);
            Reads.Frames.push_back(std::move(Read));
            Reads.Found.emplace_back();
            ++Reads.Left;
        }
        for (const QJsonValue Child : Pending[At].value("childFrames").toArray()) {
            Pending.push_back(Child.toObject());
        }
    }
}

// Each frame's next answer: its world, on which the page script is evaluated, then what the
// script found.
void TRendering::TakeFrames(TFrameReads& Reads, bool Timeout) {
    for (size_t I = 0; I < Reads.Frames.size(); ++I) {
        TFrame& Frame = Reads.Frames[I];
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
            Reads.Left -= Frame.Found == 0 ? 1 : 0;
        } else if (Frame.Found != 0 && (FSession.Ready(Frame.Found) || Timeout)) {
            const TCallResult Result = FSession.Wait(std::exchange(Frame.Found, 0));
            if (Result.Answered() && !Result.Answer.contains("error")) {
                Reads.Found[I] = AddressesOf(Evaluated(Result).toObject());
            } else {
                Skip(Frame.Url, Result);
            }
            --Reads.Left;
        }
    }
}

// A frame that could not be read: one the browser refused (gone, or in another session's
// process) says nothing; one that did not answer is named.
void TRendering::Skip(const std::string& Url, const TCallResult& Result) {
    if (Result.State == TCallState::csTimedOut) {
        FResult.SkippedFrames.push_back(Url);
    }
}

void TRendering::Keep(const std::string& Address) {
    if (!RenderableAddress(Address) || !FSeen.Insert(AddressKey(Address))) {
        return;
    }
    if (static_cast<int>(FResult.Pictures.size()) < FSettings.MaxPictures) {
        FResult.Pictures.push_back(Address);
    } else {
        ++FResult.LeftOut;
    }
}
