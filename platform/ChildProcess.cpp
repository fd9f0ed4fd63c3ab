/*
 * Launches a program with posix_spawn as the leader of a new process group, watches for its end
 * and kills the group. Start stores the pid, which doubles as the group id, so Kill can signal
 * -FPid and reach helpers too. WaitExit reaps the child but leaves FPid set; Kill clears it, so a
 * held child must go through Kill before another Start. Kill's linger polls GroupAlive, which
 * probes with signal 0 and then has GroupMembers scan /proc.
 */
#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int FirstChildFd = 3;
// Far above the child's numbered descriptors, so that no copy lands on its own target number,
// where dup2 would leave the close-on-exec flag set.
constexpr int SpareFdFloor = 64;

class TSpawnActions {
public:
    TSpawnActions() { posix_spawn_file_actions_init(&FActions); }
    ~TSpawnActions() { posix_spawn_file_actions_destroy(&FActions); }
    TSpawnActions(const TSpawnActions&) = delete;
    TSpawnActions& operator=(const TSpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &FActions; }

private:
    posix_spawn_file_actions_t FActions;
};

class TSpawnAttributes {
public:
    TSpawnAttributes() { posix_spawnattr_init(&FAttributes); }
    ~TSpawnAttributes() { posix_spawnattr_destroy(&FAttributes); }
    TSpawnAttributes(const TSpawnAttributes&) = delete;
    TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
    posix_spawnattr_t* Get() { return &FAttributes; }

private:
    posix_spawnattr_t FAttributes;
};

} // namespace

TChildProcess::~TChildProcess() {
    // With no linger the child is still reaped, but the rest of the group is not waited for.
    Kill(std::chrono::milliseconds(0));
}

