// The grab run: the main button's handler, from the press to the opened run folder.

#include "app/URunFiles.h"
#include "app/USettings.h"
#include "app/UWindowControls.h"
#include "app/Unit1.h"
#include "controls/KCheck.h"
#include "core/UUtils.h"
#include "core/UWait.h"
#include "html/UAddresses.h"
#include "html/UPageText.h"
#include "platform/CodePage.h"
#include "platform/StringList.h"
#include "render/URenderedPage.h"
#include "scan/UImages.h"
#include "scan/UPageScan.h"
#include "scan/UPictureList.h"
#include "scan/UPictureTypes.h"
#include "visitor/UVisitorThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace {

constexpr int MaxPageAttempts = 9;
constexpr int MaxRedirections = 9;
// Pictures whose transfer is smaller than this are left out while "Min 50KB" is checked.
constexpr int64_t MinPictureBytes = 51200;
constexpr std::chrono::milliseconds RunPause{1000};
// Requests to one host under way at once, at most.
constexpr int MaxPerHost = 4;
constexpr std::string_view PageRule = "--------------------------------------";
constexpr std::string_view EndRule = "-----------------------------------------";
// The stylesheets the "more pictures" setting reads, and how much of each.
constexpr size_t MaxStylesheets = 20;
constexpr size_t MaxStylesheetBytes = 2 * 1024 * 1024;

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

// Only a 2xx answer brings the page that was asked for.
bool IsSuccess(std::string_view StatusCode) {
    return StatusCode.size() == 3 && StatusCode.front() == '2';
}

// The first line of a response head.
std::string_view StatusLineOf(std::string_view ResponseHead) {
    return ResponseHead.substr(0, ResponseHead.find_first_of("\r\n"));
}

// The host an address names, as requests to it are counted.
std::string HostKey(const std::string& Address) {
    return LowerCase(TVisitor::ParseAddress(Address).Host);
}

bool Taken(const std::string& Path) {
    std::error_code Code;
    const auto Status = std::filesystem::symlink_status(Path, Code);
    return !Code && Status.type() != std::filesystem::file_type::not_found;
}

} // namespace

// What the workers of the picture phase share.
struct TPicturePhase {
    // More than one picture at a time may be under way.
    bool Parallel{false};
    // The list's next picture that no worker has taken.
    int Next{0};
    // Set when a picture could not be written, which ends the run.
    std::string WriteError;
    // When each worker may next ask each host for a picture.
    std::map<std::pair<const TRequestSlot*, std::string>, std::chrono::steady_clock::time_point>
        PausedUntil;
};

struct TfmIndex::TRunState {
    TRunState(TRunSettings RunSettings, std::string RunName)
        : Settings(std::move(RunSettings)), Name(std::move(RunName)),
          Folder(Settings.SaveRoot, Name) {}

    const TRunSettings Settings;
    std::string Name;
    TRunFolder Folder;
    // The page's address as the visitor fetched it: what its references resolve against.
    std::string PageAddress;
    TPictureList Images;
    TStringList Log;
    TStringList Gallery;
    // What the rendered page's browser held; each picture request takes those it would send.
    std::vector<TBrowserCookie> BrowserCookies;
};

