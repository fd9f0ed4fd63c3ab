/*
 * Checks how references are taken out of a page's img elements and turned into full addresses, on
 * plain strings and without a server. ListImages fills a list from the page text, GetSrcValue
 * reads a single element, and CompleteAddress joins a reference to the parts of the page's address
 * held in a TPageBase. ResolveLocation does the similar work for redirections, but starts from a
 * whole address and removes dot segments. Matching depends on the active code page, so the tests
 * with double-byte text set it for the length of a block.
 */
#include "platform/CodePage.h"
#include "scan/UImages.h"
#include "tests/support/CodePageGuard.h"
#include "tests/support/StringListEntries.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A new list for each call matters, because an empty page leaves the list it is given unchanged.
// The entries come back as a vector so that order and count are compared at once.
std::vector<std::string> Scan(std::string_view Page) {
    TStringList List;
    ListImages(Page, List);
    return Entries(List);
}

// Expected holds the whole list in page order. One empty text stands for an element without a
// readable src, while an empty vector means that no element was found.
struct TScanCase {
    const char* Name;
    std::string Page;
    std::vector<std::string> Expected;
};

// An element runs from its opening to the first ">", and its value follows the first "src="
// anywhere inside, whatever attribute that belongs to. In <img alt="a > b" src="x.jpg"> the
// element therefore stops within the alt text, holds no "src=" and gives an empty entry. Two such
// elements give a single empty entry, since duplicates are dropped for empty texts as well.
TEST(ListImages, FindsReferencesByTheFoldingAndSearchRules) {
    const TScanCase Cases[] = {
        {"upper case element", R"(<IMG SRC="a.jpg">)", {"a.jpg"}},
        {"apostrophes", "<img src='a.jpg'>", {"a.jpg"}},
        {"mixed case, two spaces", "<Img  Src=a.jpg>", {"a.jpg"}},
        {"line break after opening", "<img\r\nsrc=\"a.jpg\">", {"a.jpg"}},
        {"lone LF after opening", "<IMG\nsrc=\"a.jpg\">", {"a.jpg"}},
        {"upper SRC after line break is not folded", "<img\nSRC=\"a.jpg\">", {""}},
        {"tab after opening is not an element", "<img\tsrc=\"a.jpg\"><img src=b.jpg>", {"b.jpg"}},
        {"no space after img", "<img/src=a.jpg><imgx src=b.jpg>", {}},
        {"first src= anywhere", R"(<img data-src="lazy.jpg" src="real.jpg">)", {"lazy.jpg"}},
        {"src= inside another value", R"(<img alt="see src=x.png" src="y.png">)", {"x.png"}},
        {"space and &amp;",
         R"(<img src="a b.jpg"><img src="p?x=1&amp;y=2">)",
         {"a%20b.jpg", "p?x=1&y=2"}},
        {"&AMP; keeps its case; replaced text is not searched again",
         R"(<img src="a&AMP;b&amp;amp;c">)",
         {"a&AMP;b&amp;c"}},
        {"unquoted value runs to the >", "<img src=a.jpg/>", {"a.jpg/"}},
        {"element ends at the first >", R"(<img alt="a > b" src="x.jpg">)", {""}},
        {"elements without src give one empty entry",
         "<img alt=1><img alt=2><img src=a>",
         {"", "a"}},
        {"duplicates ignore case and keep the first",
         "<img src=A.JPG><img src=a.jpg><img src=B>",
         {"A.JPG", "B"}},
        {"line break inside a value becomes %20", "<img src=\"a\r\nb.jpg\">", {"a%20%20b.jpg"}},
        {"element without a closing > ends the scan", "<img src=a><img src=b", {"a"}},
        {"no element", "<p>nothing here</p>", {}},
        {"a nested opening belongs to the outer element", "<img data-src=a <img src=b>", {"a"}},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(Scan(Case.Page), Case.Expected) << Case.Name;
    }
}

// A caller that reuses a list keeps its old entries after an empty page, but loses them after a
// page without pictures.
TEST(ListImages, EmptyPageLeavesTheListAloneAnyOtherPageClearsIt) {
    TStringList List;
    List.Add("old");
    ListImages("", List);
    EXPECT_EQ(Entries(List), std::vector<std::string>{"old"});
    ListImages("no pictures", List);
    EXPECT_EQ(List.Count(), 0);
}

