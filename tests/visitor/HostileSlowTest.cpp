// Hostile servers against the production bounds and waits: a gibibyte to inflate, half a
// minute between bytes.

#include "GzipBomb.h"
#include "VisitorTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "visitor/UVisitor.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using TServer = TLoopbackServer;

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"), -1 when it cannot be read.
int64_t StatusBytes(const std::string& Field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(Field + ":")) {
            return std::stoll(line.substr(Field.size() + 1)) * 1024;
        }
    }
    return -1;
}

TEST(HostileSlow, ABombOfSeveralGibibytesStopsAtTheDefaultBodyBound) {
    const std::string bomb = GzipBomb(6 << 10);
    TServer server;
    server.Enqueue({TServer::ReadHead(),
                    TServer::Send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                  std::to_string(bomb.size()) + "\r\n\r\n" + bomb)});
    server.Enqueue({TServer::ReadHead(), TServer::Send("HTTP/1.1 200 OK\r\n\r\nalive")});
    TVisitor v;
    const int64_t bound = v.Limits().MaxBodyBytes;
    ASSERT_EQ(bound, int64_t{1} << 30);
    TLineLog log(v);
    // Peak memory from here on: writing 5 resets the kernel's high-water mark.
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t before = StatusBytes("VmRSS");

    const std::string text = v.Get("http://127.0.0.1:" + server.PortText() + "/bomb");
    EXPECT_EQ(static_cast<int64_t>(text.size()), bound);
    EXPECT_EQ(v.Body()->Size(), bound);
    EXPECT_EQ(v.RawBody()->Size(), static_cast<int64_t>(bomb.size()));
    EXPECT_TRUE(v.Error());
    EXPECT_EQ(v.StatusCode(), "200");
    std::vector<std::string> failures;
    for (const std::string& line : log.Masked()) {
        if (line.starts_with("[ STAMP ]")) {
            failures.push_back(line);
        }
    }
    EXPECT_EQ(failures, std::vector<std::string>{"[ STAMP ] Decoding Error."});
    // The bounded body and the page text made from it, not the six gibibytes the stream holds.
    const int64_t peak = StatusBytes("VmHWM");
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 2 * bound + (int64_t{256} << 20)) << "peak " << peak;

    EXPECT_EQ(v.Get("http://127.0.0.1:" + server.PortText() + "/next"), "alive");
    EXPECT_FALSE(v.Error());
}

TEST(HostileSlow, AByteEveryTwentyNineSecondsIsNeverGivenUp) {
    TServer server;
    server.Enqueue({TServer::ReadHead(),
                    TServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n"),
                    TServer::SendPieces("abc", 1, 29000)});
    TVisitor v;
    ASSERT_EQ(v.Limits().WaitTimeout, 30000);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(v.Get("http://127.0.0.1:" + server.PortText() + "/drip"), "abc");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(58));
    EXPECT_EQ(v.StatusCode(), "200");
    EXPECT_FALSE(v.Error());
}

} // namespace
