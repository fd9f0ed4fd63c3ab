/*
 * Turns strict text into numbers, giving nullopt for empty text or a stray character; a decimal
 * out of range is refused, an oversized hexadecimal size clamped.
 */
#include "visitor/VisitorText.h"

std::optional<int32_t> ParseDecimal32(std::string_view S) {
    bool negative = false;
    if (!S.empty() && (S.front() == '+' || S.front() == '-')) {
        negative = S.front() == '-';
        S.remove_prefix(1);
    }
    // Catches a lone sign too, which would otherwise parse as 0.
    if (S.empty()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (const char c : S) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Checking at each digit keeps value from overflowing int64_t; 2147483648 itself passes,
        // as "-2147483648" is valid.
        if (value > int64_t{2147483648}) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    // Only 2147483648 without a minus still fails here.
    if (value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

std::optional<uint64_t> ParseChunkSize(std::string_view S) {
    if (S.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : S) {
        uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Below the clamp, value * 16 + 15 still fits; once saturated it stays so, yet a later bad
        // character still gives nullopt.
        value = value > (UINT64_MAX >> 4) ? UINT64_MAX : value * 16 + digit;
    }
    return value;
}
