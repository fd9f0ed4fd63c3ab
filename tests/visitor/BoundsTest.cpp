// Responses built to exhaust memory: each must stop at its bound, fail and leave the visitor
// usable.

#include "VisitorTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "visitor/UVisitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

using TServer = TLoopbackServer;
using ::testing::ElementsAre;

struct TBoundCase {
    const char* Name{""};
    std::string Response{};
    int64_t MaxBody{int64_t{1} << 30};
    int64_t MaxHeader{int64_t{16} << 20};
    std::string Failure{};
    // The most the raw and the decoded body may hold afterwards.
    int64_t RawAtMost{0};
    int64_t BodyAtMost{0};
    int HeadersAtMost{0};
};

TEST(Bounds, EveryStreamStopsAtItsBound) {
    const std::string bomb = Deflate(std::string(size_t{40} << 20, 'A'), TDeflateFormat::dfGzip);
    std::string manyLines = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 300000; ++i) {
        manyLines += "X-A: 1\r\n";
    }
    manyLines += "Content-Length: 2\r\n\r\nok";

    const TBoundCase cases[] = {
        {.Name = "an endless body",
         .Response = "HTTP/1.1 200 OK\r\n\r\n" + std::string(size_t{8} << 20, 'x'),
         .MaxBody = 1 << 20,
         .Failure = "[ STAMP ] Reading Error.",
         .RawAtMost = 1 << 20,
         .BodyAtMost = 1 << 20},
        {.Name = "a gzip bomb",
         .Response = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb,
         .MaxBody = 1 << 20,
         .Failure = "[ STAMP ] Decoding Error.",
         .RawAtMost = static_cast<int64_t>(bomb.size()),
         .BodyAtMost = 1 << 20,
         .HeadersAtMost = 1},
        {.Name = "an endless status line",
         .Response = "HTTP/1.1 200 " + std::string(size_t{4} << 20, 's'),
         .MaxHeader = 64 << 10,
         .Failure = "[ STAMP ] Socket Error."},
        {.Name = "hundreds of thousands of header lines",
         .Response = manyLines,
         .Failure = "[ STAMP ] Socket Error.",
         .HeadersAtMost = 300000 - 1},
    };
    for (const TBoundCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TServer server;
        server.Enqueue({TServer::ReadHead(), TServer::Send(c.Response)});
        TVisitor v;
        TVisitorLimits limits;
        limits.MaxBodyBytes = c.MaxBody;
        limits.MaxHeaderBytes = c.MaxHeader;
        limits.WaitTimeout = 2000;
        v.SetLimits(limits);
        TLineLog log(v);
        v.Get("http://127.0.0.1:" + server.PortText() + "/");
        EXPECT_TRUE(server.WaitIdle(1, 5000));
        EXPECT_TRUE(v.Error());
        EXPECT_FALSE(v.Busy());
        EXPECT_THAT(log.Stamped(), ElementsAre(c.Failure));
        EXPECT_EQ(log.Lines().back(), "\r\n[Info] OK. Error=True\r\n");
        EXPECT_LE(v.RawBody()->Size(), c.RawAtMost);
        EXPECT_LE(v.Body()->Size(), c.BodyAtMost);
        EXPECT_LE(v.Headers()->Count(), c.HeadersAtMost);
        EXPECT_EQ(v.StatusCode(), "200");
    }
}

TEST(Bounds, TheDefaultsTakeLargeButSaneHeads) {
    // A status line of 1 MB and a header block of 200000 lines fit the default bound.
    std::string response = "HTTP/1.1 200 " + std::string(size_t{1} << 20, 'o') + "\r\n";
    for (int i = 0; i < 200000; ++i) {
        response += "X-A: 1\r\n";
    }
    response += "Content-Length: 2\r\n\r\nok";
    TServer server;
    server.Enqueue({TServer::ReadHead(), TServer::Send(response)});
    TVisitor v;
    EXPECT_EQ(v.Get("http://127.0.0.1:" + server.PortText() + "/"), "ok");
    EXPECT_EQ(v.StatusCode(), "200");
    EXPECT_EQ(v.Headers()->Count(), 200001);
    EXPECT_EQ(v.ContentLength(), 2);
    EXPECT_FALSE(v.Error());
}

} // namespace
