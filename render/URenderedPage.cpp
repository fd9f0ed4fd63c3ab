#include "render/URenderedPage.h"

#include "html/UAddresses.h"
#include "platform/ChildProcess.h"
#include "platform/StringList.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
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
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <system_error>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ViewWidth = 1920;
constexpr int ViewHeight = 1080;
// A message longer than this is no answer the session asked for.
constexpr qsizetype MaxMessageBytes = qsizetype{256} << 20;
constexpr std::chrono::milliseconds LoadPoll{50};

// Reads every picture a document shows, in document order, open shadow trees included: each
// <img>'s largest srcset candidate (else its current source), <video> posters, SVG <image>
// references and every element's computed background pictures, the largest candidate of an
// image-set(). Only http and https addresses come back, made absolute against the document.
constexpr const char* CollectScript = R"JS((() => {
  const out = [];
  const add = (u) => {
    if (!u) return;
    try {
      const a = new URL(u, document.baseURI);
      if (a.protocol === 'http:' || a.protocol === 'https:') out.push(a.href);
    } catch (e) {}
  };
  const srcsetLargest = (text) => {
    let best = null, bestSize = -1, i = 0;
    while (i < text.length) {
      while (i < text.length && /[\s,]/.test(text[i])) i++;
      let j = i;
      while (j < text.length && !/\s/.test(text[j])) j++;
      let url = text.slice(i, j);
      let desc = '';
      if (url.endsWith(',')) {
        url = url.replace(/,+$/, '');
      } else {
        let k = j, depth = 0;
        while (k < text.length && (depth > 0 || text[k] !== ',')) {
          if (text[k] === '(') depth++;
          if (text[k] === ')') depth--;
          k++;
        }
        desc = text.slice(j, k).trim();
        j = k + 1;
      }
      i = j;
      if (!url) continue;
      const size = parseFloat(desc) || 1;
      if (size > bestSize) { best = url; bestSize = size; }
    }
    return best;
  };
  const splitTop = (text) => {
    const parts = [];
    let depth = 0, quote = '', start = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (quote) { if (c === '\\') i++; else if (c === quote) quote = ''; continue; }
      if (c === '"' || c === "'") quote = c;
      else if (c === '(') depth++;
      else if (c === ')') depth--;
      else if (c === ',' && depth === 0) { parts.push(text.slice(start, i).trim()); start = i + 1; }
    }
    parts.push(text.slice(start).trim());
    return parts;
  };
  const urlOf = (text) => {
    const m = /^url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^)]*?))\s*\)/.exec(text)
        || /^"((?:[^"\\]|\\.)*)"/.exec(text);
    if (!m) return null;
    const v = m[1] !== undefined ? m[1] : (m[2] !== undefined ? m[2] : m[3]);
    return v === undefined ? null : v.replace(/\\(.)/g, '$1');
  };
  const resolution = (text) => {
    const m = /([0-9.]+)(x|dppx|dpi|dpcm)\b/.exec(text);
    if (!m) return 1;
    const n = parseFloat(m[1]);
    return m[2] === 'dpi' ? n / 96 : m[2] === 'dpcm' ? n * 2.54 / 96 : n;
  };
  const backgrounds = (value) => {
    if (!value || value === 'none') return;
    for (const layer of splitTop(value)) {
      const set = /^(?:-webkit-)?image-set\(([\s\S]*)\)$/.exec(layer);
      if (set) {
        let best = null, bestSize = -1;
        for (const c of splitTop(set[1])) {
          const u = urlOf(c);
          const r = resolution(c.replace(/^url\([^)]*\)|^"(?:[^"\\]|\\.)*"/, ''));
          if (u && r > bestSize) { best = u; bestSize = r; }
        }
        add(best);
      } else {
        add(urlOf(layer));
      }
    }
  };
  const visit = (root) => {
    for (const el of root.querySelectorAll('*')) {
      const name = el.localName;
      if (name === 'img' && el.namespaceURI === 'http://www.w3.org/1999/xhtml') {
        const srcset = el.getAttribute('srcset');
        add((srcset && srcsetLargest(srcset)) || el.currentSrc || el.getAttribute('src'));
      } else if (name === 'video' && el.getAttribute('poster')) {
        add(el.getAttribute('poster'));
      } else if (name === 'image' && el.namespaceURI === 'http://www.w3.org/2000/svg') {
        add(el.getAttribute('href') || el.getAttributeNS('http://www.w3.org/1999/xlink', 'href'));
      }
      backgrounds(getComputedStyle(el).backgroundImage);
      backgrounds(getComputedStyle(el, '::before').backgroundImage);
      backgrounds(getComputedStyle(el, '::after').backgroundImage);
      if (el.shadowRoot) visit(el.shadowRoot);
    }
  };
  visit(document);
  return out;
})())JS";

