// Media queries, evaluated for a wide landscape screen at one device pixel per CSS pixel.

#include "html/UMediaQueries.h"

#include "platform/StringList.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Decides whether a media query list applies to one fixed screen, so the answer depends on the
// text alone and no state is kept. The list is cut at its top-level commas, and one matching query
// is enough. Within a query, words and parenthesised features are joined by "and", with a leading
// "not" applied at the very end. Lengths and resolutions are reduced to plain numbers first, and a
// value that cannot be read makes its feature false.
constexpr double ScreenWidth = 1920;
constexpr double ScreenHeight = 1080;

// A number and the unit written after it ("12px", "2 dppx"); nothing when no number leads.
struct TDimension {
    double Value;
    std::string Unit;
};

std::optional<TDimension> DimensionOf(std::string_view Text) {
    // The copy gives strtod the terminating zero that a view need not have.
    const std::string Number(Trim(Text));
    char* End = nullptr;
    const double Value = std::strtod(Number.c_str(), &End);
    // strtod leaves End at the start when it read no number, which tells "px" apart from a real 0.
    if (End == Number.c_str()) {
        return std::nullopt;
    }
    // An "e" without digits after it is no exponent, so "48em" splits into 48 and "em". The unit
    // is copied because End points into the local Number.
    return TDimension{Value, std::string(Trim(std::string_view(End)))};
}

// A length in CSS pixels; nothing when unreadable.
std::optional<double> PixelsOf(std::string_view Text) {
    const std::optional<TDimension> Length = DimensionOf(Text);
    if (!Length) {
        return std::nullopt;
    }
    // Only zero may go without a unit: "0" gives 0 pixels, while "600" falls through and gives
    // nothing.
    if (Length->Unit.empty() && Length->Value == 0) {
        return 0.0;
    }
    if (SameText(Length->Unit, "px")) {
        return Length->Value;
    }
    if (SameText(Length->Unit, "em") || SameText(Length->Unit, "rem")) {
        // One em or rem counts as 16 pixels, so "48em" becomes 768.
        return Length->Value * 16;
    }
    return std::nullopt;
}

// Dots per CSS pixel. A bare number is accepted because the device-pixel-ratio features are
// written without a unit.
std::optional<double> ResolutionValue(std::string_view Text) {
    const std::optional<TDimension> Resolution = DimensionOf(Text);
    if (!Resolution) {
        return std::nullopt;
    }
    if (Resolution->Unit.empty() || SameText(Resolution->Unit, "x") ||
        SameText(Resolution->Unit, "dppx")) {
        return Resolution->Value;
    }
    if (SameText(Resolution->Unit, "dpi")) {
        // A CSS inch has 96 pixels, so "192dpi" becomes 2.
        return Resolution->Value / 96;
    }
    return std::nullopt;
}

