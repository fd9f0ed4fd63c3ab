// The first scan: the src of every <img> element, and its completion into an address.

#include "scan/UImages.h"

#include "core/UKeySet.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The lead bytes of the ANSI code page, read once per call so that a page of many elements
// does not ask the code page layer for every byte.
class TLeadBytes {
public:
    TLeadBytes() {
        for (int B = 0x81; B <= 0xFE; ++B) {
            FLead[B] = IsDbcsLeadByte(static_cast<unsigned char>(B));
            FAny = FAny || FLead[B];
        }
    }

    bool Any() const { return FAny; }

    // The length of the character that starts at Pos: 2 for a lead byte with a trail byte
    // after it, 1 otherwise.
    size_t CharLength(std::string_view S, size_t Pos) const {
        if (!FLead[static_cast<unsigned char>(S[Pos])] || Pos + 1 >= S.size()) {
            return 1;
        }
        const auto Trail = static_cast<unsigned char>(S[Pos + 1]);
        return Trail >= 0x40 && Trail != 0x7F && Trail != 0xFF ? 2 : 1;
    }

private:
    bool FLead[256]{};
    bool FAny{false};
};

bool IsQuote(char C) {
    return C == '"' || C == '\'';
}

bool IsBlank(char C) {
    return static_cast<unsigned char>(C) <= 0x20;
}

bool MatchesNoCase(std::string_view S, size_t Pos, std::string_view Lower) {
    if (Pos > S.size() || S.size() - Pos < Lower.size()) {
        return false;
    }
    for (size_t I = 0; I < Lower.size(); ++I) {
        if (AsciiLower(S[Pos + I]) != Lower[I]) {
            return false;
        }
    }
    return true;
}

// ListImages reads its page through a folding: every "<IMG" becomes "<img" and every " SRC="
// becomes " src=" (letter case ignored), then every line break becomes a space. The folding is
// never applied to the page as a whole. None of its patterns holds a quote, an "=" anywhere but
// at its end, or a ">", so no folded pattern can straddle the start or the end of an element or
// of a value, and folding just the bytes looked at gives the same text as folding the page.
enum class TFolding { fdNone, fdPage };

// Whether the (folded) text has "src=" at Pos. The folding lower-cases "SRC=" only right after
// a space, and not after a line break, which it turns into a space only afterwards.
bool SrcAt(std::string_view Element, size_t Pos, TFolding Folding) {
    if (Element.compare(Pos, 4, "src=") == 0) {
        return true;
    }
    return Folding == TFolding::fdPage && Pos > 0 && Element[Pos - 1] == ' ' &&
           MatchesNoCase(Element, Pos, "src=");
}

// "src=" begins with a byte that can be the second byte of a double-byte character, so under
// a double-byte code page the search steps over whole characters.
size_t FindSrc(std::string_view Element, const TLeadBytes& Lead, TFolding Folding) {
    for (size_t I = 0; I + 4 <= Element.size(); I += Lead.Any() ? Lead.CharLength(Element, I) : 1) {
        if (AsciiLower(Element[I]) == 's' && SrcAt(Element, I, Folding)) {
            return I;
        }
    }
    return std::string_view::npos;
}

size_t FindQuote(std::string_view S, size_t From) {
    for (size_t I = From; I < S.size(); ++I) {
        if (IsQuote(S[I])) {
            return I;
        }
    }
    return std::string_view::npos;
}

size_t FindSpace(std::string_view S, size_t From, TFolding Folding) {
    for (size_t I = From; I < S.size(); ++I) {
        if (S[I] == ' ' || (Folding == TFolding::fdPage && (S[I] == '\r' || S[I] == '\n'))) {
            return I;
        }
    }
    return std::string_view::npos;
}

// The end of a value that starts at Start and runs to Stop, or to the next ">" when no Stop
// follows, or to the end of the element when neither does.
size_t ValueEnd(std::string_view Element, size_t Start, size_t Stop) {
    if (Stop != std::string_view::npos) {
        return Stop;
    }
    const size_t Gt = Element.find('>', Start);
    return Gt == std::string_view::npos ? Element.size() : Gt;
}

