/*
 * Checks the list of pictures that comes from joining two scans of a page, and the reading of
 * stylesheets. RunList takes the path of a run: ListImages reads the raw text, TPictureList holds
 * its completed references, and AddScan folds in what ScanPage found in the page converted to
 * UTF-8. Entries of the first scan keep their places, a better rendition takes over the place of a
 * lesser one, and further pictures follow at the end. Expected lists are compared whole, so they
 * also state this order. Tests of the wider scan alone call ScanPage, and those of stylesheets
 * call ReadCss.
 */
#include "html/UPageText.h"
#include "platform/CodePage.h"
#include "scan/UImages.h"
#include "scan/UPageScan.h"
#include "scan/UPictureList.h"
#include "tests/support/CodePageGuard.h"
#include "tests/support/StringListEntries.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string PageAddress = "http://example.com/a/page.html";
// This is PageAddress taken apart. The first scan is completed with these parts and the wider scan
// with the whole address, so the two have to be changed together, or one picture would get two
// addresses.
const TPageBase PageBase{"example.com", "80", "/a/page.html", "/a", "http"};
// The front of the expected addresses, without a closing slash, since the paths appended to it
// begin with one.
const std::string H = "http://example.com";

// The list a run with the setting on fetches for Page at PageAddress: the first scan's entries
// completed, folded with the setting's scan and the stylesheets' pictures Extra.
std::vector<std::string> RunList(std::string_view Page, TMergeCounts* Counts = nullptr,
                                 const std::vector<std::string>& Extra = {}) {
    TStringList References;
    ListImages(Page, References);
    TPictureList List;
    // The first scan's references have to be in the list before AddScan, which looks among them
    // for the places to fill.
    List.AddImages(References, PageBase);
    // ListImages above was given the bytes of the page as they are, but this scan gets UTF-8. A
    // name outside ASCII can thus reach the fold in two spellings.
    const TPageScan Scan = ScanPage(PageToUtf8(Page, ""), PageAddress);
    const TMergeCounts Made = List.AddScan(Scan, Extra);
    if (Counts != nullptr) {
        *Counts = Made;
    }
    return Entries(List.Addresses());
}

// Name is printed when a case fails. Expected is the complete list in order, so a surplus picture
// fails a case just as a missing one does.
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
    // Each of the 24 cells carries 1500 filler characters, which makes the table longer than 36000
    // characters. The element names take turns: cell 5 is a "th", since 5 % 4 is 1, and has the
    // background /cell/5.jpg.
    std::string Page = "<table width=600>";
    for (int I = 0; I < 24; ++I) {
        const std::string Name = "/cell/" + std::to_string(I) + ".jpg";
        const char* Tag[] = {"td", "th", "tr", "caption"};
        const std::string T = Tag[I % 4];
        Page += "<" + T + " style=\"background:url(" + Name + ")\">" + std::string(1500, 'x') +
                "</" + T + ">\n";
        // The expected addresses are collected in page order through the parameter, next to the
        // markup they belong to.
        Expected.push_back(H + Name);
    }
    return Page + "</table>";
}

TEST(MorePictures, FixesTheFaultsOfTheSlicedScan) {
    std::vector<std::string> Cells;
    // This call fills Cells, so it has to come before the table below copies them.
    const std::string Newsletter = NewsletterPage(Cells);
    // "图片" in UTF-8 and in GBK.
    const std::string Utf8 = "\xE5\x9B\xBE\xE7\x89\x87";
    const std::string Gbk = "\xCD\xBC\xC6\xAC";
    // The percent form of the six UTF-8 bytes. The UTF-8 page and the GBK page both have to arrive
    // at it.
    const std::string Encoded = "%E5%9B%BE%E7%89%87";
    // The raw strings carry the delimiter X because markup such as url(a.png)" holds the two
    // characters that would end a plain one. In the og:image case the first scan lists small.jpg,
    // the set puts big.jpg in its place, and the og:image then names the same address and adds
    // nothing. In the template case /t2.jpg comes from the first scan, which reads plain text,
    // while the wider scan skips the template and so offers neither /t.jpg nor /t3.jpg.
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
         "</style><p class=new style=\"/*url(/c.jpg)*/color:red\">",
         {H + "/new.png"}},
        {"template content",
         R"X(<template><a href="/t.jpg">t</a><img src="/t2.jpg" srcset="/t3.jpg 2x"></template>)X"
         R"X(<a href="/u.jpg">u</a>)X",
         {H + "/t2.jpg", H + "/u.jpg"}},
    });
}

