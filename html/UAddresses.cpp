// The address rules of the web: splitting, resolution, dot segments, schemes and keys.

#include "html/UAddresses.h"

#include "platform/StringList.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <idn2.h>
#include <optional>
#include <vector>

namespace {

// The components of a URI reference; an absent part is told from an empty one.
struct TParts {
    std::optional<std::string_view> Scheme;
    std::optional<std::string_view> Authority;
    std::string_view Path;
    std::optional<std::string_view> Query;
    std::optional<std::string_view> Fragment;
};

bool IsAlpha(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

TParts Split(std::string_view S) {
    TParts Parts;
    if (const size_t Hash = S.find('#'); Hash != std::string_view::npos) {
        Parts.Fragment = S.substr(Hash + 1);
        S = S.substr(0, Hash);
    }
    if (!S.empty() && IsAlpha(S[0])) {
        size_t I = 1;
        while (I < S.size() &&
               (IsAlpha(S[I]) || IsDigit(S[I]) || S[I] == '+' || S[I] == '-' || S[I] == '.')) {
            ++I;
        }
        if (I < S.size() && S[I] == ':') {
            Parts.Scheme = S.substr(0, I);
            S.remove_prefix(I + 1);
        }
    }
    if (S.starts_with("//")) {
        const size_t End = S.find_first_of("/?", 2);
        Parts.Authority = S.substr(2, End == std::string_view::npos ? S.size() - 2 : End - 2);
        S.remove_prefix(End == std::string_view::npos ? S.size() : End);
    }
    const size_t Question = S.find('?');
    Parts.Path = S.substr(0, Question);
    if (Question != std::string_view::npos) {
        Parts.Query = S.substr(Question + 1);
    }
    return Parts;
}

std::string Merge(const TParts& Base, std::string_view Path) {
    if (Base.Authority && Base.Path.empty()) {
        return Join({"/", Path});
    }
    const size_t Slash = Base.Path.rfind('/');
    if (Slash == std::string_view::npos) {
        return std::string(Path);
    }
    return Join({Base.Path.substr(0, Slash + 1), Path});
}

} // namespace

namespace {

// A set of bytes: those a part of an address writes as "%XX", or those a scan stops at.
using TByteSet = std::array<bool, 256>;

// Controls, DEL and every byte of a character outside ASCII, plus the characters given.
constexpr TByteSet EncodeSet(std::string_view Extra) {
    TByteSet Set{};
    for (size_t B = 0; B < 256; ++B) {
        Set[B] = B < 0x20 || B > 0x7E;
    }
    for (const char C : Extra) {
        Set[static_cast<unsigned char>(C)] = true;
    }
    return Set;
}

constexpr TByteSet QueryEncode = EncodeSet(" \"#<>'");
constexpr TByteSet PathEncode = EncodeSet(" \"#<>?^`{}");
constexpr TByteSet UserInfoEncode = EncodeSet(" \"#<>?^`{}/:;=@[\\]|");

void AppendEncoded(std::string& Out, std::string_view S, const TByteSet& Set) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    size_t Start = 0;
    for (size_t I = 0; I < S.size(); ++I) {
        const auto B = static_cast<unsigned char>(S[I]);
        if (Set[B]) {
            Out.append(S.substr(Start, I - Start));
            const char Code[] = {'%', Hex[B >> 4], Hex[B & 15]};
            Out.append(Code, 3);
            Start = I + 1;
        }
    }
    Out.append(S.substr(Start));
}

// The first position in S of a byte that Stops holds; the size of S when there is none.
size_t FindAny(std::string_view S, const TByteSet& Stops) {
    size_t I = 0;
    while (I < S.size() && !Stops[static_cast<unsigned char>(S[I])]) {
        ++I;
    }
    return I;
}

constexpr TByteSet Bytes(std::string_view Members) {
    TByteSet Set{};
    for (const char C : Members) {
        Set[static_cast<unsigned char>(C)] = true;
    }
    return Set;
}

constexpr TByteSet AuthorityEnd = Bytes("/\\?");
constexpr TByteSet LineBreaks = Bytes("\t\n\r");
// The characters that no domain may hold once it is in its ASCII form.
constexpr TByteSet ForbiddenInDomain = [] {
    TByteSet Set = Bytes("#%/:<>?@[\\]^|");
    for (size_t B = 0; B <= 0x20; ++B) {
        Set[B] = true;
    }
    Set[0x7F] = true;
    return Set;
}();

std::string AsciiLowerCase(std::string_view S) {
    std::string Out(S);
    for (char& C : Out) {
        C = AsciiLower(C);
    }
    return Out;
}

bool IsSlash(char C) {
    return C == '/' || C == '\\';
}

int HexValue(char C) {
    if (IsDigit(C)) {
        return C - '0';
    }
    const char L = AsciiLower(C);
    return L >= 'a' && L <= 'f' ? L - 'a' + 10 : -1;
}

std::string PercentDecoded(std::string_view S) {
    std::string Out;
    Out.reserve(S.size());
    for (size_t I = 0; I < S.size(); ++I) {
        if (S[I] == '%' && I + 2 < S.size() && HexValue(S[I + 1]) >= 0 && HexValue(S[I + 2]) >= 0) {
            Out.push_back(static_cast<char>(HexValue(S[I + 1]) * 16 + HexValue(S[I + 2])));
            I += 2;
        } else {
            Out.push_back(S[I]);
        }
    }
    return Out;
}

bool ValidUtf8(std::string_view S) {
    size_t I = 0;
    while (I < S.size()) {
        const auto B = static_cast<unsigned char>(S[I]);
        size_t Length = 0;
        char32_t Code = 0;
        if (B < 0x80) {
            ++I;
            continue;
        }
        if (B >= 0xC2 && B <= 0xDF) {
            Length = 2;
            Code = B & 0x1F;
        } else if (B >= 0xE0 && B <= 0xEF) {
            Length = 3;
            Code = B & 0x0F;
        } else if (B >= 0xF0 && B <= 0xF4) {
            Length = 4;
            Code = B & 0x07;
        } else {
            return false;
        }
        if (I + Length > S.size()) {
            return false;
        }
        for (size_t K = 1; K < Length; ++K) {
            const auto Next = static_cast<unsigned char>(S[I + K]);
            if ((Next & 0xC0) != 0x80) {
                return false;
            }
            Code = (Code << 6) | (Next & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are no characters.
        if ((Length == 3 && Code < 0x800) || (Length == 4 && (Code < 0x10000 || Code > 0x10FFFF)) ||
            (Code >= 0xD800 && Code <= 0xDFFF)) {
            return false;
        }
        I += Length;
    }
    return true;
}

// A label of an IPv4 address in decimal, octal ("017") or hexadecimal ("0x7f"); nothing when it
// is no number. Values past 2^32 are held as 2^32 + 1: they fail whatever their size.
std::optional<uint64_t> Ipv4Number(std::string_view S) {
    if (S.empty()) {
        return std::nullopt;
    }
    unsigned Radix = 10;
    if (S.size() >= 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X')) {
        Radix = 16;
        S.remove_prefix(2);
    } else if (S.size() >= 2 && S[0] == '0') {
        Radix = 8;
        S.remove_prefix(1);
    }
    uint64_t Value = 0;
    for (const char C : S) {
        const int Digit = HexValue(C);
        if (Digit < 0 || static_cast<unsigned>(Digit) >= Radix) {
            return std::nullopt;
        }
        Value = std::min<uint64_t>(Value * Radix + static_cast<unsigned>(Digit), 0x100000001);
    }
    return Value;
}

std::vector<std::string_view> Labels(std::string_view Domain) {
    std::vector<std::string_view> Out;
    size_t Start = 0;
    while (true) {
        const size_t Dot = Domain.find('.', Start);
        Out.push_back(Domain.substr(Start, Dot == std::string_view::npos ? Dot : Dot - Start));
        if (Dot == std::string_view::npos) {
            return Out;
        }
        Start = Dot + 1;
    }
}

// Whether the last label (before a final dot) is a number, which makes the host an IPv4 address.
bool EndsInNumber(std::string_view Domain) {
    if (Domain.ends_with('.')) {
        if (Domain.size() == 1) {
            return false;
        }
        Domain.remove_suffix(1);
    }
    const size_t Dot = Domain.rfind('.');
    const std::string_view Last = Dot == std::string_view::npos ? Domain : Domain.substr(Dot + 1);
    if (!Last.empty() && std::all_of(Last.begin(), Last.end(), IsDigit)) {
        return true;
    }
    return Ipv4Number(Last).has_value();
}

std::optional<std::string> Ipv4Host(std::string_view Domain) {
    std::vector<std::string_view> Parts = Labels(Domain);
    if (Parts.back().empty() && Parts.size() > 1) {
        Parts.pop_back();
    }
    if (Parts.size() > 4) {
        return std::nullopt;
    }
    uint64_t Address = 0;
    for (size_t I = 0; I < Parts.size(); ++I) {
        const std::optional<uint64_t> Number = Ipv4Number(Parts[I]);
        if (!Number) {
            return std::nullopt;
        }
        if (I + 1 < Parts.size()) {
            if (*Number > 255) {
                return std::nullopt;
            }
            Address |= *Number << (8 * (3 - I));
        } else {
            // The last number fills every byte the others left.
            if (*Number >= (uint64_t{1} << (8 * (5 - Parts.size())))) {
                return std::nullopt;
            }
            Address |= *Number;
        }
    }
    return Join({std::to_string(Address >> 24), ".", std::to_string((Address >> 16) & 255), ".",
                 std::to_string((Address >> 8) & 255), ".", std::to_string(Address & 255)});
}

std::optional<std::string> Ipv6Host(std::string_view S) {
    std::array<uint16_t, 8> Pieces{};
    size_t Piece = 0;
    std::optional<size_t> Compress;
    size_t P = 0;
    const auto At = [&](size_t I) { return I < S.size() ? S[I] : '\0'; };
    if (At(P) == ':') {
        if (At(P + 1) != ':') {
            return std::nullopt;
        }
        P += 2;
        Compress = ++Piece;
    }
    while (P < S.size()) {
        if (Piece == 8) {
            return std::nullopt;
        }
        if (S[P] == ':') {
            if (Compress) {
                return std::nullopt;
            }
            ++P;
            Compress = ++Piece;
            continue;
        }
        unsigned Value = 0;
        size_t Length = 0;
        while (Length < 4 && P < S.size() && HexValue(S[P]) >= 0) {
            Value = Value * 16 + static_cast<unsigned>(HexValue(S[P]));
            ++P;
            ++Length;
        }
        if (At(P) == '.') {
            // An IPv4 address in dotted decimal fills the last two pieces.
            if (Length == 0 || Piece > 6) {
                return std::nullopt;
            }
            P -= Length;
            int NumbersSeen = 0;
            while (P < S.size()) {
                if (NumbersSeen > 0) {
                    if (S[P] != '.' || NumbersSeen >= 4) {
                        return std::nullopt;
                    }
                    ++P;
                }
                if (!IsDigit(At(P))) {
                    return std::nullopt;
                }
                int Number = -1;
                while (IsDigit(At(P))) {
                    if (Number == 0) {
                        return std::nullopt;
                    }
                    Number = (Number < 0 ? 0 : Number * 10) + (S[P] - '0');
                    if (Number > 255) {
                        return std::nullopt;
                    }
                    ++P;
                }
                Pieces[Piece] = static_cast<uint16_t>(Pieces[Piece] * 0x100 + Number);
                ++NumbersSeen;
                if (NumbersSeen == 2 || NumbersSeen == 4) {
                    ++Piece;
                }
            }
            if (NumbersSeen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (At(P) == ':') {
            ++P;
            if (P == S.size()) {
                return std::nullopt;
            }
        } else if (P < S.size()) {
            return std::nullopt;
        }
        Pieces[Piece++] = static_cast<uint16_t>(Value);
    }
    if (Compress) {
        size_t Swaps = Piece - *Compress;
        for (size_t To = 7; To != 0 && Swaps > 0; --To, --Swaps) {
            std::swap(Pieces[To], Pieces[*Compress + Swaps - 1]);
        }
    } else if (Piece != 8) {
        return std::nullopt;
    }
    // The first longest run of two or more zero pieces is written as "::".
    size_t RunStart = 8;
    size_t RunLength = 1;
    for (size_t I = 0; I < 8;) {
        size_t J = I;
        while (J < 8 && Pieces[J] == 0) {
            ++J;
        }
        if (J - I > RunLength) {
            RunStart = I;
            RunLength = J - I;
        }
        I = J == I ? I + 1 : J;
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Out = "[";
    for (size_t I = 0; I < 8; ++I) {
        if (I == RunStart) {
            Out.append(I == 0 ? "::" : ":");
            I += RunLength - 1;
            continue;
        }
        bool Started = false;
        for (int Shift = 12; Shift >= 0; Shift -= 4) {
            const unsigned Digit = (Pieces[I] >> Shift) & 15U;
            if (Started || Digit != 0 || Shift == 0) {
                Out.push_back(Hex[Digit]);
                Started = true;
            }
        }
        if (I != 7) {
            Out.push_back(':');
        }
    }
    Out.push_back(']');
    return Out;
}

// The ASCII form of a domain in Unicode: mapped and checked by UTS #46 (nontransitional, without
// the STD3 rules) and written in punycode.
std::optional<std::string> AsciiDomain(const std::string& Domain) {
    const auto Lookup = [&](int Flags) -> std::optional<std::string> {
        uint8_t* Ascii = nullptr;
        const int Result =
            idn2_lookup_u8(reinterpret_cast<const uint8_t*>(Domain.c_str()), &Ascii, Flags);
        if (Result != IDN2_OK) {
            return std::nullopt;
        }
        std::string Out(reinterpret_cast<const char*>(Ascii));
        idn2_free(Ascii);
        return Out;
    };
    if (std::optional<std::string> Ascii = Lookup(IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT)) {
        return Ascii;
    }
    // The nontransitional checks of the library also apply IDNA2008's list of disallowed
    // characters, which refuses symbols that UTS #46 (and so a browser) accepts: a snowman, an
    // emoji. Its transitional checks follow UTS #46 alone, and transitional processing maps
    // the same as nontransitional for every character but the four deviations (and the capital
    // sharp s that becomes one), so a domain without them may take that way.
    for (const std::string_view Deviation :
         {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE1\xBA\x9E"}) {
        if (Domain.find(Deviation) != std::string::npos) {
            return std::nullopt;
        }
    }
    return Lookup(IDN2_TRANSITIONAL | IDN2_NFC_INPUT);
}

std::optional<std::string> ParseHost(std::string_view Input) {
    if (Input.starts_with('[')) {
        if (!Input.ends_with(']')) {
            return std::nullopt;
        }
        return Ipv6Host(Input.substr(1, Input.size() - 2));
    }
    const std::string Domain =
        Input.find('%') == std::string_view::npos ? std::string(Input) : PercentDecoded(Input);
    // ASCII needs no mapping but to lower case, unless a label claims to be punycode already.
    bool Ascii = true;
    for (const char C : Domain) {
        Ascii = Ascii && static_cast<unsigned char>(C) < 0x80;
    }
    std::string Host;
    if (Ascii) {
        Host = AsciiLowerCase(Domain);
        for (size_t At = Host.find("xn--"); At != std::string::npos && Ascii;
             At = Host.find("xn--", At + 1)) {
            Ascii = At > 0 && Host[At - 1] != '.';
        }
    }
    if (!Ascii) {
        if (!ValidUtf8(Domain)) {
            return std::nullopt;
        }
        std::optional<std::string> Mapped = AsciiDomain(Domain);
        if (!Mapped) {
            return std::nullopt;
        }
        Host = std::move(*Mapped);
    }
    if (Host.empty() || FindAny(Host, ForbiddenInDomain) < Host.size()) {
        return std::nullopt;
    }
    if (EndsInNumber(Host)) {
        return Ipv4Host(Host);
    }
    return Host;
}

bool SingleDot(std::string_view S) {
    return S == "." || (S.size() == 3 && SameText(S, "%2e"));
}

bool DoubleDot(std::string_view S) {
    if (S.size() < 2 || S.size() > 6 || (S[0] != '.' && S[0] != '%')) {
        return false;
    }
    return S == ".." || SameText(S, ".%2e") || SameText(S, "%2e.") || SameText(S, "%2e%2e");
}

void DropLastSegment(std::string& Path) {
    const size_t Slash = Path.rfind('/');
    Path.erase(Slash == std::string::npos ? 0 : Slash);
}

// Reads S (after the slash that starts it, if any) as path segments added to Url's path, then
// the query after a "?".
void ParsePath(TParsedAddress& Url, std::string_view S) {
    size_t Start = 0;
    while (true) {
        size_t End = Start;
        while (End < S.size() && !IsSlash(S[End]) && S[End] != '?') {
            ++End;
        }
        const std::string_view Segment = S.substr(Start, End - Start);
        const bool Last = End == S.size() || S[End] == '?';
        if (DoubleDot(Segment)) {
            DropLastSegment(Url.Path);
            if (Last) {
                Url.Path.push_back('/');
            }
        } else if (SingleDot(Segment)) {
            if (Last) {
                Url.Path.push_back('/');
            }
        } else {
            Url.Path.push_back('/');
            AppendEncoded(Url.Path, Segment, PathEncode);
        }
        if (End == S.size()) {
            return;
        }
        if (S[End] == '?') {
            Url.HasQuery = true;
            Url.Query.clear();
            AppendEncoded(Url.Query, S.substr(End + 1), QueryEncode);
            return;
        }
        Start = End + 1;
    }
}

// Reads S, what follows the slashes after the scheme, from the authority on.
bool ParseAuthority(TParsedAddress& Url, std::string_view S) {
    while (!S.empty() && IsSlash(S.front())) {
        S.remove_prefix(1);
    }
    const size_t End = FindAny(S, AuthorityEnd);
    std::string_view HostPort = S.substr(0, End);
    Url.Authority.clear();
    if (const size_t At = HostPort.rfind('@'); At != std::string_view::npos) {
        const std::string_view UserInfo = HostPort.substr(0, At);
        HostPort.remove_prefix(At + 1);
        if (HostPort.empty()) {
            return false;
        }
        const size_t Colon = UserInfo.find(':');
        const std::string_view User = UserInfo.substr(0, Colon);
        const std::string_view Password =
            Colon == std::string_view::npos ? std::string_view() : UserInfo.substr(Colon + 1);
        if (!User.empty() || !Password.empty()) {
            AppendEncoded(Url.Authority, User, UserInfoEncode);
            if (!Password.empty()) {
                Url.Authority.push_back(':');
                AppendEncoded(Url.Authority, Password, UserInfoEncode);
            }
            Url.Authority.push_back('@');
        }
    }
    // The port follows the first colon outside the brackets of an IPv6 address.
    size_t Colon = std::string_view::npos;
    bool InBrackets = false;
    for (size_t I = 0; I < HostPort.size() && Colon == std::string_view::npos; ++I) {
        InBrackets = HostPort[I] == '[' ? true : HostPort[I] == ']' ? false : InBrackets;
        if (HostPort[I] == ':' && !InBrackets) {
            Colon = I;
        }
    }
    const std::string_view HostText = HostPort.substr(0, Colon);
    if (HostText.empty()) {
        return false;
    }
    const std::optional<std::string> Host = ParseHost(HostText);
    if (!Host) {
        return false;
    }
    Url.Authority.append(*Host);
    if (Colon != std::string_view::npos && Colon + 1 < HostPort.size()) {
        const std::string_view PortText = HostPort.substr(Colon + 1);
        uint32_t Port = 0;
        for (const char C : PortText) {
            if (!IsDigit(C)) {
                return false;
            }
            Port = Port * 10 + static_cast<uint32_t>(C - '0');
            if (Port > 65535) {
                return false;
            }
        }
        if (Port != (Url.Scheme == "https" ? 443U : 80U)) {
            Url.Authority.append(Join({":", std::to_string(Port)}));
        }
    }
    Url.Path.clear();
    Url.HasQuery = false;
    Url.Query.clear();
    const std::string_view Rest = S.substr(End);
    ParsePath(Url, !Rest.empty() && IsSlash(Rest.front()) ? Rest.substr(1) : Rest);
    return true;
}

// A reference without a scheme of its own (or with the base's), read against Base.
bool ParseRelative(TParsedAddress& Url, std::string_view S, const TParsedAddress& Base) {
    Url.Scheme = Base.Scheme;
    if (!S.empty() && IsSlash(S[0]) && S.size() > 1 && IsSlash(S[1])) {
        return ParseAuthority(Url, S);
    }
    Url.Authority = Base.Authority;
    if (!S.empty() && IsSlash(S[0])) {
        ParsePath(Url, S.substr(1));
        return true;
    }
    Url.Path = Base.Path;
    Url.Query = Base.Query;
    Url.HasQuery = Base.HasQuery;
    if (S.empty()) {
        return true;
    }
    if (S[0] == '?') {
        Url.Query.clear();
        AppendEncoded(Url.Query, S.substr(1), QueryEncode);
        Url.HasQuery = true;
        return true;
    }
    Url.HasQuery = false;
    Url.Query.clear();
    DropLastSegment(Url.Path);
    ParsePath(Url, S);
    return true;
}

// The reference as the parser reads it: blanks and controls trimmed from both ends, tabs and
// line breaks dropped, and the fragment cut off (the scan never asks for one). Buffer holds the
// text only when a tab or line break had to go.
std::string_view Cleaned(std::string_view Reference, std::string& Buffer) {
    Reference = Trim(Reference);
    Reference = Reference.substr(0, Reference.find('#'));
    if (FindAny(Reference, LineBreaks) == Reference.size()) {
        return Reference;
    }
    Buffer.reserve(Reference.size());
    for (const char C : Reference) {
        if (C != '\t' && C != '\n' && C != '\r') {
            Buffer.push_back(C);
        }
    }
    return Buffer;
}

// Reads Reference against Base (none for an absolute address); false when it gives no http or
// https address.
bool ParseAddress(TParsedAddress& Url, std::string_view Reference, const TParsedAddress* Base) {
    std::string Buffer;
    const std::string_view S = Cleaned(Reference, Buffer);
    size_t SchemeEnd = 0;
    if (!S.empty() && IsAlpha(S[0])) {
        SchemeEnd = 1;
        while (SchemeEnd < S.size() &&
               (IsAlpha(S[SchemeEnd]) || IsDigit(S[SchemeEnd]) || S[SchemeEnd] == '+' ||
                S[SchemeEnd] == '-' || S[SchemeEnd] == '.')) {
            ++SchemeEnd;
        }
        if (SchemeEnd == S.size() || S[SchemeEnd] != ':') {
            SchemeEnd = 0;
        }
    }
    if (SchemeEnd == 0) {
        return Base != nullptr && ParseRelative(Url, S, *Base);
    }
    Url.Scheme = AsciiLowerCase(S.substr(0, SchemeEnd));
    if (Url.Scheme != "http" && Url.Scheme != "https") {
        return false;
    }
    const std::string_view Rest = S.substr(SchemeEnd + 1);
    // "http:x.jpg" on an http page is relative to it; on any other page the host follows.
    if (Base != nullptr && Base->Scheme == Url.Scheme && !Rest.starts_with("//")) {
        return ParseRelative(Url, Rest, *Base);
    }
    return ParseAuthority(Url, Rest);
}

std::string Written(const TParsedAddress& Url) {
    return Join({Url.Scheme, "://", Url.Authority, Url.Path, Url.HasQuery ? "?" : "", Url.Query});
}

// A reference that the resolver may join to the base as it is: printable ASCII that no part of
// an address encodes, without a backslash, a fragment, a scheme or a dot segment.
bool Plain(std::string_view Reference) {
    for (size_t I = 0; I < Reference.size(); ++I) {
        const auto B = static_cast<unsigned char>(Reference[I]);
        if (B <= 0x20 || B >= 0x7F) {
            return false;
        }
        switch (Reference[I]) {
        case '\\':
        case '#':
        case ':':
        case '"':
        case '\'':
        case '<':
        case '>':
        case '^':
        case '`':
        case '{':
        case '}':
            return false;
        case '%':
            if (I + 2 < Reference.size() && Reference[I + 1] == '2' &&
                AsciiLower(Reference[I + 2]) == 'e') {
                return false;
            }
            break;
        default:
            break;
        }
    }
    return Reference.find("/.") == std::string_view::npos;
}

} // namespace

std::string ResolveAddress(std::string_view Reference, std::string_view Base) {
    TParsedAddress BaseUrl;
    const bool HasBase = ParseAddress(BaseUrl, Base, nullptr);
    TParsedAddress Url;
    if (!ParseAddress(Url, Reference, HasBase ? &BaseUrl : nullptr)) {
        return {};
    }
    return Written(Url);
}

TAddressResolver::TAddressResolver(std::string_view Base) {
    FHasBase = ParseAddress(FBase, Base, nullptr);
    if (FHasBase) {
        FOrigin = Join({FBase.Scheme, "://", FBase.Authority});
        FFolder = FBase.Path.substr(0, FBase.Path.rfind('/') + 1);
    }
}

std::string TAddressResolver::Resolve(std::string_view Reference) const {
    if (FHasBase && !Reference.empty() && Plain(Reference)) {
        if (Reference[0] == '/' && (Reference.size() == 1 || Reference[1] != '/')) {
            return Join({FOrigin, Reference});
        }
        if (Reference[0] != '/' && Reference[0] != '?' && Reference[0] != '.') {
            return Join({FOrigin, FFolder, Reference});
        }
    }
    TParsedAddress Url;
    if (!ParseAddress(Url, Reference, FHasBase ? &FBase : nullptr)) {
        return {};
    }
    return Written(Url);
}

std::string AddressKey(std::string_view Address) {
    std::string Key(Address);
    const size_t Colon = Key.find("://");
    if (Colon == std::string::npos) {
        return Key;
    }
    const size_t End = Key.find_first_of("/?#", Colon + 3);
    const size_t Stop = End == std::string::npos ? Key.size() : End;
    const size_t At = Key.rfind('@', Stop);
    const size_t HostStart = At != std::string::npos && At > Colon ? At + 1 : Colon + 3;
    for (size_t I = 0; I < Stop; ++I) {
        if (I < Colon || I >= HostStart) {
            Key[I] = AsciiLower(Key[I]);
        }
    }
    // "/a/../b.jpg" is the file "/b.jpg", however a page wrote it.
    const size_t PathEnd = std::min(Key.find_first_of("?#", Stop), Key.size());
    if (Stop < PathEnd && Key.compare(Stop, 1, "/") == 0 &&
        std::string_view(Key).substr(Stop, PathEnd - Stop).find("/.") != std::string_view::npos) {
        Key.replace(Stop, PathEnd - Stop,
                    RemoveDotSegments(std::string_view(Key).substr(Stop, PathEnd - Stop)));
    }
    return Key;
}

namespace {

// What a scheme may hold after its first letter.
bool IsSchemeMark(char C) {
    return IsDigit(C) || C == '+' || C == '-' || C == '.';
}

} // namespace

std::string PortSuffix(std::string_view PortText, std::string_view Scheme) {
    if (PortText == (Scheme == "https" ? "443" : "80")) {
        return {};
    }
    return Join({":", PortText});
}

std::string SchemeOf(std::string_view Address) {
    Address = Trim(Address);
    size_t I = 0;
    while (I < Address.size() && (IsAlpha(Address[I]) || (I > 0 && IsSchemeMark(Address[I])))) {
        ++I;
    }
    if (I == 0 || I == Address.size() || Address[I] != ':') {
        return {};
    }
    // "host:8080", "host:8080/page" and a bare "host:" name a port after the colon.
    const std::string_view After = Address.substr(I + 1);
    const std::string_view Port = After.substr(0, After.find_first_of("/?#"));
    const bool Digits =
        std::all_of(Port.begin(), Port.end(), [](char C) { return C >= '0' && C <= '9'; });
    if (After.empty() || (!Port.empty() && Digits)) {
        return {};
    }
    return LowerCase(Address.substr(0, I));
}

bool FetchableScheme(std::string_view Scheme) {
    return Scheme.empty() || Scheme == "http" || Scheme == "https";
}

std::string RemoveDotSegments(std::string_view In) {
    std::string Out;
    while (!In.empty()) {
        if (In.substr(0, 3) == "../") {
            In.remove_prefix(3);
        } else if (In.substr(0, 2) == "./") {
            In.remove_prefix(2);
        } else if (In.substr(0, 3) == "/./") {
            In.remove_prefix(2);
        } else if (In == "/.") {
            In = "/";
        } else if (In.substr(0, 4) == "/../" || In == "/..") {
            // "/../x" continues as "/x" and "/.." as "/", after the last output segment goes.
            const bool Last = In == "/..";
            In.remove_prefix(3);
            const size_t Cut = Out.rfind('/');
            Out.erase(Cut == std::string::npos ? 0 : Cut);
            if (Last) {
                Out.push_back('/');
            }
        } else if (In == "." || In == "..") {
            In = {};
        } else {
            const size_t Next = In.find('/', 1);
            const size_t Length = Next == std::string_view::npos ? In.size() : Next;
            Out.append(In.substr(0, Length));
            In.remove_prefix(Length);
        }
    }
    return Out;
}

std::string ResolveLocation(std::string_view Location, std::string_view Requested) {
    const TParts Ref = Split(Location);
    if (Ref.Scheme) {
        return std::string(Location);
    }
    // The visitor reads an address without "://" (before its query) as host and path of a plain
    // HTTP address, so the base is read the same way.
    std::string BaseText(Requested);
    if (Requested.substr(0, Requested.find('?')).find("://") == std::string_view::npos) {
        BaseText = Join({"http://", Requested});
    }
    const TParts Base = Split(BaseText);

    std::optional<std::string_view> Authority = Base.Authority;
    std::string Path;
    std::optional<std::string_view> Query = Ref.Query;
    if (Ref.Authority) {
        Authority = Ref.Authority;
        Path = RemoveDotSegments(Ref.Path);
    } else if (Ref.Path.empty()) {
        Path = Base.Path;
        Query = Ref.Query ? Ref.Query : Base.Query;
    } else {
        Path = RemoveDotSegments(Ref.Path.front() == '/' ? std::string(Ref.Path)
                                                         : Merge(Base, Ref.Path));
    }

    std::string Result = Join({Base.Scheme ? *Base.Scheme : std::string_view("http"), ":"});
    if (Authority) {
        Result += Join({"//", *Authority});
    }
    Result += Path;
    if (Query) {
        Result += Join({"?", *Query});
    }
    if (Ref.Fragment) {
        Result += Join({"#", *Ref.Fragment});
    }
    return Result;
}
