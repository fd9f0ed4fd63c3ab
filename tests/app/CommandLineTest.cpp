/*
 * Tests the command line on two levels: ParseCommandLine is called directly with a table of
 * argument lists, and the built program is started as a child process and judged by its exit
 * status, its output and the files it leaves. The children of the fixtures go through Spawn, which
 * sends their output to files, and WaitFor, which collects their exit status; the files are read
 * back afterwards. ProgramTest supplies the temporary folder and the runs without a display.
 * WindowProgramTest adds a virtual X server and a loopback server, both of which must be up before
 * StartProgram. SignalProgramTest runs offscreen with a real browser and ends the program by
 * signal.
 */
#include "app/UCommandLine.h"
#include "render/URenderedPage.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/NginxFixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. EnvironmentWith walks it up to the null
// pointer that ends it.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// ---- Reading the command line ----

struct TLineCase {
    const char* Name;
    // Only what follows the program name; the test puts the name in front itself.
    std::vector<const char*> Arguments;
    TCommand Command;
    std::string Address;
    bool RunAtOnce;
    // The bare message. The real program prints it between "tarvo: " and the usage text, as
    // UsageErrorsPrintOneLineAndExitWithStatusTwoBeforeAnyWindow expects.
    std::string Error;
};

TEST(CommandLine, EachFormIsReadAndAnythingElseIsAUsageError) {
    const TCommand W = TCommand::cmWindow;
    const TCommand U = TCommand::cmUsageError;
    const TLineCase Cases[] = {
        {"nothing", {}, W, "", false, ""},
        {"an address", {"http://host/p"}, W, "http://host/p", false, ""},
        {"run first", {"--run", "http://host/p"}, W, "http://host/p", true, ""},
        {"run last", {"http://host/p", "--run"}, W, "http://host/p", true, ""},
        {"help", {"--help"}, TCommand::cmHelp, "", false, ""},
        {"short help", {"-h"}, TCommand::cmHelp, "", false, ""},
        {"version", {"--version"}, TCommand::cmVersion, "", false, ""},
        {"help answers before what follows",
         {"--help", "--bogus"},
         TCommand::cmHelp,
         "",
         false,
         ""},
        {"unknown option", {"--bogus"}, U, "", false, "unknown option --bogus"},
        {"a window system option",
         {"-platform", "offscreen"},
         U,
         "",
         false,
         "unknown option -platform"},
        {"option after an address", {"http://a/", "-x"}, U, "", false, "unknown option -x"},
        {"two addresses", {"http://a/", "http://b/"}, U, "", false, "more than one address"},
        {"run without an address", {"--run"}, U, "", false, "--run needs an address"},
        {"run twice", {"--run", "http://a/", "--run"}, U, "", false, "--run given twice"},
        {"empty address", {""}, U, "", false, "empty address"},
        {"an error before help", {"--bogus", "--help"}, U, "", false, "unknown option --bogus"},
    };
    for (const TLineCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::vector<const char*> Argv = {"tarvo"};
        Argv.insert(Argv.end(), Case.Arguments.begin(), Case.Arguments.end());
        // Unlike the argv of main, this array has no null pointer at its end, so the parser has to
        // stop at the count. For "run first" the count is 3: the program name, "--run" and the
        // address.
        const TCommandLine Line = ParseCommandLine(static_cast<int>(Argv.size()), Argv.data());
        EXPECT_EQ(Line.Command, Case.Command);
        EXPECT_EQ(Line.Address, Case.Address);
        EXPECT_EQ(Line.RunAtOnce, Case.RunAtOnce);
        EXPECT_EQ(Line.Error, Case.Error);
    }
}

// ---- The real program ----

