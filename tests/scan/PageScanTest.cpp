#include "html/UPageText.h"
#include "platform/CodePage.h"
#include "scan/UImages.h"
#include "scan/UPageScan.h"
#include "scan/UPictureList.h"
#include "tests/support/CodePageGuard.h"
#include "tests/support/StringListEntries.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string PageAddress = "http://example.com/a/page.html";
const TPageBase PageBase{"example.com", "80", "/a/page.html", "/a", "http"};
const std::string H = "http://example.com";

// The list a run with the setting on fetches for Page at PageAddress: the first scan's entries
// completed, folded with the setting's scan and the stylesheets' pictures Extra.
std::vector<std::string> RunList(std::string_view Page, TMergeCounts* Counts = nullptr,
                                 const std::vector<std::string>& Extra = {}) {
    TStringList References;
    ListImages(Page, References);
    TPictureList List;
    List.AddImages(References, PageBase);
    const TPageScan Scan = ScanPage(PageToUtf8(Page, ""), PageAddress);
    const TMergeCounts Made = List.AddScan(Scan, Extra);
    if (Counts != nullptr) {
        *Counts = Made;
    }
    return Entries(List.Addresses());
}

struct TPageCase {
    const char* Name;
    std::string Page;
    std::vector<std::string> Expected;
};

void ExpectLists(const std::vector<TPageCase>& Cases) {
    for (const auto& Case : Cases) {
        EXPECT_EQ(RunList(Case.Page), Case.Expected) << Case.Name;
    }
}

// A newsletter laid out in one table whose cells carry their pictures as backgrounds, long
// enough that any slicing of the page would start inside the table.
std::string NewsletterPage(std::vector<std::string>& Expected) {
    std::string Page = "<table width=600>";
    for (int I = 0; I < 24; ++I) {
        const std::string Name = "/cell/" + std::to_string(I) + ".jpg";
        const char* Tag[] = {"td", "th", "tr", "caption"};
        const std::string T = Tag[I % 4];
        Page += "<" + T + " style=\"background:url(" + Name + ")\">" + std::string(1500, 'x') +
                "</" + T + ">\n";
        Expected.push_back(H + Name);
    }
    return Page + "</table>";
}

TEST(MorePictures, FixesTheFaultsOfTheSlicedScan) {
    std::vector<std::string> Cells;
    const std::string Newsletter = NewsletterPage(Cells);
    // "图片" in UTF-8 and in GBK.
    const std::string Utf8 = "\xE5\x9B\xBE\xE7\x89\x87";
    const std::string Gbk = "\xCD\xBC\xC6\xAC";
    const std::string Encoded = "%E5%9B%BE%E7%89%87";
    ExpectLists({
        {"table-cell backgrounds", Newsletter, Cells},
        {"an address of another host without a scheme",
         R"X(<a href="//cdn.example/x.jpg">x</a>)X",
         {"http://cdn.example/x.jpg"}},
        {"a fragment is no part of the request",
         R"X(<a href="/p/1.jpg#lightbox">1</a><a href="2.png?s=1#x">2</a>)X",
         {H + "/p/1.jpg", H + "/a/2.png?s=1"}},
        {"names outside ASCII are sent percent-encoded as UTF-8",
         "<a href=\"/" + Utf8 + " 1.jpg\">x</a>",
         {H + "/" + Encoded + "%201.jpg"}},
        {"a GBK page's names are decoded before they are encoded",
         "<meta charset=\"gbk\"><a href=\"" + Gbk + ".jpg\">x</a>",
         {H + "/a/" + Encoded + ".jpg"}},
        {"an absolute og:image and a relative srcset of one picture are one file",
         R"X(<meta property="og:image" content="HTTP://EXAMPLE.com/a/big.jpg">)X"
         R"X(<img src="small.jpg" srcset="big.jpg 2x">)X",
         {H + "/a/big.jpg"}},
        {"names that differ only in case are two files",
         R"X(<a href="Laterne.jpg">1</a> <a href="laterne.jpg">2</a>)X",
         {H + "/a/Laterne.jpg", H + "/a/laterne.jpg"}},
        {"one file per picture",
         R"X(<picture><source type="image/avif" srcset="h.avif 800w, h-2.avif 1600w">)X"
         R"X(<source type="image/webp" srcset="h.webp"><img src="h.jpg" srcset="h-1.jpg 1x, h-2.jpg 2x"></picture>)X",
         {H + "/a/h-2.avif"}},
        {"url() in a CSS comment",
         "<style>/* .old { background: url(/old.jpg) } */ .new { background: url(/new.png) }"
         "</style><p style=\"/*url(/c.jpg)*/color:red\">",
         {H + "/new.png"}},
        {"template content",
         R"X(<template><a href="/t.jpg">t</a><img src="/t2.jpg" srcset="/t3.jpg 2x"></template>)X"
         R"X(<a href="/u.jpg">u</a>)X",
         {H + "/t2.jpg", H + "/u.jpg"}},
    });
}

