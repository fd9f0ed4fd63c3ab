// Whole requests against the scriptable loopback server: the bytes sent, the response read,
// the flags and the report lines.

#include "VisitorTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "visitor/UVisitor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using TServer = TLoopbackServer;
using TScript = TLoopbackServer::TScript;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The exact User-Agent value the visitor must send. Requests are compared byte for byte, both
// through GetHead and in the heads spelled out in the Reset and Post tests, so a change to the
// visitor's own text has to be mirrored here.
const std::string UserAgent = "zandrop.visitor/1.0 (Win32; x86; )";

// Joins the parts verbatim, so odd spacing in a header line reaches the visitor untouched; several
// cases depend on that. With no Lines the result is the status line and the blank line, and
// callers append the body themselves.
std::string Head(const std::string& StatusLine, const std::vector<std::string>& Lines) {
    std::string head = StatusLine + "\r\n";
    for (const std::string& line : Lines) {
        head += line + "\r\n";
    }
    return head + "\r\n";
}

// The loopback server's port is never the scheme's own, so the Host line names it.
std::string GetHead(const TServer& Server, const std::string& Target,
                    const std::string& Extra = {}) {
    // The order of the headers is part of what the tests check, because the result is compared
    // with the whole received request. Extra lands after Connection and must bring its own CR LF,
    // as in "Cookie: a=1\r\n"; the last CR LF is the blank line that ends the head.
    return "GET " + Target +
           " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-CN,en;q=0.5\r\n"
           "Accept-Encoding: gzip\r\nUser-Agent: " +
           UserAgent + "\r\nHost: 127.0.0.1:" + Server.PortText() + "\r\nConnection: Close\r\n" +
           Extra + "\r\n";
}

// The failure lines of a request: socket errors and the time-stamped lines.
std::vector<std::string> Failures(const TLineLog& Log) {
    // Works on the masked log, where a fixed STAMP stands in the time's place, so expected lines
    // can be plain constants. The order of the log is kept, so a comparison with the result also
    // checks the order of the failures.
    std::vector<std::string> failures;
    for (const std::string& line : Log.Masked()) {
        if (line.starts_with("[ERROR] CODE:") || line.starts_with("[ STAMP ]")) {
            failures.push_back(line);
        }
    }
    return failures;
}

// Sets WaitTimeout alone; ReceiveTimeout keeps its default, which the response cases read back to
// choose a pause.
TVisitorLimits ShortWaits() {
    TVisitorLimits limits;
    limits.WaitTimeout = 2000;
    return limits;
}

// The port is spelled out because the server's port is picked at run time. The default target is
// the one the response cases expect to find in the received request.
std::string Url(const TServer& Server, const std::string& Target = "/page") {
    return "http://127.0.0.1:" + Server.PortText() + Target;
}

// One way of cutting a response on its way to the visitor. A Piece of 0 means a single send of the
// whole text; otherwise it is the number of bytes per piece, with PauseMs between pieces.
struct TSplit {
    const char* Name;
    size_t Piece;
    int PauseMs;
};

// Whole, and cut everywhere: inside CR LF, between the head and the body, inside size lines.
const TSplit Splits[] = {
    {"whole", 0, 0}, {"single bytes", 1, 0}, {"three bytes", 3, 1}, {"seven bytes", 7, 2}};

// Between two pieces the reader waits for as long as the sending thread takes to run again,
// which on a loaded machine can outlast the production receive time-out of 25 ms and cut a
// header line where no case expects it. Runs in pieces therefore allow this much, far beyond
// any scheduling delay; whole runs keep the production value.
constexpr int PieceReceiveTimeout = 1000;

// One scripted response and the state expected of the visitor after Get. The defaults describe a
// response that brought nothing, so a case names just what differs. The cases use designated
// initialisers, which must follow the order of declaration, so a new field has to be placed with
// that in mind.
struct TExchangeCase {
    const char* Name{""};
    std::string Response{};
    // What the server does after the response; it closes when this ends.
    TScript After{};
    // Compared as text: the code alone, such as "404", and empty when no status line came or it
    // holds no space to split at.
    std::string Status{};
    std::vector<std::string> Headers{};
    // -1 stands for no usable length, either because the header is missing or because its value
    // was rejected; 0 is a real length.
    int64_t ContentLength{-1};
    std::string ContentType{};
    // The body as it came over the wire, with chunk size lines and compression still in it. Body
    // below is the same data after both have been undone.
    std::string Raw{};
    std::string Body{};
    bool Error{false};
    std::vector<std::string> Failures{};
};

