// Picture signatures and header sizes: small real files of each format, the same files cut at
// every length, and headers made to mislead.

#include "scan/UPictureSize.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

using namespace std::string_literals;
using enum TPictureFormat;

// Binary mode keeps line-end bytes as they are, which matters for signatures such as PNG's. A file
// that can't be opened gives an empty string, not an error, so callers must check for that.
std::string Picture(const std::string& Name) {
    std::ifstream File(std::string(TARVO_SCAN_PICTURES) + "/" + Name, std::ios::binary);
    std::ostringstream Bytes;
    Bytes << File.rdbuf();
    return Bytes.str();
}

// Highest byte first, as the box format wants it: 37 gives 00 00 00 25 in hex. The braces build
// the string from four characters, so zero bytes stay in it.
std::string Big32(uint32_t V) {
    return {static_cast<char>(V >> 24), static_cast<char>(V >> 16), static_cast<char>(V >> 8),
            static_cast<char>(V)};
}

// The size counts its own four bytes and the four of the type, hence the 8. Type must be exactly
// four characters or the size is wrong. An ispe box has a body of 12 bytes and so a size of 20.
std::string Box(const std::string& Type, const std::string& Body) {
    return Big32(static_cast<uint32_t>(8 + Body.size())) + Type + Body;
}

// A full box: version 0, no flags.
std::string FullBox(const std::string& Type, const std::string& Body) {
    // The s suffix keeps the four zero bytes; a plain literal would end at the first one and add
    // nothing.
    return Box(Type, "\0\0\0\0"s + Body);
}

std::string Ispe(uint32_t Width, uint32_t Height) {
    return FullBox("ispe", Big32(Width) + Big32(Height));
}

const std::string AvifType = Box("ftyp", "avif\0\0\0\0avifmif1"s);

// An empty Size means that the format is recognised but no size is expected, as for the SVG
// drawing.
struct TFile {
    const char* Name;
    TPictureFormat Format;
    std::optional<TPictureSize> Size;
};

// Each made at 37 x 23 by a common encoder; the BMPs in the OS/2 core form, the Windows info
// form, its fifth version, and top-down with a negative height.
const TFile Files[] = {
    {"photo.jpg", pfJpeg, TPictureSize{37, 23}},
    {"progressive.jpg", pfJpeg, TPictureSize{37, 23}},
    {"picture.png", pfPng, TPictureSize{37, 23}},
    {"picture.gif", pfGif, TPictureSize{37, 23}},
    {"lossy.webp", pfWebp, TPictureSize{37, 23}},
    {"lossless.webp", pfWebp, TPictureSize{37, 23}},
    {"extended.webp", pfWebp, TPictureSize{37, 23}},
    {"picture.avif", pfAvif, TPictureSize{37, 23}},
    {"core.bmp", pfBmp, TPictureSize{37, 23}},
    {"info.bmp", pfBmp, TPictureSize{37, 23}},
    {"v5.bmp", pfBmp, TPictureSize{37, 23}},
    {"topdown.bmp", pfBmp, TPictureSize{37, 23}},
    {"drawing.svg", pfSvg, std::nullopt},
};

TEST(ReadPictureSize, ReadsRealFilesOfEachFormat) {
    for (const TFile& File : Files) {
        SCOPED_TRACE(File.Name);
        const std::string Bytes = Picture(File.Name);
        // A missing picture reads as empty and ends the test here, before it could pass for a
        // wrong format.
        ASSERT_FALSE(Bytes.empty());
        EXPECT_EQ(SniffPicture(Bytes), File.Format);
        EXPECT_EQ(ReadPictureSize(Bytes), File.Size);
    }
}