bool TChildProcess::Start(const std::string& Program, const std::vector<std::string>& Arguments,
                          const std::vector<int>& ChildFds, std::string* Error) {
    // Copying first protects the sources: with ChildFds {4, 3}, a direct dup2 of 4 onto 3 would
    // destroy the descriptor still to be copied onto 4. The copies are close-on-exec and vanish at
    // exec, while the numbers dup2 makes stay open.
    std::vector<int> Spares;
    auto CloseSpares = [&Spares] {
        for (const int Fd : Spares) {
            ::close(Fd);
        }
    };
    for (const int Fd : ChildFds) {
        const int Spare = ::fcntl(Fd, F_DUPFD_CLOEXEC, SpareFdFloor);
        if (Spare < 0) {
            // errno is read before CloseSpares, whose close calls may change it.
            if (Error != nullptr) {
                *Error = std::strerror(errno);
            }
            CloseSpares();
            return false;
        }
        Spares.push_back(Spare);
    }
    TSpawnActions Actions;
    posix_spawn_file_actions_addopen(Actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(Actions.Get(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(Actions.Get(), 2, "/dev/null", O_WRONLY, 0);
    for (size_t I = 0; I < Spares.size(); ++I) {
        posix_spawn_file_actions_adddup2(Actions.Get(), Spares[I],
                                         FirstChildFd + static_cast<int>(I));
    }
    TSpawnAttributes Attributes;
    // The child would otherwise inherit this thread's blocked signals, and an ignored SIGPIPE
    // would stay ignored across exec.
    sigset_t Empty;
    sigemptyset(&Empty);
    sigset_t Defaults;
    sigemptyset(&Defaults);
    sigaddset(&Defaults, SIGPIPE);
    posix_spawnattr_setsigmask(Attributes.Get(), &Empty);
    posix_spawnattr_setsigdefault(Attributes.Get(), &Defaults);
    // Group 0 means a new group numbered after the child's pid, set before exec so that processes
    // it starts inherit it. These attributes count only through the flags below.
    posix_spawnattr_setpgroup(Attributes.Get(), 0);
    posix_spawnattr_setflags(Attributes.Get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                   POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> Argv;
    Argv.push_back(const_cast<char*>(Program.c_str()));
    for (const std::string& Argument : Arguments) {
        Argv.push_back(const_cast<char*>(Argument.c_str()));
    }
    Argv.push_back(nullptr);
    pid_t Pid = -1;
    // posix_spawn returns the error number itself, so the text comes from Result, not errno.
    const int Result =
        ::posix_spawn(&Pid, Program.c_str(), Actions.Get(), Attributes.Get(), Argv.data(), environ);
    CloseSpares();
    if (Result != 0) {
        if (Error != nullptr) {
            *Error = std::strerror(Result);
        }
        return false;
    }
    FPid = Pid;
    FReaped = false;
    return true;
}

// Polls every 5 ms, checking the child before the clock, so a Limit of 0 still makes one check.
// ECHILD means there is no child left to wait for, which counts as ended.
bool TChildProcess::WaitExit(std::chrono::milliseconds Limit) {
    if (FPid <= 0) {
        return true;
    }
    if (FReaped) {
        return true;
    }
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (true) {
        int Status = 0;
        const pid_t Done = ::waitpid(FPid, &Status, WNOHANG);
        if (Done == FPid || (Done < 0 && errno == ECHILD)) {
            FReaped = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= Deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TChildProcess::Kill(std::chrono::milliseconds Linger) {
    if (FPid <= 0) {
        return;
    }
    // The group outlives the child when one of its helpers lingers, so the group is signalled
    // even when the child itself has already been reaped.
    ::kill(-FPid, SIGKILL);
    if (!FReaped) {
        int Status = 0;
        // This wait has no limit of its own: SIGKILL cannot be caught, and only an interrupted
        // call is repeated.
        while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
        }
        FReaped = true;
    }
    const auto Deadline = std::chrono::steady_clock::now() + Linger;
    while (GroupAlive(FPid) && std::chrono::steady_clock::now() < Deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // From here a second Kill, or the destructor, does nothing, even if the linger ran out with
    // members left.
    FPid = -1;
}

std::vector<pid_t> GroupMembers(pid_t Group) {
    std::vector<pid_t> Members;
    DIR* Folder = ::opendir("/proc");
    if (Folder == nullptr) {
        return Members;
    }
    while (const dirent* Entry = ::readdir(Folder)) {
        if (Entry->d_name[0] < '0' || Entry->d_name[0] > '9') {
            continue;
        }
        std::ifstream Stat(std::string("/proc/") + Entry->d_name + "/stat");
        std::string Line;
        std::getline(Stat, Line);
        // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
        const size_t Close = Line.rfind(')');
        // A process that ended during the scan leaves an empty line and is passed over here.
        if (Close == std::string::npos) {
            continue;
        }
        // For "42 (a) b) S 1 40" the text after the last parenthesis is " S 1 40": state S, parent
        // 1, group 40.
        std::istringstream Fields(Line.substr(Close + 1));
        char State = 0;
        long Parent = 0;
        long ProcessGroup = 0;
        if (Fields >> State >> Parent >> ProcessGroup && ProcessGroup == Group && State != 'Z' &&
            State != 'X') {
            Members.push_back(static_cast<pid_t>(std::atol(Entry->d_name)));
        }
    }
    ::closedir(Folder);
    return Members;
}

bool GroupAlive(pid_t Group) {
    // Signal 0 delivers nothing and only tests that the group exists; EPERM means it does but may
    // not be signalled. Zero is refused because kill would take it as the caller's own group.
    if (Group <= 0 || (::kill(-Group, 0) != 0 && errno != EPERM)) {
        return false;
    }
    // The group's zombies count for nothing: they are dead, and reaping those whose parent died
    // first is up to the system's first process, which may take its time. Without /proc the
    // signal's answer stands.
    if (::access("/proc/self/stat", R_OK) != 0) {
        return true;
    }
    return !GroupMembers(Group).empty();
}

std::string FindOnPath(const std::vector<std::string>& Names, const std::string& Path) {
    // Names rank above folders: the first name in the last folder beats the second name in the
    // first folder.
    for (const std::string& Name : Names) {
        size_t Begin = 0;
        // The test is <= so that a final empty entry counts: "/bin:" has size 5, and the second
        // round starts at 5 and yields ".".
        while (Begin <= Path.size()) {
            size_t End = Path.find(':', Begin);
            if (End == std::string::npos) {
                End = Path.size();
            }
            // An empty entry is the current folder, as the shell reads it.
            // (Built rather than assigned afterwards: GCC 12's -Wrestrict misreads the
            // assignment at -O3.)
            const std::string Folder =
                End > Begin ? Path.substr(Begin, End - Begin) : std::string(".");
            const std::string Candidate = Folder + "/" + Name;
            struct stat Info {};
            if (::stat(Candidate.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) &&
                ::access(Candidate.c_str(), X_OK) == 0) {
                return Candidate;
            }
            Begin = End + 1;
        }
    }
    return {};
}
