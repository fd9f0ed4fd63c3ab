// The largest candidate of srcset values.

#include "html/USrcSet.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// One row: the two attribute values handed to LargestCandidate and the address it must give back.
// An empty Expected means that no candidate is left to pick.
struct TCase {
    const char* SrcSet;
    const char* Sizes;
    const char* Expected;
};

// Checks the rows one by one. EXPECT_EQ does not end the test, so a wrong row does not hide those
// after it, and the values streamed behind it tell which row failed.
void ExpectLargest(std::initializer_list<TCase> Cases) {
    for (const TCase& Case : Cases) {
        EXPECT_EQ(LargestCandidate(Case.SrcSet, Case.Sizes), Case.Expected)
            << Case.SrcSet << " sizes=" << Case.Sizes;
    }
}

// A candidate without a descriptor counts as 1x, so it loses to 1.5x and beats 0.5x. A tie goes to
// the candidate listed first: b.jpg wins over c.jpg at 1.5x, and a height beside an equal width
// (100w 50h) does not break the tie.
TEST(LargestCandidate, PicksByWidthThenDensityThenTheFirst) {
    ExpectLargest({
        {.SrcSet = "a.jpg 100w, b.jpg 300w, c.jpg 200w", .Sizes = "", .Expected = "b.jpg"},
        {.SrcSet = "a.jpg, b.jpg 1.5x, c.jpg 1.5x", .Sizes = "", .Expected = "b.jpg"},
        {.SrcSet = "a.jpg 2x, b.jpg", .Sizes = "", .Expected = "a.jpg"},
        {.SrcSet = "a.jpg 0.5x, b.jpg", .Sizes = "", .Expected = "b.jpg"},
        {.SrcSet = "a.jpg, b.jpg", .Sizes = "", .Expected = "a.jpg"},
        {.SrcSet = "a.jpg 100w, b.jpg 100w 50h", .Sizes = "", .Expected = "a.jpg"},
        {.SrcSet = "  single.jpg  ", .Sizes = "", .Expected = "single.jpg"},
        // A comma inside an address belongs to it; commas that end it do not.
        {.SrcSet = "a.jpg,b.jpg 2x", .Sizes = "", .Expected = "a.jpg,b.jpg"},
        {.SrcSet = "a.jpg,,, b.jpg 0.5x", .Sizes = "", .Expected = "a.jpg"},
        {.SrcSet = "https://cdn.example.com/c_scale,w_400/p.jpg 400w, "
                   "https://cdn.example.com/c_scale,w_800/p.jpg 800w",
         .Sizes = "",
         .Expected = "https://cdn.example.com/c_scale,w_800/p.jpg"},
        {.SrcSet = "", .Sizes = "", .Expected = ""},
        {.SrcSet = " , ,, ", .Sizes = "", .Expected = ""},
    });
    // Without a sizes value the slot is the whole screen.
    EXPECT_EQ(LargestCandidate("a.jpg 2x, b.jpg 4000w"), "b.jpg");
}

