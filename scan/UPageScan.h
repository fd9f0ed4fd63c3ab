#pragma once

#include "platform/StringList.h"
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

// The element names, classes and ids a page's markup holds, to tell whether a rule of its CSS
// can match it. Each name is one bit of a table by its hash, so that a page of a million
// elements costs no more than a few instructions each: a name that shares its bit with one of
// the page can only make a rule count as matching.
class TPageNames {
public:
    void AddElement(std::string_view Name) { Add(Name, 1); }
    void AddClasses(std::string_view ClassList);
    void AddId(std::string_view Id) { Add(Id, 3); }

    // Whether some selector of a selector list can match an element of the page: every element
    // name (in any letter case), class and id of its last compound part occurs in the markup. A
    // part that names none of them (":root", "*", "&") matches, and so does an empty list.
    bool MayMatch(std::string_view SelectorList) const;

private:
    static constexpr size_t Bits = size_t{1} << 20;
    // FNV-1a over the name's bytes from a start of its kind.
    static uint64_t Start(uint64_t Kind) { return 14695981039346656037ull ^ Kind; }
    static uint64_t Step(uint64_t Hash, char C) {
        return (Hash ^ static_cast<uint8_t>(C)) * 1099511628211ull;
    }
    static uint64_t BitOf(uint64_t Hash) { return (Hash ^ (Hash >> 29)) & (Bits - 1); }
    static uint64_t Hash(std::string_view Name, uint64_t Kind) {
        uint64_t Value = Start(Kind);
        for (const char C : Name) {
            Value = Step(Value, C);
        }
        return Value;
    }
    void Set(uint64_t Hash) {
        if (FBits.empty()) {
            FBits.assign(Bits / 64, 0);
        }
        const uint64_t Bit = BitOf(Hash);
        FBits[Bit / 64] |= uint64_t{1} << (Bit % 64);
    }
    void Add(std::string_view Name, uint64_t Kind) { Set(Hash(Name, Kind)); }
    bool Has(std::string_view Name, uint64_t Kind) const;

    std::vector<uint64_t> FBits;
};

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

// What a lazy-loading attribute's value stands for: the value itself when it can be an address;
// for JSON, the address among its string values with the largest number for a key ("2x",
// "1024", "1600w"), else its first; the empty text for anything else (template text such as
// "{{ url }}" or "'+x+'", text with raw quotes, braces or angle brackets).
std::string LazyAddress(std::string_view Value);
