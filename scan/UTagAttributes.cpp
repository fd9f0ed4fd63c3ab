// The attributes of a start tag that the wider scan reads.

#include "scan/UTagAttributes.h"

#include "platform/StringList.h"

#include <vector>

namespace {

constexpr std::string_view AttrNames[atCount] = {
    "class",
    "id",
    "src",
    "srcset",
    "data-src",
    "data-original",
    "data-lazy-src",
    "data-srcset",
    "data-lazy-srcset",
    "href",
    "xlink:href",
    "property",
    "name",
    "itemprop",
    "content",
    "rel",
    "as",
    "imagesrcset",
    "type",
    "media",
    "poster",
    "data",
    "style",
    "data-bg",
    "data-background-image",
    "data-bgset",
    "sizes",
    "imagesizes",
};

constexpr size_t MaxNameLength = 21;

} // namespace

TTagAttributes::TTagAttributes(const THtmlToken& Token) {
    static const std::array<std::vector<TAttr>, MaxNameLength + 1> ByLength = [] {
        std::array<std::vector<TAttr>, MaxNameLength + 1> Table;
        for (int I = 0; I < atCount; ++I) {
            Table[AttrNames[I].size()].push_back(static_cast<TAttr>(I));
        }
        return Table;
    }();
    for (const THtmlAttribute& Attribute : Token.Attributes) {
        const std::string_view Name = Attribute.Name;
        // Most attributes of a page are none of these: the length rules out most before
        // any comparison.
        if (Name.size() > MaxNameLength) {
            continue;
        }
        for (const TAttr Known : ByLength[Name.size()]) {
            if (Values[Known] == nullptr && AttrNames[Known] == Name) {
                Values[Known] = &Attribute.Value;
                // The names an element carries count for the page, not for its pictures.
                Any = Any || (Known > atId && Known < atSizes);
                break;
            }
        }
    }
}

std::string_view FirstOf(const TTagAttributes& Token, std::initializer_list<TAttr> Names) {
    for (const TAttr Name : Names) {
        if (const std::string_view Value = ValueOf(Token, Name); !Trim(Value).empty()) {
            return Value;
        }
    }
    return {};
}
