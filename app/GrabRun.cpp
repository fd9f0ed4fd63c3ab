// The grab run, from the press of the button to the opened run folder: the run's road first,
// then its phases in the order it travels them, then one picture, then its requests.

#include "app/GrabRun.h"

#include "app/UPictureVerdict.h"
#include "app/URunFiles.h"
#include "core/UKeySet.h"
#include "core/UUtils.h"
#include "html/UAddresses.h"
#include "html/UPageText.h"
#include "platform/CodePage.h"
#include "platform/StringList.h"
#include "render/URenderedPage.h"
#include "scan/UFullSize.h"
#include "scan/UImages.h"
#include "scan/UPageScan.h"
#include "scan/UPictureList.h"
#include "scan/UPictureTypes.h"
#include "visitor/UConnectionPool.h"
#include "visitor/UVisitorThread.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int MaxPageAttempts = 9;
constexpr int MaxRedirections = 9;
constexpr std::chrono::milliseconds RunPause{1000};
// Requests to one host under way at once, at most.
constexpr int MaxPerHost = 4;
// The same over kept-alive connections: as many as browsers hold to one host over HTTP/1.1.
// Each one now carries many pictures, so the cap bounds the connections a host sees.
constexpr int MaxPerHostKeptAlive = 6;
constexpr std::string_view PageRule = "--------------------------------------";
constexpr std::string_view EndRule = "-----------------------------------------";
// The stylesheets the "more pictures" setting reads, and how much of each.
constexpr size_t MaxStylesheets = 20;
constexpr size_t MaxStylesheetBytes = 2 * 1024 * 1024;
// Watchdog ticks without progress before a request is given up as stalled.
constexpr int WatchdogLimit = 30;
// How long a stopping run waits for a request that shows no progress.
constexpr std::chrono::milliseconds StopGrace{2000};
// Full-size candidates of one family from one host that may fail, none served, before the run
// stops asking that host for them: a site that keeps no originals would otherwise cost a
// second request for every picture it shows.
constexpr int MaxFullSizeMisses = 8;

QString FromAnsi(std::string_view Text) {
    return QString::fromStdU16String(AnsiToUtf16(Text));
}