TEST(MorePictures, TakesEverySource) {
    ExpectLists({
        {"image-set() in style attributes, its largest candidate whatever its extension",
         R"X(<div style="background-image: image-set('s1.jpg' 1x, 's2' 2x)"></div>)X"
         R"X(<div style="background: -webkit-image-set(url(w1.webp) 1x, url(w3.webp) 3x, url(w2.webp) 2x)">)X",
         {H + "/a/s2", H + "/a/w3.webp"}},
        {"CSS url() only with a picture extension, .svg and .jpe included",
         R"X(<style>.a{background:url("/i.SVG")} .b{background:url(/j.jpe)} .c{cursor:url(/k.cur)})X"
         R"X( .d{background:URL( '/l.png?v=2' )} .e{background:url(/m\.jpg)}</style>)X",
         {H + "/i.SVG", H + "/j.jpe", H + "/l.png?v=2", H + "/m.jpg"}},
        {"preload of a picture, by its largest candidate",
         R"X(<link rel="preload" as="image" href="p.jpg" imagesrcset="p-1.jpg 1x, p-2.jpg 2x">)X"
         R"X(<link rel=preload as=font href="f.jpg"><link rel="Preload" as="IMAGE" href="/q">)X",
         {H + "/a/p-2.jpg", H + "/q"}},
        {"video poster, input of type image, image_src and itemprop",
         R"X(<video poster="/v/123?w=2000"></video><input type="IMAGE" src="/btn"><input type=text src="/no.png">)X"
         R"X(<link rel="image_src" href="/share"><meta itemprop="image" content="/item">)X",
         {H + "/v/123?w=2000", H + "/btn", H + "/share", H + "/item"}},
        {"SVG image by href and xlink:href",
         R"X(<svg><image href="/s1.png"/><image xlink:href="/s2"/></svg>)X",
         {H + "/s1.png", H + "/s2"}},
        {"object data of a picture type or naming a picture file",
         R"X(<object data="/o1" type="image/png"></object><object data="/o2.svg"></object>)X"
         R"X(<object data="/movie.swf" type="application/x-shockwave-flash"></object>)X",
         {H + "/o1", H + "/o2.svg"}},
        {"background attributes of lazy-loading scripts",
         R"X(<div data-bg="/bg1"></div><section data-background-image="/bg2.png"></section>)X"
         R"X(<div data-bgset="/bs-s.jpg 600w, /bs-l.jpg 1600w [(min-width: 800px)] | /bs-m.jpg 1000w"></div>)X",
         {H + "/bg1", H + "/bg2.png", H + "/bs-l.jpg"}},
        {"JSON-LD image as a text, a list and objects",
         R"X(<script type="application/ld+json">{"@context":"https://schema.org","@graph":[)X"
         R"X({"@type":"Product","image":["/j1.jpg",{"@type":"ImageObject","contentUrl":"/j2.jpg","url":"/j2-page"}]},)X"
         R"X({"@type":"Article","image":{"url":"/j3"}}]}</script>)X"
         R"X(<script>var x = {"image": "/not-json-ld.jpg"};</script>)X",
         {H + "/j1.jpg", H + "/j2.jpg", H + "/j3"}},
        {"og:image and twitter:image whatever their extension",
         R"X(<meta property="og:image" content="/og?id=1"><meta name="twitter:image" content=" /tw ">)X"
         R"X(<meta property="og:title" content="/title.jpg">)X",
         {H + "/og?id=1", H + "/tw"}},
        {"links only to picture files",
         R"X(<a href="/view?id=1.jpg">v</a><a href="/x.jpg.html">h</a><a href="/ok.webp">o</a>)X",
         {H + "/ok.webp"}},
        {"a base address counts for every value",
         R"X(<head><base href="https://static.example/b/"></head><a href="x.jpg">x</a>)X"
         R"X(<div style="background:url(../y.png)"></div>)X",
         {"https://static.example/b/x.jpg", "https://static.example/y.png"}},
        {"data: values, empty values and candidate-less sets give nothing",
         R"X(<img src="/x.jpg" data-src="" data-original=" DATA:image/png;base64,AAAA" srcset=" , ">)X"
         R"X(<div style="background:url(data:image/png;base64,AAAA)"></div><a href="javascript:x.jpg">)X",
         {H + "/x.jpg"}},
    });
}

