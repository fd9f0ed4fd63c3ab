#pragma once

// The candidates of a srcset value and the largest of them, as a browser on a wide screen picks.

#include <string>
#include <string_view>

// The largest candidate of a srcset value: by width descriptor, else by density (a candidate
// without one counts as 1x), else the first; the first of equals wins. Empty when the value
// holds no candidate.
std::string LargestCandidate(std::string_view SrcSet);