// Every answer that sends the client elsewhere is followed alike: a server that moved a
// picture for good, or answers a GET with "see other", means the same as "found".
bool IsRedirection(std::string_view StatusCode) {
    return StatusCode == "301" || StatusCode == "302" || StatusCode == "303" ||
           StatusCode == "307" || StatusCode == "308";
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

QString FormatTwoDecimals(double Value) {
    // Only the separator is the locale's: the digits stay 0 to 9, as the memo lines have
    // always shown them, whatever digits the locale writes (Arabic-Indic, Persian).
    QString Text = QLocale::c().toString(Value, 'f', 2);
    Text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return Text;
}

std::string FromQString(const QString& Text) {
    return Utf16ToAnsi(Text.toStdU16String());
}

std::string AbsolutePath(const std::string& Path) {
    return FromQString(QFileInfo(FromAnsi(Path)).absoluteFilePath());
}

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

struct TGrabRun::TRunState {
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
    // How the full-size candidates of each host and family fared, by host and family.
    struct TFullSizeTally {
        int Misses{0};
        bool Served{false};
    };
    std::map<std::pair<std::string, std::string>, TFullSizeTally> FullSizeTallies;
};

TGrabRun::TGrabRun(TRunView View) : FView(std::move(View)) {
    FSlots.push_back(NewSlot());
}

TGrabRun::~TGrabRun() {
    // Ends the workers: an idle one at once, a working one after its request.
    FSlots.clear();
}

void TGrabRun::Start(TRunStart From) {
    FActive = true;
    FStopAsked = false;
    FClosing = false;
    // The one wait that holds the caller: the run's pieces wait on the loop, and the loop
    // keeps the thread's events flowing, the stop and the close among them.
    FLoop.Drive(Road(std::move(From)));
    FActive = false;
}

void TGrabRun::Stop() {
    FStopAsked = true;
    for (const auto& Slot : FSlots) {
        if (Slot->Waiting) {
            Slot->StopWatch().start();
        }
    }
}

void TGrabRun::Close() {
    FClosing = true;
    FStopAsked = true;
    // The transfer under way is not waited for: a user who closes the window wants it gone,
    // not the picture.
    for (const auto& Slot : FSlots) {
        if (Slot->Waiting && !Slot->GivenUp) {
            Slot->GiveUp();
        }
    }
    if (FPool) {
        FPool->CloseAll();
    }
}

TTask<> TGrabRun::Road(TRunStart From) {
    std::string RunName = ::RunName(Now());
    TStringList Settings;
    std::string Error;
    const std::string Pictures =
        FromQString(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    if (!LoadSettingLines(From.SettingsFile, DefaultSaveRoot(Pictures), Settings, &Error)) {
        FView.ShowError(FromAnsi(Error));
        co_return;
    }
    FTyped = std::move(From.Typed);
    TRunState Run(ReadRunSettings(Settings, FromQString(QDir::homePath())), std::move(RunName));
    if (!Begin(Run)) {
        co_return;
    }

    // ---- The page ----
    const QString Failure = co_await FetchPage(Run);
    if (Failure.isEmpty()) {
        std::string Text = ParsePage(Run);
        if (Run.Settings.More) {
            co_await AddMorePictures(Run, std::move(Text));
        }
        if (Run.Settings.Render) {
            co_await RenderPage(Run);
        }
    } else {
        // An error page may hold pictures too, but they are not the page's: the run keeps its
        // files and says why there is nothing in them.
        AddMemo(Stamped(tr("] 无法获取页面: ") + Failure));
    }
    if (!Run.Folder.WriteList(TRunFile::rfUrls, Run.Images.Addresses(), &Error)) {
        EndRunWithError(Error);
        co_return;
    }
    if (Failure.isEmpty()) {
        AddMemo(Stamped(QStringLiteral("] OK.")));
        AddMemo(FromAnsi(PageRule));
    }
    Run.Log.Add("");
    AddGalleryHead(Run.Gallery, Run.Name);

    // ---- The pictures ----
    if (Failure.isEmpty() && !co_await FetchPictures(Run)) {
        co_return;
    }

    // ---- The end ----
    End(Run, Failure);
}

bool TGrabRun::Begin(TRunState& Run) {
    FRunBroken = false;
    FPicturesDone = 0;
    PrepareSlots(1, false);
    FView.Busy();
    FView.ClearLines();
    // A relative root follows the folder the program happened to start in, which the user
    // rarely knows: the run says where it goes.
    if (!IsAbsoluteRoot(Run.Settings.SaveRoot)) {
        AddMemo(Stamped(tr("] 保存路径不是绝对路径，本次运行文件夹: ") +
                        FromAnsi(AbsolutePath(Run.Folder.Path()))));
    }
    AddMemo(Stamped(tr("] 正在连接到服务器...")));
    Run.Log.Add(LogUrlEntry(FTyped));
    // Without a folder of its own nothing of the run could be kept, so it ends before asking
    // anything of the server.
    std::string Suffix;
    std::string Error;
    if (!Run.Folder.MakeNewFolder(Suffix, &Error)) {
        EndRunWithError(Error);
        return false;
    }
    if (!Suffix.empty()) {
        Run.Name += Suffix;
        AddMemo(Stamped(tr("] 运行文件夹的名字已被占用，本次使用 ") + FromAnsi(Run.Folder.Path())));
    }
    Run.Folder.WriteList(TRunFile::rfLog, Run.Log);
    AddMemo(Stamped(tr("] 获取页面...")));
    return true;
}

void TGrabRun::End(TRunState& Run, const QString& Failure) {
    AddGalleryTail(Run.Gallery);
    if (Run.Folder.WriteList(TRunFile::rfGallery, Run.Gallery)) {
        Run.Folder.WriteList(TRunFile::rfLog, Run.Log);
    }
    AddMemo(FromAnsi(EndRule));
    // A stop asked at any moment, the page phase included, is what the user asked for last.
    if (StopAsked()) {
        AddMemo(Stamped(tr("]  已停止。")));
        FView.SetStatus(0, tr(" 已停止"));
    } else if (!Failure.isEmpty()) {
        AddMemo(Stamped(tr("]  失败。")));
        FView.SetStatus(0, tr(" 无法获取页面: ") + Failure);
    } else {
        AddMemo(Stamped(QStringLiteral("]  OK. ")));
        FView.SetStatus(0, tr(" 完成"));
    }
    FView.Idle();
    // A window that is waiting to close does not leave a file manager behind, and a page that
    // never came leaves nothing in the folder worth looking at. Without a file manager (or the
    // desktop's opener) the memo is the only place left that tells where the pictures went.
    if (!FClosing && Failure.isEmpty() && FView.OpenFolder &&
        !FView.OpenFolder(Run.Folder.Path())) {
        SayFolderNotOpened(Run.Folder.Path());
    }
}

TTask<QString> TGrabRun::FetchPage(TRunState& Run) {
    // An address the visitor cannot fetch is never asked for: it would go out as some other
    // request, or to a server nobody named.
    if (QString Why = WhyUnfetchable(FTyped); !Why.isEmpty()) {
        AddLogHeads(Run.Log, "", "");
        Run.Folder.WriteCode(TMemoryStream());
        co_return Why;
    }
    // Only a watchdog abort earns another attempt; any other outcome is the page. Once the user
    // asked to stop, a stalled page is not asked for again.
    for (int Attempt = 1; Attempt <= MaxPageAttempts; ++Attempt) {
        co_await WatchedRequest(*FSlots.front(), FTyped, TIdleReset::irKeep);
        if (!Visitor().Aborted() || StopAsked()) {
            break;
        }
    }
    TVisitor& Page = Visitor();
    AddLogHeads(Run.Log, Page.GetRequestText(), Page.GetResponseHead());
    Run.Folder.WriteCode(*Page.Body());
    co_return PageFailure();
}

std::string TGrabRun::ParsePage(TRunState& Run) {
    TVisitor& Page = Visitor();
    AddMemo(Stamped(tr("] 解析页面...")));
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
    return Text;
}

TTask<bool> TGrabRun::FetchPictures(TRunState& Run) {
    TPicturePhase Phase;
    Phase.Parallel = Run.Settings.Parallel > 1;
    const int Workers = std::clamp(Run.Images.Count(), 1, Run.Settings.Parallel);
    PrepareSlots(Workers, Phase.Parallel);
    FParallelRun = Phase.Parallel;
    // Side by side, the workers' pictures of one host share kept-alive connections. The page
    // came over a connection of its own before, as in a run that takes one at a time.
    if (Phase.Parallel) {
        FPool = std::make_shared<TConnectionPool>();
        for (int Worker = 0; Worker < Workers; ++Worker) {
            FSlots[Worker]->Visitor().SetConnectionPool(FPool);
        }
    }
    std::vector<TTask<>> Tasks;
    std::vector<TTask<>*> Driven;
    Tasks.reserve(Workers);
    for (int Worker = 0; Worker < Workers; ++Worker) {
        Tasks.push_back(TakePictures(Run, *FSlots[Worker], Phase));
        Driven.push_back(&Tasks.back());
    }
    co_await FLoop.All(Driven);
    FParallelRun = false;
    if (FPool) {
        FPool->CloseAll();
        // Every worker is idle now; a later run that takes one picture at a time asks each
        // server to close its connection again.
        for (const auto& Slot : FSlots) {
            Slot->Visitor().SetConnectionPool(nullptr);
        }
        FPool.reset();
    }
    if (!Phase.WriteError.empty()) {
        EndRunWithError(Phase.WriteError);
        co_return false;
    }
    co_return true;
}

TTask<> TGrabRun::TakePictures(TRunState& Run, TRequestSlot& Slot, TPicturePhase& Phase) {
    const int Count = Run.Images.Count();
    while (Phase.Next < Count) {
        // A stop pressed since the last picture is seen before the next one is taken.
        co_await FLoop.Yield();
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
        FView.SetStatus(0, Stamped(tr("] 正在连接 ") + FromAnsi(Address)));
        AddMemo(FromAnsi(Number + Address));
        if (Phase.Parallel) {
            // Side by side, every line of a picture says which one it belongs to.
            Slot.Prefix = Number;
            co_await WaitOutPause(Slot, Address, Phase);
            if (StopAsked()) {
                break;
            }
        }
        if (co_await FetchPicture(Run, Slot, Run.Images.Entry(I), Address, Phase) ==
            TPictureOutcome::poWriteFailed) {
            co_return;
        }
        AddMemo(Slot, Stamped(QStringLiteral("]  Done.")));
        if (!Phase.Parallel) {
            AddMemo(QString());
        }
        ++FPicturesDone;
    }
}

TTask<> TGrabRun::AddMorePictures(TRunState& Run, std::string Text) {
    // The scan reads the whole page: on a large one that takes long enough to freeze the
    // window, so it runs on a thread of its own while the window goes on dispatching its
    // events, as it does while the visitor works. A stop press ends it and drops what it found.
    std::atomic<bool> Cancel{false};
    TPageScan Scan;
    co_await FLoop.Elsewhere(
        [&] {
            try {
                Scan = ScanPage(Text, Run.PageAddress, &Cancel);
            } catch (const std::exception&) {
                // Out of memory on a huge page: the run goes on with the first scan's list.
                Scan = TPageScan{};
            }
        },
        [this] { return StopAsked(); },
        // The scan looks at Cancel often enough to end within milliseconds.
        [&Cancel] { Cancel.store(true, std::memory_order_relaxed); });
    if (Cancel.load(std::memory_order_relaxed) || StopAsked()) {
        Scan = TPageScan{};
    }

    std::vector<std::string> SheetPictures;
    const int Sheets = co_await ReadStylesheets(Scan.Stylesheets, Scan.Names, SheetPictures);
    TMergeCounts Counts;
    // As the scan itself, the fold must not take the run down when memory runs out on a huge
    // page: the first scan's list stays, with whatever was folded in so far.
    try {
        Counts = Run.Images.AddScan(Scan, SheetPictures);
    } catch (const std::exception&) {
    }
    Run.Log.Add(Join({"stylesheets=", std::to_string(Sheets)}));
    AddMemo(Stamped(tr("] 读取的样式表: ") + QString::number(Sheets)));
    AddMemo(Stamped(tr("] 另外找到的图片引用: ") + QString::number(Counts.Added)));
    AddMemo(Stamped(tr("] 换成较大版本的图片: ") + QString::number(Counts.Replaced)));
    FTotal = Run.Images.Count();
}

TTask<int> TGrabRun::ReadStylesheets(const std::vector<std::string>& Sheets,
                                     const TPageNames& Names, std::vector<std::string>& Pictures) {
    // The page's own sheets, then the sheets those import; the imports of an imported sheet
    // are not followed.
    std::vector<std::pair<std::string, int>> Queue;
    TKeySet Seen;
    for (const std::string& Sheet : Sheets) {
        if (Seen.Insert(AddressKey(Sheet))) {
            Queue.emplace_back(Sheet, 0);
        }
    }
    TVisitor& Sheet = Visitor();
    int Read = 0;
    for (size_t I = 0; I < Queue.size() && I < MaxStylesheets && !StopAsked(); ++I) {
        std::string Address = Queue[I].first;
        const int Level = Queue[I].second;
        Sheet.SetReferer(FTyped);
        co_await WatchedRequest(*FSlots.front(), Address, TIdleReset::irReset);
        co_await FollowRedirections(*FSlots.front(), Address);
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
            if (!Target.empty() && Seen.Insert(AddressKey(Target))) {
                Queue.emplace_back(std::move(Target), Level + 1);
            }
        }
    }
    co_return Read;
}

TTask<> TGrabRun::RenderPage(TRunState& Run) {
    // The page the run fetched, as the scans read it: the browser shows the same one.
    const std::string& Address = Run.PageAddress;
    if (!RenderableAddress(Address)) {
        AddMemo(Stamped(tr("] 只渲染 http:// 和 https:// 页面")));
        co_return;
    }
    TRenderSettings Settings;
    Settings.Browser = Run.Settings.Browser;
    const char* Path = std::getenv("PATH");
    Settings.SearchPath = Path != nullptr ? Path : "";
    Settings.Wait = Run.Settings.RenderWait;
    Settings.MaxPictures = Run.Settings.RenderMax;
    Settings.NoSandbox = ::geteuid() == 0;
    if (Settings.NoSandbox && !FindBrowser(Settings.Browser, Settings.SearchPath).empty()) {
        AddMemo(Stamped(tr("] 以 root 身份运行：浏览器的沙箱已关闭 (--no-sandbox)")));
    }
    FView.SetStatus(0, tr("正在渲染页面..."));

    // The window keeps answering while the browser works; a stop or a close ends the rendering.
    TRenderedPage Rendering(Settings);
    Rendering.Start(Address, [this] { FLoop.Waker().Wake(); });
    const auto Done = [&Rendering] { return Rendering.Done(); };
    co_await FLoop.Until([&] { return Done() || StopAsked(); });
    if (!Done()) {
        Rendering.Stop();
        co_await FLoop.Until(Done);
    }
    TakeRendering(Run, Rendering.Result());
}

void TGrabRun::TakeRendering(TRunState& Run, const TRenderResult& Result) {
    switch (Result.Outcome) {
    case TRenderOutcome::roNoBrowser:
        AddMemo(
            Stamped(tr("] 未找到浏览器，页面未渲染。请安装软件包 ") + FromAnsi(BrowserPackage)));
        return;
    case TRenderOutcome::roStartFailed:
        AddMemo(Stamped(tr("] 浏览器无法启动: ") + FromAnsi(Result.Detail)));
        return;
    case TRenderOutcome::roCrashed:
        AddMemo(Stamped(tr("] 浏览器中的页面崩溃了，渲染已结束")));
        break;
    case TRenderOutcome::roPipeClosed:
        AddMemo(Stamped(tr("] 浏览器意外退出，渲染已结束")));
        break;
    case TRenderOutcome::roBadMessage:
        AddMemo(Stamped(tr("] 浏览器发来无法解析的消息，渲染已结束")));
        break;
    case TRenderOutcome::roNoAnswer:
        AddMemo(Stamped(tr("] 浏览器未及时应答，渲染已结束: ") + FromAnsi(Result.Detail)));
        break;
    case TRenderOutcome::roDone:
    case TRenderOutcome::roStopped:
        break;
    }
    for (const std::string& Frame : Result.SkippedFrames) {
        AddMemo(Stamped(tr("] 框架未及时应答，已跳过: ") + FromAnsi(Frame)));
    }
    const int Added = Run.Images.AddFound(Result.Pictures, TFinder::fnBrowser);
    FTotal = Run.Images.Count();
    // A picture that a script's cookie guards comes down only with that cookie.
    Run.BrowserCookies = Result.Cookies;
    if (Result.LeftOut > 0) {
        AddMemo(Stamped(tr("] 渲染页面的图片超过上限 (render_max)，未添加: ") +
                        QString::number(Result.LeftOut)));
    }
    AddMemo(Stamped(tr("] 渲染页面添加的图片: ") + QString::number(Added)));
}

void TGrabRun::PutBrowserCookies(const TRunState& Run, TVisitor& Picture,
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

QString TGrabRun::WhyUnfetchable(const std::string& Address) const {
    const std::string Scheme = SchemeOf(Address);
    if (!FetchableScheme(Scheme)) {
        return tr("不支持的协议 %1").arg(QString::fromLatin1(Scheme));
    }
    // With no host the socket would connect to this very machine.
    if (TVisitor::ParseAddress(Address).Host.empty()) {
        return tr("地址中没有主机名");
    }
    return {};
}

QString TGrabRun::PageFailure() {
    TVisitor& Page = Visitor();
    if (IsSuccess(Page.StatusCode())) {
        return {};
    }
    if (!Page.StatusCode().empty()) {
        return FromAnsi(StatusLineOf(Page.GetResponseHead()));
    }
    if (Page.Aborted()) {
        return FSlots.front()->GivenUp ? tr("已停止") : tr("连接超时");
    }
    if (std::string Reason = FSlots.front()->TakeSocketError(); !Reason.empty()) {
        return FromAnsi(Reason);
    }
    return tr("服务器没有应答");
}

// One picture's addresses, asked for in turn until one brings it: the full-size candidates, the
// address found, and the thumbnail a link wraps. Each gives way to the next once, and a
// candidate is never rewritten again.
struct TGrabRun::TPictureRoute {
    std::vector<std::string> Addresses;
    // How many of the addresses are full-size candidates; the found address follows them.
    size_t Found{0};
    std::optional<TFullSize> FullSize;
    TRunState::TFullSizeTally* Tally{nullptr};
    std::string FoundKey;
    size_t Step{0};

    bool Candidate() const { return Step < Found; }
};

TGrabRun::TPictureRoute TGrabRun::RouteOf(TRunState& Run, const TPictureEntry& Entry,
                                          const std::string& Address) {
    TPictureRoute Route;
    if (Run.Settings.FullSize) {
        Route.FullSize = FullSizeOf(Address);
    }
    if (Route.FullSize) {
        Route.Tally = &Run.FullSizeTallies[{HostKey(Route.FullSize->Candidates.front()),
                                            std::string(Route.FullSize->Family)}];
        // A site that kept none of its originals so far is not asked for more of them.
        if (!Route.Tally->Served && Route.Tally->Misses >= MaxFullSizeMisses) {
            Route.FullSize.reset();
        }
    }
    if (Route.FullSize) {
        Route.Addresses = Route.FullSize->Candidates;
    }
    Route.Found = Route.Addresses.size();
    Route.Addresses.push_back(Address);
    if (!Entry.Fallback.empty()) {
        Route.Addresses.push_back(Entry.Fallback);
    }
    Route.FoundKey = PictureKey(Address);
    return Route;
}

size_t TGrabRun::NextStep(const TPictureRoute& Route) const {
    size_t Next = Route.Step + 1;
    while (Next < Route.Addresses.size() && !WhyUnfetchable(Route.Addresses[Next]).isEmpty()) {
        ++Next;
    }
    return Next;
}

void TGrabRun::FallBack(const TRequestSlot& Slot, TPictureRoute& Route,
                        const TPictureAnswer& Answer, size_t Next, std::string& Address) {
    const bool Candidate = Route.Candidate();
    Route.Step = Next;
    Address = Route.Addresses[Route.Step];
    if (!Candidate) {
        AddMemo(Slot, Stamped(tr("] 回答不是图片，改取缩略图的最大版本: ") + FromAnsi(Address)));
        return;
    }
    SayNoFullSize(Slot, Answer, Route.Candidate());
    TRunState::TFullSizeTally& Tally = *Route.Tally;
    if (Route.Step == Route.Found && !Tally.Served && ++Tally.Misses == MaxFullSizeMisses) {
        AddMemo(Slot, Stamped(tr("] 这个网站连续 %1 张图片没有原图 (%2)，本次运行不再向它索取")
                                  .arg(MaxFullSizeMisses)
                                  .arg(FromAnsi(Route.FullSize->Family))));
    }
    if (Route.Candidate()) {
        AddMemo(Slot, Stamped(tr("] 尝试原图: ") + FromAnsi(Address)));
    }
}

TTask<TGrabRun::TPictureOutcome> TGrabRun::FetchPicture(TRunState& Run, TRequestSlot& Slot,
                                                        const TPictureEntry& Entry,
                                                        std::string& Address,
                                                        TPicturePhase& Phase) {
    const std::string ListedHost = HostKey(Address);
    if (const QString Why = WhyUnfetchable(Address); !Why.isEmpty()) {
        AddMemo(Slot, Stamped(tr("] 已跳过: ") + Why));
        co_return TPictureOutcome::poDone;
    }
    TPictureRoute Route = RouteOf(Run, Entry, Address);
    Address = Route.Addresses.front();
    if (Route.Candidate()) {
        AddMemo(Slot, Stamped(tr("] 尝试原图: ") + FromAnsi(Address)));
    }
    TVisitor& Picture = Slot.Visitor();
    // Stalls, cuts, resets and failed connects count alike; redirections are part of an attempt.
    int Failures = 0;
    while (!StopAsked()) {
        Picture.SetReferer(FTyped);
        PutBrowserCookies(Run, Picture, Address);
        co_await WatchedRequest(Slot, Address, TIdleReset::irReset);
        if (!co_await FollowRedirections(Slot, Address)) {
            co_return TPictureOutcome::poDone;
        }

        const bool Candidate = Route.Candidate();
        TPictureAnswer Answer = AnswerOf(Slot, Entry);
        // A larger address that leads back to the rendition names no original.
        Answer.BackToFound = Candidate && PictureKey(Address) == Route.FoundKey;
        if (Answered(Answer)) {
            AddMemo(Slot, QStringLiteral("] ContentType: ") + FromAnsi(Answer.ContentType));
        }
        const size_t Next = NextStep(Route);
        // The check boxes are read at the moment of the decision: the user may change them
        // while the run goes on.
        const TPictureVerdict Verdict =
            JudgePicture(Answer, {.StopAsked = StopAsked(),
                                  .SkipUnanswered = FView.SkipUnanswered(),
                                  .SkipSmall = FView.SkipSmall(),
                                  .Failures = Failures,
                                  .Tries = Run.Settings.Tries,
                                  .CanFallBack = Next < Route.Addresses.size(),
                                  .FullSize = Candidate ? &*Route.FullSize : nullptr});
        switch (Verdict) {
        case TPictureVerdict::pvSave:
            if (Candidate) {
                Route.Tally->Served = true;
                AddMemo(Slot, Stamped(tr("] 原图: ") + FromAnsi(Address)));
            }
            co_return co_await SavePicture(Run, Slot, Phase, ListedHost);
        case TPictureVerdict::pvFallBack:
            FallBack(Slot, Route, Answer, Next, Address);
            Failures = 0;
            continue;
        case TPictureVerdict::pvRetryStalled:
            ++Failures;
            continue;
        case TPictureVerdict::pvRetryUnanswered:
            ++Failures;
            AddMemo(Slot, Stamped(tr("] 网络连接失败，正在重试...")));
            co_await Pause(RunPause);
            continue;
        case TPictureVerdict::pvRetryCut:
            ++Failures;
            AddMemo(Slot, Stamped(QStringLiteral("] Retry...")));
            continue;
        default:
            SayVerdict(Slot, Verdict, Answer, Failures + 1);
            co_return TPictureOutcome::poDone;
        }
    }
    co_return TPictureOutcome::poDone;
}

void TGrabRun::SayNoFullSize(const TRequestSlot& Slot, const TPictureAnswer& Answer,
                             bool MoreCandidates) {
    QString Cause;
    switch (FallBackCause(Answer)) {
    case TFallBackCause::fcStatus:
        Cause = FromAnsi(Answer.StatusCode);
        break;
    case TFallBackCause::fcType:
        Cause = FromAnsi(Answer.ContentType);
        break;
    case TFallBackCause::fcAttachment:
        Cause = tr("附件");
        break;
    case TFallBackCause::fcNotPicture:
        Cause = tr("不是图片");
        break;
    case TFallBackCause::fcBackToFound:
        Cause = tr("重定向回找到的地址");
        break;
    case TFallBackCause::fcNotLarger:
        Cause = tr("不比找到的图片大");
        break;
    case TFallBackCause::fcCertificate:
        Cause = tr("证书未通过检查");
        break;
    case TFallBackCause::fcTooLarge:
        Cause = tr("图片过大");
        break;
    case TFallBackCause::fcNoPicture:
        Cause = tr("没有得到图片");
        break;
    }
    AddMemo(Slot, Stamped(MoreCandidates ? tr("] 没有原图 (%1)").arg(Cause)
                                         : tr("] 没有原图 (%1)，保留找到的图片").arg(Cause)));
}

TPictureAnswer TGrabRun::AnswerOf(TRequestSlot& Slot, const TPictureEntry& Entry) {
    const TVisitor& Picture = Slot.Visitor();
    TPictureAnswer Answer{.Aborted = Picture.Aborted(),
                          .StatusCode = Picture.StatusCode(),
                          .ContentType = Picture.ContentType(),
                          .TooLarge = Picture.BodyTooLarge(),
                          .Truncated = Picture.Truncated(),
                          .RawSize = Picture.RawBody()->Size(),
                          .ContentLength = Picture.ContentLength(),
                          .FinalSocketError = {},
                          .FromFirstScan = Entry.Finder == TFinder::fnImg,
                          .Attachment = StartsWithNoCase(
                              Trim(Picture.Headers()->Values("Content-Disposition")), "attachment"),
                          .Body = Picture.Body()->View()};
    Slot.FinalSocketError(Answer.FinalSocketError);
    return Answer;
}

void TGrabRun::SayVerdict(const TRequestSlot& Slot, TPictureVerdict Verdict,
                          const TPictureAnswer& Answer, int Attempts) {
    switch (Verdict) {
    case TPictureVerdict::pvGiveUpTries:
        AddMemo(Slot, Stamped(tr("] 已失败 %1 次，放弃这张图片。").arg(Attempts)));
        break;
    case TPictureVerdict::pvGiveUpCertificate:
        AddMemo(Slot, Stamped(tr("] 证书未通过检查，放弃这张图片: ") +
                              FromAnsi(Answer.FinalSocketError)));
        break;
    case TPictureVerdict::pvGiveUpTooLarge:
        // Nothing of it is saved, cut or not.
        AddMemo(Slot, Stamped(tr("] 图片过大，已放弃。")));
        break;
    case TPictureVerdict::pvNotPicture:
        AddMemo(Slot, Stamped(tr("] 回答不是图片，未保存。")));
        break;
    case TPictureVerdict::pvEmpty:
        AddMemo(Slot, QStringLiteral("] Size: 0 KB"));
        break;
    case TPictureVerdict::pvSkipSmall:
        SaySize(Slot);
        AddMemo(Slot, QStringLiteral("] Skip."));
        break;
    default:
        break;
    }
}

void TGrabRun::SaySize(const TRequestSlot& Slot) {
    const int64_t Size = Slot.Visitor().Body()->Size();
    AddMemo(Slot, QStringLiteral("] Size: ") + FormatTwoDecimals(static_cast<double>(Size) / 1024) +
                      QStringLiteral(" KB"));
}

TTask<TGrabRun::TPictureOutcome> TGrabRun::SavePicture(TRunState& Run, TRequestSlot& Slot,
                                                       TPicturePhase& Phase,
                                                       const std::string& ListedHost) {
    SaySize(Slot);
    TVisitor& Picture = Slot.Visitor();
    // Pixel sizes belong to the settings that care about them: without those every file stays
    // as it always was.
    std::optional<TPictureSize> Size;
    std::string SizeText;
    if (Run.Settings.FullSize || Run.Settings.MinSize) {
        Size = ReadPictureSize(Picture.Body()->View());
        if (Size) {
            SizeText = Join({std::to_string(Size->Width), "x", std::to_string(Size->Height)});
        }
    }
    // One whose size cannot be read may be as large as any: it stays.
    if (const auto& Min = Run.Settings.MinSize;
        Min && Size && (Size->Width < Min->Width || Size->Height < Min->Height)) {
        AddMemo(Slot, QStringLiteral("] Skip. (%1 < min_size %2x%3)")
                          .arg(FromAnsi(SizeText))
                          .arg(Min->Width)
                          .arg(Min->Height));
        co_return TPictureOutcome::poDone;
    }
    // The pictures that the wider scan or the browser find come in today's types too.
    std::string Extension = SavedExtension(
        Picture.ContentType(),
        Run.Settings.More || Run.Settings.Render ? TSavedTypes::stWider : TSavedTypes::stOriginal);
    if (Extension.empty()) {
        Extension = ".jpg";
    }
    Run.Folder.MakeImageFolder();
    const std::string Name = FreePictureName(Run.Folder, Extension);
    Run.Log.Add(LogPictureEntry(Name, Picture.Address(), SizeText));
    std::string Error;
    if (!Run.Folder.WritePicture(Name, *Picture.Body(), &Error)) {
        // The run ends here: the others under way are given up, and the error is told once
        // they have ended.
        Phase.WriteError = Error;
        FRunBroken = true;
        for (const auto& Other : FSlots) {
            if (Other->Waiting) {
                Other->GiveUp();
            }
        }
        co_return TPictureOutcome::poWriteFailed;
    }
    Run.Gallery.Add(GalleryPictureEntry(Name, SizeText));
    co_await FLoop.Yield();
    co_await PauseAfterSave(Run, Slot, Phase, ListedHost);
    co_return TPictureOutcome::poDone;
}

TTask<> TGrabRun::PauseAfterSave(const TRunState& Run, const TRequestSlot& Slot,
                                 TPicturePhase& Phase, const std::string& Host) {
    // The pause only keeps the names of pictures apart; a closing window has no next one.
    // Side by side, it keeps this worker's pictures of one host apart, not those of others:
    // the worker waits out what is left of it before its next picture of that host.
    if (Phase.Parallel) {
        Phase.PausedUntil[{&Slot, Host}] = std::chrono::steady_clock::now() + Run.Settings.Pause;
    } else if (!FClosing) {
        co_await Pause(Run.Settings.Pause);
    }
}

TTask<> TGrabRun::WaitOutPause(TRequestSlot& Slot, const std::string& Address,
                               const TPicturePhase& Phase) {
    const auto Until = Phase.PausedUntil.find({&Slot, HostKey(Address)});
    if (Until != Phase.PausedUntil.end()) {
        co_await Pause(std::chrono::ceil<std::chrono::milliseconds>(
            Until->second - std::chrono::steady_clock::now()));
    }
}

TTask<bool> TGrabRun::FollowRedirections(TRequestSlot& Slot, std::string& Address) {
    TVisitor& Picture = Slot.Visitor();
    int Count = 0;
    // A closing window follows no more; the picture then ends as the stop asks.
    while (IsRedirection(Picture.StatusCode()) && !FClosing) {
        const std::string Value = Picture.Headers()->Values("Location");
        const std::string_view Location = Trim(Value);
        if (!Location.empty()) {
            // A relative target means nothing without the address that sent it there; one with a
            // scheme of its own stands as it is.
            Address = ResolveLocation(Location, Picture.Address());
            AddMemo(Slot, Stamped(tr("] 重定向到 ") + FromAnsi(Address)));
        } else {
            Address = Picture.Address();
            AddMemo(Slot, Stamped(tr("] 重新连接 ") + FromAnsi(Address)));
        }
        if (const QString Why = WhyUnfetchable(Address); !Why.isEmpty()) {
            AddMemo(Slot, Stamped(tr("] 已跳过: ") + Why));
            co_return false;
        }
        co_await WatchedRequest(Slot, Address, TIdleReset::irReset);
        if (!Picture.StatusCode().empty() && ++Count >= MaxRedirections) {
            break;
        }
    }
    co_return true;
}

TTask<> TGrabRun::WatchedRequest(TRequestSlot& Slot, const std::string& Address, TIdleReset Reset) {
    // A few connections at most to one host at a time, however many workers the run has.
    const std::string Host = HostKey(Address);
    const int Cap = FPool ? MaxPerHostKeptAlive : MaxPerHost;
    co_await FLoop.Until([this, &Host, Cap] { return FHostRequests[Host] < Cap; });
    ++FHostRequests[Host];
    if (Reset == TIdleReset::irReset) {
        Slot.IdleTicks = 0;
    }
    // A worker made for this run may still be starting, and would refuse the address.
    co_await FLoop.Until([&Slot] { return Slot.Thread().Idle(); });
    // A picture that waited for a place while the user stopped is dropped, as the next picture
    // of a run that takes one at a time is never asked for. Its visitor is emptied, so that
    // the picture ends as a given-up request and not with the answer before it.
    if (FPool && StopAsked()) {
        --FHostRequests[Host];
        Slot.GivenUp = true;
        Slot.Visitor().Reset();
        co_return;
    }
    Slot.ClearSocketError();
    Slot.GivenUp = false;
    Slot.Received = 0;
    // Nothing else hands this worker a request; were it busy all the same, the request waits
    // for it rather than be lost.
    while (Slot.Thread().StartGet(Address) == 0) {
        co_await FLoop.Until([&Slot] { return Slot.Thread().Idle(); });
    }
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
    if (FPool) {
        SayConnection(Slot);
    }
    // A request that fails at once can end before the wait first looks, and the wait then
    // dispatches nothing. A stop press would go unseen for as long as that repeats (a picture
    // that is retried every second), so the run dispatches once after every request too, with
    // the watchdog already off so that no late tick resets the results.
    co_await FLoop.Yield();
}

std::string TGrabRun::FreePictureName(const TRunFolder& Folder, std::string_view Extension) const {
    const std::string Time = Stamp("HHnnss");
    std::string Name = PictureFileName(Time, Extension);
    // Short pauses or a clock that steps back can repeat a second; the earlier picture stays.
    for (int Suffix = 2; Taken(Folder.PicturePath(Name)); ++Suffix) {
        Name = PictureFileName(Join({Time, "_", std::to_string(Suffix)}), Extension);
    }
    return Name;
}

void TGrabRun::SayFolderNotOpened(const std::string& Folder) {
    AddMemo(Stamped(tr("] 无法打开运行文件夹: ") + FromAnsi(AbsolutePath(Folder))));
}

void TGrabRun::EndRunWithError(const std::string& Error) {
    AddMemo(Stamped(QStringLiteral("] ") + FromAnsi(Error)));
    FView.SetStatus(0, tr(" 出错: ") + FromAnsi(Error));
    FView.ShowError(FromAnsi(Error));
    FView.Idle();
}

QString TGrabRun::Stamped(const QString& Rest) const {
    return QLatin1Char('[') + FromAnsi(Stamp("yyyy-MM-dd HH:nn:ss")) + Rest;
}

TTask<> TGrabRun::Pause(std::chrono::milliseconds Duration) {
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
    co_await FLoop.Until([this, &Over] { return Over || StopAsked() || FClosing; });
}

// ---- The workers and the watch over their requests ----

std::unique_ptr<TRequestSlot> TGrabRun::NewSlot() {
    auto Slot = std::make_unique<TRequestSlot>(
        [this](TRequestSlot& Ticked) { SlotTick(Ticked); },
        [this](TRequestSlot& Stopped) { GraceOver(Stopped); },
        [this](TRequestSlot& Reporting, const TProgressEvent& Report) {
            SlotProgress(Reporting, Report);
        });
    Slot->Watchdog().setInterval(FWatchdogInterval);
    Slot->StopWatch().setInterval(StopGrace);
    Slot->Thread().SetOwnerWaker(&FLoop.Waker());
    return Slot;
}

void TGrabRun::PrepareSlots(int Workers, bool Parallel) {
    while (FSlots.size() < static_cast<size_t>(Workers)) {
        FSlots.push_back(NewSlot());
        // One jar for all: a cookie that one picture's answer sets goes with every later request.
        FSlots.back()->Visitor().ShareCookies(Visitor());
    }
    for (const auto& Slot : FSlots) {
        Slot->Prefix.clear();
        Slot->Received = 0;
        // Side by side, a stop ends every request at once: waiting for each would add up.
        Slot->StopWatch().setInterval(Parallel ? std::chrono::milliseconds(0) : StopGrace);
        if (Slot != FSlots.front()) {
            Slot->Visitor().SetUserAgent(Visitor().UserAgent());
            Slot->Visitor().SetLimits(Visitor().Limits());
        }
    }
}

void TGrabRun::SetWatchdogInterval(std::chrono::milliseconds Value) {
    FWatchdogInterval = Value;
    for (const auto& Slot : FSlots) {
        Slot->Watchdog().setInterval(Value);
    }
}

void TGrabRun::SlotProgress(TRequestSlot& Slot, const TProgressEvent& Report) {
    const int64_t Received = Report.Received();
    const int64_t Length = Report.Length();
    QString Text;
    if (FParallelRun) {
        // Several pictures at once: how many are done, and what those under way brought so far.
        Slot.Received = Received;
        int64_t UnderWay = 0;
        for (const auto& Other : FSlots) {
            UnderWay += Other->Waiting ? Other->Received : 0;
        }
        Text = tr(" [%1/%2] 已完成，传输中: %3K")
                   .arg(FPicturesDone)
                   .arg(FTotal)
                   .arg(QString::number(UnderWay / 1024));
    } else {
        Text = QStringLiteral(" [%1/%2]").arg(FCurrent).arg(FTotal);
        Text += tr(" 已下载: ");
        Text += QString::number(Received / 1024) + QLatin1Char('K');
        if (Length > 0) {
            const double Percent = static_cast<double>(Received) / Length * 100;
            Text += QLatin1Char('/') + QString::number(Length / 1024) + QStringLiteral("K (") +
                    FormatTwoDecimals(Percent) + QStringLiteral("%)");
        }
    }
    FView.SetStatus(0, Text);
    Slot.IdleTicks = 0;
    if (Slot.StopWatch().isActive()) {
        Slot.StopWatch().start();
    }
}

void TGrabRun::SlotTick(TRequestSlot& Slot) {
    ++Slot.IdleTicks;
    if (Slot.IdleTicks > WatchdogLimit) {
        AddMemo(Slot, Stamped(tr("] 连接超时，正在重试...")));
        Slot.Visitor().Reset();
        Slot.IdleTicks = 0;
        Slot.Watchdog().stop();
    }
    FView.SetStatus(1, QStringLiteral("[ %1/%2 ]").arg(Slot.IdleTicks).arg(WatchdogLimit));
}

void TGrabRun::GraceOver(TRequestSlot& Slot) {
    if (!Slot.Waiting || Slot.GivenUp) {
        return;
    }
    if (FPool) {
        EndPooledTransfers();
        return;
    }
    AddMemo(Slot, Stamped(tr("] 已停止，放弃正在进行的传输。")));
    Slot.GiveUp();
}

void TGrabRun::EndPooledTransfers() {
    for (const auto& Slot : FSlots) {
        if (Slot->Waiting && !Slot->GivenUp) {
            AddMemo(*Slot, Stamped(tr("] 已停止，放弃正在进行的传输。")));
            Slot->GiveUp();
        }
    }
    FPool->CloseAll();
}

void TGrabRun::SayConnection(const TRequestSlot& Slot) {
    const TVisitor& Picture = Slot.Visitor();
    if (Picture.Resent()) {
        AddMemo(Slot, Stamped(tr("] 保持的连接已被服务器关闭，请求已重新发送。")));
    }
    // A failure on a connection that carried requests before may be the connection's, not the
    // picture's: the reader is told which one it was.
    const int Request = Picture.ConnectionRequest();
    if (Request > 1 && !Slot.GivenUp && Picture.StatusCode().empty()) {
        AddMemo(Slot, Stamped(tr("] 保持连接，第 %1 个请求").arg(Request)));
    }
}

// ---- Small helpers ----

TVisitor& TGrabRun::Visitor() const {
    return FSlots.front()->Visitor();
}

std::tm TGrabRun::Now() const {
    return FClock ? FClock() : LocalNow();
}

std::string TGrabRun::Stamp(std::string_view Pattern) const {
    return FormatDateTime(Pattern, Now());
}

void TGrabRun::AddMemo(const QString& Line) {
    FView.AddLine(Line);
}

void TGrabRun::AddMemo(const TRequestSlot& Slot, const QString& Line) {
    AddMemo(Slot.Prefix.empty() ? Line : FromAnsi(Slot.Prefix) + Line);
}
