/*
 * Runs small HTML pages through THtmlTokenizer and compares the delivered tokens with an expected
 * stream written as one string. The path is the same for the table tests: ExpectTokens takes a
 * row, Tokens pulls from Next until it returns false, and Shown turns each token into text that is
 * appended to the result. Plain text, comments and doctypes yield no token, so their absence from
 * an expected string is itself part of the check. Tests that need an offset, a single attribute
 * value or the cancel flag call Next themselves, since the string form does not carry these.
 */
#include "html/HtmlEntities.h"
#include "html/UHtmlTokens.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// One token as a line of the expected streams: "<name a="v">" for a start tag ("/>" when
// self-closing), "</name>" for an end tag, "[name:text]" for raw text; "svg:" or "math:"
// before a foreign name, and "T<depth>|" before anything inside template content.
std::string Shown(const THtmlToken& Token) {
    std::string Out = Token.Kind == THtmlToken::TKind::tkEndTag    ? "</"
                      : Token.Kind == THtmlToken::TKind::tkRawText ? "["
                                                                   : "<";
    if (Token.TemplateDepth > 0) {
        Out += "T" + std::to_string(Token.TemplateDepth) + "|";
    }
    Out += Token.Space == THtmlSpace::hsSvg      ? "svg:"
           : Token.Space == THtmlSpace::hsMathMl ? "math:"
                                                 : "";
    Out += Token.Name;
    if (Token.Kind == THtmlToken::TKind::tkRawText) {
        // Returns before the attribute loop, so attributes on a raw text token would not show up
        // in a comparison.
        return Out + ":" + Token.Text + "]";
    }
    for (const THtmlAttribute& A : Token.Attributes) {
        // Values go in unescaped, which is why a value holding one double quote reads as three in
        // a row in the expected strings: u='"' becomes u=""".
        Out.append(" ").append(A.Name).append("=\"").append(A.Value).append("\"");
    }
    // End tags pass through here and through the attribute loop as well. The row that turns </P
    // foo="bar"/> into </p> therefore requires the tokenizer to deliver end tags with no
    // attributes and with SelfClosing unset.
    return Out + (Token.SelfClosing ? "/>" : ">");
}

// The same Token object is handed to Next for the whole page, so attributes, text or flags left
// over from an earlier token would appear in a later one and fail the comparison.
std::string Tokens(std::string_view Page) {
    THtmlTokenizer Tokenizer(Page);
    THtmlToken Token;
    std::string Out;
    while (Tokenizer.Next(Token)) {
        Out += Shown(Token);
    }
    return Out;
}

struct TTokenCase {
    const char* Name;
    // A std::string and not a C string, because a page may contain NUL bytes. Such a row must pass
    // its length explicitly, as the one with 17 bytes does, or the page would end at the first
    // NUL.
    std::string Page;
    std::string Expected;
};

void ExpectTokens(const std::vector<TTokenCase>& Cases) {
    for (const TTokenCase& Case : Cases) {
        // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name tells which
        // one failed.
        EXPECT_EQ(Tokens(Case.Page), Case.Expected) << Case.Name;
    }
}

