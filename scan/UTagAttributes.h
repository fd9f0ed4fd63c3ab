#pragma once

#include "html/UHtmlTokens.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// The attributes of a start tag that the wider scan reads, each found by its name once.

// The attributes the scan reads, by name.
enum TAttr : uint8_t {
    // The names an element carries, first: most elements that have attributes have these.
    atClass,
    atId,
    atSrc,
    atSrcset,
    atDataSrc,
    atDataOriginal,
    atDataLazySrc,
    atDataSrcset,
    atDataLazySrcset,
    atHref,
    atXlinkHref,
    atProperty,
    atName,
    atItemprop,
    atContent,
    atRel,
    atAs,
    atImagesrcset,
    atType,
    atMedia,
    atPoster,
    atData,
    atStyle,
    atDataBg,
    atDataBackgroundImage,
    atDataBgset,
    // Read only beside a set of the same element, never alone.
    atSizes,
    atImagesizes,
    atCount
};

// The attributes of one start tag that the scan reads, found in one pass over all of them.
struct TTagAttributes {
    explicit TTagAttributes(const THtmlToken& Token);

    std::array<const std::string_view*, atCount> Values{};
    // Whether the tag has one of the attributes that count on any element, beyond its names.
    bool Any{false};
};

// The value of the attribute Name, or nullptr when the tag has none. Inline, as the scan asks
// for several values of every tag.
inline const std::string_view* AttributeOf(const TTagAttributes& Token, TAttr Name) {
    return Token.Values[Name];
}
// The value of the attribute Name; empty when the tag has none.
inline std::string_view ValueOf(const TTagAttributes& Token, TAttr Name) {
    const std::string_view* Value = Token.Values[Name];
    return Value == nullptr ? std::string_view() : *Value;
}
// The first of the named attributes with a value that is not blank.
std::string_view FirstOf(const TTagAttributes& Token, std::initializer_list<TAttr> Names);