// ReceiveTimeout is the receive time-out in force; the case that is about it pauses longer.
std::vector<TExchangeCase> ExchangeCases(int ReceiveTimeout) {
    const std::string page = SamplePage(4000);
    const std::string gzip = Deflate(page, TDeflateFormat::dfGzip);
    const std::string zlib = Deflate(page, TDeflateFormat::dfZlib);
    // The stray bytes are counted in this case's Content-Length, so the length check is satisfied.
    // Raw must keep them, while Body must stop where the gzip stream ends.
    const std::string gzipStray = gzip + "\r\nstray";
    const std::string dictionary = DeflateWithDictionary("needs a dictionary", "the dictionary");
    std::string chunkedGzip;
    // Cuts the compressed stream, not the page, into chunks, so the visitor has to undo the
    // chunking before it can inflate. A full part of 1000 bytes gets the size line "3e8"; substr
    // shortens the last part, and its size line follows the real length.
    for (size_t at = 0; at < gzip.size(); at += 1000) {
        const std::string part = gzip.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        chunkedGzip += std::string(size) + "\r\n" + part + "\r\n";
    }
    chunkedGzip += "0\r\n\r\n";
    // Two chunks of 5 and 6 bytes and the closing zero chunk, which decode to the 11 bytes "hello
    // world".
    const std::string chunks = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";

    // The names say what each case is about; some numbers need a word. The size "a" is
    // hexadecimal, so ten bytes are announced and five come. 2147483648 is one more than the
    // largest signed 32-bit value and must give -1. In the chunked case with Content-Length 1000
    // the length is still reported, yet it raises no error although far fewer bytes arrive.
    return {
        {.Name = "the body ends at its length while the server keeps the connection",
         .Response = Head("HTTP/1.1 200 OK",
                          {"Content-Length: 5", "Content-Type: text/html; charset=utf-8"}) +
                     "hello",
         .After = {TServer::Pause(300), TServer::Send("EXTRA")},
         .Status = "200",
         .Headers = {"Content-Length: 5", "Content-Type: text/html; charset=utf-8"},
         .ContentLength = 5,
         .ContentType = "text/html",
         .Raw = "hello",
         .Body = "hello",
         .Error = false,
         .Failures = {}},
        {.Name = "content length 0",
         .Response = Head("HTTP/1.1 204 No Content", {"Content-Length: 0"}),
         .Status = "204",
         .Headers = {"Content-Length: 0"},
         .ContentLength = 0,
         .Error = false},
        {.Name = "no length: the body runs to the close",
         .Response = Head("HTTP/1.0 200 OK", {"Content-Type: text/plain"}) + "abc",
         .Status = "200",
         .Headers = {"Content-Type: text/plain"},
         .ContentLength = -1,
         .ContentType = "text/plain",
         .Raw = "abc",
         .Body = "abc",
         .Error = false},
        {.Name = "a short body",
         .Response = Head("HTTP/1.1 200 OK", {"Content-Length: 10"}) + "hello",
         .Status = "200",
         .Headers = {"Content-Length: 10"},
         .ContentLength = 10,
         .Raw = "hello",
         .Body = "hello",
         .Error = true,
         .Failures = {"[ STAMP ] Content-Length Error."}},
        {.Name = "a length far beyond what is sent",
         .Response = Head("HTTP/1.1 200 OK", {"Content-Length: 1000000000"}) + "abc",
         .Status = "200",
         .Headers = {"Content-Length: 1000000000"},
         .ContentLength = 1000000000,
         .Raw = "abc",
         .Body = "abc",
         .Error = true,
         .Failures = {"[ STAMP ] Content-Length Error."}},
        {.Name = "chunked: read to the close, no length check",
         .Response =
             Head("HTTP/1.1 200 OK", {"Transfer-Encoding:  chunked ", "Content-Length: 1000"}) +
             chunks,
         .Status = "200",
         .Headers = {"Transfer-Encoding:  chunked ", "Content-Length: 1000"},
         .ContentLength = 1000,
         .Raw = chunks,
         .Body = "hello world",
         .Error = false},
        {.Name = "chunked with extensions",
         .Response = Head("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) +
                     "5;a=b\r\nhello\r\n6;c\r\n world\r\n0\r\n\r\n",
         .Status = "200",
         .Headers = {"Transfer-Encoding: chunked"},
         .ContentLength = -1,
         .Raw = "5;a=b\r\nhello\r\n6;c\r\n world\r\n0\r\n\r\n",
         .Body = "hello world",
         .Error = false},
        {.Name = "truncated chunk data",
         .Response = Head("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) + "a\r\nhello",
         .Status = "200",
         .Headers = {"Transfer-Encoding: chunked"},
         .ContentLength = -1,
         .Raw = "a\r\nhello",
         .Body = "hello",
         .Error = true},
        {.Name = "a chunk size beyond the data",
         .Response = Head("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) + "FFFFFFFF\r\nabc",
         .Status = "200",
         .Headers = {"Transfer-Encoding: chunked"},
         .ContentLength = -1,
         .Raw = "FFFFFFFF\r\nabc",
         .Body = "abc",
         .Error = true},
        {.Name = "gzip followed by stray bytes",
         .Response =
             Head("HTTP/1.1 200 OK", {"Content-Encoding: gzip",
                                      "Content-Length: " + std::to_string(gzipStray.size())}) +
             gzipStray,
         .Status = "200",
         .Headers = {"Content-Encoding: gzip",
                     "Content-Length: " + std::to_string(gzipStray.size())},
         .ContentLength = static_cast<int64_t>(gzipStray.size()),
         .Raw = gzipStray,
         .Body = page,
         .Error = false},
        {.Name = "the zlib format under gzip, coding name in odd case",
         .Response = Head("HTTP/1.1 200 OK", {"content-encoding:  GZip "}) + zlib,
         .Status = "200",
         .Headers = {"content-encoding:  GZip "},
         .ContentLength = -1,
         .Raw = zlib,
         .Body = page,
         .Error = false},
        {.Name = "chunked gzip",
         .Response =
             Head("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked", "Content-Encoding: gzip"}) +
             chunkedGzip,
         .Status = "200",
         .Headers = {"Transfer-Encoding: chunked", "Content-Encoding: gzip"},
         .ContentLength = -1,
         .Raw = chunkedGzip,
         .Body = page,
         .Error = false},
        {.Name = "gzip garbage",
         .Response = Head("HTTP/1.1 200 OK", {"Content-Encoding: gzip"}) + "not gzip at all",
         .Status = "200",
         .Headers = {"Content-Encoding: gzip"},
         .ContentLength = -1,
         .Raw = "not gzip at all",
         .Body = "",
         .Error = true,
         .Failures = {"[ STAMP ] Decoding Error."}},
        {.Name = "a zlib stream that wants a dictionary",
         .Response = Head("HTTP/1.1 200 OK", {"Content-Encoding: gzip"}) + dictionary,
         .Status = "200",
         .Headers = {"Content-Encoding: gzip"},
         .ContentLength = -1,
         .Raw = dictionary,
         .Body = "",
         .Error = true,
         .Failures = {"[ STAMP ] Decoding Error."}},
        {.Name = "deflate is not undone",
         .Response = Head("HTTP/1.1 200 OK", {"Content-Encoding: deflate"}) + zlib,
         .Status = "200",
         .Headers = {"Content-Encoding: deflate"},
         .ContentLength = -1,
         .Raw = zlib,
         .Body = zlib,
         .Error = false},
        {.Name = "a status line without a space",
         .Response = Head("HTTP/1.1-200-OK", {"Content-Length: 2"}) + "ok",
         .Status = "",
         .Headers = {"Content-Length: 2"},
         .ContentLength = 2,
         .Raw = "ok",
         .Body = "ok",
         .Error = false},
        {.Name = "the server closes without a word",
         .Response = "",
         .Status = "",
         .Headers = {},
         .ContentLength = -1,
         .Error = false},
        {.Name = "odd header lines and lengths",
         .Response = Head("HTTP/1.1 404 Not Found",
                          {"no colon here", "Content-Length : 7", "content-length:  2 ",
                           "Content-Type:text/html ;x", "Content-Length: 3"}) +
                     "ok",
         .Status = "404",
         .Headers = {"no colon here", "Content-Length : 7", "content-length:  2 ",
                     "Content-Type:text/html ;x", "Content-Length: 3"},
         .ContentLength = 2,
         .ContentType = "text/html ",
         .Raw = "ok",
         .Body = "ok",
         .Error = false},
        {.Name = "a length beyond 32 bits is no length",
         .Response = Head("HTTP/1.1 200 OK", {"Content-Length: 2147483648"}) + "abc",
         .Status = "200",
         .Headers = {"Content-Length: 2147483648"},
         .ContentLength = -1,
         .Raw = "abc",
         .Body = "abc",
         .Error = false},
        {.Name = "a reset mid-body",
         .Response = Head("HTTP/1.1 200 OK", {"Content-Length: 100"}) + "hello",
         .After = {TServer::Pause(100), TServer::Reset()},
         .Status = "200",
         .Headers = {"Content-Length: 100"},
         .ContentLength = 100,
         // The bytes that came stay; the length says that they are not the whole body.
         .Raw = "hello",
         .Body = "hello",
         .Error = true,
         // The reset, then the shutdown of the close on a connection that is gone.
         .Failures = {"[ERROR] CODE:104", "[ERROR] CODE:107", "[ STAMP ] Content-Length Error."}},
        {.Name = "a header line split longer than the receive time-out",
         .Response = "HTTP/1.1 200 OK\r\nX-Split: abc",
         .After = {TServer::Pause(ReceiveTimeout + 175),
                   TServer::Send("def\r\nContent-Length: 2\r\n\r\nok")},
         .Status = "200",
         .Headers = {"X-Split: abc", "def", "Content-Length: 2"},
         .ContentLength = 2,
         .Raw = "ok",
         .Body = "ok",
         .Error = true,
         .Failures = {"[ERROR] CODE:11"}},
    };
}

// Runs each case once per split with a fresh server and visitor. The expected values are the same
// for all splits, which is the point: where TCP happens to cut the stream must not change the
// result.
TEST(Exchange, ReadsEachResponseWholeOrInPieces) {
    const TVisitorLimits wholeLimits = ShortWaits();
    TVisitorLimits pieceLimits = ShortWaits();
    pieceLimits.ReceiveTimeout = PieceReceiveTimeout;
    // The list is built twice because the split header case derives its pause from the time-out in
    // force: 25 + 175 = 200 ms for whole runs, 1000 + 175 = 1175 ms for runs in pieces. With the
    // whole list, a run in pieces would simply wait the pause out and the header line would not be
    // split. Both lists have the same order, so one index serves both.
    const std::vector<TExchangeCase> wholeCases = ExchangeCases(wholeLimits.ReceiveTimeout);
    const std::vector<TExchangeCase> pieceCases = ExchangeCases(pieceLimits.ReceiveTimeout);
    for (size_t at = 0; at < wholeCases.size(); ++at) {
        for (const TSplit& split : Splits) {
            const bool whole = split.Piece == 0;
            const TExchangeCase& c = whole ? wholeCases[at] : pieceCases[at];
            SCOPED_TRACE(std::string(c.Name) + ", " + split.Name);
            TServer server;
            // Reading the request head comes first in the script, so the response is not sent
            // before the request has been taken in and recorded for the check below.
            TScript script{TServer::ReadHead()};
            script.push_back(whole ? TServer::Send(c.Response)
                                   : TServer::SendPieces(c.Response, split.Piece, split.PauseMs));
            script.insert(script.end(), c.After.begin(), c.After.end());
            server.Enqueue(script);

            TVisitor v;
            v.SetLimits(whole ? wholeLimits : pieceLimits);
            TLineLog log(v);
            v.Get(Url(server));
            // An ASSERT, because the next check reads the record of connection 0, which has to be
            // complete by then.
            ASSERT_TRUE(server.WaitIdle(1, 5000));

            EXPECT_EQ(server.Received(0), GetHead(server, "/page"));
            EXPECT_EQ(v.StatusCode(), c.Status);
            std::vector<std::string> headers;
            // The header list does not contain the status line, and it keeps lines as they came:
            // repeated names, lines without a colon and trailing blanks are all expected back.
            for (int i = 0; i < v.Headers()->Count(); ++i) {
                headers.push_back(v.Headers()->Strings(i));
            }
            EXPECT_EQ(headers, c.Headers);
            // In the case of odd header lines three lines look like a length. "Content-Length : 7"
            // does not count because of the blank before the colon, "content-length:  2 " does
            // despite its case and blanks, and the later 3 does not replace it, so 2 is expected.
            EXPECT_EQ(v.ContentLength(), c.ContentLength);
            EXPECT_EQ(v.ContentType(), c.ContentType);
            // Compared through EXPECT_TRUE so that a mismatch prints a size; EXPECT_EQ would dump
            // the compressed bytes into the test output.
            EXPECT_TRUE(v.RawBody()->View() == c.Raw) << v.RawBody()->Size() << " raw bytes";
            EXPECT_TRUE(v.Body()->View() == c.Body) << v.Body()->Size() << " body bytes";
            // Error is wider than the failure lines: truncated chunk data sets it without any such
            // line. A server that closes before sending anything does not set it.
            EXPECT_EQ(v.Error(), c.Error);
            EXPECT_FALSE(v.Aborted());
            EXPECT_FALSE(v.Busy());
            // The codes in the expected lines are Linux errno values, so these lists hold on that
            // platform only.
            EXPECT_EQ(Failures(log), c.Failures);
            const std::vector<std::string> lines = log.Lines();
            // Guards the call to back() below, which is undefined on an empty vector.
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(),
                      std::string("\r\n[Info] OK. Error=") + (c.Error ? "True" : "False") + "\r\n");
        }
    }
}

// Pins the full report of one successful request, along with the events and the address parts
// taken from the URL.
TEST(Exchange, ReportsEveryStepOfACleanGet) {
    TServer server;
    server.Enqueue({TServer::ReadHead(),
                    TServer::Send(Head("HTTP/1.1 200 OK", {"Content-Length: 5"}) + "hello")});
    TVisitor v;
    TLineLog log(v);
    std::vector<std::pair<int64_t, int64_t>> progress;
    // The events pass the visitor itself as Sender, so one handler could serve several visitors.
    v.SetOnProgress([&](TObject* Sender, int64_t Current, int64_t Total) {
        EXPECT_EQ(Sender, &v);
        progress.emplace_back(Current, Total);
    });
    int sent = 0;
    v.SetOnSent([&](TObject*) { ++sent; });
    EXPECT_EQ(v.Get("http://127.0.0.1:" + server.PortText() + "/a/b.htm?x=1"), "hello");

    const std::string port = server.PortText();
    // The whole list is compared, so adding, dropping or moving a report line breaks this test.
    // The request head is one entry, the last header line carries a CR LF of its own, and the
    // Chinese texts must match byte for byte, which ties this source to the encoding the visitor
    // uses.
    EXPECT_THAT(log.Lines(),
                ElementsAre("RemoteHost: 127.0.0.1", "Port: " + port, "Path: /a/b.htm?x=1",
                            "Cookie: ", "[Info] 正在连接到服务器： 127.0.0.1:" + port,
                            "[Info] 连接成功.", "[Info] 发送请求...",
                            GetHead(server, "/a/b.htm?x=1"), "发送成功，等待服务器返回...",
                            "HTTP/1.1 200 OK", "Content-Length: 5\r\n",
                            "\r\n[Info] OK. Error=False\r\n"));
    EXPECT_EQ(sent, 1);
    ASSERT_FALSE(progress.empty());
    // Only the two ends are fixed: a report of 0 before any body byte and one of the full length
    // at the end. How many come between depends on how the five bytes arrive.
    EXPECT_EQ(progress.front(), std::make_pair(int64_t{0}, int64_t{5}));
    EXPECT_EQ(progress.back(), std::make_pair(int64_t{5}, int64_t{5}));
    EXPECT_EQ(v.Host(), "127.0.0.1");
    // Path() drops the query, although the "Path:" report line and the request keep it.
    // Directory() also drops the last segment and the slash before it.
    EXPECT_EQ(v.Path(), "/a/b.htm");
    EXPECT_EQ(v.Directory(), "/a");
    // The head is put together again with a CR LF after each line but without the blank line that
    // ended it on the wire.
    EXPECT_EQ(v.GetResponseHead(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n");
}

// Covers a body without a length, where the end is known only from the close, and a progress
// handler that fails on each call.
TEST(Exchange, ProgressCountsRawBytesAsTheyCome) {
    const std::string body(20000, 'x');
    TServer server;
    server.Enqueue({TServer::ReadHead(), TServer::Send(Head("HTTP/1.1 200 OK", {})),
                    TServer::SendPieces(body, 5000, 20)});
    TVisitor v;
    std::vector<int64_t> progress;
    v.SetOnProgress([&](TObject*, int64_t Current, int64_t Total) {
        // Without a Content-Length the total stays -1 in all reports, the first one included.
        EXPECT_EQ(Total, -1);
        progress.push_back(Current);
        // Thrown after the value is recorded, so the list still shows each report. The visitor has
        // to swallow the exception and read on; the size and Error checks at the end prove that it
        // did.
        throw std::runtime_error("a progress display failing must not matter");
    });
    v.Get(Url(server));
    // One step is at most 4096 bytes, and 20000 / 4096 is about 4.9, so at least five steps follow
    // the opening 0. The ASSERT also protects front() and back().
    ASSERT_GE(progress.size(), 5u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 20000);
    for (size_t i = 1; i < progress.size(); ++i) {
        // Strictly greater: a report without new bytes would fail here. The limit of 4096 applies
        // to each step, not to the pieces of 5000 in which the server sends.
        EXPECT_GT(progress[i], progress[i - 1]);
        EXPECT_LE(progress[i] - progress[i - 1], 4096);
    }
    EXPECT_EQ(v.Body()->Size(), 20000);
    EXPECT_FALSE(v.Error());
}

TEST(Exchange, AHeadersHandlerCanRefuseTheBody) {
    TServer server;
    server.Enqueue({TServer::ReadHead(),
                    TServer::Send(Head("HTTP/1.1 200 OK", {"Content-Length: 5"}) + "hello"),
                    TServer::Hold()});
    TVisitor v;
    v.SetLimits(ShortWaits());
    TLineLog log(v);
    // Accept arrives as true and is passed by reference, so a handler that leaves it alone lets
    // the body through.
    v.SetOnHeaders([](TObject*, bool& Accept) {
        EXPECT_TRUE(Accept);
        Accept = false;
    });
    std::vector<int64_t> progress;
    v.SetOnProgress([&](TObject*, int64_t Current, int64_t) { progress.push_back(Current); });
    v.Get(Url(server));
    EXPECT_EQ(v.StatusCode(), "200");
    EXPECT_EQ(v.RawBody()->Size(), 0);
    EXPECT_EQ(v.Body()->Size(), 0);
    // The opening report of 0 is still made for a refused body, and nothing follows it.
    EXPECT_THAT(progress, ElementsAre(0));
    // Five bytes were announced and none were read, yet this is no length error: refusing the body
    // is a choice of the caller and must not look like a broken transfer.
    EXPECT_FALSE(v.Error());
    EXPECT_TRUE(Failures(log).empty());
    EXPECT_EQ(log.Lines().back(), "\r\n[Info] OK. Error=False\r\n");
    // The connection was closed rather than left to the server's hold.
    EXPECT_TRUE(server.WaitIdle(1, 1000));
}

TEST(Exchange, AServerThatNeverAnswers) {
    TServer server;
    server.Enqueue({TServer::ReadHead(), TServer::Hold()});
    TVisitor v;
    TVisitorLimits limits;
    // Only the wait time-out is shortened here; the receive time-out keeps its default, and that
    // is the one whose failure is expected below.
    limits.WaitTimeout = 200;
    v.SetLimits(limits);
    TLineLog log(v);
    EXPECT_EQ(v.Get(Url(server)), "");
    EXPECT_EQ(v.StatusCode(), "");
    EXPECT_EQ(v.Headers()->Count(), 0);
    EXPECT_EQ(v.RawBody()->Size(), 0);
    // The results are as empty as those of a server that closes without a word, but there Error
    // stays false. Silence counts as a failure, an orderly close does not.
    EXPECT_TRUE(v.Error());
    // The status line's read times out on the 25 ms receive time-out.
    EXPECT_THAT(Failures(log), ElementsAre("[ERROR] CODE:11"));
}

TEST(Exchange, AFailedConnectLeavesNoExchange) {
    int port = 0;
    {
        // A port that was just free and has no listener.
        TServer probe;
        // Only the number leaves the block. The server is destroyed at the closing brace, which
        // frees the port, so the connect below is refused.
        port = probe.Port();
    }
    TVisitor v;
    TLineLog log(v);
    // Marks the body so that the next check can tell an untouched body from an emptied one. The 8
    // is the length of "previous".
    v.Body()->Write("previous", 8);
    // Get returns what the body holds, and a connect that fails leaves the body alone. Once
    // connected, even a failing exchange empties it, as the test with the throwing handler shows.
    EXPECT_EQ(v.Get("127.0.0.1:" + std::to_string(port) + "/"), "previous");
    EXPECT_EQ(v.StatusCode(), "");
    EXPECT_TRUE(v.Error());
    EXPECT_FALSE(v.Aborted());
    EXPECT_THAT(Failures(log), ElementsAre("[ERROR] CODE:111"));
    for (const std::string& line : log.Lines()) {
        EXPECT_NE(line, "[Info] 连接成功.");
    }
}

TEST(Exchange, AnAddressWithoutAHostIsAFailedConnect) {
    // A listener on every address of this machine, which a connect to 0.0.0.0 would reach.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0, so the system picks a free one in bind; getsockname then writes the
    // chosen port back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    // The first address has an empty host, the second the wildcard address. Both have to end in
    // the same error before any connection is made.
    for (const std::string& url : {"http://:" + port + "/x", "http://0.0.0.0:" + port + "/a.jpg"}) {
        SCOPED_TRACE(url);
        TVisitor v;
        TLineLog log(v);
        EXPECT_EQ(v.Get(url), "");
        EXPECT_EQ(v.StatusCode(), "");
        EXPECT_TRUE(v.Error());
        EXPECT_FALSE(v.Aborted());
        // Built from the errno name, so the expected number follows the platform's headers.
        EXPECT_THAT(Failures(log), ElementsAre("[ERROR] CODE:" + std::to_string(EADDRNOTAVAIL)));
    }
    // A listening socket becomes readable once a connection waits to be accepted. Nothing here
    // calls accept, so a connection from either round would still be queued; a result of 0 means
    // that 200 ms passed with none.
    pollfd entry{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 200), 0) << "a connection reached the listener";
    ::close(listener);
}

TEST(Exchange, AGetFromInsideARunningExchangeIsRefused) {
    TServer server;
    server.Enqueue({TServer::ReadHead(),
                    TServer::Send(Head("HTTP/1.1 200 OK", {"Content-Length: 5"}) + "hello")});
    TVisitor v;
    TLineLog log(v);
    // A start value other than the empty string, so that a handler that was never called cannot
    // pass for a refused request.
    std::string inner = "not called";
    // Runs while the outer Get is still in progress on the same visitor. The inner call has to
    // return at once without disturbing the outer one, which then goes on to read its body.
    v.SetOnHeaders([&](TObject*, bool&) { inner = v.Get(Url(server, "/other")); });
    EXPECT_EQ(v.Get(Url(server)), "hello");
    EXPECT_EQ(inner, "");
    // The refusal comes before any connect: the server sees the outer request's connection alone.
    EXPECT_EQ(server.ConnectionCount(), 1);
    const std::vector<std::string> lines = log.Lines();
    // The busy message is reported exactly once, in the middle of the outer request's lines; the
    // closing line checked next belongs to the outer request.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Info] 系统忙，请稍后重试。"), 1);
    EXPECT_EQ(lines.back(), "\r\n[Info] OK. Error=False\r\n");
}

TEST(Exchange, AThrowingHandlerEndsTheRequestAsAFailure) {
    TServer server;
    server.Enqueue({TServer::ReadHead(),
                    TServer::Send(Head("HTTP/1.1 200 OK", {"Content-Length: 5"}) + "hello"),
                    TServer::Hold()});
    TVisitor v;
    TLineLog log(v);
    v.Body()->Write("previous", 8);
    // Thrown after the head has been read and before the body, so Get has to end the exchange by
    // itself and not let the exception through to its caller.
    v.SetOnHeaders([](TObject*, bool&) { throw std::runtime_error("handler broke"); });
    EXPECT_EQ(v.Get(Url(server)), "");
    EXPECT_TRUE(v.Error());
    // Busy must be cleared on this path too; if it stayed set, the later Get would be refused like
    // the nested one in the test above.
    EXPECT_FALSE(v.Busy());
    EXPECT_EQ(v.Body()->Size(), 0);
    // The exchange error is the single failure line. The unread body does not add a length error
    // on top.
    EXPECT_THAT(Failures(log), ElementsAre("[ STAMP ] Exchange Error."));
    EXPECT_EQ(log.Lines().back(), "\r\n[Info] OK. Error=True\r\n");
    EXPECT_TRUE(server.WaitIdle(1, 1000));

    // The visitor is free for the next request.
    TServer next;
    next.Enqueue({TServer::ReadHead(), TServer::Send(Head("HTTP/1.1 200 OK", {}) + "again")});
    // The throwing handler has to be removed first, or the second request would fail in the same
    // way.
    v.SetOnHeaders(nullptr);
    EXPECT_EQ(v.Get(Url(next)), "again");
}

// Reset clears the status, the headers and both bodies, but keeps the type and length of the last
// response and the request settings.
TEST(Exchange, ResetAfterARequestEmptiesTheResponseOnly) {
    TServer server;
    server.Enqueue(
        {TServer::ReadHead(),
         TServer::Send(Head("HTTP/1.1 200 OK", {"Content-Length: 5", "Content-Type: text/html"}) +
                       "hello")});
    server.Enqueue({TServer::ReadHead(), TServer::Send(Head("HTTP/1.1 200 OK", {}))});
    TVisitor v;
    v.SetReferer("http://referer/");
    v.Get(Url(server));
    v.Reset();
    // Reset sets Aborted even though the request had already finished. The Get that follows must
    // still run normally.
    EXPECT_TRUE(v.Aborted());
    EXPECT_EQ(v.StatusCode(), "");
    EXPECT_EQ(v.Headers()->Count(), 0);
    EXPECT_EQ(v.RawBody()->Size(), 0);
    EXPECT_EQ(v.Body()->Size(), 0);
    // With no status line and no headers left, the result is a lone CR LF and not an empty string.
    EXPECT_EQ(v.GetResponseHead(), "\r\n");
    EXPECT_EQ(v.ContentType(), "text/html");
    EXPECT_EQ(v.ContentLength(), 5);
    // The Referer survives into the next request.
    v.Get(Url(server, "/next"));
    ASSERT_TRUE(server.WaitIdle(2, 2000));
    // Spelled out in full because the Referer line stands between Accept and Accept-Language,
    // where the Extra argument of GetHead cannot put it.
    EXPECT_EQ(server.Received(1),
              "GET /next HTTP/1.1\r\nAccept: */*\r\nReferer: http://referer/\r\n"
              "Accept-Language: zh-CN,en;q=0.5\r\nAccept-Encoding: gzip\r\nUser-Agent: " +
                  UserAgent + "\r\nHost: 127.0.0.1:" + server.PortText() +
                  "\r\nConnection: Close\r\n\r\n");
}

// Data is what the caller passes to Post, Body what must arrive. They differ where empty items are
// dropped.
struct TPostCase {
    const char* Name;
    std::string Data;
    std::string Body;
};

TEST(Exchange, PostSendsTheFormTextWithThePreviousAddressAsReferer) {
    // The text is split at "&" and joined again without the empty items: "&a=1&&flag&b=2" gives
    // "", "a=1", "", "flag", "b=2" and so "a=1&flag&b=2".
    const TPostCase cases[] = {
        {"items with =", "a=1&b=2", "a=1&b=2"},
        {"a trailing &", "a=1&b=2&", "a=1&b=2"},
        {"values holding =", "t=x=y&u=", "t=x=y&u="},
        {"items without = stay, empty items go", "&a=1&&flag&b=2", "a=1&flag&b=2"},
        {"no data", "", ""},
        {"only separators", "&&", ""},
    };
    for (const TPostCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TServer server;
        server.Enqueue({TServer::ReadHead(), TServer::Send(Head("HTTP/1.1 200 OK", {}))});
        server.Enqueue({TServer::ReadHead(), TServer::Send(Head("HTTP/1.1 200 OK", {}) + "done")});
        TVisitor v;
        TLineLog log(v);
        const std::string first = "127.0.0.1:" + server.PortText() + "/form?step=1";
        v.Get(first);
        EXPECT_EQ(v.Post(Url(server, "/submit"), c.Data), "done");
        ASSERT_TRUE(server.WaitIdle(2, 2000));
        // Content-Length counts the cleaned text. "a=1&b=2&" has 8 characters but 7 are sent and
        // announced. Without data the header is still there with 0, and the request ends at the
        // blank line.
        EXPECT_EQ(server.Received(1),
                  "POST /submit HTTP/1.1\r\nAccept: */*\r\nReferer: " + first +
                      "\r\nAccept-Language: zh-CN,en;q=0.5\r\nAccept-Encoding: gzip\r\n"
                      "User-Agent: " +
                      UserAgent + "\r\nHost: 127.0.0.1:" + server.PortText() +
                      "\r\nConnection: Close\r\nContent-Length: " + std::to_string(c.Body.size()) +
                      "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "Cache-Control: no-cache\r\n\r\n" +
                      c.Body);
        const std::vector<std::string> lines = log.Lines();
        // The form text is reported as a line of its own. For the cases without data this means
        // that an empty line must be in the log.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.Body), lines.end());
    }
}

TEST(Exchange, CookiesAreKeptPerHost) {
    TServer server;
    const std::string port = server.PortText();
    // Five of these seven lines set a cookie. Attributes after ";" are dropped and the name ends
    // at the first "=", so "t=x=y" keeps the value "x=y". The lower-case header name and the pair
    // without "=" are ignored, while a blank before the colon is accepted.
    server.Enqueue(
        {TServer::ReadHead(),
         TServer::Send(Head("HTTP/1.1 200 OK",
                            {"Set-Cookie: a=1; path=/", "Set-Cookie: t=x=y; path=/",
                             "set-cookie: lower=1", "Set-Cookie : spaced=1", "Set-Cookie: novalue",
                             "Set-Cookie: =anonymous", "Set-Cookie:b=2;HttpOnly"}))});
    // Changes the stored cookies: a gets a new value and keeps its place, b is removed by its
    // empty value, and the cookie with the empty name is replaced like any other.
    server.Enqueue({TServer::ReadHead(),
                    TServer::Send(Head("HTTP/1.1 200 OK", {"Set-Cookie: a=2", "Set-Cookie: b=",
                                                           "Set-Cookie: =again"}))});
    server.Enqueue({TServer::ReadHead(), TServer::Send(Head("HTTP/1.1 200 OK", {}))});
    server.Enqueue({TServer::ReadHead(), TServer::Send(Head("HTTP/1.1 200 OK", {}))});

    TVisitor v;
    TLineLog log(v);
    v.Get("http://127.0.0.1:" + port + "/one");
    // The head composed now already carries what the response set; a pair with an empty name
    // is a cookie like any other.
    EXPECT_EQ(v.GetRequestText(),
              GetHead(server, "/one", "Cookie: a=1;t=x=y;spaced=1;=anonymous;b=2\r\n"));
    v.Get("http://127.0.0.1:" + port + "/two");
    // Makes the index below count from the third request: RemoteHost, Port, Path and then Cookie
    // at 3.
    log.Clear();
    v.Get("http://127.0.0.1:" + port + "/three");
    EXPECT_EQ(log.Lines()[3], "Cookie: a=2;t=x=y;spaced=1;=again");
    // The same server under another host name gets none of them.
    v.Get("http://localhost:" + port + "/four");
    ASSERT_TRUE(server.WaitIdle(4, 2000));

    EXPECT_EQ(server.Received(0), GetHead(server, "/one"));
    EXPECT_EQ(server.Received(1),
              GetHead(server, "/two", "Cookie: a=1;t=x=y;spaced=1;=anonymous;b=2\r\n"));
    EXPECT_EQ(server.Received(2),
              GetHead(server, "/three", "Cookie: a=2;t=x=y;spaced=1;=again\r\n"));
    std::string localhost = GetHead(server, "/four");
    localhost.replace(localhost.find("Host: 127.0.0.1:"), 16, "Host: localhost:");
    EXPECT_EQ(server.Received(3), localhost);
}

TEST(Exchange, AnEmptyHostNamesThePreviousConnectionAndFails) {
    TServer server;
    server.Enqueue({TServer::ReadHead(), TServer::Send(Head("HTTP/1.1 200 OK", {}))});
    TVisitor v;
    TLineLog log(v);
    // Gives the visitor a previous host, which the "Null:" line of the next request has to name.
    v.Get(Url(server));
    log.Clear();
    // Port 1 has no listener, whatever the empty host stands for on this system.
    v.Get(":1/x");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 6u);
    // Only the five lines written before the connect are compared. What follows depends on how the
    // system treats an empty host, so the test asks just for at least one more line and for Error
    // to be set.
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 5),
                ElementsAre("RemoteHost: ", "Port: 1", "Path: /x", "Null: 127.0.0.1", "Cookie: "));
    EXPECT_TRUE(v.Error());
    EXPECT_EQ(v.StatusCode(), "");
}

} // namespace