// An unquoted value runs to white space or '>', so "src=a />" gives the value a and a self-closing
// tag, while "src=a/>" gives the value a/ and an ordinary one. In values CR LF counts as one line
// end and a lone CR as another, both delivered as LF, and a NUL becomes U+FFFD: 1, NUL, CR, LF, 2,
// CR, 3 is read as 1, U+FFFD, LF, 2, LF, 3. A tag that the page's end cuts off delivers nothing,
// whatever part of it was being read.
TEST(HtmlTokenizer, ReadsTagsAndAttributesAsTheStandardDoes) {
    ExpectTokens({
        {"names lowered, three value forms, a bare name", "<DIV Class=a ID=\"b\" title='c' hidden>",
         "<div class=\"a\" id=\"b\" title=\"c\" hidden=\"\">"},
        {"white space around '=' and line ends inside the tag", "<img\nsrc = \"x\"\r\nalt\t=\ty\f>",
         "<img src=\"x\" alt=\"y\">"},
        {"later duplicates dropped, whatever their case", "<a href=1 HREF=2 x=3 href=4>",
         "<a href=\"1\" x=\"3\">"},
        {"self-closing, and a '/' that an unquoted value keeps", "<br/><img src=a /><img src=a/>",
         "<br/><img src=\"a\"/><img src=\"a/\">"},
        {"a '/' between attributes is dropped", "<a b c/d / e>", "<a b=\"\" c=\"\" d=\"\" e=\"\">"},
        {"an attribute right after a quoted value", "<a b=\"1\"c=2>", "<a b=\"1\" c=\"2\">"},
        {"a name that starts with '=', and quotes and '<' inside names", "<a =x \"q\"=1 <y=2>",
         "<a =x=\"\" \"q\"=\"1\" <y=\"2\">"},
        {"a missing value ends the tag", "<a b=><i>", "<a b=\"\"><i>"},
        {"'>' inside quotes, quotes and '`' inside an unquoted value",
         "<a t=\"1 > 2\" u='\"' v=x\"y'z`=>", "<a t=\"1 > 2\" u=\"\"\" v=\"x\"y'z`=\">"},
        {"NUL in names and values, CR LF and CR in values",
         std::string("<a\0b c=\"1\0\r\n2\r3\">", 17),
         "<a\xEF\xBF\xBD"
         "b c=\"1\xEF\xBF\xBD\n2\n3\">"},
        {"a '<' that opens no tag is text", "a < b <3 <> <. <=x <p>", "<p>"},
        {"end tags: attributes and '/' dropped, '</>' ignored", "</P foo=\"bar\"/></><b>",
         "</p><b>"},
        {"an end tag that does not start with a letter is a bogus comment", "</ x><b></3 <i>>x<u>",
         "<b><u>"},
        {"a tag cut off by the page's end is dropped", "<p><img src=\"x>", "<p>"},
        {"unquoted value at the end", "<p><a href=x", "<p>"},
        {"name at the end", "<p></a", "<p>"},
        {"'<' at the end", "<p><", "<p>"},
        {"'=' at the end", "<p><a href = ", "<p>"},
    });
}

// The dashes of the opening count towards "-->" but not towards "--!>". So "<!-->" is complete,
// while "<!--!><a>-->" goes on to the last '>' and hides the a; "<!----!>" ends because it brings
// two dashes of its own. Bogus comments and doctypes stop at the first '>', and what follows is
// read as ordinary page: in the CDATA row the comment ends after "<b", and "]]>" is text.
TEST(HtmlTokenizer, SkipsCommentsDoctypesAndBogusComments) {
    ExpectTokens({
        {"a comment hides tags", "<!-- <a> --><b>", "<b>"},
        {"'<!-->' and '<!--->' are whole comments", "<!--><i><!---><u>", "<i><u>"},
        {"'--!>' ends a comment", "<!-- x --!><i>", "<i>"},
        {"'--!>' does not end it inside its opening", "<!--!><a>--><i><!---!><a>--><u>", "<i><u>"},
        {"'----!>' does", "<!----!><i>", "<i>"},
        {"a nested opening changes nothing", "<!-- <!-- <a> --><i>", "<i>"},
        {"dashes that do not end it", "<!-- a -- b --- ><a> --- --><i>", "<i>"},
        {"an endless comment", "<i><!-- <a>", "<i>"},
        {"an endless comment after its opening dashes", "<i><!--", "<i>"},
        {"'<?' opens a bogus comment", "<?xml version=\"1.0\"?><a>", "<a>"},
        {"'<!' with anything else too, up to the first '>'", "<!x <b> ><i><!-x><u>", "<i><u>"},
        {"CDATA outside foreign content is a bogus comment", "<![CDATA[<b>]]><i>", "<i>"},
        {"a DOCTYPE ends at its first '>', quotes or not",
         "<!DOCTYPE html><html lang=en><!doctype x PUBLIC \"a>b\"><i>", "<html lang=\"en\"><i>"},
    });
}

