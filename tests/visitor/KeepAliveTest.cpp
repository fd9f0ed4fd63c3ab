// Kept-alive connections: requests that share a connection pool go over one connection while
// the server lets them, open a new one whenever an answer says or shows that its connection is
// spent, send a request again when a kept connection turns out closed, and end at once when the
// run stops.

#include "VisitorTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/Relay.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustedCertificates.h"
#include "visitor/UConnectionPool.h"
#include "visitor/UVisitor.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using TServer = TLoopbackServer;
using TScript = TLoopbackServer::TScript;
using namespace std::chrono_literals;
using ::testing::IsEmpty;

std::string Answer(const std::string& Body, const std::string& Extra = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n" + Extra +
           "\r\n" + Body;
}

std::string BodyOf(const TVisitor& V) {
    return std::string(V.Body()->View());
}

std::string Url(const TServer& Server, const std::string& Path) {
    return "http://127.0.0.1:" + Server.PortText() + Path;
}

// The request heads in what a connection received, one per request.
std::vector<std::string> HeadsIn(const std::string& Received) {
    std::vector<std::string> heads;
    for (size_t at = 0, end = 0; (end = Received.find("\r\n\r\n", at)) != std::string::npos;
         at = end + 4) {
        heads.push_back(Received.substr(at, end + 4 - at));
    }
    return heads;
}

// The failure lines a request reported: socket error codes and time-stamped failures.
std::vector<std::string> FailureLines(const TLineLog& Log) {
    std::vector<std::string> lines = Log.Stamped();
    for (const std::string& line : Log.Lines()) {
        if (line.starts_with("[ERROR]")) {
            lines.push_back(line);
        }
    }
    return lines;
}

struct TKeptVisitor {
    explicit TKeptVisitor(
        std::shared_ptr<TConnectionPool> Shared = std::make_shared<TConnectionPool>())
        : Pool(std::move(Shared)) {
        TVisitorLimits limits;
        limits.WaitTimeout = 5000;
        Visitor.SetLimits(limits);
        Visitor.SetConnectionPool(Pool);
    }
    std::shared_ptr<TConnectionPool> Pool;
    TVisitor Visitor;
    TLineLog Log{Visitor};
};

} // namespace

// Every framing that ends an answer without the connection's close, each sent in small pieces
// so that the end of a chunked body is found across the pieces, one after the other over one
// connection.
TEST(KeepAlive, CarriesASequenceOfAnswersOverOneConnection) {
    const std::string picture = RandomBytes(20000, 7);
    const struct {
        const char* Name;
        std::string Response;
        std::string Body;
    } cases[] = {
        {.Name = "sized", .Response = Answer(picture), .Body = picture},
        {.Name = "chunked, extensions and trailers",
         .Response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "5;name=value\r\nhello\r\n"
                     "00C\r\n, kept world\r\n"
                     "0\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n",
         .Body = "hello, kept world"},
        {.Name = "chunked, no trailer",
         .Response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         .Body = "abc"},
        {.Name = "empty by its length", .Response = Answer(""), .Body = ""},
        {.Name = "no content",
         .Response = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n",
         .Body = ""},
        {.Name = "interim answer first",
         .Response = "HTTP/1.1 100 Continue\r\n\r\n" + Answer("after"),
         .Body = "after"},
        {.Name = "HTTP/1.0 that keeps alive",
         .Response = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
         .Body = "ok"},
        {.Name = "sized again", .Response = Answer(picture), .Body = picture},
    };
    TServer server;
    TScript script{TServer::ReadHead()};
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (i > 0) {
            script.push_back(TServer::NextHead());
        }
        script.push_back(TServer::SendPieces(cases[i].Response, 7, 0));
    }
    server.Enqueue(script);
    TKeptVisitor k;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Name);
        k.Visitor.Get(Url(server, "/" + std::to_string(i)));
        EXPECT_FALSE(k.Visitor.Error());
        EXPECT_FALSE(k.Visitor.Truncated());
        EXPECT_TRUE(BodyOf(k.Visitor) == cases[i].Body);
        EXPECT_EQ(k.Visitor.ConnectionRequest(), static_cast<int>(i) + 1);
        EXPECT_FALSE(k.Visitor.Resent());
    }
    EXPECT_EQ(server.ConnectionCount(), 1);
    const std::vector<std::string> heads = HeadsIn(server.Received(0));
    ASSERT_EQ(heads.size(), std::size(cases));
    // The head is the one-connection head without its Connection line, byte for byte.
    EXPECT_EQ(heads[0], "GET /0 HTTP/1.1\r\n"
                        "Accept: */*\r\n"
                        "Accept-Language: zh-CN,en;q=0.5\r\n"
                        "Accept-Encoding: gzip\r\n"
                        "User-Agent: zandrop.visitor/1.0 (Win32; x86; )\r\n"
                        "Host: 127.0.0.1:" +
                            server.PortText() + "\r\n\r\n");
    EXPECT_THAT(FailureLines(k.Log), IsEmpty());
}

