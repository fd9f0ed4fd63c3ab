// The inflater, against a plain one-call inflation of the same bytes and on round trips of
// texts compressed here.

#include "tests/fuzz/FuzzSupport.h"
#include "visitor/UVisitor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <zlib.h>

namespace {

// Small enough that an input of a few KiB can inflate past it.
constexpr int64_t BodyLimit = 64 << 10;

struct TInflated {
    std::string Output;
    bool Ok{false};
};

// Inflates Input into a plain growing buffer until the stream ends, the input runs out or zlib
// reports a failure; a truncated stream is no failure, a dictionary request is. Output past
// twice the bound changes no answer, so inflation stops there.
TInflated ReferenceInflate(std::string_view Input) {
    TInflated result;
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 32) != Z_OK) {
        return result;
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Input.data()));
    zs.avail_in = static_cast<uInt>(Input.size());
    int rc = Z_OK;
    char block[16384];
    do {
        zs.next_out = reinterpret_cast<Bytef*>(block);
        zs.avail_out = sizeof block;
        rc = inflate(&zs, Z_NO_FLUSH);
        result.Output.append(block, sizeof block - zs.avail_out);
    } while (rc == Z_OK && result.Output.size() <= 2 * static_cast<size_t>(BodyLimit));
    result.Ok = rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR;
    inflateEnd(&zs);
    return result;
}

std::string Compress(std::string_view Text, int WindowBits, int Level) {
    z_stream zs{};
    if (deflateInit2(&zs, Level, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::abort();
    }
    std::string out(deflateBound(&zs, static_cast<uLong>(Text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.data()));
    zs.avail_in = static_cast<uInt>(Text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) {
        std::abort();
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct TDecoded {
    std::string Body;
    bool Result{false};
};

TDecoded Decompress(std::string_view Input) {
    TVisitor visitor;
    TVisitorLimits limits;
    limits.MaxBodyBytes = BodyLimit;
    visitor.SetLimits(limits);
    visitor.Body()->Write(Input.data(), static_cast<int64_t>(Input.size()));
    TDecoded decoded;
    decoded.Result = visitor.DecompressBody();
    decoded.Body = visitor.Body()->View();
    return decoded;
}

void CheckArbitrary(std::string_view Input) {
    const TDecoded decoded = Decompress(Input);
    const TInflated expected = ReferenceInflate(Input);
    const auto limit = static_cast<size_t>(BodyLimit);
    FUZZ_REQUIRE(decoded.Body.size() <= limit);
    FUZZ_REQUIRE(decoded.Body == expected.Output.substr(0, limit));
    FUZZ_REQUIRE(decoded.Result == (expected.Ok && expected.Output.size() <= limit));
}

// Compresses Text in the gzip or the zlib wrapping, then cuts the stream short or appends
// stray bytes, as Shape says.
void CheckRoundTrip(std::string_view Shape, std::string_view Text) {
    const uint8_t how = TakeByte(Shape);
    const int windowBits = (how & 1) != 0 ? 15 + 16 : 15;
    const int level = how / 2 % 10;
    std::string stream = Compress(Text, windowBits, level);
    const uint8_t cut = TakeByte(Shape);
    if ((how & 0x80) != 0) {
        stream.resize(stream.size() * cut / 256);
        const TDecoded decoded = Decompress(stream);
        FUZZ_REQUIRE(decoded.Result);
        FUZZ_REQUIRE(Text.substr(0, decoded.Body.size()) == decoded.Body);
        return;
    }
    stream.append(Shape);
    const TDecoded decoded = Decompress(stream);
    FUZZ_REQUIRE(decoded.Result);
    FUZZ_REQUIRE(decoded.Body == Text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    ArbitraryOrRoundTrip(Data, Size, CheckArbitrary, CheckRoundTrip);
    return 0;
}
