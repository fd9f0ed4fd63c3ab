// The chunk decoder, fed arbitrary raw bodies and bodies that chunk a known text.

#include "tests/fuzz/FuzzSupport.h"
#include "visitor/UVisitor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string Hex(size_t Value, bool Upper) {
    static constexpr char lower[] = "0123456789abcdef";
    static constexpr char upper[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), (Upper ? upper : lower)[Value % 16]);
        Value /= 16;
    } while (Value != 0);
    return digits;
}

// Whether every byte of Part occurs in Whole, in order: the decoder only ever copies data
// bytes out of the raw body, it never makes any up.
bool IsSubsequence(std::string_view Part, std::string_view Whole) {
    size_t at = 0;
    for (const char c : Part) {
        at = Whole.find(c, at);
        if (at == std::string_view::npos) {
            return false;
        }
        ++at;
    }
    return true;
}

void CheckArbitrary(std::string_view Raw) {
    TVisitor visitor;
    visitor.RawBody()->Write(Raw.data(), static_cast<int64_t>(Raw.size()));
    const bool result = visitor.DecodeChunked();
    const std::string_view body = visitor.Body()->View();
    FUZZ_REQUIRE(visitor.RawBody()->View() == Raw);
    FUZZ_REQUIRE(body.size() <= Raw.size());
    FUZZ_REQUIRE(IsSubsequence(body, Raw));
    FUZZ_REQUIRE(result == !Raw.empty());
}

// Chunks Text with sizes, size spellings, extensions and trailers steered by Shape, and
// expects the text back whole.
void CheckRoundTrip(std::string_view Shape, std::string_view Text) {
    std::string raw;
    size_t at = 0;
    while (at < Text.size()) {
        const uint8_t step = TakeByte(Shape);
        const size_t size = std::min<size_t>(Text.size() - at, 1 + step % 64);
        std::string line = Hex(size, (step & 0x40) != 0);
        if ((step & 0x80) != 0) {
            line.insert(0, "000");
        }
        if (TakeByte(Shape) % 4 == 0) {
            line += ";name=value";
        }
        raw += line + "\r\n";
        raw += Text.substr(at, size);
        raw += "\r\n";
        at += size;
    }
    raw += "0\r\n";
    if ((TakeByte(Shape) & 1) != 0) {
        raw += "Trailer: x\r\n";
    }
    raw += "\r\n";

    TVisitor visitor;
    visitor.RawBody()->Write(raw.data(), static_cast<int64_t>(raw.size()));
    FUZZ_REQUIRE(visitor.DecodeChunked());
    FUZZ_REQUIRE(visitor.Body()->View() == Text);
    FUZZ_REQUIRE(!visitor.Error());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    ArbitraryOrRoundTrip(Data, Size, CheckArbitrary, CheckRoundTrip);
    return 0;
}
