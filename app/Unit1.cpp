// The window: its form, its events, the watchdog and the progress display.

#include "app/Unit1.h"

#include "app/URunFiles.h"
#include "app/USettings.h"
#include "app/UWindowControls.h"
#include "controls/KCheck.h"
#include "core/URoot.h"
#include "core/UUtils.h"
#include "platform/CodePage.h"
#include "platform/StringList.h"
#include "visitor/UVisitorThread.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

// The form as it was designed, in pixels at 96 dots per inch.
constexpr int ClientWidth = 392;
constexpr int ClientHeight = 223;
constexpr int MinOuterWidth = 400;
constexpr int MinOuterHeight = 250;
constexpr int PanelHeight = 65;
constexpr int StatusHeight = 19;
// The distances the anchored controls keep to the right edge of the top band.
constexpr int ButtonRightGap = ClientWidth - 308;
constexpr int EditRightGap = ClientWidth - (5 + 297);
constexpr int StatusPanel1Width = 64;
constexpr int StatusPanel2Width = 30;

// The frame the form was designed with: until the window system tells the real one, the
// smallest outer size is kept as if the window had it, so the designed client area is also the
// smallest one.
constexpr QMargins DesignFrame(4, 23, 4, 4);

QString FromAnsi(std::string_view Text) {
    return QString::fromStdU16String(AnsiToUtf16(Text));
}

// The text up to its first line break: the address box holds one address.
QString FirstLine(const QString& Text) {
    const auto End =
        std::find_if(Text.begin(), Text.end(), [](QChar C) { return C == u'\r' || C == u'\n'; });
    return Text.left(End - Text.begin());
}

// Browsers drag a link as a list of addresses and as plain text; the list is the exact one.
// Only its first line is taken, as an address box holds one address.
bool HoldsLink(const QMimeData* Data) {
    return Data != nullptr && (Data->hasUrls() || Data->hasText());
}

QString FirstLineOfLink(const QMimeData& Data) {
    const QList<QUrl> Urls = Data.urls();
    if (!Urls.isEmpty()) {
        return Urls.first().toString(QUrl::FullyEncoded);
    }
    return FirstLine(Data.text());
}

void SetUpCheck(TKoolCheck& Check, std::string_view Caption, bool IsChecked) {
    Check.SetPadding(0);
    Check.SetBackColor(clBtnFace);
    Check.SetBorderColor(clGray);
    Check.SetBorderWidth(1);
    Check.SetShowBorder(false);
    Check.SetCheckedColor(clGray);
    Check.SetCaption(SysText(Caption));
    Check.SetChecked(IsChecked);
}

std::string WithSeparator(std::string Folder) {
    if (!Folder.empty() && Folder.back() != '/') {
        Folder.push_back('/');
    }
    return Folder;
}

bool Taken(const std::string& Path) {
    std::error_code Code;
    const auto Status = std::filesystem::symlink_status(Path, Code);
    return !Code && Status.type() != std::filesystem::file_type::not_found;
}

} // namespace