// A start tag of these elements switches the tokenizer to looking for the end tag of the same
// name, compared without case and as a whole name, so "</titlex>" does not end a title. The
// content is dropped except for style and script, which yield a raw text token between the start
// and end tag when it is not empty. The self-closing flag is still reported on <title/>, but the
// content is skipped all the same.
TEST(HtmlTokenizer, SkipsRawTextToItsEndTag) {
    ExpectTokens({
        {"RCDATA of title and textarea",
         "<title>a <b> </titlex> </TITLE ><textarea><p></textarea/><i>",
         "<title></title><textarea></textarea><i>"},
        {"an end tag cut off by the page's end is no end tag", "<title>x</title", "<title>"},
        {"style is delivered, its markup is text", "<style>p{}</p><a></style><i>",
         "<style>[style:p{}</p><a>]</style><i>"},
        {"empty style delivers nothing", "<style></style>", "<style></style>"},
        {"the RAWTEXT elements",
         "<xmp><a></xmp><iframe><a></iframe><noembed><a></noembed><noframes><a></noframes>"
         "<noscript><img src=a></noscript><i>",
         "<xmp></xmp><iframe></iframe><noembed></noembed><noframes></noframes><noscript>"
         "</noscript><i>"},
        {"self-closing changes nothing for an HTML element", "<title/><a></title><i>",
         "<title/></title><i>"},
        {"plaintext runs to the end", "<plaintext><a></plaintext><b>", "<plaintext>"},
        {"an endless style", "<style>a<b>", "<style>[style:a<b>]"},
    });
}

// Inside a script "<!--" starts escaped text, and a "<script" within that starts double-escaped
// text, where "</script" no longer ends the element. In "<!--<script></script>--></script>" the
// first end tag merely leads back to escaped text, "-->" leaves that too, and the second end tag
// closes the script. With "<!-->" the escape is over at once, so a following "<script>" is plain
// script text and the first "</script>" ends it. If the end tag is never found, the rest of the
// page is delivered as script.
TEST(HtmlTokenizer, FindsTheEndOfScriptData) {
    ExpectTokens({
        {"plain script", "<script>if (a<b) x=\"</scr\"+\"ipt>\";</script><i>",
         "<script>[script:if (a<b) x=\"</scr\"+\"ipt>\";]</script><i>"},
        {"'</script' ends escaped text", "<script><!-- x </script><i>",
         "<script>[script:<!-- x ]</script><i>"},
        {"double-escaped text needs '</script' then '-->'",
         "<script><!--<script></script>--></script><i>",
         "<script>[script:<!--<script></script>-->]</script><i>"},
        {"double-escaped text closed by '</script' alone leaves escaped text",
         "<script><!--<SCRIPT> </script> x</script><i>",
         "<script>[script:<!--<SCRIPT> </script> x]</script><i>"},
        {"'-->' closes double-escaped text", "<script><!--<script>--></script><i>",
         "<script>[script:<!--<script>-->]</script><i>"},
        {"'<scriptx' does not double-escape", "<script><!--<scriptx></script><i>",
         "<script>[script:<!--<scriptx>]</script><i>"},
        {"'<!-->' leaves escaped text at once", "<script><!--><script></script><i>",
         "<script>[script:<!--><script>]</script><i>"},
        {"an endless script", "<script>a<b>", "<script>[script:a<b>]"},
        {"an endless double-escaped script", "<script><!--<script></scripts><i>",
         "<script>[script:<!--<script></scripts><i>]"},
    });
}