// One "(feature: value)" of a query.
bool FeatureMatches(std::string_view Feature) {
    const size_t Colon = Feature.find(':');
    const std::string Name = LowerCase(Trim(Feature.substr(0, Colon)));
    const std::string_view Value =
        Colon == std::string_view::npos ? std::string_view() : Trim(Feature.substr(Colon + 1));
    // Both limits are inclusive. "min-width: 768px" holds as 1920 >= 768, and "max-width: 48em"
    // fails as 1920 <= 768 is false. A missing or unreadable value fails in either direction.
    const auto Length = [&](double Screen, int Direction) {
        const std::optional<double> Pixels = PixelsOf(Value);
        return Pixels && (Direction > 0 ? Screen >= *Pixels : Screen <= *Pixels);
    };
    if (Name == "min-width") {
        return Length(ScreenWidth, 1);
    }
    if (Name == "max-width") {
        return Length(ScreenWidth, -1);
    }
    if (Name == "min-height") {
        return Length(ScreenHeight, 1);
    }
    if (Name == "max-height") {
        return Length(ScreenHeight, -1);
    }
    if (Name == "width") {
        // An empty optional equals no number, so an unreadable width does not match.
        return PixelsOf(Value) == ScreenWidth;
    }
    if (Name == "orientation") {
        return SameText(Value, "landscape");
    }
    if (Name == "prefers-color-scheme") {
        return SameText(Value, "light");
    }
    if (Name == "hover") {
        return Colon == std::string_view::npos || SameText(Value, "hover");
    }
    if (Name == "pointer" || Name == "any-pointer") {
        return Colon == std::string_view::npos || SameText(Value, "fine");
    }
    if (Name == "min-resolution" || Name == "-webkit-min-device-pixel-ratio" ||
        Name == "min-device-pixel-ratio") {
        const std::optional<double> Dots = ResolutionValue(Value);
        // The screen has 1 dot per pixel: a minimum of 2 fails here, and a maximum of 1.5 holds
        // below.
        return Dots && *Dots <= 1;
    }
    if (Name == "max-resolution" || Name == "-webkit-max-device-pixel-ratio" ||
        Name == "max-device-pixel-ratio") {
        const std::optional<double> Dots = ResolutionValue(Value);
        return Dots && *Dots >= 1;
    }
    if (Name == "color") {
        return true;
    }
    return false;
}

// One query of a list: "[not|only] [type] [and (feature)]..." or "(feature) [and (feature)]...".
bool QueryMatches(std::string_view Query) {
    Query = Trim(Query);
    bool Negated = false;
    bool Result = true;
    bool First = true;
    size_t I = 0;
    while (I < Query.size()) {
        // The cast keeps UTF-8 bytes from 0x80 up from being negative where char is signed, which
        // would make them pass for blanks.
        while (I < Query.size() && static_cast<unsigned char>(Query[I]) <= ' ') {
            ++I;
        }
        if (I >= Query.size()) {
            break;
        }
        if (Query[I] == '(') {
            int Depth = 0;
            const size_t Start = I + 1;
            while (I < Query.size()) {
                Depth += Query[I] == '(' ? 1 : Query[I] == ')' ? -1 : 0;
                ++I;
                if (Depth == 0) {
                    break;
                }
            }
            const std::string_view Inside = Query.substr(Start, I - Start - (Depth == 0 ? 1 : 0));
            Result = Result && FeatureMatches(Inside);
        } else {
            const size_t Start = I;
            while (I < Query.size() && static_cast<unsigned char>(Query[I]) > ' ' &&
                   Query[I] != '(') {
                ++I;
            }
            const std::string Word = LowerCase(Query.substr(Start, I - Start));
            // "not" counts only as the first word; later it is an unknown word and makes the
            // result false.
            if (First && Word == "not") {
                Negated = true;
            } else if (Word == "only" || Word == "and" || Word == "screen" || Word == "all") {
            } else {
                // "print", "or" and whatever else is unknown here.
                Result = false;
            }
        }
        First = false;
    }
    // Negation covers the whole query: "not print" is true because "print" alone is false.
    return Negated ? !Result : Result;
}

} // namespace

bool MatchesWideScreen(std::string_view Media) {
    if (Trim(Media).empty()) {
        return true;
    }
    int Depth = 0;
    size_t Start = 0;
    for (size_t I = 0; I <= Media.size(); ++I) {
        // The end of the text acts as a last comma. In "print, (min-width: 600px)" the first query
        // fails and the second decides.
        if (I == Media.size() || (Media[I] == ',' && Depth == 0)) {
            if (QueryMatches(Media.substr(Start, I - Start))) {
                return true;
            }
            Start = I + 1;
        } else if (Media[I] == '(') {
            // Depth keeps a comma inside parentheses from splitting a query. It is not let below
            // 0, or a stray ")" would hide the commas after it.
            ++Depth;
        } else if (Media[I] == ')' && Depth > 0) {
            --Depth;
        }
    }
    return false;
}
