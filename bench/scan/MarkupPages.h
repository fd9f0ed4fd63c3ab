#pragma once

// Pages for the markup scan's benchmarks beside the generated ones of GeneratedPage.h: a
// realistic mix of today's page kinds, and pages shaped to make a markup reader slow.

#include <cstddef>
#include <string>

// One news article page, one shop listing and one gallery, each with the markup of today's
// sites (responsive pictures, lazy loading, JSON-LD, inline CSS, scripts, comments), one after
// the other and repeated to Size bytes.
inline std::string MixedPage(size_t Size) {
    std::string News =
        "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>City news</title>"
        "<meta property=\"og:image\" content=\"https://news.example/img/lead-1200.jpg\">"
        "<meta name=\"twitter:image\" content=\"https://news.example/img/lead-tw.jpg\">"
        "<link rel=stylesheet href=\"/css/site.css\"><link rel=preload as=image "
        "href=\"/img/lead-800.jpg\" imagesrcset=\"/img/lead-800.jpg 800w, /img/lead-1600.jpg "
        "1600w\"><style>.hero{background:url(/img/bg.jpg) center/cover}/* .x{url(/no.jpg)} "
        "*/.logo{background-image:image-set(url(/img/logo.png) 1x, url(/img/logo@2x.png) "
        "2x)}</style>"
        "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":"
        "\"NewsArticle\",\"headline\":\"Harbour\",\"image\":[\"https://news.example/img/"
        "lead-1x1.jpg\",\"https://news.example/img/lead-4x3.jpg\"]}</script>"
        "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push("
        "arguments)}if(a<b&&c>d){document.write('<img src=\"/track.gif\">')}</script></head>"
        "<body><header class=site-header><nav><ul>";
    for (int I = 0; I < 12; ++I) {
        News += "<li><a href=\"/section/" + std::to_string(I) + "\">Section " + std::to_string(I) +
                "</a></li>";
    }
    News += "</ul></nav></header><main><article><h1>The harbour at dusk</h1>";
    for (int I = 0; I < 8; ++I) {
        const std::string N = std::to_string(I);
        News += "<figure><picture><source media=\"(min-width: 1000px)\" type=\"image/avif\" "
                "srcset=\"/img/a" +
                N + "-1000.avif 1000w, /img/a" + N +
                "-2000.avif 2000w\">"
                "<source type=\"image/webp\" srcset=\"/img/a" +
                N + "-800.webp 800w\"><img src=\"/img/a" + N + "-400.jpg\" srcset=\"/img/a" + N +
                "-400.jpg 400w, /img/a" + N +
                "-800.jpg 800w\" sizes=\"(max-width: 600px) 100vw, 50vw\" alt=\"Photo " + N +
                "\" loading=lazy></picture><figcaption>A caption with &amp; and &eacute; " + N +
                "</figcaption></figure><p>" + std::string(600, 'n') + " <a href=\"/story/" + N +
                "\">more</a> &mdash; <b>bold</b> <i>it</i></p>"
                "<!-- ad slot " +
                N + " -->";
    }
    News += "</article><aside><video poster=\"/img/poster.jpg\" controls><source "
            "src=\"/v.mp4\" type=video/mp4></video></aside></main><footer>" +
            std::string(800, 'f') + "</footer></body></html>\n";

    std::string Shop = "<!DOCTYPE html><html><head><title>Shop</title><link rel=image_src "
                       "href=\"/p/share.jpg\"></head><body><div class=grid>";
    for (int I = 0; I < 40; ++I) {
        const std::string N = std::to_string(I);
        Shop +=
            "<div class=\"product-card\" data-id=\"" + N + "\"><a href=\"/product/" + N +
            "\" class=thumb><img class=lazyload src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" "
            "data-src=\"/p/" +
            N + "-600.jpg\" data-srcset=\"/p/" + N + "-300.jpg 300w, /p/" + N +
            "-600.jpg 600w, /p/" + N + "-1200.jpg 1200w\" alt=\"Item " + N +
            "\"></a>"
            "<div class=swatch data-bg=\"/p/" +
            N + "-swatch.png\"></div><h3>Item " + N + "</h3><span class=price>&euro;" + N +
            ".99</span><button onclick=\"add(" + N +
            ")\">Add</button><input type=image src=\"/p/buy.png\" alt=buy></div>\n";
    }
    Shop += "</div><template id=card><div class=product-card><img src=\"/p/tpl.jpg\"></div>"
            "</template><script>var cards = \"<div><img src='x.jpg'></div>\";</script></body>"
            "</html>\n";

    std::string Gallery = "<!DOCTYPE html><html><head><title>Gallery</title></head><body>"
                          "<table class=gallery>";
    for (int Row = 0; Row < 15; ++Row) {
        Gallery += "<tr>";
        for (int Col = 0; Col < 4; ++Col) {
            const std::string N = std::to_string(Row * 4 + Col);
            Gallery += "<td style=\"background:url(/g/bg" + N + ".jpg)\"><a href=\"/g/full/" + N +
                       ".jpg\" title=\"Picture " + N + "\"><img src=\"/g/thumb/" + N +
                       ".jpg\" width=200 height=150></a><br>Picture " + N + "</td>";
        }
        Gallery += "</tr>\n";
    }
    Gallery += "</table><svg width=10 height=10><image href=\"/g/mark.svg\"/></svg>"
               "<div data-bgset=\"/g/wall-s.jpg 600w, /g/wall-l.jpg 1800w\"></div></body></html>\n";

    const std::string Unit = News + Shop + Gallery;
    std::string Page;
    Page.reserve(Size + Unit.size());
    while (Page.size() < Size) {
        Page += Unit;
    }
    Page.resize(Size);
    return Page;
}

