/*
 * Runs the picture-finding functions over pages, srcset values, addresses, settings lines and
 * media types written into the tests, and compares the results with exact values. The page tests
 * go through RunList, where the first scan fills a TStringList and AddMorePictures then appends to
 * the same list, so one expected list shows order, duplicates and omissions together. The later
 * tests call the smaller functions directly, table by table. Only the double-byte test sets a code
 * page, and it does so before its page is built and scanned.
 */
#include "app/UImages.h"
#include "app/UMorePictures.h"
#include "platform/CodePage.h"
#include "tests/support/CodePageGuard.h"
#include "tests/support/StringListEntries.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The references a run with the setting on takes from Page, before completion; Added receives
// the count the memo reports.
std::vector<std::string> RunList(std::string_view Page, int* Added = nullptr) {
    // One list serves both calls, and their order matters: AddMorePictures compares with the
    // entries already there and puts its own behind them. With /a.jpg listed, a data-src of /A.jpg
    // adds nothing.
    TStringList List;
    ListImages(Page, List);
    const int Count = AddMorePictures(Page, List);
    if (Added != nullptr) {
        *Added = Count;
    }
    return Entries(List);
}

struct TPageCase {
    const char* Name;
    std::string Page;
    // The whole list in order, first-scan entries included, even an empty one where that scan
    // yields it.
    std::vector<std::string> Expected;
};