// Value receives Text folded.
void Fold(std::string_view Text, std::string& Value) {
    Value.assign(Text);
    for (size_t I = 0; I < Value.size(); ++I) {
        char& C = Value[I];
        if (C == '\r' || C == '\n') {
            C = ' ';
        } else if (C == '<' && MatchesNoCase(Text, I, "<img")) {
            Value.replace(I, 4, "<img");
            I += 3;
        } else if (C == ' ' && MatchesNoCase(Text, I, " src=")) {
            Value.replace(I, 5, " src=");
            I += 4;
        }
    }
}

// Value receives the src value of Element. Apostrophes count as double quotes throughout, which
// is the same as turning them into double quotes first.
void ExtractSrc(std::string_view Element, const TLeadBytes& Lead, TFolding Folding,
                std::string& Value) {
    Value.clear();
    const size_t Src = FindSrc(Element, Lead, Folding);
    if (Src == std::string_view::npos) {
        return;
    }
    size_t Start = Src + 4;
    size_t End;
    if (Start < Element.size() && IsQuote(Element[Start])) {
        ++Start;
        End = ValueEnd(Element, Start, FindQuote(Element, Start));
    } else {
        End = ValueEnd(Element, Start, FindSpace(Element, Start, Folding));
    }
    const std::string_view Raw = Element.substr(Start, End - Start);
    if (Folding == TFolding::fdPage) {
        Fold(Raw, Value);
    } else {
        Value.assign(Raw);
    }
    std::erase_if(Value, [](char C) { return IsQuote(C); });
    size_t Last = Value.size();
    while (Last > 0 && IsBlank(Value[Last - 1])) {
        --Last;
    }
    Value.resize(Last);
    size_t First = 0;
    while (First < Value.size() && IsBlank(Value[First])) {
        ++First;
    }
    Value.erase(0, First);
}

// Every "&amp;" becomes "&", then every space "%20"; replaced text is not searched again.
void DecodeValue(std::string& Value, std::string& Scratch) {
    if (std::none_of(Value.begin(), Value.end(), [](char C) { return C == '&' || C == ' '; })) {
        return;
    }
    Scratch.clear();
    for (size_t I = 0; I < Value.size();) {
        if (Value.compare(I, 5, "&amp;") == 0) {
            Scratch.push_back('&');
            I += 5;
        } else {
            Scratch.push_back(Value[I]);
            ++I;
        }
    }
    Value.clear();
    for (char C : Scratch) {
        if (C == ' ') {
            Value.append("%20");
        } else {
            Value.push_back(C);
        }
    }
}

// Value with its letters folded as ListImages compares references: in ASCII only, and never
// the second byte of a double-byte character, which is not a letter of its own.
void FoldCase(std::string_view Value, const TLeadBytes& Lead, std::string& Folded) {
    Folded.assign(Value);
    for (size_t I = 0; I < Folded.size();) {
        const size_t Length = Lead.Any() ? Lead.CharLength(Folded, I) : 1;
        if (Length == 1) {
            Folded[I] = AsciiLower(Folded[I]);
        }
        I += Length;
    }
}

bool IsOpening(std::string_view Page, size_t At) {
    if (Page.size() - At < 5 || !MatchesNoCase(Page, At, "<img")) {
        return false;
    }
    const char After = Page[At + 4];
    return After == ' ' || After == '\r' || After == '\n';
}

