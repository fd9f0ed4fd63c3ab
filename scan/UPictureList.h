#pragma once

// The run's one list of pictures: what the first scan, the wider scan and the browser found,
// each picture once, in the order found.

#include "scan/UImages.h"
#include "scan/UPageScan.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Who found a picture.
enum class TFinder { fnImg, fnWider, fnBrowser };

struct TPictureEntry {
    // As the page wrote it, in the ANSI code page; empty for a find that has no reference of
    // the page (a stylesheet's, the browser's).
    std::string Reference;
    // What the run asks for.
    std::string Address;
    TFinder Finder{TFinder::fnImg};
    // Where the address is a link's full-size picture standing for a thumbnail it wraps: the
    // thumbnail's own largest rendition, which the run asks for when the link's answer is no
    // picture.
    std::string Fallback;
};

// What a fold of the wider scan did to the list.
struct TMergeCounts {
    // Entries appended after the first scan's.
    int Added{0};
    // Entries of the first scan that now hold a larger rendition.
    int Replaced{0};
};

// The form in which two addresses name the same picture: AddressKey of the address with the dot
// segments of its path removed.
std::string PictureKey(std::string_view Address);

class TPictureList {
public:
    // The first scan's references, each completed into the address of the page at Page. They are
    // kept as the first scan keeps them (which compares references, not addresses), so that the
    // list the run starts from is that scan's list.
    void AddImages(const TStringList& References, const TPageBase& Page);
    // Folds a wider scan in: an entry whose reference (resolved against the scan's base) or whose
    // address is the smaller rendition of a picture of Scan.Larger takes the larger one's address
    // in its place (each entry once), and with it the wider scan as its finder; the scan's
    // pictures, then Extra (the stylesheets'), are appended unless the list knows them. Entries
    // that now hold a link of Scan.Fallbacks take its fallback.
    TMergeCounts AddScan(const TPageScan& Scan, const std::vector<std::string>& Extra = {});
    // Appends the browser's finds that the list does not know; returns how many.
    int AddFound(const std::vector<std::string>& Addresses, TFinder Finder);

    int Count() const { return static_cast<int>(FEntries.size()); }
    // The address the run asks for.
    const std::string& operator[](int I) const { return FEntries[static_cast<size_t>(I)].Address; }
    const TPictureEntry& Entry(int I) const { return FEntries[static_cast<size_t>(I)]; }
    // Every address, in list order: the lines of "url.txt".
    TStringList Addresses() const;

private:
    // Adds Key for entry Entry; false when the list knows Key already.
    bool Know(std::string Key, int Entry);
    // Keys the first scan's entries by their addresses. A run without a later scan never
    // compares them, so a page of many pictures costs no key until one does.
    void KnowImages();

    std::vector<TPictureEntry> FEntries;
    // Every key the list has met, each with the entry it names (Brought for a larger rendition
    // that took an entry's place), so that a picture once listed is never listed again, under
    // its first address or its replacement.
    std::unordered_map<std::string, int> FKeys;
    static constexpr int Brought = -1;
    // The entries whose addresses are keyed: all up to here.
    size_t FKnown{0};
};
