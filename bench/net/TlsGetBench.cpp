// A Get of a 256 MiB file over HTTPS from a local nginx, against curl of the same file over
// HTTPS in the same run (goal: at most 4 x curl's wall time). The same pair over plain HTTP runs
// alongside, so that the cost of TLS itself shows. Every fetch runs in a fresh process, so that
// its wall time, CPU time and peak memory are its own.
// Usage: bench_tls_get

#include "bench/BenchProcess.h"
#include "net/TlsTransport.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "visitor/UVisitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int64_t MiB = int64_t{1} << 20;

// The child side: one Get, trusting the test authority, then a check of what arrived.
int Fetch(const std::string& Url, const std::string& CaFile, int64_t Expected) {
    if (!AddTrustedCertificateFile(CaFile)) {
        return 2;
    }
    TVisitor v;
    v.Get(Url);
    const bool ok = !v.Error() && v.StatusCode() == "200" && v.Body()->Size() == Expected;
    return ok ? 0 : 1;
}

struct TSide {
    std::vector<double> Times;
    std::vector<double> Ratios;
    std::vector<double> CpuRatios;
    double Peak{0};
};

void Bench(const std::string& Self) {
    const int64_t size = 256 * MiB;
    const TTestCertificates& certificates = TTestCertificates::Shared();
    if (!certificates.Error().empty()) {
        std::printf("certificates: %s\n", certificates.Error().c_str());
        return;
    }
    TTempDir root;
    WriteRandomFile(root.File("big.bin"), size);
    TNginxFixture nginx(root.Path().string(), {},
                        TNginxTls{certificates.Valid().Certificate, certificates.Valid().Key});
    if (!nginx.Running()) {
        std::printf("nginx did not start: %s\n", nginx.Error().c_str());
        return;
    }
    const std::string ca = certificates.CaFile();
    const std::string expected = std::to_string(size);
    const struct {
        const char* Name;
        std::string Url;
    } schemes[] = {
        {"https", "https://127.0.0.1:" + nginx.TlsPortText() + "/big.bin"},
        {"http", nginx.Url("/big.bin")},
    };
    for (const auto& scheme : schemes) {
        auto curl = [&] {
            return RunProgram("/usr/bin/curl",
                              {"curl", "-s", "-o", "/dev/null", "--cacert", ca, scheme.Url});
        };
        auto get = [&] { return RunProgram(Self, {Self, "--fetch", scheme.Url, ca, expected}); };
        // One unmeasured round each, so that the file sits in the page cache for everyone.
        curl();
        get();
        TSide gets;
        TSide curls;
        for (int i = 0; i < 7; ++i) {
            const TRun c = curl();
            const TRun g = get();
            if (!c.Ok || !g.Ok) {
                std::printf("%s: a fetch failed (curl %d, Get %d)\n", scheme.Name, c.Ok, g.Ok);
                return;
            }
            curls.Times.push_back(c.Seconds);
            gets.Times.push_back(g.Seconds);
            gets.Ratios.push_back(g.Seconds / c.Seconds);
            gets.CpuRatios.push_back(g.CpuSeconds / c.CpuSeconds);
            gets.Peak = std::max(gets.Peak, g.PeakMiB);
            curls.Peak = std::max(curls.Peak, c.PeakMiB);
        }
        const double ratio = Median(gets.Ratios);
        std::printf("%s 256 MiB: Get %.3f s, curl %.3f s, median ratio %.2f x curl (goal <= 4): "
                    "%s\n",
                    scheme.Name, Median(gets.Times), Median(curls.Times), ratio,
                    ratio <= 4 ? "met" : "MISSED");
        std::printf("%s 256 MiB: CPU time (user + system), median ratio Get / curl %.2f; peak "
                    "resident Get %.0f MiB, curl %.0f MiB\n",
                    scheme.Name, Median(gets.CpuRatios), gets.Peak, curls.Peak);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--fetch") == 0) {
        return Fetch(argv[2], argv[3], std::stoll(argv[4]));
    }
    Bench(std::filesystem::canonical("/proc/self/exe").string());
    return 0;
}
