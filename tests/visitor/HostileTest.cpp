// Servers that break the protocol on purpose: whatever they send, the visitor must end the
// request within its waits and bounds, leave the flags, status and bodies its rules state, and
// serve the next request as if nothing had happened.

#include "GzipBomb.h"
#include "VisitorTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "visitor/UVisitor.h"

#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using TServer = TLoopbackServer;
using TScript = TLoopbackServer::TScript;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Ends the status line and the header lines with CR LF, then adds one more CR LF as the empty line
// that closes the head. The lines go in byte for byte, so a case can put a NUL, a bare CR or a
// line without a colon on the wire. With no Lines the result is the status line followed directly
// by the empty line.
std::string Head(const std::string& StatusLine, const std::vector<std::string>& Lines) {
    std::string head = StatusLine + "\r\n";
    for (const std::string& line : Lines) {
        head += line + "\r\n";
    }
    return head + "\r\n";
}

// The status line and its CR LF take 17 bytes. The cases with a junk or NUL-filled status line
// count on this: they cut this string with substr(17) to keep the headers and the empty line, and
// put their own first line in front. Changing the text here means changing those offsets too.
std::string Ok(const std::vector<std::string>& Lines) {
    return Head("HTTP/1.1 200 OK", Lines);
}

// Gives the header line without its line break, so the same string can be sent through Ok and
// compared with what HeaderLines reads back.
std::string Length(size_t Size) {
    return "Content-Length: " + std::to_string(Size);
}

// Shortens the wait and leaves the other limits at the visitor's defaults. RunCase derives its
// time allowance from this value, so a case that needs longer waits gets a longer allowance with
// it.
TVisitorLimits Waits(int WaitMs) {
    TVisitorLimits limits;
    limits.WaitTimeout = WaitMs;
    return limits;
}

// Sets how long a single read may take, in milliseconds, under a wait of one second. A value well
// above the pause between two sent pieces keeps a line from being split at that pause.
TVisitorLimits Receiving(int ReceiveMs) {
    TVisitorLimits limits = Waits(1000);
    limits.ReceiveTimeout = ReceiveMs;
    return limits;
}

// Both bounds are in bytes. A case that is about one of them passes a generous value for the
// other, such as 1 GiB of body beside a 64 KiB head, so that only the bound under test can be
// reached.
TVisitorLimits Bounded(int64_t MaxBody, int64_t MaxHeader) {
    TVisitorLimits limits = Waits(1000);
    limits.MaxBodyBytes = MaxBody;
    limits.MaxHeaderBytes = MaxHeader;
    return limits;
}