std::string ReadFile(const std::string& Path) {
    // A file that is missing or cannot be opened reads as an empty string. WaitForOpenedFolder
    // relies on this while nothing has been opened yet.
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Asks the shell, whose "command -v" ends with status 0 when it finds the tool. Tool goes into the
// command line unquoted, so it must be a plain word.
bool Installed(const char* Tool) {
    return std::system((std::string("command -v ") + Tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The environment of this test with the named variables replaced or, given no value, removed.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& Changes) {
    std::vector<std::string> Out;
    for (char** Entry = environ; *Entry != nullptr; ++Entry) {
        const std::string Text = *Entry;
        // The name is the text before the first "=". Changed variables are dropped here and put in
        // again below, so none appears twice with two values.
        if (Changes.count(Text.substr(0, Text.find('='))) == 0) {
            Out.push_back(Text);
        }
    }
    for (const auto& [Name, Value] : Changes) {
        // An empty value stands for removal: with {"DISPLAY", ""}, an inherited "DISPLAY=:0" was
        // dropped above and is not put back. A variable therefore cannot be set to an empty text
        // through this function.
        if (!Value.empty()) {
            Out.push_back(Name + "=" + Value);
        }
    }
    return Out;
}

// The sanitizers' suppressions for the real program, handed to it in its environment: those of
// Qt's own locks, which ThreadSanitizer cannot see, and of what the system's D-Bus library keeps
// until the process ends, which LeakSanitizer sees once a signal ends the program normally.
std::map<std::string, std::string> WithSuppressions(std::map<std::string, std::string> Changes) {
    // Replaces the whole variable, so sanitizer options set for the test itself do not reach the
    // program. TARVO_APP_TESTS is a string literal, joined to its neighbours at compile time.
    Changes["TSAN_OPTIONS"] = "suppressions=" TARVO_APP_TESTS "/tsan-qt.supp";
    Changes["LSAN_OPTIONS"] = "suppressions=" TARVO_APP_TESTS "/lsan-system.supp";
    return Changes;
}

// Starts a program with its output in two files; 0 when it could not be started.
pid_t Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
            const std::string& Out, const std::string& Err, int ExtraFd = -1) {
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // The actions run in the child, in the order they are added. An empty standard input keeps the
    // child from waiting for a terminal.
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC empties the file on each start, so a test that starts the program several times
    // reads only the output of the latest one.
    posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, 2, Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (ExtraFd >= 0) {
        // The child finds the descriptor under the fixed number 3, whatever its number is here;
        // the "-displayfd 3" of StartDisplay depends on that.
        posix_spawn_file_actions_adddup2(&Actions, ExtraFd, 3);
    }
    std::vector<char*> Args;
    for (const std::string& A : Argv) {
        // These are pointers into the caller's strings, not copies, so Argv and Env must stay
        // unchanged until the call below returns. The cast only satisfies the signature.
        Args.push_back(const_cast<char*>(A.c_str()));
    }
    Args.push_back(nullptr);
    std::vector<char*> Vars;
    for (const std::string& V : Env) {
        Vars.push_back(const_cast<char*>(V.c_str()));
    }
    Vars.push_back(nullptr);
    pid_t Pid = 0;
    // A name without a slash, such as "Xvfb" or "true", is looked up on PATH. Failure comes back
    // as the return value, not through errno, and Pid is not to be relied on then, hence the 0
    // below.
    const int Failed = ::posix_spawnp(&Pid, Args[0], &Actions, nullptr, Args.data(), Vars.data());
    posix_spawn_file_actions_destroy(&Actions);
    return Failed == 0 ? Pid : 0;
}

// The exit status of a program that ends by itself within Limit; -1 when it had to be killed.
int WaitFor(pid_t Pid, std::chrono::milliseconds Limit) {
    // The steady clock keeps the limit right even when the system time is changed during the wait.
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    int Status = 0;
    // With WNOHANG, 0 means that the child is still running. Once its number comes back the child
    // has been reaped, so the same Pid must not be waited for or signalled again.
    while (::waitpid(Pid, &Status, WNOHANG) == 0) {
        // SIGKILL cannot be caught, so the blocking wait that follows it ends soon, and it
        // collects the child so that no zombie stays behind.
        if (std::chrono::steady_clock::now() > Deadline) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, &Status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    // An end by signal is reported as a shell does, as 128 plus the signal's number: an unhandled
    // SIGTERM (15) gives 143. It cannot be mistaken for a normal exit with 0.
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

class ProgramTest : public testing::Test {
protected:
    struct TResult {
        // -1 stands both for a program that could not be started and for one killed after its time
        // limit.
        int Status;
        std::string Out;
        std::string Err;
    };

    // The program as a script runs it, with no display: a program that tried to open its
    // window would fail in its own way instead of answering.
    TResult RunWithoutDisplay(const std::vector<std::string>& Arguments) {
        std::vector<std::string> Argv = {TARVO_PROGRAM};
        Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
        // Naming xcb overrides an offscreen setting in the test's own environment, under which a
        // window could open unnoticed.
        const pid_t Pid =
            Spawn(Argv, EnvironmentWith({{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}),
                  Dir.File("out"), Dir.File("err"));
        // ASSERT_NE cannot be used here, because it returns without a value and this method
        // returns a result. The check below leaves instead.
        EXPECT_NE(Pid, 0);
        if (Pid == 0) {
            return {-1, {}, {}};
        }
        const int Status = WaitFor(Pid, 30s);
        return {Status, ReadFile(Dir.File("out")), ReadFile(Dir.File("err"))};
    }

    TTempDir Dir;
};

TEST_F(ProgramTest, UsageErrorsPrintOneLineAndExitWithStatusTwoBeforeAnyWindow) {
    // The common tail of the messages. Err is compared as a whole, so one more line from Qt or
    // from the display would fail the test as well.
    const std::string Usage = "; usage: tarvo [ADDRESS | --run ADDRESS | --help | --version]\n";
    const std::pair<std::vector<std::string>, std::string> Cases[] = {
        {{"--bogus"}, "tarvo: unknown option --bogus" + Usage},
        {{"http://a/", "http://b/"}, "tarvo: more than one address" + Usage},
        {{"--run"}, "tarvo: --run needs an address" + Usage},
        {{"-platform", "offscreen"}, "tarvo: unknown option -platform" + Usage},
    };
    for (const auto& [Arguments, Expected] : Cases) {
        SCOPED_TRACE(Arguments.front());
        const TResult Result = RunWithoutDisplay(Arguments);
        EXPECT_EQ(Result.Status, 2) << Result.Err;
        EXPECT_EQ(Result.Out, "");
        EXPECT_EQ(Result.Err, Expected);
    }
}

TEST_F(ProgramTest, HelpAndVersionAnswerOnStandardOutput) {
    const TResult Help = RunWithoutDisplay({"--help"});
    EXPECT_EQ(Help.Status, 0);
    EXPECT_EQ(Help.Out, HelpText());
    EXPECT_EQ(Help.Err, "");
    // Equality alone would also hold if the help text were empty on both sides; this asks for some
    // real content.
    EXPECT_NE(Help.Out.find("--run"), std::string::npos);

    const TResult Version = RunWithoutDisplay({"--version"});
    EXPECT_EQ(Version.Status, 0);
    EXPECT_EQ(Version.Out, "tarvo " TARVO_VERSION "\n");
    EXPECT_EQ(Version.Err, "");
}

// The program with a window, on a virtual X server of its own, in a folder of its own with its
// settings file, a fresh home and a stand-in xdg-open that records what the desktop is asked
// to open instead of opening it. The pages come from a loopback server.
class WindowProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        // Skipping here leaves out the test body but not TearDown, which therefore has to cope
        // with Program and Xvfb still being 0.
        if (!Installed("Xvfb") || !Installed("xdotool")) {
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        }
        StartDisplay();
        // An ASSERT inside StartDisplay ends only that helper. This check is what stops the set-up
        // when no display came up.
        ASSERT_FALSE(Display.empty());
        std::filesystem::create_directories(Dir.File("app"));
        std::filesystem::create_directories(Dir.File("bin"));
        std::filesystem::create_directories(Dir.File("home"));
        // A copy is run so that the settings file written below can lie beside it, in a folder of
        // the test's own.
        std::filesystem::copy_file(TARVO_PROGRAM, Dir.File("app/tarvo"));
        std::filesystem::permissions(Dir.File("app/tarvo"), std::filesystem::perms::owner_all);
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // the next step.
        std::ofstream(Dir.File("app/tarvo.ini"), std::ios::binary)
            << "save=" << Dir.File("save") << "/\r\n";
        // The script appends its first argument as a line to "opened". It is found instead of the
        // real xdg-open because DesktopEnvironment puts this folder first in PATH.
        std::ofstream(Dir.File("bin/xdg-open"))
            << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" << Dir.File("opened") << "'\n";
        std::filesystem::permissions(Dir.File("bin/xdg-open"), std::filesystem::perms::owner_all);
        Server.SetRouter(Routes.Router());
        // The page names its picture relative to itself, so the request expected next is for
        // "/x/a.jpg".
        Routes.Add("/x/page.html", HttpOk("text/html", "<img src=\"a.jpg\">"));
        Routes.Add("/x/a.jpg", HttpOk("image/jpeg", Picture));
    }

    void TearDown() override {
        // The program is stopped before its X server, since losing the display would end it in
        // another way. Its log is read only after it has ended, so that it includes what is
        // reported during the exit.
        if (Program != 0) {
            ::kill(Program, SIGTERM);
            WaitFor(Program, 10s);
            const std::string Log = ReadFile(Dir.File("tarvo.err"));
            EXPECT_EQ(Log.find("ThreadSanitizer"), std::string::npos) << Log;
            EXPECT_EQ(Log.find("AddressSanitizer"), std::string::npos) << Log;
            EXPECT_EQ(Log.find("runtime error:"), std::string::npos) << Log;
        }
        if (Xvfb != 0) {
            ::kill(Xvfb, SIGTERM);
            WaitFor(Xvfb, 10s);
        }
    }

    void StartDisplay() {
        int Pipe[2];
        ASSERT_EQ(::pipe(Pipe), 0);
        // Xvfb chooses a free display number itself and writes it to descriptor 3, so the test
        // needs no fixed number that another server might hold.
        Xvfb = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                     EnvironmentWith({}), Dir.File("xvfb.out"), Dir.File("xvfb.err"), Pipe[1]);
        ::close(Pipe[1]);
        // Xvfb writes the number of the display it took once it is ready for clients.
        pollfd Ready{Pipe[0], POLLIN, 0};
        char Buffer[16] = {};
        // If Xvfb ends early, its end of the pipe closes and poll also returns 1; read then yields
        // 0 bytes and Display stays empty. That works only because this process has closed its own
        // writing end first.
        if (Xvfb != 0 && ::poll(&Ready, 1, 30000) == 1) {
            const ssize_t Got = ::read(Pipe[0], Buffer, sizeof(Buffer) - 1);
            if (Got > 0) {
                Display = ":" + std::string(Buffer, static_cast<size_t>(Got));
                // Cuts the line end: "99\n" becomes ":99\n" and then ":99".
                Display.erase(Display.find_last_not_of("\n") + 1);
            }
        }
        ::close(Pipe[0]);
    }

    std::vector<std::string> DesktopEnvironment() const {
        // HOME and XDG_CONFIG_HOME point into the temporary folder, which keeps the settings of
        // the user who runs the tests out of play.
        return EnvironmentWith(
            WithSuppressions({{"DISPLAY", Display},
                              {"QT_QPA_PLATFORM", "xcb"},
                              {"HOME", Dir.File("home")},
                              {"XDG_CONFIG_HOME", Dir.File("home/.config")},
                              {"PATH", Dir.File("bin") + ":" + std::getenv("PATH")}}));
    }

    // Returns as soon as the process exists, not when its window is up, so callers have to wait
    // for a visible effect. Program is kept for TearDown to stop.
    void StartProgram(const std::vector<std::string>& Arguments) {
        std::vector<std::string> Argv = {Dir.File("app/tarvo")};
        Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
        Program = Spawn(Argv, DesktopEnvironment(), Dir.File("tarvo.out"), Dir.File("tarvo.err"));
        ASSERT_NE(Program, 0);
    }

    // xdotool on the virtual display; its exit status.
    int XDoTool(const std::vector<std::string>& Arguments) {
        // A search with --sync waits for as long as no window matches, so timeout ends it after 60
        // seconds. The 70 seconds given to WaitFor let timeout act first; killing timeout itself
        // could leave xdotool running.
        std::vector<std::string> Argv = {"timeout", "60", "xdotool"};
        Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
        const pid_t Pid =
            Spawn(Argv, DesktopEnvironment(), Dir.File("xdotool.out"), Dir.File("xdotool.err"));
        return Pid == 0 ? -1 : WaitFor(Pid, 70s);
    }

    // The first folder the program asked the desktop to open, as a local path; empty when it
    // asked nothing within a minute.
    std::string WaitForOpenedFolder() {
        const auto Deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < Deadline) {
            const std::string Opened = ReadFile(Dir.File("opened"));
            if (!Opened.empty()) {
                const std::string Url = Opened.substr(0, Opened.find('\n'));
                return Url.starts_with("file://") ? Url.substr(7) : Url;
            }
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }

    std::string Url(const std::string& Target) const {
        return "http://127.0.0.1:" + Server.PortText() + Target;
    }

    // What a run of the page leaves in the folder it opened.
    void ExpectHarvest(const std::string& Folder) {
        // The clock is the real one here, so only the "Y" that begins the year's folder can be
        // foretold.
        const std::string Root = Dir.File("save") + "/Y";
        EXPECT_EQ(Folder.substr(0, Root.size()), Root) << Folder;
        EXPECT_EQ(ReadFile(Folder + "/url.txt"), Url("/x/a.jpg") + "\r\n");
        const std::string Log = ReadFile(Folder + "/log.txt");
        EXPECT_TRUE(Log.starts_with("url: " + Url("/x/page.html") + "\r\nGET /x/page.html "))
            << Log;
        bool Saved = false;
        // The picture's name depends on the time of the run, so it is recognised by its bytes.
        for (const auto& Entry : std::filesystem::directory_iterator(Folder + "/img")) {
            Saved = Saved || ReadFile(Entry.path()) == Picture;
        }
        EXPECT_TRUE(Saved);
        // Exactly these two requests, in this order: a repeated request or a second run would show
        // up here.
        EXPECT_EQ(Routes.Targets(), (std::vector<std::string>{"/x/page.html", "/x/a.jpg"}));
    }

    const std::string Picture = RandomBytes(60000, 31);
    std::string Display;
    pid_t Xvfb{0};
    pid_t Program{0};
    TRoutes Routes;
    // Declared after Routes and so destroyed before it, which keeps the routes in place for as
    // long as the server that uses their router exists.
    TLoopbackServer Server;
};

TEST_F(WindowProgramTest, RunStartsAtOnceAndEndsWithTheShellOpeningTheRunFolder) {
    StartProgram({"--run", Url("/x/page.html")});
    const std::string Folder = WaitForOpenedFolder();
    ASSERT_FALSE(Folder.empty()) << ReadFile(Dir.File("tarvo.err"));
    ExpectHarvest(Folder);
}

TEST_F(WindowProgramTest, AddressAloneFillsTheBoxAndWaitsForThePress) {
    StartProgram({Url("/x/page.html")});
    // Waits until the window with this title is visible and prints its id, which the next lines
    // take from the first line of the output. Each XDoTool call overwrites that file, so it has to
    // be read before the next call.
    ASSERT_EQ(XDoTool({"search", "--sync", "--onlyvisible", "--name", "^Tarvo V1\\.0$"}), 0);
    const std::string Window = ReadFile(Dir.File("xdotool.out"));
    const std::string Id = Window.substr(0, Window.find('\n'));
    // That nothing happens can only be shown by waiting: a run started by mistake gets a second to
    // send its first request.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(Routes.Heads().empty()) << "a run started without a press";

    // The address box lies at (5, 10) to (302, 31) of the window; Enter there presses the
    // button with the box's text.
    ASSERT_EQ(XDoTool({"mousemove", "--window", Id, "60", "20", "click", "1"}), 0);
    // No window manager runs on this display to hand out the keyboard focus, so it is set
    // directly. The status is not checked; the folder opened after the key press decides the test.
    XDoTool({"windowfocus", "--sync", Id});
    ASSERT_EQ(XDoTool({"key", "Return"}), 0);
    const std::string Folder = WaitForOpenedFolder();
    ASSERT_FALSE(Folder.empty()) << ReadFile(Dir.File("tarvo.err"));
    ExpectHarvest(Folder);
}

} // namespace

namespace {

// ---- Ending on signals ----

// The real program rendering a page that never settles, with its browser profiles made in a
// folder of the test's own.
class SignalProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        const char* Path = std::getenv("PATH");
        if (FindBrowser({}, Path != nullptr ? Path : "").empty()) {
            GTEST_SKIP() << "no chromium-headless-shell or chromium on PATH";
        }
        // "tmp" has to exist before the program starts: it becomes its TMPDIR, and Profiles lists
        // it.
        for (const char* Folder : {"app", "home", "tmp", "site"}) {
            std::filesystem::create_directories(Dir.File(Folder));
        }
        std::filesystem::copy_file(TARVO_PROGRAM, Dir.File("app/tarvo"));
        std::filesystem::permissions(Dir.File("app/tarvo"), std::filesystem::perms::owner_all);
        std::ofstream(Dir.File("app/tarvo.ini"), std::ios::binary)
            << "save=" << Dir.File("save") << "/\r\nrender=1\r\nrender_wait=60\r\n";
        // Every 100 ms the script adds a picture under a new address (p.png?0, p.png?1 and so on),
        // so requests keep coming and the page does not fall quiet.
        std::ofstream(Dir.File("site/forever.html"))
            << "<img src=\"a.png\"><script>let n = 0; setInterval(() => { const i = new Image(); "
               "i.src = 'p.png?' + n++; document.body.append(i); }, 100);</script>";
        std::ofstream(Dir.File("site/a.png")) << "not really a picture";
    }

    std::vector<std::string> Profiles() const {
        std::vector<std::string> Names;
        for (const auto& Entry : std::filesystem::directory_iterator(Dir.File("tmp"))) {
            const std::string Name = Entry.path().filename().string();
            if (Name.starts_with("tarvo-browser-")) {
                Names.push_back(Name);
            }
        }
        // Directory order is unspecified. Sorting allows a direct comparison with Kept, which is
        // written in sorted order.
        std::sort(Names.begin(), Names.end());
        return Names;
    }

    void MakeProfile(const std::string& Name, pid_t Owner) const {
        // The subfolder gives the profile some content, so removing it takes more than deleting an
        // empty folder.
        std::filesystem::create_directories(Dir.File("tmp/" + Name + "/Default"));
        std::ofstream(Dir.File("tmp/" + Name + "/tarvo-owner")) << Owner << "\n";
    }
};