// The first scan's entries keep their places; where a picture's larger rendition is known,
// the entry of its smaller one holds it.
TEST(MorePictures, FetchesEachPictureOnceInItsLargestRendition) {
    ExpectLists({
        {"the first source that fits a wide screen",
         R"X(<picture><source media="(max-width: 799px)" srcset="s.jpg">)X"
         R"X(<source media="(min-width: 800px) and (orientation: landscape)" srcset="l.jpg 1x, l2.jpg 2x">)X"
         R"X(<source srcset="any.jpg"><img src="f.jpg"></picture><img src="after.jpg">)X",
         {H + "/a/l2.jpg", H + "/a/after.jpg"}},
        {"a source of a type browsers do not show is passed over",
         R"X(<picture><source type="image/jxl" srcset="a.jxl"><source type="image/webp;q=1" )X"
         R"X(data-srcset="a.webp"><img src="a.jpg"></picture>)X",
         {H + "/a/a.webp"}},
        {"no source fits: the image's own largest candidate",
         R"X(<picture><source media="print" srcset="p.jpg"><source media="(min-width: 2000px)" srcset="w.jpg">)X"
         R"X(<img src="i.jpg" srcset="i-1.jpg 1x, i-2.jpg 2x"></picture>)X",
         {H + "/a/i-2.jpg"}},
        {"a lazy image's set, then its data-src, stand for its placeholder",
         R"X(<img src="grey.gif" data-src="real.jpg"><img src="grey.gif" data-lazy-src="real2.jpg">)X"
         R"X(<img src="ph.gif" data-src="mid.jpg" data-lazy-srcset="big.jpg 2000w, small.jpg 300w">)X",
         {H + "/a/real.jpg", H + "/a/big.jpg", H + "/a/real2.jpg"}},
        {"a link to a picture around one thumbnail is its full-size rendition",
         R"X(<a href="full/1.jpg"><img src="thumbs/1.jpg"></a>)X"
         R"X(<a href="full/2.jpg"><img src="thumbs/2a.jpg"><img src="thumbs/2b.jpg"></a>)X"
         R"X(<a href="/page"><img src="thumbs/3.jpg"></a>)X",
         {H + "/a/full/1.jpg", H + "/a/thumbs/2a.jpg", H + "/a/thumbs/2b.jpg",
          H + "/a/thumbs/3.jpg", H + "/a/full/2.jpg"}},
        {"a larger rendition the first scan found itself is not fetched twice",
         R"X(<img src="big.jpg"><img src="small.jpg" srcset="big.jpg 2x">)X",
         {H + "/a/big.jpg", H + "/a/small.jpg"}},
    });
}

// The page the README shows: the placeholder's data: text stays the first scan's entry.
TEST(MorePictures, TakesTheReadmesPageAsItSays) {
    const std::string Placeholder = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
    const std::string Page = R"X(<picture>
  <source type="image/webp" srcset="hero-640.webp 640w, hero-1920.webp 1920w">
  <img src="hero-320.jpg" alt="Harbour">
</picture>
<img src=")X" + Placeholder + R"X(" data-src="lazy.jpg" class="lazyload">
<a href="full/1.jpg"><img src="thumbs/1.jpg"></a>)X";
    EXPECT_EQ(RunList(Page), (std::vector<std::string>{H + "/a/hero-1920.webp",
                                                       CompleteAddress(Placeholder, PageBase),
                                                       H + "/a/full/1.jpg", H + "/a/lazy.jpg"}));
}

