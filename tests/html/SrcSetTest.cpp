// The largest candidate of srcset values.

#include "html/USrcSet.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(LargestCandidate, PicksByWidthThenDensityThenTheFirst) {
    const std::pair<std::string, std::string> Cases[] = {
        {"a.jpg 100w, b.jpg 300w, c.jpg 200w", "b.jpg"},
        {"a.jpg 2x, b.jpg 300w, c.jpg 3x", "b.jpg"},
        {"a.jpg, b.jpg 1.5x, c.jpg 1.5x", "b.jpg"},
        {"a.jpg 2x, b.jpg", "a.jpg"},
        {"a.jpg 0.5x, b.jpg", "b.jpg"},
        {"a.jpg, b.jpg", "a.jpg"},
        {"  single.jpg  ", "single.jpg"},
        // A comma inside an address belongs to it.
        {"a.jpg,b.jpg 2x", "a.jpg,b.jpg"},
        {"https://cdn.example.com/c_scale,w_400/p.jpg 400w, "
         "https://cdn.example.com/c_scale,w_800/p.jpg 800w",
         "https://cdn.example.com/c_scale,w_800/p.jpg"},
        {"a.jpg 100w 2x, b.jpg (extra, stuff) 200w", "b.jpg"},
        {"a.jpg 10q, b.jpg 1e1x", "b.jpg"},
        {"", ""},
        {" , ,, ", ""},
    };
    for (const auto& [SrcSet, Expected] : Cases) {
        EXPECT_EQ(LargestCandidate(SrcSet), Expected) << SrcSet;
    }
}

} // namespace