// The adversarial pages, each of Size bytes or a few more: what a tag, a value or a tag's
// attributes open is closed at the end, so that the scan meets the whole of it.
enum class TAdversarial {
    // <p><b class=cN>x without an end tag, each <b> with another attribute value: the shape
    // that makes a tree builder's list of active formatting elements grow with the page.
    avFormatting,
    // <div> inside <div>, never closed: 200 000 and more levels at 1 MiB.
    avNested,
    // One attribute value that fills the page, with references and quotes of the other kind.
    avLongValue,
    // One tag with as many attributes as fill the page, 100 000 and more, every tenth name
    // repeating an earlier one.
    avAttributes,
    // A comment that never ends, full of near-endings and markup.
    avComment,
    // A script that never ends, in and out of its escaped states.
    avScript,
};

inline std::string AdversarialPage(TAdversarial Kind, size_t Size) {
    std::string Page;
    Page.reserve(Size + 128);
    switch (Kind) {
    case TAdversarial::avFormatting:
        for (size_t I = 0; Page.size() < Size; ++I) {
            Page += "<p><b class=c" + std::to_string(I) + ">x";
        }
        break;
    case TAdversarial::avNested:
        while (Page.size() < Size) {
            Page += "<div>";
        }
        break;
    case TAdversarial::avLongValue:
        Page = "<img alt=\"";
        while (Page.size() < Size) {
            Page += "a long value &amp; 'quoted' text with /path/x.jpg ";
        }
        Page += "\" src=\"/x.jpg\">";
        break;
    case TAdversarial::avAttributes:
        Page = "<img";
        for (size_t I = 0; Page.size() < Size; ++I) {
            Page += " a" + std::to_string(I % 10 == 9 ? I / 2 : I) + "=v";
        }
        Page += ">";
        break;
    case TAdversarial::avComment:
        Page = "<!--";
        while (Page.size() < Size) {
            Page += "text - more -- text <!-- nested --! <img src=a.jpg> -> ";
        }
        break;
    case TAdversarial::avScript:
        Page = "<script>";
        while (Page.size() < Size) {
            Page +=
                "if (a < b) { x = '<!--<script>'; y = '</scrip' + 't>'; } --> <img src=a.jpg>\n";
        }
        break;
    }
    return Page;
}