TEST(MorePictures, CountsWhatItAddedAndReplaced) {
    TMergeCounts Counts;
    EXPECT_EQ(
        RunList(R"X(<img src="/a.jpg" data-src="/A.jpg"><img src="/b.jpg"><a href="/c.png">)X",
                &Counts, {H + "/c.png", "http://sheet.example/d.jpg"}),
        (std::vector<std::string>{H + "/A.jpg", H + "/b.jpg", H + "/c.png",
                                  "http://sheet.example/d.jpg"}));
    EXPECT_EQ(Counts.Added, 2);
    EXPECT_EQ(Counts.Replaced, 1);
    EXPECT_EQ(RunList("", &Counts), std::vector<std::string>{});
    EXPECT_EQ(Counts.Added + Counts.Replaced, 0);
}

TEST(MorePictures, KeepsTheFirstScansEntriesOfADoubleByteCodePage) {
    const TCodePageGuard Gbk(CP_GBK);
    const std::string Picture = "\xCD\xBC\xC6\xAC";
    const std::string Page =
        "<meta charset=gbk><img src=\"/" + Picture + "b.jpg\"><a href=\"/" + Picture + "B.jpg\">";
    EXPECT_EQ(RunList(Page), (std::vector<std::string>{H + "/" + Picture + "b.jpg",
                                                       H + "/%E5%9B%BE%E7%89%87B.jpg"}));
}

TEST(MorePictures, LeavesScriptsCommentsAndTextAreasAlone) {
    ExpectLists({
        {"markup that is no markup",
         R"X(<!-- <a href="/c1.jpg"> --><script>var t = '<a href="/s1.jpg">';</script>)X"
         R"X(<textarea><a href="/t1.jpg"></textarea><noscript><a href="/n.jpg"></noscript>)X"
         R"X(<a href="/real.jpg">)X",
         {H + "/real.jpg"}},
        {"an unclosed quote swallows markup up to the next quote, as a browser reads it",
         R"X(<a href="/d.jpg><p>caption</p><a href=">g</a><a href="/h.png">h</a>)X",
         {H + "/h.png"}},
    });
}

TEST(ReadCss, TakesPicturesAndImportsWithoutComments) {
    const struct {
        std::string Css;
        std::vector<std::string> Pictures;
        std::vector<std::string> Imports;
    } Cases[] = {
        {R"X(@import "base.css"; @import url(theme.css) screen; @IMPORT url('x.css');)X",
         {},
         {"base.css", "theme.css", "x.css"}},
        {"/* @import 'no.css'; url(/no.jpg) */ a{background:url( /yes.jpg )}", {"/yes.jpg"}, {}},
        {R"X(a{content:"url(/str.jpg)"} b{background:url("/q\"uote.png")})X", {"/q\"uote.png"}, {}},
        {R"X(a{background:url(/\41 b.gif)} b{background:url(/x.jpg)/*)X",
         {"/Ab.gif", "/x.jpg"},
         {}},
        {"a{background:url(/open.jpg", {}, {}},
        {"a{background:image-set(url(a.png) 1x, url(b.png) 192dpi, url(c.png) 1.5x)}",
         {"b.png"},
         {}},
        {R"X(a{background:image-set("a" type("image/avif"), "b" 2dppx)})X", {"b"}, {}},
        {"a{background:myurl(/no.jpg) xurl(/no2.jpg)}", {}, {}},
    };
    for (const auto& Case : Cases) {
        std::vector<std::string> Pictures;
        std::vector<std::string> Imports;
        ReadCss(Case.Css, Pictures, &Imports);
        EXPECT_EQ(Pictures, Case.Pictures) << Case.Css;
        EXPECT_EQ(Imports, Case.Imports) << Case.Css;
    }
}

