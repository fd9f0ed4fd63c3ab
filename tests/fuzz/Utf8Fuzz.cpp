// UTF-8 classification against a plain byte-by-byte classifier, and the page text built on it.

#include "core/UUtils.h"
#include "platform/CodePage.h"
#include "tests/fuzz/FuzzSupport.h"
#include "visitor/UVisitor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool InRange(uint8_t B, uint8_t Lo, uint8_t Hi) {
    return B >= Lo && B <= Hi;
}

// The classification walked one byte at a time from the table of lead bytes and the ranges of
// the bytes that may follow them.
TUtf8State ReferenceState(std::string_view S) {
    bool high = false;
    size_t p = 0;
    while (p < S.size()) {
        const auto b = static_cast<uint8_t>(S[p]);
        auto at = [&](size_t Offset) { return static_cast<uint8_t>(S[p + Offset]); };
        size_t length = 0;
        uint8_t secondLo = 0x80;
        uint8_t secondHi = 0xBF;
        if (b < 0x80) {
            length = 1;
        } else if (InRange(b, 0xC2, 0xDF)) {
            length = 2;
        } else if (InRange(b, 0xE0, 0xEF)) {
            length = 3;
            secondLo = b == 0xE0 ? 0xA0 : 0x80;
        } else if (InRange(b, 0xF0, 0xF4)) {
            length = 4;
            secondLo = b == 0xF0 ? 0x90 : 0x80;
            secondHi = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return TUtf8State::usInvalid;
        }
        if (length > 1) {
            high = true;
            if (S.size() - p < length || !InRange(at(1), secondLo, secondHi)) {
                return TUtf8State::usInvalid;
            }
            for (size_t i = 2; i < length; ++i) {
                if (!InRange(at(i), 0x80, 0xBF)) {
                    return TUtf8State::usInvalid;
                }
            }
        }
        p += length;
    }
    return high ? TUtf8State::usValid : TUtf8State::usAscii;
}

// Three-byte forms of the surrogate code points pass the classifier but have no character to
// convert to.
bool HasSurrogate(std::string_view S) {
    for (size_t i = 0; i + 1 < S.size(); ++i) {
        if (static_cast<uint8_t>(S[i]) == 0xED && static_cast<uint8_t>(S[i + 1]) >= 0xA0) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    const bool gbk = (TakeByte(input) & 1) != 0;
    SetAnsiCodePage(gbk ? CP_GBK : CP_UTF8);

    const TUtf8State expected = ReferenceState(input);
    FUZZ_REQUIRE(CheckUtf8(input) == expected);
    FUZZ_REQUIRE(IsUtf8(input) == (expected == TUtf8State::usValid));
    // The fast path reads words; starting off their alignment reaches its every branch.
    for (size_t skip = 1; skip < 8 && skip < input.size(); ++skip) {
        FUZZ_REQUIRE(CheckUtf8(input.substr(skip)) == ReferenceState(input.substr(skip)));
    }

    TVisitor visitor;
    visitor.Body()->Write(input.data(), static_cast<int64_t>(input.size()));
    const std::string text = visitor.GetPageText();
    if (expected != TUtf8State::usValid) {
        FUZZ_REQUIRE(text == input);
    } else if (!gbk && !HasSurrogate(input)) {
        // UTF-8 into a UTF-8 code page changes nothing.
        FUZZ_REQUIRE(text == input);
    } else {
        FUZZ_REQUIRE(!text.empty());
    }
    // Reading the page text leaves the body as it was.
    FUZZ_REQUIRE(visitor.Body()->View() == input);
    return 0;
}
