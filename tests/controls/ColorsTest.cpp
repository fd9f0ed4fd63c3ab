#include "controls/Colors.h"

#include <gtest/gtest.h>

namespace {

TEST(ColorsTest, RgbValuesAreRedInTheLowestByte) {
    const QPalette Palette;
    struct Case {
        TColor Color;
        QRgb Expected;
    };
    const Case Cases[] = {
        {clWhite, qRgb(255, 255, 255)},
        {clGray, qRgb(128, 128, 128)},
        {clRed, qRgb(255, 0, 0)},
        {clBlue, qRgb(0, 0, 255)},
        {0x123456, qRgb(0x56, 0x34, 0x12)},
        // Only the three colour bytes count for a value that is not a system colour.
        {0x02123456, qRgb(0x56, 0x34, 0x12)},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(ColorToQColor(C.Color, Palette).rgb(), C.Expected) << std::hex << C.Color;
    }
}

TEST(ColorsTest, SystemColorsComeFromThePaletteGiven) {
    QPalette Palette;
    Palette.setColor(QPalette::Active, QPalette::Button, QColor(1, 2, 3));
    Palette.setColor(QPalette::Active, QPalette::WindowText, QColor(4, 5, 6));
    Palette.setColor(QPalette::Active, QPalette::Base, QColor(7, 8, 9));
    Palette.setColor(QPalette::Disabled, QPalette::Text, QColor(10, 11, 12));

    EXPECT_EQ(ColorToQColor(clBtnFace, Palette), QColor(1, 2, 3));
    EXPECT_EQ(ColorToQColor(clWindowText, Palette), QColor(4, 5, 6));
    EXPECT_EQ(ColorToQColor(clWindow, Palette), QColor(7, 8, 9));
    EXPECT_EQ(ColorToQColor(clGrayText, Palette), QColor(10, 11, 12));
    // An index the palette has no counterpart for (the desktop, 1) is black, never garbage.
    EXPECT_EQ(ColorToQColor(clSystemColor | 1, Palette), QColor(0, 0, 0));
}

} // namespace