// small.jpg mostly stands without a descriptor and so counts as 1x, which a valid big.jpg must
// exceed: .5e1x is 5 and 1.5E0x is 1.5. Leading zeros are allowed, so 0020w is 20 and beats 10w. A
// square bracket does not group as a parenthesis does: it spoils a.jpg alone, the next comma ends
// that candidate, and b.jpg wins with 2x.
TEST(LargestCandidate, NeverPicksACandidateTheBrowserDrops) {
    // Each dropped candidate would otherwise be the largest.
    ExpectLargest({
        {.SrcSet = "small.jpg, big.jpg 1.0w", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg -1w", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 1e3w", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 800W", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 0w", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 2X", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg +2x", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg Infinityx", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 2.x", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 0x2x", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 2x 3x", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 800w 2x", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 800w 600h 2h", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 600h", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 2x tall", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg (extra, stuff) 2x", .Sizes = "", .Expected = "small.jpg"},
        // Blanks outside ASCII and controls stay inside a descriptor and spoil it.
        {.SrcSet = "small.jpg, big.jpg 2\xC2\xA0x", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg \xE3\x80\x80"
                   "2x",
         .Sizes = "",
         .Expected = "small.jpg"},
        {.SrcSet = "small.jpg, big.jpg 2\x01x", .Sizes = "", .Expected = "small.jpg"},
        // The forms that are valid.
        {.SrcSet = "small.jpg, big.jpg .5e1x", .Sizes = "", .Expected = "big.jpg"},
        {.SrcSet = "small.jpg, big.jpg 1.5E0x", .Sizes = "", .Expected = "big.jpg"},
        {.SrcSet = "small.jpg 0x, big.jpg -0x", .Sizes = "", .Expected = "small.jpg"},
        {.SrcSet = "small.jpg 10w, big.jpg 0020w 10h", .Sizes = "", .Expected = "big.jpg"},
        // An unclosed parenthesis takes the rest of the value.
        {.SrcSet = "a.jpg (, b.jpg 2x", .Sizes = "", .Expected = ""},
        {.SrcSet = "a.jpg [ , b.jpg 2x, ], c.jpg", .Sizes = "", .Expected = "b.jpg"},
    });
}

TEST(LargestCandidate, TurnsWidthsIntoDensitiesBySizesInAMixedSet) {
    ExpectLargest({
        // The slot is the whole screen, 1920 pixels wide, unless sizes says otherwise.
        {.SrcSet = "a.jpg 2x, b.jpg 4000w", .Sizes = "", .Expected = "b.jpg"},
        {.SrcSet = "a.jpg 2x, b.jpg 4000w", .Sizes = "100vw", .Expected = "b.jpg"},
        {.SrcSet = "a.jpg 2x, b.jpg 300w, c.jpg 3x", .Sizes = "", .Expected = "c.jpg"},
        {.SrcSet = "a.jpg 2x, b.jpg 300w", .Sizes = "100px", .Expected = "b.jpg"},
        {.SrcSet = "a.jpg 1w, b.jpg 1x", .Sizes = "1px", .Expected = "a.jpg"},
        {.SrcSet = "a.jpg 2x, b.jpg 1w", .Sizes = "0.5px", .Expected = "a.jpg"},
        {.SrcSet = "a.jpg 1x, b.jpg 600w",
         .Sizes = "(max-width: 600px) 100vw, 300px",
         .Expected = "b.jpg"},
        {.SrcSet = "a.jpg 1x, b.jpg 600w",
         .Sizes = "(min-width: 1000px) 50vw, 300px",
         .Expected = "a.jpg"},
        {.SrcSet = "a.jpg 1x, b.jpg 600w",
         .Sizes = "(min-width: 1000px) 37.5em",
         .Expected = "a.jpg"},
        // Widths alone compare among themselves, whatever the slot.
        {.SrcSet = "a.jpg 100w, b.jpg 200w", .Sizes = "1px", .Expected = "b.jpg"},
    });
}

// Entries are tried from left to right. One whose condition fails or whose length cannot be read
// gives way to the next, and when none is left the slot is the full 1920 pixels.
TEST(SlotWidth, TakesTheFirstSizeWhoseConditionHolds) {
    // With 16 pixels to the em and 96 to the inch, 20em is 320 and 2in is 192. calc(50vw - 2rem)
    // is 960 - 32 = 928, and clamp cuts 960 to its upper bound of 800. A negative result of calc
    // becomes 0, whereas a plain negative length is passed over. Adding a bare number to a length,
    // or multiplying two lengths, makes the entry unreadable.
    const std::pair<const char*, double> Cases[] = {
        {"", 1920},
        {"50vw", 960},
        {"(max-width: 600px) 480px, 800px", 800},
        {"(min-width: 1200px) 33vw, 100vw", 1920 * 0.33},
        {"(orientation: portrait) 10px, 20em", 320},
        {"2in", 192},
        {"0", 0},
        // A size that is no length is passed over, as is a negative or unitless one.
        {"-5px, 200px", 200},
        {"50%, 12px", 12},
        {"300, 40px", 40},
        {"(min-width: 10px) bogus", 1920},
        // Math over lengths, as pages write their slots.
        {"(max-width: 600px) 100vw, calc(50vw - 2rem)", 928},
        {"calc((100vw - 40px) / 3)", 626.66666666666663},
        {"min(100vw, 1200px)", 1200},
        {"max(20em, 10vw)", 320},
        {"clamp(200px, 50vw, 800px)", 800},
        {"calc(2 * 1.5em + 10px)", 58},
        {"calc(10px - 20px)", 0},
        {"calc(10px + 2), 33px", 33},
        {"calc(10px * 2px), min(1px, 3), 44px", 44},
    };
    // Nesting deeper than any page's fails rather than exhausting the stack.
    std::string Deep;
    // The check below closes as many parentheses as are opened here, so the value is well formed
    // and only its depth can make it fail.
    for (int I = 0; I < 100000; ++I) {
        Deep += "calc(";
    }
    // The entry that is too deep is passed over like an unreadable one, which leaves the 5px after
    // the comma. A result of 1 would mean that the nesting had been evaluated.
    EXPECT_DOUBLE_EQ(SlotWidth(Deep + "1px" + std::string(100000, ')') + ", 5px"), 5);
    for (const auto& [Sizes, Width] : Cases) {
        // The comparison allows for rounding in the last places, which values such as 1920 * 0.33
        // and 1880 / 3 need.
        EXPECT_DOUBLE_EQ(SlotWidth(Sizes), Width) << Sizes;
    }
}

} // namespace