// A cut file gives its true size or none, never a wrong one; the sanitizer builds see that no
// cut reads past its end.
TEST(ReadPictureSize, CutFilesGiveTheirSizeOrNone) {
    for (const TFile& File : Files) {
        const std::string Bytes = Picture(File.Name);
        bool Read = false;
        for (size_t Length = 0; Length < Bytes.size(); ++Length) {
            // Each cut is a copy of its own, so the rest of the file does not lie behind it, as it
            // would behind a view into Bytes.
            const std::string Cut = Bytes.substr(0, Length);
            const auto Size = ReadPictureSize(Cut);
            if (Size) {
                EXPECT_EQ(Size, File.Size) << File.Name << " cut at " << Length;
                Read = true;
            }
        }
        // The size is in the header, well before the end of the file.
        EXPECT_EQ(Read, File.Size.has_value()) << File.Name;
    }
}

// Bytes is a std::string because the headers contain zero bytes. An empty Size means the reader
// must refuse the header even where Format is recognised.
struct THeader {
    const char* What;
    std::string Bytes;
    TPictureFormat Format;
    std::optional<TPictureSize> Size;
};

// A JPEG frame header with the height before the width: 00 17 is 23 and 00 25 is 37. The strings
// from here to BmpHead must stay above Headers, which copies them while it is being initialised.
const std::string Sof = "\xFF\xC0\x00\x11\x08\x00\x17\x00\x25\x03"s + std::string(15, '\x01');
// The signature and the length of the first chunk, 13; each case adds the chunk's type and fields.
const std::string Png = "\x89PNG\r\n\x1A\n\0\0\0\x0D"s;
const std::string Riff = "RIFF\0\0\0\0WEBP"s;
// The 14 bytes of the file header, so that what a case adds starts with the size of the next
// header.
const std::string BmpHead = "BM"s + std::string(12, '\0');