// Most cases hold no img element, so the first scan finds nothing in them and the expected list is
// the work of the wider scan. Places that name a picture by their nature take any address, while
// links and other CSS properties need a picture extension.
TEST(MorePictures, TakesEverySource) {
    // Widths become densities by dividing through the size shown. At 400px a candidate of 1000w
    // has density 2.5 and beats the one of 2x, and at the 300px of the preload it has about 3.3.
    // Without sizes the picture counts as wide as the window, where 1000w falls below 2 and d2.jpg
    // wins. In data-bgset a bar separates the sets and the brackets hold a condition; the first
    // set fits, and its 1600w candidate is taken.
    ExpectLists({
        {"image-set() in style attributes, its largest candidate whatever its extension",
         R"X(<div style="background-image: image-set('s1.jpg' 1x, 's2' 2x)"></div>)X"
         R"X(<div style="background: -webkit-image-set(url(w1.webp) 1x, url(w3.webp) 3x, url(w2.webp) 2x)">)X",
         {H + "/a/s2", H + "/a/w3.webp"}},
        {"CSS url() of other properties only with a picture extension, .svg and .jpe included",
         R"X(<style>.a{--i:url("/i.SVG")} .b{--j:url(/j.jpe)} .c{behavior:url(/k.htc)})X"
         R"X( .d{--l:URL( '/l.png?v=2' )} .e{--m:url(/m\.jpg)}</style><p class="a b c d e">)X",
         {H + "/i.SVG", H + "/j.jpe", H + "/l.png?v=2", H + "/m.jpg"}},
        {"preload of a picture, by its largest candidate",
         R"X(<link rel="preload" as="image" href="p.jpg" imagesrcset="p-1.jpg 1x, p-2.jpg 2x">)X"
         R"X(<link rel=preload as=font href="f.jpg"><link rel="Preload" as="IMAGE" href="/q">)X",
         {H + "/a/p-2.jpg", H + "/q"}},
        {"video poster, input of type image, image_src and itemprop",
         R"X(<video poster="/v/123?w=2000"></video><input type="IMAGE" src="/btn"><input type=text src="/no.png">)X"
         R"X(<link rel="image_src" href="/share"><meta itemprop="image" content="/item">)X",
         {H + "/v/123?w=2000", H + "/btn", H + "/share", H + "/item"}},
        {"a set of widths and densities is read at the element's sizes",
         R"X(<img src="s.jpg" srcset="d.jpg 2x, w.jpg 1000w" sizes="(max-width: 600px) 100vw, 400px">)X"
         R"X(<img src="t.jpg" srcset="d2.jpg 2x, w2.jpg 1000w">)X"
         R"X(<link rel="preload" as="image" imagesrcset="p.jpg 2x, q.jpg 1000w" imagesizes="300px">)X",
         {H + "/a/w.jpg", H + "/a/d2.jpg", H + "/a/q.jpg"}},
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
    // The media cases fix the screen assumed by the scan: at least 800 pixels wide, less than
    // 2000, and landscape. In the lazy case the first scan lists grey.gif once for two images,
    // then ph.gif. real.jpg takes the place of grey.gif and big.jpg that of ph.gif, which leaves
    // none for real2.jpg, so it goes to the end. A link around two thumbnails replaces neither of
    // them and is added as a picture of its own.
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

// A wiki wraps each thumbnail in a link to the picture's page, whose path ends in ".png" too:
// the link stands for the picture, and the thumbnail's largest rendition is what the run falls
// back to when the link answers with a page.
TEST(MorePictures, KeepsTheThumbnailOfALinkToFallBackTo) {
    // Each pair holds the address of the link first and then the thumbnail to use in its stead. In
    // the wiki case the candidates are 1.5x and 2x, so the thumbnail is the one of 400px and not
    // the src.
    const struct {
        const char* Name;
        std::string Page;
        std::vector<std::pair<std::string, std::string>> Fallbacks;
    } Cases[] = {
        {"a wiki's thumbnail with its srcset",
         R"X(<a href="/wiki/File:Harbour.png" class="image"><img src="//upload.example.org/thumb/200px-Harbour.png")X"
         R"X( srcset="//upload.example.org/thumb/300px-Harbour.png 1.5x, //upload.example.org/thumb/400px-Harbour.png 2x"></a>)X",
         {{H + "/wiki/File:Harbour.png", "http://upload.example.org/thumb/400px-Harbour.png"}}},
        {"a thumbnail without a set falls back to its src",
         R"X(<a href="full/1.jpg"><img src="thumbs/1.jpg"></a>)X",
         {{H + "/a/full/1.jpg", H + "/a/thumbs/1.jpg"}}},
        {"a link around two pictures, around none, or to a page stands for no thumbnail",
         R"X(<a href="f/2.jpg"><img src="t/2a.jpg"><img src="t/2b.jpg"></a><a href="f/3.jpg">3</a>)X"
         R"X(<a href="/page"><img src="t/4.jpg" srcset="t/4-2.jpg 2x"></a>)X",
         {}},
    };
    for (const auto& Case : Cases) {
        // The wider scan is called directly, because the pairs belong to its result and do not
        // show in the list that RunList returns.
        const TPageScan Scan = ScanPage(Case.Page, PageAddress);
        EXPECT_EQ(Scan.Fallbacks, Case.Fallbacks) << Case.Name;
        // A fallback is of use only for an address that gets fetched, so each link of a pair has
        // to be among the pictures as well.
        for (const auto& [Link, Fallback] : Scan.Fallbacks) {
            EXPECT_NE(std::find(Scan.Pictures.begin(), Scan.Pictures.end(), Link),
                      Scan.Pictures.end())
                << Case.Name;
        }
    }
}

// "//host/path" takes the page's scheme wherever it stands; the first scan's entries with it.
TEST(MorePictures, GivesProtocolRelativeAddressesThePagesScheme) {
    // The order shows the fold. The first scan lists 1.gif, p.gif, q.gif and r.gif, and pictures
    // 2, 3 and 8 take the places of the last three. Pictures 4 to 7 have no entry to replace and
    // follow in page order, which is why 8 stands before 4.
    ExpectLists({
        {"every place a picture is named",
         R"X(<img src="//cdn.example/1.gif"><img src="/p.gif" srcset="//cdn.example/2.jpg 2x">)X"
         R"X(<img src="/q.gif" data-src="//cdn.example/3.jpg"><meta property="og:image" content="//cdn.example/4">)X"
         R"X(<div style="background-image:url(//cdn.example/5)"></div><video poster="//cdn.example/6"></video>)X"
         R"X(<a href="//cdn.example/7.png">7</a><picture><source srcset="//cdn.example/8.webp"><img src="/r.gif"></picture>)X",
         {"http://cdn.example/1.gif", "http://cdn.example/2.jpg", "http://cdn.example/3.jpg",
          "http://cdn.example/8.webp", "http://cdn.example/4", "http://cdn.example/5",
          "http://cdn.example/6", "http://cdn.example/7.png"}},
    });
    // The first scan's list alone, on a secure page.
    TStringList List;
    ListImages(R"X(<img src="//cdn.example/a.gif"><IMG SRC="//Cdn.example:8443/b.png">)X", List);
    // The page's port is the default of https and belongs to the page alone. The port 8443 is part
    // of the reference and stays, as does the capital letter of its host.
    CompleteAddresses(List, TPageBase{"example.com", "443", "/a/p.html", "/a", "https"});
    EXPECT_EQ(Entries(List), (std::vector<std::string>{"https://cdn.example/a.gif",
                                                       "https://Cdn.example:8443/b.png"}));
}

// The addresses have no picture extension, so the property alone decides whether one is taken.
TEST(MorePictures, TakesEveryValueOfAPicturePropertyWhateverItsName) {
    std::string Properties;
    std::vector<std::string> Expected;
    int N = 0;
    // The elements are declared as std::string because the names are joined with "+" below, which
    // does not work on two literals.
    for (const std::string Property :
         {"background", "background-image", "border-image", "border-image-source", "list-style",
          "list-style-image", "mask", "mask-image", "content", "cursor"}) {
        for (const std::string Prefix : {"", "-webkit-"}) {
            // The running number gives each of the 20 declarations an address of its own. A
            // repeated one would be dropped as a duplicate and hide a property that is not read.
            const std::string Name = "/api/res/" + std::to_string(++N) + "/YXBwaWQ9";
            Properties += "<i style=\"" + Prefix + Property + ": url(" + Name + ")\"></i>";
            Expected.push_back(H + Name);
        }
    }
    // In the second case the class names v and w are both on the page, so the selectors let the
    // rules through and the result depends on the property. --bg and filter are no picture
    // properties and their addresses have no extension, while the content of .w::after counts.
    ExpectLists({
        {"each property and its -webkit- form in a style attribute", Properties, Expected},
        {"in <style> rules, protocol-relative; url() of other properties and of @font-face not",
         R"X(<style>@font-face{font-family:F;src:url(/font/x2oj8id)} @import url(/sheet/a);)X"
         R"X( .v{background:url(//video.example.com/thumbnail/video/x2oj8id)} .w{--bg:url(/var/x)})X"
         R"X( .w{filter:url(/filter/f)} .w::after{content:url(/after/a)}</style><p class="v w">)X",
         {"http://video.example.com/thumbnail/video/x2oj8id", H + "/after/a"}},
    });
}

// A value is tried as JSON, and keys such as "1024w", "640" or "2x" rank the addresses in it, so
// b-1024.jpg wins over the others. A key without a size, such as "default", leaves the first
// address. Where a lazy value is not an address, the next source is used: data-lazy-src gives way
// to data-src, data-srcset to srcset, and in the end src remains.
TEST(MorePictures, ReadsLazyValuesOnlyWhenTheyAreAddresses) {
    const struct {
        const char* Name;
        std::string Page;
        std::vector<std::string> Pictures;
    } Cases[] = {
        {"JSON in a lazy attribute: its largest rendition, else its first address",
         R"X(<img data-src="{&quot;default&quot;:&quot;//img.example.com/a.png&quot;}" src="http://img.example.com/a0.png">)X"
         R"X(<img data-src='{"320":"/b-320.jpg","1024w":"/b-1024.jpg","640":"/b-640.jpg"}' src="/b.gif">)X"
         R"X(<img data-srcset='[{"1x":"/c-1.jpg"},{"2x":"/c-2.jpg"}]' src="/c.gif">)X",
         {"http://img.example.com/a.png", H + "/b-1024.jpg", H + "/c-2.jpg"}},
        {"template text and raw quotes neither replace src nor are asked for",
         R"X(<img data-src="{{ item.url }}" src="/d.jpg"><img data-original="'+x.src+'" src="/e.jpg">)X"
         R"X(<img data-lazy-src="${url}" data-src="/f-real.jpg" src="/f.gif"><div data-bg="{bg}"></div>)X"
         R"X(<img data-srcset="<%= set %>" srcset="/g-2.jpg 2x" src="/g.jpg"><img data-src='{"x": 3}' src="/h.jpg">)X",
         {H + "/d.jpg", H + "/e.jpg", H + "/f-real.jpg", H + "/g-2.jpg", H + "/h.jpg"}},
    };
    // Only the wider scan is asked, so that text the first scan takes from "data-src=" does not
    // appear in these results.
    for (const auto& Case : Cases) {
        EXPECT_EQ(ScanPage(Case.Page, PageAddress).Pictures, Case.Pictures) << Case.Name;
    }
    // The first list reads "src=" inside "data-src=" and holds the text; the fold puts the
    // picture in its place.
    ExpectLists({
        {"the first list's entry of a lazy attribute's text",
         R"X(<img data-src="{&quot;default&quot;:&quot;//img.example.com/a.png&quot;}" src="http://img.example.com/a.png">)X"
         R"X(<img data-src="{{ item.url }}" src="/d.jpg">)X",
         {"http://img.example.com/a.png", H + "/d.jpg"}},
    });
}

TEST(MorePictures, TakesTheRulesThatCanMatchThePage) {
    // In "#main .card:hover" the last part is .card:hover, and the page has the class card, so the
    // rule counts whatever its state. One fitting selector of a comma list is enough, and a class
    // inside :not() need not exist. Element names match in any case, "*" matches, and body does
    // too although no body tag is written. In the second case article.hero fails because both
    // names are required, and .icon because it stands only inside a template.
    ExpectLists({
        {"rules whose last compound part names what the page holds",
         R"X(<style>.hero{background:url(/1.jpg)} #main .card:hover{background:url(/2.jpg)})X"
         R"X( div.teaser > a.more::before{content:url(/3.png)} SECTION{background:url(/4.jpg)})X"
         R"X( :root{--x:0} *{cursor:url(/5.cur)} body{background:url(/6.jpg)} .md\:flex{background:url(/7.jpg)})X"
         R"X( .missing, .hero .x, .card{background:url(/8.jpg)} .a:not(.nowhere){background:url(/9.jpg)}</style>)X"
         R"X(<div class="hero  card" id=main><section><a class="more">m</a><i class="md:flex a"></i></section></div>)X",
         {H + "/1.jpg", H + "/2.jpg", H + "/3.png", H + "/4.jpg", H + "/5.cur", H + "/6.jpg",
          H + "/7.jpg", H + "/8.jpg", H + "/9.jpg"}},
        {"rules for elements, classes and ids the page lacks give nothing; inline styles always",
         R"X(<style>.gallery-item{background:url(/no1.jpg)} #sidebar{background:url(/no2.jpg)})X"
         R"X( article.hero{background:url(/no3.jpg)} .hero .icon{background:url(/no4.jpg)})X"
         R"X( @media screen{.promo{background:url(/no5.jpg)}}</style>)X"
         R"X(<div class="hero" style="background:url(/inline.jpg)"><template><i class="icon"></i></template></div>)X",
         {H + "/inline.jpg"}},
    });
}

// The first scan's list sends its references as written; what the wider scan adds compares
// without dot segments.
TEST(MorePictures, ComparesAddressesWithoutDotSegments) {
    // In /test/../../gazou/a.jpg the first ".." removes test and the second stops at the root, so
    // it equals the link /gazou/a.jpg, which adds nothing. The entry itself keeps its dots. From
    // /a/ the link ../gazou/./b.jpg comes to /gazou/b.jpg, which is also listed already.
    ExpectLists({
        {"a reference with dot segments and its clean form are one picture",
         R"X(<img src="/test/../../gazou/a.jpg"><a href="/gazou/a.jpg">a</a><a href="../gazou/./b.jpg">b</a>)X"
         R"X(<img src="/gazou/b.jpg">)X",
         {H + "/test/../../gazou/a.jpg", H + "/gazou/b.jpg"}},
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
    // hero-1920.webp and full/1.jpg take the places of hero-320.jpg and the thumbnail. The
    // placeholder keeps its own entry, so lazy.jpg has none to replace and comes last, after the
    // link that follows it on the page.
    EXPECT_EQ(RunList(Page), (std::vector<std::string>{H + "/a/hero-1920.webp",
                                                       CompleteAddress(Placeholder, PageBase),
                                                       H + "/a/full/1.jpg", H + "/a/lazy.jpg"}));
}

TEST(MorePictures, CountsWhatItAddedAndReplaced) {
    TMergeCounts Counts;
    // /A.jpg takes the place of /a.jpg and is the one replacement, since names that differ in case
    // are separate pictures. /c.png from the link and d.jpg from the stylesheets are the two
    // additions. The /c.png among the stylesheets' pictures is in the list by then and is not
    // counted again.
    EXPECT_EQ(
        RunList(R"X(<img src="/a.jpg" data-src="/A.jpg"><img src="/b.jpg"><a href="/c.png">)X",
                &Counts, {H + "/c.png", "http://sheet.example/d.jpg"}),
        (std::vector<std::string>{H + "/A.jpg", H + "/b.jpg", H + "/c.png",
                                  "http://sheet.example/d.jpg"}));
    EXPECT_EQ(Counts.Added, 2);
    EXPECT_EQ(Counts.Replaced, 1);
    // The same Counts is passed on purpose: a run overwrites it, so an empty page has to bring
    // both numbers back to zero and not leave the earlier ones.
    EXPECT_EQ(RunList("", &Counts), std::vector<std::string>{});
    EXPECT_EQ(Counts.Added + Counts.Replaced, 0);
}

TEST(MorePictures, KeepsTheFirstScansEntriesOfADoubleByteCodePage) {
    // The guard spans the whole test, because the first scan reads the page's bytes by the active
    // code page.
    const TCodePageGuard Gbk(CP_GBK);
    const std::string Picture = "\xCD\xBC\xC6\xAC";
    const std::string Page =
        "<meta charset=gbk><img src=\"/" + Picture + "b.jpg\"><a href=\"/" + Picture + "B.jpg\">";
    // The image keeps the GBK bytes of the first scan, and its percent-encoded form does not
    // appear as a second entry. The link differs from it in the case of one letter, so it is
    // another picture and is added in UTF-8 percent form.
    EXPECT_EQ(RunList(Page), (std::vector<std::string>{H + "/" + Picture + "b.jpg",
                                                       H + "/%E5%9B%BE%E7%89%87B.jpg"}));
}

TEST(MorePictures, LeavesScriptsCommentsAndTextAreasAlone) {
    // The hidden addresses stand in links, which the first scan does not list, so the result tells
    // what the wider scan skips. In the second case the first href runs on to the quote of the
    // next one. Its value then ends in "href=" and not in .jpg, so it is no link to a picture
    // file.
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

// ReadCss returns addresses as the stylesheet writes them, without completing them, and keeps
// imported sheets apart from pictures. In an image-set 96dpi equal 1x, so 192dpi counts as 2x and
// b.png wins over the candidate of 1.5x; a candidate without a resolution counts as 1x. The escape
// \41 and the blank that ends it become "A". An address within a quoted text is not taken, nor is
// a url( that never closes, while an unclosed comment costs nothing before it.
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
        // Both vectors are new for each case, so nothing found in one stylesheet can satisfy the
        // next.
        std::vector<std::string> Pictures;
        std::vector<std::string> Imports;
        ReadCss(Case.Css, Pictures, &Imports);
        EXPECT_EQ(Pictures, Case.Pictures) << Case.Css;
        EXPECT_EQ(Imports, Case.Imports) << Case.Css;
    }
}

// A stylesheet's rules, told by the names of the page that links it.
TEST(ReadCss, TakesOnlyTheRulesThatCanMatchThePageWhenGivenItsNames) {
    // The scan is kept in a variable because ReadCss is handed a pointer to its names.
    const TPageScan Scan =
        ScanPage(R"X(<ul id="nav"><li class="item active">x</li></ul>)X", PageAddress);
    // The page has ul, li, the id nav and the classes item and active. "#nav li.active" and "ul >
    // LI" end in parts it can match. ".item.gone" lacks the class gone, and "table td" lacks the
    // element td.
    const std::string Css =
        "#nav li.active{list-style-image:url(/a)} .item.gone{background:url(/b)}"
        " ul > LI{background:url(/c)} table td{background:url(/d)}"
        " @font-face{src:url(/e.svg)}";
    std::vector<std::string> Pictures;
    // The null pointer says that the imports are not wanted; the last argument switches on the
    // choice by names.
    ReadCss(Css, Pictures, nullptr, &Scan.Names);
    EXPECT_EQ(Pictures, (std::vector<std::string>{"/a", "/c"}));
    Pictures.clear();
    // Without names no rule is left out for its selector, so /b and /d appear too. /e.svg stays
    // out in both calls despite its extension, because it belongs to a @font-face.
    ReadCss(Css, Pictures);
    EXPECT_EQ(Pictures, (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
}

} // namespace
