#include "html/UAddresses.h"
#include "html/UPageText.h"

#include <gtest/gtest.h>
#include <string>

namespace {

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
    // The resolver's shortcut for common references gives what the full rules give.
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
