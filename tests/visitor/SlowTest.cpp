// The production wait, in real time.

#include "tests/support/LoopbackServer.h"
#include "visitor/UVisitor.h"

#include <chrono>
#include <gtest/gtest.h>

namespace {

using TServer = TLoopbackServer;

TEST(SlowWait, ABodyWithoutLengthEndsThirtySecondsAfterItsLastByte) {
    TServer server;
    // The reply names no length and the server then holds the connection open, so the visitor's
    // own wait has to end the body.
    server.Enqueue(
        {TServer::ReadHead(), TServer::Send("HTTP/1.1 200 OK\r\n\r\nabc"), TServer::Hold()});
    TVisitor v;
    EXPECT_EQ(v.Limits().WaitTimeout, 30000);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(v.Get("http://127.0.0.1:" + server.PortText() + "/"), "abc");
    const auto waited = std::chrono::steady_clock::now() - started;
    // The clock starts before Get, so this covers the whole request; the bound sits 100 ms under
    // the 30000 ms limit.
    EXPECT_GE(waited, std::chrono::milliseconds(29900));
    EXPECT_EQ(v.StatusCode(), "200");
    EXPECT_FALSE(v.Error());
}

} // namespace
