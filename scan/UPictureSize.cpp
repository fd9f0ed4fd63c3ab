// Picture signatures and header sizes, read from bytes that may be cut anywhere or made up.
// Every read checks its bounds first, and every loop moves forward by at least one byte, so
// no input costs more than one pass over it.

#include "scan/UPictureSize.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

uint32_t Byte(std::string_view S, size_t At) {
    return static_cast<unsigned char>(S[At]);
}

uint32_t Big16(std::string_view S, size_t At) {
    return Byte(S, At) << 8 | Byte(S, At + 1);
}

uint32_t Big32(std::string_view S, size_t At) {
    return Big16(S, At) << 16 | Big16(S, At + 2);
}

uint32_t Little16(std::string_view S, size_t At) {
    return Byte(S, At) | Byte(S, At + 1) << 8;
}

uint32_t Little24(std::string_view S, size_t At) {
    return Little16(S, At) | Byte(S, At + 2) << 16;
}

uint32_t Little32(std::string_view S, size_t At) {
    return Little16(S, At) | Little16(S, At + 2) << 16;
}

bool Has(std::string_view S, size_t At, std::string_view Text) {
    return S.size() >= At + Text.size() && S.substr(At, Text.size()) == Text;
}

// A size of nothing is no size: the header lies or leaves it to a later part of the file.
std::optional<TPictureSize> SizeOf(uint32_t Width, uint32_t Height) {
    if (Width == 0 || Height == 0) {
        return std::nullopt;
    }
    return TPictureSize{Width, Height};
}

// ---- ISO base media boxes (AVIF)

struct TBox {
    std::string_view Type;
    // The box's content after its header, cut short where the input ends.
    std::string_view Body;
};

// The box at the start of Rest, which then holds what follows it. False at the end of Rest and
// for a box header that does not fit or names a size smaller than itself.
bool TakeBox(std::string_view& Rest, TBox& Box) {
    if (Rest.size() < 8) {
        return false;
    }
    uint64_t Size = Big32(Rest, 0);
    size_t Header = 8;
    if (Size == 1) {
        if (Rest.size() < 16) {
            return false;
        }
        Size = static_cast<uint64_t>(Big32(Rest, 8)) << 32 | Big32(Rest, 12);
        Header = 16;
    } else if (Size == 0) {
        Size = Rest.size();
    }
    if (Size < Header) {
        return false;
    }
    Box.Type = Rest.substr(4, 4);
    const size_t Length = static_cast<size_t>(std::min<uint64_t>(Size, Rest.size()));
    Box.Body = Rest.substr(Header, Length - Header);
    Rest.remove_prefix(Length);
    return true;
}

// The first box of Type among the boxes of Rest.
std::optional<std::string_view> FindBox(std::string_view Rest, std::string_view Type) {
    TBox Box;
    while (TakeBox(Rest, Box)) {
        if (Box.Type == Type) {
            return Box.Body;
        }
    }
    return std::nullopt;
}

// The item of pitm, the one a viewer shows; empty when the box is missing or cut.
std::optional<uint32_t> PrimaryItem(std::string_view Meta) {
    const auto Pitm = FindBox(Meta, "pitm");
    if (!Pitm || Pitm->size() < 6) {
        return std::nullopt;
    }
    if (Byte(*Pitm, 0) == 0) {
        return Big16(*Pitm, 4);
    }
    return Pitm->size() >= 8 ? std::optional<uint32_t>(Big32(*Pitm, 4)) : std::nullopt;
}

// The property numbers (from 1, in ipco's order) that ipma gives Item.
std::vector<uint32_t> PropertiesOf(std::string_view Ipma, uint32_t Item) {
    std::vector<uint32_t> Found;
    if (Ipma.size() < 8) {
        return Found;
    }
    const uint32_t Version = Byte(Ipma, 0);
    const bool WideIndex = (Byte(Ipma, 3) & 1) != 0;
    const uint32_t Entries = Big32(Ipma, 4);
    size_t At = 8;
    for (uint32_t Entry = 0; Entry < Entries; ++Entry) {
        const size_t IdLength = Version < 1 ? 2 : 4;
        if (Ipma.size() < At + IdLength + 1) {
            break;
        }
        const uint32_t Id = IdLength == 2 ? Big16(Ipma, At) : Big32(Ipma, At);
        At += IdLength;
        const uint32_t Count = Byte(Ipma, At++);
        const size_t Length = WideIndex ? 2 : 1;
        if (Ipma.size() < At + Count * Length) {
            break;
        }
        if (Id == Item) {
            for (uint32_t i = 0; i < Count; ++i, At += Length) {
                Found.push_back(WideIndex ? Big16(Ipma, At) & 0x7FFF : Byte(Ipma, At) & 0x7F);
            }
            return Found;
        }
        At += Count * Length;
    }
    return Found;
}

