// Many requests to one origin on loopback: a local nginx, reached through a relay of its own that
// holds nothing and counts the connections each client opens. Over HTTP and over HTTPS, one
// visitor fetches every picture one after another with a connection of its own for each, then
// with kept-alive connections from a pool, against curl fetching the same addresses in one
// process over one kept connection. Each client's time is printed beside the connections it
// opened. Goal: with kept-alive connections, at most 1 ms a request beyond curl.
// Usage: bench_visitor_keepalive [http] [https] (both when none is named).

#include "bench/BenchProcess.h"
#include "net/TlsTransport.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/Relay.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "visitor/UConnectionPool.h"
#include "visitor/UVisitor.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int Requests = 200;
constexpr size_t PictureBytes = 16 * 1024;
constexpr double GoalMs = 1.0;
// Each client runs this many times; the median counts.
constexpr int Rounds = 3;

struct TTiming {
    double Seconds{0};
    int Connections{0};
    bool Ok{true};
};

std::vector<std::string> Urls(const std::string& Scheme, const TRelay& Relay) {
    std::vector<std::string> urls;
    for (int i = 0; i < Requests; ++i) {
        urls.push_back(Scheme + "://127.0.0.1:" + Relay.PortText() + "/" + std::to_string(i) +
                       ".jpg");
    }
    return urls;
}

TTiming Visit(const std::string& Scheme, uint16_t Port, bool Kept) {
    std::vector<double> times;
    TTiming timing;
    for (int round = 0; round < Rounds; ++round) {
        TRelay relay(Port, 0ms);
        TVisitor v;
        if (Kept) {
            v.SetConnectionPool(std::make_shared<TConnectionPool>());
        }
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& url : Urls(Scheme, relay)) {
            v.Get(url);
            timing.Ok = timing.Ok && !v.Error() && v.Body()->Size() == PictureBytes;
        }
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        timing.Connections = relay.Connections();
    }
    timing.Seconds = Median(times);
    return timing;
}

TTiming Curl(const std::string& Scheme, uint16_t Port) {
    std::vector<double> times;
    TTiming timing;
    for (int round = 0; round < Rounds; ++round) {
        TRelay relay(Port, 0ms);
        std::vector<std::string> args{"curl", "-s", "--fail", "--cacert",
                                      TTestCertificates::Shared().CaFile()};
        for (const std::string& url : Urls(Scheme, relay)) {
            args.insert(args.end(), {"-o", "/dev/null", url});
        }
        const TRun run = RunProgram("/usr/bin/curl", args);
        timing.Ok = timing.Ok && run.Ok;
        times.push_back(run.Seconds);
        timing.Connections = relay.Connections();
    }
    timing.Seconds = Median(times);
    return timing;
}

void Line(const char* Client, const TTiming& T) {
    std::printf("  %-34s %7.3f s  %6.3f ms a request  %4d connections%s\n", Client, T.Seconds,
                T.Seconds * 1000 / Requests, T.Connections, T.Ok ? "" : "  (a request FAILED)");
}

bool Run(const std::string& Scheme, uint16_t Port) {
    std::printf("%s, %d requests of %zu KiB to one origin:\n", Scheme.c_str(), Requests,
                PictureBytes / 1024);
    const TTiming curl = Curl(Scheme, Port);
    Line("curl, one process", curl);
    const TTiming own = Visit(Scheme, Port, false);
    Line("visitor, a connection per request", own);
    const TTiming kept = Visit(Scheme, Port, true);
    Line("visitor, kept-alive connections", kept);
    const double beyond = (kept.Seconds - curl.Seconds) * 1000 / Requests;
    const bool met = beyond <= GoalMs && kept.Ok && curl.Ok && own.Ok;
    std::printf("  kept-alive beyond curl: %.3f ms a request (goal <= %.1f ms): %s\n", beyond,
                GoalMs, met ? "met" : "MISSED");
    return met;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> schemes(argv + 1, argv + argc);
    if (schemes.empty()) {
        schemes = {"http", "https"};
    }
    const TTestCertificates& certificates = TTestCertificates::Shared();
    if (!certificates.Error().empty() || !AddTrustedCertificateFile(certificates.CaFile())) {
        std::printf("no test certificates: %s\n", certificates.Error().c_str());
        return 1;
    }
    TTempDir root;
    for (int i = 0; i < Requests; ++i) {
        std::ofstream(root.File(std::to_string(i) + ".jpg"), std::ios::binary)
            << RandomBytes(PictureBytes, static_cast<unsigned>(i));
    }
    const auto pair = certificates.Valid();
    TNginxFixture nginx(root.Path().string(), {}, TNginxTls{pair.Certificate, pair.Key});
    if (!nginx.Running()) {
        std::printf("nginx did not start: %s\n", nginx.Error().c_str());
        return 1;
    }
    bool ok = true;
    for (const std::string& scheme : schemes) {
        ok = Run(scheme, scheme == "https" ? nginx.TlsPort() : nginx.Port()) && ok;
    }
    return ok ? 0 : 1;
}
