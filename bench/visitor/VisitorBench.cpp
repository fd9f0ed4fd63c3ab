// The visitor's three heavy paths, each measured side by side with a reference in the same run:
//   get      a Get of a 256 MiB file from a local nginx, against curl of the same file; each
//            fetch runs in a fresh process so that its wall time and peak memory are its own;
//   inflate  DecompressBody of a gzip HTML body inflating to 64 MiB, against a bare zlib loop
//            into a preallocated buffer;
//   chunks   DecodeChunked of 64 MiB in 8 KiB chunks, against a memcpy of the same bytes.
// inflate and chunks alternate the two sides and compare thread CPU time; get compares wall
// time of whole processes.
// Usage: bench_visitor [get|inflate|chunks]... (all three when none is named).

#include "bench/BenchProcess.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TempDir.h"
#include "tests/visitor/VisitorTestSupport.h"
#include "visitor/UVisitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>
#include <zlib.h>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int64_t MiB = int64_t{1} << 20;

// The CPU time the calling thread spends in Work, page faults included: on a machine shared
// with other work this is steadier than wall time, and both sides run on this one thread.
double SecondsOf(const std::function<void()>& Work) {
    auto now = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    };
    const double start = now();
    Work();
    return now() - start;
}

// The child side of the get benchmark: one request, then a check of what arrived.
int Fetch(const std::string& Url, const std::string& Mode, int64_t Expected) {
    TVisitor v;
    if (Mode == "get") {
        v.Get(Url);
    } else {
        v.SetAddress(Url);
        v.Connect();
    }
    const bool ok = !v.Error() && v.StatusCode() == "200" && v.Body()->Size() == Expected &&
                    v.RawBody()->Size() == Expected;
    return ok ? 0 : 1;
}

void BenchGet(const std::string& Self) {
    const int64_t size = 256 * MiB;
    TTempDir root;
    WriteRandomFile(root.File("big.bin"), size);
    TNginxFixture nginx(root.Path().string());
    if (!nginx.Running()) {
        std::printf("get: nginx did not start: %s\n", nginx.Error().c_str());
        return;
    }
    const std::string url = nginx.Url("/big.bin");
    const std::string expected = std::to_string(size);
    // One unmeasured round each, so that the file sits in the page cache for everyone.
    RunProgram("/usr/bin/curl", {"curl", "-s", "-o", "/dev/null", url});
    RunProgram(Self, {Self, "--fetch", url, "get", expected});

    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    std::vector<double> exchangeRatios;
    std::vector<double> getTimes;
    std::vector<double> curlTimes;
    std::vector<double> exchangeTimes;
    double getPeak = 0;
    double exchangePeak = 0;
    double curlPeak = 0;
    for (int i = 0; i < 7; ++i) {
        const TRun curl = RunProgram("/usr/bin/curl", {"curl", "-s", "-o", "/dev/null", url});
        const TRun get = RunProgram(Self, {Self, "--fetch", url, "get", expected});
        const TRun exchange = RunProgram(Self, {Self, "--fetch", url, "exchange", expected});
        if (!curl.Ok || !get.Ok || !exchange.Ok) {
            std::printf("get: a fetch failed (curl %d, Get %d, exchange %d)\n", curl.Ok, get.Ok,
                        exchange.Ok);
            return;
        }
        curlTimes.push_back(curl.Seconds);
        getTimes.push_back(get.Seconds);
        exchangeTimes.push_back(exchange.Seconds);
        ratios.push_back(get.Seconds / curl.Seconds);
        cpuRatios.push_back(get.CpuSeconds / curl.CpuSeconds);
        exchangeRatios.push_back(exchange.Seconds / curl.Seconds);
        getPeak = std::max(getPeak, get.PeakMiB);
        exchangePeak = std::max(exchangePeak, exchange.PeakMiB);
        curlPeak = std::max(curlPeak, curl.PeakMiB);
    }
    const double bound = 2.1 * static_cast<double>(size / MiB) + 64;
    const double ratio = Median(ratios);
    std::printf("get 256 MiB: Get %.3f s, curl %.3f s, median ratio %.2f x curl (goal <= 4): %s\n",
                Median(getTimes), Median(curlTimes), ratio, ratio <= 4 ? "met" : "MISSED");
    std::printf("get 256 MiB: exchange alone (SetAddress + Connect) %.3f s, median ratio %.2f x "
                "curl\n",
                Median(exchangeTimes), Median(exchangeRatios));
    std::printf("get 256 MiB: CPU time (user + system), median ratio Get / curl %.2f\n",
                Median(cpuRatios));
    std::printf("get 256 MiB: peak resident Get %.0f MiB, exchange alone %.0f MiB, curl %.0f MiB "
                "(bound 2.1 x body + 64 = %.0f MiB)\n",
                getPeak, exchangePeak, curlPeak, bound);
}

