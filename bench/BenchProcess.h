#pragma once

// Running a benchmark's child process and reading what it cost, shared by the benchmarks that
// compare a whole Get with curl.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

// A program's wall time and CPU time in seconds, and its peak resident memory in MiB.
struct TRun {
    double Seconds{0};
    double CpuSeconds{0};
    double PeakMiB{0};
    bool Ok{false};
};

inline TRun RunProgram(const std::string& Program, std::vector<std::string> Args) {
    std::vector<char*> argv;
    for (std::string& arg : Args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    TRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, Program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    auto seconds = [](const timeval& T) {
        return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) * 1e-6;
    };
    run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

inline double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    return Values[Values.size() / 2];
}

// Writes Size bytes (a multiple of 1 MiB) of xorshift noise, piece by piece: the children's peak
// memory is read from their resource use, which would also show a large peak of this process
// from before they were started.
inline void WriteRandomFile(const std::string& Path, int64_t Size) {
    constexpr int64_t Piece = int64_t{1} << 20;
    std::ofstream file(Path, std::ios::binary);
    std::vector<uint64_t> piece(Piece / 8);
    uint64_t x = 88172645463325252ull;
    for (int64_t written = 0; written < Size; written += Piece) {
        for (uint64_t& word : piece) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        file.write(reinterpret_cast<const char*>(piece.data()), Piece);
    }
}