// An answer that spends its connection: the request after it opens a new one, even though the
// server would answer over the old one (it reads a second request there and answers it).
TEST(KeepAlive, OpensANewConnectionAfterAnAnswerThatSpendsItsOwn) {
    const std::string next = Answer("next");
    const struct {
        const char* Name;
        std::string Response;
        // Closes the connection after the first answer, which only that close ends.
        bool CloseAfter{false};
        std::function<void(TVisitor&)> Setup{};
        std::string Body;
    } cases[] = {
        {.Name = "the server says close",
         .Response = Answer("first", "Connection: close\r\n"),
         .Body = "first"},
        {.Name = "close among other tokens",
         .Response = Answer("first", "Connection: Keep-Alive, Close\r\n"),
         .Body = "first"},
        {.Name = "HTTP/1.0 without keep-alive",
         .Response = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfirst",
         .Body = "first"},
        {.Name = "ends at the close",
         .Response = "HTTP/1.1 200 OK\r\n\r\nfirst",
         .CloseAfter = true,
         .Body = "first"},
        {.Name = "the headers were refused",
         .Response = Answer("first"),
         .Setup =
             [](TVisitor& V) { V.SetOnHeaders([](TObject*, bool& Accept) { Accept = false; }); },
         .Body = ""},
        {.Name = "a body past the bound",
         .Response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "10\r\n0123456789abcdef\r\n0\r\n\r\n",
         .Setup =
             [](TVisitor& V) {
                 TVisitorLimits limits = V.Limits();
                 limits.MaxBodyBytes = 8;
                 V.SetLimits(limits);
             },
         .Body = ""},
        {.Name = "bytes past the last chunk",
         .Response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "5\r\nfirst\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n",
         .Body = "first"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        TServer server;
        if (test.CloseAfter) {
            server.Enqueue({TServer::ReadHead(), TServer::Send(test.Response), TServer::Close()});
        } else {
            server.Enqueue({TServer::ReadHead(), TServer::Send(test.Response), TServer::NextHead(),
                            TServer::Send(next)});
        }
        server.Enqueue({TServer::ReadHead(), TServer::Send(next)});
        TKeptVisitor k;
        if (test.Setup) {
            test.Setup(k.Visitor);
        }
        k.Visitor.Get(Url(server, "/first"));
        EXPECT_EQ(BodyOf(k.Visitor), test.Body);
        EXPECT_EQ(k.Pool->IdleCount(), 0);

        TKeptVisitor second(k.Pool);
        second.Visitor.Get(Url(server, "/next"));
        EXPECT_FALSE(second.Visitor.Error());
        EXPECT_EQ(BodyOf(second.Visitor), "next");
        EXPECT_EQ(second.Visitor.ConnectionRequest(), 1);
        EXPECT_FALSE(second.Visitor.Resent());
        ASSERT_TRUE(server.WaitForConnections(2, 5000));
        EXPECT_EQ(HeadsIn(server.Received(0)).size(), 1u);
    }
}

// A kept connection that the server closed while it lay idle, or as the next request came, costs
// the request nothing but a second send: it comes at the first try, without a failure line. A
// failure once the answer has begun is the request's own.
TEST(KeepAlive, SendsARequestAgainWhenItsKeptConnectionWasClosed) {
    const struct {
        const char* Name;
        // What the first connection does after its first answer.
        TScript Then;
        bool Resent{true};
    } cases[] = {
        {.Name = "closed while idle", .Then = {TServer::Close()}, .Resent = false},
        {.Name = "closed as the request came", .Then = {TServer::NextHead(), TServer::Close()}},
        {.Name = "reset as the request came", .Then = {TServer::NextHead(), TServer::Reset()}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        TServer server;
        TScript first{TServer::ReadHead(), TServer::Send(Answer("first"))};
        first.insert(first.end(), test.Then.begin(), test.Then.end());
        server.Enqueue(first);
        server.Enqueue({TServer::ReadHead(), TServer::Send(Answer("second"))});
        TKeptVisitor k;
        k.Visitor.Get(Url(server, "/first"));
        ASSERT_EQ(BodyOf(k.Visitor), "first");
        if (!test.Resent) {
            // The server's close has reached the client before it looks at the connection.
            ASSERT_TRUE(server.WaitIdle(1, 5000));
        }
        k.Log.Clear();
        k.Visitor.Get(Url(server, "/second"));
        EXPECT_FALSE(k.Visitor.Error());
        EXPECT_FALSE(k.Visitor.Truncated());
        EXPECT_EQ(BodyOf(k.Visitor), "second");
        EXPECT_EQ(k.Visitor.Resent(), test.Resent);
        EXPECT_EQ(k.Visitor.ConnectionRequest(), 1);
        EXPECT_THAT(FailureLines(k.Log), IsEmpty());
        EXPECT_EQ(server.ConnectionCount(), 2);
    }

    TServer server;
    server.Enqueue({TServer::ReadHead(), TServer::Send(Answer("first")), TServer::NextHead(),
                    TServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
                    TServer::Reset()});
    TKeptVisitor k;
    k.Visitor.Get(Url(server, "/first"));
    k.Visitor.Get(Url(server, "/cut"));
    EXPECT_TRUE(k.Visitor.Error());
    EXPECT_TRUE(k.Visitor.Truncated());
    EXPECT_FALSE(k.Visitor.Resent());
    EXPECT_EQ(k.Visitor.ConnectionRequest(), 2);
    EXPECT_EQ(server.ConnectionCount(), 1);
}

// A form is never sent twice, so it never goes over a connection that may have been closed while
// it lay idle: it opens one of its own, which the next request may use.
TEST(KeepAlive, SendsAFormOverAConnectionOfItsOwn) {
    TServer server;
    server.Enqueue({TServer::ReadHead(), TServer::Send(Answer("page")), TServer::NextHead(),
                    TServer::Send(Answer("wrong connection"))});
    server.Enqueue({TServer::ReadHead(), TServer::Send(Answer("posted")), TServer::NextHead(),
                    TServer::Send(Answer("after"))});
    TKeptVisitor k;
    k.Visitor.Get(Url(server, "/page"));
    k.Visitor.Post(Url(server, "/form"), "a=1");
    EXPECT_EQ(BodyOf(k.Visitor), "posted");
    EXPECT_EQ(k.Visitor.ConnectionRequest(), 1);
    k.Visitor.Get(Url(server, "/after"));
    EXPECT_EQ(BodyOf(k.Visitor), "after");
    EXPECT_EQ(k.Visitor.ConnectionRequest(), 2);
    ASSERT_EQ(server.ConnectionCount(), 2);
    EXPECT_TRUE(server.Received(1).starts_with("POST /form HTTP/1.1\r\n"));
}

// A server that stalls over a reused connection: the watchdog's Reset, or the pool's CloseAll
// at a stop, ends the request at once, and nothing is sent again.
TEST(KeepAlive, AStallOverAKeptConnectionEndsByResetOrCloseAll) {
    const struct {
        const char* Name;
        std::function<void(TKeptVisitor&)> Stop;
        bool Aborted;
    } cases[] = {
        {.Name = "reset", .Stop = [](TKeptVisitor& K) { K.Visitor.Reset(); }, .Aborted = true},
        {.Name = "close all",
         .Stop = [](TKeptVisitor& K) { K.Pool->CloseAll(); },
         .Aborted = false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        TServer server;
        server.Enqueue({TServer::ReadHead(), TServer::Send(Answer("first")), TServer::NextHead(),
                        TServer::Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
                        TServer::Hold()});
        // An idle connection of another origin, which CloseAll closes as well.
        TServer other;
        other.Enqueue({TServer::ReadHead(), TServer::Send(Answer("other")), TServer::Hold()});
        TKeptVisitor k;
        {
            TKeptVisitor elsewhere(k.Pool);
            elsewhere.Visitor.Get(Url(other, "/other"));
            ASSERT_EQ(BodyOf(elsewhere.Visitor), "other");
        }
        k.Visitor.Get(Url(server, "/first"));
        ASSERT_EQ(k.Pool->IdleCount(), 2);
        auto stalled =
            std::async(std::launch::async, [&] { k.Visitor.Get(Url(server, "/stall")); });
        // The second request has reached the server, which answers its first bytes and stalls.
        while (HeadsIn(server.Received(0)).size() < 2) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(50ms);
        test.Stop(k);
        ASSERT_EQ(stalled.wait_for(5s), std::future_status::ready) << "the stall went on";
        stalled.get();
        EXPECT_EQ(k.Visitor.Aborted(), test.Aborted);
        if (!test.Aborted) {
            EXPECT_TRUE(k.Visitor.Truncated());
            // The other origin's idle connection was closed too: its server sees the close.
            EXPECT_TRUE(other.WaitIdle(1, 5000));
            EXPECT_EQ(k.Pool->IdleCount(), 0);
        }
        EXPECT_FALSE(k.Visitor.Resent());
        EXPECT_EQ(server.ConnectionCount(), 1);
    }
}

// An idle connection closes once its time runs out: the server, which holds it open, sees the
// close.
TEST(KeepAlive, ClosesAnIdleConnectionWhenItsTimeRunsOut) {
    TServer server;
    server.Enqueue({TServer::ReadHead(), TServer::Send(Answer("first")), TServer::Hold()});
    TKeptVisitor k(std::make_shared<TConnectionPool>(50ms));
    k.Visitor.Get(Url(server, "/first"));
    ASSERT_EQ(BodyOf(k.Visitor), "first");
    EXPECT_TRUE(server.WaitIdle(1, 5000));
    EXPECT_EQ(k.Pool->IdleCount(), 0);
}

// Workers on their own threads share one pool against a real server, through a relay that
// counts the connections: 40 pictures over at most one connection per worker, every one byte
// for byte, over HTTP and over HTTPS.
TEST(KeepAlive, WorkersShareAPoolAgainstNginx) {
    constexpr int Workers = 4;
    constexpr int Pictures = 40;
    const auto& certificates = TrustedCertificates();
    TTempDir root;
    std::vector<std::string> pictures;
    for (int i = 0; i < Pictures; ++i) {
        pictures.push_back(
            RandomBytes(static_cast<size_t>(1000 + 3001 * i), static_cast<unsigned>(i)));
        std::ofstream(root.File(std::to_string(i) + ".jpg"), std::ios::binary) << pictures.back();
    }
    TNginxFixture nginx(root.Path().string(), {}, TlsOf(certificates.Valid()));
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    const struct {
        const char* Scheme;
        uint16_t Port;
    } cases[] = {{"http", nginx.Port()}, {"https", nginx.TlsPort()}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Scheme);
        TRelay relay(test.Port, 0ms);
        auto pool = std::make_shared<TConnectionPool>();
        std::vector<std::unique_ptr<TKeptVisitor>> visitors;
        for (int w = 0; w < Workers; ++w) {
            visitors.push_back(std::make_unique<TKeptVisitor>(pool));
        }
        std::vector<std::string> bodies(Pictures);
        std::vector<int> failed(Pictures);
        std::vector<std::thread> threads;
        for (int w = 0; w < Workers; ++w) {
            threads.emplace_back([&, w] {
                TVisitor& v = visitors[static_cast<size_t>(w)]->Visitor;
                for (int i = w; i < Pictures; i += Workers) {
                    v.Get(std::string(test.Scheme) + "://127.0.0.1:" + relay.PortText() + "/" +
                          std::to_string(i) + ".jpg");
                    bodies[static_cast<size_t>(i)] = BodyOf(v);
                    failed[static_cast<size_t>(i)] = v.Error() || v.StatusCode() != "200";
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (int i = 0; i < Pictures; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(failed[static_cast<size_t>(i)], 0);
            EXPECT_TRUE(bodies[static_cast<size_t>(i)] == pictures[static_cast<size_t>(i)]);
        }
        EXPECT_LE(relay.Connections(), Workers);
    }
}