// Markup as real sites write it. The references of the first scan come first and keep their
// places; the setting's follow in page order.
TEST(AddMorePictures, TakesTheLargePicturesOfRealMarkup) {
    // In the gallery, view.php?id=3 and archive.zip name no picture, the path of /photos/#top.jpg
    // ends before the fragment, and /PHOTOS/THUMBS/img_0003.JPG equals a listed thumbnail once
    // case is ignored; three thumbnails and four links remain. In the responsive case each source
    // gives one candidate: 2400w out of 800, 2400 and 1600, then 2x over 1x.
    const TPageCase Cases[] = {
        {"responsive picture with three sources",
         R"X(<figure class="hero"><picture>
  <source media="(min-width: 1200px)" type="image/webp"
          srcset="/img/hero-800.webp 800w, /img/hero-2400.webp 2400w, /img/hero-1600.webp 1600w">
  <source media="(min-width: 600px)" srcset="/img/hero-m.jpg 1x, /img/hero-m@2x.jpg 2x">
  <source srcset="/img/hero-s.jpg">
  <img src="/img/hero-400.jpg" srcset="/img/hero-400.jpg 400w,
       /img/hero-1200.jpg 1200w" sizes="100vw" alt="Harbour at dusk">
</picture></figure>)X",
         {"/img/hero-400.jpg", "/img/hero-2400.webp", "/img/hero-m@2x.jpg", "/img/hero-s.jpg",
          "/img/hero-1200.jpg"}},
        {"lazy-loading plugins with placeholders and a noscript copy",
         R"X(<img width="1024" height="768" src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" data-src="https://cdn.example.com/uploads/2023/05/photo-1024x768.jpg" data-srcset="https://cdn.example.com/uploads/2023/05/photo-300x225.jpg 300w, https://cdn.example.com/uploads/2023/05/photo.jpg 2048w, https://cdn.example.com/uploads/2023/05/photo-1024x768.jpg 1024w" class="lazyload" alt=""><noscript><img src="https://cdn.example.com/uploads/2023/05/photo-1024x768.jpg" alt=""></noscript>
<img class="lazy" data-original="/p/b.jpg" src="/p/grey.gif">
<img src="data:image/svg+xml,%3Csvg%20xmlns='http://www.w3.org/2000/svg'%3E%3C/svg%3E" data-lazy-src="/wp-content/uploads/c.png">)X",
         {"data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7",
          "https://cdn.example.com/uploads/2023/05/photo-1024x768.jpg", "/p/grey.gif",
          "data:image/svg+xml,%3Csvg%20xmlns=", "https://cdn.example.com/uploads/2023/05/photo.jpg",
          "/p/b.jpg", "/wp-content/uploads/c.png"}},
        {"thumbnail gallery",
         R"X(<ul class="gallery">
<li><a href="/photos/IMG_0001.JPG" title="1"><img src="/photos/thumbs/IMG_0001.jpg"></a>
<li><a href="/photos/IMG_0002.jpeg?size=full#view"><img src="/photos/thumbs/IMG_0002.jpg"></a>
<li><a href="/photos/view.php?id=3"><img src="/photos/thumbs/IMG_0003.jpg"></a>
<li><a href="/PHOTOS/THUMBS/img_0003.JPG">the thumbnail again</a>
<li><a href="/photos/archive.zip">all</a> <a href="/photos/#top.jpg">top</a>
<li><a href="//img.example.net/full/4.avif">4</a> <a href="/photos/5.bmp">5</a>
</ul>)X",
         {"/photos/thumbs/IMG_0001.jpg", "/photos/thumbs/IMG_0002.jpg",
          "/photos/thumbs/IMG_0003.jpg", "/photos/IMG_0001.JPG",
          "/photos/IMG_0002.jpeg?size=full#view", "//img.example.net/full/4.avif",
          "/photos/5.bmp"}},
        {"blog post with og:image, twitter:image and CSS backgrounds",
         R"X(<!DOCTYPE html><html><head>
<meta property="og:image" content="https://blog.example.org/wp-content/uploads/cover.jpg">
<meta name="twitter:image" content="  https://blog.example.org/wp-content/uploads/cover-tw.png  ">
<meta property="og:title" content="/not-a-picture.jpg">
<style>
.hero { background-image: url("/assets/hero-bg.jpg"); }
.icon { background: url(/assets/sprite.svg) no-repeat; }
.band { background: URL( '/assets/pattern.PNG?v=2' ); }
</style></head>
<body><div class="banner" style="background: url(&quot;/assets/banner.webp&quot;) center/cover"></div>
<article><img src="/assets/author.jpg" alt="author"></article></body></html>)X",
         {"/assets/author.jpg", "https://blog.example.org/wp-content/uploads/cover.jpg",
          "https://blog.example.org/wp-content/uploads/cover-tw.png", "/assets/hero-bg.jpg",
          "/assets/pattern.PNG?v=2", "/assets/banner.webp"}},
        {"capitals, entities, blanks and a duplicate of the first scan's entry",
         "<IMG SRC=\"/a.jpg\" SRCSET=\"/a-small.jpg 320w, /A-BIG.JPG 1280w\">\n"
         "<img src=/b.jpg DATA-SRC='/b&amp;c.jpg?x=1&#38;y=2&#x26;z=3'>\n"
         "<img src=\"/g.jpg\" data-src=\" /g big\tname\n.jpg \" data-original=\"/A.JPG\">\n"
         "<A HREF=\"/E.GIF\">e</A>",
         {"/a.jpg", "/b.jpg", "/g.jpg", "/A-BIG.JPG", "/b&c.jpg?x=1&y=2&z=3", "/g%20bigname.jpg",
          "/E.GIF"}},
        {"an unclosed quote swallows markup up to the next quote, as a browser reads it",
         R"X(<img src="/c.jpg" data-src="/d.jpg><p>caption</p><img src=" data-original="/e.jpg">
<a href="/f.png>f</a><a href=">g</a><a href="/h.png">h</a>)X",
         {"/c.jpg", "data-original=", "/d.jpg><p>caption</p><img%20src=", "/e.jpg", "/h.png"}},
        {"markup in comments, scripts and text areas gives the setting nothing (the first scan "
         "takes its own two entries there)",
         R"X(<!-- <img data-src="/c1.jpg"> --><script>var t = '<a href="/s1.jpg">';</script>
<textarea><img srcset="/t1.jpg 2x"></textarea><img src="/real.jpg" data-src="/lazy.jpg">)X",
         {"/c1.jpg", "", "/real.jpg", "/lazy.jpg"}},
        {"data: values, empty values and srcsets without candidates are left out",
         R"X(<img src="/x.jpg" data-src="" data-original=" DATA:image/png;base64,AAAA" srcset=" , ">
<div style="background:url(data:image/png;base64,AAAA)"></div>)X",
         {"/x.jpg"}},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(RunList(Case.Page), Case.Expected) << Case.Name;
    }
}