// The prefix in the expected strings shows which namespace the tokenizer believes it is in. That
// decides whether image is renamed to img, whether style and script hold raw text, and whether
// CDATA is recognised, so one wrongly tracked end tag changes how later markup is read. Many rows
// therefore finish with a g or rect, whose prefix reveals whether foreign content is still open.
TEST(HtmlTokenizer, TracksForeignContent) {
    // An end tag closes foreign content only if it finds its HTML element among the open ones
    // without crossing a barrier. In the nested table row the first </td> stops at the inner
    // table, so g is still SVG; </table> then closes the inner table together with the svg, and
    // the second </td> and the last g are plain HTML. Likewise </span> stops at the div, but
    // passes the em, which is no special element. A td outside a table is not counted as open, so
    // its end tag closes nothing.
    ExpectTokens({
        {"svg names, image kept inside, HTML integration points",
         "<svg viewBox=\"0 0 1 1\"><image href=a.png /><foreignObject><image src=b><style>x"
         "</style></foreignObject><title><b>t</b></title></svg><image src=c>",
         "<svg:svg viewbox=\"0 0 1 1\"><svg:image href=\"a.png\"/><svg:foreignobject>"
         "<img src=\"b\"><style>[style:x]</style></svg:foreignobject><svg:title><b></b>"
         "</svg:title></svg:svg><img src=\"c\">"},
        {"CDATA inside svg", "<svg><![CDATA[<a> ]] > ]]><g>", "<svg:svg><svg:g>"},
        {"raw text elements are not raw inside svg",
         "<svg><style><a></style><script><a></a></script></svg>",
         "<svg:svg><svg:style><svg:a></svg:style><svg:script><svg:a></svg:a></svg:script>"
         "</svg:svg>"},
        {"a breakout tag ends foreign content", "<svg><g><p class=x><rect></svg>",
         "<svg:svg><svg:g><p class=\"x\"><rect></svg>"},
        {"font breaks out only with color, face or size",
         "<svg><font x=1></font><font color=red><g>",
         "<svg:svg><svg:font x=\"1\"></svg:font><font color=\"red\"><g>"},
        {"'</p>' and '</br>' break out too", "<svg><g></p><g><svg></br><g>",
         "<svg:svg><svg:g></p><g><svg:svg></br><g>"},
        {"MathML text and HTML integration points",
         "<math><mi><b>x</b><mglyph></mi><annotation-xml encoding=\"Text/HTML\"><p></p>"
         "</annotation-xml><annotation-xml><svg><rect/></svg><p></annotation-xml><svg></svg>"
         "</math>",
         "<math:math><math:mi><b></b><math:mglyph></math:mi><math:annotation-xml "
         "encoding=\"Text/HTML\"><p></p></math:annotation-xml><math:annotation-xml><svg:svg>"
         "<svg:rect/></svg:svg><p></annotation-xml><svg:svg></svg:svg></math>"},
        {"svg inside math is MathML", "<math><svg><rect></svg></math><i>",
         "<math:math><math:svg><math:rect></math:svg></math:math><i>"},
        {"RCDATA inside a MathML text integration point", "<math><mi><title><a></title><g>",
         "<math:math><math:mi><title></title><g>"},
        {"an open HTML element's end tag closes foreign content",
         "<div><svg><g></div><source src=a>", "<div><svg:svg><svg:g></div><source src=\"a\">"},
        {"a cell outside a table opens nothing to close", "<td><svg><g></td><rect>",
         "<td><svg:svg><svg:g></td><svg:rect>"},
        {"a cell's end tag looks no further than its own table",
         "<table><tr><td><table><tr><th><svg></td><g></table></td><g>",
         "<table><tr><td><table><tr><th><svg:svg></td><svg:g></table></td><g>"},
        {"an end tag looks no further than a special element",
         "<span><div><svg><g></span><rect></div><span><em><svg></span><rect>",
         "<span><div><svg:svg><svg:g></span><svg:rect></div><span><em><svg:svg></span><rect>"},
        {"a block closes an open p, so the integration point's end tag is seen",
         "<svg><foreignObject><p><div></div></foreignObject><g>",
         "<svg:svg><svg:foreignobject><p><div></div></svg:foreignobject><svg:g>"},
        {"a formatting end tag closes foreign content inside", "<b><span><svg></b><rect>",
         "<b><span><svg:svg></b><rect>"},
        {"an unknown end tag leaves it open", "<svg><g></x><rect>",
         "<svg:svg><svg:g></x><svg:rect>"},
        {"the end tag of an integration point waits for its HTML content",
         "<svg><foreignObject><span></foreignObject><g></span></foreignObject><g>",
         "<svg:svg><svg:foreignobject><span></foreignobject><g></span>"
         "</svg:foreignobject><svg:g>"},
        {"self-closing svg and math open nothing", "<svg/><img src=a><math/><mi>",
         "<svg:svg/><img src=\"a\"><math:math/><mi>"},
        {"image inside math stays image", "<math><image></math><image>",
         "<math:math><math:image></math:math><img>"},
    });
}