// The APP1 length of 13 covers the false frame inside it; a search for FF C0 would stop there and
// read the next bytes, FF C0 00 11, as 65472 high and 17 wide. Extended WebP stores each side less
// one, so FF FF FF gives 16777216. In the last AVIF case pitm names item 2 and ipma ties it to the
// second extent, 37 x 23. Literals are split where a letter such as the E of Exif would otherwise
// join the hex escape before it.
const THeader Headers[] = {
    {"a table before the frame", "\xFF\xD8\xFF\xC4\x00\x04\x00\x00"s + Sof, pfJpeg, {{37, 23}}},
    {"an EXIF thumbnail's frame inside APP1",
     "\xFF\xD8\xFF\xE1\x00\x0D"
     "Exif\0\0\xFF\xC0\x00\x11\x08"s +
         Sof,
     pfJpeg,
     {{37, 23}}},
    {"fill bytes before a marker", "\xFF\xD8\xFF\xFF\xFF"s + Sof.substr(1), pfJpeg, {{37, 23}}},
    {"restart markers skipped", "\xFF\xD8\xFF\xD0\xFF\x01"s + Sof, pfJpeg, {{37, 23}}},
    {"scan before any frame", "\xFF\xD8\xFF\xDA\x00\x08"s + Sof, pfJpeg, std::nullopt},
    {"segment of length 0", "\xFF\xD8\xFF\xE0\x00\x00"s + Sof, pfJpeg, std::nullopt},
    {"segment longer than the file", "\xFF\xD8\xFF\xE1\xFF\xFF"s + Sof, pfJpeg, std::nullopt},
    {"no marker after a segment", "\xFF\xD8\xFF\xE0\x00\x02\x12\x34"s + Sof, pfJpeg, std::nullopt},
    {"height left to a later segment", "\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x00\x00\x25\x03"s, pfJpeg,
     std::nullopt},
    {"PNG width beyond 31 bits", Png + "IHDR\x80\0\0\0\0\0\0\x17"s, pfPng, std::nullopt},
    {"PNG without IHDR first", Png + "gAMA\0\0\0\x25\0\0\0\x17"s, pfPng, std::nullopt},
    {"GIF of no width", "GIF89a\0\0\x17\0"s, pfGif, std::nullopt},
    {"GIF signature alone", "GIF87a", pfGif, std::nullopt},
    {"lossy WebP without start code", Riff + "VP8 \0\0\0\0\0\0\0\0\0\0\0\x25\0\x17\0"s, pfWebp,
     std::nullopt},
    {"lossless WebP without signature", Riff + "VP8L\0\0\0\0\x2E\0\0\0\0"s, pfWebp, std::nullopt},
    {"extended WebP at its largest",
     Riff + "VP8X\x0A\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"s,
     pfWebp,
     {{16777216, 16777216}}},
    {"WebP of another chunk", Riff + "JUNK\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s, pfWebp, std::nullopt},
    {"AVIF box shorter than its header", AvifType + "\0\0\0\x04meta"s, pfAvif, std::nullopt},
    {"AVIF box of 64-bit size past the end",
     AvifType + "\0\0\0\x01meta\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s + Ispe(37, 23), pfAvif,
     std::nullopt},
    {"AVIF extent cut short",
     AvifType + FullBox("meta", Box("iprp", Box("ipco", FullBox("ispe", Big32(37))))), pfAvif,
     std::nullopt},
    // The alpha plane's extent comes first; the item associations give the primary item its own.
    {"AVIF primary item's extent",
     AvifType + FullBox("meta", FullBox("pitm", "\0\x02"s) +
                                    Box("iprp", Box("ipco", Ispe(10, 10) + Ispe(37, 23)) +
                                                    FullBox("ipma", "\0\0\0\x02"
                                                                    "\0\x01\x01\x81"
                                                                    "\0\x02\x01\x82"s))),
     pfAvif,
     {{37, 23}}},
    {"BMP of the most negative height", BmpHead + "\x28\0\0\0\x25\0\0\0\0\0\0\x80"s, pfBmp,
     std::nullopt},
    {"BMP of negative width", BmpHead + "\x28\0\0\0\xDB\xFF\xFF\xFF\x17\0\0\0"s, pfBmp,
     std::nullopt},
    {"BMP core header cut", BmpHead + "\x0C\0\0\0\x25\0"s, pfBmp, std::nullopt},
    {"BM with no header size known", BmpHead + "\x63\0\0\0\x25\0\0\0\x17\0\0\0"s, pfNone,
     std::nullopt},
};

TEST(ReadPictureSize, TrustsNoHeaderThatMisleads) {
    for (const THeader& Header : Headers) {
        SCOPED_TRACE(Header.What);
        // Format and size are checked apart: a recognised format may still have no readable size.
        // For BMP the letters BM are not enough, as the case with an unknown header size must give
        // pfNone.
        EXPECT_EQ(SniffPicture(Header.Bytes), Header.Format);
        EXPECT_EQ(ReadPictureSize(Header.Bytes), Header.Size);
    }
}

TEST(SniffPicture, KnowsPicturesFromPagesAndOtherFiles) {
    // An SVG is known by its root element, which may follow a byte order mark, an XML declaration,
    // comments and a doctype, and may carry a prefix; svgfont only begins alike. For ftyp boxes a
    // compatible brand counts too: mif1 with avif behind it is AVIF, while heic with mif1 is not.
    // Empty input and signatures cut short give pfNone.
    const std::pair<std::string, TPictureFormat> Heads[] = {
        {"<!DOCTYPE html><html><body>Not found", pfNone},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<!DOCTYPE svg PUBLIC "
         "\"-//W3C//DTD SVG 1.1//EN\" \"svg11.dtd\">\n<svg xmlns=\"http://www.w3.org/2000/svg\">",
         pfSvg},
        {"<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>", pfSvg},
        {"<svgfont>", pfNone},
        {"<?xml version=\"1.0\"?><rss version=\"2.0\">", pfNone},
        {"<!-- a comment that never ends <svg>", pfNone},
        {"BMW brochure, page one", pfNone},
        {"", pfNone},
        {"\xFF\xD8", pfNone},
        {"\x89PNG", pfNone},
        {"\0\0\0\x18"
         "ftypheic\0\0\0\0mif1heic"s,
         pfNone},
        {"\0\0\0\x18"
         "ftypmif1\0\0\0\0mif1avif"s,
         pfAvif},
        {"RIFF\0\0\0\0WAVEfmt "s, pfNone},
    };
    for (const auto& [Head, Format] : Heads) {
        EXPECT_EQ(SniffPicture(Head), Format) << Head;
    }
}

} // namespace