// Scrolls one screen down and tells where the view stands afterwards.
constexpr const char* ScrollScript = R"JS((() => {
  const e = document.scrollingElement || document.documentElement;
  window.scrollBy(0, window.innerHeight);
  return [window.scrollY, window.innerHeight, e ? e.scrollHeight : 0];
})())JS";

std::string Text(const QJsonValue& Value) {
    return Value.toString().toStdString();
}

} // namespace

// ---- The DevTools session on the pipe ----

class TRenderedPage::TSession {
public:
    TSession(int Write, int Read, int Wake, const std::atomic<bool>& Stop,
             std::chrono::milliseconds WriteLimit)
        : FWrite(Write), FRead(Read), FWake(Wake), FStop(Stop), FWriteLimit(WriteLimit) {}

    TRenderOutcome Failure() const { return FFailure; }
    const std::string& FailedCall() const { return FFailedCall; }
    bool Failed() const { return FFailure != TRenderOutcome::roDone; }

    // Sends a call and returns its id, or 0 when the session has failed.
    int Send(const QString& Method, const QJsonObject& Params = {}, const QString& Session = {}) {
        if (Failed()) {
            return 0;
        }
        const int Id = ++FLastId;
        QJsonObject Message{{"id", Id}, {"method", Method}, {"params", Params}};
        if (!Session.isEmpty()) {
            Message.insert("sessionId", Session);
        }
        QByteArray Bytes = QJsonDocument(Message).toJson(QJsonDocument::Compact);
        Bytes.append('\0');
        if (!WriteAll(Bytes)) {
            return 0;
        }
        return Id;
    }

    // Sends a call whose answer nobody waits for.
    void Post(const QString& Method, const QJsonObject& Params, const QString& Session) {
        if (const int Id = Send(Method, Params, Session); Id != 0) {
            FIgnored.insert(Id);
        }
    }

    // Sends a call and waits for its answer. A session that fails meanwhile gives nothing. When
    // the answer does not come before Deadline, the call counts as unanswered (a failure of the
    // session) if Fatal, and otherwise gives nothing and leaves the session as it is.
    std::optional<QJsonObject> Call(const QString& Method, const QJsonObject& Params,
                                    const QString& Session, TClock::time_point Deadline,
                                    bool Fatal = true) {
        const int Id = Send(Method, Params, Session);
        if (Id == 0) {
            return std::nullopt;
        }
        while (!Failed()) {
            if (const auto Found = FAnswers.find(Id); Found != FAnswers.end()) {
                QJsonObject Answer = std::move(Found->second);
                FAnswers.erase(Found);
                return Answer;
            }
            if (TClock::now() >= Deadline) {
                FIgnored.insert(Id);
                if (Fatal) {
                    Fail(TRenderOutcome::roNoAnswer, Method.toStdString());
                }
                return std::nullopt;
            }
            ReadUntil(Deadline);
        }
        return std::nullopt;
    }

    // Handles what arrives until Deadline, or until the session fails.
    void ReadUntil(TClock::time_point Deadline) {
        while (!Failed()) {
            if (FStop.load(std::memory_order_acquire)) {
                Fail(TRenderOutcome::roStopped, {});
                return;
            }
            const auto Left =
                std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now());
            if (Left.count() <= 0) {
                return;
            }
            pollfd Fds[2] = {{FRead, POLLIN, 0}, {FWake, POLLIN, 0}};
            const int Ready =
                ::poll(Fds, 2, static_cast<int>(std::min<int64_t>(Left.count(), 1000)));
            if (Ready < 0 && errno != EINTR) {
                Fail(TRenderOutcome::roPipeClosed, {});
                return;
            }
            if (Ready <= 0 || (Fds[0].revents == 0)) {
                continue;
            }
            char Block[65536];
            const ssize_t Got = ::read(FRead, Block, sizeof Block);
            if (Got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (Got <= 0) {
                Fail(TRenderOutcome::roPipeClosed, {});
                return;
            }
            FBuffer.append(Block, Got);
            if (!TakeMessages()) {
                return;
            }
            // Answers end the wait of the call that asked for them.
            if (!FAnswers.empty()) {
                return;
            }
        }
    }

