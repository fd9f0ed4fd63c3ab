#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// A child program in a process group of its own, so that it and every process it starts can be
// ended together. The child's standard input, output and error are /dev/null; the descriptors
// handed to Start become its descriptors 3, 4 and so on, and no other descriptor of ours is
// passed on unless the caller left it inheritable.
class TChildProcess {
public:
    TChildProcess() = default;
    // Ends the group and reaps the child, as Kill does.
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts Program with Arguments (without the program's own name), searching nothing: the
    // program is a path. False with the error's text when it could not be started.
    bool Start(const std::string& Program, const std::vector<std::string>& Arguments,
               const std::vector<int>& ChildFds, std::string* Error = nullptr);

    pid_t Pid() const { return FPid; }
    bool Running() const { return FPid > 0; }
    // Sends SIGKILL to the whole group and reaps the child; then waits up to Linger for the
    // rest of the group to be gone. Does nothing when no child runs.
    void Kill(std::chrono::milliseconds Linger = std::chrono::milliseconds(500));
    // True when the child has ended (and is reaped); waits at most Limit.
    bool WaitExit(std::chrono::milliseconds Limit);

private:
    pid_t FPid{-1};
    bool FReaped{false};
};

// The processes of the group Group that still run (zombies left out), read from /proc.
std::vector<pid_t> GroupMembers(pid_t Group);
// True while some process of the group Group still runs; zombies count as ended.
bool GroupAlive(pid_t Group);
// The first of the executables Names found on the search path Path (a PATH value); empty when
// none is.
std::string FindOnPath(const std::vector<std::string>& Names, const std::string& Path);
