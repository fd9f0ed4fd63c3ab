#include "html/UHtmlTokens.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <gumbo.h>
#include <map>
#include <random>
#include <string>
#include <vector>

// Gumbo, a full HTML parser with a tree builder, is the oracle: on generated pages that mix the
// markup the tokenizer's tree facts are about, every element Gumbo made from a start tag must be
// a start tag of ours at the same offset, with the same name, attributes, namespace and template
// depth.

namespace {

std::string Lowered(std::string_view Text) {
    std::string Out(Text);
    for (char& C : Out) {
        if (C >= 'A' && C <= 'Z') {
            C = static_cast<char>(C - 'A' + 'a');
        }
    }
    return Out;
}

// One element as both sides show it.
std::string Shown(std::string_view Name, THtmlSpace Space, int TemplateDepth,
                  const std::vector<std::pair<std::string, std::string>>& Attributes) {
    std::string Out = "<";
    Out += Space == THtmlSpace::hsSvg ? "svg:" : Space == THtmlSpace::hsMathMl ? "math:" : "";
    Out += Name;
    for (const auto& [N, V] : Attributes) {
        Out += " " + N + "=\"" + V + "\"";
    }
    return Out + "> in template " + std::to_string(TemplateDepth);
}

std::map<size_t, std::string> OurStartTags(std::string_view Page) {
    std::map<size_t, std::string> Out;
    THtmlTokenizer Tokenizer(Page);
    THtmlToken Token;
    while (Tokenizer.Next(Token)) {
        if (Token.Kind == THtmlToken::TKind::tkStartTag) {
            std::vector<std::pair<std::string, std::string>> Attributes;
            for (const THtmlAttribute& A : Token.Attributes) {
                Attributes.emplace_back(A.Name, A.Value);
            }
            Out[Token.Offset] = Shown(Token.Name, Token.Space, Token.TemplateDepth, Attributes);
        }
    }
    return Out;
}

void CollectGumboStartTags(const GumboNode* Node, std::string_view Page, int TemplateDepth,
                           std::map<size_t, std::string>& Out) {
    if (Node->type != GUMBO_NODE_ELEMENT && Node->type != GUMBO_NODE_TEMPLATE) {
        return;
    }
    const GumboElement& Element = Node->v.element;
    // Elements the tree builder made up, copied, or made from an end tag are no start tag's.
    constexpr unsigned NotFromAStartTag = GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_IMPLIED |
                                          GUMBO_INSERTION_CONVERTED_FROM_END_TAG |
                                          GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                          GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;
    // <html> and <body> take the attributes of every later tag of their name.
    if ((Node->parse_flags & NotFromAStartTag) == 0 && Element.original_tag.length > 0 &&
        Element.tag != GUMBO_TAG_HTML && Element.tag != GUMBO_TAG_BODY) {
        const size_t Offset = static_cast<size_t>(Element.original_tag.data - Page.data());
        std::string Name;
        if (Element.tag == GUMBO_TAG_UNKNOWN) {
            GumboStringPiece Piece = Element.original_tag;
            gumbo_tag_from_original_text(&Piece);
            Name = Lowered(std::string_view(Piece.data, Piece.length));
        } else {
            Name = Lowered(gumbo_normalized_tagname(Element.tag));
        }
        std::vector<std::pair<std::string, std::string>> Attributes;
        for (unsigned I = 0; I < Element.attributes.length; ++I) {
            const auto* A = static_cast<const GumboAttribute*>(Element.attributes.data[I]);
            Attributes.emplace_back(
                Lowered(std::string_view(A->original_name.data, A->original_name.length)),
                A->value);
        }
        const THtmlSpace Space = Element.tag_namespace == GUMBO_NAMESPACE_SVG ? THtmlSpace::hsSvg
                                 : Element.tag_namespace == GUMBO_NAMESPACE_MATHML
                                     ? THtmlSpace::hsMathMl
                                     : THtmlSpace::hsHtml;
        Out[Offset] = Shown(Name, Space, TemplateDepth, Attributes);
    }
    const int Inner = TemplateDepth + (Node->type == GUMBO_NODE_TEMPLATE ? 1 : 0);
    for (unsigned I = 0; I < Element.children.length; ++I) {
        CollectGumboStartTags(static_cast<const GumboNode*>(Element.children.data[I]), Page, Inner,
                              Out);
    }
}

// Pages of random pieces: tables with styled cells, inline SVG and MathML with their integration
// points and breakouts, templates, scripts in their escaped forms, comments of every form, raw
// text elements, and attributes written every way the Standard allows or forgives.
class TPageMaker {
public:
    explicit TPageMaker(unsigned Seed) : FRandom(Seed) {}