void BenchInflate() {
    const std::string page = SamplePage(static_cast<size_t>(64 * MiB));
    const std::string gzip = Deflate(page, TDeflateFormat::dfGzip);
    std::vector<char> target(page.size());
    std::memset(target.data(), 0, target.size());

    std::vector<double> ratios;
    std::vector<double> visitorTimes;
    std::vector<double> zlibTimes;
    TVisitor v;
    for (int i = 0; i < 15; ++i) {
        const double reference = SecondsOf([&] {
            z_stream zs{};
            inflateInit2(&zs, 47);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
            zs.avail_in = static_cast<uInt>(gzip.size());
            zs.next_out = reinterpret_cast<Bytef*>(target.data());
            zs.avail_out = static_cast<uInt>(target.size());
            while (inflate(&zs, Z_NO_FLUSH) == Z_OK) {
            }
            inflateEnd(&zs);
        });
        v.Body()->Clear();
        v.Body()->Write(gzip.data(), static_cast<int64_t>(gzip.size()));
        bool ok = false;
        const double visitor = SecondsOf([&] { ok = v.DecompressBody(); });
        if (!ok || v.Body()->View() != page || std::memcmp(target.data(), page.data(), 64) != 0) {
            std::printf("inflate: wrong result\n");
            return;
        }
        zlibTimes.push_back(reference);
        visitorTimes.push_back(visitor);
        ratios.push_back(visitor / reference);
    }
    const double ratio = Median(ratios);
    std::printf("inflate %.1f MiB gzip to 64 MiB: DecompressBody %.1f ms, bare inflate %.1f ms, "
                "median ratio %.3f (goal <= 1.15): %s\n",
                static_cast<double>(gzip.size()) / static_cast<double>(MiB),
                Median(visitorTimes) * 1000, Median(zlibTimes) * 1000, ratio,
                ratio <= 1.15 ? "met" : "MISSED");
}

void BenchChunks() {
    const size_t size = static_cast<size_t>(64 * MiB);
    const size_t chunk = 8192;
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>(i * 131 + (i >> 12));
    }
    std::string chunked;
    chunked.reserve(size + size / chunk * 10 + 16);
    for (size_t at = 0; at < size; at += chunk) {
        chunked += "2000\r\n";
        chunked.append(data, at, chunk);
        chunked += "\r\n";
    }
    chunked += "0\r\n\r\n";
    std::vector<char> target(size);
    std::memset(target.data(), 1, target.size());

    TVisitor v;
    v.RawBody()->Write(chunked.data(), static_cast<int64_t>(chunked.size()));
    std::vector<double> ratios;
    std::vector<double> decodeTimes;
    std::vector<double> copyTimes;
    for (int i = 0; i < 15; ++i) {
        const double reference =
            SecondsOf([&] { std::memcpy(target.data(), data.data(), data.size()); });
        bool ok = false;
        const double decode = SecondsOf([&] { ok = v.DecodeChunked(); });
        if (!ok || v.Body()->View() != data || target[size - 1] != data[size - 1]) {
            std::printf("chunks: wrong result\n");
            return;
        }
        copyTimes.push_back(reference);
        decodeTimes.push_back(decode);
        ratios.push_back(decode / reference);
    }
    const double ratio = Median(ratios);
    std::printf("chunks 64 MiB in 8 KiB: DecodeChunked %.1f ms, memcpy %.1f ms, median ratio "
                "%.2f (goal <= 3): %s\n",
                Median(decodeTimes) * 1000, Median(copyTimes) * 1000, ratio,
                ratio <= 3 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--fetch") == 0) {
        return Fetch(argv[2], argv[3], std::stoll(argv[4]));
    }
    std::vector<std::string> which(argv + 1, argv + argc);
    if (which.empty()) {
        which = {"get", "inflate", "chunks"};
    }
    for (const std::string& name : which) {
        if (name == "get") {
            BenchGet(std::filesystem::canonical("/proc/self/exe").string());
        } else if (name == "inflate") {
            BenchInflate();
        } else if (name == "chunks") {
            BenchChunks();
        } else {
            std::printf("unknown benchmark %s (get, inflate or chunks)\n", name.c_str());
            return 2;
        }
    }
    return 0;
}