void TfmIndex::btnTarvoClick(TObject* /*Sender*/) {
    if (btnTarvo->Tag() == 1) {
        btnTarvo->setText(tr("正在停止"));
        btnTarvo->setEnabled(false);
        btnTarvo->SetTag(0);
        for (const auto& Slot : FSlots) {
            if (Slot->Waiting) {
                Slot->StopWatch().start();
            }
        }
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
    TRunState Run(ReadRunSettings(Settings, FromQString(QDir::homePath())), std::move(RunName));
    FRunBroken = false;
    FPicturesDone = 0;
    PrepareSlots(1, false);

    btnTarvo->setText(tr("停止"));
    btnTarvo->SetTag(1);
    Memo1->clear();
    // A relative root follows the folder the program happened to start in, which the user
    // rarely knows: the run says where it goes.
    if (!IsAbsoluteRoot(Run.Settings.SaveRoot)) {
        AddMemo(Stamped({FromQString(tr("] 保存路径不是绝对路径，本次运行文件夹: ")),
                         AbsolutePath(Run.Folder.Path())}));
    }
    AddMemo(Stamped({FromQString(tr("] 正在连接到服务器..."))}));
    Run.Log.Add(LogUrlEntry(AddressText()));
    // Without a folder of its own nothing of the run could be kept, so it ends before asking
    // anything of the server.
    std::string Suffix;
    if (!Run.Folder.MakeNewFolder(Suffix, &Error)) {
        EndRunWithError(Error);
        return;
    }
    if (!Suffix.empty()) {
        Run.Name += Suffix;
        AddMemo(
            Stamped({FromQString(tr("] 运行文件夹的名字已被占用，本次使用 ")), Run.Folder.Path()}));
    }
    Run.Folder.WriteList(TRunFile::rfLog, Run.Log);
    AddMemo(Stamped({FromQString(tr("] 获取页面..."))}));

    // ---- The page ----
    const std::string Failure = FetchPage(Run);
    if (Failure.empty()) {
        ParsePage(Run);
        if (Run.Settings.Render) {
            RenderPage(Run);
        }
    } else {
        // An error page may hold pictures too, but they are not the page's: the run keeps its
        // files and says why there is nothing in them.
        AddMemo(Stamped({FromQString(tr("] 无法获取页面: ")), Failure}));
    }
    if (!Run.Folder.WriteList(TRunFile::rfUrls, Run.Images.Addresses(), &Error)) {
        EndRunWithError(Error);
        return;
    }
    if (Failure.empty()) {
        AddMemo(Stamped({"] OK."}));
        AddMemo(PageRule);
    }
    Run.Log.Add("");
    AddGalleryHead(Run.Gallery, Run.Name);

    // ---- The pictures ----
    if (Failure.empty() && !FetchPictures(Run)) {
        return;
    }

    // ---- The end ----
    AddGalleryTail(Run.Gallery);
    if (Run.Folder.WriteList(TRunFile::rfGallery, Run.Gallery)) {
        Run.Folder.WriteList(TRunFile::rfLog, Run.Log);
    }
    AddMemo(EndRule);
    // A stop asked at any moment, the page phase included, is what the user asked for last.
    if (StopAsked()) {
        AddMemo(Stamped({FromQString(tr("]  已停止。"))}));
        StatusBar1->SetPanelText(0, tr(" 已停止"));
    } else if (!Failure.empty()) {
        AddMemo(Stamped({FromQString(tr("]  失败。"))}));
        StatusBar1->SetPanelText(0, tr(" 无法获取页面: ") +
                                        QString::fromStdU16String(AnsiToUtf16(Failure)));
    } else {
        AddMemo(Stamped({"]  OK. "}));
        StatusBar1->SetPanelText(0, tr(" 完成"));
    }
    SetIdle();
    // A window that is waiting to close does not leave a file manager behind, and a page that
    // never came leaves nothing in the folder worth looking at. Without a file manager (or the
    // desktop's opener) the memo is the only place left that tells where the pictures went.
    if (!FCloseAsked && Failure.empty() && FOpenFolder && !FOpenFolder(Run.Folder.Path())) {
        SayFolderNotOpened(Run.Folder.Path());
    }
}

std::string TfmIndex::FetchPage(TRunState& Run) {
    // An address the visitor cannot fetch is never asked for: it would go out as some other
    // request, or to a server nobody named.
    if (std::string Why = WhyUnfetchable(AddressText()); !Why.empty()) {
        AddLogHeads(Run.Log, "", "");
        Run.Folder.WriteCode(TMemoryStream());
        return Why;
    }
    // Only a watchdog abort earns another attempt; any other outcome is the page. Once the user
    // asked to stop, a stalled page is not asked for again.
    for (int Attempt = 1; Attempt <= MaxPageAttempts; ++Attempt) {
        FLoop.Drive(WatchedRequest(*FSlots.front(), AddressText(), TIdleReset::irKeep));
        if (!Visitor().Aborted() || StopAsked()) {
            break;
        }
    }
    TVisitor& Page = Visitor();
    AddLogHeads(Run.Log, Page.GetRequestText(), Page.GetResponseHead());
    Run.Folder.WriteCode(*Page.Body());
    return PageFailure();
}

void TfmIndex::ParsePage(TRunState& Run) {
    TVisitor& Page = Visitor();
    AddMemo(Stamped({FromQString(tr("] 解析页面..."))}));
    const TBrowserAddress Parts = TVisitor::ParseAddress(Page.Address());
    Run.PageAddress =
        Join({Page.Scheme(), "://", Page.Host(), PortSuffix(Page.GetPortText(), Page.Scheme()),
              Parts.Path, Parts.Query});
    // The wider scan reads the page as a browser decodes it, by its character set; the first
    // scan then reads that same text, so that both name a picture alike. Without it the first
    // scan reads the page text as it always has.
    std::string Text;
    if (Run.Settings.More) {
        Text = PageToUtf8(Page.Body()->View(), Page.Headers()->Values("Content-Type"));
    }
    TStringList References;
    ListImages(Run.Settings.More ? Utf8ToAnsi(Text) : Page.GetPageText(), References);
    Run.Images.AddImages(References, {Page.Host(), Page.GetPortText(), Page.Path(),
                                      Page.Directory(), Page.Scheme()});
    FTotal = Run.Images.Count();
    if (Run.Settings.More) {
        AddMorePictures(Run, std::move(Text));
        FTotal = Run.Images.Count();
    }
}

bool TfmIndex::FetchPictures(TRunState& Run) {
    TPicturePhase Phase;
    Phase.Parallel = Run.Settings.Parallel > 1;
    const int Workers = std::clamp(Run.Images.Count(), 1, Run.Settings.Parallel);
    PrepareSlots(Workers, Phase.Parallel);
    FParallelRun = Phase.Parallel;
    std::vector<TTask<>> Tasks;
    std::vector<TTask<>*> Driven;
    Tasks.reserve(Workers);
    for (int Worker = 0; Worker < Workers; ++Worker) {
        Tasks.push_back(TakePictures(Run, *FSlots[Worker], Phase));
        Driven.push_back(&Tasks.back());
    }
    FLoop.Run(Driven);
    FParallelRun = false;
    for (TTask<>& Task : Tasks) {
        Task.Result();
    }
    if (!Phase.WriteError.empty()) {
        EndRunWithError(Phase.WriteError);
        return false;
    }
    return true;
}

TTask<> TfmIndex::TakePictures(TRunState& Run, TRequestSlot& Slot, TPicturePhase& Phase) {
    const int Count = Run.Images.Count();
    while (Phase.Next < Count) {
        QCoreApplication::processEvents();
        if (StopAsked() || Phase.Next >= Count) {
            break;
        }
        const int I = Phase.Next++;
        const std::string Number =
            Join({"[", std::to_string(I + 1), "/", std::to_string(Count), "] "});
        std::string Address = Run.Images[I];
        if (!Phase.Parallel) {
            FCurrent = I + 1;
        }
        StatusBar1->SetPanelText(0, QString::fromStdU16String(AnsiToUtf16(
                                        Stamped({FromQString(tr("] 正在连接 ")), Address}))));
        AddMemo(Number + Address);
        if (Phase.Parallel) {
            // Side by side, every line of a picture says which one it belongs to.
            Slot.Prefix = Number;
            // The pause keeps this worker's pictures of one host apart, not those of others.
            const auto Until = Phase.PausedUntil.find({&Slot, HostKey(Address)});
            if (Until != Phase.PausedUntil.end()) {
                const auto Left = std::chrono::ceil<std::chrono::milliseconds>(
                    Until->second - std::chrono::steady_clock::now());
                co_await Pause(Left);
                if (StopAsked()) {
                    break;
                }
            }
        }
        if (co_await FetchPicture(Run, Slot, Run.Images.Entry(I), Address, Phase) ==
            TPicture::pcWriteFailed) {
            co_return;
        }
        AddMemo(Slot, Stamped({"]  Done."}));
        if (!Phase.Parallel) {
            AddMemo("");
        }
        ++FPicturesDone;
    }
}

void TfmIndex::AddMorePictures(TRunState& Run, std::string Text) {

    // The scan reads the whole page: on a large one that takes long enough to freeze the
    // window, so it runs on a thread of its own while the window goes on dispatching its
    // events, as it does while the visitor works. A stop press ends it and drops what it found.
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Done{false};
    TWaker Bell;
    TPageScan Scan;
    std::thread Worker([&] {
        try {
            Scan = ScanPage(Text, Run.PageAddress, &Cancel);
        } catch (const std::exception&) {
            // Out of memory on a huge page: the run goes on with the first scan's list.
            Scan = TPageScan{};
        }
        Done.store(true, std::memory_order_release);
        Bell.Wake();
    });
    const auto Finished = [&Done] { return Done.load(std::memory_order_acquire); };
    if (!PumpUntil(Bell, Finished, [this] { return StopAsked(); })) {
        // The scan looks at Cancel often enough to end within milliseconds.
        Cancel.store(true, std::memory_order_relaxed);
        PumpUntil(Bell, Finished);
    }
    Worker.join();
    if (Cancel.load(std::memory_order_relaxed) || StopAsked()) {
        Scan = TPageScan{};
    }

    std::vector<std::string> SheetPictures;
    const int Sheets = ReadStylesheets(Scan.Stylesheets, Scan.Names, SheetPictures);
    TMergeCounts Counts;
    // As the scan itself, the fold must not take the run down when memory runs out on a huge
    // page: the first scan's list stays, with whatever was folded in so far.
    try {
        Counts = Run.Images.AddScan(Scan, SheetPictures);
    } catch (const std::exception&) {
    }
    Run.Log.Add(Join({"stylesheets=", std::to_string(Sheets)}));
    AddMemo(Stamped({FromQString(tr("] 读取的样式表: ")), std::to_string(Sheets)}));
    AddMemo(Stamped({FromQString(tr("] 另外找到的图片引用: ")), std::to_string(Counts.Added)}));
    AddMemo(Stamped({FromQString(tr("] 换成较大版本的图片: ")), std::to_string(Counts.Replaced)}));
}

int TfmIndex::ReadStylesheets(const std::vector<std::string>& Sheets, const TPageNames& Names,
                              std::vector<std::string>& Pictures) {
    // The page's own sheets, then the sheets those import; the imports of an imported sheet
    // are not followed.
    std::vector<std::pair<std::string, int>> Queue;
    std::unordered_set<std::string> Seen;
    for (const std::string& Sheet : Sheets) {
        if (Seen.insert(AddressKey(Sheet)).second) {
            Queue.emplace_back(Sheet, 0);
        }
    }
    TVisitor& Sheet = Visitor();
    int Read = 0;
    for (size_t I = 0; I < Queue.size() && I < MaxStylesheets && !StopAsked(); ++I) {
        std::string Address = Queue[I].first;
        const int Level = Queue[I].second;
        Sheet.SetReferer(AddressText());
        FLoop.Drive(WatchedRequest(*FSlots.front(), Address, TIdleReset::irReset));
        FLoop.Drive(FollowRedirections(*FSlots.front(), Address));
        if (Sheet.Aborted() || Sheet.StatusCode() != "200") {
            continue;
        }
        ++Read;
        const std::string Text = PageToUtf8(Sheet.Body()->View().substr(0, MaxStylesheetBytes),
                                            Sheet.Headers()->Values("Content-Type"));
        std::vector<std::string> Values;
        std::vector<std::string> Imports;
        // A site's sheet serves many pages: only the rules that can match this one count.
        ReadCss(Text, Values, Level == 0 ? &Imports : nullptr, &Names);
        // The sheet's own address, after any redirection, is what its values are relative to.
        const std::string SheetAddress = ResolveAddress(Address, Address);
        for (const std::string& Value : Values) {
            if (std::string Picture = ResolveAddress(Value, SheetAddress); !Picture.empty()) {
                Pictures.push_back(std::move(Picture));
            }
        }
        for (const std::string& Import : Imports) {
            std::string Target = ResolveAddress(Import, SheetAddress);
            if (!Target.empty() && Seen.insert(AddressKey(Target)).second) {
                Queue.emplace_back(std::move(Target), Level + 1);
            }
        }
    }
    return Read;
}

void TfmIndex::RenderPage(TRunState& Run) {
    // The page the run fetched, as the scans read it: the browser shows the same one.
    const std::string& Address = Run.PageAddress;
    if (!RenderableAddress(Address)) {
        AddMemo(Stamped({FromQString(tr("] 只渲染 http:// 和 https:// 页面"))}));
        return;
    }
    TRenderSettings Settings;
    Settings.Browser = Run.Settings.Browser;
    const char* Path = std::getenv("PATH");
    Settings.SearchPath = Path != nullptr ? Path : "";
    Settings.Wait = Run.Settings.RenderWait;
    Settings.MaxPictures = Run.Settings.RenderMax;
    Settings.NoSandbox = ::geteuid() == 0;
    if (Settings.NoSandbox && !FindBrowser(Settings.Browser, Settings.SearchPath).empty()) {
        AddMemo(
            Stamped({FromQString(tr("] 以 root 身份运行：浏览器的沙箱已关闭 (--no-sandbox)"))}));
    }
    StatusBar1->SetPanelText(0, tr("正在渲染页面..."));

    // The window keeps answering while the browser works; a stop or a close ends the rendering.
    TWaker Bell;
    TRenderedPage Rendering(Settings);
    Rendering.Start(Address, [&Bell] { Bell.Wake(); });
    const auto Done = [&Rendering] { return Rendering.Done(); };
    if (!PumpUntil(Bell, Done, [this] { return StopAsked(); })) {
        Rendering.Stop();
        PumpUntil(Bell, Done);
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
    for (const std::string& Frame : Result.SkippedFrames) {
        AddMemo(Stamped({FromQString(tr("] 框架未及时应答，已跳过: ")), Frame}));
    }
    const int Added = Run.Images.AddFound(Result.Pictures, TFinder::fnBrowser);
    FTotal = Run.Images.Count();
    // A picture that a script's cookie guards comes down only with that cookie.
    Run.BrowserCookies = Result.Cookies;
    if (Result.LeftOut > 0) {
        AddMemo(Stamped({FromQString(tr("] 渲染页面的图片超过上限 (render_max)，未添加: ")),
                         std::to_string(Result.LeftOut)}));
    }
    AddMemo(Stamped({FromQString(tr("] 渲染页面添加的图片: ")), std::to_string(Added)}));
}

void TfmIndex::PutBrowserCookies(const TRunState& Run, TVisitor& Picture,
                                 const std::string& Address) {
    if (Run.BrowserCookies.empty()) {
        return;
    }
    // The visitor keeps cookies by host alone: before each request its host's browser cookies
    // are set to what the browser would send to this very address, the others taken away.
    const std::string Host = LowerCase(TVisitor::ParseAddress(Address).Host);
    std::set<std::string> Sent;
    for (const TBrowserCookie& Cookie : CookiesOfRequest(Run.BrowserCookies, Address)) {
        Picture.PutCookie(Host, Cookie.Name, Cookie.Value, Cookie.Secure);
        Sent.insert(Cookie.Name);
    }
    for (const TBrowserCookie& Cookie : Run.BrowserCookies) {
        if (Sent.count(Cookie.Name) == 0 &&
            !CookiesOfRequest({Cookie}, "https://" + Host + Cookie.Path).empty()) {
            Picture.PutCookie(Host, Cookie.Name, {}, Cookie.Secure);
        }
    }
}

std::string TfmIndex::WhyUnfetchable(const std::string& Address) const {
    const std::string Scheme = SchemeOf(Address);
    if (!FetchableScheme(Scheme)) {
        return FromQString(tr("不支持的协议 %1").arg(QString::fromLatin1(Scheme)));
    }
    // With no host the socket would connect to this very machine.
    if (TVisitor::ParseAddress(Address).Host.empty()) {
        return FromQString(tr("地址中没有主机名"));
    }
    return {};
}

std::string TfmIndex::PageFailure() {
    TVisitor& Page = Visitor();
    if (IsSuccess(Page.StatusCode())) {
        return {};
    }
    if (!Page.StatusCode().empty()) {
        return std::string(StatusLineOf(Page.GetResponseHead()));
    }
    if (Page.Aborted()) {
        return FromQString(FSlots.front()->GivenUp ? tr("已停止") : tr("连接超时"));
    }
    if (std::string Reason = FSlots.front()->TakeSocketError(); !Reason.empty()) {
        return Reason;
    }
    return FromQString(tr("服务器没有应答"));
}

TTask<TfmIndex::TPicture> TfmIndex::FetchPicture(TRunState& Run, TRequestSlot& Slot,
                                                 const TPictureEntry& Entry, std::string& Address,
                                                 TPicturePhase& Phase) {
    const std::string ListedHost = HostKey(Address);
    if (const std::string Why = WhyUnfetchable(Address); !Why.empty()) {
        AddMemo(Slot, Stamped({FromQString(tr("] 已跳过: ")), Why}));
        co_return TPicture::pcDone;
    }
    TVisitor& Picture = Slot.Visitor();
    // Stalls, cuts, resets and failed connects count alike; redirections are part of an attempt.
    int Failures = 0;
    // A link's full-size picture that turned out to be a page gives way to the thumbnail it
    // wrapped, once.
    bool FellBack = false;
    while (!StopAsked()) {
        Picture.SetReferer(AddressText());
        PutBrowserCookies(Run, Picture, Address);
        co_await WatchedRequest(Slot, Address, TIdleReset::irReset);
        if (!co_await FollowRedirections(Slot, Address)) {
            co_return TPicture::pcDone;
        }

        if (Picture.Aborted()) {
            if (!StopAsked() && GivenUp(Slot, Failures, Run.Settings.Tries)) {
                co_return TPicture::pcDone;
            }
            continue;
        }
        // A body past the bound came with an answer, whatever its status line said.
        const bool TooLarge = Picture.BodyTooLarge();
        if (Picture.StatusCode().empty() && !TooLarge) {
            // A certificate that failed its check fails it again a second later: the picture
            // is given up at once, and the memo says why.
            if (std::string Reason; Slot.FinalSocketError(Reason)) {
                AddMemo(Slot,
                        Stamped({FromQString(tr("] 证书未通过检查，放弃这张图片: ")), Reason}));
                co_return TPicture::pcDone;
            }
            if (StopAsked() || ckbSkipError->Checked() ||
                GivenUp(Slot, Failures, Run.Settings.Tries)) {
                co_return TPicture::pcDone;
            }
            AddMemo(Slot, Stamped({FromQString(tr("] 网络连接失败，正在重试..."))}));
            co_await Pause(RunPause);
            continue;
        }

        AddMemo(Slot, Join({"] ContentType: ", Picture.ContentType()}));
        // Asking again would only meet the bound again, a gibibyte at a time: the picture ends
        // here, cut or not, and nothing of it is saved.
        if (TooLarge) {
            AddMemo(Slot, Stamped({FromQString(tr("] 图片过大，已放弃。"))}));
            co_return TPicture::pcDone;
        }
        // What the wider scan or the browser guessed may be a page, not a picture (a wiki's
        // "File:" page ends in ".png" too); only the first scan's own list is saved whatever
        // comes, as it always was.
        if (Entry.Finder != TFinder::fnImg && !Picture.Truncated() &&
            !IsPictureAnswer(Picture.ContentType())) {
            if (!FellBack && !Entry.Fallback.empty() && WhyUnfetchable(Entry.Fallback).empty()) {
                FellBack = true;
                Failures = 0;
                Address = Entry.Fallback;
                AddMemo(Slot, Stamped({FromQString(tr("] 回答不是图片，改取缩略图的最大版本: ")),
                                       Address}));
                continue;
            }
            AddMemo(Slot, Stamped({FromQString(tr("] 回答不是图片，未保存。"))}));
            co_return TPicture::pcDone;
        }
        // The raw size is what a Content-Length counts: for a compressed picture the decoded
        // body may be shorter or longer than the transfer.
        const int64_t RawSize = Picture.RawBody()->Size();
        const int64_t Length = Picture.ContentLength();
        // A body that a reset or a close cut short is asked for again, whether its length or
        // its chunked framing tells; a reset also leaves it empty, which is no empty picture.
        const bool Cut = Picture.Truncated();
        if (RawSize == 0 && Picture.StatusCode() == "200" && Length <= 0 && !Cut) {
            AddMemo(Slot, "] Size: 0 KB");
            co_return TPicture::pcDone;
        }
        std::string Extension = FMimeExt->Values(Picture.ContentType());
        // The pictures that the wider scan or the browser find come in today's types too.
        if (Extension.empty() && (Run.Settings.More || Run.Settings.Render)) {
            Extension = MorePictureExtension(Picture.ContentType());
        }
        if (Extension.empty()) {
            Extension = ".jpg";
        }
        if (Cut) {
            if (StopAsked() || GivenUp(Slot, Failures, Run.Settings.Tries)) {
                co_return TPicture::pcDone;
            }
            AddMemo(Slot, Stamped({"] Retry..."}));
            continue;
        }
        const int64_t Size = Picture.Body()->Size();
        AddMemo(Slot,
                Join({"] Size: ", FromQString(FormatTwoDecimals(static_cast<double>(Size) / 1024)),
                      " KB"}));
        if (ckbMin->Checked() && RawSize < MinPictureBytes) {
            AddMemo(Slot, "] Skip.");
            co_return TPicture::pcDone;
        }

        Run.Folder.MakeImageFolder();
        const std::string Name = FreePictureName(Run.Folder, Extension);
        Run.Log.Add(LogPictureEntry(Name, Picture.Address()));
        std::string Error;
        if (!Run.Folder.WritePicture(Name, *Picture.Body(), &Error)) {
            // The run ends here: the others under way are given up, and the error is told
            // once they have ended.
            Phase.WriteError = Error;
            FRunBroken = true;
            for (const auto& Other : FSlots) {
                if (Other->Waiting) {
                    Other->GiveUp();
                }
            }
            co_return TPicture::pcWriteFailed;
        }
        Run.Gallery.Add(GalleryPictureEntry(Name));
        PumpMessages();
        // The pause only keeps the names of pictures apart; a closing window has no next one.
        if (Phase.Parallel) {
            Phase.PausedUntil[{&Slot, ListedHost}] =
                std::chrono::steady_clock::now() + Run.Settings.Pause;
        } else if (!FCloseAsked) {
            co_await Pause(Run.Settings.Pause);
        }
        co_return TPicture::pcDone;
    }
    co_return TPicture::pcDone;
}

bool TfmIndex::GivenUp(const TRequestSlot& Slot, int& Failures, int Tries) {
    if (++Failures < Tries) {
        return false;
    }
    AddMemo(Slot, Stamped({FromQString(tr("] 已失败 %1 次，放弃这张图片。").arg(Failures))}));
    return true;
}

TTask<bool> TfmIndex::FollowRedirections(TRequestSlot& Slot, std::string& Address) {
    TVisitor& Picture = Slot.Visitor();
    int Count = 0;
    // A closing window follows no more; the picture then ends as the stop asks.
    while (IsRedirection(Picture.StatusCode()) && !FCloseAsked) {
        const std::string Value = Picture.Headers()->Values("Location");
        const std::string_view Location = Trim(Value);
        if (!Location.empty()) {
            // A relative target means nothing without the address that sent it there; one with a
            // scheme of its own stands as it is.
            Address = ResolveLocation(Location, Picture.Address());
            AddMemo(Slot, Stamped({FromQString(tr("] 重定向到 ")), Address}));
        } else {
            Address = Picture.Address();
            AddMemo(Slot, Stamped({FromQString(tr("] 重新连接 ")), Address}));
        }
        if (const std::string Why = WhyUnfetchable(Address); !Why.empty()) {
            AddMemo(Slot, Stamped({FromQString(tr("] 已跳过: ")), Why}));
            co_return false;
        }
        co_await WatchedRequest(Slot, Address, TIdleReset::irReset);
        if (!Picture.StatusCode().empty() && ++Count >= MaxRedirections) {
            break;
        }
    }
    co_return true;
}

TTask<> TfmIndex::WatchedRequest(TRequestSlot& Slot, const std::string& Address, TIdleReset Reset) {
    // A few connections at most to one host at a time, however many workers the run has.
    const std::string Host = HostKey(Address);
    co_await FLoop.Until([this, &Host] { return FHostRequests[Host] < MaxPerHost; });
    ++FHostRequests[Host];
    if (Reset == TIdleReset::irReset) {
        Slot.IdleTicks = 0;
    }
    // A worker made for this run may still be starting, and would drop the address.
    co_await FLoop.Until([&Slot] { return Slot.Thread().Idle(); });
    Slot.ClearSocketError();
    Slot.GivenUp = false;
    Slot.Received = 0;
    Slot.Thread().StartGet(Address);
    Slot.Watchdog().start();
    // After a stop, a request gets a short time to show that it is still coming.
    if (StopAsked()) {
        Slot.StopWatch().start();
    }
    Slot.Waiting = true;
    co_await FLoop.Until([&Slot] { return Slot.Thread().Idle(); });
    Slot.Waiting = false;
    Slot.StopWatch().stop();
    Slot.Watchdog().stop();
    --FHostRequests[Host];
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

std::string TfmIndex::FreePictureName(const TRunFolder& Folder, std::string_view Extension) const {
    const std::string Time = Stamp("HHnnss");
    std::string Name = PictureFileName(Time, Extension);
    // Short pauses or a clock that steps back can repeat a second; the earlier picture stays.
    for (int Suffix = 2; Taken(Folder.PicturePath(Name)); ++Suffix) {
        Name = PictureFileName(Join({Time, "_", std::to_string(Suffix)}), Extension);
    }
    return Name;
}

void TfmIndex::SayFolderNotOpened(const std::string& Folder) {
    AddMemo(Stamped({FromQString(tr("] 无法打开运行文件夹: ")), AbsolutePath(Folder)}));
}

void TfmIndex::EndRunWithError(const std::string& Error) {
    AddMemo(Stamped({"] ", Error}));
    StatusBar1->SetPanelText(0, tr(" 出错: ") + QString::fromStdU16String(AnsiToUtf16(Error)));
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
    return btnTarvo->Tag() == 0 || FRunBroken;
}

TTask<> TfmIndex::Pause(std::chrono::milliseconds Duration) {
    if (Duration.count() <= 0) {
        co_return;
    }
    if (FSleep) {
        FSleep(Duration);
        co_return;
    }
    // The window goes on painting and answering, and a stop or a close ends the pause: the
    // next request is not made then anyway.
    bool Over = false;
    QTimer End;
    End.setSingleShot(true);
    End.setTimerType(Qt::PreciseTimer);
    End.callOnTimeout([&Over] { Over = true; });
    End.start(Duration);
    co_await FLoop.Until([this, &Over] { return Over || StopAsked() || FCloseAsked; });
}
