// The grab run: from the typed address to the saved pictures, their log and their gallery.
#pragma once

#include "app/UPictureVerdict.h"
#include "app/URequestSlot.h"
#include "app/USettings.h"
#include "core/UTask.h"

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TConnectionPool;
class TPageNames;
struct TRenderResult;
struct TPictureEntry;
class TRunFolder;
class TVisitor;
struct TPicturePhase;

// Value with exactly two decimals ("0.00"): the nearest such value, in the digits 0 to 9 with
// the decimal separator of the user's locale (the default locale) and without grouping.
QString FormatTwoDecimals(double Value);
// A window text in the ANSI code page of the memo lines and the run's files.
std::string FromQString(const QString& Text);
// An ANSI path made absolute against the current folder; an absolute one stays as it is.
std::string AbsolutePath(const std::string& Path);

// Takes the place of the run's pauses, so that tests neither wait nor depend on the clock.
using TSleepHook = std::function<void(std::chrono::milliseconds Duration)>;
// The local time the run's stamps and names are made from.
using TClockHook = std::function<std::tm()>;

// What a run asks of the window that shows it. The window answers the check boxes at the
// moment of each decision, so the user may change them while the run goes on.
struct TRunView {
    // The run has begun: the button stops it from now on.
    std::function<void()> Busy;
    std::function<void()> ClearLines;
    std::function<void(const QString& Line)> AddLine;
    std::function<void(int Panel, const QString& Text)> SetStatus;
    // "Min 50KB" and "Skip".
    std::function<bool()> SkipSmall;
    std::function<bool()> SkipUnanswered;
    std::function<void(const QString& Text)> ShowError;
    // The run is over as far as the button is concerned.
    std::function<void()> Idle;
    // Asks the desktop to show the run folder; false when it cannot.
    std::function<bool(const std::string& Folder)> OpenFolder;
};

// What a run starts from, each taken once as it starts.
struct TRunStart {
    // The address box's text as typed, in the ANSI code page.
    std::string Typed;
    // The settings file the run reads.
    std::string SettingsFile;
};

// One grab run at a time, with the workers that serve it from one run to the next (their
// visitors keep their cookies and their limits). Start runs it to its end on the calling
// thread, which goes on dispatching its events meanwhile: a stop or a close reaches the run
// through Stop and Close from those events.
class TGrabRun {
    Q_DECLARE_TR_FUNCTIONS(TGrabRun)

public:
    explicit TGrabRun(TRunView View);
    ~TGrabRun();

    TGrabRun(const TGrabRun&) = delete;
    TGrabRun& operator=(const TGrabRun&) = delete;

    // Returns once the run has ended.
    void Start(TRunStart From);
    // The user's stop: the run ends at its next look, a request under way after its grace.
    void Stop();
    // The window is closing: besides the stop, the requests under way end at once.
    void Close();
    // True from the start of a run until it has ended, its stopping phase included.
    bool Active() const { return FActive; }

    // The worker of the page and of the first picture of every run.
    TRequestSlot& FirstSlot() const { return *FSlots.front(); }
    int Current() const { return FCurrent; }
    int Total() const { return FTotal; }
    void SetCounts(int Picture, int Pictures) {
        FCurrent = Picture;
        FTotal = Pictures;
    }

    void SetSleepHook(TSleepHook Value) { FSleep = std::move(Value); }
    void SetClockHook(TClockHook Value) { FClock = std::move(Value); }
    void SetWatchdogInterval(std::chrono::milliseconds Value);
    // The local time now, from the clock hook when one is set; every stamp reads it once.
    std::tm Now() const;
    // The memo line that names a run folder the desktop could not open.
    void SayFolderNotOpened(const std::string& Folder);

private:
    enum class TIdleReset { irKeep, irReset };
    enum class TPictureOutcome { poDone, poWriteFailed };
    struct TRunState;

    // ---- The run's road, in the order it travels ----
    TTask<> Road(TRunStart From);
    // The run folder and the first lines; false when the run ended there.
    bool Begin(TRunState& Run);
    // The page request with its retries, its log entries and "code.bin"; why no page came, or
    // the empty text when it did.
    TTask<QString> FetchPage(TRunState& Run);
    // The first scan of the page; the page's text as the wider scan reads it, when it does.
    std::string ParsePage(TRunState& Run);
    // The "more pictures" setting's part of the page phase: the scan off this thread, the
    // stylesheets, and the fold of what they found into the run's list.
    TTask<> AddMorePictures(TRunState& Run, std::string Text);
    TTask<int> ReadStylesheets(const std::vector<std::string>& Sheets, const TPageNames& Names,
                               std::vector<std::string>& Pictures);
    // The rendered mode: the typed page in a headless browser, whose pictures join the list.
    TTask<> RenderPage(TRunState& Run);
    void TakeRendering(TRunState& Run, const TRenderResult& Result);
    // False when a failed write ended the run.
    TTask<bool> FetchPictures(TRunState& Run);
    void End(TRunState& Run, const QString& Failure);