std::optional<TPictureSize> IspeSize(std::string_view Ispe) {
    // A full box: version and flags come before the two sizes.
    if (Ispe.size() < 12) {
        return std::nullopt;
    }
    return SizeOf(Big32(Ispe, 4), Big32(Ispe, 8));
}

// The spatial extent of the primary item; a file whose item associations cannot be read gets
// the first extent its properties hold, which is the picture's in every encoder's layout.
std::optional<TPictureSize> AvifSize(std::string_view Head) {
    const auto Meta = FindBox(Head, "meta");
    if (!Meta || Meta->size() < 4) {
        return std::nullopt;
    }
    const std::string_view Children = Meta->substr(4);
    const auto Iprp = FindBox(Children, "iprp");
    if (!Iprp) {
        return std::nullopt;
    }
    const auto Ipco = FindBox(*Iprp, "ipco");
    if (!Ipco) {
        return std::nullopt;
    }
    std::vector<std::string_view> Properties;
    std::optional<std::string_view> FirstIspe;
    std::string_view Rest = *Ipco;
    TBox Box;
    while (TakeBox(Rest, Box)) {
        Properties.push_back(Box.Type == "ispe" ? Box.Body : std::string_view());
        if (Box.Type == "ispe" && !FirstIspe) {
            FirstIspe = Box.Body;
        }
    }
    const auto Primary = PrimaryItem(Children);
    const auto Ipma = FindBox(*Iprp, "ipma");
    if (Primary && Ipma) {
        for (const uint32_t Number : PropertiesOf(*Ipma, *Primary)) {
            if (Number >= 1 && Number <= Properties.size() && !Properties[Number - 1].empty()) {
                return IspeSize(Properties[Number - 1]);
            }
        }
    }
    return FirstIspe ? IspeSize(*FirstIspe) : std::nullopt;
}

bool IsAvifBrand(std::string_view Brand) {
    return Brand == "avif" || Brand == "avis";
}

bool SniffAvif(std::string_view Head) {
    if (!Has(Head, 4, "ftyp") || Head.size() < 16) {
        return false;
    }
    // The major brand, then the compatible brands up to the end of ftyp or of what came.
    const size_t End = std::min<size_t>(Big32(Head, 0), Head.size());
    if (IsAvifBrand(Head.substr(8, 4))) {
        return true;
    }
    for (size_t At = 16; At + 4 <= End; At += 4) {
        if (IsAvifBrand(Head.substr(At, 4))) {
            return true;
        }
    }
    return false;
}

// ---- JPEG

bool IsFrameHeader(uint32_t Marker) {
    // SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return Marker >= 0xC0 && Marker <= 0xCF && Marker != 0xC4 && Marker != 0xC8 && Marker != 0xCC;
}

std::optional<TPictureSize> JpegSize(std::string_view Head) {
    size_t At = 2;
    for (;;) {
        // Any number of fill bytes may come before a marker.
        while (At < Head.size() && Byte(Head, At) == 0xFF) {
            ++At;
        }
        if (At >= Head.size() || Byte(Head, At - 1) != 0xFF) {
            return std::nullopt;
        }
        const uint32_t Marker = Byte(Head, At++);
        if ((Marker >= 0xD0 && Marker <= 0xD7) || Marker == 0x01) {
            continue;
        }
        // The image data or the end came first: no frame header.
        if (Marker == 0xDA || Marker == 0xD9 || Marker == 0xD8 || Marker == 0x00) {
            return std::nullopt;
        }
        if (At + 2 > Head.size()) {
            return std::nullopt;
        }
        const size_t Length = Big16(Head, At);
        if (Length < 2) {
            return std::nullopt;
        }
        if (IsFrameHeader(Marker)) {
            if (Length < 7 || At + 7 > Head.size()) {
                return std::nullopt;
            }
            return SizeOf(Big16(Head, At + 5), Big16(Head, At + 3));
        }
        At += Length;
    }
}

// ---- WebP

std::optional<TPictureSize> WebpSize(std::string_view Head) {
    if (Has(Head, 12, "VP8 ")) {
        // A key frame: three bytes of frame tag, the start code, then 14-bit sizes.
        if (Head.size() < 30 || !Has(Head, 23, "\x9D\x01\x2A")) {
            return std::nullopt;
        }
        return SizeOf(Little16(Head, 26) & 0x3FFF, Little16(Head, 28) & 0x3FFF);
    }
    if (Has(Head, 12, "VP8L")) {
        if (Head.size() < 25 || Byte(Head, 20) != 0x2F) {
            return std::nullopt;
        }
        const uint32_t Bits = Little32(Head, 21);
        return SizeOf((Bits & 0x3FFF) + 1, (Bits >> 14 & 0x3FFF) + 1);
    }
    if (Has(Head, 12, "VP8X")) {
        if (Head.size() < 30) {
            return std::nullopt;
        }
        return SizeOf(Little24(Head, 24) + 1, Little24(Head, 27) + 1);
    }
    return std::nullopt;
}

