#pragma once

#include "platform/StringList.h"

#include <atomic>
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
    // The <link rel=stylesheet> sheets and the @import targets of <style> elements, in page
    // order, once each.
    std::vector<std::string> Stylesheets;
};

// Reads Page (UTF-8) at the address PageAddress. Picture addresses come from: <img> (src,
// srcset, data-src, data-original, data-lazy-src, data-srcset, data-lazy-srcset), <picture>
// with its <source> (srcset, data-srcset), <a href> naming a picture file, <meta> og:image,
// twitter:image and itemprop=image, <link rel=image_src> and <link rel=preload as=image>
// (href, imagesrcset), <video poster>, <input type=image src>, SVG <image href>/xlink:href,
// <object data> of a picture type or naming a picture file, data-bg, data-background-image
// and data-bgset on any element, JSON-LD "image" values, and the CSS of style attributes and
// <style> elements (see ReadCss). Template content is left out. A set *Cancel ends the pass
// early with what it found so far.
TPageScan ScanPage(std::string_view Page, std::string_view PageAddress,
                   const std::atomic<bool>* Cancel = nullptr);

// Reads a piece of CSS without its comments: appends the value of every url() that names a
// picture file and the largest candidate of every image-set() (whatever its extension) to
// Pictures, and the target of every @import to Imports when it is given. Values are unescaped
// but not resolved.
void ReadCss(std::string_view Css, std::vector<std::string>& Pictures,
             std::vector<std::string>* Imports = nullptr);

// The "image" values of a JSON-LD text, at any depth: a text, a list, or an object's
// contentUrl or url. Nothing for a text that is no JSON.
std::vector<std::string> JsonLdImages(std::string_view Json);

// True when a media query list matches the wide screen the scan takes a page for: a screen
// 1920 by 1080 CSS pixels at one device pixel per CSS pixel, in landscape, with a light colour
// scheme and a fine pointer that hovers. An empty list matches; a feature the scan does not
// know makes its query false.
bool MatchesWideScreen(std::string_view Media);

// The largest candidate of a srcset value: by width descriptor, else by density (a candidate
// without one counts as 1x), else the first; the first of equals wins. Empty when the value
// holds no candidate.
std::string LargestCandidate(std::string_view SrcSet);

// True when the path of Reference (before "?" and "#") ends in the extension of a picture
// file, in any letter case.
bool NamesPictureFile(std::string_view Reference);

// The extension the setting gives a picture of one of today's content types, or the empty
// text for any other type. The type is matched in any letter case.
std::string MorePictureExtension(std::string_view ContentType);
