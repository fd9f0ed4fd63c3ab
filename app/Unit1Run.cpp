// The grab run: the main button's handler, from the press to the opened run folder.

#include "app/UImages.h"
#include "app/UMorePictures.h"
#include "app/URenderedPage.h"
#include "app/URunFiles.h"
#include "app/UWindowControls.h"
#include "app/Unit1.h"
#include "controls/KCheck.h"
#include "core/UUtils.h"
#include "platform/CodePage.h"
#include "platform/StringList.h"
#include "visitor/UVisitorThread.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr int MaxPageAttempts = 9;
constexpr int MaxRedirections = 9;
// Pictures whose transfer is smaller than this are left out while "Min 50KB" is checked.
constexpr int64_t MinPictureBytes = 51200;
constexpr std::chrono::milliseconds RunPause{1000};
constexpr std::string_view PageRule = "--------------------------------------";
constexpr std::string_view EndRule = "-----------------------------------------";
constexpr std::chrono::milliseconds DefaultRenderWait{30000};
// The window looks at a rendering this often while it keeps its events flowing.
constexpr std::chrono::milliseconds RenderLook{10};

// "render_wait" in whole seconds; anything else keeps the default.
std::chrono::milliseconds RenderWaitOf(const TStringList& Settings) {
    const std::string Text = OptionOf(Settings, "render_wait");
    if (Text.empty() || Text.size() > 6 ||
        !std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; })) {
        return DefaultRenderWait;
    }
    const int Seconds = std::stoi(Text);
    return Seconds > 0 ? std::chrono::milliseconds(Seconds * 1000) : DefaultRenderWait;
}

