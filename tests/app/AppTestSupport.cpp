/*
 * Drives the application's window through whole runs against a loopback HTTP server and supplies
 * the data for both ends. The byte builders make response heads, bodies, gzip data and chunked
 * framing; TRoutes picks the scripted answer for each request by its target and its hit count, and
 * records every head it sees. Tests set routes and read the records while requests may still
 * arrive, so TRoutes guards its maps with one lock. GrabRunTest writes the settings file and sets
 * the router before it makes the window, then replaces clock, sleep and dialogs with hooks that
 * record into the fixture.
 */
#include "tests/app/AppTestSupport.h"

#include "platform/CodePage.h"
#include "visitor/UVisitorThread.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <zlib.h>

// Debian's Qt 6 is not built with ThreadSanitizer, so the locks Qt takes inside its own
// libraries (the posted-event queue, its thread pool, its wait conditions) are invisible to it:
// an event posted by the worker thread and delivered on the window's thread, or a font loaded by
// Qt's pool thread, looks like unsynchronised memory; so does the queue between Qt's xcb reader
// thread and the window's thread under X11. Reports whose stacks pass through Qt are left out;
// races between our own threads outside Qt are still reported. The sanitizer's runtime asks for
// this function; other builds never call it.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6Widgets.so\n"
           "race:libQt6XcbQpa.so\n"
           "race:libxcb.so\n";
}

namespace {

// One application object for the whole test program, gone before the program's exit handlers
// run, which would otherwise tear Qt down in no particular order.
class TQtEnvironment : public testing::Environment {
public:
    void SetUp() override { FApplication = std::make_unique<QApplication>(FArgc, FArgv); }
    void TearDown() override { FApplication.reset(); }

private:
    // QApplication keeps a reference to the count and uses the argument array for as long as it
    // lives, so these are members rather than locals of SetUp. The array is writable because Qt
    // may remove arguments it recognises.
    int FArgc{1};
    char FName[15]{"tarvo-app-test"};
    char* FArgv[2]{FName, nullptr};
    std::unique_ptr<QApplication> FApplication;
};

// The variable exists for its initialiser, which registers the environment before main runs the
// tests. The test framework takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] testing::Environment* const RegisteredQt =
    testing::AddGlobalTestEnvironment(new TQtEnvironment);

} // namespace