// The count must leave out both what the first scan found and what the setting met twice, or it
// would not match the growth of the list.
TEST(AddMorePictures, CountsOnlyWhatItAddedAndLeavesAPageWithoutExtrasAlone) {
    // Starts at a value no count can have, so the first check for 0 cannot pass on an untouched
    // variable.
    int Added = -1;
    EXPECT_EQ(RunList(R"X(<img src="/a.jpg" data-src="/A.jpg"><img src="/b.jpg">)X", &Added),
              (std::vector<std::string>{"/a.jpg", "/b.jpg"}));
    EXPECT_EQ(Added, 0);
    // Here the duplicate is one of the setting's own: data-src adds /c.jpg, then the link /C.JPG
    // matches it apart from case and is dropped, which leaves a count of 1.
    EXPECT_EQ(RunList(R"X(<img src="/a.jpg" data-src="/c.jpg"><a href="/C.JPG"></a>)X", &Added),
              (std::vector<std::string>{"/a.jpg", "/c.jpg"}));
    EXPECT_EQ(Added, 1);
    // The count must be written even for an empty page, since the variable still holds 1 from the
    // call before.
    EXPECT_EQ(RunList("", &Added), std::vector<std::string>{});
    EXPECT_EQ(Added, 0);
}

// The page is parsed in slices; a slice must end where the tokenizer stood in its data state,
// or markup inside a long script or comment would count, or a tag cut in two would be lost.
// The unclosed <b> in every block nests everything after it one level deeper.
TEST(AddMorePictures, FindsEveryReferenceOfALargeMisnestedPageInOrder) {
    std::string Page = "<html><body>";
    std::vector<std::string> Expected;
    for (int I = 0; I < 3000; ++I) {
        const std::string Name = "/p/" + std::to_string(I) + ".jpg";
        Page += "<div class=\"item\"><p>text <b>bold</p><a href=\"" + Name +
                "\" title=\"a long enough title to cross a slice boundary now and then\">x</a>"
                "</div>\n";
        Expected.push_back(Name);
        if (I == 1000) {
            // The link is plain text until the closing script tag and must not be taken. The 40000
            // filler characters keep it far from the opening tag, so parsing that started afresh
            // among them would see it as markup.
            Page += "<script>var s = '" + std::string(40000, 'x') +
                    "<a href=\"/in-script.jpg\">';</script>";
        }
        if (I == 2000) {
            // A run of dashes followed by a blank does not close a comment; here the final -->
            // does, so the link before it stays inside.
            Page += "<!-- " + std::string(70000, '-') + " <a href=\"/in-comment.jpg\"> -->";
        }
    }
    Page += "<img src=\"/last.jpg\" srcset=\"/last-2x.jpg 2x\"></body></html>";
    // The image stands last in the page, yet its src belongs to the first scan and so heads the
    // list; only the srcset's candidate goes to the end.
    Expected.insert(Expected.begin(), "/last.jpg");
    Expected.push_back("/last-2x.jpg");
    int Added = 0;
    EXPECT_EQ(RunList(Page, &Added), Expected);
    // 3000 links and one srcset candidate; /last.jpg came from the first scan and is not counted.
    EXPECT_EQ(Added, 3001);
}

