// What a run takes from the settings file: each line read once, by one set of rules.

#include "app/USettings.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Feeds the lines straight into a list, so these tests need no file, and fixes the home folder so
// that tilde roots have a known result.
TRunSettings Read(const std::vector<std::string>& Lines) {
    TStringList Settings;
    for (const std::string& Line : Lines) {
        Settings.Add(Line);
    }
    return ReadRunSettings(Settings, "/home/ana");
}

// The first line named "more" decides, whatever follows it: "more=0" before "more=1" is off.
// Spaces around name and value are ignored, and any value but "1" is off.
TEST(RunSettings, MoreIsOnOnlyForTheFirstMoreLineSayingOne) {
    const std::pair<std::vector<std::string>, bool> Cases[] = {
        {{"save=/p/", "more=1"}, true},
        {{"MORE=1", "save=/p/"}, true},
        {{"More=1", "more=0"}, true},
        {{"more=0", "more=1"}, false},
        {{"more= 1"}, true},
        {{"more=1 "}, true},
        {{" more\t= 1"}, true},
        {{"more=yes"}, false},
        {{"more="}, false},
        {{"save=/p/"}, false},
        {{}, false},
    };
    for (const auto& [Lines, Expected] : Cases) {
        EXPECT_EQ(Read(Lines).More, Expected) << testing::PrintToString(Lines);
    }
}

// Each case sets one line and checks all three numbers, so a bad value must fall back to its own
// default without touching the others. Only plain digits count: "+2" and "2.5" are refused, while
// leading zeros are fine, as "000007" gives 7. Zero is out of range for tries and render_wait but
// valid for render_max.
TEST(RunSettings, NumbersOutsideTheirRangeKeepTheDefault) {
    const struct {
        std::string Line;
        int Tries;
        int WaitSeconds;
        // Lets the cases that are not about render_max leave it out and still expect its default.
        int RenderMax{5000};
    } Cases[] = {
        {"tries=3", 3, 30},
        {"tries = 12 ", 12, 30},
        {"tries=0", 5, 30},
        {"tries=-2", 5, 30},
        {"tries=+2", 5, 30},
        {"tries=2.5", 5, 30},
        {"tries=99999999999", 5, 30},
        {"render_wait=10", 5, 10},
        {"render_wait=000007", 5, 7},
        {"render_wait=0", 5, 30},
        {"render_wait=1000000", 5, 30},
        {"render_wait=ten", 5, 30},
        {"render_max=12", 5, 30, 12},
        {"render_max=0", 5, 30, 0},
        {"render_max=-1", 5, 30, 5000},
        {"render_max=many", 5, 30, 5000},
    };
    for (const auto& Case : Cases) {
        const TRunSettings Run = Read({Case.Line});
        EXPECT_EQ(Run.Tries, Case.Tries) << Case.Line;
        EXPECT_EQ(Run.RenderWait, std::chrono::seconds(Case.WaitSeconds)) << Case.Line;
        EXPECT_EQ(Run.RenderMax, Case.RenderMax) << Case.Line;
    }
}

// Seconds are rounded to the nearest millisecond: 0.0015 becomes 2 and 0.0004 becomes 0. A day,
// 86400 seconds, is the largest value taken; 86400.001 is not cut down to it but falls back to one
// second. "1e3" giving 1000 is that fallback too, since a thousand seconds would be 1000000.
TEST(RunSettings, ThePauseReadsPlainDecimalSecondsOrStaysOneSecond) {
    const std::pair<std::string, int> Cases[] = {
        {"", 1000},
        {"pause=0", 0},
        {"pause=0.0", 0},
        {"pause=2", 2000},
        {"pause = 0.25 ", 250},
        {"pause=.5", 500},
        {"pause=3.", 3000},
        {"pause=0.0015", 2},
        {"pause=0.0004", 0},
        {"pause=007.125", 7125},
        {"pause=86400", 86400000},
        {"pause=86400.001", 1000},
        {"pause=1e3", 1000},
        {"pause=-1", 1000},
        {"pause=+1", 1000},
        {"pause=0,5", 1000},
        {"pause=.", 1000},
        {"pause=1.2.3", 1000},
        {"pause=one", 1000},
        {"pause=99999999999999999999", 1000},
    };
    for (const auto& [Line, Milliseconds] : Cases) {
        EXPECT_EQ(Read({Line}).Pause, std::chrono::milliseconds(Milliseconds)) << Line;
    }
}

// A number out of range is not moved to the nearest limit: 9 gives 1, not 8.
TEST(RunSettings, ParallelTakesOneToEightOrStaysOne) {
    const std::pair<std::string, int> Cases[] = {
        {"", 1},           {"parallel=1", 1}, {"parallel = 4 ", 4}, {"parallel=8", 8},
        {"parallel=0", 1}, {"parallel=9", 1}, {"parallel=-2", 1},   {"parallel=2.5", 1},
        {"parallel=", 1},  {"parallel=x", 1},
    };
    for (const auto& [Line, Workers] : Cases) {
        EXPECT_EQ(Read({Line}).Parallel, Workers) << Line;
    }
}

TEST(RunSettings, FullSizeIsOffUnlessItsLineSaysOne) {
    EXPECT_TRUE(Read({"save=/p/", "FullSize = 1"}).FullSize);
    EXPECT_FALSE(Read({"fullsize=0", "fullsize=1"}).FullSize);
    EXPECT_FALSE(Read({"save=/p/", "more=1"}).FullSize);
}

// Both sides must be present as plain digits, with an x in either case between them and spaces
// allowed around it. A zero side is valid, so "300X0" gives 300 by 0. Anything else leaves the
// whole setting unset, never half of it.
TEST(RunSettings, MinSizeTakesWidthByHeightOrIsOff) {
    const std::pair<std::string, std::optional<TPictureSize>> Cases[] = {
        {"min_size=640x480", TPictureSize{640, 480}},
        {"MIN_SIZE = 300X0 ", TPictureSize{300, 0}},
        {"min_size=0x200", TPictureSize{0, 200}},
        {"min_size=640 x 480", TPictureSize{640, 480}},
        {"", std::nullopt},
        {"min_size=", std::nullopt},
        {"min_size=640", std::nullopt},
        {"min_size=640x", std::nullopt},
        {"min_size=x480", std::nullopt},
        {"min_size=640*480", std::nullopt},
        {"min_size=-1x480", std::nullopt},
        {"min_size=64.5x480", std::nullopt},
        {"min_size=640x480x2", std::nullopt},
        {"min_size=99999999999x1", std::nullopt},
    };
    for (const auto& [Line, Size] : Cases) {
        EXPECT_EQ(Read({Line}).MinSize, Size) << Line;
    }
}

TEST(RunSettings, TheSaveRootTakesTheHomeFolderForItsTilde) {
    EXPECT_EQ(Read({"save=~/Pictures/Tarvo/"}).SaveRoot, "/home/ana/Pictures/Tarvo/");
    EXPECT_EQ(Read({"save=/srv/p/"}).SaveRoot, "/srv/p/");
    // The browser path is trimmed like other options, unlike the save root, whose spaces are kept.
    EXPECT_EQ(Read({"render=1", "browser= /opt/b "}).Browser, "/opt/b");
    EXPECT_TRUE(Read({"render=1"}).Render);
}

} // namespace
