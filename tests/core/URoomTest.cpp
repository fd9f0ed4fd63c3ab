/*
 * Exercises a room that keeps string lists by name: asking for a name finds its list or makes it,
 * and the dump writes the lists in order of creation.
 */
#include "core/URoom.h"

#include <gtest/gtest.h>

namespace {

TEST(Room, GetListMakesOneListPerNameIgnoringCase) {
    TRoom room;
    EXPECT_EQ(room.GetList(""), nullptr);
    EXPECT_EQ(room.ToString(), "") << "the empty name creates nothing";

    TStringList* alpha = room.GetList("alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->Count(), 0);
    EXPECT_EQ(room.GetList("alpha"), alpha);
    EXPECT_EQ(room.GetList("ALPHA"), alpha);
    EXPECT_NE(room.GetList("alpha "), alpha) << "names are not trimmed";
    EXPECT_NE(room.GetList("beta"), alpha);
    // The lookup as "ALPHA" added no section, and the first spelling stays. A list without lines
    // is its header and a blank line.
    EXPECT_EQ(room.ToString(), "[alpha]\r\n\r\n[alpha ]\r\n\r\n[beta]\r\n\r\n");
}

TEST(Room, ToStringDumpsEachListInOrderOfCreation) {
    TRoom room;
    TStringList* alpha = room.GetList("alpha");
    room.GetList("beta");
    alpha->Add("x=1");
    alpha->Add("y=2");
    EXPECT_EQ(room.ToString(), "[alpha]\r\nx=1\r\ny=2\r\n\r\n[beta]\r\n\r\n");

    TRoom single;
    single.GetList("h");
    EXPECT_EQ(single.ToString(), "[h]\r\n\r\n");
}

TEST(Room, ClearForgetsEveryName) {
    TRoom room;
    room.Clear(); // an empty room
    room.GetList("host")->Add("sid=1");
    room.GetList("other")->Add("k=v");
    room.Clear();
    EXPECT_EQ(room.ToString(), "");
    // Asked for in another case on purpose: a surviving "host" would be found and dumped in its
    // old spelling.
    TStringList* fresh = room.GetList("HOST");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->Count(), 0);
    EXPECT_EQ(room.ToString(), "[HOST]\r\n\r\n");
    // The room frees what is left when it goes; the sanitizer build checks for leaks.
}

} // namespace
