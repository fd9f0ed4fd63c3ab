// The body decoders and the page text, fed through the visitor's own streams.

#include "VisitorTestSupport.h"
#include "platform/CodePage.h"
#include "visitor/UVisitor.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <zlib.h>

namespace {

// Puts the stream into the state a request would leave, so the decoders can be tested without a
// server. DecodeChunked reads from here and writes to the body.
void FillRaw(TVisitor& V, std::string_view Bytes) {
    V.RawBody()->Clear();
    V.RawBody()->Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

// DecompressBody takes its input from the body and replaces it with the output, so its tests fill
// this stream and not the raw one.
void FillBody(TVisitor& V, std::string_view Bytes) {
    V.Body()->Clear();
    V.Body()->Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

// Result and Error are separate answers. In the cases below Result is false just for an empty raw
// body, while Error marks data that ends inside a chunk: "a" announces 10 bytes, and with the 5 of
// "hello" the call still returns true, keeps them and sets the error.
struct TChunkCase {
    const char* Name;
    std::string Raw;
    bool Result;
    std::string Body;
    bool Error;
};

TEST(DecodeChunked, FollowsTheSizeLines) {
    const std::string alpha = "abcdefghijklmnopqrstuvwxyz";
    // Sizes are hexadecimal: 1A, 1a and 000000001a all mean the 26 letters of alpha. A huge size
    // must neither wrap nor turn negative: 80000000 is 2147483648, so the line break after "abc"
    // still counts as data and appears in the expected body.
    const TChunkCase cases[] = {
        {.Name = "one chunk and the last",
         .Raw = "5\r\nhello\r\n0\r\n\r\n",
         .Result = true,
         .Body = "hello",
         .Error = false},
        {.Name = "upper and lower case sizes",
         .Raw = "1A\r\n" + alpha + "\r\n1a\r\n" + alpha + "\r\n0\r\n\r\n",
         .Result = true,
         .Body = alpha + alpha,
         .Error = false},
        {.Name = "spaces around the size",
         .Raw = " 5 \r\nhello\r\n0\r\n\r\n",
         .Result = true,
         .Body = "hello",
         .Error = false},
        {.Name = "the two bytes after the data are skipped unseen",
         .Raw = "3\r\nabcXX2\r\nde\r\n0\r\n\r\n",
         .Result = true,
         .Body = "abcde",
         .Error = false},
        {.Name = "no last chunk",
         .Raw = "5\r\nhello\r\n",
         .Result = true,
         .Body = "hello",
         .Error = false},
        {.Name = "raw body ends inside a chunk",
         .Raw = "a\r\nhello",
         .Result = true,
         .Body = "hello",
         .Error = true},
        {.Name = "chunk extensions are skipped",
         .Raw = "5;name=value\r\nhello\r\n1a;x=y\r\n" + alpha + "\r\n0\r\n\r\n",
         .Result = true,
         .Body = "hello" + alpha,
         .Error = false},
        {.Name = "leading zeros beyond eight digits",
         .Raw = "5\r\nhello\r\n000000001a\r\n" + alpha + "\r\n0\r\n\r\n",
         .Result = true,
         .Body = "hello" + alpha,
         .Error = false},
        {.Name = "a size that is no number ends decoding",
         .Raw = "zz\r\nhello\r\n",
         .Result = true,
         .Body = "",
         .Error = false},
        {.Name = "largest size, few bytes",
         .Raw = "FFFFFFFF\r\nabc",
         .Result = true,
         .Body = "abc",
         .Error = true},
        {.Name = "a size beyond 64 bits",
         .Raw = "1FFFFFFFFFFFFFFFFF\r\nabc",
         .Result = true,
         .Body = "abc",
         .Error = true},
        {.Name = "size with the top bit set",
         .Raw = "80000000\r\nabc\r\n",
         .Result = true,
         .Body = "abc\r\n",
         .Error = true},
        {.Name = "size line cut by the end of the data",
         .Raw = "5\r",
         .Result = true,
         .Body = "",
         .Error = false},
        {.Name = "empty raw body", .Raw = "", .Result = false, .Body = "", .Error = false},
    };
    for (const TChunkCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVisitor v;
        FillRaw(v, c.Raw);
        // Old content shows that the decoder empties the body itself, even when the raw body is
        // empty.
        FillBody(v, "left over");
        EXPECT_EQ(v.DecodeChunked(), c.Result);
        EXPECT_EQ(v.Body()->View(), c.Body);
        EXPECT_EQ(v.Error(), c.Error);
    }
}

TEST(DecodeChunked, CopiesChunksLargerThanItsCopyBlock) {
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // The second term keeps distant blocks apart. At a distance of 65536 bytes, i * 7 alone
        // would give the same byte again, but i / 251 has grown by 261 or 262, so a block copied
        // twice or out of order is noticed.
        data[i] = static_cast<char>(i * 7 + i / 251);
    }
    TVisitor v;
    // 30d40 is 200000 in hexadecimal. The short chunk after it is found only if the decoder stands
    // at the right place once the large one is copied.
    FillRaw(v, "30d40\r\n" + data + "\r\n3\r\nend\r\n0\r\n\r\n");
    EXPECT_TRUE(v.DecodeChunked());
    EXPECT_EQ(v.Body()->View(), data + "end");
    EXPECT_FALSE(v.Error());
}

struct TInflateCase {
    const char* Name;
    std::string Input;
    bool Result;
    std::string Body;
};

// Both formats go through the same call without being told which one it is. Input without a gzip
// or zlib header fails and leaves the body empty, whereas an empty body counts as success.
TEST(DecompressBody, InflatesGzipAndZlibStreams) {
    const std::string page = SamplePage(300000);
    const std::string gzip = Deflate(page, TDeflateFormat::dfGzip);
    const TInflateCase cases[] = {
        {.Name = "gzip", .Input = gzip, .Result = true, .Body = page},
        {.Name = "gzip with stray bytes after it",
         .Input = gzip + "stray bytes\r\n",
         .Result = true,
         .Body = page},
        {.Name = "zlib format",
         .Input = Deflate(page, TDeflateFormat::dfZlib),
         .Result = true,
         .Body = page},
        {.Name = "empty body", .Input = "", .Result = true, .Body = ""},
        {.Name = "raw deflate has no header",
         .Input = Deflate(page, TDeflateFormat::dfRaw),
         .Result = false,
         .Body = ""},
        {.Name = "plain text", .Input = "<html>not compressed</html>", .Result = false, .Body = ""},
    };
    for (const TInflateCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVisitor v;
        FillBody(v, c.Input);
        EXPECT_EQ(v.DecompressBody(), c.Result);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not a page of 300000
        // bytes.
        EXPECT_TRUE(v.Body()->View() == c.Body) << v.Body()->Size() << " bytes";
    }
}

// A stream that merely stops is accepted and one that contradicts itself is refused, but in both
// cases the text decoded so far stays in the body.
TEST(DecompressBody, KeepsWhatCameBeforeDamageOrTheEnd) {
    const std::string page = SamplePage(400000);
    const std::string gzip = Deflate(page, TDeflateFormat::dfGzip);
    // Makes sure that half a stream holds something to decode and that the 64 bytes inverted below
    // lie inside it.
    ASSERT_GT(gzip.size(), 1000u);

    TVisitor truncated;
    FillBody(truncated, gzip.substr(0, gzip.size() / 2));
    EXPECT_TRUE(truncated.DecompressBody());
    const std::string_view half = truncated.Body()->View();
    EXPECT_GT(half.size(), 0u);
    EXPECT_LT(half.size(), page.size());
    // The output must be a true beginning of the page, not just shorter than it.
    EXPECT_TRUE(half == std::string_view(page).substr(0, half.size()));

    std::string corrupt = gzip;
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) {
        corrupt[i] = static_cast<char>(~corrupt[i]);
    }
    TVisitor damaged;
    FillBody(damaged, corrupt);
    EXPECT_FALSE(damaged.DecompressBody());
    // What came out before zlib noticed the damage is kept; the first quarter of the page lies
    // well before the damaged half of the stream.
    const std::string_view before = damaged.Body()->View();
    ASSERT_GE(before.size(), page.size() / 4);
    EXPECT_TRUE(before.substr(0, page.size() / 4) ==
                std::string_view(page).substr(0, page.size() / 4));
}

TEST(DecompressBody, EndsWhenTheStreamWantsADictionary) {
    const std::string dictionary = "a preset dictionary the visitor never has";
    TVisitor v;
    // The zlib header announces a preset dictionary, so inflating cannot begin without it; the
    // call must fail with an empty body and not wait for more input.
    FillBody(v, DeflateWithDictionary("text that refers to a preset dictionary", dictionary));
    EXPECT_FALSE(v.DecompressBody());
    EXPECT_EQ(v.Body()->Size(), 0);
}

TEST(DecompressBody, StopsAtTheBodyBound) {
    // About 40 KiB of gzip that inflates to 40 MiB.
    const std::string bomb = Deflate(std::string(40 << 20, 'A'), TDeflateFormat::dfGzip);
    TVisitor v;
    TVisitorLimits limits;
    limits.MaxBodyBytes = 1 << 20;
    v.SetLimits(limits);
    FillBody(v, bomb);
    EXPECT_FALSE(v.DecompressBody());
    // The body is filled up to the bound exactly and kept, although the call reports failure.
    EXPECT_EQ(v.Body()->Size(), 1 << 20);

    // A body exactly as large as the bound still fits.
    TVisitor exact;
    exact.SetLimits(limits);
    FillBody(exact, Deflate(std::string(1 << 20, 'B'), TDeflateFormat::dfGzip));
    EXPECT_TRUE(exact.DecompressBody());
    EXPECT_EQ(exact.Body()->Size(), 1 << 20);
}

TEST(GetPageText, ConvertsUtf8PagesOnly) {
    // 中文 in UTF-8 and in GBK.
    const std::string utf8 = "<p>\xE4\xB8\xAD\xE6\x96\x87</p>";
    // These bytes are not valid UTF-8: \xD6 opens a two-byte sequence that \xD0 cannot continue.
    // That is how such a page can be told from a UTF-8 one.
    const std::string gbk = "<p>\xD6\xD0\xCE\xC4</p>";
    // The expected texts hold for this code page, so the guard has to outlive the loop.
    TCodePageGuard codePage(CP_GBK);
    struct {
        const char* Name;
        std::string Body;
        std::string Text;
    } const cases[] = {
        {"a UTF-8 page becomes the code page's text", utf8, gbk},
        {"a page in the code page stays as it is", gbk, gbk},
        {"plain ASCII stays as it is", "<p>abc</p>", "<p>abc</p>"},
        {"an empty body gives the empty text", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TVisitor v;
        FillBody(v, c.Body);
        EXPECT_EQ(v.GetPageText(), c.Text);
        // The conversion must leave the body's own bytes as they were.
        EXPECT_EQ(v.Body()->View(), c.Body);
    }
}

// The decoders and ParseHeaders work on what the last request left; calling one while a request
// runs (here from its own report line, before it connects to a port nobody listens on) is the
// caller's fault, which a debug build stops at.
TEST(BetweenRequestsDeathTest, DecodersAndParseHeadersStopARunningRequest) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is a debug build's assertion";
#else
    // This style starts the test program afresh for the dying child instead of only forking, which
    // matters once a process may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char*, std::function<void(TVisitor&)>> calls[] = {
        {"ParseHeaders", [](TVisitor& V) { V.ParseHeaders(); }},
        {"DecodeChunked", [](TVisitor& V) { V.DecodeChunked(); }},
        {"DecompressBody", [](TVisitor& V) { V.DecompressBody(); }},
    };
    for (const auto& entry : calls) {
        SCOPED_TRACE(entry.first);
        const std::function<void(TVisitor&)>& call = entry.second;
        // The statement runs in a child process. Its handler makes the call from inside Get, and
        // the child must die with this text on its error output.
        EXPECT_DEATH(
            {
                TVisitor v;
                v.SetOnNotify([&](TObject*, const std::u16string&) { call(v); });
                v.Get("127.0.0.1:1/");
            },
            "while a request runs");
        // Between requests the same calls are the caller's to make.
        TVisitor v;
        // The same request, now in the test's own process and finished before the call, which
        // therefore has to return normally.
        v.Get("127.0.0.1:1/");
        call(v);
    }
#endif
}

} // namespace
