// The program's one window, the run it drives, and the hooks that tests replace.
#pragma once

#include "app/URequestSlot.h"
#include "core/UTask.h"
#include "platform/Object.h"

#include <QEvent>
#include <QMargins>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTimer;
class QTranslator;
class TButton;
class TKoolCheck;
class TPageNames;
struct TPictureEntry;
class TRunFolder;
class TStatusBar;
class TStringList;
class TVisitor;
class TVisitorThread;
struct TPicturePhase;

// The page the address box offers when the window opens.
inline constexpr std::string_view DefaultStartAddress =
    "https://commons.wikimedia.org/wiki/Main_Page";

// Value with exactly two decimals ("0.00"): the nearest such value, in the digits 0 to 9 with
// the decimal separator of the user's locale (the default locale) and without grouping.
QString FormatTwoDecimals(double Value);

// What the window leaves to others: the standard error box and the desktop shell. Tests
// replace both so that nothing modal opens and nothing is launched.
using TErrorBoxHook = std::function<void(const QString& Text)>;
// The shell hook answers whether the desktop took the folder.
using TOpenFolderHook = std::function<bool(const std::string& Folder)>;
// Takes the place of the run's pauses, so that tests neither wait nor depend on the clock.
using TSleepHook = std::function<void(std::chrono::milliseconds Duration)>;
// The local time the run's stamps and names are made from.
using TClockHook = std::function<std::tm()>;

// A window text in the ANSI code page of the memo lines and the run's files.
std::string FromQString(const QString& Text);
// An ANSI path made absolute against the current folder; an absolute one stays as it is.
std::string AbsolutePath(const std::string& Path);

// Asks the desktop to open Folder (an ANSI path, absolute or relative to the current folder)
// in its file manager. False when there is nothing to ask. Otherwise Done follows on the
// calling thread, from its event loop, with whether the folder was opened: xdg-open tells that
// only by its exit status once it is done, and on a desktop without a file manager it fails.
bool OpenFolderInShell(const std::string& Folder, std::function<void(bool Opened)> Done);

// The program's one window: the address box, the main button, the two options, the message box
// and the status bar. The main button's handler is the whole grab run; it keeps the window alive
// by dispatching events while it waits for the worker thread.
class TfmIndex : public QWidget, public TObject {
    Q_OBJECT

public:
    explicit TfmIndex(QWidget* Parent = nullptr);
    ~TfmIndex() override;

    TfmIndex(const TfmIndex&) = delete;
    TfmIndex& operator=(const TfmIndex&) = delete;

    // ---- Handlers ----
    void FormCreate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void FormResize(TObject* Sender);
    // Starts a run, or asks the running one to stop.
    void btnTarvoClick(TObject* Sender);
    // Key is the typed character; setting it to 0 keeps it from the box.
    void Edit1KeyPress(TObject* Sender, char16_t& Key);
    void Edit1MouseDown(TObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                        int Y);

    // Shows the window's own texts in the language that the settings file's "lang" line names
    // (in any letter case), when the program carries a translation into it; otherwise they stay
    // as written. Reads the file only, never creates it. Call it before the first run.
    void LoadLanguage();

    // The worker of the page and of the first picture of every run.
    TVisitorThread* VisitorThread() const { return &FSlots.front()->Thread(); }
    // True from the start of a run until it has ended, its stopping phase included.
    bool RunActive() const { return FRunActive; }

    // ---- Seams for tests; the window offers none of them ----
    void SetErrorBoxHook(TErrorBoxHook Value) { FErrorBox = std::move(Value); }
    void SetOpenFolderHook(TOpenFolderHook Value) { FOpenFolder = std::move(Value); }
    void SetSleepHook(TSleepHook Value) { FSleep = std::move(Value); }
    void SetClockHook(TClockHook Value) { FClock = std::move(Value); }
    void SetWatchdogInterval(std::chrono::milliseconds Value);
    // The folder searched first for "tarvo.ini" (the program's own by default; never a system
    // folder) and the folder that holds it otherwise (the per-user configuration folder by
    // default). Both end without a separator or with one, as the caller likes; empty restores
    // the default.
    void SetSettingsFolders(std::string AppFolder, std::string ConfigFolder);

