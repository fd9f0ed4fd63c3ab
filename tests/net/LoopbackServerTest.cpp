/*
 * Exercises the scripted loopback server through real TSocketClient connections. A connection gets
 * its script from a router that sees the request head, from a queue in the order of accepting, or
 * from the default. The client's receives are kept apart, so that pauses between sent pieces show
 * as separate entries, and what the server recorded is read after WaitIdle.
 */
#include "tests/support/LoopbackServer.h"

#include "net/USockets.h"
#include "tests/net/SocketLog.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using ::testing::ElementsAre;
using TServer = TLoopbackServer;

namespace {

// Everything the server sends until it closes, one entry per receive.
std::vector<std::string> ReadPieces(TSocketClient& Client) {
    std::vector<std::string> pieces;
    char buffer[256];
    // Both a closed peer and five silent seconds end the loop, so a server that never closes
    // delays a test but does not hang it.
    while (Client.WaitForInput(5000)) {
        const int got = Client.ReceiveData(buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        pieces.emplace_back(buffer, static_cast<size_t>(got));
    }
    return pieces;
}

} // namespace

TEST(LoopbackServer, RoutesEachConnectionByItsWholeRequestHeadAndRecordsIt) {
    TServer server;
    server.SetRouter([](const std::string& Head) -> TServer::TScript {
        if (Head.rfind("GET /page ", 0) == 0 && Head.find("\r\n\r\n") != std::string::npos) {
            return {TServer::Send("HTTP/1.1 200 OK\r\n\r\npage"), TServer::Close()};
        }
        return {TServer::Send("HTTP/1.1 404 Not Found\r\n\r\n"), TServer::Close()};
    });
    std::vector<std::string> answers;
    for (const std::string path : {"/page", "/a.jpg"}) {
        TSocketClient client;
        PointAt(client, server);
        client.Open();
        // The head comes in two parts; the router must see both.
        client.SendText("GET " + path + " HTTP/1.1\r\n");
        // The pause gives the first part time to arrive alone. A router asked too early would find
        // no blank line and answer /page with 404.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        client.SendText("Host: h\r\n\r\n");
        std::string answer;
        for (const auto& piece : ReadPieces(client)) {
            answer += piece;
        }
        answers.push_back(answer);
    }
    EXPECT_THAT(answers,
                ElementsAre("HTTP/1.1 200 OK\r\n\r\npage", "HTTP/1.1 404 Not Found\r\n\r\n"));
    ASSERT_TRUE(server.WaitIdle(2, 5000));
    EXPECT_EQ(server.ConnectionCount(), 2);
    EXPECT_EQ(server.Received(0), "GET /page HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(server.Received(1), "GET /a.jpg HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST(LoopbackServer, RunsQueuedScriptsInAcceptOrderThenTheDefault) {
    TServer server;
    server.Enqueue({TServer::SendPieces("abcdef", 2, 40)});
    // Close ends the exchange, so the text queued behind it must not reach the client.
    server.Enqueue({TServer::Send("second"), TServer::Close(), TServer::Send("never")});
    std::vector<std::vector<std::string>> heard;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        TSocketClient client;
        PointAt(client, server);
        client.Open();
        heard.push_back(ReadPieces(client));
        if (i == 0) {
            // Three pieces have two pauses of 40 ms between them, 80 in all; the bound of 75
            // leaves a little room.
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(75))
                << "the pieces were not paused";
        }
    }
    EXPECT_THAT(heard[0], ElementsAre("ab", "cd", "ef"));
    EXPECT_THAT(heard[1], ElementsAre("second"));
    // Only two scripts were queued, so this connection got the default, which sends no bytes.
    EXPECT_TRUE(heard[2].empty());
}
