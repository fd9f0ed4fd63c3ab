// The run's one list of pictures and the key that tells two addresses of one picture.

#include "scan/UPictureList.h"

#include "html/UAddresses.h"
#include "platform/CodePage.h"

std::string PictureKey(std::string_view Address) {
    std::string Key = AddressKey(Address);
    const size_t Colon = Key.find("://");
    if (Colon == std::string::npos) {
        return Key;
    }
    const size_t PathStart = Key.find_first_of("/?#", Colon + 3);
    // A host that ends the key, or that a query or fragment follows directly, has no path to
    // clean.
    if (PathStart == std::string::npos || Key[PathStart] != '/') {
        return Key;
    }
    const size_t PathEnd = Key.find_first_of("?#", PathStart);
    const std::string_view Path = std::string_view(Key).substr(
        PathStart, PathEnd == std::string::npos ? std::string::npos : PathEnd - PathStart);
    if (Path.find("/.") == std::string_view::npos) {
        return Key;
    }
    return Join({std::string_view(Key).substr(0, PathStart), RemoveDotSegments(Path),
                 PathEnd == std::string::npos ? std::string_view()
                                              : std::string_view(Key).substr(PathEnd)});
}

// emplace leaves an existing key with its first entry, so a later duplicate never redirects a
// lookup.
bool TPictureList::Know(std::string Key, int Entry) {
    return FKeys.emplace(std::move(Key), Entry).second;
}

void TPictureList::AddImages(const TStringList& References, const TPageBase& Page) {
    FEntries.reserve(FEntries.size() + static_cast<size_t>(References.Count()));
    for (int I = 0; I < References.Count(); ++I) {
        FEntries.push_back(
            {References[I], CompleteAddress(References[I], Page), TFinder::fnImg, {}});
    }
}

// Starts where the last call stopped, so repeated calls are cheap. Know's result is ignored
// because duplicates of the first scan stay listed; their shared key names the earliest of them.
void TPictureList::KnowImages() {
    const bool Utf8 = AnsiCodePage() == CP_UTF8;
    for (; FKnown < FEntries.size(); ++FKnown) {
        const std::string& Address = FEntries[FKnown].Address;
        Know(PictureKey(Utf8 ? Address : AnsiToUtf8(Address)), static_cast<int>(FKnown));
    }
}

TMergeCounts TPictureList::AddScan(const TPageScan& Scan, const std::vector<std::string>& Extra) {
    KnowImages();
    const bool Utf8 = AnsiCodePage() == CP_UTF8;
    TMergeCounts Counts;
    // The first scan's entries are known by their completed addresses; the wider scan names its
    // smaller renditions as a browser resolves the same references, against the page's <base>.
    const TAddressResolver Resolver(Scan.Base);
    for (int I = 0; I < Count(); ++I) {
        const TPictureEntry& Entry = FEntries[static_cast<size_t>(I)];
        if (Entry.Finder == TFinder::fnImg && !Trim(Entry.Reference).empty()) {
            std::string Resolved =
                Resolver.Resolve(Utf8 ? Entry.Reference : AnsiToUtf8(Entry.Reference));
            if (!Resolved.empty()) {
                // This is a second key for the same entry, beside the one KnowImages gave it, so
                // Scan.Larger can find it under either address.
                Know(PictureKey(Resolved), I);
            }
        }
    }
    std::vector<bool> Replaced(FEntries.size(), false);
    for (const auto& [Smaller, Larger] : Scan.Larger) {
        const auto Found = FKeys.find(PictureKey(Smaller));
        // Brought is tested before Replaced is indexed, since -1 cast to size_t would lie far
        // outside the vector.
        if (Found == FKeys.end() || Found->second == Brought ||
            Replaced[static_cast<size_t>(Found->second)]) {
            continue;
        }
        // A larger rendition that the list holds already, or that an earlier entry took, is
        // fetched there.
        const int Entry = Found->second;
        // With entry 0 at a-300.jpg and a larger a-1200.jpg, the keys become a-300.jpg for 0 and
        // a-1200.jpg for Brought. AddFound then skips both addresses, so the picture is not
        // appended a second time.
        if (!Know(PictureKey(Larger), Brought)) {
            continue;
        }
        Replaced[static_cast<size_t>(Entry)] = true;
        FEntries[static_cast<size_t>(Entry)].Address = Larger;
        FEntries[static_cast<size_t>(Entry)].Finder = TFinder::fnWider;
        ++Counts.Replaced;
    }
    const size_t Before = FEntries.size();
    Counts.Added = AddFound(Scan.Pictures, TFinder::fnWider) + AddFound(Extra, TFinder::fnWider);
    if (!Scan.Fallbacks.empty()) {
        std::unordered_map<std::string, std::string_view> Links;
        for (const auto& [Link, Fallback] : Scan.Fallbacks) {
            // The views point into Scan.Fallbacks, which outlives this map. For a link given twice
            // the first fallback stays.
            Links.emplace(PictureKey(Link), Fallback);
        }
        for (size_t I = 0; I < FEntries.size(); ++I) {
            // Older entries that kept their address get no fallback. Testing I < Before first also
            // keeps the index within Replaced, which has no slots for entries appended above.
            if (I < Before && !Replaced[I]) {
                continue;
            }
            if (const auto Found = Links.find(PictureKey(FEntries[I].Address));
                Found != Links.end()) {
                FEntries[I].Fallback = Found->second;
            }
        }
    }
    return Counts;
}

int TPictureList::AddFound(const std::vector<std::string>& Addresses, TFinder Finder) {
    KnowImages();
    int Added = 0;
    for (const std::string& Address : Addresses) {
        // Count() is the index the new entry is about to get, so the key must be added before
        // push_back.
        if (Know(PictureKey(Address), Count())) {
            FEntries.push_back({{}, Address, Finder, {}});
            // The entry is keyed already. Without this step the next KnowImages would visit it
            // again and could convert its address as if it were ANSI text.
            ++FKnown;
            ++Added;
        }
    }
    return Added;
}

TStringList TPictureList::Addresses() const {
    TStringList List;
    for (const TPictureEntry& Entry : FEntries) {
        List.Add(Entry.Address);
    }
    return List;
}
