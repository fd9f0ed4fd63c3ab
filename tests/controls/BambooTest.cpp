/*
 * Checks the base control by painting it into an image and comparing every pixel with a picture
 * built by hand from Solid and Fill. The counting variant adds how often a setter paints, which
 * needs a visible control inside the fixture's shown host; the pure picture tests mostly use a
 * control without a parent.
 */
#include "ControlTestSupport.h"

namespace {

// TColor keeps red in the lowest byte and QRgb keeps blue there, so each colour is written in both
// forms. The three channels differ, which makes a swap of red and blue visible.
constexpr TColor kBack = 0x3060C0;
constexpr QRgb kBackRgb = qRgb(0xC0, 0x60, 0x30);
constexpr TColor kBorder = 0xA01020;
constexpr QRgb kBorderRgb = qRgb(0x20, 0x10, 0xA0);

using CountingBamboo = TCountingPaints<TBambooControl>;

using BambooTest = ControlHost;

// The default border width is 1 but ShowBorder is off, so no grey line may appear in the picture.
TEST_F(BambooTest, NewControlIsAPlainWhiteRectangle) {
    TBambooControl Control;
    EXPECT_EQ(Control.BackColor(), clWhite);
    EXPECT_EQ(Control.BorderColor(), clGray);
    EXPECT_EQ(Control.BorderWidth(), 1);
    EXPECT_EQ(Control.Padding(), 0);
    EXPECT_FALSE(Control.ShowBorder());

    Control.resize(80, 19);
    EXPECT_TRUE(SameImage(Grab(Control), Solid(80, 19, kWhiteRgb)));
}

TEST_F(BambooTest, BorderBandsFollowWidthAndShowBorder) {
    struct Case {
        int Width;
        int Height;
        bool Show;
        int Border;
    };
    // Includes borders that meet or exceed the control: 10x10 with width 5 is all border, as it is
    // with 40. At 7x30 with width 3, only column 3 of rows 3 to 26 keeps the back colour.
    const Case Cases[] = {
        {80, 19, true, 1}, {80, 19, true, 2},  {80, 19, false, 3}, {80, 19, true, 0},
        {10, 10, true, 5}, {10, 10, true, 40}, {7, 30, true, 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message()
                     << C.Width << "x" << C.Height << " show " << C.Show << " width " << C.Border);
        TBambooControl Control;
        Control.resize(C.Width, C.Height);
        Control.SetBackColor(kBack);
        Control.SetBorderColor(kBorder);
        Control.SetShowBorder(C.Show);
        Control.SetBorderWidth(C.Border);

        QImage Expected = Solid(C.Width, C.Height, kBackRgb);
        if (C.Show && C.Border > 0) {
            const int W = C.Border;
            // Right and bottom edges are exclusive. For width 40 on a 10x10 control, C.Height - W
            // is -30, which Fill clips to 0.
            Fill(Expected, {0, 0, C.Width, W}, kBorderRgb);
            Fill(Expected, {0, C.Height - W, C.Width, C.Height}, kBorderRgb);
            Fill(Expected, {0, 0, W, C.Height}, kBorderRgb);
            Fill(Expected, {C.Width - W, 0, C.Width, C.Height}, kBorderRgb);
        }
        EXPECT_TRUE(SameImage(Grab(Control), Expected));
    }
}

TEST_F(BambooTest, SystemBackColorFollowsThePalette) {
    TBambooControl Control(Host.get());
    Control.resize(20, 10);
    QPalette Palette = Control.palette();
    // A colour that no ordinary style uses for buttons, so a match shows that clBtnFace was looked
    // up in this control's own palette.
    Palette.setColor(QPalette::Active, QPalette::Button, QColor(0x11, 0x22, 0x33));
    Control.setPalette(Palette);
    Control.SetBackColor(clBtnFace);
    EXPECT_TRUE(SameImage(Grab(Control), Solid(20, 10, qRgb(0x11, 0x22, 0x33))));
}

TEST_F(BambooTest, SettersRepaintAtOnceAndNegativeSizesAreIgnored) {
    CountingBamboo Control(Host.get());
    Control.resize(40, 12);
    // Qt does not repaint a hidden widget, so without show() the counts would stay 0.
    Control.show();
    Control.SetBorderWidth(3);
    Control.SetPadding(2);

    struct Case {
        const char* Name;
        void (*Apply)(TBambooControl&);
        int Paints;
    };
    // Setting the current value again still paints once, while a negative size changes nothing and
    // paints nothing. The lambdas capture nothing, so they convert to the plain function pointer
    // in Case.
    const Case Cases[] = {
        {"same BackColor", [](TBambooControl& C) { C.SetBackColor(C.BackColor()); }, 1},
        {"same BorderColor", [](TBambooControl& C) { C.SetBorderColor(C.BorderColor()); }, 1},
        {"same ShowBorder", [](TBambooControl& C) { C.SetShowBorder(C.ShowBorder()); }, 1},
        {"same BorderWidth", [](TBambooControl& C) { C.SetBorderWidth(3); }, 1},
        {"same Padding", [](TBambooControl& C) { C.SetPadding(2); }, 1},
        {"BorderWidth -1", [](TBambooControl& C) { C.SetBorderWidth(-1); }, 0},
        {"Padding -3", [](TBambooControl& C) { C.SetPadding(-3); }, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Control.Paints = 0;
        C.Apply(Control);
        // Counted before any event is processed: the paint happened inside the setter.
        EXPECT_EQ(Control.Paints, C.Paints);
        EXPECT_EQ(Control.BorderWidth(), 3);
        EXPECT_EQ(Control.Padding(), 2);
    }

    // Zero is the smallest accepted width, which marks the border between valid and ignored
    // values.
    Control.SetBorderWidth(0);
    EXPECT_EQ(Control.BorderWidth(), 0);
}

TEST_F(BambooTest, PaddingDoesNotChangeThePicture) {
    TBambooControl Control;
    Control.resize(30, 12);
    Control.SetShowBorder(true);
    // The border is switched on so that a padding which moved or resized the bands would show up
    // in the comparison.
    Control.SetBorderWidth(2);
    const QImage Before = Grab(Control);
    Control.SetPadding(4);
    EXPECT_EQ(Control.Padding(), 4);
    EXPECT_TRUE(SameImage(Grab(Control), Before));
}

} // namespace
