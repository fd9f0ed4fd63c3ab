#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <zlib.h>

// A gzip member of Block repeated Times times. A full flush leaves the compressed Block on a
// byte boundary with no history behind it, so it can be strung together as often as wanted
// without compressing gigabytes.
inline std::string GzipRepeated(const std::string& Block, int64_t Times) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&zs, static_cast<uLong>(Block.size())) + 64, '\0');
    auto run = [&](const std::string& Input, int Flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Input.data()));
        zs.avail_in = static_cast<uInt>(Input.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Flush);
        return out.substr(0, out.size() - zs.avail_out);
    };
    const std::string segment = run(Block, Z_FULL_FLUSH);
    const std::string last = run({}, Z_FINISH);
    deflateEnd(&zs);

    auto putLittle32 = [](std::string& Out, uint32_t Value) {
        for (int i = 0; i < 4; ++i) {
            Out.push_back(static_cast<char>((Value >> (8 * i)) & 0xFF));
        }
    };
    const uLong blockCrc =
        crc32(0, reinterpret_cast<const Bytef*>(Block.data()), static_cast<uInt>(Block.size()));
    uLong crc = 0;
    std::string member = {'\x1f', '\x8b', '\x08', 0, 0, 0, 0, 0, 0, '\x03'};
    member.reserve(member.size() + segment.size() * static_cast<size_t>(Times) + 64);
    for (int64_t i = 0; i < Times; ++i) {
        member += segment;
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(Block.size()));
    }
    member += last;
    putLittle32(member, static_cast<uint32_t>(crc));
    putLittle32(member,
                static_cast<uint32_t>((Times * static_cast<int64_t>(Block.size())) & 0xFFFFFFFF));
    return member;
}

// A gzip member of Mebibytes MiB of zeros, about a thousandth of that in size.
inline std::string GzipBomb(int64_t Mebibytes) {
    return GzipRepeated(std::string(size_t{1} << 20, '\0'), Mebibytes);
}
