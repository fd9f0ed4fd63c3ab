// Reset from another thread while a request runs, as the stall watchdog does it.

#include "VisitorTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "visitor/UVisitor.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>

namespace {

using TServer = TLoopbackServer;
using namespace std::chrono_literals;

// What a given-up request must leave behind: the idle state, whatever it had read.
void ExpectGivenUp(const TVisitor& V) {
    EXPECT_TRUE(V.Aborted());
    EXPECT_FALSE(V.Busy());
    EXPECT_EQ(V.StatusCode(), "");
    EXPECT_EQ(V.Headers()->Count(), 0);
    EXPECT_EQ(V.RawBody()->Size(), 0);
    EXPECT_EQ(V.Body()->Size(), 0);
}

TEST(Reset, EndsAWaitOnASilentServerAtOnce) {
    TServer server;
    server.Enqueue({TServer::ReadHead(), TServer::Hold()});
    TVisitor v;
    // The production waits of 30 seconds: only the close can end this request early.
    auto request =
        std::async(std::launch::async, [&] { return v.Get("127.0.0.1:" + server.PortText()); });
    ASSERT_TRUE(server.WaitForConnections(1, 5000));
    std::this_thread::sleep_for(100ms);
    v.Reset();
    ASSERT_EQ(request.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(request.get(), "");
    ExpectGivenUp(v);
}

TEST(Reset, EndsABlockedConnect) {
    TServer server(TServer::TAcceptMode::amNeverAccept);
    ASSERT_TRUE(server.FillBacklog());
    TVisitor v;
    TLineLog log(v);
    auto request =
        std::async(std::launch::async, [&] { return v.Get("127.0.0.1:" + server.PortText()); });
    std::this_thread::sleep_for(200ms);
    v.Reset();
    ASSERT_EQ(request.wait_for(10s), std::future_status::ready);
    ExpectGivenUp(v);
    for (const std::string& line : log.Lines()) {
        EXPECT_NE(line, "[Info] 连接成功.");
    }
}

// Many requests, each met by one Reset at a random moment: before the request starts, while
// it connects, reads the head, reads the body, decodes, or after it has ended. Every request
// must either finish whole or be given up with nothing left behind; none may hang.
TEST(Reset, AtRandomMomentsNeverRacesTheWorker) {
    const std::string page = SamplePage(48 << 10);
    const std::string gzip = Deflate(page, TDeflateFormat::dfGzip);
    std::string chunked;
    for (size_t at = 0; at < gzip.size(); at += 700) {
        const std::string part = gzip.substr(at, 700);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        chunked += std::string(size) + "\r\n" + part + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const std::string plain =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
    const std::string coded =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + chunked;

    TServer server;
    server.SetRouter([&](const std::string& Head) {
        const std::string& response = Head.starts_with("GET /gzip") ? coded : plain;
        return TServer::TScript{TServer::SendPieces(response, 2048, 1)};
    });

    TVisitor v;
    TVisitorLimits limits;
    limits.WaitTimeout = 5000;
    v.SetLimits(limits);
    std::atomic<int64_t> received{0};
    v.SetOnProgress([&](TObject*, int64_t Current, int64_t) {
        received.store(Current, std::memory_order_relaxed);
    });

    std::mt19937 rng(20240307);
    std::uniform_int_distribution<int> delayUs(0, 35000);
    int whole = 0;
    int givenUpMidBody = 0;
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const auto delay = std::chrono::microseconds(delayUs(rng));
        received.store(0);
        std::thread watchdog([&] {
            std::this_thread::sleep_for(delay);
            v.Reset();
        });
        const auto started = std::chrono::steady_clock::now();
        const std::string path = i % 2 == 0 ? "/plain" : "/gzip";
        const std::string text = v.Get("http://127.0.0.1:" + server.PortText() + path);
        const auto took = std::chrono::steady_clock::now() - started;
        watchdog.join();

        // A request left waiting on a closed connection would sit out a whole wait.
        EXPECT_LT(took, std::chrono::milliseconds(limits.WaitTimeout - 1000));
        EXPECT_FALSE(v.Busy());
        if (text == page) {
            // The request ended before the Reset came, or the Reset came first and the request
            // then ran whole.
            ++whole;
            if (!v.Aborted()) {
                EXPECT_EQ(v.StatusCode(), "200");
                EXPECT_TRUE(v.Body()->View() == page) << v.Body()->Size() << " body bytes";
                EXPECT_FALSE(v.Error());
            }
        } else {
            EXPECT_EQ(text, "");
            EXPECT_TRUE(v.Aborted());
            const int64_t got = received.load();
            if (got > 0 && got < static_cast<int64_t>(plain.size()) / 2) {
                ++givenUpMidBody;
            }
        }
        // A Reset that came after the request started leaves the idle state behind.
        if (v.Aborted()) {
            ExpectGivenUp(v);
        }
    }
    // Both outcomes, and resets in the middle of a body, must actually have been exercised.
    EXPECT_GT(whole, 0);
    EXPECT_GT(givenUpMidBody, 0);
}

} // namespace
