#pragma once

// A reader of CSS that hands back every url(), image-set() and @import with where it stands:
// the property, the rule's selector, @font-face. What counts as a picture is its caller's to
// decide.

#include <string>
#include <string_view>
#include <vector>

// What kind of value a TCssValue is.
enum class TCssValueKind {
    // The value of a url().
    cvUrl,
    // The largest candidate of an image-set() or -webkit-image-set() (a string or a url()).
    cvImageSet,
    // The target of an @import.
    cvImport
};

struct TCssValue {
    TCssValueKind Kind{TCssValueKind::cvUrl};
    // Unescaped and trimmed, not resolved.
    std::string Address;
    // The property of the declaration the value belongs to, in lower case and with its vendor
    // prefix ("-webkit-mask-image"); empty outside a declaration (a selector, an at-rule's
    // prelude, an @import).
    std::string Property;
    // Inside an @font-face rule.
    bool InFontFace{false};
    // The selector list of the innermost style rule the value is in, without comments; empty
    // where no selector decides (a style attribute, @font-face, @page, a keyframe).
    std::string Selector;
};

// How a piece of CSS begins: a style sheet (rules) or a style attribute (declarations).
enum class TCssSyntax { csSheet, csDeclarations };

// Reads Css without its comments and appends its values to Values in the order they are
// written. Blocks are followed to any depth a page needs; a block that never closes runs to the
// end.
void ReadCssValues(std::string_view Css, TCssSyntax Syntax, std::vector<TCssValue>& Values);