bool OpenFolderInShell(const std::string& Folder, std::function<void(bool Opened)> Done) {
    // A run folder taken relative to the current folder would mean nothing to the file
    // manager, which starts elsewhere.
    const QUrl Url = QUrl::fromLocalFile(FromAnsi(AbsolutePath(Folder)));
    const QString Opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (Opener.isEmpty()) {
        if (!QDesktopServices::openUrl(Url)) {
            return false;
        }
        Done(true);
        return true;
    }
    // A plain spawn, not a QProcess: the opener may run as long as the file manager it starts,
    // which must outlive the window; and ThreadSanitizer cannot follow QProcess's clone().
    const std::string Program = QFile::encodeName(Opener).toStdString();
    const std::string Address = Url.toString(QUrl::FullyEncoded).toStdString();
    char* Arguments[] = {const_cast<char*>(Program.c_str()), const_cast<char*>(Address.c_str()),
                         nullptr};
    pid_t Pid = 0;
    if (::posix_spawn(&Pid, Program.c_str(), nullptr, nullptr, Arguments, environ) != 0) {
        return false;
    }
    // Its exit status is looked for from the event loop until it is there. The application
    // owns the watch, so that a program ended (by a signal, say) before the opener goes frees it.
    auto* Watch = new QTimer(QCoreApplication::instance());
    Watch->setInterval(50);
    QObject::connect(Watch, &QTimer::timeout, Watch, [Watch, Pid, Done] {
        int Status = 0;
        const pid_t Ended = ::waitpid(Pid, &Status, WNOHANG);
        if (Ended == 0) {
            return;
        }
        Watch->stop();
        Watch->deleteLater();
        Done(Ended == Pid && WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    });
    Watch->start();
    return true;
}

TfmIndex::TfmIndex(QWidget* Parent)
    : QWidget(Parent), Memo1(new QPlainTextEdit(this)), Panel1(new QWidget(this)),
      btnTarvo(new TButton(Panel1)), Edit1(new QLineEdit(Panel1)), StatusBar1(new TStatusBar(this)),
      ckbMin(new TKoolCheck(Panel1)), PopupMenu1(new QMenu(this)),
      ckbSkipError(new TKoolCheck(this)), FErrorBox([this](const QString& Text) {
          QMessageBox::critical(this, QStringLiteral("Tarvo"), Text);
      }),
      FOpenFolder([this](const std::string& Folder) {
          // The answer may come after the window has gone.
          const QPointer<TfmIndex> Window(this);
          return OpenFolderInShell(Folder, [Window, Folder](bool Opened) {
              if (!Opened && Window) {
                  Window->SayFolderNotOpened(Folder);
              }
          });
      }) {
    BuildForm();
    FormCreate(this);
}

TfmIndex::~TfmIndex() {
    FormDestroy(this);
}

void TfmIndex::BuildForm() {
    setWindowTitle(QStringLiteral("Tarvo V1.0"));
    QFont Face(QStringLiteral("Tahoma"));
    Face.setPixelSize(11);
    setFont(Face);
    setAutoFillBackground(true);
    QPalette Colors = palette();
    Colors.setColor(QPalette::Window, Colors.color(QPalette::Button));
    setPalette(Colors);
    resize(ClientWidth, ClientHeight);
    UpdateMinimumSize();

    Memo1->setGeometry(0, PanelHeight, ClientWidth, ClientHeight - PanelHeight - StatusHeight);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setPlainText(QStringLiteral("Memo1"));
    // Tab leaves the box for the next control, as Shift+Tab does for the one before.
    Memo1->setTabChangesFocus(true);

    Panel1->setGeometry(0, 0, ClientWidth, PanelHeight);

    btnTarvo->setGeometry(308, 8, 75, 25);
    btnTarvo->setText(QStringLiteral("Tarvo"));
    connect(btnTarvo, &QPushButton::clicked, this, [this] { btnTarvoClick(btnTarvo); });

    Edit1->setGeometry(5, 10, 297, 21);
    Edit1->setText(FromAnsi(DefaultStartAddress));
    // The box's context menu is the empty pop-up menu: a right click offers nothing, and its
    // one effect is the clear-and-paste of Edit1MouseDown.
    Edit1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Edit1, &QWidget::customContextMenuRequested, this, [this](const QPoint& Where) {
        if (!PopupMenu1->actions().isEmpty()) {
            PopupMenu1->popup(Edit1->mapToGlobal(Where));
        }
    });
    Edit1->installEventFilter(this);
    // Links dropped on the boxes go to the window, which puts them into the address box whole
    // instead of inserting them where the mouse was.
    Edit1->setAcceptDrops(false);
    Memo1->setAcceptDrops(false);
    setAcceptDrops(true);

    ckbMin->setGeometry(5, 37, 80, 19);
    SetUpCheck(*ckbMin, "Min 50KB", true);

    StatusBar1->setGeometry(0, ClientHeight - StatusHeight, ClientWidth, StatusHeight);
    StatusBar1->AddPanel(80, Qt::AlignLeft);
    StatusBar1->AddPanel(StatusPanel1Width, Qt::AlignHCenter, QStringLiteral("[ 0/10 ]"));
    StatusBar1->AddPanel(StatusPanel2Width, Qt::AlignLeft);

    // It lies on the window, in front of the top band, beside "Min 50KB".
    ckbSkipError->setGeometry(76, 37, 80, 19);
    SetUpCheck(*ckbSkipError, "Skip", false);
    ckbSkipError->raise();

    setTabOrder(Memo1, btnTarvo);
    setTabOrder(btnTarvo, Edit1);
    LayOut();
    FormResize(this);
}

void TfmIndex::FormCreate(TObject* /*Sender*/) {
    FGrab = std::make_unique<TGrabRun>(View());
    FGrab->FirstSlot().Visitor().SetUserAgent(
        "Mozilla/5.0 (Windows NT 5.1; rv:12.0) Gecko/20100101 Firefox/12.0");
}

void TfmIndex::FormDestroy(TObject* /*Sender*/) {
    // Ends the workers: an idle one at once, a working one after its request.
    FGrab.reset();
}

TRunView TfmIndex::View() {
    TRunView Out;
    Out.Busy = [this] {
        btnTarvo->setText(tr("停止"));
        btnTarvo->SetTag(1);
    };
    Out.ClearLines = [this] { Memo1->clear(); };
    Out.AddLine = [this](const QString& Line) { Memo1->appendPlainText(Line); };
    Out.SetStatus = [this](int Panel, const QString& Text) {
        StatusBar1->SetPanelText(Panel, Text);
    };
    Out.SkipSmall = [this] { return ckbMin->Checked(); };
    Out.SkipUnanswered = [this] { return ckbSkipError->Checked(); };
    Out.ShowError = [this](const QString& Text) {
        if (FErrorBox) {
            FErrorBox(Text);
        }
    };
    Out.Idle = [this] { SetIdle(); };
    Out.OpenFolder = [this](const std::string& Folder) {
        return !FOpenFolder || FOpenFolder(Folder);
    };
    return Out;
}

