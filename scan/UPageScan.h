#pragma once

#include "platform/StringList.h"
#include "scan/ULazyValues.h"
#include "scan/UPageNames.h"
#include "scan/UPictureTypes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The wider scan of a page: the large pictures that responsive, lazy-loading and gallery pages
// keep outside the first src= of their <img> elements. The page is read in one pass by
// an HTML tokenizer, so that quoting, letter case, character references, comments, scripts
// and template content are taken as a browser takes them, and every value is resolved into an
// address as a browser resolves it.

// What one pass over a page found, every address resolved (see ResolveAddress) and each
// picture given once, in its largest rendition.
struct TPageScan {
    // The address the page's values were resolved against: the page's own, or its first
    // <base href>.
    std::string Base;
    // One address per picture, in page order, without two of the same AddressKey.
    std::vector<std::string> Pictures;
    // A smaller rendition of a picture and the larger one that stands for it in Pictures: the
    // src (or the placeholder src, or data-src) of an <img> that has a larger candidate, or a
    // thumbnail that a link to its full-size picture wraps.
    std::vector<std::pair<std::string, std::string>> Larger;
    // For each picture of Larger that a link wrapping a thumbnail stands for, the address the
    // link names and the thumbnail's own largest rendition (its srcset's largest candidate,
    // else its lazy value or its src): what the run fetches instead when the link's answer is
    // no picture (a wiki's "File:" page ends in ".png" too).
    std::vector<std::pair<std::string, std::string>> Fallbacks;
    // The <link rel=stylesheet> sheets and the @import targets of <style> elements, in page
    // order, once each.
    std::vector<std::string> Stylesheets;
    // What the page's markup holds, for the rules of its stylesheets (see ReadCss).
    TPageNames Names;
};

// Reads Page (UTF-8) at the address PageAddress. Picture addresses come from: <img> (src,
// srcset, data-src, data-original, data-lazy-src, data-srcset, data-lazy-srcset), <picture>
// with its <source> (srcset, data-srcset), <a href> naming a picture file, <meta> og:image,
// twitter:image and itemprop=image, <link rel=image_src> and <link rel=preload as=image>
// (href, imagesrcset), <video poster>, <input type=image src>, SVG <image href>/xlink:href,
// <object data> of a picture type or naming a picture file, data-bg, data-background-image
// and data-bgset on any element, JSON-LD "image" values, and the CSS of style attributes and
// of those rules of <style> elements that can match the page (see ReadCss). A lazy-loading
// attribute that holds no address (JSON, template text) counts only through the addresses of
// its JSON (see LazyAddress). Template content is left out. A set *Cancel ends the pass early
// with what it found so far.
TPageScan ScanPage(std::string_view Page, std::string_view PageAddress,
                   const std::atomic<bool>* Cancel = nullptr);

// The pictures of a style sheet: appends to Pictures every url() value of a property that
// takes a picture (background, background-image, border-image, border-image-source,
// list-style, list-style-image, mask, mask-image, content, cursor, and their -webkit- forms),
// every other url() that names a picture file, and the largest candidate of every image-set()
// (whatever its extension); to Imports, when given, the target of every @import. Values of
// @font-face are no pictures. With Names, a rule gives its pictures only when its selector
// can match the page. Values are unescaped but not resolved.
void ReadCss(std::string_view Css, std::vector<std::string>& Pictures,
             std::vector<std::string>* Imports = nullptr, const TPageNames* Names = nullptr);

// True when a CSS property (in lower case) takes only pictures as its url() values.
bool IsPictureProperty(std::string_view Property);
