#include "core/UKeySet.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Keys whose hashes share their low bits land in one slot of a small table, so each probe has
// to step past the others, round the end of the table too.
TEST(KeySet, KeysOfOneSlotAreToldApartByTheirTexts) {
    const auto Low = [](const std::string& Key) { return std::hash<std::string_view>{}(Key)&15; };
    std::vector<std::string> Keys;
    for (int I = 0; Keys.size() < 8; ++I) {
        std::string Key = "https://example.org/" + std::to_string(I) + ".jpg";
        if (Low(Key) == 15) {
            Keys.push_back(std::move(Key));
        }
    }
    const std::string Absent = Keys.back();
    Keys.pop_back();
    TKeySet Set;
    for (const std::string& Key : Keys) {
        EXPECT_TRUE(Set.Insert(Key)) << Key;
    }
    for (const std::string& Key : Keys) {
        EXPECT_FALSE(Set.Insert(Key)) << Key;
        EXPECT_TRUE(Set.Contains(Key)) << Key;
    }
    EXPECT_FALSE(Set.Contains(Absent));
    EXPECT_EQ(Set.Count(), Keys.size());
}

TEST(KeySet, ComparesKeysByteForByte) {
    const std::vector<std::string> Keys = {
        "", "a", "ab", "abc", "A", "aB", std::string("a\0b", 3), std::string("a\0c", 3), "ab ",
    };
    TKeySet Set;
    for (const std::string& Key : Keys) {
        EXPECT_TRUE(Set.Insert(Key)) << Key;
    }
    EXPECT_EQ(Set.Count(), Keys.size());
    for (const std::string& Key : Keys) {
        EXPECT_FALSE(Set.Insert(Key)) << Key;
    }
    EXPECT_FALSE(Set.Contains("abcd"));
    EXPECT_FALSE(Set.Contains(std::string("a\0", 2)));
}

// The keys are written into one buffer that is overwritten for the next: a set that kept views
// of its callers' texts would lose them, and one that grew wrongly would lose its early keys.
TEST(KeySet, KeepsItsOwnCopiesThroughManyGrowths) {
    constexpr int Keys = 50000;
    TKeySet Set;
    std::string Buffer;
    for (int I = 0; I < Keys; ++I) {
        Buffer = "/pics/" + std::to_string(I) + ".png";
        ASSERT_TRUE(Set.Insert(Buffer)) << Buffer;
    }
    Buffer.assign(Buffer.size(), '?');
    EXPECT_EQ(Set.Count(), static_cast<size_t>(Keys));
    for (int I = 0; I < Keys; ++I) {
        const std::string Key = "/pics/" + std::to_string(I) + ".png";
        ASSERT_TRUE(Set.Contains(Key)) << Key;
        ASSERT_FALSE(Set.Insert(Key)) << Key;
    }
    EXPECT_FALSE(Set.Contains("/pics/" + std::to_string(Keys) + ".png"));
}

} // namespace