void TfmIndex::FormResize(TObject* /*Sender*/) {
    const QMargins Frame = FrameExtents();
    const int OuterWidth = width() + Frame.left() + Frame.right();
    StatusBar1->SetPanelWidth(0,
                              OuterWidth - StatusBar1->PanelWidth(1) - StatusBar1->PanelWidth(2));
}

void TfmIndex::Edit1KeyPress(TObject* /*Sender*/, char16_t& Key) {
    if (Key != u'\r') {
        return;
    }
    Key = 0;
    if (btnTarvo->isEnabled()) {
        btnTarvoClick(btnTarvo);
    }
}

void TfmIndex::Edit1MouseDown(TObject* /*Sender*/, Qt::MouseButton Button,
                              Qt::KeyboardModifiers /*Shift*/, int /*X*/, int /*Y*/) {
    if (Button != Qt::RightButton) {
        return;
    }
    Edit1->clear();
    PasteFirstLine();
}

void TfmIndex::PasteFirstLine() {
    // Text copied with line breaks (a line of a page, a list of addresses) gives the box only
    // its first line, as a dropped link does.
    Edit1->insert(FirstLine(QGuiApplication::clipboard()->text()));
}

void TfmIndex::SetSettingsFolders(std::string AppFolder, std::string ConfigFolder) {
    FAppFolder = std::move(AppFolder);
    FConfigFolder = std::move(ConfigFolder);
}

void TfmIndex::LoadLanguage() {
    FTranslator.reset();
    const std::string FileName = SettingsFile(TConfigFolder::cfLeave);
    std::error_code Ignored;
    TStringList Settings;
    if (!std::filesystem::exists(FileName, Ignored) || !ReadSettingLines(FileName, Settings)) {
        return;
    }
    const QString Language = FromAnsi(OptionOf(Settings, "lang"));
    if (Language.isEmpty()) {
        return;
    }
    // The whole name, in any letter case, among the translations the program carries: loading
    // by name would let QTranslator fall back from "en_GB" to "en".
    const QString Wanted = QStringLiteral("tarvo_%1.qm").arg(Language);
    const QDir Translations(QStringLiteral(":/i18n"));
    const QStringList Names = Translations.entryList({QStringLiteral("tarvo_*.qm")}, QDir::Files);
    const auto Found = std::find_if(Names.begin(), Names.end(), [&Wanted](const QString& Name) {
        return Name.compare(Wanted, Qt::CaseInsensitive) == 0;
    });
    if (Found == Names.end()) {
        return;
    }
    auto Translator = std::make_unique<QTranslator>();
    if (Translator->load(Translations.filePath(*Found)) &&
        QCoreApplication::installTranslator(Translator.get())) {
        FTranslator = std::move(Translator);
    }
}

// ---- Window events ----

bool TfmIndex::event(QEvent* Event) {
    switch (Event->type()) {
    case QEvent::Move:
    case QEvent::WindowStateChange:
    case QEvent::PlatformSurface:
        // The window system may tell the frame only after the window is mapped.
        if (FrameExtents() != FKnownFrame) {
            UpdateMinimumSize();
            FormResize(this);
        }
        break;
    default:
        break;
    }
    return QWidget::event(Event);
}

bool TfmIndex::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == Edit1) {
        if (Event->type() == QEvent::KeyPress) {
            const auto* Press = static_cast<QKeyEvent*>(Event);
            if (Press->matches(QKeySequence::Paste)) {
                PasteFirstLine();
                return true;
            }
            char16_t Key = 0;
            if (Press->key() == Qt::Key_Return || Press->key() == Qt::Key_Enter) {
                Key = u'\r';
            } else if (Press->text().size() == 1) {
                Key = Press->text().at(0).unicode();
            }
            if (Key != 0) {
                Edit1KeyPress(this, Key);
                if (Key == 0) {
                    return true;
                }
            }
        } else if (Event->type() == QEvent::MouseButtonPress) {
            const auto* Press = static_cast<QMouseEvent*>(Event);
            const QPoint At = Press->position().toPoint();
            Edit1MouseDown(this, Press->button(), Press->modifiers(), At.x(), At.y());
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TfmIndex::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    LayOut();
    FormResize(this);
}

void TfmIndex::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    UpdateMinimumSize();
    if (!FCentred) {
        FCentred = true;
        if (const QScreen* Screen = screen()) {
            const QMargins Frame = FrameExtents();
            const QSize Outer = size().grownBy(Frame);
            const QRect Area = Screen->availableGeometry();
            move(Area.x() + (Area.width() - Outer.width()) / 2,
                 Area.y() + (Area.height() - Outer.height()) / 2);
        }
    }
    FormResize(this);
}

