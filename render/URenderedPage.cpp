// The headless browser as a process of its own: found, started with a private profile, driven
// through one rendering, and ended with its profile removed.

#include "render/URenderedPage.h"

#include "platform/ChildProcess.h"
#include "platform/StringList.h"
#include "render/UDevToolsSession.h"
#include "render/URendering.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

// The file in a profile folder that names the process that made it.
constexpr const char* OwnerFile = "tarvo-owner";
constexpr std::string_view ProfilePrefix = "tarvo-browser-";

// A write to a browser that has gone raises SIGPIPE; kept pending on the rendering's thread, it
// only makes the write fail, and it is dropped with the thread.
void BlockPipeSignal() {
    sigset_t Pipe;
    sigemptyset(&Pipe);
    sigaddset(&Pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
}

// A new private profile folder in Folder (empty: the system's temporary folder); empty, with
// Error set, when none could be made.
std::string MakeProfileFolder(const std::string& Folder, std::string& Error) {
    std::error_code Code;
    const std::filesystem::path Temp =
        Folder.empty() ? std::filesystem::temp_directory_path(Code) : std::filesystem::path(Folder);
    std::string Template = (Temp / (std::string(ProfilePrefix) + "XXXXXX")).string();
    if (::mkdtemp(Template.data()) == nullptr) {
        Error = std::strerror(errno);
        return {};
    }
    return Template;
}

std::vector<std::string> BrowserArguments(const std::string& Profile, bool NoSandbox) {
    std::vector<std::string> Arguments = {
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + Profile,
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
    if (NoSandbox) {
        Arguments.emplace_back("--no-sandbox");
    }
    Arguments.emplace_back("about:blank");
    return Arguments;
}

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

void TRenderedPage::Start(const std::string& Address, std::function<void()> Finished) {
    FThread = std::thread([this, Address, Finished = std::move(Finished)] {
        Execute(Address);
        if (Finished) {
            Finished();
        }
    });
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
    BlockPipeSignal();
    // The bound counts from here: starting the browser is part of the phase.
    const auto Begin = TClock::now();
    const std::string Browser = FindBrowser(FSettings.Browser, FSettings.SearchPath);
    if (Browser.empty()) {
        FResult.Outcome = TRenderOutcome::roNoBrowser;
        FDone.store(true, std::memory_order_release);
        return;
    }
    FResult.Detail = Browser;
    std::string Error;
    const std::string Profile = MakeProfileFolder(FSettings.TempFolder, Error);
    if (Profile.empty()) {
        FResult.Outcome = TRenderOutcome::roStartFailed;
        FResult.Detail = Error;
        FDone.store(true, std::memory_order_release);
        return;
    }
    {
        const std::lock_guard Guard(FLock);
        FProfile = Profile;
    }
    // Tells a later Tarvo whether the folder's owner is still there.
    std::ofstream(std::filesystem::path(Profile) / OwnerFile) << ::getpid() << '\n';
    RunBrowser(Browser, Profile, Address, Begin);
    std::error_code Code;
    std::filesystem::remove_all(Profile, Code);
    FDone.store(true, std::memory_order_release);
}

void TRenderedPage::RunBrowser(const std::string& Browser, const std::string& Profile,
                               const std::string& Address, TClock::time_point Begin) {
    int ToBrowser[2] = {-1, -1};
    int FromBrowser[2] = {-1, -1};
    TChildProcess Child;
    bool Started = ::pipe2(ToBrowser, O_CLOEXEC) == 0 && ::pipe2(FromBrowser, O_CLOEXEC) == 0;
    std::string Error = Started ? std::string() : std::strerror(errno);
    if (Started) {
        Started = Child.Start(Browser, BrowserArguments(Profile, FSettings.NoSandbox),
                              {ToBrowser[0], FromBrowser[1]}, &Error);
    }
    // The browser's ends are its own now.
    for (int* Fd : {&ToBrowser[0], &FromBrowser[1]}) {
        if (*Fd >= 0) {
            ::close(*Fd);
            *Fd = -1;
        }
    }
    if (Started) {
        FGroup.store(Child.Pid(), std::memory_order_release);
        ::fcntl(ToBrowser[1], F_SETFL, ::fcntl(ToBrowser[1], F_GETFL) | O_NONBLOCK);
        TDevToolsSession Session(ToBrowser[1], FromBrowser[0], FWakeRead, &FStop,
                                 TDevToolsSession::DefaultMaxMessage, FSettings.CallLimit);
        TRendering(FSettings, Session, FResult, Begin).Run(Address);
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

int RemoveStaleProfiles(const std::string& Folder) {
    std::error_code Code;
    const std::filesystem::path Root =
        Folder.empty() ? std::filesystem::temp_directory_path(Code) : std::filesystem::path(Folder);
    int Removed = 0;
    std::vector<std::filesystem::path> Stale;
    for (std::filesystem::directory_iterator It(Root, Code), End; !Code && It != End;
         It.increment(Code)) {
        const std::string Name = It->path().filename().string();
        if (Name.rfind(ProfilePrefix, 0) != 0 || !It->is_directory(Code)) {
            continue;
        }
        pid_t Owner = 0;
        // A folder made by a Tarvo that has not yet named itself in it belongs to someone.
        if (!(std::ifstream(It->path() / OwnerFile) >> Owner) || Owner <= 0) {
            continue;
        }
        if (::kill(Owner, 0) != 0 && errno == ESRCH) {
            Stale.push_back(It->path());
        }
    }
    for (const auto& Path : Stale) {
        if (std::filesystem::remove_all(Path, Code) > 0 && !Code) {
            ++Removed;
        }
    }
    return Removed;
}
