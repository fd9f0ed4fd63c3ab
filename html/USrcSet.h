#pragma once

// The candidates of a srcset value and the largest of them, as a browser on the wide screen the
// scan takes a page for picks (1920 CSS pixels wide, one device pixel per CSS pixel).

#include <string>
#include <string_view>

// The largest valid candidate of a srcset value: by width descriptor, else by density (a
// candidate without one counts as 1x); the first of equals wins. Candidates the browser drops
// (an unknown, repeated or malformed descriptor, "0w", "2X") never win. Where a set mixes widths
// and densities, each width becomes a density by the slot size of Sizes (the element's "sizes"
// value; the full screen width when it is empty or names no size that applies). Empty when the
// value holds no valid candidate.
std::string LargestCandidate(std::string_view SrcSet, std::string_view Sizes);
std::string LargestCandidate(std::string_view SrcSet);

// The slot width in CSS pixels that a "sizes" value gives on the wide screen.
double SlotWidth(std::string_view Sizes);