TEST(JsonLdImages, TakesTextsListsAndObjectsAtAnyDepth) {
    const std::pair<std::string, std::vector<std::string>> Cases[] = {
        {R"X({"image":"/a.jpg"})X", {"/a.jpg"}},
        {R"X([{"image":["/a.jpg","/b.jpg"]},{"x":{"image":{"contentUrl":"/c","url":"/d"}}}])X",
         {"/a.jpg", "/b.jpg", "/c"}},
        {R"X({"image":{"url":"/d"},"logo":{"url":"/logo.png"},"Image":"/e"})X", {"/d"}},
        {R"X({"image":[{"@id":"#i"}, 3, null]})X", {}},
        {R"X({"image":"/a.jpg")X", {}},
        {"", {}},
    };
    for (const auto& [Json, Expected] : Cases) {
        EXPECT_EQ(JsonLdImages(Json), Expected) << Json;
    }
}

TEST(MatchesWideScreen, EvaluatesQueriesFor1920By1080) {
    const std::pair<const char*, bool> Cases[] = {
        {"", true},
        {"(min-width: 1200px)", true},
        {"(min-width: 1921px)", false},
        {"(max-width: 799px)", false},
        {"(max-width: 120em)", true},
        {"screen and (min-width: 60rem) and (max-width: 1920px)", true},
        {"only screen and (orientation: portrait)", false},
        {"print", false},
        {"print, (min-width: 100px)", true},
        {"not print", true},
        {"not all and (min-width: 800px)", false},
        {"(min-resolution: 2dppx)", false},
        {"(-webkit-min-device-pixel-ratio: 1)", true},
        {"(prefers-color-scheme: dark)", false},
        {"(monochrome)", false},
        {"(min-width: 1921px), (max-width: 30em)", false},
    };
    for (const auto& [Media, Expected] : Cases) {
        EXPECT_EQ(MatchesWideScreen(Media), Expected) << Media;
    }
}

TEST(LargestCandidate, PicksByWidthThenDensityThenTheFirst) {
    const std::pair<std::string, std::string> Cases[] = {
        {"a.jpg 100w, b.jpg 300w, c.jpg 200w", "b.jpg"},
        {"a.jpg 2x, b.jpg 300w, c.jpg 3x", "b.jpg"},
        {"a.jpg, b.jpg 1.5x, c.jpg 1.5x", "b.jpg"},
        {"a.jpg 2x, b.jpg", "a.jpg"},
        {"a.jpg 0.5x, b.jpg", "b.jpg"},
        {"a.jpg, b.jpg", "a.jpg"},
        {"  single.jpg  ", "single.jpg"},
        // A comma inside an address belongs to it.
        {"a.jpg,b.jpg 2x", "a.jpg,b.jpg"},
        {"https://cdn.example.com/c_scale,w_400/p.jpg 400w, "
         "https://cdn.example.com/c_scale,w_800/p.jpg 800w",
         "https://cdn.example.com/c_scale,w_800/p.jpg"},
        {"a.jpg 100w 2x, b.jpg (extra, stuff) 200w", "b.jpg"},
        {"a.jpg 10q, b.jpg 1e1x", "b.jpg"},
        {"", ""},
        {" , ,, ", ""},
    };
    for (const auto& [SrcSet, Expected] : Cases) {
        EXPECT_EQ(LargestCandidate(SrcSet), Expected) << SrcSet;
    }
}

TEST(NamesPictureFile, LooksAtThePathBeforeQueryAndFragment) {
    for (const char* Yes : {"a.jpg", "A.JPEG", "/x/y.png?w=1", "z.GIF#t", "p.webp", "p.avif",
                            "p.bmp?x#y", "http://h/p.Jpg", "a.svg", "a.JPE"}) {
        EXPECT_TRUE(NamesPictureFile(Yes)) << Yes;
    }
    for (const char* No :
         {"a.jpg.html", "view?f=a.jpg", "page#a.png", "a.tiff", "jpg", "", "a.jpgx"}) {
        EXPECT_FALSE(NamesPictureFile(No)) << No;
    }
}

TEST(MorePictureExtension, NamesTodaysPictureTypes) {
    EXPECT_EQ(MorePictureExtension("image/webp"), ".webp");
    EXPECT_EQ(MorePictureExtension("IMAGE/AVIF"), ".avif");
    EXPECT_EQ(MorePictureExtension("image/svg+xml"), ".svg");
    EXPECT_EQ(MorePictureExtension("image/x-icon"), ".ico");
    EXPECT_EQ(MorePictureExtension("image/tiff"), ".tif");
    EXPECT_EQ(MorePictureExtension("image/jpeg"), "");
    EXPECT_EQ(MorePictureExtension("image/webpx"), "");
    EXPECT_EQ(MorePictureExtension(""), "");
}

} // namespace