TEST(ListImages, DoubleByteCharactersHideTheirSecondByte) {
    // 0x81 0x73 is one character in GBK whose second byte is "s"; 0x81 0x41 and 0x81 0x61 are
    // two different characters, not two cases of one letter.
    const std::string Hidden = "<img alt=\x81src=x src=\"real.jpg\">";
    // The literals are split after \x81 because "A" and "a" are hexadecimal digits and would be
    // read as part of the escape.
    const std::string Pair = "<img src=\"\x81"
                             "A.jpg\"><img src=\"\x81"
                             "a.jpg\"><img src=\"\x81"
                             "A.JPG\">";
    {
        // In GBK the "s" after 0x81 belongs to the character before it, so the search passes on to
        // the second "src=". The first and third names of Pair differ only in the case of their
        // extension and count as one, while the second is a different character and stays.
        TCodePageGuard Gbk(CP_GBK);
        EXPECT_EQ(Scan(Hidden), std::vector<std::string>{"real.jpg"});
        EXPECT_EQ(GetSrcValue(Hidden), "real.jpg");
        EXPECT_EQ(Scan(Pair), (std::vector<std::string>{"\x81"
                                                        "A.jpg",
                                                        "\x81"
                                                        "a.jpg"}));
    }
    {
        // Here 0x81 leads no character, so "src=x" is found first and the letters after 0x81 fold
        // like any others, which makes one entry of the three names.
        TCodePageGuard Utf8(CP_UTF8);
        EXPECT_EQ(Scan(Hidden), std::vector<std::string>{"x"});
        EXPECT_EQ(Scan(Pair), std::vector<std::string>{"\x81"
                                                       "A.jpg"});
    }
}

TEST(ListImages, ManyElementsKeepPageOrderAndDropEveryCaseDuplicate) {
    // Enough distinct values to make the lookup of earlier entries grow many times over.
    constexpr int Distinct = 100000;
    std::string Page;
    for (int I = 0; I < Distinct; ++I) {
        Page += "<p>x</p><img src=\"/pics/Photo" + std::to_string(I) + ".jpg\">\n";
        if (I % 2 == 0) {
            Page += "<IMG SRC='/PICS/photo" + std::to_string(I / 2) + ".JPG'>";
        }
    }
    TStringList List;
    ListImages(Page, List);
    ASSERT_EQ(List.Count(), Distinct);
    // The step takes samples up to 99730. The last entry, 99999, is not among them and is checked
    // on its own.
    for (int I = 0; I < Distinct; I += 9973) {
        EXPECT_EQ(List[I], "/pics/Photo" + std::to_string(I) + ".jpg");
    }
    EXPECT_EQ(List[Distinct - 1], "/pics/Photo" + std::to_string(Distinct - 1) + ".jpg");
}

// The value ends at a blank when unquoted, quotation marks are dropped even from its middle, and
// blanks and control characters are trimmed at the ends. A missing or different closing quote does
// not lose the value. A blank directly after "src=" leaves it empty, and upper-case SRC is not
// found, as nothing is folded here.
TEST(GetSrcValue, TakesTheValueOutOfOneElement) {
    const struct {
        const char* Element;
        const char* Expected;
    } Cases[] = {
        {R"(<img src="a.jpg">)", "a.jpg"},
        {"<img src='a.jpg'>", "a.jpg"},
        {R"(<img src='a.jpg">)", "a.jpg"},
        {R"(<img src="a.jpg>)", "a.jpg"},
        {R"(<img src="a.jpg)", "a.jpg"},
        {"<img src=a.jpg alt=x>", "a.jpg"},
        {"<img src=a\"b\".jpg>", "ab.jpg"},
        {"<img src=\"\t a.jpg \x01\">", "a.jpg"},
        {"<img src= a.jpg>", ""},
        {"<img src=>", ""},
        {"<img src=", ""},
        {"<img SRC=a.jpg>", ""},
        {"<img alt=x>", ""},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(GetSrcValue(Case.Element), Case.Expected) << Case.Element;
    }
}

