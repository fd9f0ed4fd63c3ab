// Media queries on the wide screen the scan takes a page for.

#include "html/UMediaQueries.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(MatchesWideScreen, EvaluatesQueriesFor1920By1080) {
    // Lengths in em and rem count 16 pixels, so 120em is exactly 1920 and still meets max-width,
    // while 60rem is 960. The limits are inclusive: 1920 passes and 1921 fails. A comma means
    // "or", so the print list holds through its second query, and "not" turns round the whole
    // query after it.
    const std::pair<const char*, bool> Cases[] = {
        {"", true},
        {"(min-width: 1200px)", true},
        {"(min-width: 1921px)", false},
        {"(max-width: 799px)", false},
        {"(max-width: 120em)", true},
        {"screen and (min-width: 60rem) and (max-width: 1920px)", true},
        {"only screen and (orientation: portrait)", false},
        {"print", false},
        {"print, (min-width: 100px)", true},
        {"not print", true},
        {"not all and (min-width: 800px)", false},
        {"(min-resolution: 2dppx)", false},
        {"(-webkit-min-device-pixel-ratio: 1)", true},
        {"(prefers-color-scheme: dark)", false},
        {"(monochrome)", false},
        {"(min-width: 1921px), (max-width: 30em)", false},
    };
    for (const auto& [Media, Expected] : Cases) {
        EXPECT_EQ(MatchesWideScreen(Media), Expected) << Media;
    }
}

} // namespace
