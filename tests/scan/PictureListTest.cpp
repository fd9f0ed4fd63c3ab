// The run's one list of pictures: the first scan's entries as that scan lists them, and every
// later find added once, whoever found it.

#include "scan/UPictureList.h"
#include "tests/support/StringListEntries.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const TPageBase Page{"example.org", "80", "/g/page.html", "/g", "http"};

TStringList Lines(const std::vector<std::string>& Texts) {
    TStringList List;
    for (const std::string& Text : Texts) {
        List.Add(Text);
    }
    return List;
}

TEST(PictureList, TheFirstScanStaysAsItListsAndLaterFindsComeOnce) {
    TPictureList List;
    // The first scan compares references, so two that complete alike both stay, and a
    // reference with dot segments is asked for as written.
    List.AddImages(Lines({"a.png", "/g/a.png", "#top", "x/../../b.jpg"}), Page);
    // Of the eight, three are known: a.png in another case of scheme and host, the second A.png,
    // and b.jpg, since /g/x/../../b.jpg comes down to /b.jpg. A.png, the https address, the one on
    // port 8080, and c.png with ?X and with ?x are new, which makes 5.
    const int Added = List.AddFound({"HTTP://example.ORG/g/a.png", "http://example.org/g/A.png",
                                     "https://example.org/g/a.png", "http://example.org/g/A.png",
                                     "http://example.org:8080/a.png", "http://example.org/b.jpg",
                                     "http://EXAMPLE.org/c.png?X", "http://example.org/c.png?x"},
                                    TFinder::fnBrowser);
    EXPECT_EQ(Added, 5);
    // Later finds follow the first scan in the order given and keep their own spelling:
    // EXAMPLE.org stays in capitals although its case does not count in comparisons.
    EXPECT_EQ(Entries(List.Addresses()),
              (std::vector<std::string>{
                  "http://example.org/g/a.png", "http://example.org/g/a.png", "#top",
                  "http://example.org/g/x/../../b.jpg", "http://example.org/g/A.png",
                  "https://example.org/g/a.png", "http://example.org:8080/a.png",
                  "http://EXAMPLE.org/c.png?X", "http://example.org/c.png?x"}));
    EXPECT_EQ(List.Entry(0).Reference, "a.png");
    EXPECT_EQ(List.Entry(0).Finder, TFinder::fnImg);
    // A later find arrives as a complete address, so it has no reference as written on the page.
    EXPECT_EQ(List.Entry(4).Reference, "");
    EXPECT_EQ(List.Entry(4).Finder, TFinder::fnBrowser);
}

TEST(PictureList, AThumbnailReplacedByItsLargerRenditionIsNotListedAgain) {
    TPictureList List;
    List.AddImages(Lines({"thumb.jpg"}), Page);
    TPageScan Scan;
    Scan.Base = "http://example.org/g/page.html";
    Scan.Larger = {{"http://example.org/g/thumb.jpg", "http://example.org/g/full.jpg"}};
    Scan.Pictures = {"http://example.org/g/full.jpg", "http://example.org/g/other.jpg"};
    // The larger picture takes the thumbnail's place, so full.jpg is already listed when Pictures
    // names it again. Only other.jpg counts as added, and its second spelling with a dot segment
    // adds nothing.
    const TMergeCounts Counts = List.AddScan(Scan, {"http://example.org/g/./other.jpg"});
    EXPECT_EQ(Counts.Replaced, 1);
    EXPECT_EQ(Counts.Added, 1);
    // The browser asks for the thumbnail the page shows and for the full picture again.
    EXPECT_EQ(
        List.AddFound({"http://example.org/g/thumb.jpg", "http://example.org/g/sub/../full.jpg"},
                      TFinder::fnBrowser),
        0);
    // The thumbnail is gone from the addresses, yet the call above still returned 0 for it: a
    // replaced address must stay known.
    EXPECT_EQ(Entries(List.Addresses()),
              (std::vector<std::string>{"http://example.org/g/full.jpg",
                                        "http://example.org/g/other.jpg"}));
}

TEST(PictureKey, ComparesSchemeAndHostWithoutCaseAndPathsWithoutDotSegments) {
    // The first pair climbs above the root, where the extra .. is dropped. In the second only the
    // path loses its dot segment; the query keeps /../ as written.
    const std::pair<const char*, const char*> Same[] = {
        {"http://Example.org/test/../../gazou/a.jpg", "http://example.org/gazou/a.jpg"},
        {"HTTP://example.org/./a.jpg?x=/../y", "http://example.org/a.jpg?x=/../y"},
        {"http://example.org", "http://EXAMPLE.org"},
    };
    for (const auto& [A, B] : Same) {
        EXPECT_EQ(PictureKey(A), PictureKey(B)) << A;
    }
    EXPECT_NE(PictureKey("http://example.org/A.jpg"), PictureKey("http://example.org/a.jpg"));
    EXPECT_NE(PictureKey("http://example.org/a.jpg?x=/../y"),
              PictureKey("http://example.org/a.jpg?y"));
}

} // namespace