// The position of the next element opening at or after From: "<", the letters "img" in any
// case, and a space or a line break (which the folding turns into the space).
size_t FindImgOpening(std::string_view Page, size_t From) {
    const char* Text = Page.data();
#if defined(__SSE2__)
    // Ordinary markup holds a "<" every few dozen bytes, too often to stop at each one. Sixteen
    // positions are sifted at a time, keeping those with "<", then "i" in either case, and a
    // blank four bytes on; the few that remain are checked in full.
    const __m128i Lt = _mm_set1_epi8('<');
    const __m128i LowerI = _mm_set1_epi8('i');
    const __m128i CaseBit = _mm_set1_epi8(0x20);
    const __m128i Space = _mm_set1_epi8(' ');
    const __m128i Cr = _mm_set1_epi8('\r');
    const __m128i Lf = _mm_set1_epi8('\n');
    while (From + 20 <= Page.size()) {
        const auto Load = [Text](size_t At) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Text + At));
        };
        const __m128i After = Load(From + 4);
        const __m128i Blank =
            _mm_or_si128(_mm_cmpeq_epi8(After, Space),
                         _mm_or_si128(_mm_cmpeq_epi8(After, Cr), _mm_cmpeq_epi8(After, Lf)));
        const __m128i Open =
            _mm_and_si128(_mm_cmpeq_epi8(Load(From), Lt),
                          _mm_cmpeq_epi8(_mm_or_si128(Load(From + 1), CaseBit), LowerI));
        for (unsigned Mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(Open, Blank)));
             Mask != 0; Mask &= Mask - 1) {
            const size_t At = From + static_cast<size_t>(std::countr_zero(Mask));
            if (IsOpening(Page, At)) {
                return At;
            }
        }
        From += 16;
    }
#endif
    while (From < Page.size()) {
        const void* Hit = std::memchr(Text + From, '<', Page.size() - From);
        if (Hit == nullptr) {
            return std::string_view::npos;
        }
        const size_t At = static_cast<size_t>(static_cast<const char*>(Hit) - Text);
        if (IsOpening(Page, At)) {
            return At;
        }
        From = At + 1;
    }
    return std::string_view::npos;
}

} // namespace

void ListImages(std::string_view Page, TStringList& List) {
    if (Page.empty()) {
        return;
    }
    List.Clear();
    const TLeadBytes Lead;
    // A page may hold hundreds of thousands of elements: the references already listed are
    // found by a hash of their folded text rather than by walking the list.
    TKeySet Seen(512);
    std::string Value;
    std::string Folded;
    std::string Scratch;
    // A failure here (memory running out on a huge page) must not take the run down with it:
    // the references found so far are as good as any.
    try {
        size_t From = 0;
        while (true) {
            const size_t Start = FindImgOpening(Page, From);
            if (Start == std::string_view::npos) {
                break;
            }
            const size_t Gt = Page.find('>', Start);
            if (Gt == std::string_view::npos) {
                break;
            }
            ExtractSrc(Page.substr(Start, Gt - Start + 1), Lead, TFolding::fdPage, Value);
            DecodeValue(Value, Scratch);
            FoldCase(Value, Lead, Folded);
            if (Seen.Insert(Folded)) {
                List.Add(Value);
            }
            From = Gt;
        }
    } catch (const std::exception&) {
    }
}

std::string GetSrcValue(std::string_view Element) {
    std::string Value;
    ExtractSrc(Element, TLeadBytes(), TFolding::fdNone, Value);
    return Value;
}

std::string CompleteAddress(std::string_view Reference, const TPageBase& Page) {
    if (!Reference.empty() && Reference.front() == '#') {
        return std::string(Reference);
    }
    // Made into an address of the page, "ftp://host/a.jpg" or "data:..." would be asked of the
    // page's own server; the run refuses them by their scheme instead.
    if (!FetchableScheme(SchemeOf(Reference))) {
        return std::string(Reference);
    }
    // Only the two schemes the visitor speaks are ever written.
    const std::string_view Scheme = Page.Scheme == "https" ? "https" : "http";
    // "//host/path" names a host of its own and takes the page's scheme.
    if (Reference.starts_with("//")) {
        return Join({Scheme, ":", Reference});
    }
    const std::string Origin = Join({Scheme, "://", Page.Host, PortSuffix(Page.PortText, Scheme)});
    if (!Reference.empty() && Reference.front() == '/') {
        return Join({Origin, Reference});
    }
    if (!Reference.empty() && Reference.front() == '?') {
        return Join({Origin, Page.Path, Reference});
    }
    if (StartsWithNoCase(Reference, "http://") || StartsWithNoCase(Reference, "https://")) {
        return std::string(Reference);
    }
    if (Page.Directory == "/") {
        return Join({Origin, "/", Reference});
    }
    return Join({Origin, Page.Directory, "/", Reference});
}

void CompleteAddresses(TStringList& List, const TPageBase& Page) {
    for (int I = 0; I < List.Count(); ++I) {
        List.Put(I, CompleteAddress(List[I], Page));
    }
}