// Keeps the report lines that carry an error code, in the order they were logged. Cases use
// Contains where further codes may accompany the expected one, and ElementsAre or IsEmpty where
// the whole list matters.
std::vector<std::string> CodeLines(const TLineLog& Log) {
    std::vector<std::string> lines;
    for (const std::string& line : Log.Lines()) {
        if (line.starts_with("[ERROR] CODE:")) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Copies the header list out in its order, which lets a case compare count, order and exact bytes
// in one check.
std::vector<std::string> HeaderLines(const TVisitor& V) {
    std::vector<std::string> lines;
    for (int i = 0; i < V.Headers()->Count(); ++i) {
        lines.push_back(V.Headers()->Strings(i));
    }
    return lines;
}

// Whether Response is the Lines in order, each maybe followed by the CR LF that ended it, then
// maybe the CR LF of the empty line that ended the head, then Rest.
bool ReadAsLines(std::string_view Response, const std::vector<std::string>& Lines,
                 std::string_view Rest, size_t From = 0) {
    // Every line has been matched, so what remains must be Rest, either at once or after one CR
    // LF. The second form covers a head that was ended by an empty line with a body behind it.
    if (From == Lines.size()) {
        return Response == Rest || (Response.starts_with("\r\n") && Response.substr(2) == Rest);
    }
    // An empty entry passes this test at any position, because every text starts with the empty
    // string.
    if (!Response.starts_with(Lines[From])) {
        return false;
    }
    // Response is a view passed by value, so cutting its front moves neither the caller's view nor
    // the bytes behind it.
    Response.remove_prefix(Lines[From].size());
    // Whether a line break followed the piece is not known, so both readings are tried, first
    // without it and then with it. For Response "ab\r\nc" and Lines "a", "b", "c", the piece "b"
    // first leaves "\r\nc", which does not start with "c"; skipping the CR LF leaves "c", which
    // matches, and the empty remainder equals an empty Rest.
    return ReadAsLines(Response, Lines, Rest, From + 1) ||
           (Response.starts_with("\r\n") && ReadAsLines(Response.substr(2), Lines, Rest, From + 1));
}

// ---- gzip pieces ---------------------------------------------------------------------------

// A gzip member whose header carries an extra field of ExtraSize bytes.
std::string GzipWithExtra(const std::string& Data, size_t ExtraSize) {
    // The member is compressed normally first and its header is changed afterwards. The checksum
    // and size in a gzip trailer describe the uncompressed data, so they still hold after the
    // insertion.
    std::string member = Deflate(Data, TDeflateFormat::dfGzip);
    // Byte 3 of a gzip header holds the flags, and bit 0x04 announces an extra field. Without the
    // bit a decoder would take the inserted bytes for compressed data.
    member[3] = static_cast<char>(member[3] | 0x04);
    // The field starts with its length in two bytes, low byte first, so ExtraSize may be at most
    // 65535. The Gzip test passes just that value, which gives the bytes FF FF.
    std::string extra{static_cast<char>(ExtraSize & 0xFF), static_cast<char>(ExtraSize >> 8)};
    extra.append(ExtraSize, 'E');
    // The fixed part of a gzip header is 10 bytes long and the extra field comes straight after
    // it, ahead of any other optional field.
    member.insert(10, extra);
    return member;
}

// ---- the table -----------------------------------------------------------------------------

struct THostileCase {
    // Shown with each failed check through SCOPED_TRACE, which is how a failure is traced to its
    // row. The tables use designated initializers, which must follow the order of these members,
    // so moving a member breaks the rows that name it.
    const char* Name{""};
    // What the server does once it has read the request head; it closes when this ends.
    TScript Script{};
    // Applied to the visitor before the request and also read back by RunCase: the wait sets the
    // allowed time, and MaxBodyBytes must hold for both the raw and the decoded body.
    TVisitorLimits Limits{Waits(1000)};
    // How long the case's own work may take besides its waits: it only tells a case that
    // hangs from one that works, and sanitized builds work many times slower.
    std::chrono::milliseconds Work{10000};
    // Prepares the visitor before the request, for a case that needs its events.
    std::function<void(TVisitor&)> Setup{};
    // The exact text StatusCode must return. It stays empty when no final status line came or when
    // the line has no code in the expected place.
    std::string Status{};
    // Checked twice, against the visitor's flag and against the closing report line. It is
    // separate from Truncated: an orderly close in the middle of a head sets Truncated alone,
    // while a reset after a whole body sets Error alone.
    bool Error{false};
    // The body is known to have been cut on its way.
    bool Truncated{false};
    // The value the visitor reports, not the size of the body. It is -1 without the header and
    // also for values that do not count as a number, such as "crap" or "6, 6", while "-6" is
    // reported as -6.
    int64_t ContentLength{-1};
    // The decoded body, when the case knows it exactly.
    std::optional<std::string> Body{};
    // The time-stamped failure lines, in order.
    std::vector<std::string> Stamped{};
    // Further checks of the visitor, its report lines and the time the request took.
    std::function<void(TVisitor&, const TLineLog&, std::chrono::milliseconds)> Check{};
};

// The script is a single send, after which it has run out and the server closes. This suits the
// cases where an orderly close is what ends the answer; those that must keep the connection open
// add Hold themselves.
TScript Sends(const std::string& Response) {
    return {TServer::Send(Response)};
}

// Runs one case against a fresh server and visitor, then a plain request on the same visitor.
void RunCase(const THostileCase& C) {
    // Names the case in the message of any check below that fails, since the same checks run for
    // every row of every table.
    SCOPED_TRACE(C.Name);
    TServer server;
    // The request head is read before the case's own steps, so a script describes just the
    // server's reaction and is not answered ahead of the question.
    TScript script{TServer::ReadHead()};
    script.insert(script.end(), C.Script.begin(), C.Script.end());
    server.Enqueue(script);
    // The answer for the follow-up request is queued beforehand, behind the hostile one. The order
    // matters, because the first request must meet the case's script and the second this plain
    // answer.
    server.Enqueue({TServer::ReadHead(), TServer::Send(Ok({Length(2)}) + "ok")});

    TVisitor v;
    v.SetLimits(C.Limits);
    // Runs before the log is attached and the clock is started, so its own work does not count
    // towards the time the request took. Handlers set here stay on the visitor for the follow-up
    // request as well.
    if (C.Setup) {
        C.Setup(v);
    }
    TLineLog log(v);
    const auto started = std::chrono::steady_clock::now();
    v.Get("http://127.0.0.1:" + server.PortText() + "/hostile");
    // A steady clock is not moved by changes of the system time. The figure covers just the
    // hostile request and is passed on to Check, where the case of the silent server puts a lower
    // limit on it.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);

    // Every case ends within a few waits, and no stream outgrows its bound.
    EXPECT_LT(took, std::chrono::milliseconds(3 * C.Limits.WaitTimeout) + C.Work);
    // The raw bytes and the decoded body are bounded separately: a gzip bomb stays small as
    // received and reaches the bound only while it is inflated, whereas an endless plain body
    // reaches it as received.
    EXPECT_LE(v.RawBody()->Size(), C.Limits.MaxBodyBytes);
    EXPECT_LE(v.Body()->Size(), C.Limits.MaxBodyBytes);

    EXPECT_EQ(v.StatusCode(), C.Status);
    EXPECT_EQ(v.Error(), C.Error);
    EXPECT_EQ(v.Truncated(), C.Truncated);
    EXPECT_EQ(v.ContentLength(), C.ContentLength);
    // A case leaves Body unset when the exact bytes depend on how the data arrives or is decoded,
    // as with a gzip stream cut in half. An empty string is a real expectation and demands an
    // empty body.
    if (C.Body) {
        // The comparison sits inside EXPECT_TRUE so that a mismatch prints the two sizes and not
        // the contents, which can be a mebibyte of zeros.
        EXPECT_TRUE(v.Body()->View() == *C.Body)
            << v.Body()->Size() << " body bytes, expected " << C.Body->size();
    }
    // The whole list must match, so a case that names no failure lines also demands that none were
    // logged.
    EXPECT_THAT(log.Stamped(), ElementsAreArray(C.Stamped));
    EXPECT_FALSE(v.Busy());
    EXPECT_FALSE(v.Aborted());
    const std::vector<std::string> lines = log.Lines();
    // Guards the call to back() below. A failure here leaves RunCase at once, so Check and the
    // follow-up request are skipped for that case.
    ASSERT_FALSE(lines.empty());
    // The closing line of the report must agree with the Error flag, and it must be the last line,
    // so nothing may be logged after it.
    EXPECT_EQ(lines.back(),
              std::string("\r\n[Info] OK. Error=") + (C.Error ? "True" : "False") + "\r\n");
    // Has to run before the follow-up request, which replaces the status, headers and bodies that
    // the case wants to look at.
    if (C.Check) {
        C.Check(v, log, took);
    }

    // The same visitor takes the next answer as if nothing had happened.
    EXPECT_EQ(v.Get("http://127.0.0.1:" + server.PortText() + "/next"), "ok");
    EXPECT_EQ(v.StatusCode(), "200");
    EXPECT_FALSE(v.Error());
    // An exact comparison, so a header left over from the hostile answer would show up here as an
    // extra line.
    EXPECT_EQ(HeaderLines(v), std::vector<std::string>{Length(2)});
    EXPECT_TRUE(server.WaitIdle(2, 10000));
}

// Covers heads that are missing, damaged, cut or preceded by interim answers. A final head that
// the close ends before its empty line counts as truncated. Error is added when the connection was
// reset or when a Content-Length already read was not met. Interim answers with nothing after them
// leave an empty status and neither flag set.
TEST(Hostile, StatusAndFraming) {
    const THostileCase cases[] = {
        {.Name = "a body with no status line",
         .Script = Sends("only a body, sent without any head"),
         // The body is taken for the status line; its code is whatever follows the space. No
         // empty line ever ended that head, so the answer counts as cut.
         .Status = "a b",
         .Truncated = true,
         .Body = "",
         .Check =
             [](TVisitor& V, const TLineLog&, auto) {
                 // The server sent no line break at all. The CR LF at the end comes from the way
                 // the head is put together out of its lines.
                 EXPECT_EQ(V.GetResponseHead(), "only a body, sent without any head\r\n");
             }},
        {.Name = "a junk status line",
         .Script = Sends("\x89PNG\x1a\xff\xfe\r\n" + Ok({Length(2)}).substr(17) + "ok"),
         .Status = "",
         .ContentLength = 2,
         .Body = "ok"},
        {.Name = "a NUL-filled status line",
         .Script = Sends(std::string(64, '\0') + "\r\n" + Ok({Length(2)}).substr(17) + "ok"),
         .Status = "",
         .ContentLength = 2,
         .Body = "ok",
         .Check =
             [](TVisitor& V, const TLineLog&, auto) {
                 // The 64 NUL bytes are kept as part of the line, so nothing on the way treats
                 // them as the end of a string. The head returned stops after the CR LF of its
                 // last header and leaves out the empty line.
                 EXPECT_EQ(V.GetResponseHead(),
                           std::string(64, '\0') + "\r\n" + Length(2) + "\r\n");
             }},
        {.Name = "headers that never end before the close",
         .Script = Sends("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-Cut: abc"),
         .Status = "200",
         .Error = true,
         .Truncated = true,
         .ContentLength = 10,
         .Body = "",
         .Stamped = {"[ STAMP ] Content-Length Error."},
         .Check = [](TVisitor& V, const TLineLog&,
                     auto) { EXPECT_THAT(HeaderLines(V), ElementsAre(Length(10), "X-Cut: abc")); }},
        // A head that the connection's end cuts before its empty line is a cut answer, though it
        // has no length to fall short of: an empty picture it is not.
        {.Name = "a reset right after the status line",
         .Script = {TServer::Send("HTTP/1.1 200 OK\r\n"), TServer::Reset()},
         .Status = "200",
         .Error = true,
         .Truncated = true,
         .Body = "",
         .Check =
             [](TVisitor& V, const TLineLog& Log, auto) {
                 EXPECT_EQ(V.Headers()->Count(), 0);
                 EXPECT_THAT(CodeLines(Log), Contains("[ERROR] CODE:104"));
             }},
        {.Name = "a reset after two header lines, before any length",
         .Script = {TServer::Send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nX-A: 1\r\n"),
                    TServer::Reset()},
         .Status = "200",
         .Error = true,
         .Truncated = true,
         .Body = "",
         .Check =
             [](TVisitor& V, const TLineLog& Log, auto) {
                 EXPECT_THAT(HeaderLines(V), ElementsAre("Content-Type: image/png", "X-A: 1"));
                 EXPECT_THAT(CodeLines(Log), Contains("[ERROR] CODE:104"));
             }},
        {.Name = "an orderly close after two header lines",
         .Script = Sends("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nX-A: 1\r\n"),
         .Status = "200",
         .Truncated = true,
         .Body = "",
         .Check =
             [](TVisitor& V, const TLineLog& Log, auto) {
                 EXPECT_THAT(HeaderLines(V), ElementsAre("Content-Type: image/png", "X-A: 1"));
                 // An orderly close is no socket error, so no code is logged even though the
                 // answer is marked as truncated. This is the difference from the same bytes
                 // followed by a reset.
                 EXPECT_THAT(CodeLines(Log), IsEmpty());
             }},
        {.Name = "100 Continue before the answer",
         .Script = Sends(Head("HTTP/1.1 100 Continue", {}) + Ok({Length(5)}) + "hello"),
         .Status = "200",
         .ContentLength = 5,
         .Body = "hello",
         .Check =
             [](TVisitor& V, const TLineLog&, auto) {
                 // The interim answer leaves no trace in the head: its status line is dropped and
                 // the final answer starts afresh.
                 EXPECT_EQ(V.GetResponseHead(), "HTTP/1.1 200 OK\r\n" + Length(5) + "\r\n");
             }},
        {.Name = "103 Early Hints with headers, then the answer in pieces",
         .Script = {TServer::Send(Head("HTTP/1.1 103 Early Hints",
                                       {"Link: </a.css>; rel=preload", "Set-Cookie: early=1"})),
                    TServer::Pause(50),
                    TServer::Send(Ok({Length(5), "Content-Type: image/png"}) + "hello")},
         .Status = "200",
         .ContentLength = 5,
         .Body = "hello",
         .Check =
             [](TVisitor& V, const TLineLog&, auto) {
                 EXPECT_EQ(V.ContentType(), "image/png");
                 // The Link and Set-Cookie lines of the interim answer must not be mixed into the
                 // header list of the final one.
                 EXPECT_THAT(HeaderLines(V), ElementsAre(Length(5), "Content-Type: image/png"));
             }},
        {.Name = "interim answers and then nothing",
         .Script = Sends(Head("HTTP/1.1 100 Continue", {}) + Head("HTTP/1.1 102 Processing", {})),
         .Status = "",
         .Body = ""},
        {.Name = "accepted, then closed without a byte",
         .Script = {TServer::Close()},
         .Status = "",
         .Body = "",
         .Check =
             [](TVisitor& V, const TLineLog& Log, auto) {
                 EXPECT_EQ(V.Headers()->Count(), 0);
                 EXPECT_THAT(CodeLines(Log), IsEmpty());
             }},
    };
    for (const THostileCase& c : cases) {
        RunCase(c);
    }
}

// Tests how the head is cut into lines: by time-outs between bytes, by very long or very many
// lines, by the head bound, and by bytes that look like line ends but are not CR LF.
TEST(Hostile, HeaderLines) {
    // The answer is 65 bytes long: 17 for the status line, 19 and 25 for the headers, 2 for the
    // empty line and 2 for the body. Sent byte by byte it takes roughly 0.65 seconds at 10 ms and
    // 2.6 seconds at 40 ms, well within the time RunCase allows.
    const std::string response = Ok({Length(2), "Content-Type: image/gif"}) + "ok";
    std::string manyTiny = "HTTP/1.1 200 OK\r\n";
    // Adds 100 000 lines of 5 bytes, half a megabyte in total. The Content-Length line after them
    // makes the expected count 100 001 and shows that the last header is still read.
    for (int i = 0; i < 100000; ++i) {
        manyTiny += "X:1\r\n";
    }
    manyTiny += Length(2) + "\r\n\r\nok";
    // At 100 008 bytes this one line is longer than the 64 KiB (65 536 bytes) of the bounded case,
    // so there the bound is reached inside the line.
    const std::string longLine = "X-Long: " + std::string(100000, 'L');
    std::vector<std::string> wide;
    // A line takes 100 to 103 bytes plus CR LF, which makes about 314 000 bytes for the 3000
    // lines. That is above the 262 144 bytes of the bounded case, so the head there stops after
    // some of the lines.
    for (int i = 0; i < 3000; ++i) {
        wide.push_back("X-Wide-" + std::to_string(i) + ": " + std::string(90, 'w'));
    }
    // Placed last on purpose: when the head bound cuts in earlier, this header is not reached, and
    // the case expects a ContentLength of -1.
    wide.push_back(Length(2));

    const THostileCase cases[] = {
        {.Name = "one byte every 10 ms, well inside the receive time-out",
         .Script = {TServer::SendPieces(response, 1, 10)},
         // A loaded machine may hold a 10 ms pause back by as much again; the wider receive
         // time-out keeps this case about the pieces, not the scheduler.
         .Limits = Receiving(250),
         .Status = "200",
         .ContentLength = 2,
         .Body = "ok",
         .Check =
             [](TVisitor& V, const TLineLog& Log, auto) {
                 EXPECT_EQ(V.ContentType(), "image/gif");
                 EXPECT_THAT(CodeLines(Log), IsEmpty());
             }},
        {.Name = "one byte every 40 ms, beyond the receive time-out",
         .Script = {TServer::SendPieces(response, 1, 40)},
         // Each read of a line ends at the receive time-out, so every byte (or the few that a
         // late read finds together) is a line of its own: the status line has no space, no
         // line is empty, and the head only ends with the close.
         .Status = "",
         .Error = true,
         .Check =
             [response](TVisitor& V, const TLineLog& Log, auto) {
                 const std::vector<std::string> lines = HeaderLines(V);
                 // With 65 bytes sent there must be more than 32 lines. The margin allows for
                 // reads that come late and find several bytes together.
                 EXPECT_GT(lines.size(), response.size() / 2);
                 // The head is the status line, CR LF, then each line with CR LF.
                 const std::string head = V.GetResponseHead();
                 // Starts at 2 for the CR LF behind the status line. What is left of the head
                 // after taking off this size is the status line itself: a head "H\r\nT\r\nT\r\n"
                 // has 9 bytes and the lines account for 2 + 3 + 3 = 8, so the status line is the
                 // single byte "H".
                 size_t linesSize = 2;
                 for (const std::string& line : lines) {
                     linesSize += line.size() + 2;
                 }
                 // The sizes are unsigned, so without this check a head that is too short would
                 // make the subtraction below wrap round to a huge number.
                 ASSERT_GE(head.size(), linesSize);
                 std::vector<std::string> pieces{head.substr(0, head.size() - linesSize)};
                 // Puts the pieces in the order they were sent, status line first, as ReadAsLines
                 // needs them to follow the response from its front.
                 pieces.insert(pieces.end(), lines.begin(), lines.end());
                 // A late read may find a line's CR LF together with bytes around it; the line
                 // then ends there, and an empty one ends the head, the rest being the body.
                 // Either way no byte is lost or read twice.
                 EXPECT_TRUE(ReadAsLines(response, pieces, V.RawBody()->View()))
                     << "every byte in exactly one line or one line break";
                 EXPECT_THAT(CodeLines(Log), Contains("[ERROR] CODE:11"));
             }},
        {.Name = "a 100 KB header line",
         .Script = Sends(Ok({longLine, Length(2)}) + "ok"),
         .Status = "200",
         .ContentLength = 2,
         .Body = "ok",
         .Check =
             [longLine](const TVisitor& V, const TLineLog&, auto) {
                 EXPECT_THAT(HeaderLines(V), ElementsAre(longLine, Length(2)));
             }},
        {.Name = "a 100 KB header line over a 64 KiB head bound",
         .Script = {TServer::Send(Ok({longLine, Length(2)}) + "ok"), TServer::Hold()},
         .Limits = Bounded(int64_t{1} << 30, 64 << 10),
         .Status = "200",
         .Error = true,
         .Body = "",
         .Stamped = {"[ STAMP ] Socket Error."},
         .Check =
             [](TVisitor& V, const TLineLog&, auto) {
                 // The line that breaks the bound is not stored, not even in part. The
                 // Content-Length behind it is not read either, so the case keeps the default of
                 // -1.
                 EXPECT_EQ(V.Headers()->Count(), 0);
                 EXPECT_EQ(V.RawBody()->Size(), 0);
             }},
        {.Name = "300 KB of headers",
         .Script = Sends(Ok(wide) + "ok"),
         .Status = "200",
         .ContentLength = 2,
         .Body = "ok",
         .Check = [wide](TVisitor& V, const TLineLog&, auto) { EXPECT_EQ(HeaderLines(V), wide); }},
        {.Name = "300 KB of headers over a 256 KiB head bound",
         .Script = {TServer::Send(Ok(wide) + "ok"), TServer::Hold()},
         .Limits = Bounded(int64_t{1} << 30, 256 << 10),
         .Status = "200",
         .Error = true,
         .ContentLength = -1,
         .Body = "",
         .Stamped = {"[ STAMP ] Socket Error."},
         .Check =
             [](TVisitor& V, const TLineLog&, auto) {
                 // The lines that fitted under the bound stay available. The range is wide because
                 // the case is about stopping somewhere inside the list, not at an exact line.
                 EXPECT_GT(V.Headers()->Count(), 1000);
                 EXPECT_LT(V.Headers()->Count(), 3000);
             }},
        {.Name = "100 000 tiny header lines",
         .Script = Sends(manyTiny),
         // Two socket calls a line, each slowed down a good deal by a sanitizer.
         .Work = std::chrono::minutes(2),
         .Status = "200",
         .ContentLength = 2,
         .Body = "ok",
         .Check = [](TVisitor& V, const TLineLog&,
                     auto) { EXPECT_EQ(V.Headers()->Count(), 100001); }},
        {.Name = "NUL, bare CR and colon-less lines",
         .Script = Sends(Ok({std::string("X-Nul: a\0b", 10), "X-CR: a\rb\rContent-Length: 9",
                             "no colon at all", "\r", Length(2), std::string(1, '\0')}) +
                         "ok"),
         .Status = "200",
         .ContentLength = 2,
         .Body = "ok",
         .Check =
             [](TVisitor& V, const TLineLog&, auto) {
                 // Only CR LF ends a line here. The text "Content-Length: 9" behind a bare CR
                 // stays inside the X-CR line, so the length is still 2. The line holding a single
                 // CR is not empty and does not end the head. The explicit count of 10 keeps the
                 // constructor from stopping at the NUL.
                 EXPECT_THAT(HeaderLines(V),
                             ElementsAre(std::string("X-Nul: a\0b", 10),
                                         "X-CR: a\rb\rContent-Length: 9", "no colon at all", "\r",
                                         Length(2), std::string(1, '\0')));
             }},
    };
    for (const THostileCase& c : cases) {
        RunCase(c);
    }
}

// Shows which values limit the body. A negative, unreadable or too large value sets no limit and
// the body runs to the close, with no error. With two headers the first value counts. A body
// shorter than announced sets both Error and Truncated.
TEST(Hostile, ContentLength) {
    // Nine bytes, so the announced lengths of 3 and 100 lie clearly on either side. With a length
    // of 3, all nine are kept when they come in one piece, but bytes sent after the length was
    // reached are not added.
    const std::string body = "abcdefghi";
    const THostileCase cases[] = {
        {.Name = "-6",
         .Script = Sends(Ok({"Content-Length: -6"}) + body),
         .Status = "200",
         .ContentLength = -6,
         .Body = body},
        {.Name = "crap",
         .Script = Sends(Ok({"Content-Length: crap"}) + body),
         .Status = "200",
         .Body = body},
        {.Name = "6, 6",
         .Script = Sends(Ok({"Content-Length: 6, 6"}) + body),
         .Status = "200",
         .Body = body},
        {.Name = "two different values: the first counts",
         .Script = {TServer::Send(Ok({Length(6), Length(9)}) + "abcdef"), TServer::Pause(100),
                    TServer::Send("ghi")},
         .Status = "200",
         .ContentLength = 6,
         .Body = "abcdef"},
        {.Name = "2^65",
         .Script = Sends(Ok({"Content-Length: 36893488147419103232"}) + body),
         .Status = "200",
         .Body = body},
        {.Name = "fewer bytes than announced, then the close",
         .Script = Sends(Ok({Length(100)}) + body),
         .Status = "200",
         .Error = true,
         .Truncated = true,
         .ContentLength = 100,
         .Body = body,
         .Stamped = {"[ STAMP ] Content-Length Error."}},
        {.Name = "more bytes than announced, in one piece",
         .Script = {TServer::Send(Ok({Length(3)}) + body), TServer::Hold()},
         // The block that reached the length is kept whole.
         .Status = "200",
         .ContentLength = 3,
         .Body = body},
        {.Name = "more bytes than announced, later",
         .Script = {TServer::Send(Ok({Length(3)}) + "abc"), TServer::Pause(100),
                    TServer::Send("def"), TServer::Hold()},
         .Status = "200",
         .ContentLength = 3,
         .Body = "abc"},
    };
    for (const THostileCase& c : cases) {
        RunCase(c);
    }
}

// A size line that is not plain hex, such as "-2", "+5", "0x10" or "zz", ends the body quietly
// with what was decoded before it. A huge size instead takes everything up to the close as data
// and reports the answer as cut. The 17-digit size is 2^64, which would wrap to 0 in 64 bits and
// look like the last chunk; the expected body "little" rules that out.
TEST(Hostile, Chunked) {
    const std::string chunked = "Transfer-Encoding: chunked";
    // Sent behind "5;" on the size line. The size must still be read as 5 and the million bytes
    // skipped, with none of them turning up in the body.
    const std::string extension(1000000, 'x');
    // The two bytes after a chunk's data are skipped without being compared with CR LF: in
    // "helloXX6" the "XX" is dropped and 6 is the next size. A close after a complete chunk but
    // before the last one sets Truncated alone, whereas a close before any chunk also sets Error
    // and logs a decoding failure.
    const THostileCase cases[] = {
        {.Name = "a size of 17 hex digits with little data",
         .Script = Sends(Ok({chunked}) + "10000000000000000\r\nlittle"),
         .Status = "200",
         .Error = true,
         .Truncated = true,
         .Body = "little"},
        {.Name = "7fffffffffffffff with little data",
         .Script = Sends(Ok({chunked}) + "7fffffffffffffff\r\nlittle data\r\n0\r\n\r\n"),
         .Status = "200",
         .Error = true,
         .Truncated = true,
         .Body = "little data\r\n0\r\n\r\n"},
        {.Name = "-2",
         .Script = Sends(Ok({chunked}) + "-2\r\nab\r\n0\r\n\r\n"),
         .Status = "200",
         .Body = ""},
        {.Name = "+5",
         .Script = Sends(Ok({chunked}) + "+5\r\nhello\r\n0\r\n\r\n"),
         .Status = "200",
         .Body = ""},
        {.Name = "0x10",
         .Script = Sends(Ok({chunked}) + "0x10\r\n0123456789abcdef\r\n0\r\n\r\n"),
         .Status = "200",
         .Body = ""},
        {.Name = "a size line that is not hex after a good chunk",
         .Script = Sends(Ok({chunked}) + "5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n"),
         .Status = "200",
         .Body = "hello"},
        {.Name = "a 1 MB chunk extension",
         .Script =
             Sends(Ok({chunked}) + "5;" + extension + "\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"),
         .Status = "200",
         .Body = "hello world"},
        {.Name = "no CR LF after the chunk data",
         .Script = Sends(Ok({chunked}) + "5\r\nhelloXX6\r\n world\r\n0\r\n\r\n"),
         .Status = "200",
         .Body = "hello world"},
        {.Name = "the close before the first chunk",
         .Script = Sends(Ok({chunked})),
         .Status = "200",
         .Error = true,
         .Truncated = true,
         .Body = "",
         .Stamped = {"[ STAMP ] Decoding Error."}},
        {.Name = "no last chunk",
         .Script = Sends(Ok({chunked}) + "5\r\nhello\r\n"),
         .Status = "200",
         .Truncated = true,
         .Body = "hello"},
        {.Name = "trailers",
         .Script = Sends(Ok({chunked}) + "5\r\nhello\r\n0\r\nX-Trailer: 1\r\nX-More: 2\r\n\r\n"),
         .Status = "200",
         .Body = "hello"},
        {.Name = "both chunked and a Content-Length: the length is not looked at",
         .Script = {TServer::Send(Ok({Length(3), chunked}) + "5\r\nhel"), TServer::Pause(100),
                    TServer::Send("lo\r\n0\r\n\r\n")},
         .Status = "200",
         .ContentLength = 3,
         .Body = "hello"},
    };
    for (const THostileCase& c : cases) {
        RunCase(c);
    }
}

// A stream that cannot be decoded from its start leaves an empty body and an error. One that
// begins well keeps what was inflated: a cut stream gives a shorter body without an error, and
// bytes behind the first member are ignored. The codings are undone at most once, and a header
// value of "gzip, gzip" is left as it came.
TEST(Hostile, Gzip) {
    const std::string page = SamplePage(20000);
    // Differs from page in size and ending, so a body that went on into the second member could
    // not be mistaken for the first one alone.
    const std::string other = SamplePage(3000) + "second member";
    const std::string member = Deflate(page, TDeflateFormat::dfGzip);
    const std::string gzip = "Content-Encoding: gzip";
    std::string broken = member;
    // Byte 2 of a gzip header names the compression method, and deflate is 8. With any other value
    // the header is refused before any data is inflated, hence the empty body.
    broken[2] = 7;
    const std::string cut = member.substr(0, member.size() / 2);
    // Inflates to 64 MiB against a body bound of 1 MiB. The case expects exactly the first 1 048
    // 576 zeros, so the body is filled up to the bound and not thrown away.
    const std::string bomb = GzipBomb(64);
    // The inner member is known exactly, so the result tells how many layers were removed: member
    // means one, twice means none.
    const std::string twice = Deflate(member, TDeflateFormat::dfGzip);
    const std::string extra = GzipWithExtra(page, 65535);

    const THostileCase cases[] = {
        {.Name = "a 64 KiB extra field",
         .Script = Sends(Ok({gzip, Length(extra.size())}) + extra),
         .Status = "200",
         .ContentLength = static_cast<int64_t>(extra.size()),
         .Body = page},
        {.Name = "a broken header",
         .Script = Sends(Ok({gzip}) + broken),
         .Status = "200",
         .Error = true,
         .Body = "",
         .Stamped = {"[ STAMP ] Decoding Error."}},
        {.Name = "a stream cut short is no failure",
         .Script = Sends(Ok({gzip, Length(cut.size())}) + cut),
         .Status = "200",
         .ContentLength = static_cast<int64_t>(cut.size()),
         .Check =
             [page](TVisitor& V, const TLineLog&, auto) {
                 const std::string_view body = V.Body()->View();
                 // The body must be a real but incomplete start of the page. How much half of the
                 // compressed stream yields is up to the decoder, which is why the case gives no
                 // exact body.
                 EXPECT_GT(body.size(), 0u);
                 EXPECT_LT(body.size(), page.size());
                 EXPECT_TRUE(std::string_view(page).starts_with(body));
             }},
        {.Name = "raw deflate",
         .Script = Sends(Ok({gzip}) + Deflate(page, TDeflateFormat::dfRaw)),
         .Status = "200",
         .Error = true,
         .Body = "",
         .Stamped = {"[ STAMP ] Decoding Error."}},
        {.Name = "two members: the first one is the body",
         .Script = Sends(Ok({gzip}) + member + Deflate(other, TDeflateFormat::dfGzip)),
         .Status = "200",
         .Body = page},
        {.Name = "junk after the end",
         .Script = Sends(Ok({gzip}) + member + std::string(5000, '\xA5')),
         .Status = "200",
         .Body = page},
        {.Name = "plain text labelled gzip",
         .Script = Sends(Ok({gzip, Length(page.size())}) + page),
         .Status = "200",
         .Error = true,
         .ContentLength = static_cast<int64_t>(page.size()),
         .Body = "",
         .Stamped = {"[ STAMP ] Decoding Error."}},
        {.Name = "a bomb stops at the body bound",
         .Script = Sends(Ok({gzip, Length(bomb.size())}) + bomb),
         .Limits = Bounded(1 << 20, 16 << 20),
         .Status = "200",
         .Error = true,
         .ContentLength = static_cast<int64_t>(bomb.size()),
         .Body = std::string(size_t{1} << 20, '\0'),
         .Stamped = {"[ STAMP ] Decoding Error."}},
        {.Name = "gzip, gzip in one header is no coding the visitor knows",
         .Script = Sends(Ok({"Content-Encoding: gzip, gzip"}) + twice),
         .Status = "200",
         .Body = twice},
        {.Name = "gzip in two headers is undone once",
         .Script = Sends(Ok({gzip, gzip}) + twice),
         .Status = "200",
         .Body = member},
    };
    for (const THostileCase& c : cases) {
        RunCase(c);
    }
}

// Looks at how the end of the connection interacts with the framing. A reset sets Error in each of
// these cases, but Truncated depends on whether the length or the last chunk had been reached. The
// others check that waits restart with arriving bytes, that silence ends the request, and that a
// body without an end stops at its bound.
TEST(Hostile, Connection) {
    // The bytes in this case come 300 ms apart, half of the 600 ms wait. Together the three take
    // longer than a single wait, so the case passes only if the wait applies to the gap between
    // bytes and not to the whole body.
    const TVisitorLimits drip = Waits(600);
    const THostileCase cases[] = {
        // The bytes that came stay; the framing says that they are not the whole body.
        {.Name = "a reset in the middle of a sized body",
         .Script = {TServer::Send(Ok({Length(1000)}) + "hello"), TServer::Pause(100),
                    TServer::Reset()},
         .Status = "200",
         .Error = true,
         .Truncated = true,
         .ContentLength = 1000,
         .Body = "hello",
         .Stamped = {"[ STAMP ] Content-Length Error."},
         .Check = [](TVisitor&, const TLineLog& Log,
                     auto) { EXPECT_THAT(CodeLines(Log), Contains("[ERROR] CODE:104")); }},
        {.Name = "a reset in the middle of a chunked body",
         .Script = {TServer::Send(Ok({"Transfer-Encoding: chunked"}) + "a\r\nhello"),
                    TServer::Pause(100), TServer::Reset()},
         .Status = "200",
         .Error = true,
         .Truncated = true,
         .Body = "hello",
         .Check = [](TVisitor&, const TLineLog& Log,
                     auto) { EXPECT_THAT(CodeLines(Log), Contains("[ERROR] CODE:104")); }},
        // A server that resets the connection once its answer is out: the body is whole by its
        // framing, whatever the close of a connection that is gone reports.
        {.Name = "a whole sized body, then a reset before the close",
         .Script = {TServer::Send(Ok({Length(5)}) + "hello"), TServer::Reset()},
         // The last block holds the exchange until the reset has surely come, so that the
         // close meets a connection that is gone.
         .Setup =
             [](TVisitor& V) {
                 // The handler blocks the request while it sleeps, which is what delays the close
                 // of the connection. It stays set after the case, so the follow-up request may
                 // pause here too; the time measured by RunCase is already taken by then.
                 V.SetOnProgress([](TObject*, int64_t Current, int64_t Total) {
                     if (Current == Total) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(200));
                     }
                 });
             },
         .Status = "200",
         .Error = true,
         .ContentLength = 5,
         .Body = "hello",
         .Check =
             [](TVisitor& V, const TLineLog& Log, auto) {
                 EXPECT_TRUE(V.RawBody()->View() == "hello");
                 // Exactly one code is expected, and not the 104 of the other reset cases: the
                 // body had been read in full, so the failure shows up at the close and not in a
                 // read.
                 EXPECT_THAT(CodeLines(Log), ElementsAre("[ERROR] CODE:107"));
             }},
        {.Name = "a whole chunked body, then a reset",
         .Script = {TServer::Send(Ok({"Transfer-Encoding: chunked"}) + "5\r\nhello\r\n0\r\n\r\n"),
                    TServer::Reset()},
         .Status = "200",
         .Error = true,
         .Body = "hello",
         .Check =
             [](TVisitor& V, const TLineLog& Log, auto) {
                 // The raw body keeps the size lines and the last chunk as received, while the
                 // decoded body holds just "hello".
                 EXPECT_TRUE(V.RawBody()->View() == "5\r\nhello\r\n0\r\n\r\n");
                 EXPECT_THAT(CodeLines(Log), Contains("[ERROR] CODE:104"));
             }},
        // Only the connection's end delimits a body framed by neither length nor chunks, so a
        // reset there still leaves it cut.
        {.Name = "a reset in the middle of a body without a length",
         .Script = {TServer::Send(Ok({}) + "hello"), TServer::Pause(100), TServer::Reset()},
         .Status = "200",
         .Error = true,
         .Truncated = true,
         .Body = "hello",
         .Check = [](TVisitor&, const TLineLog& Log,
                     auto) { EXPECT_THAT(CodeLines(Log), Contains("[ERROR] CODE:104")); }},
        {.Name = "a byte just inside every wait is never given up",
         .Script = {TServer::Send(Ok({Length(3)})), TServer::SendPieces("abc", 1, 300)},
         .Limits = drip,
         .Status = "200",
         .ContentLength = 3,
         .Body = "abc"},
        {.Name = "a server that never answers",
         .Script = {TServer::Hold()},
         .Limits = Waits(300),
         .Status = "",
         .Error = true,
         .Body = "",
         .Check =
             [](TVisitor&, const TLineLog& Log, std::chrono::milliseconds Took) {
                 // The status line, the header block and the body each wait once.
                 EXPECT_GE(Took, std::chrono::milliseconds(900));
                 // Three waits run out but a single code line is logged, so the later time-outs
                 // must not add lines of their own.
                 EXPECT_THAT(CodeLines(Log), ElementsAre("[ERROR] CODE:11"));
             }},
        {.Name = "an endless body stops at the body bound",
         .Script = {TServer::Send(Ok({})),
                    TServer::SendPieces(std::string(size_t{16} << 20, 'e'), size_t{1} << 20, 0)},
         .Limits = Bounded(1 << 20, 16 << 20),
         .Status = "200",
         .Error = true,
         .Stamped = {"[ STAMP ] Reading Error."},
         .Check = [](TVisitor& V, const TLineLog&,
                     auto) { EXPECT_GT(V.RawBody()->Size(), (1 << 20) - 4096); }},
    };
    for (const THostileCase& c : cases) {
        RunCase(c);
    }
}

