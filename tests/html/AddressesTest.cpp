#include "html/UAddresses.h"
#include "html/UPageText.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>

namespace {

// One reference read on one page, and the address a browser makes of it; empty where a browser
// fails or gives an address of another scheme.
struct TCase {
    const char* Reference;
    const char* Base;
    const char* Expected;
};

constexpr const char* Page = "http://example.org/foo/bar";

// Each case through ResolveAddress and through a resolver for its base, whose shortcut for common
// references must give what the full parser gives.
void ExpectResolved(std::initializer_list<TCase> Cases) {
    for (const TCase& Case : Cases) {
        EXPECT_EQ(ResolveAddress(Case.Reference, Case.Base), Case.Expected)
            << Case.Reference << " on " << Case.Base;
        EXPECT_EQ(TAddressResolver(Case.Base).Resolve(Case.Reference), Case.Expected)
            << Case.Reference << " on " << Case.Base << " (resolver)";
    }
}

TEST(ResolveAddress, ResolvesAsABrowserDoes) {
    const std::string Base = "http://Example.COM:80/a/b/page.html?x=1#top";
    const std::pair<std::string, std::string> Cases[] = {
        {"//cdn.example/x.jpg", "http://cdn.example/x.jpg"},
        {"//CDN.Example:8080/X.jpg", "http://cdn.example:8080/X.jpg"},
        {"https://h.example:443/p.jpg", "https://h.example/p.jpg"},
        {"x.jpg", "http://example.com/a/b/x.jpg"},
        {"./x.jpg", "http://example.com/a/b/x.jpg"},
        {"../x.jpg", "http://example.com/a/x.jpg"},
        {"../../../../x.jpg", "http://example.com/x.jpg"},
        {"/c/./d/../e.jpg", "http://example.com/c/e.jpg"},
        {"?q=2", "http://example.com/a/b/page.html?q=2"},
        {"#lightbox", "http://example.com/a/b/page.html?x=1"},
        {"x.jpg#lightbox", "http://example.com/a/b/x.jpg"},
        {"", "http://example.com/a/b/page.html?x=1"},
        {"http:rel.jpg", "http://example.com/a/b/rel.jpg"},
        {"  \t/sp ace/\nname .jpg  ", "http://example.com/sp%20ace/name%20.jpg"},
        {"/already%20coded%2F.jpg", "http://example.com/already%20coded%2F.jpg"},
        {"/\xE5\x9B\xBE\xE7\x89\x87.jpg?n=\xC3\xA9",
         "http://example.com/%E5%9B%BE%E7%89%87.jpg?n=%C3%A9"},
        {"/a\x01"
         "b\x7F.jpg",
         "http://example.com/a%01b%7F.jpg"},
        {"\\\\other.example\\p\\q.jpg?a\\b", "http://other.example/p/q.jpg?a\\b"},
        {"HTTPS://User@Host.Example/P.jpg", "https://User@host.example/P.jpg"},
        {"data:image/png;base64,AAAA", ""},
        {"javascript:void(0)", ""},
        {"mailto:a@b.example", ""},
        {"ftp://h.example/x.jpg", ""},
        {"http://", ""},
        {"//:80/x.jpg", ""},
        {"x.jpg?w=1&h=2", "http://example.com/a/b/x.jpg?w=1&h=2"},
        {"/", "http://example.com/"},
        {"a:b.jpg", ""},
        {"./a:b.jpg", "http://example.com/a/b/a:b.jpg"},
    };
    const TAddressResolver Resolver(Base);
    for (const auto& [Reference, Expected] : Cases) {
        EXPECT_EQ(ResolveAddress(Reference, Base), Expected) << Reference;
        EXPECT_EQ(Resolver.Resolve(Reference), Expected) << Reference;
    }
    // A base without a path, and one that is no address at all.
    EXPECT_EQ(ResolveAddress("x.jpg", "https://h.example"), "https://h.example/x.jpg");
    EXPECT_EQ(ResolveAddress("x.jpg", "https://h.example:8443/d/"),
              "https://h.example:8443/d/x.jpg");
    EXPECT_EQ(ResolveAddress("x.jpg", "no-address"), "");
}

TEST(ResolveAddress, TakesAnyNumberOfSlashesAfterTheScheme) {
    ExpectResolved({
        // The page's own scheme without "//" names a path on the page's host...
        {.Reference = "http:example.com/",
         .Base = Page,
         .Expected = "http://example.org/foo/example.com/"},
        {.Reference = "http:/example.com/",
         .Base = Page,
         .Expected = "http://example.org/example.com/"},
        {.Reference = "http:\\\\foo.com\\", .Base = Page, .Expected = "http://foo.com/"},
        // ...another scheme, or no page, makes what follows the host.
        {.Reference = "https:example.com/", .Base = Page, .Expected = "https://example.com/"},
        {.Reference = "https:/example.com/", .Base = Page, .Expected = "https://example.com/"},
        {.Reference = "http:example.com/",
         .Base = "about:blank",
         .Expected = "http://example.com/"},
        {.Reference = "https:////\\example.com/x",
         .Base = Page,
         .Expected = "https://example.com/x"},
        {.Reference = "///example.net/path", .Base = Page, .Expected = "http://example.net/path"},
        {.Reference = "\\/\\example.net/", .Base = Page, .Expected = "http://example.net/"},
        {.Reference = "//example.net",
         .Base = "https://example.org/",
         .Expected = "https://example.net/"},
        {.Reference = "http:", .Base = Page, .Expected = "http://example.org/foo/bar"},
        {.Reference = "http:", .Base = "https://example.org/", .Expected = ""},
    });
}

TEST(ResolveAddress, ReadsHostsAsABrowserDoes) {
    ExpectResolved({
        {.Reference = "https://fa\xC3\x9F.ExAmPlE/",
         .Base = Page,
         .Expected = "https://xn--fa-hia.example/"},
        // A full-width dot separates labels; full-width letters and ignorable characters map.
        {.Reference = "http://www.foo\xE3\x80\x82"
                      "bar.com",
         .Base = Page,
         .Expected = "http://www.foo.bar.com/"},
        {.Reference = "http://\xEF\xBC\xA7\xEF\xBD\x8F.com",
         .Base = Page,
         .Expected = "http://go.com/"},
        {.Reference = "http://GOO\xE2\x80\x8B\xE2\x81\xA0\xEF\xBB\xBFgoo.com",
         .Base = Page,
         .Expected = "http://googoo.com/"},
        {.Reference = "http://%e4%bd%a0%e5%a5%bd", .Base = Page, .Expected = "http://xn--6qq79v/"},
        // Symbols that UTS #46 allows though IDNA2008 does not.
        {.Reference = "https://%e2%98%83/", .Base = Page, .Expected = "https://xn--n3h/"},
        {.Reference = "http://!\"$&'()*+,-.;=_`{}~/",
         .Base = Page,
         .Expected = "http://!\"$&'()*+,-.;=_`{}~/"},
        {.Reference = "http://a..b/", .Base = Page, .Expected = "http://a..b/"},
        // Hosts a browser never asks for.
        {.Reference = "http://exa mple.com/", .Base = Page, .Expected = ""},
        {.Reference = "http://a<b/", .Base = Page, .Expected = ""},
        {.Reference = "http://a^b/", .Base = Page, .Expected = ""},
        {.Reference = "http://a|b/", .Base = Page, .Expected = ""},
        {.Reference = "http://a%b/", .Base = Page, .Expected = ""},
        {.Reference = "http://ho%2Fst/", .Base = Page, .Expected = ""},
        {.Reference = "http://ho%00st/", .Base = Page, .Expected = ""},
        {.Reference = "http://a\x01"
                      "b/",
         .Base = Page,
         .Expected = ""},
        {.Reference = "http://GOO\xC2\xA0\xE3\x80\x80goo.com", .Base = Page, .Expected = ""},
        {.Reference = "http://\xEF\xB7\x90zyx.com", .Base = Page, .Expected = ""},
        {.Reference = "https://%EF%BF%BD", .Base = Page, .Expected = ""},
        {.Reference = "https://example.com%80/", .Base = Page, .Expected = ""},
        {.Reference = "http://a.b.c.XN--pokxncvks", .Base = Page, .Expected = ""},
        {.Reference = "http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com",
         .Base = Page,
         .Expected = ""},
        {.Reference = "http://user@/x.jpg", .Base = Page, .Expected = ""},
        {.Reference = "http://?", .Base = Page, .Expected = ""},
    });
}

TEST(ResolveAddress, WritesIpv4AddressesInDottedDecimal) {
    ExpectResolved({
        {.Reference = "http://0x7f.1/", .Base = Page, .Expected = "http://127.0.0.1/"},
        {.Reference = "http://2130706433/", .Base = Page, .Expected = "http://127.0.0.1/"},
        {.Reference = "http://0300.0250.0.01", .Base = Page, .Expected = "http://192.168.0.1/"},
        {.Reference = "http://192.168.257.", .Base = Page, .Expected = "http://192.168.1.1/"},
        {.Reference = "http://%30%78%63%30%2e%30%32%35%30.01",
         .Base = Page,
         .Expected = "http://192.168.0.1/"},
        {.Reference = "http://\xEF\xBC\x90\xEF\xBC\xB8\xEF\xBD\x83\xEF\xBC\x90\xEF\xBC\x8E"
                      "0250.01",
         .Base = Page,
         .Expected = "http://192.168.0.1/"},
        {.Reference = "http://0xffffffff", .Base = Page, .Expected = "http://255.255.255.255/"},
        {.Reference = "https://0x.0x.0", .Base = Page, .Expected = "https://0.0.0.0/"},
        // A last label that is no number leaves a domain; one that is a bad number fails.
        {.Reference = "http://256.com", .Base = Page, .Expected = "http://256.com/"},
        {.Reference = "http://0x7f.0.0.0x7g", .Base = Page, .Expected = "http://0x7f.0.0.0x7g/"},
        {.Reference = "http://4294967296", .Base = Page, .Expected = ""},
        {.Reference = "http://256.256.256.256", .Base = Page, .Expected = ""},
        {.Reference = "http://1.2.3.4.5", .Base = Page, .Expected = ""},
        {.Reference = "http://1.2.3.08", .Base = Page, .Expected = ""},
        {.Reference = "http://foo.0x4", .Base = Page, .Expected = ""},
        {.Reference = "http://0999999999999999999/", .Base = Page, .Expected = ""},
    });
}

TEST(ResolveAddress, WritesIpv6AddressesCanonically) {
    ExpectResolved({
        {.Reference = "http://[0:0:0:0:0:0:0:1]/", .Base = Page, .Expected = "http://[::1]/"},
        {.Reference = "http://[2001:DB8::0001]:80/x",
         .Base = Page,
         .Expected = "http://[2001:db8::1]/x"},
        {.Reference = "http://[::127.0.0.1]", .Base = Page, .Expected = "http://[::7f00:1]/"},
        // The first of two equally long runs of zeros is the one written "::".
        {.Reference = "http://[1:0:0:2:0:0:3:4]",
         .Base = Page,
         .Expected = "http://[1::2:0:0:3:4]/"},
        {.Reference = "http://[1:0:1:0:1:0:1:0]",
         .Base = Page,
         .Expected = "http://[1:0:1:0:1:0:1:0]/"},
        {.Reference = "https://[::1]:8443/", .Base = Page, .Expected = "https://[::1]:8443/"},
        {.Reference = "http://[::1]x/", .Base = Page, .Expected = ""},
        {.Reference = "http://[1::2]:3:4", .Base = Page, .Expected = ""},
        {.Reference = "http://[0:1:2:3:4:5:6:7:8]", .Base = Page, .Expected = ""},
        {.Reference = "https://[0::0::0]", .Base = Page, .Expected = ""},
        {.Reference = "https://[0:1.290.0.0.0]", .Base = Page, .Expected = ""},
        {.Reference = "http://[::1.2.3.]", .Base = Page, .Expected = ""},
        {.Reference = "http://[google.com]", .Base = Page, .Expected = ""},
        {.Reference = "http://2001::1]", .Base = Page, .Expected = ""},
    });
}

TEST(ResolveAddress, EncodesEachPartWithItsOwnSet) {
    ExpectResolved({
        {.Reference = "/a\"b<c>d`e{f}g^h|i[j]'k",
         .Base = Page,
         .Expected = "http://example.org/a%22b%3Cc%3Ed%60e%7Bf%7Dg%5Eh|i[j]'k"},
        {.Reference = "/p?\"<>'`{}^|",
         .Base = Page,
         .Expected = "http://example.org/p?%22%3C%3E%27`{}^|"},
        {.Reference = "http://`{}:`{}@h/`{}?`{}",
         .Base = Page,
         .Expected = "http://%60%7B%7D:%60%7B%7D@h/%60%7B%7D?`{}"},
        {.Reference = "https://user:pass[\x7F@foo/bar",
         .Base = Page,
         .Expected = "https://user:pass%5B%7F@foo/bar"},
        {.Reference = "/\xE2\x80\xAE/x?\xE2\x8C\xA3",
         .Base = Page,
         .Expected = "http://example.org/%E2%80%AE/x?%E2%8C%A3"},
        // Percent signs stay as written, whether or not a code follows.
        {.Reference = "/foo%2zbar%?%GH",
         .Base = Page,
         .Expected = "http://example.org/foo%2zbar%?%GH"},
    });
}

TEST(ResolveAddress, RemovesDotSegmentsAlsoWhenEncoded) {
    ExpectResolved({
        {.Reference = "http://example.com/foo/%2e",
         .Base = Page,
         .Expected = "http://example.com/foo/"},
        {.Reference = "/foo/%2e./%2E%2e/.%2e/%2e.bar",
         .Base = Page,
         .Expected = "http://example.org/%2e.bar"},
        {.Reference = "/foo/%2e%2", .Base = Page, .Expected = "http://example.org/foo/%2e%2"},
        {.Reference = "..", .Base = Page, .Expected = "http://example.org/"},
        {.Reference = "a/%2e%2E/b", .Base = Page, .Expected = "http://example.org/foo/b"},
        {.Reference = "/a/b//../..", .Base = Page, .Expected = "http://example.org/a/"},
        {.Reference = "http://example.com////../..",
         .Base = Page,
         .Expected = "http://example.com//"},
        {.Reference = "/a/.hidden/..b",
         .Base = Page,
         .Expected = "http://example.org/a/.hidden/..b"},
    });
}

TEST(ResolveAddress, ReadsPortsAsABrowserDoes) {
    ExpectResolved({
        {.Reference = "http://f:00000000000000000000080/c", .Base = Page, .Expected = "http://f/c"},
        {.Reference = "http://f:0080/c", .Base = Page, .Expected = "http://f/c"},
        {.Reference = "https://f:0443/", .Base = Page, .Expected = "https://f/"},
        {.Reference = "https://f:80/", .Base = Page, .Expected = "https://f:80/"},
        {.Reference = "http://f:00000000000000/c", .Base = Page, .Expected = "http://f:0/c"},
        {.Reference = "http://f:65535/", .Base = Page, .Expected = "http://f:65535/"},
        {.Reference = "http://f:/c", .Base = Page, .Expected = "http://f/c"},
        {.Reference = "http://f:\n/c", .Base = Page, .Expected = "http://f/c"},
        {.Reference = "http://f:65536/", .Base = Page, .Expected = ""},
        {.Reference = "http://f:18446744073709551697/c", .Base = Page, .Expected = ""},
        {.Reference = "http://f:-80/", .Base = Page, .Expected = ""},
        {.Reference = "http://f: 21/", .Base = Page, .Expected = ""},
        {.Reference = "http://f:b/c", .Base = Page, .Expected = ""},
    });
}

TEST(ResolveAddress, WritesUserInformationOnlyWhenThereIsSome) {
    ExpectResolved({
        {.Reference = "http://:@www.example.com",
         .Base = Page,
         .Expected = "http://www.example.com/"},
        {.Reference = "http://@www.example.com",
         .Base = Page,
         .Expected = "http://www.example.com/"},
        {.Reference = "https://test:@test", .Base = Page, .Expected = "https://test@test/"},
        {.Reference = "http://:b@www.example.com",
         .Base = Page,
         .Expected = "http://:b@www.example.com/"},
        {.Reference = "http://::@c@d:2", .Base = Page, .Expected = "http://:%3A%40c@d:2/"},
        {.Reference = "https://@@@example", .Base = Page, .Expected = "https://%40%40@example/"},
        {.Reference = "/some/path",
         .Base = "http://user:pass@example.org:21/smth",
         .Expected = "http://user:pass@example.org:21/some/path"},
    });
}

TEST(ResolveAddress, RefusesWhatIsNoHttpAddress) {
    ExpectResolved({
        {.Reference = "ftp:/example.com/", .Base = Page, .Expected = ""},
        {.Reference = "ws://example.com/", .Base = Page, .Expected = ""},
        {.Reference = "blob:https://example.com/x", .Base = Page, .Expected = ""},
        {.Reference = "a1234567890-+.:foo/bar", .Base = Page, .Expected = ""},
        // Relative references need an http or https page.
        {.Reference = "x.jpg", .Base = "about:blank", .Expected = ""},
        {.Reference = "//host/x.jpg", .Base = "sc://x/", .Expected = ""},
        {.Reference = "x.jpg", .Base = "http://a b/", .Expected = ""},
        // An absolute address needs no page at all.
        {.Reference = "https://example.com/x.jpg",
         .Base = "",
         .Expected = "https://example.com/x.jpg"},
    });
}

TEST(TAddressResolver, JoinsCommonReferencesAsTheParserDoes) {
    // References the shortcut takes and ones at its edges, on pages of several shapes.
    const char* Bases[] = {"http://example.org/a/b/page.html?x=1", "https://u:p@h.example:8443/",
                           "http://h.example", "http://h.example/dir/?q#f"};
    const char* References[] = {
        "x.jpg",       "/x.jpg",      "img/x.jpg?w=1&h=2",
        "x.jpg?a'b",   "/x%2e.jpg",   "x%2E%2E/y",
        "/p/%2e/q",    "a|b[c].jpg",  "/a^b.jpg",
        "x.jpg?a^b",   "~u/x.jpg",    "/@x/y.jpg",
        "x;p=1,2.jpg", "/a/.b/c.jpg", ".x.jpg",
        "a..b.jpg",    "/a/..b/c",    "x%20y.jpg",
        "x%zz.jpg",    "/a=b&c.jpg",  "a\"b.jpg",
        "x.jpg?a\"b",  "?",           "/?",
        "x?",
    };
    for (const char* Base : Bases) {
        const TAddressResolver Resolver(Base);
        for (const char* Reference : References) {
            EXPECT_EQ(Resolver.Resolve(Reference), ResolveAddress(Reference, Base))
                << Reference << " on " << Base;
        }
    }
}

TEST(AddressKey, IgnoresCaseInSchemeAndHostOnly) {
    EXPECT_EQ(AddressKey("HTTP://User@WWW.Example.COM:81/Laterne.jpg?Q=A"),
              "http://User@www.example.com:81/Laterne.jpg?Q=A");
    EXPECT_NE(AddressKey("http://h/Laterne.jpg"), AddressKey("http://h/laterne.jpg"));
    EXPECT_EQ(AddressKey("http://H.example"), "http://h.example");
    EXPECT_EQ(AddressKey("/Rel/Path.jpg"), "/Rel/Path.jpg");
}

TEST(AddressKey, ComparesPathsWithoutDotSegments) {
    const std::pair<const char*, const char*> Cases[] = {
        {"http://H/test/../../gazou/a.jpg", "http://h/gazou/a.jpg"},
        {"http://h/a/./b/../c.jpg?x=/../y#/./z", "http://h/a/c.jpg?x=/../y#/./z"},
        {"http://h/a/..", "http://h/"},
        {"http://h/.hidden/a.jpg", "http://h/.hidden/a.jpg"},
        {"http://h/a..b/c.jpg", "http://h/a..b/c.jpg"},
        {"http://h?q=/../x", "http://h?q=/../x"},
    };
    for (const auto& [Address, Key] : Cases) {
        EXPECT_EQ(AddressKey(Address), Key) << Address;
    }
}

TEST(PageCharset, TakesHeaderThenBomThenMetaThenUtf8) {
    const std::string Meta = "<meta charset=\"gbk\">";
    const struct {
        const char* Name;
        std::string Bytes;
        std::string ContentType;
        std::string Expected;
    } Cases[] = {
        {"header first", "\xEF\xBB\xBF" + Meta, "text/html; charset=\"Shift_JIS\"", "SHIFT_JIS"},
        {"an unknown header label falls through", Meta, "text/html; charset=bogus", "GB18030"},
        {"UTF-8 BOM", "\xEF\xBB\xBF" + Meta, "text/html", "UTF-8"},
        {"UTF-16LE BOM", "\xFF\xFE<\0", "", "UTF-16LE"},
        {"UTF-16BE BOM", "\xFE\xFF\0<", "", "UTF-16BE"},
        {"meta charset", "<!doctype html><html><head>" + Meta, "", "GB18030"},
        {"meta in capitals, unquoted", "<HEAD><META CHARSET=Windows-1251>", "text/html",
         "WINDOWS-1251"},
        {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">",
         "", "GB18030"},
        {"http-equiv after content",
         "<meta content='text/html;charset=big5' http-equiv=content-type>", "", "BIG5-HKSCS"},
        {"content without http-equiv counts for nothing",
         "<meta content=\"text/html; charset=gbk\">", "", "UTF-8"},
        {"meta inside a comment counts for nothing", "<!-- <meta charset=gbk> -->", "", "UTF-8"},
        {"latin1 is windows-1252", "<meta charset=latin1>", "", "WINDOWS-1252"},
        {"a meta naming UTF-16 means UTF-8", "<meta charset=utf-16le>", "", "UTF-8"},
        {"meta past the first 1024 bytes", std::string(1024, ' ') + Meta, "", "UTF-8"},
        {"meta starting just inside them", std::string(1023, ' ') + Meta, "", "GB18030"},
        {"nothing", "<p>plain", "text/html", "UTF-8"},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(PageCharset(Case.Bytes, Case.ContentType), Case.Expected) << Case.Name;
    }
}

TEST(PageToUtf8, DecodesFromThePagesCharset) {
    // "图片" in GBK and in UTF-8.
    const std::string Gbk = "\xCD\xBC\xC6\xAC";
    const std::string Utf8 = "\xE5\x9B\xBE\xE7\x89\x87";
    EXPECT_EQ(PageToUtf8("<img src=" + Gbk + ".jpg>", "text/html; charset=GBK"),
              "<img src=" + Utf8 + ".jpg>");
    EXPECT_EQ(PageToUtf8("<meta charset=gb2312><p>" + Gbk, ""), "<meta charset=gb2312><p>" + Utf8);
    EXPECT_EQ(PageToUtf8("\xEF\xBB\xBF<p>" + Utf8, ""), "<p>" + Utf8);
    EXPECT_EQ(PageToUtf8(std::string("\xFF\xFE<\0p\0>\0", 8), ""), "<p>");
    // Bytes that do not decode become U+FFFD, the rest stays.
    EXPECT_EQ(PageToUtf8("a\xFF"
                         "b",
                         ""),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(PageToUtf8("", ""), "");
}

} // namespace