TEST(CompleteAddress, FollowsTheReferenceRules) {
    // The parts are host, port, path, directory and scheme, and a base without a scheme completes
    // to http. A plain name is joined to the directory, a query to the path, and a reference
    // starting with "/" to the host alone.
    const TPageBase Page{"host", "80", "/x/y.html", "/x"};
    const TPageBase Port{"host", "8080", "/x/y.html", "/x"};
    // The directory may be empty or end in a slash, and both forms have to give exactly one slash
    // before the name.
    const TPageBase Root{"host", "80", "/", ""};
    const TPageBase DoubleSlash{"host", "80", "//a", "/"};
    const TPageBase Secure{"host", "443", "/x/y.html", "/x", "https"};
    const TPageBase SecurePort{"host", "8443", "/x/y.html", "/x", "https"};
    // Port 443 is no default for a plain page, nor 80 for a secure one.
    const TPageBase Plain443{"host", "443", "/x/y.html", "/x"};
    const TPageBase Secure80{"host", "80", "/x/y.html", "/x", "https"};
    // Page is a reference to one of the bases above, so these have to outlive the table.
    const struct {
        const TPageBase& Page;
        const char* Reference;
        const char* Expected;
    } Cases[] = {
        {Port, "a.jpg", "http://host:8080/x/a.jpg"},
        {Port, "/p/a.png", "http://host:8080/p/a.png"},
        {Page, "/p/a.png", "http://host/p/a.png"},
        {Page, "?page=2", "http://host/x/y.html?page=2"},
        {Port, "?page=2", "http://host:8080/x/y.html?page=2"},
        {Page, "#top", "#top"},
        {Page, "#", "#"},
        {Root, "a.jpg", "http://host/a.jpg"},
        {DoubleSlash, "b.jpg", "http://host/b.jpg"},
        {Page, "HTTP://Other/A.jpg", "HTTP://Other/A.jpg"},
        {Page, "http://other/a.jpg", "http://other/a.jpg"},
        {Page, "https://cdn/a.jpg", "https://cdn/a.jpg"},
        {Page, "HTTPS://Cdn/A.jpg", "HTTPS://Cdn/A.jpg"},
        {Page, "https:/a.jpg", "http://host/x/https:/a.jpg"},
        {Secure, "a.jpg", "https://host/x/a.jpg"},
        {Secure, "/p/a.png", "https://host/p/a.png"},
        {Secure, "?page=2", "https://host/x/y.html?page=2"},
        {Secure, "#top", "#top"},
        {Secure, "http://other/a.jpg", "http://other/a.jpg"},
        {Secure, "//cdn/a.jpg", "https://host//cdn/a.jpg"},
        {SecurePort, "a.jpg", "https://host:8443/x/a.jpg"},
        {SecurePort, "/p/a.png", "https://host:8443/p/a.png"},
        {Plain443, "a.jpg", "http://host:443/x/a.jpg"},
        {Secure80, "a.jpg", "https://host:80/x/a.jpg"},
        {Page, "//cdn/a.jpg", "http://host//cdn/a.jpg"},
        {Page, "", "http://host/x/"},
        {Page, "http:/a.jpg", "http://host/x/http:/a.jpg"},
        // A scheme the visitor cannot fetch is no path on the page's server.
        {Page, "ftp://cdn/a.jpg", "ftp://cdn/a.jpg"},
        {Secure, "FILE:///a.jpg", "FILE:///a.jpg"},
        {Page, "data:image/gif;base64,R0lGOD", "data:image/gif;base64,R0lGOD"},
        {Page, "c:/pics/a.jpg", "c:/pics/a.jpg"},
        // A host and its port name no scheme.
        {Page, "cdn:8080/a.jpg", "http://host/x/cdn:8080/a.jpg"},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(CompleteAddress(Case.Reference, Case.Page), Case.Expected) << Case.Reference;
    }
}

// The scheme is the lower-cased text before the colon, with leading blanks skipped, and has to
// start with a letter. Digits up to the end, a "/" or a "?" make it a host and port, as does
// nothing after the colon. In host:80x/page the "x" breaks the number, so "host" is read as a
// scheme.
TEST(SchemeOf, TellsASchemeFromAHostAndItsPort) {
    const struct {
        const char* Address;
        const char* Scheme;
    } Cases[] = {
        {"http://h/", "http"},
        {"HTTPS://h/", "https"},
        {" \tftp://h/page", "ftp"},
        {"file:///etc/hosts", "file"},
        {"data:,x", "data"},
        {"mailto:a@b", "mailto"},
        {"svn+ssh://h", "svn+ssh"},
        {"c:/pics/a.jpg", "c"},
        {"host:80x/page", "host"},
        {"localhost:8080/page", ""},
        {"localhost:8080", ""},
        {"h.example:8080?x=1", ""},
        {"localhost:", ""},
        {"127.0.0.1:80/x", ""},
        {"1h:x", ""},
        {"a.jpg", ""},
        {"/p:x", ""},
        {"#a:b", ""},
        {"?a:b", ""},
        {"", ""},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(SchemeOf(Case.Address), Case.Scheme) << Case.Address;
    }
    // No scheme at all counts as fetchable, since such an address is taken as http. The names have
    // to match in full, which is why httpx and shttp fail below.
    for (const char* Scheme : {"", "http", "https"}) {
        EXPECT_TRUE(FetchableScheme(Scheme)) << Scheme;
    }
    for (const char* Scheme : {"ftp", "file", "data", "httpx", "shttp"}) {
        EXPECT_FALSE(FetchableScheme(Scheme)) << Scheme;
    }
}