void TfmIndex::closeEvent(QCloseEvent* Event) {
    if (!FGrab->Active()) {
        QWidget::closeEvent(Event);
        return;
    }
    // The run still uses the worker and owes its files: the window stays until the run has
    // ended, which it is asked to do now, as the stop button asks it.
    Event->ignore();
    FCloseAsked = true;
    if (btnTarvo->Tag() == 1) {
        btnTarvoClick(this);
    }
    FGrab->Close();
}

void TfmIndex::dragEnterEvent(QDragEnterEvent* Event) {
    if (HoldsLink(Event->mimeData())) {
        Event->acceptProposedAction();
    }
}

void TfmIndex::dragMoveEvent(QDragMoveEvent* Event) {
    if (HoldsLink(Event->mimeData())) {
        Event->acceptProposedAction();
    }
}

void TfmIndex::dropEvent(QDropEvent* Event) {
    if (!HoldsLink(Event->mimeData())) {
        return;
    }
    Edit1->setText(FirstLineOfLink(*Event->mimeData()));
    Event->acceptProposedAction();
}

// ---- Layout ----

QMargins TfmIndex::FrameExtents() const {
    if (windowHandle() != nullptr && isVisible()) {
        const QRect Outer = frameGeometry();
        const QRect Inner = geometry();
        return {Inner.left() - Outer.left(), Inner.top() - Outer.top(),
                Outer.right() - Inner.right(), Outer.bottom() - Inner.bottom()};
    }
    return DesignFrame;
}

void TfmIndex::UpdateMinimumSize() {
    FKnownFrame = FrameExtents();
    setMinimumSize(MinOuterWidth - FKnownFrame.left() - FKnownFrame.right(),
                   MinOuterHeight - FKnownFrame.top() - FKnownFrame.bottom());
}

void TfmIndex::LayOut() {
    const int Width = width();
    const int Height = height();
    Panel1->setGeometry(0, 0, Width, PanelHeight);
    btnTarvo->move(Width - ButtonRightGap, btnTarvo->y());
    Edit1->resize(std::max(0, Width - EditRightGap - Edit1->x()), Edit1->height());
    StatusBar1->setGeometry(0, Height - StatusHeight, Width, StatusHeight);
    Memo1->setGeometry(0, PanelHeight, Width, std::max(0, Height - PanelHeight - StatusHeight));
}

// ---- The run ----

void TfmIndex::btnTarvoClick(TObject* /*Sender*/) {
    if (btnTarvo->Tag() == 1) {
        btnTarvo->setText(tr("正在停止"));
        btnTarvo->setEnabled(false);
        btnTarvo->SetTag(0);
        FGrab->Stop();
        return;
    }
    // A stopping run keeps its button disabled, so no press of the window reaches this point;
    // a second run nested in the first one's waits would find the worker busy.
    if (FGrab->Active()) {
        return;
    }
    FGrab->Start({.Typed = FromQString(Edit1->text()), .SettingsFile = SettingsFile()});
    if (FCloseAsked) {
        FCloseAsked = false;
        // Later, from the event loop: the window is still inside this press's handling.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TfmIndex::SetIdle() {
    btnTarvo->SetTag(0);
    btnTarvo->setText(QStringLiteral("Tarvo"));
    btnTarvo->setEnabled(true);
}

std::string TfmIndex::SettingsFile(TConfigFolder Make) const {
    const std::string AppFolder =
        FAppFolder.empty() ? Utf16ToAnsi(GetAppFolder()) : WithSeparator(FAppFolder);
    const std::string Beside = SettingsPath(AppFolder);
    if (!AppFolder.empty() && !IsSystemFolder(AppFolder) &&
        (Taken(Beside) || ::access(AppFolder.c_str(), W_OK) == 0)) {
        return Beside;
    }
    // A program installed where its user cannot write keeps the setting with the user's
    // other configuration instead; so does an installed one started by root, whose file the
    // package manager would leave behind.
    const std::string ConfigFolder =
        FConfigFolder.empty()
            ? FromQString(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
            : FConfigFolder;
    if (ConfigFolder.empty()) {
        return Beside;
    }
    if (Make == TConfigFolder::cfMake) {
        std::error_code Ignored;
        std::filesystem::create_directories(ConfigFolder, Ignored);
    }
    return SettingsPath(WithSeparator(ConfigFolder));
}

void TfmIndex::SayFolderNotOpened(const std::string& Folder) {
    FGrab->SayFolderNotOpened(Folder);
}
