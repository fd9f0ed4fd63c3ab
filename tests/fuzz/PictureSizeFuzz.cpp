// The picture header reader on any bytes: it must stay inside them, give a size only for a
// picture, and give no size from a cut file that the whole file contradicts.
//
// Input: the first bytes of an answer, as a run would read them.

#include "scan/UPictureSize.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view Head(reinterpret_cast<const char*>(Data), Size);
    const TPictureFormat Format = SniffPicture(Head);
    const auto Read = ReadPictureSize(Head);
    if (!Read) {
        return 0;
    }
    FUZZ_REQUIRE(Format != TPictureFormat::pfNone && Format != TPictureFormat::pfSvg);
    FUZZ_REQUIRE(Read->Width > 0 && Read->Height > 0);
    // What each header can hold at most.
    switch (Format) {
    case TPictureFormat::pfJpeg:
    case TPictureFormat::pfGif:
        FUZZ_REQUIRE(Read->Width <= 0xFFFF && Read->Height <= 0xFFFF);
        break;
    case TPictureFormat::pfWebp:
        FUZZ_REQUIRE(Read->Width <= 1u << 24 && Read->Height <= 1u << 24);
        break;
    case TPictureFormat::pfAvif:
        break;
    default:
        FUZZ_REQUIRE(Read->Width <= 0x80000000u && Read->Height <= 0x80000000u);
        break;
    }
    // Every format but AVIF has its size at one place, so a shorter head that gives a size gives
    // this one. An AVIF head cut inside its item associations may fall back to another extent.
    if (Format != TPictureFormat::pfAvif) {
        for (size_t Length = 0; Length < Size; Length += 1 + Size / 64) {
            const auto Cut = ReadPictureSize(Head.substr(0, Length));
            FUZZ_REQUIRE(!Cut || *Cut == *Read);
        }
    }
    return 0;
}