// Below the depth up to which plain HTML elements are followed, foreign content and templates
// still are.
TEST(HtmlTokenizer, TracksForeignContentBelowEveryDepth) {
    std::string Page;
    // The count has to stay above the depth up to which plain elements are followed, or the test
    // would pass without reaching its case.
    for (int I = 0; I < 70000; ++I) {
        Page += "<div>";
    }
    // Each part exposes a different slip: a missed </svg> would turn the template into
    // svg:template, and a missed </template> would leave T1 on the last img.
    Page += "<svg><g></g></svg><template><img></template><img>";
    THtmlTokenizer Tokenizer(Page);
    THtmlToken Token;
    std::string Last;
    while (Tokenizer.Next(Token)) {
        // Leaves out the 70000 div tags, so that the comparison holds just the tokens of interest.
        if (Token.Name != "div") {
            Last += Shown(Token);
        }
    }
    EXPECT_EQ(Last, "<svg:svg><svg:g></svg:g></svg:svg><template><T1|img></template><img>");
}

// The start and end tag of a template carry the depth around it, and its content one more. With
// two nested templates the inner tags are at depth 1, the img between them at 2, and the outer
// tags at 0. The depth rises for <template/> too, but not for a template inside svg, which is an
// ordinary foreign element.
TEST(HtmlTokenizer, TracksTemplateContent) {
    ExpectTokens({
        {"nested templates", "<template><a href=x><template><img src=y></template></template><img>",
         "<template><T1|a href=\"x\"><T1|template><T2|img src=\"y\"></T1|template></template>"
         "<img>"},
        {"'</template>' closes foreign content inside", "<template><svg><g></template><img>",
         "<template><T1|svg:svg><T1|svg:g></template><img>"},
        {"a template inside svg is no template", "<svg><template><a></template></svg><a>",
         "<svg:svg><svg:template><svg:a></svg:template></svg:svg><a>"},
        {"'</template>' without one", "</template><img>", "</template><img>"},
        {"'<template/>' opens one", "<template/><img></template>",
         "<template/><T1|img></template>"},
        {"raw text inside a template", "<template><style>a</style></template>",
         "<template><T1|style>[T1|style:a]</T1|style></template>"},
    });
}

