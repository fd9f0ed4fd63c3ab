// The program's one window, the run it drives, and the hooks that tests replace.
#pragma once

#include "app/GrabRun.h"
#include "platform/Object.h"

#include <QEvent>
#include <QMargins>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QTimer;
class QTranslator;
class TButton;
class TKoolCheck;
class TStatusBar;
class TVisitorThread;

// The page the address box offers when the window opens.
inline constexpr std::string_view DefaultStartAddress =
    "https://commons.wikimedia.org/wiki/Main_Page";

// What the window leaves to others: the standard error box and the desktop shell. Tests
// replace both so that nothing modal opens and nothing is launched.
using TErrorBoxHook = std::function<void(const QString& Text)>;
// The shell hook answers whether the desktop took the folder.
using TOpenFolderHook = std::function<bool(const std::string& Folder)>;

// Asks the desktop to open Folder (an ANSI path, absolute or relative to the current folder)
// in its file manager. False when there is nothing to ask. Otherwise Done follows on the
// calling thread, from its event loop, with whether the folder was opened: xdg-open tells that
// only by its exit status once it is done, and on a desktop without a file manager it fails.
bool OpenFolderInShell(const std::string& Folder, std::function<void(bool Opened)> Done);

// The program's one window: the address box, the main button, the two options, the message box
// and the status bar. The main button starts a grab run and shows its lines and its status; a
// press during the run, or a close of the window, is passed on to it.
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
    TVisitorThread* VisitorThread() const { return &FGrab->FirstSlot().Thread(); }
    // True from the start of a run until it has ended, its stopping phase included.
    bool RunActive() const { return FGrab->Active(); }
    TGrabRun& GrabRun() const { return *FGrab; }

    // ---- Seams for tests; the window offers none of them ----
    void SetErrorBoxHook(TErrorBoxHook Value) { FErrorBox = std::move(Value); }
    void SetOpenFolderHook(TOpenFolderHook Value) { FOpenFolder = std::move(Value); }
    void SetSleepHook(TSleepHook Value) { FGrab->SetSleepHook(std::move(Value)); }
    void SetClockHook(TClockHook Value) { FGrab->SetClockHook(std::move(Value)); }
    void SetWatchdogInterval(std::chrono::milliseconds Value) { FGrab->SetWatchdogInterval(Value); }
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

private:
    enum class TConfigFolder { cfLeave, cfMake };

    void BuildForm();
    void LayOut();
    QMargins FrameExtents() const;
    void PasteFirstLine();
    void UpdateMinimumSize();
    TRunView View();
    std::string SettingsFile(TConfigFolder Make = TConfigFolder::cfMake) const;
    // The memo line that names a run folder the desktop could not open.
    void SayFolderNotOpened(const std::string& Folder);
    void SetIdle();

    // A close of the window asked while a run was active; the run's end closes it.
    bool FCloseAsked{false};
    bool FCentred{false};
    QMargins FKnownFrame;
    TErrorBoxHook FErrorBox;
    TOpenFolderHook FOpenFolder;
    std::string FAppFolder;
    std::string FConfigFolder;
    // Installed into the application while the window lives; it removes itself when freed.
    std::unique_ptr<QTranslator> FTranslator;
    // Last: its workers report to the window's run while they end.
    std::unique_ptr<TGrabRun> FGrab;
};