// ---- cookies -------------------------------------------------------------------------------

TEST(HostileCookies, SixtyCookiesAndFiveKilobyteValuesAllGoBack) {
    // Builds the response headers and the Cookie line expected in return side by side, so that
    // both keep the same order.
    std::vector<std::string> setters;
    std::string expected;
    for (int i = 0; i < 60; ++i) {
        std::string pair = "c";
        // The value is seven times the index, so a value paired with the wrong name is noticed:
        // the cookie c3 carries 21.
        pair += std::to_string(i) + "=" + std::to_string(i * 7);
        setters.push_back("Set-Cookie: " + pair + "; Path=/; HttpOnly");
        // The attributes are left out, as only the name and value go back. The separator is a bare
        // ";" without a space, and the one after the last pair is right because the big cookie
        // follows.
        expected += pair + ";";
    }
    const std::string big(5000, 'k');
    // The second request is sent straight after the first, so the cookie is still expected in it
    // despite its short Max-Age.
    setters.push_back("Set-Cookie: big=" + big + "; Max-Age=1");
    expected += "big=" + big;

    TServer server;
    server.Enqueue({TServer::ReadHead(), TServer::Send(Ok(setters))});
    server.Enqueue({TServer::ReadHead(), TServer::Send(Ok({}))});
    TVisitor v;
    v.Get("http://127.0.0.1:" + server.PortText() + "/set");
    v.Get("http://127.0.0.1:" + server.PortText() + "/get");
    // The received heads are looked at after the server has finished both exchanges, and the test
    // stops here if it has not.
    ASSERT_TRUE(server.WaitIdle(2, 5000));
    // Received counts from zero, so 1 is the second request, the first one that can carry cookies.
    EXPECT_EQ(CookieOf(server.Received(1)), expected);
}

