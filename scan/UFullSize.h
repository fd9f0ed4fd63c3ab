#pragma once

// The original behind a scaled rendition: a table of site families, each of which knows how its
// sites name a smaller copy of a picture and how to name the picture itself.

#include "scan/UPictureSize.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the table makes of one found address.
struct TFullSize {
    // The row that matched, as the log and the tests name it.
    std::string_view Family;
    // The addresses to ask for in turn, best first: one to three, none equal to the found
    // address. They are final: a candidate never goes through the table again, since a second
    // rewrite would strip what a site's own naming keeps (the "-644x429" of a double size).
    std::vector<std::string> Candidates;
    // The rendition's size where the found address says it ("-640x215", "w_470", "220px",
    // "?w=318"); 0 for a side it does not give.
    TPictureSize Rendition;
};

// The candidates for the original behind Found, an absolute http or https address; empty when
// no row matches, or when the address is signed (a signature in its query, or in its path
// where a family puts one there), since a signed address answers for itself only.
std::optional<TFullSize> FullSizeOf(std::string_view Found);

// Whether a candidate whose first bytes are Head may stand in for the rendition: it must be a
// picture, and where the rule read the rendition's size, larger in at least one side of it. An
// SVG has no pixel size and always may; a picture whose size cannot be read may not then, as
// nothing shows it is larger.
bool OutgrowsRendition(const TFullSize& Rewrite, std::string_view Head);

// The names of the table's rows, in the order they are tried.
std::vector<std::string_view> FullSizeFamilies();