TEST_F(SignalProgramTest, EndingSignalsEndTheRunAsClosingTheWindowDoes) {
    TNginxFixture Nginx(Dir.File("site"), "types { text/html html; image/png png; }");
    ASSERT_TRUE(Nginx.Running()) << Nginx.Error();
    // A folder of a Tarvo that is gone, one of a Tarvo still running (this test), and one whose
    // owner has not yet named itself.
    const pid_t Gone = Spawn({"true"}, EnvironmentWith({}), "/dev/null", "/dev/null");
    // The wait also reaps the child. Until then its number would still belong to a zombie process
    // rather than to one that is gone.
    ASSERT_EQ(WaitFor(Gone, 10s), 0);
    // The three folders are made once, before the loop. The first case has to clear the stale one;
    // the later cases show that the two others survive further starts and ends.
    MakeProfile("tarvo-browser-gone01", Gone);
    MakeProfile("tarvo-browser-alive1", ::getpid());
    std::filesystem::create_directories(Dir.File("tmp/tarvo-browser-new001"));
    const std::vector<std::string> Kept = {"tarvo-browser-alive1", "tarvo-browser-new001"};

    const struct {
        const char* Name;
        int Signal;
    } Cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Without this, files left by the previous signal's run could satisfy the checks below.
        std::filesystem::remove_all(Dir.File("save"));
        const pid_t Program =
            Spawn({Dir.File("app/tarvo"), "--run", Nginx.Url("/forever.html")},
                  EnvironmentWith(WithSuppressions({{"QT_QPA_PLATFORM", "offscreen"},
                                                    {"HOME", Dir.File("home")},
                                                    {"XDG_CONFIG_HOME", Dir.File("home/.config")},
                                                    {"TMPDIR", Dir.File("tmp")}})),
                  Dir.File("tarvo.out"), Dir.File("tarvo.err"));
        ASSERT_NE(Program, 0);
        // Rendering is under way once the browser has a profile folder of its own.
        const auto Deadline = std::chrono::steady_clock::now() + 30s;
        while (Profiles().size() <= Kept.size() && std::chrono::steady_clock::now() < Deadline) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_GT(Profiles().size(), Kept.size()) << ReadFile(Dir.File("tarvo.err"));
        std::this_thread::sleep_for(1s);
        ::kill(Program, Case.Signal);
        // Status 0 means that the program handled the signal and exited by itself. The default
        // action would give 143 for SIGTERM, 130 for SIGINT and 129 for SIGHUP.
        EXPECT_EQ(WaitFor(Program, 20s), 0);
        // The stale folder went at the start, the browser's own at the end.
        EXPECT_EQ(Profiles(), Kept);
        std::vector<std::string> Written;
        // The run folder is named after the current time, so the whole save root is searched by
        // file name. "index.htm" matters most: DiskFullTest expects a failed run to leave none, so
        // finding it shows that this run was brought to its end.
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(Dir.File("save"))) {
            Written.push_back(Entry.path().filename().string());
        }
        for (const char* File : {"url.txt", "log.txt", "index.htm"}) {
            EXPECT_NE(std::find(Written.begin(), Written.end(), File), Written.end()) << File;
        }
        // The program now ends through its own exit path, which a sanitizer build checks.
        const std::string Log = ReadFile(Dir.File("tarvo.err"));
        // "Sanitizer" matches the reports of the thread, address and leak checkers by their names;
        // the undefined behaviour checker marks its lines with "runtime error:" instead.
        for (const char* Report : {"Sanitizer", "runtime error:"}) {
            EXPECT_EQ(Log.find(Report), std::string::npos) << Log;
        }
    }
}

} // namespace
