#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <zlib.h>

// A gzip member of Mebibytes MiB of zeros, about a thousandth of that in size. A full flush
// leaves the compressed MiB on a byte boundary with no history behind it, so one compressed
// MiB can be strung together as often as wanted without compressing gigabytes.
inline std::string GzipBomb(int64_t Mebibytes) {
    const std::string zeros(size_t{1} << 20, '\0');
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string block(size_t{1} << 20, '\0');
    auto run = [&](const std::string& Input, int Flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Input.data()));
        zs.avail_in = static_cast<uInt>(Input.size());
        zs.next_out = reinterpret_cast<Bytef*>(block.data());
        zs.avail_out = static_cast<uInt>(block.size());
        deflate(&zs, Flush);
        return block.substr(0, block.size() - zs.avail_out);
    };
    const std::string segment = run(zeros, Z_FULL_FLUSH);
    const std::string last = run({}, Z_FINISH);
    deflateEnd(&zs);

    auto putLittle32 = [](std::string& Out, uint32_t Value) {
        for (int i = 0; i < 4; ++i) {
            Out.push_back(static_cast<char>((Value >> (8 * i)) & 0xFF));
        }
    };
    const uLong zerosCrc =
        crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    uLong crc = 0;
    std::string member = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\x03'};
    member.reserve(member.size() + segment.size() * static_cast<size_t>(Mebibytes) + 64);
    for (int64_t i = 0; i < Mebibytes; ++i) {
        member += segment;
        crc = crc32_combine(crc, zerosCrc, static_cast<z_off_t>(zeros.size()));
    }
    member += last;
    putLittle32(member, static_cast<uint32_t>(crc));
    putLittle32(member, static_cast<uint32_t>((Mebibytes << 20) & 0xFFFFFFFF));
    return member;
}