// Valid only between the environment's SetUp and TearDown: outside that span there is no
// application and the cast gives a null pointer.
QApplication& GuiApp() {
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// When one text is a prefix of the other, the reported position is the shorter length: "abc"
// against "abcd" gives 3.
testing::AssertionResult SameBytes(const std::string& Actual, const std::string& Expected) {
    if (Actual == Expected) {
        return testing::AssertionSuccess();
    }
    size_t At = 0;
    while (At < Actual.size() && At < Expected.size() && Actual[At] == Expected[At]) {
        ++At;
    }
    return testing::AssertionFailure() << "got " << Actual.size() << " bytes, expected "
                                       << Expected.size() << "; first difference at " << At;
}

// Each line in HeaderLines must bring its own "\r\n"; the one added last forms the blank line that
// ends the head. HeaderLines may be empty.
std::string HttpHead(std::string_view Status, std::string_view HeaderLines) {
    return "HTTP/1.1 " + std::string(Status) + "\r\n" + std::string(HeaderLines) + "\r\n";
}

std::string HttpOk(std::string_view ContentType, std::string_view Body) {
    return HttpHead("200 OK", "Content-Type: " + std::string(ContentType) +
                                  "\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n") +
           std::string(Body);
}

// The same size and seed give the same bytes on every run, so a test can rebuild what it expects.
std::string RandomBytes(size_t Size, unsigned Seed) {
    std::string Out(Size, '\0');
    // The added 1 keeps seed 0 from starting at state 0, which the shifts below would never leave.
    uint32_t State = Seed * 2654435761u + 1;
    for (char& C : Out) {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        C = static_cast<char>(State >> 24);
    }
    return Out;
}

namespace {

std::string RawDeflate(std::string_view Data) {
    z_stream Zs{};
    // The negative window size asks for bare deflate data without zlib's own header and checksum,
    // since the gzip wrapper is written by GzipOfSize.
    if (deflateInit2(&Zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // With room for the bound, a single deflate call with Z_FINISH can complete the stream, so
    // there is no output loop.
    std::string Out(deflateBound(&Zs, static_cast<uLong>(Data.size())), '\0');
    Zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    Zs.avail_in = static_cast<uInt>(Data.size());
    Zs.next_out = reinterpret_cast<Bytef*>(Out.data());
    Zs.avail_out = static_cast<uInt>(Out.size());
    const int Result = deflate(&Zs, Z_FINISH);
    // The length is taken before deflateEnd, and the stream is released before the check below can
    // throw.
    Out.resize(Zs.total_out);
    deflateEnd(&Zs);
    if (Result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return Out;
}

// Lowest byte first, as the gzip trailer needs: 0x01020304 is appended as 04 03 02 01.
void PutLittle32(std::string& Out, uint32_t Value) {
    for (int I = 0; I < 4; ++I) {
        Out.push_back(static_cast<char>((Value >> (8 * I)) & 0xFF));
    }
}

} // namespace

// Reaches exactly RawSize bytes by padding the header's comment field, which unpacking skips. With
// 20 deflated bytes the fixed part is 39, so a RawSize of 100 gets 61 filler characters.
std::string GzipOfSize(std::string_view Data, size_t RawSize) {
    const std::string Deflated = RawDeflate(Data);
    // Header (10), comment and its zero byte, deflated data, CRC and length (8).
    const size_t Fixed = 10 + 1 + Deflated.size() + 8;
    // Without this check the unsigned subtraction below would wrap round to a huge padding length.
    if (RawSize < Fixed) {
        throw std::runtime_error("gzip size too small for the data");
    }
    std::string Out = {'\x1f', '\x8b', '\x08', '\x10', 0, 0, 0, 0, 0, '\x03'};
    Out.append(RawSize - Fixed, 'c');
    Out.push_back('\0');
    Out += Deflated;
    PutLittle32(Out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(Data.data()),
                                                 static_cast<uInt>(Data.size()))));
    PutLittle32(Out, static_cast<uint32_t>(Data.size()));
    return Out;
}

// Asks for the smallest possible size, so the comment is empty. The data is deflated twice, with
// equal results.
std::string Gzip(std::string_view Data) {
    return GzipOfSize(Data, 10 + 1 + RawDeflate(Data).size() + 8);
}

// ChunkSize must be above zero, or Pos would never advance. Ten bytes in chunks of 4 become pieces
// of 4, 4 and 2; empty data gives just the closing zero chunk.
std::string Chunked(std::string_view Data, size_t ChunkSize) {
    std::string Out;
    for (size_t Pos = 0; Pos < Data.size(); Pos += ChunkSize) {
        const std::string_view Piece = Data.substr(Pos, ChunkSize);
        std::ostringstream Size;
        // Chunk sizes are hexadecimal on the wire: 16 bytes are announced as "10".
        Size << std::hex << Piece.size();
        Out += Size.str() + "\r\n" + std::string(Piece) + "\r\n";
    }
    return Out + "0\r\n\r\n";
}

std::string RequestTarget(std::string_view Head) {
    const size_t First = Head.find(' ');
    // If there is no first space, First + 1 wraps to 0 and this search fails too; the check below
    // covers both cases.
    const size_t Second = Head.find(' ', First + 1);
    if (First == std::string_view::npos || Second == std::string_view::npos) {
        return {};
    }
    return std::string(Head.substr(First + 1, Second - First - 1));
}

std::string HeaderOf(std::string_view Head, std::string_view Name) {
    // The leading line break ties the name to the start of a header line, so it cannot match
    // inside a longer name. Letter case must agree.
    const std::string Key = "\r\n" + std::string(Name) + ": ";
    const size_t At = Head.find(Key);
    if (At == std::string_view::npos) {
        return {};
    }
    const size_t Start = At + Key.size();
    // If no line break follows, the count is larger than the text and substr stops at its end.
    return std::string(Head.substr(Start, Head.find("\r\n", Start) - Start));
}

// Replaces the target's scripts but keeps its hit count: after two requests, a new list of three
// is entered at its third script.
void TRoutes::Add(const std::string& Target, std::vector<TScript> Scripts) {
    const std::lock_guard Guard(FLock);
    FScripts[Target] = std::move(Scripts);
}

void TRoutes::Add(const std::string& Target, const std::string& Response) {
    Add(Target, {{TLoopbackServer::Send(Response), TLoopbackServer::Close()}});
}

void TRoutes::OnRequest(const std::string& Target, std::function<void(int Hit)> Action) {
    const std::lock_guard Guard(FLock);
    FActions[Target] = std::move(Action);
}

void TRoutes::Clear() {
    const std::lock_guard Guard(FLock);
    FScripts.clear();
    FActions.clear();
    FHits.clear();
    FHeads.clear();
}

// The returned function holds this object's address, so the object must outlive the server's use
// of it.
TLoopbackServer::TRouter TRoutes::Router() {
    return [this](const std::string& Head) { return Route(Head); };
}

TRoutes::TScript TRoutes::Route(const std::string& Head) {
    std::function<void(int)> Action;
    TScript Script;
    int Hit = 0;
    {
        const std::lock_guard Guard(FLock);
        FHeads.push_back(Head);
        const std::string Target = RequestTarget(Head);
        // Counted from 0 here, while Hits reports the total, so the first request has Hit 0 and
        // leaves 1. Targets without a script are counted as well.
        Hit = FHits[Target]++;
        const auto Found = FScripts.find(Target);
        if (Found == FScripts.end() || Found->second.empty()) {
            Script = {TLoopbackServer::Send(HttpHead("404 Not Found", "Content-Length: 0\r\n")),
                      TLoopbackServer::Close()};
        } else {
            const auto& Scripts = Found->second;
            // The last script repeats once the list is used up: with two scripts, hits 0, 1 and 2
            // get the first, second and second.
            Script = Scripts[std::min(static_cast<size_t>(Hit), Scripts.size() - 1)];
        }
        if (const auto Act = FActions.find(Target); Act != FActions.end()) {
            // Copied so that it can run after the lock is released; an action may then call Add or
            // Hits, which take the lock themselves.
            Action = Act->second;
        }
    }
    if (Action) {
        Action(Hit);
    }
    return Script;
}

std::vector<std::string> TRoutes::Heads() const {
    const std::lock_guard Guard(FLock);
    return FHeads;
}

// Works on the copy from Heads, which does the locking, so it must not take the lock again.
std::vector<std::string> TRoutes::Targets() const {
    std::vector<std::string> Out;
    for (const std::string& Head : Heads()) {
        Out.push_back(RequestTarget(Head));
    }
    return Out;
}

int TRoutes::Hits(const std::string& Target) const {
    const std::lock_guard Guard(FLock);
    const auto Found = FHits.find(Target);
    return Found == FHits.end() ? 0 : Found->second;
}

std::tm FixedTime() {
    std::tm Time{};
    // Years count from 1900 and months from 0, so month 2 is March. Weekday and day of the year
    // stay zero.
    Time.tm_year = 2024 - 1900;
    Time.tm_mon = 2;
    Time.tm_mday = 7;
    Time.tm_hour = 12;
    return Time;
}

std::string Gallery(const std::vector<std::string>& Names) {
    std::vector<std::pair<std::string, std::string>> NamesAndSizes;
    for (const std::string& Name : Names) {
        NamesAndSizes.emplace_back(Name, "");
    }
    return GalleryWithSizes(NamesAndSizes);
}

// Names and sizes go in as they stand, without HTML escaping; an empty size leaves out its text
// and line break.
std::string
GalleryWithSizes(const std::vector<std::pair<std::string, std::string>>& NamesAndSizes) {
    std::string Text = "<!DOCTYPE html>\r\n<html>\r\n  <head>\r\n    <meta charset=\"utf-8\" />\r\n"
                       "    <title>" +
                       std::string(FixedRunName) +
                       "</title>\r\n    <style type=\"text/css\">\r\n"
                       "      body{margin:20px; background: silver; text-align:center;}\r\n"
                       "    </style>\r\n  </head>\r\n  <body>\r\n";
    for (const auto& [Name, Size] : NamesAndSizes) {
        Text += "    <img src=\"img/" + Name + "\"  alt=\"" + Name + "\" /><br />" +
                (Size.empty() ? "" : Size + "<br />") + "\r\n";
    }
    return Text + "  </body>\r\n</html>\r\n";
}

void GrabRunTest::SetUp() {
    GuiApp();
    SaveRoot = Dir.File("save") + "/";
    const std::string AppFolder = Dir.File("app");
    std::filesystem::create_directories(AppFolder);
    // The stream is a temporary, so the file is flushed and closed before NewWindow points the
    // window at its folder.
    std::ofstream(AppFolder + "/tarvo.ini", std::ios::binary) << "save=" << SaveRoot << "\r\n";

    Server.SetRouter(Routes.Router());
    NewWindow();
}

// Can be called again within a test: the old window is destroyed before the next one is made, and
// the new one gets the same settings folders.
void GrabRunTest::NewWindow() {
    Window.reset();
    const std::string AppFolder = Dir.File("app");
    Window = std::make_unique<TTestWindow>();
    Window->SetSettingsFolders(AppFolder, Dir.File("config"));
    Window->SetClockHook([] { return FixedTime(); });
    Window->SetErrorBoxHook([this](const QString& Text) { Errors.push_back(Text); });
    Window->SetOpenFolderHook([this](const std::string& Folder) {
        Opened.push_back(Folder);
        return OpenWorks;
    });
    Window->SetSleepHook([this](std::chrono::milliseconds Duration) {
        Pauses.push_back(Duration);
        if (OnPause) {
            OnPause();
        }
    });
    // Ordinary requests end in milliseconds; a tenth of a second per tick still leaves them
    // three seconds, and keeps a test that waits out the watchdog short.
    Window->SetWatchdogInterval(std::chrono::milliseconds(100));
    // A request handed over before the new worker first waits is dropped and counts as an
    // aborted attempt; a user cannot press the button that early, so the tests do not either.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Window->VisitorThread()->Idle() && std::chrono::steady_clock::now() < Deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A fatal failure returns from this function alone, not from its caller.
    ASSERT_TRUE(Window->VisitorThread()->Idle());
}

void GrabRunTest::TearDown() {
    EXPECT_FALSE(SafetyStopped) << "a run had to be stopped from outside";
    Window.reset();
}

std::string GrabRunTest::Url(const std::string& Target) const {
    return "http://127.0.0.1:" + Server.PortText() + Target;
}

// The timer is a local, so it can fire only while the final click is still being handled and
// events are processed.
void GrabRunTest::Run(const std::string& Address, std::chrono::milliseconds Limit) {
    Window->Edit1->setText(QString::fromStdString(Address));
    // A run that retries without end is stopped as a user would, and the test fails.
    QTimer Safety;
    Safety.setSingleShot(true);
    QObject::connect(&Safety, &QTimer::timeout, [this] {
        SafetyStopped = true;
        // The same button starts and stops a run, so it is pressed only while its Tag marks a run
        // under way.
        if (Window->btnTarvo->Tag() == 1) {
            Window->btnTarvo->click();
        }
    });
    Safety.start(Limit);
    Window->btnTarvo->click();
}

// A missing file reads as empty text; RunFileExists tells the two apart. Binary mode keeps the
// line endings.
std::string GrabRunTest::RunFile(const std::string& Name) const {
    std::ifstream In(RunFolder() + "/" + Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

bool GrabRunTest::RunFileExists(const std::string& Name) const {
    return std::filesystem::exists(RunFolder() + "/" + Name);
}

// An empty memo gives one empty line, not an empty list.
std::vector<std::string> GrabRunTest::Memo() const {
    std::vector<std::string> Lines;
    for (const QString& Line : Window->Memo1->toPlainText().split(QLatin1Char('\n'))) {
        Lines.push_back(Line.toStdString());
    }
    return Lines;
}

// Both marker lines are left out. Without From the result is empty; without To it runs to the end
// of the memo.
std::vector<std::string> GrabRunTest::MemoBetween(std::string_view From,
                                                  std::string_view To) const {
    const std::vector<std::string> Lines = Memo();
    std::vector<std::string> Out;
    bool Inside = false;
    for (const std::string& Line : Lines) {
        if (!Inside) {
            Inside = Line == From;
            continue;
        }
        if (Line == To) {
            break;
        }
        Out.push_back(Line);
    }
    return Out;
}

// Queued, so the action waits until the window's thread next processes events, even when called
// from that thread. It is dropped if the window is destroyed first.
void GrabRunTest::Later(std::function<void()> Action) {
    QMetaObject::invokeMethod(Window.get(), std::move(Action), Qt::QueuedConnection);
}
