#pragma once

#include <cstddef>
#include <random>
#include <string>

// Bytes that no compression shrinks and no parser mistakes for text, the same for the same Seed.
inline std::string RandomBytes(size_t Size, unsigned Seed) {
    std::mt19937 rng(Seed);
    std::string bytes(Size, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(rng());
    }
    return bytes;
}