// Entries keep their number and places, even one left as it is such as "#x", so a caller can match
// completed addresses to references by index.
TEST(CompleteAddress, ReplacesEveryEntryInPlace) {
    TStringList List;
    List.Add("a.jpg");
    List.Add("#x");
    List.Add("/b.png");
    CompleteAddresses(List, TPageBase{"h", "81", "/d/p", "/d"});
    EXPECT_EQ(Entries(List),
              (std::vector<std::string>{"http://h:81/d/a.jpg", "#x", "http://h:81/b.png"}));
}

// A relative location replaces what follows the last "/" of the requested path, and dot segments
// are then removed: ../d.jpg against /a/b/c.jpg gives /a/d.jpg. Surplus ".." steps stop at the
// root. A location that has a scheme is returned untouched, dot segments included. The "://"
// within a query does not make a scheme.
TEST(ResolveLocation, ResolvesAgainstTheRequestedAddress) {
    const struct {
        const char* Requested;
        const char* Location;
        const char* Expected;
    } Cases[] = {
        {"http://h/a/b.jpg", "http://other/c.jpg", "http://other/c.jpg"},
        {"http://h/a/b.jpg", "HTTP://Other/../C.jpg", "HTTP://Other/../C.jpg"},
        {"http://h/a/b.jpg", "https://other/c.jpg", "https://other/c.jpg"},
        {"http://h:8080/a/b.jpg", "/c/d.jpg", "http://h:8080/c/d.jpg"},
        {"http://h/a/b.jpg?x=1", "?y=2", "http://h/a/b.jpg?y=2"},
        {"http://h/a/b.jpg?x=1", "c.jpg", "http://h/a/c.jpg"},
        {"http://h/a/b/c.jpg", "../d.jpg", "http://h/a/d.jpg"},
        {"http://h/a/b/c.jpg", "./d/./e/../f.jpg", "http://h/a/b/d/f.jpg"},
        {"http://h/a/b/c.jpg", "../../../../d.jpg", "http://h/d.jpg"},
        {"http://h/a/b/c.jpg", "..", "http://h/a/"},
        {"http://h/a/b/c.jpg", "/x/./y/../z", "http://h/x/z"},
        {"http://h/a/b.jpg", "//cdn/p/q.jpg", "http://cdn/p/q.jpg"},
        {"http://h/a/b.jpg", "//cdn", "http://cdn"},
        {"http://h/a/b.jpg?x", "#f", "http://h/a/b.jpg?x#f"},
        {"http://h", "c.jpg", "http://h/c.jpg"},
        {"http://h/a/b.jpg", "", "http://h/a/b.jpg"},
        {"h:81/a/b.jpg", "c.jpg", "http://h:81/a/c.jpg"},
        {"h/a?u=x://y/z", "/c", "http://h/c"},
        {"http://h/a/b.jpg", "c d.jpg", "http://h/a/c d.jpg"},
        // Across the two schemes: a location with a scheme stands, any other takes the
        // requested address's scheme and authority.
        {"https://h/a/b.jpg", "http://h/c.jpg", "http://h/c.jpg"},
        {"https://h:8443/a/b.jpg", "c.jpg", "https://h:8443/a/c.jpg"},
        {"https://h/a/b.jpg", "/c.jpg", "https://h/c.jpg"},
        {"https://h/a/b.jpg", "//cdn/c.jpg", "https://cdn/c.jpg"},
        {"HTTPS://h/a/b.jpg", "c.jpg", "HTTPS://h/a/c.jpg"},
    };
    for (const auto& Case : Cases) {
        // The location is the first argument and the requested address the second, the reverse of
        // the order in the table.
        EXPECT_EQ(ResolveLocation(Case.Location, Case.Requested), Case.Expected)
            << Case.Requested << " + " << Case.Location;
    }
}

} // namespace
