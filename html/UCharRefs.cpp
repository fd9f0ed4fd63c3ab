// Character references in attribute values, decoded as the tokenizer reads them.

#include "html/UCharRefs.h"

#include "html/HtmlEntities.h"

#include <algorithm>
#include <cstdint>

namespace {

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

bool IsAlnum(char C) {
    const char L = static_cast<char>(C | 0x20);
    return (L >= 'a' && L <= 'z') || IsDigit(C);
}

void AppendUtf8(std::string& Out, uint32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Code >> 18));
        Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

// What a numeric character reference stands for: the code points the Standard maps elsewhere
// (NUL, surrogates, beyond Unicode, and the C1 controls that windows-1252 gives a glyph).
uint32_t NumericReferenceCode(uint32_t Code) {
    static constexpr uint16_t Windows1252[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (Code == 0 || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
        return 0xFFFD;
    }
    if (Code >= 0x80 && Code <= 0x9F && Windows1252[Code - 0x80] != 0) {
        return Windows1252[Code - 0x80];
    }
    return Code;
}

} // namespace

size_t AppendCharRef(std::string_view Value, size_t At, std::string& Out) {
    if (At < Value.size() && Value[At] == '#') {
        size_t I = At + 1;
        const bool Hex = I < Value.size() && (Value[I] | 0x20) == 'x';
        I += Hex ? 1 : 0;
        const size_t Digits = I;
        uint32_t Code = 0;
        for (; I < Value.size(); ++I) {
            const char C = Value[I];
            uint32_t Digit = 0;
            if (IsDigit(C)) {
                Digit = static_cast<uint32_t>(C - '0');
            } else if (Hex && (C | 0x20) >= 'a' && (C | 0x20) <= 'f') {
                Digit = static_cast<uint32_t>((C | 0x20) - 'a' + 10);
            } else {
                break;
            }
            // Saturates above Unicode's range, so that endless digits cannot overflow.
            Code = std::min<uint32_t>(Code * (Hex ? 16 : 10) + Digit, 0x110000);
        }
        if (I == Digits) {
            Out += '&';
            return At;
        }
        if (I < Value.size() && Value[I] == ';') {
            ++I;
        }
        AppendUtf8(Out, NumericReferenceCode(Code));
        return I;
    }
    if (At < Value.size() && IsAlnum(Value[At])) {
        std::string_view Text;
        const size_t Length = MatchHtmlEntity(Value.substr(At), Text);
        const size_t After = At + Length;
        // In an attribute a name without its semicolon that runs on into '=' or an alphanumeric
        // is left as written, so that query strings such as "?a=1&copy=2" survive.
        if (Length == 0 || (Value[After - 1] != ';' && After < Value.size() &&
                            (Value[After] == '=' || IsAlnum(Value[After])))) {
            Out += '&';
            return At;
        }
        Out += Text;
        return After;
    }
    Out += '&';
    return At;
}