    // Events, oldest first; the caller takes them.
    std::vector<QJsonObject> TakeEvents() {
        std::vector<QJsonObject> Out;
        Out.swap(FEvents);
        return Out;
    }

    void Fail(TRenderOutcome Outcome, std::string Call) {
        if (!Failed()) {
            FFailure = Outcome;
            FFailedCall = std::move(Call);
        }
    }

private:
    bool WriteAll(const QByteArray& Bytes) {
        qsizetype Sent = 0;
        // A browser that stops reading is as stuck as one that stops answering.
        const auto Deadline = TClock::now() + FWriteLimit;
        while (Sent < Bytes.size()) {
            const ssize_t Put =
                ::write(FWrite, Bytes.constData() + Sent, static_cast<size_t>(Bytes.size() - Sent));
            if (Put > 0) {
                Sent += Put;
                continue;
            }
            if (Put < 0 && errno == EAGAIN) {
                if (TClock::now() >= Deadline || FStop.load(std::memory_order_acquire)) {
                    Fail(FStop.load() ? TRenderOutcome::roStopped : TRenderOutcome::roNoAnswer,
                         "write");
                    return false;
                }
                pollfd Out{FWrite, POLLOUT, 0};
                ::poll(&Out, 1, 100);
                continue;
            }
            if (Put < 0 && errno == EINTR) {
                continue;
            }
            Fail(TRenderOutcome::roPipeClosed, {});
            return false;
        }
        return true;
    }

    bool TakeMessages() {
        qsizetype Start = 0;
        while (true) {
            const qsizetype End = FBuffer.indexOf('\0', Start);
            if (End < 0) {
                break;
            }
            QJsonParseError Error{};
            const QJsonDocument Document =
                QJsonDocument::fromJson(FBuffer.mid(Start, End - Start), &Error);
            Start = End + 1;
            if (Error.error != QJsonParseError::NoError || !Document.isObject()) {
                Fail(TRenderOutcome::roBadMessage, {});
                return false;
            }
            QJsonObject Message = Document.object();
            if (Message.contains("id")) {
                const int Id = Message.value("id").toInt();
                if (FIgnored.erase(Id) == 0) {
                    FAnswers[Id] = std::move(Message);
                }
            } else {
                FEvents.push_back(std::move(Message));
            }
        }
        FBuffer.remove(0, Start);
        if (FBuffer.size() > MaxMessageBytes) {
            Fail(TRenderOutcome::roBadMessage, {});
            return false;
        }
        return true;
    }

    int FWrite;
    int FRead;
    int FWake;
    const std::atomic<bool>& FStop;
    std::chrono::milliseconds FWriteLimit;
    int FLastId{0};
    QByteArray FBuffer;
    std::map<int, QJsonObject> FAnswers;
    // Calls sent without waiting, or given up: their answers are dropped.
    std::set<int> FIgnored;
    std::vector<QJsonObject> FEvents;
    TRenderOutcome FFailure{TRenderOutcome::roDone};
    std::string FFailedCall;
};

// ---- The rendering ----

