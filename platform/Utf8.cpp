#include "platform/Utf8.h"

#include <cstring>

namespace {

using TByte = unsigned char;

constexpr uint64_t HighBits = 0x8080808080808080ull;

uint64_t Load64(const TByte* P) {
    uint64_t w;
    std::memcpy(&w, P, sizeof w);
    return w;
}

// Skips bytes below 0x80, eight at a time, 32 at a time while the run lasts.
const TByte* SkipAscii(const TByte* P, const TByte* End) {
    while (End - P >= 32) {
        if (((Load64(P) | Load64(P + 8) | Load64(P + 16) | Load64(P + 24)) & HighBits) != 0) {
            break;
        }
        P += 32;
    }
    while (End - P >= 8 && (Load64(P) & HighBits) == 0) {
        P += 8;
    }
    while (P < End && *P < 0x80) {
        ++P;
    }
    return P;
}

bool IsTrail(TByte B) {
    return (B & 0xC0) == 0x80;
}

} // namespace

TUtf8State CheckUtf8(std::string_view S) {
    const auto* p = reinterpret_cast<const TByte*>(S.data());
    const TByte* const end = p + S.size();
    p = SkipAscii(p, end);
    if (p == end) {
        return TUtf8State::usAscii;
    }
    while (p < end) {
        const TByte b = *p;
        if (b < 0x80) {
            p = SkipAscii(p + 1, end);
        } else if (b < 0xC2) {
            return TUtf8State::usInvalid;
        } else if (b < 0xE0) {
            if (end - p < 2 || !IsTrail(p[1])) {
                return TUtf8State::usInvalid;
            }
            p += 2;
        } else if (b < 0xF0) {
            // 0xE0 needs a second byte of 0xA0 or more, or the form is overlong.
            const TByte lo = b == 0xE0 ? 0xA0 : 0x80;
            if (end - p < 3 || p[1] < lo || p[1] > 0xBF || !IsTrail(p[2])) {
                return TUtf8State::usInvalid;
            }
            p += 3;
        } else if (b < 0xF5) {
            // 0xF0 below 0x90 is overlong; 0xF4 above 0x8F lies past U+10FFFF.
            const TByte lo = b == 0xF0 ? 0x90 : 0x80;
            const TByte hi = b == 0xF4 ? 0x8F : 0xBF;
            if (end - p < 4 || p[1] < lo || p[1] > hi || !IsTrail(p[2]) || !IsTrail(p[3])) {
                return TUtf8State::usInvalid;
            }
            p += 4;
        } else {
            return TUtf8State::usInvalid;
        }
    }
    return TUtf8State::usValid;
}