TEST(HostileCookies, ControlCharactersNeverReachARequestHead) {
    // A cookie that carries a line break (or any other control character) would put bytes of
    // the server's choosing into every later request head to its host.
    TServer server;
    // The cookies with a control character in the name or value are expected to be dropped whole,
    // not shortened. A tab in a value is allowed, and a control character in an attribute does no
    // harm because attributes are not sent back. The explicit length of 19 covers the 12 bytes of
    // "Set-Cookie: " and the 7 of the pair with its NUL.
    server.Enqueue({TServer::ReadHead(),
                    TServer::Send(Ok(
                        {"Set-Cookie: good=1", "Set-Cookie: lf=x\nX-Injected: 1",
                         "Set-Cookie: cr=x\ry", std::string("Set-Cookie: nul=a\0b", 19),
                         "Set-Cookie: bell=\x07", "Set-Cookie: del=a\x7f", "Set-Cookie: na\x01me=1",
                         "Set-Cookie: tab=a\tb", "Set-Cookie: good2=2; Path=/\x01"}))});
    server.Enqueue({TServer::ReadHead(), TServer::Send(Ok({}))});
    TVisitor v;
    v.Get("http://127.0.0.1:" + server.PortText() + "/set");
    v.Get("http://127.0.0.1:" + server.PortText() + "/get");
    ASSERT_TRUE(server.WaitIdle(2, 5000));
    const std::string head = server.Received(1);
    // The cookies around the dropped ones survive in their order, so one refused line must not end
    // the handling of those after it.
    EXPECT_EQ(CookieOf(head), "good=1;tab=a\tb;good2=2");
    // Apart from the line breaks that end its lines, the head is plain printable text.
    for (size_t i = 0; i < head.size(); ++i) {
        // Where plain char is signed, bytes from 128 up would be negative and fail the comparison
        // with 32; the cast keeps them at their unsigned value.
        const auto c = static_cast<unsigned char>(head[i]);
        if (c == '\r') {
            // Looking one byte ahead is allowed even at the last position, since a string gives a
            // NUL at its size. A CR at the very end is therefore reported as a bare one.
            EXPECT_EQ(head[i + 1], '\n') << "bare CR at " << i;
        } else if (c == '\n') {
            EXPECT_EQ(head[i - 1], '\r') << "bare LF at " << i;
        } else if (c != '\t') {
            EXPECT_TRUE(c >= 32 && c != 127) << "control character " << int{c} << " at " << i;
        }
    }
}