// ---- BMP

bool IsBmpHeaderSize(uint32_t Size) {
    // The OS/2 core header, then the Windows info header and its longer versions.
    return Size == 12 || Size == 40 || Size == 52 || Size == 56 || Size == 64 || Size == 108 ||
           Size == 124;
}

std::optional<TPictureSize> BmpSize(std::string_view Head) {
    if (Little32(Head, 14) == 12) {
        return Head.size() < 22 ? std::nullopt : SizeOf(Little16(Head, 18), Little16(Head, 20));
    }
    if (Head.size() < 26) {
        return std::nullopt;
    }
    const auto Width = static_cast<int32_t>(Little32(Head, 18));
    const auto Height = static_cast<int32_t>(Little32(Head, 22));
    // A negative width is no picture; the most negative height has no positive counterpart.
    if (Width <= 0 || Height == INT32_MIN) {
        return std::nullopt;
    }
    return SizeOf(static_cast<uint32_t>(Width),
                  static_cast<uint32_t>(Height < 0 ? -Height : Height));
}

// ---- SVG

bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

void SkipBlanks(std::string_view& S) {
    while (!S.empty() && IsBlank(S.front())) {
        S.remove_prefix(1);
    }
}

// Removes the markup from Open to Close at the start of S; false when S does not start with
// Open or Close never comes.
bool SkipMarkup(std::string_view& S, std::string_view Open, std::string_view Close) {
    if (!S.starts_with(Open)) {
        return false;
    }
    const size_t End = S.find(Close, Open.size());
    if (End == std::string_view::npos) {
        return false;
    }
    S.remove_prefix(End + Close.size());
    return true;
}

bool SniffSvg(std::string_view Head) {
    std::string_view S = Head.substr(0, 4096);
    if (S.starts_with("\xEF\xBB\xBF")) {
        S.remove_prefix(3);
    }
    for (;;) {
        SkipBlanks(S);
        if (!SkipMarkup(S, "<?", "?>") && !SkipMarkup(S, "<!--", "-->") &&
            !SkipMarkup(S, "<!DOCTYPE", ">")) {
            break;
        }
    }
    // The root may carry a namespace prefix ("<svg:svg"); either way a name ends the tag name.
    if (S.starts_with("<svg:svg")) {
        S.remove_prefix(8);
    } else if (S.starts_with("<svg")) {
        S.remove_prefix(4);
    } else {
        return false;
    }
    return S.empty() || IsBlank(S.front()) || S.front() == '>' || S.front() == '/';
}

} // namespace

TPictureFormat SniffPicture(std::string_view Head) {
    if (Has(Head, 0, "\xFF\xD8\xFF")) {
        return TPictureFormat::pfJpeg;
    }
    if (Has(Head, 0, "\x89PNG\r\n\x1A\n")) {
        return TPictureFormat::pfPng;
    }
    if (Has(Head, 0, "GIF87a") || Has(Head, 0, "GIF89a")) {
        return TPictureFormat::pfGif;
    }
    if (Has(Head, 0, "RIFF") && Has(Head, 8, "WEBP")) {
        return TPictureFormat::pfWebp;
    }
    if (SniffAvif(Head)) {
        return TPictureFormat::pfAvif;
    }
    // "BM" alone begins too many texts; the header size after the file header settles it.
    if (Has(Head, 0, "BM") && Head.size() >= 18 && IsBmpHeaderSize(Little32(Head, 14))) {
        return TPictureFormat::pfBmp;
    }
    if (SniffSvg(Head)) {
        return TPictureFormat::pfSvg;
    }
    return TPictureFormat::pfNone;
}

std::optional<TPictureSize> ReadPictureSize(std::string_view Head) {
    switch (SniffPicture(Head)) {
    case TPictureFormat::pfJpeg:
        return JpegSize(Head);
    case TPictureFormat::pfPng:
        // IHDR must be the first chunk, and its sizes fit in 31 bits.
        if (Head.size() < 24 || !Has(Head, 12, "IHDR") || Big32(Head, 16) > INT32_MAX ||
            Big32(Head, 20) > INT32_MAX) {
            return std::nullopt;
        }
        return SizeOf(Big32(Head, 16), Big32(Head, 20));
    case TPictureFormat::pfGif:
        if (Head.size() < 10) {
            return std::nullopt;
        }
        return SizeOf(Little16(Head, 6), Little16(Head, 8));
    case TPictureFormat::pfWebp:
        return WebpSize(Head);
    case TPictureFormat::pfAvif:
        return AvifSize(Head);
    case TPictureFormat::pfBmp:
        return BmpSize(Head);
    case TPictureFormat::pfSvg:
    case TPictureFormat::pfNone:
        break;
    }
    return std::nullopt;
}