    std::string Page() {
        std::string Out = Pick({"<!DOCTYPE html>", "", "<!doctype html PUBLIC \"x\">"});
        Out += Pick({"<html lang=en><head><title>T <b>x</b></title>", "<head>", ""});
        Out += Pick({"<meta charset=utf-8><style>a{background:url(x.png)}</style></head>", ""});
        Out += Pick({"<body class=b>", ""});
        while (Out.size() < 3000) {
            Content(Out, 0);
        }
        return Out;
    }

private:
    std::mt19937 FRandom;
    // Above 0 inside foreign content, where the pieces close what they open and leave stray end
    // tags out: foreign content left open under tables, templates and stray end tags takes the
    // whole tree builder to follow, and Gumbo's predates the Standard's present rules there.
    int FBalanced{0};

    std::string Closing(const std::string& Tag) {
        return FBalanced > 0 ? Tag : Pick({Tag.c_str(), Tag.c_str(), ""});
    }

    void Inner(std::string& Out, int Depth) {
        ++FBalanced;
        Content(Out, Depth + 1);
        --FBalanced;
    }

    size_t Below(size_t N) { return std::uniform_int_distribution<size_t>(0, N - 1)(FRandom); }

    std::string Pick(std::initializer_list<const char*> Pieces) {
        return *(Pieces.begin() + Below(Pieces.size()));
    }

    std::string Value() {
        return Pick({"a.jpg",
                     "/img/b c.png",
                     "x&amp;y",
                     "&copy=2",
                     "&notit;",
                     "&notin;",
                     "&lt",
                     "&#x41;&#65;&#0;&#x110000;&#150;",
                     "&#xD800;",
                     "a&ampb",
                     "&AElig&aelig;",
                     "1 > 2",
                     "q\"",
                     "",
                     "&NotNestedGreaterGreater;",
                     "r\r\ns",
                     "&#13;&#x9F;",
                     "&",
                     "&#",
                     "&#x;",
                     "&zwnj;&zwj",
                     "url(&quot;a.gif&quot;)"});
    }

    std::string Attributes() {
        std::string Out;
        const size_t Count = Below(5);
        for (size_t I = 0; I < Count; ++I) {
            const std::string Name =
                Pick({"src", "SRC", "href", "class", "style", "data-src", "srcset", "xlink:href",
                      "viewBox", "encoding", "color", "a\"b", "<c", "=d", "e'"});
            const std::string V = Value();
            switch (Below(7)) {
            case 0:
                Out += " " + Name;
                break;
            case 1:
                Out += " " + Name + "=" +
                       (V.find_first_of(" \r\n>") == std::string::npos && !V.empty() ? V : "u");
                break;
            case 2:
                Out += " " + Name + "='" + (V.find('\'') == std::string::npos ? V : "") + "'";
                break;
            case 3:
                Out += "\n" + Name + " = \"" + (V.find('"') == std::string::npos ? V : "") + "\"";
                break;
            case 4:
                Out += " " + Name + "=\"" + (V.find('"') == std::string::npos ? V : "") + "\"" +
                       Pick({"x=1", "/", "", "//"});
                break;
            default:
                Out += " " + Name + "=\"" + (V.find('"') == std::string::npos ? V : "") + "\"";
            }
        }
        return Out;
    }

    std::string Tag(const std::string& Name) {
        return "<" + Name + Attributes() + Pick({">", ">", "/>", " >"});
    }

    void Content(std::string& Out, int Depth) {
        size_t Piece = Below(Depth > 6 ? 6 : 16);
        if (FBalanced > 0 && (Piece == 6 || Piece == 10)) {
            Piece = 3; // no tables or templates inside foreign content
        }
        switch (Piece) {
        case 0:
            Out += Pick({"text ", "a < b ", "<3 ", "x &amp; y ", "</ bogus>", "<?pi x?>",
                         "<!bogus <b>>", "<!-->", "<!--->", "<!-- a --!>", "<!--!>-->",
                         "<!-- <!-- x -->", "<!---->", "<![CDATA[<i>]]>"});
            break;
        case 1:
            Out += Tag(Pick({"img", "IMG", "image", "br", "hr", "input type=image", "source",
                             "link rel=preload", "meta property=og:image", "embed", "wbr"}));
            break;
        case 2:
            Out +=
                Pick({"<script>var a = '<b>' < 1;</script>",
                      "<script><!-- x <script> y </script> z --> </script>",
                      "<script><!--<script></script>--></script>",
                      "<script type=application/ld+json>{\"image\":\"a.jpg\"}</script>",
                      "<script><!--></script>", "<SCRIPT>a</Script >", "<style>p{}</x><a></style>",
                      "<textarea><img src=x></textarea>", "<xmp><a href=y></xmp>",
                      "<iframe><img></iframe>", "<noembed><b></noembed>",
                      "<noframes><i></noframes>", "<title><p></title/>"});
            break;
        case 3:
        case 4:
        case 5: {
            const std::string Name =
                Pick({"div", "span", "b", "i", "a", "section", "ul", "li", "picture", "video",
                      "figure", "em", "font", "center", "object", "DIV", "custom-el"});
            Out += Tag(Name);
            const size_t Inner = Below(4);
            for (size_t I = 0; I < Inner; ++I) {
                Content(Out, Depth + 1);
            }
            Out += Closing("</" + Name + ">");
            break;
        }
        case 6:
            Out += Tag(Pick({"table", "table"}));
            Out += Pick({"<caption>c</caption>", ""});
            for (size_t Row = Below(3) + 1; Row > 0; --Row) {
                Out += Pick({"<tr>", "<tr style=\"background:url(r.png)\">"});
                for (size_t Cell = Below(3) + 1; Cell > 0; --Cell) {
                    Out += Tag(Pick({"td", "th"}));
                    Content(Out, Depth + 1);
                    Out += Closing("</td>");
                }
            }
            Out += Closing("</table>");
            break;
        case 7:
        case 8:
            ++FBalanced;
            Svg(Out, Depth);
            --FBalanced;
            break;
        case 9:
            ++FBalanced;
            Math(Out, Depth);
            --FBalanced;
            break;
        case 10:
            Out += Tag("template");
            Content(Out, Depth + 1);
            Content(Out, Depth + 1);
            Out += Closing("</template>");
            break;
        case 11:
            Out += FBalanced > 0 ? ""
                                 : Pick({"</div>", "</span>", "</x>", "</svg>", "</template>",
                                         "</b>", "</table>", "</a>"});
            break;
        default:
            Out += Tag(Pick({"p", "li", "div"}));
            Out += "text";
        }
    }