TEST(HostileCookies, CookiesNeverLeaveTheirExactHost) {
    TServer server;
    // Listens on a port of its own, which makes it possible to ask for the same host name with a
    // different port.
    TServer otherPort;
    const std::string port = server.PortText();
    server.Enqueue(
        {TServer::ReadHead(), TServer::Send(Ok({"Set-Cookie: a=1; Domain=127.0.0.1",
                                                "Set-Cookie: b=2; Domain=.localhost; Path=/"}))});
    // Two more exchanges on the first server, one for the request by address and one for the name
    // in mixed case. Together with the one that sets the cookies this gives the 3 awaited below.
    for (int i = 0; i < 2; ++i) {
        server.Enqueue({TServer::ReadHead(), TServer::Send(Ok({}))});
    }
    otherPort.Enqueue({TServer::ReadHead(), TServer::Send(Ok({}))});

    TVisitor v;
    v.Get("http://localhost:" + port + "/set");
    // The same machine under its address, then the same name in capitals, then the same name
    // at another port: only the host text counts.
    v.Get("http://127.0.0.1:" + port + "/by-address");
    v.Get("http://LocalHost:" + port + "/by-name");
    v.Get("http://localhost:" + otherPort.PortText() + "/other-port");
    ASSERT_TRUE(server.WaitIdle(3, 5000));
    ASSERT_TRUE(otherPort.WaitIdle(1, 5000));
    // The request by address reached the same server that had set the cookies, and one of them
    // even named this address in its Domain, yet no cookie may be sent.
    EXPECT_EQ(CookieOf(server.Received(1)), "");
    EXPECT_EQ(CookieOf(server.Received(2)), "a=1;b=2");
    EXPECT_EQ(CookieOf(otherPort.Received(0)), "a=1;b=2");
}

