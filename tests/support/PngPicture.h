#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <zlib.h>

// A PNG of Size bytes whose header says Width x Height: the signature and a real IHDR chunk
// (its CRC included), then bytes that do not compress, the same for the same Seed. Readers of
// the header see a picture of that size; nothing past the header is meant to be decoded.
inline std::string PngPicture(uint32_t Width, uint32_t Height, size_t Size, unsigned Seed = 1) {
    const auto Big32 = [](uint32_t Value) {
        return std::string{static_cast<char>(Value >> 24), static_cast<char>(Value >> 16),
                           static_cast<char>(Value >> 8), static_cast<char>(Value)};
    };
    // Eight bits a sample, true colour, no interlace.
    const std::string Chunk =
        "IHDR" + Big32(Width) + Big32(Height) + std::string("\x08\x02\x00\x00\x00", 5);
    const uint32_t Crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(Chunk.data()), static_cast<uInt>(Chunk.size())));
    std::string Png = "\x89PNG\r\n\x1A\n" + Big32(13) + Chunk + Big32(Crc);
    std::mt19937 Random(Seed);
    while (Png.size() < Size) {
        Png += static_cast<char>(Random());
    }
    return Png;
}
