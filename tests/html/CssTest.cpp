// The CSS reader: every url(), image-set() and @import with its property, rule and @font-face.

#include "html/UCss.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A value as "kind address | property | selector | font-face".
std::string Describe(const TCssValue& Value) {
    const char* Kind = Value.Kind == TCssValueKind::cvUrl        ? "url "
                       : Value.Kind == TCssValueKind::cvImageSet ? "set "
                                                                 : "import ";
    return Kind + Value.Address + " | " + Value.Property + " | " + Value.Selector +
           (Value.InFontFace ? " | font-face" : "");
}

std::vector<std::string> Read(const std::string& Css, TCssSyntax Syntax) {
    std::vector<TCssValue> Values;
    ReadCssValues(Css, Syntax, Values);
    std::vector<std::string> Out;
    for (const TCssValue& Value : Values) {
        Out.push_back(Describe(Value));
    }
    return Out;
}

TEST(ReadCssValues, GivesEachValueItsPropertyRuleAndFontFace) {
    const struct {
        const char* Name;
        std::string Css;
        std::vector<std::string> Expected;
    } Cases[] = {
        {"rules and their selectors, comments left out",
         ".a > B:hover, #c /* x */ { -WEBKIT-Mask-Image : url(m) ; cursor:url(c.cur),auto }"
         " p{background:#fff url( 'b' ) no-repeat}",
         {"url m | -webkit-mask-image | .a > B:hover, #c", "url c.cur | cursor | .a > B:hover, #c",
          "url b | background | p"}},
        {"groups keep their rules' selectors; a keyframe and @page have none",
         "@media (min-width: 10px) { @supports (display:grid) { .g { background-image: url(g) } } }"
         "@keyframes k { from { background: url(k1) } 50% { background: url(k2) } }"
         "@page :first { background: url(pg) } .after { content: url(af) }",
         {"url g | background-image | .g", "url k1 | background | ", "url k2 | background | ",
          "url pg | background | ", "url af | content | .after"}},
        {"@font-face, @import and image-set()",
         "@import url(x.css) screen; @font-face { font-family: F; src: url(f.svg#f) }"
         ".i { background: image-set('a' 1x, \"b\" 2x) }",
         {"import x.css |  | ", "url f.svg#f | src |  | font-face", "set b | background | .i"}},
        {"a nested rule has its own selector",
         ".card { background: url(c); .title { list-style: url(t) } border-image: url(b) }",
         {"url c | background | .card", "url t | list-style | .title",
          "url b | border-image | .card"}},
        {"an unclosed block runs to the end; a stray brace closes nothing",
         "} .x { background: url(x)",
         {"url x | background | .x"}},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(Read(Case.Css, TCssSyntax::csSheet), Case.Expected) << Case.Name;
    }
    // A style attribute is a list of declarations with no selector.
    EXPECT_EQ(Read("color:red; BACKGROUND : url(/a) ; --x: url(/v)", TCssSyntax::csDeclarations),
              (std::vector<std::string>{"url /a | background | ", "url /v | --x | "}));
}

TEST(ReadCssValues, CountsBlocksBeyondItsDepthWithoutLosingItsPlace) {
    const std::string Deep = std::string(100000, '{') + std::string(100000, '}');
    EXPECT_EQ(Read(Deep + ".z { background: url(z) }", TCssSyntax::csSheet),
              std::vector<std::string>{"url z | background | .z"});
}

} // namespace