// Tens of thousands of Set-Cookie lines over three responses, with names in changing letter
// case, removals, an empty name, values holding "=" and attributes: each Cookie line sent back
// is the one a plain list of pairs gives, searched from the front as the string lists search.
TEST(HostileCookies, TensOfThousandsKeepTheirOrderAndReplacement) {
    // Key is the name in lower case and serves for finding a pair; Name keeps the letter case of
    // the latest setter, which is the one expected on the wire.
    struct TPair {
        std::string Key;
        std::string Name;
        std::string Value;
    };
    // A vector and not a map, because the order of the pairs is part of what is compared.
    std::vector<TPair> model;
    auto lower = [](std::string Text) {
        for (char& c : Text) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return Text;
    };
    // An empty value removes the pair. A known name keeps its place but takes over the new
    // spelling and value, and an unknown one goes to the end. After c5k=v1 and d=v2, setting
    // C5K=v3 gives "C5K=v3;d=v2"; removing it and setting it once more gives "d=v2" followed by
    // the new pair.
    auto apply = [&](const std::string& Name, const std::string& Value) {
        const std::string key = lower(Name);
        auto it =
            std::find_if(model.begin(), model.end(), [&](const TPair& P) { return P.Key == key; });
        // Removing a name that is not there must change nothing, hence the inner check before
        // erase.
        if (Value.empty()) {
            if (it != model.end()) {
                model.erase(it);
            }
        } else if (it != model.end()) {
            it->Name = Name;
            it->Value = Value;
        } else {
            model.push_back({key, Name, Value});
        }
    };
    // Joins the pairs with ";" and puts none at either end. A pair with an empty name still gets
    // its "=", as in "=v5".
    auto cookieLine = [&] {
        std::string line;
        for (const TPair& p : model) {
            line += (line.empty() ? "" : ";") + p.Name + "=" + p.Value;
        }
        return line;
    };

    // A fixed seed makes a failure repeatable. The expected lines do not depend on the particular
    // numbers, as the model and the response are fed the same names and values.
    std::mt19937 rng(2024);
    TServer server;
    std::vector<std::string> expected;
    for (int response = 0; response < 3; ++response) {
        std::vector<std::string> lines;
        for (int i = 0; i < 12000; ++i) {
            // With 3000 possible ids and 12 000 lines per response, an id comes up about four
            // times in each, so replacing and removing happen often and not just adding.
            const unsigned id = rng() % 3000;
            std::string name;
            // Id 0 leaves the name empty, which sends lines such as "Set-Cookie: =v5". For the
            // others the first and last letters change case at random, so c7k, C7k, c7K and C7K
            // must count as the same cookie.
            if (id != 0) {
                name = (rng() % 2 != 0 ? "c" : "C") + std::to_string(id) +
                       (rng() % 2 != 0 ? "k" : "K");
            }
            std::string value;
            // About one line in five has no value and so removes its cookie. Of the rest about one
            // in seven ends in "=x", which checks that the name stops at the first "=" and the
            // value keeps the second.
            if (rng() % 5 != 0) {
                value = "v" + std::to_string(rng() % 1000) + (rng() % 7 == 0 ? "=x" : "");
            }
            // Applied in the order the lines are sent, because a later line for the same name
            // overrides an earlier one within the same response.
            apply(name, value);
            lines.push_back("Set-Cookie: " + name + "=" + value +
                            (rng() % 2 != 0 ? "; Path=/" : ""));
        }
        lines.push_back(Length(2));
        // Taken after each response while the model carries on, so the second and third entries
        // include what the earlier responses left behind.
        expected.push_back(cookieLine());
        server.Enqueue({TServer::ReadHead(), TServer::Send(Ok(lines) + "ok")});
    }
    // The cookies from a response show up in the request after it, so a fourth exchange is needed
    // to see the effect of the third.
    server.Enqueue({TServer::ReadHead(), TServer::Send(Ok({}))});

    TVisitor v;
    for (int request = 0; request < 4; ++request) {
        v.Get("http://127.0.0.1:" + server.PortText() + "/" + std::to_string(request));
    }
    ASSERT_TRUE(server.WaitIdle(4, 10000));
    // Nothing has been set before the first request, so it must carry no cookies.
    EXPECT_EQ(CookieOf(server.Received(0)), "");
    for (int response = 0; response < 3; ++response) {
        SCOPED_TRACE("after response " + std::to_string(response));
        // Request number response + 1 is the first one sent after that response was read, which
        // makes its Cookie line the one to compare with the model's state at that point.
        EXPECT_EQ(CookieOf(server.Received(response + 1)), expected[static_cast<size_t>(response)]);
    }
}

} // namespace