namespace {

// What the page's documents asked for, kept while the page settles.
struct TPictureRequests {
    struct TRequest {
        std::string Url;
        bool Good{false};
    };
    // By session and request id; the order of the first sight is kept apart.
    std::map<std::string, size_t> Index;
    std::vector<TRequest> Requests;
    TClock::time_point LastStart{};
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

void TRenderedPage::Start(const std::string& Address) {
    FThread = std::thread([this, Address] { Execute(Address); });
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
        TSession Session(ToBrowser[1], FromBrowser[0], FWakeRead, FStop, FSettings.CallLimit);
        Render(Session, Address);
        FResult.Outcome = Session.Failure();
        if (Session.Failure() == TRenderOutcome::roNoAnswer) {
            FResult.Detail = Session.FailedCall();
        }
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

void TRenderedPage::Render(TSession& Session, const std::string& Address) {
    const auto Begin = TClock::now();
    const auto SettleEnd = Begin + FSettings.Wait;
    const auto Limit = [this] { return TClock::now() + FSettings.CallLimit; };

    // Only the requests' heads are read: the browser need not keep the bodies for the session.
    const QJsonObject NetworkWithoutBodies{{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}};
    TPictureRequests Pictures;
    Pictures.LastStart = Begin;
    QString MainTarget;
    QString MainSession;
    std::vector<QString> FrameSessions;
    std::string UserAgent;
    bool Loaded = false;

    // Everything the browser reports on its own: pictures asked for and answered, frames to
    // follow, windows and dialogs that nobody is there to see, and the renderer's end.
    const auto HandleEvents = [&] {
        for (const QJsonObject& Event : Session.TakeEvents()) {
            const QString Method = Event.value("method").toString();
            const QJsonObject Params = Event.value("params").toObject();
            const QString Source = Event.value("sessionId").toString();
            if (Method == "Network.requestWillBeSent") {
                if (Params.value("type").toString() != "Image") {
                    continue;
                }
                const std::string Key =
                    Source.toStdString() + " " + Text(Params.value("requestId"));
                const std::string Url = Text(Params.value("request").toObject().value("url"));
                const auto [At, New] = Pictures.Index.emplace(Key, Pictures.Requests.size());
                if (New) {
                    Pictures.Requests.push_back({Url, false});
                } else {
                    // A redirection: the picture comes from where it was sent.
                    Pictures.Requests[At->second].Url = Url;
                }
                Pictures.LastStart = TClock::now();
            } else if (Method == "Network.responseReceived") {
                if (Params.value("type").toString() != "Image") {
                    continue;
                }
                const std::string Key =
                    Source.toStdString() + " " + Text(Params.value("requestId"));
                const auto At = Pictures.Index.find(Key);
                if (At == Pictures.Index.end()) {
                    continue;
                }
                const QJsonObject Response = Params.value("response").toObject();
                const int Status = Response.value("status").toInt();
                const std::string Type = Text(Response.value("mimeType"));
                Pictures.Requests[At->second].Good =
                    Status >= 200 && Status < 300 && StartsWithNoCase(Type, "image/");
            } else if (Method == "Target.attachedToTarget") {
                const QString Child = Params.value("sessionId").toString();
                const QString Type = Params.value("targetInfo").toObject().value("type").toString();
                if (Type == "iframe") {
                    FrameSessions.push_back(Child);
                    Session.Post("Network.enable", NetworkWithoutBodies, Child);
                    Session.Post("Network.setUserAgentOverride",
                                 {{"userAgent", QString::fromStdString(UserAgent)}}, Child);
                    Session.Post("Page.enable", {}, Child);
                    Session.Post(
                        "Target.setAutoAttach",
                        {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                        Child);
                }
                Session.Post("Runtime.runIfWaitingForDebugger", {}, Child);
            } else if (Method == "Target.targetCreated") {
                const QJsonObject Info = Params.value("targetInfo").toObject();
                const QString Target = Info.value("targetId").toString();
                if (Info.value("type").toString() == "page" && !MainTarget.isEmpty() &&
                    Target != MainTarget) {
                    Session.Post("Target.closeTarget", {{"targetId", Target}}, {});
                }
            } else if (Method == "Page.javascriptDialogOpening") {
                Session.Post("Page.handleJavaScriptDialog", {{"accept", false}}, Source);
            } else if (Method == "Page.loadEventFired" && Source == MainSession) {
                Loaded = true;
            } else if ((Method == "Inspector.targetCrashed" && Source == MainSession) ||
                       (Method == "Target.targetCrashed" &&
                        Params.value("targetId").toString() == MainTarget) ||
                       (Method == "Target.detachedFromTarget" &&
                        Params.value("sessionId").toString() == MainSession)) {
                Session.Fail(TRenderOutcome::roCrashed, {});
            }
        }
    };
    const auto CallAndHandle = [&](const QString& Method, const QJsonObject& Params,
                                   const QString& On, TClock::time_point Deadline,
                                   bool Fatal = true) {
        auto Answer = Session.Call(Method, Params, On, Deadline, Fatal);
        HandleEvents();
        return Answer;
    };
    const auto WaitFor = [&](TClock::time_point Until) {
        while (!Session.Failed() && TClock::now() < Until) {
            Session.ReadUntil(Until);
            HandleEvents();
        }
    };

    // ---- The browser and the page's target ----
    const auto Version = CallAndHandle("Browser.getVersion", {}, {}, Limit());
    if (!Version) {
        return;
    }
    UserAgent = Text(Version->value("result").toObject().value("userAgent"));
    for (size_t At = UserAgent.find("HeadlessChrome"); At != std::string::npos;
         At = UserAgent.find("HeadlessChrome", At)) {
        UserAgent.replace(At, 14, "Chrome");
    }
    CallAndHandle("Browser.setDownloadBehavior", {{"behavior", "deny"}}, {}, Limit());
    const auto Created =
        CallAndHandle("Target.createTarget", {{"url", "about:blank"}}, {}, Limit());
    if (!Created) {
        return;
    }
    MainTarget = Created->value("result").toObject().value("targetId").toString();
    // Pages opened from now on are pop-ups and new windows: they are closed as they come.
    CallAndHandle("Target.setDiscoverTargets", {{"discover", true}}, {}, Limit());
    const auto Attached = CallAndHandle("Target.attachToTarget",
                                        {{"targetId", MainTarget}, {"flatten", true}}, {}, Limit());
    if (!Attached) {
        return;
    }
    MainSession = Attached->value("result").toObject().value("sessionId").toString();
    for (const auto& [Method, Params] : std::vector<std::pair<QString, QJsonObject>>{
             {"Page.enable", {}},
             {"Inspector.enable", {}},
             {"Network.enable", NetworkWithoutBodies},
             {"Network.setUserAgentOverride", {{"userAgent", QString::fromStdString(UserAgent)}}},
             {"Emulation.setDeviceMetricsOverride",
              {{"width", ViewWidth},
               {"height", ViewHeight},
               {"deviceScaleFactor", 1},
               {"mobile", false}}},
             {"Target.setAutoAttach",
              {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}},
         }) {
        if (!CallAndHandle(Method, Params, MainSession, Limit())) {
            return;
        }
    }

    // ---- Load, scroll, settle ----
    // A page that never answers holds the navigation up to the bound; what stands then is read.
    CallAndHandle("Page.navigate", {{"url", QString::fromStdString(Address)}}, MainSession,
                  SettleEnd, false);
    while (!Loaded && !Session.Failed() && TClock::now() < SettleEnd) {
        WaitFor(std::min(SettleEnd, TClock::now() + LoadPoll));
    }
    // The quiet window counts from the load when no picture was asked for since.
    Pictures.LastStart = std::max(Pictures.LastStart, TClock::now());
    const auto Settled = [&] { return TClock::now() >= Pictures.LastStart + FSettings.Quiet; };
    int Screens = 0;
    // The height of the page now; nothing when the bound has passed or the session failed.
    const auto PageHeight = [&]() -> std::optional<double> {
        const auto Measure = CallAndHandle(
            "Runtime.evaluate",
            {{"expression", "(document.scrollingElement || document.documentElement).scrollHeight"},
             {"returnByValue", true}},
            MainSession, std::min(Limit(), SettleEnd), false);
        if (!Measure) {
            return std::nullopt;
        }
        return Measure->value("result")
            .toObject()
            .value("result")
            .toObject()
            .value("value")
            .toDouble();
    };
    while (!Session.Failed() && TClock::now() < SettleEnd) {
        bool AtBottom = true;
        double Height = 0;
        if (Screens < FSettings.MaxScreens) {
            const auto Step = CallAndHandle("Runtime.evaluate",
                                            {{"expression", ScrollScript}, {"returnByValue", true}},
                                            MainSession, std::min(Limit(), SettleEnd), false);
            if (!Step) {
                break;
            }
            ++Screens;
            const QJsonArray View = Step->value("result")
                                        .toObject()
                                        .value("result")
                                        .toObject()
                                        .value("value")
                                        .toArray();
            const double Top = View.at(0).toDouble();
            const double Screen = View.at(1).toDouble();
            Height = View.at(2).toDouble();
            AtBottom = Top + Screen >= Height - 1;
            WaitFor(std::min(SettleEnd, TClock::now() + FSettings.ScrollPause));
            // An infinite list adds its next batch as the bottom comes into view.
            if (AtBottom) {
                const auto Now = PageHeight();
                if (!Now) {
                    break;
                }
                AtBottom = *Now <= Height;
            }
        }
        if (!AtBottom) {
            continue;
        }
        // At the bottom: the page has settled once its picture requests have ceased, unless it
        // grew meanwhile, which earns more screens.
        while (!Session.Failed() && !Settled() && TClock::now() < SettleEnd) {
            WaitFor(std::min(SettleEnd, Pictures.LastStart + FSettings.Quiet));
        }
        if (Session.Failed() || TClock::now() >= SettleEnd || Screens >= FSettings.MaxScreens) {
            break;
        }
        const auto Now = PageHeight();
        if (!Now || *Now <= Height) {
            break;
        }
    }
    FResult.Screens = Screens;
    if (Session.Failed()) {
        // A stop or a broken browser still leaves the pictures already answered.
        for (const auto& Request : Pictures.Requests) {
            if (Request.Good && RenderableAddress(Request.Url)) {
                FResult.Pictures.push_back(Request.Url);
            }
        }
        return;
    }

    // ---- What was asked for, what the documents show, the cookies ----
    for (const auto& Request : Pictures.Requests) {
        if (Request.Good && RenderableAddress(Request.Url)) {
            FResult.Pictures.push_back(Request.Url);
        }
    }
    std::vector<QString> Sessions = {MainSession};
    Sessions.insert(Sessions.end(), FrameSessions.begin(), FrameSessions.end());
    for (const QString& On : Sessions) {
        const auto Tree = CallAndHandle("Page.getFrameTree", {}, On, Limit());
        if (!Tree) {
            if (Session.Failed() && On == MainSession) {
                return;
            }
            continue;
        }
        std::vector<QString> Frames;
        std::vector<QJsonObject> Pending = {
            Tree->value("result").toObject().value("frameTree").toObject()};
        while (!Pending.empty()) {
            const QJsonObject Node = Pending.front();
            Pending.erase(Pending.begin());
            Frames.push_back(Node.value("frame").toObject().value("id").toString());
            for (const QJsonValue Child : Node.value("childFrames").toArray()) {
                Pending.push_back(Child.toObject());
            }
        }
        for (const QString& Frame : Frames) {
            const auto World =
                CallAndHandle("Page.createIsolatedWorld",
                              {{"frameId", Frame}, {"worldName", "tarvo"}}, On, Limit());
            if (Session.Failed()) {
                return;
            }
            if (!World || World->contains("error")) {
                continue;
            }
            const int Context =
                World->value("result").toObject().value("executionContextId").toInt();
            const auto Found = CallAndHandle(
                "Runtime.evaluate",
                {{"expression", CollectScript}, {"contextId", Context}, {"returnByValue", true}},
                On, Limit());
            if (Session.Failed()) {
                return;
            }
            if (!Found) {
                continue;
            }
            const QJsonArray Addresses = Found->value("result")
                                             .toObject()
                                             .value("result")
                                             .toObject()
                                             .value("value")
                                             .toArray();
            for (const QJsonValue Value : Addresses) {
                FResult.Pictures.push_back(Text(Value));
            }
        }
    }
    const auto Cookies = CallAndHandle("Storage.getCookies", {}, {}, Limit());
    if (!Cookies) {
        return;
    }
    for (const QJsonValue Value : Cookies->value("result").toObject().value("cookies").toArray()) {
        const QJsonObject Cookie = Value.toObject();
        FResult.Cookies.push_back({Text(Cookie.value("domain")), Text(Cookie.value("name")),
                                   Text(Cookie.value("value")), Cookie.value("secure").toBool()});
    }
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

int AppendNewAddresses(TStringList& Images, const std::vector<std::string>& Pictures) {
    std::set<std::string> Known;
    for (int I = 0; I < Images.Count(); ++I) {
        Known.insert(AddressKey(Images[I]));
    }
    int Added = 0;
    for (const std::string& Picture : Pictures) {
        if (Known.insert(AddressKey(Picture)).second) {
            Images.Add(Picture);
            ++Added;
        }
    }
    return Added;
}

std::vector<TBrowserCookie> CookiesOfHost(const std::vector<TBrowserCookie>& Cookies,
                                          std::string_view Host) {
    const std::string Name = LowerCase(Host);
    std::vector<TBrowserCookie> Out;
    for (const TBrowserCookie& Cookie : Cookies) {
        const std::string Domain = LowerCase(Cookie.Domain);
        bool Matches = Domain == Name;
        if (!Matches && !Domain.empty() && Domain.front() == '.') {
            const std::string_view Bare = std::string_view(Domain).substr(1);
            Matches = Name == Bare ||
                      (Name.size() > Domain.size() &&
                       Name.compare(Name.size() - Domain.size(), Domain.size(), Domain) == 0);
        }
        if (Matches) {
            Out.push_back(Cookie);
        }
    }
    return Out;
}
