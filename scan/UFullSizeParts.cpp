// How the full-size families read an address: plain scans over views, no allocation but where a
// text is made.

#include "scan/UFullSizeParts.h"

#include "platform/StringList.h"

#include <charconv>
#include <iterator>

namespace FullSizeParts {
namespace {

// Only meaningful for a character that passes IsHex, which PercentDecode checks first; "F" folds
// to "f" and gives 15.
int HexValue(char C) {
    return IsDigit(C) ? C - '0' : AsciiLower(C) - 'a' + 10;
}

// Names sites sign their addresses with. An address that carries one is proof of exactly
// itself: any other address built from it is refused, or worse, served a different picture.
bool IsSignatureName(std::string_view Name) {
    // These are compared whole because they are too short or common to serve as endings: "s" as an
    // ending would also catch "params".
    static constexpr std::string_view Exact[] = {"s",           "sig",   "hmac", "policy",
                                                 "key-pair-id", "hdnts", "auth", "hash"};
    return std::any_of(std::begin(Exact), std::end(Exact),
                       [&](std::string_view Known) { return SameText(Name, Known); }) ||
           EndsWithNoCase(Name, "signature") || EndsWithNoCase(Name, "token") ||
           EndsWithNoCase(Name, "sig");
}

} // namespace

std::optional<TAddress> ReadAddress(std::string_view Whole) {
    size_t Start = 0;
    if (StartsWithNoCase(Whole, "https://")) {
        Start = 8;
    } else if (StartsWithNoCase(Whole, "http://")) {
        Start = 7;
    } else {
        return std::nullopt;
    }
    TAddress A;
    A.Whole = Whole;
    // With no "/", "?" or "#" after the authority, find_first_of gives npos and the clamp makes
    // Origin the whole text and Path empty.
    const size_t PathStart = std::min(Whole.find_first_of("/?#", Start), Whole.size());
    A.Origin = Whole.substr(0, PathStart);
    std::string_view Authority = Whole.substr(Start, PathStart - Start);
    // Without an "@", rfind gives npos and adding 1 wraps to 0, so nothing is removed.
    Authority.remove_prefix(Authority.rfind('@') + 1);
    const size_t Colon = Authority.rfind(':');
    // A "]" after the last colon means the colon belongs to a bracketed IPv6 host: "[::1]" stays
    // whole, while "[::1]:80" loses its port.
    A.Host = Colon != std::string_view::npos && Authority.find(']', Colon) == std::string_view::npos
                 ? Authority.substr(0, Colon)
                 : Authority;
    // Whichever mark comes first ends the path. If it is "#", Query stays empty even when a "?"
    // follows inside the fragment.
    const size_t QueryStart = std::min(Whole.find_first_of("?#", PathStart), Whole.size());
    A.Path = Whole.substr(PathStart, QueryStart - PathStart);
    if (QueryStart < Whole.size() && Whole[QueryStart] == '?') {
        const size_t End = std::min(Whole.find('#', QueryStart), Whole.size());
        A.Query = Whole.substr(QueryStart + 1, End - QueryStart - 1);
    }
    return A;
}

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

bool IsHex(char C) {
    return IsDigit(C) || (AsciiLower(C) >= 'a' && AsciiLower(C) <= 'f');
}

std::optional<uint32_t> Number(std::string_view S) {
    // Six digits reach 999999 at most, so the conversion below can't overflow and its result needs
    // no check.
    if (S.empty() || S.size() > 6 || !std::all_of(S.begin(), S.end(), IsDigit)) {
        return std::nullopt;
    }
    uint32_t Value = 0;
    std::from_chars(S.data(), S.data() + S.size(), Value);
    return Value;
}

std::string_view TrailingDigits(std::string_view& S) {
    size_t Start = S.size();
    while (Start > 0 && IsDigit(S[Start - 1])) {
        --Start;
    }
    // Taken before S is shortened: "photo-300" returns "300" and leaves "photo-".
    const std::string_view Digits = S.substr(Start);
    S = S.substr(0, Start);
    return Digits;
}

bool HostIs(std::string_view Host, std::string_view Domain) {
    // The dot before the matched ending keeps "notexample.com" from passing as "example.com"; the
    // length test keeps that index in range.
    return SameText(Host, Domain) ||
           (Host.size() > Domain.size() && Host[Host.size() - Domain.size() - 1] == '.' &&
            EndsWithNoCase(Host, Domain));
}

std::string PercentDecode(std::string_view S) {
    std::string Out;
    Out.reserve(S.size());
    for (size_t i = 0; i < S.size(); ++i) {
        // An incomplete or non-hex escape is copied as it stands. Decoded bytes aren't read again,
        // so "%2541" becomes "%41".
        if (S[i] == '%' && i + 2 < S.size() && IsHex(S[i + 1]) && IsHex(S[i + 2])) {
            Out += static_cast<char>(HexValue(S[i + 1]) * 16 + HexValue(S[i + 2]));
            i += 2;
        } else {
            Out += S[i];
        }
    }
    return Out;
}

TFileName FileNameOf(std::string_view Path) {
    const size_t Slash = Path.rfind('/') + 1;
    const std::string_view Name = Path.substr(Slash);
    // No dot leaves the extension empty, and dots in the folder don't count.
    const size_t Dot = std::min(Name.rfind('.'), Name.size());
    return {Path.substr(0, Slash), Name.substr(0, Dot), Name.substr(Dot)};
}

std::optional<std::string_view> ParamValue(std::string_view Query, std::string_view Name) {
    std::optional<std::string_view> Found;
    ForEachParam(Query, [&](std::string_view Key, std::string_view Value) {
        // The first of repeated names wins, matched in exact letter case. A name without a value
        // yields an empty view, not nullopt.
        if (!Found && Key == Name) {
            Found = Value;
        }
    });
    return Found;
}

bool IsSigned(std::string_view Query) {
    bool Signed = false;
    ForEachParam(Query, [&](std::string_view Key, std::string_view) {
        Signed = Signed || IsSignatureName(Key);
    });
    return Signed;
}

// Origin has no trailing slash, so a non-empty Path must bring its own.
std::string Join(const TAddress& A, std::string_view Path, std::string_view Query) {
    std::string Out(A.Origin);
    Out += Path;
    if (!Query.empty()) {
        Out += '?';
        Out += Query;
    }
    return Out;
}

} // namespace FullSizeParts