// Every answer that sends the client elsewhere is followed alike: a server that moved a
// picture for good, or answers a GET with "see other", means the same as "found".
bool IsRedirection(std::string_view StatusCode) {
    return StatusCode == "301" || StatusCode == "302" || StatusCode == "303" ||
           StatusCode == "307" || StatusCode == "308";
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

struct TfmIndex::TRunState {
    TRunState(std::string_view SaveRoot, std::string RunName)
        : Name(std::move(RunName)), Folder(SaveRoot, Name) {}

    std::string Name;
    TRunFolder Folder;
    // The "more pictures" setting, read with the save root.
    bool More{false};
    // The rendered mode and its browser and bound, read with the save root.
    bool Render{false};
    std::string Browser;
    std::chrono::milliseconds RenderWait{DefaultRenderWait};
    TStringList Images;
    TStringList Log;
    TStringList Gallery;
};

void TfmIndex::btnTarvoClick(TObject* /*Sender*/) {
    if (btnTarvo->Tag() == 1) {
        btnTarvo->setText(tr("正在停止"));
        btnTarvo->setEnabled(false);
        btnTarvo->SetTag(0);
        return;
    }
    // A stopping run keeps its button disabled, so no press of the window reaches this point;
    // a second run nested in the first one's waits would find the worker busy.
    if (FRunActive) {
        return;
    }
    FRunActive = true;
    GrabRun();
    FRunActive = false;
    if (FCloseAsked) {
        FCloseAsked = false;
        // Later, from the event loop: the window is still inside this press's handling.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TfmIndex::GrabRun() {
    std::string RunName = ::RunName(Now());
    TStringList Settings;
    std::string Error;
    if (!LoadSettings(Settings, Error)) {
        ShowError(Error);
        return;
    }
    TRunState Run(SaveRootOf(Settings), std::move(RunName));
    Run.More = MorePicturesOn(Settings);
    Run.Render = OptionOn(Settings, "render");
    if (Run.Render) {
        Run.Browser = OptionOf(Settings, "browser");
        Run.RenderWait = RenderWaitOf(Settings);
    }

    btnTarvo->setText(tr("停止"));
    btnTarvo->SetTag(1);
    Memo1->clear();
    AddMemo(Stamped({FromQString(tr("] 正在连接到服务器..."))}));
    Run.Log.Add(LogUrlEntry(AddressText()));
    Run.Folder.MakeFolder();
    Run.Folder.WriteList(TRunFile::rfLog, Run.Log);
    AddMemo(Stamped({FromQString(tr("] 获取页面..."))}));

    // ---- The page ----
    FetchPage();
    TVisitor& Page = Visitor();
    AddLogHeads(Run.Log, Page.GetRequestText(), Page.GetResponseHead());
    Run.Folder.WriteCode(*Page.Body());

    AddMemo(Stamped({FromQString(tr("] 解析页面..."))}));
    const std::string PageText = Page.GetPageText();
    ListImages(PageText, Run.Images);
    if (Run.More) {
        const int Added = AddMorePictures(PageText, Run.Images);
        AddMemo(Stamped({FromQString(tr("] 另外找到的图片引用: ")), std::to_string(Added)}));
    }
    FTotal = Run.Images.Count();
    CompleteAddresses(Run.Images, {Page.Host(), Page.GetPortText(), Page.Path(), Page.Directory(),
                                   Page.Scheme()});
    if (Run.Render) {
        RenderPage(Run);
    }

    if (!Run.Folder.WriteList(TRunFile::rfUrls, Run.Images, &Error)) {
        EndRunWithError(Error);
        return;
    }
    AddMemo(Stamped({"] OK."}));
    AddMemo(PageRule);
    Run.Log.Add("");
    AddGalleryHead(Run.Gallery, Run.Name);

    // ---- The pictures ----
    const int Count = Run.Images.Count();
    for (int I = 0; I < Count; ++I) {
        QCoreApplication::processEvents();
        if (StopAsked()) {
            break;
        }
        FCurrent = I + 1;
        std::string Address = Run.Images[I];
        StatusBar1->SetPanelText(0, QString::fromStdU16String(AnsiToUtf16(
                                        Stamped({FromQString(tr("] 正在连接 ")), Address}))));
        AddMemo(Join({"[", std::to_string(I + 1), "/", std::to_string(Count), "] ", Address}));
        if (FetchPicture(Run, Address) == TPicture::pcWriteFailed) {
            return;
        }
        AddMemo(Stamped({"]  Done."}));
        AddMemo("");
    }

    // ---- The end ----
    AddGalleryTail(Run.Gallery);
    if (Run.Folder.WriteList(TRunFile::rfGallery, Run.Gallery)) {
        Run.Folder.WriteList(TRunFile::rfLog, Run.Log);
    }
    AddMemo(EndRule);
    AddMemo(Stamped({"]  OK. "}));
    StatusBar1->SetPanelText(0, tr(" 完成"));
    SetIdle();
    // A window that is waiting to close does not leave a file manager behind.
    if (!FCloseAsked && FOpenFolder) {
        FOpenFolder(Run.Folder.Path());
    }
}

void TfmIndex::RenderPage(TRunState& Run) {
    std::string Address = AddressText();
    // An address typed without a scheme is fetched over HTTP, and so it is rendered.
    if (Address.find("://") == std::string::npos) {
        Address = "http://" + Address;
    }
    if (!RenderableAddress(Address)) {
        AddMemo(Stamped({FromQString(tr("] 只渲染 http:// 和 https:// 页面"))}));
        return;
    }
    TRenderSettings Settings;
    Settings.Browser = Run.Browser;
    const char* Path = std::getenv("PATH");
    Settings.SearchPath = Path != nullptr ? Path : "";
    Settings.Wait = Run.RenderWait;
    Settings.NoSandbox = ::geteuid() == 0;
    if (Settings.NoSandbox && !FindBrowser(Settings.Browser, Settings.SearchPath).empty()) {
        AddMemo(
            Stamped({FromQString(tr("] 以 root 身份运行：浏览器的沙箱已关闭 (--no-sandbox)"))}));
    }
    StatusBar1->SetPanelText(0, tr("正在渲染页面..."));

    // The window keeps answering while the browser works; a stop or a close ends the rendering.
    TRenderedPage Rendering(Settings);
    Rendering.Start(Address);
    while (!Rendering.Done()) {
        PumpMessages();
        if (StopAsked()) {
            Rendering.Stop();
        }
        std::this_thread::sleep_for(RenderLook);
    }
    const TRenderResult& Result = Rendering.Result();
    switch (Result.Outcome) {
    case TRenderOutcome::roNoBrowser:
        AddMemo(Stamped(
            {FromQString(tr("] 未找到浏览器，页面未渲染。请安装软件包 ")), BrowserPackage}));
        return;
    case TRenderOutcome::roStartFailed:
        AddMemo(Stamped({FromQString(tr("] 浏览器无法启动: ")), Result.Detail}));
        return;
    case TRenderOutcome::roCrashed:
        AddMemo(Stamped({FromQString(tr("] 浏览器中的页面崩溃了，渲染已结束"))}));
        break;
    case TRenderOutcome::roPipeClosed:
        AddMemo(Stamped({FromQString(tr("] 浏览器意外退出，渲染已结束"))}));
        break;
    case TRenderOutcome::roBadMessage:
        AddMemo(Stamped({FromQString(tr("] 浏览器发来无法解析的消息，渲染已结束"))}));
        break;
    case TRenderOutcome::roNoAnswer:
        AddMemo(Stamped({FromQString(tr("] 浏览器未及时应答，渲染已结束: ")), Result.Detail}));
        break;
    case TRenderOutcome::roDone:
    case TRenderOutcome::roStopped:
        break;
    }
    const int Added = AppendNewAddresses(Run.Images, Result.Pictures);
    FTotal = Run.Images.Count();
    // A picture that a script's cookie guards comes down only with that cookie.
    std::set<std::string> Hosts;
    for (int I = 0; I < Run.Images.Count(); ++I) {
        Hosts.insert(LowerCase(TVisitor::ParseAddress(Run.Images[I]).Host));
    }
    for (const std::string& Host : Hosts) {
        for (const TBrowserCookie& Cookie : CookiesOfHost(Result.Cookies, Host)) {
            Visitor().PutCookie(Host, Cookie.Name, Cookie.Value, Cookie.Secure);
        }
    }
    AddMemo(Stamped({FromQString(tr("] 渲染页面添加的图片: ")), std::to_string(Added)}));
}

void TfmIndex::FetchPage() {
    // Only a watchdog abort earns another attempt; any other outcome is the page.
    for (int Attempt = 1; Attempt <= MaxPageAttempts; ++Attempt) {
        WatchedRequest(AddressText(), TIdleReset::irKeep);
        if (!Visitor().Aborted()) {
            return;
        }
    }
}

TfmIndex::TPicture TfmIndex::FetchPicture(TRunState& Run, std::string& Address) {
    TVisitor& Picture = Visitor();
    while (!StopAsked()) {
        Picture.SetReferer(AddressText());
        WatchedRequest(Address, TIdleReset::irReset);
        FollowRedirections(Address);

        if (Picture.Aborted()) {
            continue;
        }
        // A body past the bound came with an answer, whatever its status line said.
        const bool TooLarge = Picture.BodyTooLarge();
        if (Picture.StatusCode().empty() && !TooLarge) {
            if (StopAsked() || ckbSkipError->Checked()) {
                return TPicture::pcDone;
            }
            AddMemo(Stamped({FromQString(tr("] 网络连接失败，正在重试..."))}));
            Pause();
            continue;
        }

        AddMemo(Join({"] ContentType: ", Picture.ContentType()}));
        // Asking again would only meet the bound again, a gibibyte at a time: the picture ends
        // here, cut or not, and nothing of it is saved.
        if (TooLarge) {
            AddMemo(Stamped({FromQString(tr("] 图片过大，已放弃。"))}));
            return TPicture::pcDone;
        }
        // The raw size is what a Content-Length counts: for a compressed picture the decoded
        // body may be shorter or longer than the transfer.
        const int64_t RawSize = Picture.RawBody()->Size();
        const int64_t Length = Picture.ContentLength();
        // A body that a reset or a close cut short is asked for again, whether its length or
        // its chunked framing tells; a reset also leaves it empty, which is no empty picture.
        const bool Cut = (Length > 0 && RawSize < Length) || Picture.Truncated();
        if (RawSize == 0 && Picture.StatusCode() == "200" && Length <= 0 && !Cut) {
            AddMemo("] Size: 0 KB");
            return TPicture::pcDone;
        }
        std::string Extension = FMimeExt->Values(Picture.ContentType());
        if (Extension.empty() && Run.More) {
            Extension = MorePictureExtension(Picture.ContentType());
        }
        if (Extension.empty()) {
            Extension = ".jpg";
        }
        if (Cut) {
            if (StopAsked()) {
                return TPicture::pcDone;
            }
            AddMemo(Stamped({"] Retry..."}));
            continue;
        }
        const int64_t Size = Picture.Body()->Size();
        AddMemo(Join(
            {"] Size: ", FromQString(FormatTwoDecimals(static_cast<double>(Size) / 1024)), " KB"}));
        if (ckbMin->Checked() && RawSize < MinPictureBytes) {
            AddMemo("] Skip.");
            return TPicture::pcDone;
        }

        Run.Folder.MakeImageFolder();
        const std::string Name = FreePictureName(Run.Folder, Extension);
        Run.Log.Add(LogPictureEntry(Name, Picture.Address()));
        std::string Error;
        if (!Run.Folder.WritePicture(Name, *Picture.Body(), &Error)) {
            EndRunWithError(Error);
            return TPicture::pcWriteFailed;
        }
        Run.Gallery.Add(GalleryPictureEntry(Name));
        PumpMessages();
        Pause();
        return TPicture::pcDone;
    }
    return TPicture::pcDone;
}

void TfmIndex::FollowRedirections(std::string& Address) {
    TVisitor& Picture = Visitor();
    int Count = 0;
    while (IsRedirection(Picture.StatusCode())) {
        const std::string Value = Picture.Headers()->Values("Location");
        const std::string_view Location = Trim(Value);
        if (!Location.empty()) {
            // A relative target means nothing without the address that sent it there; one with a
            // scheme of its own stands as it is.
            Address = ResolveLocation(Location, Picture.Address());
            AddMemo(Stamped({FromQString(tr("] 重定向到 ")), Address}));
        } else {
            Address = Picture.Address();
            AddMemo(Stamped({FromQString(tr("] 重新连接 ")), Address}));
        }
        WatchedRequest(Address, TIdleReset::irReset);
        if (!Picture.StatusCode().empty() && ++Count >= MaxRedirections) {
            break;
        }
    }
}

void TfmIndex::WatchedRequest(const std::string& Address, TIdleReset Reset) {
    if (Reset == TIdleReset::irReset) {
        FIdleTicks = 0;
    }
    FVisitorThread->StartGet(Address);
    FWatchdog->start();
    FVisitorThread->WaitIdle();
    FWatchdog->stop();
    // A request that fails at once can end before the wait first looks, and the wait then
    // dispatches nothing. A stop press would go unseen for as long as that repeats (a picture
    // that is retried every second), so the run dispatches once after every request too, with
    // the watchdog already off so that no late tick resets the results.
    PumpMessages();
}

bool TfmIndex::LoadSettings(TStringList& Settings, std::string& Error) const {
    const std::string Pictures =
        FromQString(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    return LoadSettingLines(SettingsFile(), DefaultSaveRoot(Pictures), Settings, &Error);
}

std::string TfmIndex::SettingsFile(TConfigFolder Make) const {
    const std::string AppFolder =
        FAppFolder.empty() ? Utf16ToAnsi(GetAppFolder()) : WithSeparator(FAppFolder);
    const std::string Beside = SettingsPath(AppFolder);
    if (!AppFolder.empty() && (Taken(Beside) || ::access(AppFolder.c_str(), W_OK) == 0)) {
        return Beside;
    }
    // A program installed where its user cannot write keeps the setting with the user's
    // other configuration instead.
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

std::string TfmIndex::FreePictureName(const TRunFolder& Folder, std::string_view Extension) const {
    const std::string Time = Stamp("HHnnss");
    std::string Name = PictureFileName(Time, Extension);
    // Short pauses or a clock that steps back can repeat a second; the earlier picture stays.
    for (int Suffix = 2; Taken(Folder.PicturePath(Name)); ++Suffix) {
        Name = PictureFileName(Join({Time, "_", std::to_string(Suffix)}), Extension);
    }
    return Name;
}

void TfmIndex::EndRunWithError(const std::string& Error) {
    ShowError(Error);
    SetIdle();
}

void TfmIndex::SetIdle() {
    btnTarvo->SetTag(0);
    btnTarvo->setText(QStringLiteral("Tarvo"));
    btnTarvo->setEnabled(true);
}

std::string TfmIndex::Stamped(std::initializer_list<std::string_view> Parts) const {
    std::string Line = Join({"[", Stamp("yyyy-MM-dd HH:nn:ss")});
    for (const std::string_view Part : Parts) {
        Line.append(Part);
    }
    return Line;
}

bool TfmIndex::StopAsked() const {
    return btnTarvo->Tag() == 0;
}

void TfmIndex::Pause() {
    if (FSleep) {
        FSleep(RunPause);
    }
}