    // ---- One picture ----
    // One worker of the picture phase: the next picture of the list, until none is left.
    TTask<> TakePictures(TRunState& Run, TRequestSlot& Slot, TPicturePhase& Phase);
    TTask<TPictureOutcome> FetchPicture(TRunState& Run, TRequestSlot& Slot,
                                        const TPictureEntry& Entry, std::string& Address,
                                        TPicturePhase& Phase);
    struct TPictureRoute;
    static TPictureRoute RouteOf(TRunState& Run, const TPictureEntry& Entry,
                                 const std::string& Address);
    // The next address of the route that can be asked for; past its end when none is left.
    size_t NextStep(const TPictureRoute& Route) const;
    // Gives the route's address way to its next one, Next, with the lines that say why.
    void FallBack(const TRequestSlot& Slot, TPictureRoute& Route, const TPictureAnswer& Answer,
                  size_t Next, std::string& Address);
    // The answer the slot's visitor just brought, for the judgement.
    static TPictureAnswer AnswerOf(TRequestSlot& Slot, const TPictureEntry& Entry);
    // The lines of a verdict that ends the picture without saving it.
    void SayVerdict(const TRequestSlot& Slot, TPictureVerdict Verdict, const TPictureAnswer& Answer,
                    int Attempts);
    void SaySize(const TRequestSlot& Slot);
    // Why a full-size candidate gave way, and to what.
    void SayNoFullSize(const TRequestSlot& Slot, const TPictureAnswer& Answer, bool MoreCandidates);
    TTask<TPictureOutcome> SavePicture(TRunState& Run, TRequestSlot& Slot, TPicturePhase& Phase,
                                       const std::string& ListedHost);
    // The one place that decides the pause after a saved picture: waited at once when the
    // run takes one picture at a time, noted for the worker and the host otherwise.
    TTask<> PauseAfterSave(const TRunState& Run, const TRequestSlot& Slot, TPicturePhase& Phase,
                           const std::string& Host);
    // What is left of a pause that PauseAfterSave noted for this worker and this host.
    TTask<> WaitOutPause(TRequestSlot& Slot, const std::string& Address,
                         const TPicturePhase& Phase);
    void PutBrowserCookies(const TRunState& Run, TVisitor& Picture, const std::string& Address);

    // ---- Requests ----
    // Slots beyond the first for a run that takes Workers pictures at once.
    void PrepareSlots(int Workers, bool Parallel);
    std::unique_ptr<TRequestSlot> NewSlot();
    // False when a redirection led to an address that cannot be fetched (with its memo line).
    TTask<bool> FollowRedirections(TRequestSlot& Slot, std::string& Address);
    TTask<> WatchedRequest(TRequestSlot& Slot, const std::string& Address, TIdleReset Reset);
    // Why the address cannot be asked for at all, or the empty text when it can.
    QString WhyUnfetchable(const std::string& Address) const;
    // Why the page request just made brought no page, or the empty text when it did.
    QString PageFailure();
    void SlotTick(TRequestSlot& Slot);
    void GraceOver(TRequestSlot& Slot);
    // A stop side by side has no grace: the first that runs out gives up every request under
    // way, then closes the pool's connections, so that the requests end as given up and not as
    // failures that tries would repeat.
    void EndPooledTransfers();
    // The memo lines of a request that went over the pool: a resend, a failure on a kept one.
    void SayConnection(const TRequestSlot& Slot);
    void SlotProgress(TRequestSlot& Slot, const TProgressEvent& Report);
    // Keeps the window's events flowing for Duration, or until a stop or a close.
    TTask<> Pause(std::chrono::milliseconds Duration);

    // ---- Lines and files ----
    std::string FreePictureName(const TRunFolder& Folder, std::string_view Extension) const;
    void EndRunWithError(const std::string& Error);
    bool StopAsked() const { return FStopAsked || FRunBroken; }
    TVisitor& Visitor() const;
    std::string Stamp(std::string_view Pattern) const;
    // "[" + a fresh "yyyy-MM-dd HH:nn:ss" stamp + Rest: the form of the run's memo lines.
    QString Stamped(const QString& Rest) const;
    void AddMemo(const QString& Line);
    // A memo line of the picture that Slot fetches.
    void AddMemo(const TRequestSlot& Slot, const QString& Line);

    TRunView FView;
    TSleepHook FSleep;
    TClockHook FClock;
    std::chrono::milliseconds FWatchdogInterval{1000};

    bool FActive{false};
    bool FStopAsked{false};
    bool FClosing{false};
    // The address box's text as the run took it.
    std::string FTyped;
    int32_t FCurrent{0};
    int32_t FTotal{0};
    // Pictures of the run that are done, while it takes several at once.
    int32_t FPicturesDone{0};
    bool FParallelRun{false};
    // A failed write ended the run while other pictures were under way.
    bool FRunBroken{false};
    // Before the slots: their workers wake its waker.
    TTaskLoop FLoop;
    // The first one always exists; a run that takes several pictures at once adds more.
    std::vector<std::unique_ptr<TRequestSlot>> FSlots;
    // Requests under way to each host, by its name in lower case.
    std::map<std::string, int> FHostRequests;
    // The kept-alive connections of a run that takes several pictures at once, while it does.
    std::shared_ptr<TConnectionPool> FPool;
};