// Runs each reference through a real tag instead of calling a decoder, so the rules tested are
// those for attribute values, which are stricter than those for text.
TEST(HtmlTokenizer, DecodesCharacterReferencesInAttributeValues) {
    struct TCase {
        std::string Raw;
        std::string Decoded;
    };
    // A name without its semicolon is left alone when '=', a letter or a digit follows, which
    // keeps "?a=1&copy=2" intact, while "&copy-" is decoded. Numbers need no semicolon: "&#0065x"
    // is A followed by x. Zero, surrogates and numbers above 0x10FFFF, even ones too long for an
    // integer type, give U+FFFD. Numbers from 0x80 to 0x9F go through the windows-1252 mapping, so
    // 150 becomes U+2013, but 0x81 and 0x8D have no mapping and stay. "&#13;" remains a CR, since
    // line ends are converted in the page's own characters and not in decoded ones.
    const TCase Cases[] = {
        {"&amp;", "&"},
        {"&AMP;", "&"},
        {"x&amp", "x&"},
        {"&amp x", "& x"},
        {"&amp;x", "&x"},
        {"&amp=", "&amp="},
        {"&ampx", "&ampx"},
        {"?a=1&copy=2", "?a=1&copy=2"},
        {"?a=1&copy;=2", "?a=1\xC2\xA9=2"},
        {"&copy-", "\xC2\xA9-"},
        {"&notit;", "&notit;"},
        {"&not it", "\xC2\xAC it"},
        {"&notin;", "\xE2\x88\x89"},
        {"&nosuch;", "&nosuch;"},
        {"&lt&gt", "<>"},
        {"&lta", "&lta"},
        {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"},
        {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
        {"& &; &#; &#x; &#xg &a", "& &; &#; &#x; &#xg &a"},
        {"&#65;&#x41;&#X41&#0065x", "AAAAx"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#0;&#xD800;&#xDFFF;&#x110000;&#99999999999999999999;",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&#x80;&#150;&#x9F;", "\xE2\x82\xAC\xE2\x80\x93\xC5\xB8"},
        {"&#x81;&#x8D;&#xFFFE;", "\xC2\x81\xC2\x8D\xEF\xBF\xBE"},
        {"&#9;&#13;", "\t\r"},
    };
    for (const TCase& Case : Cases) {
        // Tries the value in double quotes, in single quotes and bare. A raw value with a space
        // cannot be bare, as the space would end it, so the third page repeats the double-quoted
        // form. Raw values added to the table must not contain quotes or '>'.
        for (const std::string& Page :
             {"<a v=\"" + Case.Raw + "\">", "<a v='" + Case.Raw + "'>",
              Case.Raw.find(' ') == std::string::npos ? "<a v=" + Case.Raw + ">"
                                                      : "<a v=\"" + Case.Raw + "\">"}) {
            THtmlTokenizer Tokenizer(Page);
            THtmlToken Token;
            ASSERT_TRUE(Tokenizer.Next(Token)) << Page;
            // An assertion and not an expectation, because the next line reads element 0.
            ASSERT_EQ(Token.Attributes.size(), 1u) << Page;
            EXPECT_EQ(Token.Attributes[0].Value, Case.Decoded) << Page;
        }
    }
}

// MatchHtmlEntity is given the text after the '&' and returns how many characters the name takes,
// including its semicolon if it has one, or 0 for no match; the replacement goes to the second
// argument.
TEST(HtmlTokenizer, MatchesTheLongestReferenceName) {
    std::string_view Text;
    EXPECT_EQ(MatchHtmlEntity("notin;x", Text), 6u);
    EXPECT_EQ(Text, "\xE2\x88\x89");
    // Falls back from "notin", which needs its semicolon, to "not", which does not. The letter
    // that follows is no obstacle here, whereas in an attribute value it keeps the reference from
    // being decoded.
    EXPECT_EQ(MatchHtmlEntity("notinx", Text), 3u);
    EXPECT_EQ(Text, "\xC2\xAC");
    EXPECT_EQ(MatchHtmlEntity("zwnj;", Text), 5u);
    EXPECT_EQ(MatchHtmlEntity("AElig", Text), 5u);
    EXPECT_EQ(Text, "\xC3\x86");
    EXPECT_EQ(MatchHtmlEntity("zz", Text), 0u);
    // UTF-8 bytes beyond ASCII begin no name. They are negative where char is signed, which
    // matters to a lookup that uses them as an index.
    EXPECT_EQ(MatchHtmlEntity("\xC3\xA9", Text), 0u);
}

// Past the few that are compared as they come, later duplicates are dropped once the tag is read.
TEST(HtmlTokenizer, DropsLaterDuplicatesAmongManyAttributes) {
    std::string Page = "<a";
    std::string Expected = "<a";
    for (int I = 0; I < 40; ++I) {
        Page += " a" + std::to_string(I) + "=" + std::to_string(I);
        Expected += " a" + std::to_string(I) + "=\"" + std::to_string(I) + "\"";
    }
    // Of these four just a40 is new. A3 repeats a3 once lowered, a20 and a39 repeat names from the
    // loop, and the first value wins, so the expected tag grows by a single attribute.
    Page += " A3=x a20=y a40=z a39=w>";
    Expected += " a40=\"z\">";
    // The doubled page makes a second long tag follow the first, so names remembered from one tag
    // must not count as duplicates in the next.
    EXPECT_EQ(Tokens(Page + Page), Expected + Expected);

    // Past those, one name a thousand times among others.
    std::string Same = "<b";
    std::string Kept = "<b";
    for (int I = 0; I < 20; ++I) {
        Same += " z" + std::to_string(I);
        Kept += " z" + std::to_string(I) + "=\"\"";
    }
    Kept += " x=\"0\"";
    for (int I = 0; I < 1000; ++I) {
        Same += " x=" + std::to_string(I);
        if (I % 100 == 0) {
            // Every hundredth round mixes in a new name, which must survive in its place, and a
            // repeat of z3 from the start of the tag, which must not. Of 1040 attributes 31
            // remain: twenty z names, the first x and ten y names.
            Same += " y" + std::to_string(I) + " z3=" + std::to_string(I);
            Kept += " y" + std::to_string(I) + "=\"\"";
        }
    }
    EXPECT_EQ(Tokens(Same + ">"), Kept + ">");
}

// Names lowered and values decoded are kept apart from the page; a tag with more of them than
// one block of that storage holds keeps every one, and the next tag starts afresh.
TEST(HtmlTokenizer, KeepsEveryChangedNameAndValueOfALongTag) {
    std::string Page = "<a";
    std::string Expected = "<a";
    for (int I = 0; I < 3000; ++I) {
        const std::string N = std::to_string(I);
        // Alternates an attribute whose name and value both change, N0='&lt;0&gt;' to n0="<0>",
        // with one that is delivered as it stands. Mixing up the two sources, or losing text when
        // a further block is started, would show in the comparison.
        Page += " N" + N + "='&lt;" + N + "&gt;' p" + N + "=" + N;
        Expected += " n" + N + "=\"<" + N + ">\" p" + N + "=\"" + N + "\"";
    }
    Page += "><B C='&amp;'>";
    Expected += "><b c=\"&\">";
    // In the doubled page a long tag comes after a short one, so storage is also reused after the
    // small tag.
    EXPECT_EQ(Tokens(Page + Page), Expected + Expected);
}

TEST(HtmlTokenizer, GivesEachTokenItsOffset) {
    // The skipped parts still count: "ab" puts the a tag at 2, and x and the eight characters of
    // the comment put style at 14. Raw text has the offset of its first character, 21, right after
    // the start tag's '>'.
    const std::string Page = "ab<a>x<!--c--><style>s</style>\n</a>";
    THtmlTokenizer Tokenizer(Page);
    THtmlToken Token;
    std::vector<size_t> Offsets;
    while (Tokenizer.Next(Token)) {
        Offsets.push_back(Token.Offset);
    }
    EXPECT_EQ(Offsets, (std::vector<size_t>{2, 14, 21, 22, 31}));
}

TEST(HtmlTokenizer, StopsWhenCancelled) {
    // The tokenizer gets the address of the flag, so a change made between two calls is seen by
    // the next one.
    std::atomic<bool> Cancel{false};
    const std::string Page = "<a><b><c>";
    THtmlTokenizer Tokenizer(Page, &Cancel);
    THtmlToken Token;
    ASSERT_TRUE(Tokenizer.Next(Token));
    EXPECT_EQ(Token.Name, "a");
    Cancel = true;
    EXPECT_FALSE(Tokenizer.Next(Token));
    Cancel = false;
    // Cancelling is final: clearing the flag does not resume the page, although <b> and <c> are
    // still unread.
    EXPECT_FALSE(Tokenizer.Next(Token));
}

} // namespace
