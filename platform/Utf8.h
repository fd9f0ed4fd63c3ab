// Whether a byte string is UTF-8: the check every text of a page or a header goes through.

#pragma once

#include <cstdint>
#include <string_view>

// How a byte string stands to UTF-8.
enum class TUtf8State : uint8_t {
    usAscii,   // empty, or every byte below 0x80
    usValid,   // well-formed UTF-8 with at least one byte of 0x80 or more
    usInvalid, // a byte of 0x80 or more, and not well-formed UTF-8
};

// Classifies every byte of S; a zero byte is an ordinary byte below 0x80. Surrogate code
// points in three-byte form are accepted; overlong forms, code points above 0x10FFFF and
// sequences cut off by the end are not.
TUtf8State CheckUtf8(std::string_view S);
// True exactly when S is well-formed UTF-8 that is not plain ASCII.
inline bool IsUtf8(std::string_view S) {
    return CheckUtf8(S) == TUtf8State::usValid;
}
