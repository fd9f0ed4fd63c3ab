#pragma once

// The pieces of a picture address that the full-size families read: its parts, its file name,
// its query parameters, and whether it is signed. Views into the address, never copies.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace FullSizeParts {

// A found address in its parts, all views into it.
struct TAddress {
    std::string_view Whole;
    // "scheme://authority", to which a rewritten path is joined.
    std::string_view Origin;
    std::string_view Host;
    // From the "/" after the authority up to "?" or "#".
    std::string_view Path;
    // After "?", up to "#"; the fragment is never part of a candidate.
    std::string_view Query;
};

// The parts of an http or https address; empty for any other.
std::optional<TAddress> ReadAddress(std::string_view Whole);

bool IsDigit(char C);
bool IsHex(char C);
// A whole decimal number of one to six digits; sizes beyond that are no sizes.
std::optional<uint32_t> Number(std::string_view S);
// The digits at the end of S, and S without them.
std::string_view TrailingDigits(std::string_view& S);
// Host is Domain or one of its subdomains, in any letter case.
bool HostIs(std::string_view Host, std::string_view Domain);
// "%XX" as its byte; a "+" stays, as it does in a path.
std::string PercentDecode(std::string_view S);

// The path's last segment split at its last dot: "a/b-1x2.jpg" as "b-1x2" and ".jpg".
struct TFileName {
    std::string_view Folder; // up to and with the last "/"
    std::string_view Stem;
    std::string_view Extension;
};
TFileName FileNameOf(std::string_view Path);

template <typename TVisit> void ForEachParam(std::string_view Query, TVisit Visit) {
    while (!Query.empty()) {
        const size_t Amp = std::min(Query.find('&'), Query.size());
        const std::string_view Param = Query.substr(0, Amp);
        const size_t Eq = Param.find('=');
        Visit(Param.substr(0, Eq),
              Eq == std::string_view::npos ? std::string_view() : Param.substr(Eq + 1));
        Query.remove_prefix(std::min(Amp + 1, Query.size()));
    }
}

std::optional<std::string_view> ParamValue(std::string_view Query, std::string_view Name);

// The query without the parameters Drop picks, in their order otherwise.
template <typename TDrop> std::string QueryWithout(std::string_view Query, TDrop Drop) {
    std::string Out;
    ForEachParam(Query, [&](std::string_view Key, std::string_view Value) {
        if (!Drop(Key)) {
            Out += Out.empty() ? "" : "&";
            Out += Key;
            if (Value.data() != nullptr) {
                Out += '=';
                Out += Value;
            }
        }
    });
    return Out;
}

// Whether a parameter of the query signs the address.
bool IsSigned(std::string_view Query);

// The address's origin with another path and query.
std::string Join(const TAddress& A, std::string_view Path, std::string_view Query);

} // namespace FullSizeParts