    void Svg(std::string& Out, int Depth) {
        Out += "<svg" + Attributes();
        if (Below(4) == 0) {
            Out += "/>";
            return;
        }
        Out += ">";
        const size_t Count = Below(5);
        for (size_t I = 0; I < Count; ++I) {
            switch (Below(8)) {
            case 0:
                Out += Tag(Pick({"image", "rect", "use", "circle", "path"}));
                break;
            case 1:
                Out += Pick({"<g>", "<g class=x>"});
                Out += Tag(Pick({"image", "a", "rect"}));
                Out += Pick({"</g>", ""});
                break;
            case 2: {
                const std::string Point = Pick({"foreignObject", "FOREIGNOBJECT", "desc", "title"});
                Out += "<" + Point + Attributes() + ">";
                Inner(Out, Depth);
                Out += Closing("</" + Point + ">");
                break;
            }
            case 3:
                Out += Pick({"<![CDATA[<a href=y>]]>", "<style>a<b></style>",
                             "<script><b></script>", "<font x=1>", "<font color=red>"});
                break;
            case 4:
                Inner(Out, Depth); // often a breakout
                break;
            case 5:
                Math(Out, Depth + 1);
                break;
            default:
                Out += Tag(Pick({"rect", "g", "text", "tspan", "image"}));
            }
        }
        Out += Closing("</svg>");
    }

    void Math(std::string& Out, int Depth) {
        Out += Pick({"<math>", "<math display=block>"});
        const size_t Count = Below(4);
        for (size_t I = 0; I < Count; ++I) {
            switch (Below(6)) {
            case 0: {
                const std::string Point = Pick({"mi", "mo", "mtext"});
                Out += "<" + Point + ">";
                Out += Pick({"<b>x</b>", "<mglyph>", "<malignmark/>", "<img src=m>", "x"});
                Out += Closing("</" + Point + ">");
                break;
            }
            case 1:
                Out +=
                    Pick({"<annotation-xml encoding=\"text/html\">",
                          "<annotation-xml encoding=Application/XHTML+XML>", "<annotation-xml>"});
                Out += Pick({"<p>h</p>", "<svg><rect/></svg>", "<div>d</div>", "<mi>"});
                Out += Pick({"</annotation-xml>", ""});
                break;
            case 2:
                Svg(Out, Depth + 1);
                break;
            default:
                Out += Tag(Pick({"mrow", "mfrac", "msup", "image", "mn"}));
            }
        }
        Out += Closing("</math>");
    }
};

TEST(HtmlTokenizer, HasEveryStartTagGumboMadeAnElementOf) {
    int Elements = 0;
    for (unsigned Seed = 1; Seed <= 400; ++Seed) {
        const std::string Page = TPageMaker(Seed).Page();
        GumboOutput* Output =
            gumbo_parse_with_options(&kGumboDefaultOptions, Page.data(), Page.size());
        std::map<size_t, std::string> Expected;
        CollectGumboStartTags(Output->root, Page, 0, Expected);
        gumbo_destroy_output(&kGumboDefaultOptions, Output);
        const std::map<size_t, std::string> Ours = OurStartTags(Page);
        for (const auto& [Offset, Element] : Expected) {
            const auto Found = Ours.find(Offset);
            const std::string Got = Found == Ours.end() ? "no start tag" : Found->second;
            if (Got != Element) {
                const size_t From = Offset > 200 ? Offset - 200 : 0;
                ADD_FAILURE() << "page " << Seed << " at " << Offset << ": "
                              << Page.substr(From, Offset - From) << "<HERE>"
                              << Page.substr(Offset, 60) << "\n gumbo: " << Element
                              << "\n   ours: " << Got;
                break;
            }
        }
        Elements += static_cast<int>(Expected.size());
    }
    // The pages hold enough elements that the comparison means something.
    EXPECT_GT(Elements, 400 * 50);
}

} // namespace
