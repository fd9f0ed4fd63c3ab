#include "net/USockets.h"
#include "tests/support/LoopbackAddress.h"
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Reads a response head of N header lines with ReceiveUntil, as the HTTP visitor reads one, and
// compares it with two references over the same bytes on the same loopback: the same
// peek-then-receive algorithm on a bare descriptor (the floor for this algorithm), and plain
// 4096-byte receives (the floor for moving the bytes at all). The time per line must stay flat
// from 10 000 to 100 000 lines: anything quadratic shows there at once.

namespace {

std::string HeaderLines(int Count) {
    std::string wire;
    for (int i = 0; i < Count; ++i) {
        wire += "X-Header-" + std::to_string(i) + ": some header value\r\n";
    }
    return wire + "\r\n";
}

struct TServed {
    explicit TServed(int Lines) : Wire(HeaderLines(Lines)) {
        Server.SetDefaultScript({TLoopbackServer::Send(Wire), TLoopbackServer::Close()});
    }
    std::string Wire;
    TLoopbackServer Server;
};

void Report(benchmark::State& State, int Lines) {
    State.counters["lines/s"] = benchmark::Counter(static_cast<double>(Lines),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    State.counters["ns/line"] = benchmark::Counter(static_cast<double>(Lines) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_ReceiveUntil(benchmark::State& State) {
    const int lines = static_cast<int>(State.range(0));
    TServed served(lines);
    for (auto _ : State) {
        TSocketClient client;
        client.SetRemoteHost("127.0.0.1");
        client.SetRemotePort(served.Server.PortText());
        client.Open();
        // A delimiter split over two peeks joins two lines into one, so the bytes are counted.
        size_t got = 0;
        for (std::string line; !(line = client.ReceiveUntil("\r\n")).empty();) {
            got += line.size() + 2;
        }
        if (got + 2 != served.Wire.size()) {
            State.SkipWithError("bytes were lost");
            break;
        }
    }
    Report(State, lines);
}

void BM_RawPeekReceiveReference(benchmark::State& State) {
    const int lines = static_cast<int>(State.range(0));
    TServed served(lines);
    for (auto _ : State) {
        const int fd = ConnectLoopback(served.Server.Port());
        size_t got = 0;
        std::string line;
        char piece[512];
        for (;;) {
            const ssize_t peeked = ::recv(fd, piece, sizeof piece - 1, MSG_PEEK);
            if (peeked <= 0) {
                break;
            }
            const void* end = ::memmem(piece, static_cast<size_t>(peeked), "\r\n", 2);
            const size_t take = end != nullptr
                                    ? static_cast<size_t>(static_cast<const char*>(end) - piece)
                                    : static_cast<size_t>(peeked);
            line.append(piece, take);
            ::recv(fd, piece, end != nullptr ? take + 2 : take, 0);
            if (end != nullptr) {
                if (line.empty()) {
                    break;
                }
                got += line.size() + 2;
                line.clear();
            }
        }
        ::close(fd);
        if (got + 2 != served.Wire.size()) {
            State.SkipWithError("bytes were lost");
            break;
        }
    }
    Report(State, lines);
}

void BM_RawBlockReference(benchmark::State& State) {
    const int lines = static_cast<int>(State.range(0));
    TServed served(lines);
    for (auto _ : State) {
        const int fd = ConnectLoopback(served.Server.Port());
        size_t total = 0;
        char block[4096];
        for (ssize_t got; (got = ::recv(fd, block, sizeof block, 0)) > 0;) {
            total += static_cast<size_t>(got);
        }
        ::close(fd);
        if (total != served.Wire.size()) {
            State.SkipWithError("bytes were lost");
            break;
        }
    }
    Report(State, lines);
}

} // namespace

BENCHMARK(BM_ReceiveUntil)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawPeekReceiveReference)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RawBlockReference)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
