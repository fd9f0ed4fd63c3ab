// The visitor's own bound on a TLS handshake, waited out in real time.

#include "VisitorTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "visitor/UVisitor.h"

#include <cerrno>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::Contains;

// Connects a visitor that keeps its default limits to a server whose script only holds the
// connection, and checks that Get returns by itself with no status and one of its log lines naming
// the timeout.
TEST(HttpsSlow, AServerThatStallsTheHandshakeIsGivenUpAfterThirtySeconds) {
    TLoopbackServer silent;
    silent.SetDefaultScript({TLoopbackServer::Hold()});
    TVisitor v;
    TLineLog log(v);
    const auto start = std::chrono::steady_clock::now();
    v.Get("https://127.0.0.1:" + silent.PortText() + "/a.jpg");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::seconds(30));
    // The ten seconds above the bound leave room for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(40));
    EXPECT_EQ(v.StatusCode(), "");
    EXPECT_TRUE(v.Error());
    EXPECT_THAT(log.Lines(),
                Contains("[ERROR] CODE:" + std::to_string(ETIMEDOUT) +
                         " TLS: the server did not complete the handshake within 30000 ms"));
}