TEST(AddMorePictures, KeepsDoubleByteTextOfTheCodePage) {
    // Named, so that it lives to the end of the test and covers the scan below; an unnamed
    // temporary would be gone by the next statement.
    const TCodePageGuard Gbk(CP_GBK);
    // "图片" in GBK: the trail byte 0x42 of the first character is the letter B, which must
    // not be folded when the references are compared.
    const std::string Picture = "\xCD\xBC\xC6\xAC";
    // Joined at run time, because in one literal the escape \xAC would swallow the b after it as a
    // further hex digit. The data-src differs from the src only in the case of that b, so it
    // counts as a duplicate.
    const std::string Page = "<img src=\"/" + Picture + "b.jpg\" data-src=\"/" + Picture +
                             "B.jpg\" srcset=\"/" + Picture + "2.jpg 2x\">";
    EXPECT_EQ(RunList(Page),
              (std::vector<std::string>{"/" + Picture + "b.jpg", "/" + Picture + "2.jpg"}));
}

TEST(LargestCandidate, PicksByWidthThenDensityThenTheFirst) {
    // A width beats any density: 300w wins over 3x. An entry without a descriptor counts as 1x, so
    // a plain b.jpg loses to 2x but beats 0.5x, and equal candidates go to the earlier one. 1e1x
    // is accepted as a density. A comma inside parentheses does not split an entry, and separators
    // alone yield an empty result.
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
    // Query and fragment are cut off before the ending is read, so /x/y.png?w=1 is judged by
    // /x/y.png, and case does not matter.
    for (const char* Yes : {"a.jpg", "A.JPEG", "/x/y.png?w=1", "z.GIF#t", "p.webp", "p.avif",
                            "p.bmp?x#y", "http://h/p.Jpg"}) {
        EXPECT_TRUE(NamesPictureFile(Yes)) << Yes;
    }
    // The whole last ending must match: a.jpg.html ends in html, jpgx is not jpg, and jpg alone
    // has no dot. svg is refused here although MorePictureExtension has an ending for it, so the
    // two functions do not cover the same types.
    for (const char* No :
         {"a.jpg.html", "view?f=a.jpg", "page#a.png", "a.svg", "a.tiff", "jpg", "", "a.jpgx"}) {
        EXPECT_FALSE(NamesPictureFile(No)) << No;
    }
}

TEST(MorePicturesOn, ReadsTheMoreLineIgnoringCaseAndSpaces) {
    // The first more line decides: More=1 before more=0 is on, the reverse is off. Blanks and tabs
    // around name and value are ignored, and of the values here only 1 turns the setting on.
    const std::pair<std::vector<std::string>, bool> Cases[] = {
        {{"save=/p/", "more=1"}, true},
        {{"MORE=1", "save=/p/"}, true},
        {{"More=1", "more=0"}, true},
        {{"more=0", "more=1"}, false},
        {{"more= 1"}, true},
        {{"more=1 "}, true},
        {{" more\t= 1"}, true},
        {{"more=yes"}, false},
        {{"more="}, false},
        {{"save=/p/"}, false},
        {{}, false},
    };
    for (const auto& [Lines, Expected] : Cases) {
        // Fresh for each case, as a more line left from an earlier case would come first and
        // decide.
        TStringList Settings;
        for (const std::string& Line : Lines) {
            Settings.Add(Line);
        }
        EXPECT_EQ(MorePicturesOn(Settings), Expected) << testing::PrintToString(Lines);
    }
}

// The type is matched whole and without regard to case: IMAGE/AVIF counts, image/webpx does not.
TEST(MorePictureExtension, NamesTodaysPictureTypes) {
    EXPECT_EQ(MorePictureExtension("image/webp"), ".webp");
    EXPECT_EQ(MorePictureExtension("IMAGE/AVIF"), ".avif");
    EXPECT_EQ(MorePictureExtension("image/svg+xml"), ".svg");
    EXPECT_EQ(MorePictureExtension("image/x-icon"), ".ico");
    EXPECT_EQ(MorePictureExtension("image/tiff"), ".tif");
    // An empty result does not mean that the type is no picture: jpeg gives one just as an unknown
    // type does, so a caller cannot tell the two apart by it.
    EXPECT_EQ(MorePictureExtension("image/jpeg"), "");
    EXPECT_EQ(MorePictureExtension("image/webpx"), "");
    EXPECT_EQ(MorePictureExtension(""), "");
}

} // namespace
