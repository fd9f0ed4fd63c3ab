#pragma once

// What a picture's first bytes tell without decoding it: whether they begin a picture at all,
// and its width and height from its header.

#include <cstdint>
#include <optional>
#include <string_view>

enum class TPictureFormat { pfNone, pfJpeg, pfPng, pfGif, pfWebp, pfAvif, pfBmp, pfSvg };

struct TPictureSize {
    uint32_t Width{0};
    uint32_t Height{0};

    bool operator==(const TPictureSize&) const = default;
};

// The format whose signature Head begins with; pfNone for anything else, an HTML page or a
// cut signature included. The first 32 bytes settle every format but SVG, whose root element
// may follow an XML declaration, a doctype and comments: those are skipped within the first
// 4 KiB.
TPictureFormat SniffPicture(std::string_view Head);

inline bool IsPictureHead(std::string_view Head) {
    return SniffPicture(Head) != TPictureFormat::pfNone;
}

// Width and height from the header of a JPEG (the first frame header after any number of
// other segments), PNG, GIF (the logical screen), WebP (lossy, lossless or extended), AVIF (the
// primary item's spatial extent) or BMP (either header form; a top-down picture's negative
// height counts as its size). Empty for SVG, for another format, and where Head ends before
// the size or the header contradicts itself. A JPEG's frame header can follow large metadata
// segments, so the whole file is the surest Head; the reader never looks past what it needs.
std::optional<TPictureSize> ReadPictureSize(std::string_view Head);