    // ---- The form's published parts; Qt's parent chain owns them ----
    QPlainTextEdit* const Memo1;
    QWidget* const Panel1;
    TButton* const btnTarvo;
    QLineEdit* const Edit1;
    TStatusBar* const StatusBar1;
    TKoolCheck* const ckbMin;
    QMenu* const PopupMenu1;
    TKoolCheck* const ckbSkipError;

protected:
    bool event(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    // A link dragged from a browser, dropped anywhere on the window, becomes the address.
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dragMoveEvent(QDragMoveEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

    void WMProgress(const TProgressEvent& Message);
    void WatchdogTick(TObject* Sender);
    // Runs on the worker thread: it only posts the report to the window.
    void VisitorProgress(TObject* Sender, int64_t Current, int64_t Total);

    int IdleTicks() const { return FSlots.front()->IdleTicks; }
    QTimer* Watchdog() const { return &FSlots.front()->Watchdog(); }
    int Current() const { return FCurrent; }
    int Total() const { return FTotal; }
    void SetCounts(int Picture, int Pictures) {
        FCurrent = Picture;
        FTotal = Pictures;
    }

private:
    enum class TIdleReset { irKeep, irReset };
    enum class TPicture { pcDone, pcWriteFailed };
    enum class TConfigFolder { cfLeave, cfMake };
    struct TRunState;

    std::unique_ptr<TRequestSlot> NewSlot();
    void BuildForm();
    void LayOut();
    QMargins FrameExtents() const;
    void PasteFirstLine();
    void UpdateMinimumSize();

    void GrabRun();
    // The page request with its retries, its log entries and "code.bin"; why no page came, or
    // the empty text when it did.
    std::string FetchPage(TRunState& Run);
    void ParsePage(TRunState& Run);
    // False when a failed write ended the run.
    bool FetchPictures(TRunState& Run);
    // The "more pictures" setting's part of the page phase: the scan off the window's thread,
    // the stylesheets, and the fold of what they found into the run's list.
    void AddMorePictures(TRunState& Run, std::string Text);
    int ReadStylesheets(const std::vector<std::string>& Sheets, const TPageNames& Names,
                        std::vector<std::string>& Pictures);
    // The rendered mode: the typed page in a headless browser, whose pictures join the list.
    void RenderPage(TRunState& Run);
    void PutBrowserCookies(const TRunState& Run, TVisitor& Picture, const std::string& Address);
    // Slots beyond the first for a run that takes Workers pictures at once.
    void PrepareSlots(int Workers, bool Parallel);
    // One worker of the picture phase: the next picture of the list, until none is left.
    TTask<> TakePictures(TRunState& Run, TRequestSlot& Slot, TPicturePhase& Phase);
    TTask<TPicture> FetchPicture(TRunState& Run, TRequestSlot& Slot, const TPictureEntry& Entry,
                                 std::string& Address, TPicturePhase& Phase);
    // Counts one more failed attempt at a picture; true, with its memo line, when that was
    // the last one allowed.
    bool GivenUp(const TRequestSlot& Slot, int& Failures, int Tries);
    // False when a redirection led to an address that cannot be fetched (with its memo line).
    TTask<bool> FollowRedirections(TRequestSlot& Slot, std::string& Address);
    TTask<> WatchedRequest(TRequestSlot& Slot, const std::string& Address, TIdleReset Reset);
    // Why the address cannot be asked for at all, or the empty text when it can.
    std::string WhyUnfetchable(const std::string& Address) const;
    // Why the page request just made brought no page, or the empty text when it did.
    std::string PageFailure();
    void SlotTick(TRequestSlot& Slot);
    void GraceOver(TRequestSlot& Slot);
    void SlotProgress(TRequestSlot& Slot, const TProgressEvent& Report);
    bool LoadSettings(TStringList& Settings, std::string& Error) const;
    std::string SettingsFile(TConfigFolder Make = TConfigFolder::cfMake) const;
    std::string FreePictureName(const TRunFolder& Folder, std::string_view Extension) const;
    void EndRunWithError(const std::string& Error);
    void SetIdle();
    bool StopAsked() const;
    // Keeps the window's events flowing for Duration, or until a stop or a close.
    TTask<> Pause(std::chrono::milliseconds Duration);

    TVisitor& Visitor() const;
    // The local time now, from the clock hook when one is set; every stamp reads it once.
    std::tm Now() const;
    std::string Stamp(std::string_view Pattern) const;
    // "[" + a fresh "yyyy-MM-dd HH:nn:ss" stamp + the parts: the form of the run's memo lines.
    std::string Stamped(std::initializer_list<std::string_view> Parts) const;
    std::string AddressText() const;
    void AddMemo(std::string_view AnsiLine);
    // A memo line of the picture that Slot fetches.
    void AddMemo(const TRequestSlot& Slot, std::string_view AnsiLine);
    // The memo line that names a run folder the desktop could not open.
    void SayFolderNotOpened(const std::string& Folder);
    void ShowError(const std::string& AnsiText);

    int32_t FCurrent{0};
    int32_t FTotal{0};
    // Pictures of the run that are done, while it takes several at once.
    int32_t FPicturesDone{0};
    bool FParallelRun{false};
    // A failed write ended the run while other pictures were under way.
    bool FRunBroken{false};
    // Before the slots: their workers ring its bell.
    TTaskLoop FLoop;
    // The first one always exists; a run that takes several pictures at once adds more.
    std::vector<std::unique_ptr<TRequestSlot>> FSlots;
    // Requests under way to each host, by its name in lower case.
    std::map<std::string, int> FHostRequests;
    std::unique_ptr<TStringList> FMimeExt;

    bool FRunActive{false};
    // A close of the window asked while a run was active; the run closes it when it ends.
    bool FCloseAsked{false};
    bool FCentred{false};
    QMargins FKnownFrame;
    std::chrono::milliseconds FWatchdogInterval{1000};
    TErrorBoxHook FErrorBox;
    TOpenFolderHook FOpenFolder;
    TSleepHook FSleep;
    TClockHook FClock;
    std::string FAppFolder;
    std::string FConfigFolder;
    // Installed into the application while the window lives; it removes itself when freed.
    std::unique_ptr<QTranslator> FTranslator;
};
