// Responses built to exhaust memory: each must stop at its bound, fail and leave the visitor
// usable.

#include "VisitorTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "visitor/UVisitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using TServer = TLoopbackServer;
using ::testing::ElementsAreArray;

// One scripted response, the limits it meets and what must be left afterwards. The default limits
// are wide, so a case narrows just the one it is about. Fields left out expect the strictest
// outcome: no failures, not too large, and nothing in the raw body, the body or the headers.
struct TBoundCase {
    const char* Name{""};
    std::string Response{};
    int64_t MaxBody{int64_t{1} << 30};
    int64_t MaxHeader{int64_t{16} << 20};
    std::vector<std::string> Failures{};
    // The body passed the bound: the caller is to give it up rather than ask again.
    bool TooLarge{false};
    // The most the raw and the decoded body may hold afterwards.
    int64_t RawAtMost{0};
    int64_t BodyAtMost{0};
    int HeadersAtMost{0};
};

TEST(Bounds, EveryStreamStopsAtItsBound) {
    // The compressed form stays far below the 1 MiB bound that its case sets, so it is the decoded
    // side that has to stop.
    const std::string bomb = Deflate(std::string(size_t{40} << 20, 'A'), TDeflateFormat::dfGzip);
    std::string manyLines = "HTTP/1.1 200 OK\r\n";
    // Each line is 8 bytes, about 2.4 MB in all. That is well under the case's header limit of 16
    // MiB, yet the case expects a failure, so the plain length of the text is not what ends it.
    for (int i = 0; i < 300000; ++i) {
        manyLines += "X-A: 1\r\n";
    }
    manyLines += "Content-Length: 2\r\n\r\nok";
    std::string manyChunks;
    // Each chunk is a modest 4096 bytes; it is the sum that passes the bound. 256 chunks fill 1
    // MiB exactly, and the 257th goes beyond it.
    for (int i = 0; i < 600; ++i) {
        manyChunks += "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
    }
    manyChunks += "0\r\n\r\n";

    const TBoundCase cases[] = {
        {.Name = "an endless body",
         .Response = "HTTP/1.1 200 OK\r\n\r\n" + std::string(size_t{8} << 20, 'x'),
         .MaxBody = 1 << 20,
         .Failures = {"[ STAMP ] Reading Error."},
         .TooLarge = true,
         .RawAtMost = 1 << 20,
         .BodyAtMost = 1 << 20},
        // Announced beyond the bound: given up before its first byte, since all of it could
        // only be read up to the bound and thrown away.
        {.Name = "a length beyond the bound",
         .Response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string((1 << 20) + 1) +
                     "\r\n\r\n" + std::string((1 << 20) + 1, 'x'),
         .MaxBody = 1 << 20,
         .Failures = {"[ STAMP ] Reading Error.", "[ STAMP ] Content-Length Error."},
         .TooLarge = true,
         .HeadersAtMost = 1},
        {.Name = "a length right at the bound is no failure",
         .Response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(1 << 20) + "\r\n\r\n" +
                     std::string(1 << 20, 'x'),
         .MaxBody = 1 << 20,
         .RawAtMost = 1 << 20,
         .BodyAtMost = 1 << 20,
         .HeadersAtMost = 1},
        {.Name = "chunks that grow past the bound",
         .Response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + manyChunks,
         .MaxBody = 1 << 20,
         .Failures = {"[ STAMP ] Reading Error."},
         .TooLarge = true,
         .RawAtMost = 1 << 20,
         .BodyAtMost = 1 << 20,
         .HeadersAtMost = 1},
        {.Name = "a gzip bomb",
         .Response = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb,
         .MaxBody = 1 << 20,
         .Failures = {"[ STAMP ] Decoding Error."},
         .TooLarge = true,
         .RawAtMost = static_cast<int64_t>(bomb.size()),
         .BodyAtMost = 1 << 20,
         .HeadersAtMost = 1},
        {.Name = "an endless status line",
         .Response = "HTTP/1.1 200 " + std::string(size_t{4} << 20, 's'),
         .MaxHeader = 64 << 10,
         .Failures = {"[ STAMP ] Socket Error."}},
        {.Name = "hundreds of thousands of header lines",
         .Response = manyLines,
         .Failures = {"[ STAMP ] Socket Error."},
         .HeadersAtMost = 300000 - 1},
    };
    for (const TBoundCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TServer server;
        // The server reads the request's head and then sends the prepared bytes, whatever the
        // visitor makes of them.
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
        // A case that lists no failures must end without an error, such as the body of exactly 1
        // MiB; one byte more in Content-Length is already a failure.
        EXPECT_EQ(v.Error(), !c.Failures.empty());
        EXPECT_EQ(v.BodyTooLarge(), c.TooLarge);
        EXPECT_FALSE(v.Busy());
        // Compares number and order as well, so an empty list demands that no stamped line was
        // logged.
        EXPECT_THAT(log.Stamped(), ElementsAreArray(c.Failures));
        EXPECT_EQ(log.Lines().back(), std::string("\r\n[Info] OK. Error=") +
                                          (c.Failures.empty() ? "False" : "True") + "\r\n");
        // These are upper limits, not exact sizes: a visitor that stops a little short of the
        // bound passes too.
        EXPECT_LE(v.RawBody()->Size(), c.RawAtMost);
        EXPECT_LE(v.Body()->Size(), c.BodyAtMost);
        EXPECT_LE(v.Headers()->Count(), c.HeadersAtMost);
        // The code must be known even when the status line never ends, since it stands before the
        // endless part.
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
    // The 200000 repeated lines and Content-Length: equal names are neither merged nor dropped.
    EXPECT_EQ(v.Headers()->Count(), 200001);
    EXPECT_EQ(v.ContentLength(), 2);
    EXPECT_FALSE(v.Error());
}

} // namespace
