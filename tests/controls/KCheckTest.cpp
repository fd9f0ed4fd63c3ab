/*
 * Checks a check box control by its pixels and by the events it raises. A picture test sets
 * properties on a control inside a shown host window, grabs the host, and compares the control's
 * part with an image built by hand, or scans that part for known colours. The mouse tests build on
 * the same set-up: they sit the control away from the window's corner, send input to the window,
 * and compare a log in which each handler wrote its event and the checked state it saw. Fixed
 * positions rely on the control keeping its initial size of 80 by 19.
 */
#include "controls/KCheck.h"

#include "ControlTestSupport.h"
#include "platform/CodePage.h"

#include <QTest>
#include <QWindow>
#include <string>
#include <vector>

namespace {

// TColor holds red in the lowest byte, so 0x00C0FF is red FF, green C0, blue 00: the same colour
// as the QRgb below.
constexpr TColor kCaptionBack = 0x00C0FF;
constexpr QRgb kCaptionBackRgb = qRgb(0xFF, 0xC0, 0x00);
constexpr QRgb kTextRgb = qRgb(0x00, 0x00, 0xFF);

using CountingCheck = TCountingPaints<TKoolCheck>;

// The box of an unchecked check box on its parent's background.
QImage EmptyBox() {
    QImage Image = Solid(80, 19, kParentRgb);
    // The white must go in after the grey. It is one pixel smaller on each side, which leaves a
    // one-pixel frame.
    Fill(Image, {3, 3, 16, 16}, kGrayRgb);
    Fill(Image, {4, 4, 15, 15}, kWhiteRgb);
    return Image;
}

QImage CheckedBox(QRgb Mark) {
    QImage Image = EmptyBox();
    // Three white pixels stay between the frame and the mark on each side: columns 4 to 6 are
    // white and the mark starts at 7.
    Fill(Image, {7, 7, 12, 12}, Mark);
    return Image;
}

// The smallest rectangle holding every pixel of colour Rgb; empty when there is none.
TRect BoundsOf(const QImage& Image, QRgb Rgb) {
    // The start value is inside out, {80, 19, 0, 0} for the control's picture, so the first match
    // sets all four sides: a hit at (20, 3) gives {20, 3, 21, 4}. With no match it stays inside
    // out, and Inside is then false for every point.
    TRect Bounds{Image.width(), Image.height(), 0, 0};
    for (int Y = 0; Y < Image.height(); ++Y) {
        for (int X = 0; X < Image.width(); ++X) {
            if ((Image.pixel(X, Y)) == Rgb) {
                Bounds = {std::min(Bounds.Left, X), std::min(Bounds.Top, Y),
                          std::max(Bounds.Right, X + 1), std::max(Bounds.Bottom, Y + 1)};
            }
        }
    }
    return Bounds;
}

// Right and Bottom lie one past the last pixel, in step with the + 1 in BoundsOf.
bool Inside(const TRect& Rect, int X, int Y) {
    return X >= Rect.Left && X < Rect.Right && Y >= Rect.Top && Y < Rect.Bottom;
}

class KCheckTest : public ControlHost {
protected:
    void SetUp() override {
        // Host is used on the next lines, so the base set-up has to come first.
        ControlHost::SetUp();
        // Text in pure blue, so glyph pixels are told apart from every other colour here.
        QPalette Palette = Host->palette();
        Palette.setColor(QPalette::WindowText, QColor(kTextRgb));
        Host->setPalette(Palette);
        // The host is the control's Qt parent and deletes it; Check must not be deleted here.
        Check = new CountingCheck(Host.get());
        // A child added to a window that is already shown stays hidden until it is shown itself.
        Check->show();
    }

    // Grabs the whole host and cuts the control out, so that the parent's colour appears wherever
    // the control paints nothing.
    QImage Picture() { return Region(Grab(*Host), *Check); }

    CountingCheck* Check{nullptr};
};

TEST_F(KCheckTest, NewControlShowsOnlyTheEmptyBox) {
    EXPECT_EQ(Check->size(), QSize(80, 19));
    EXPECT_FALSE(Check->Checked());
    EXPECT_TRUE(Check->Caption().empty());
    // This is the grey of the frame too, which is why the next test expects a mark in kGrayRgb
    // before it sets a colour.
    EXPECT_EQ(Check->CheckedColor(), clGray);
    EXPECT_TRUE(SameImage(Picture(), EmptyBox()));
}

TEST_F(KCheckTest, CheckedShowsTheMarkInCheckedColor) {
    Check->SetChecked(true);
    EXPECT_TRUE(SameImage(Picture(), CheckedBox(kGrayRgb)));

    // The frame keeps its fixed grey; only the mark takes the new colour.
    Check->SetCheckedColor(clRed);
    EXPECT_TRUE(SameImage(Picture(), CheckedBox(qRgb(255, 0, 0))));

    // CheckedColor is still red here, so the match also shows that an unchecked box draws nothing
    // in it.
    Check->SetChecked(false);
    EXPECT_TRUE(SameImage(Picture(), EmptyBox()));
}

TEST_F(KCheckTest, BasePropertiesDoNotReachThePicture) {
    // Checked, so that a border or padding that took effect would show up as a moved mark as well
    // as a red edge.
    Check->SetChecked(true);
    Check->SetShowBorder(true);
    Check->SetBorderWidth(2);
    Check->SetBorderColor(clRed);
    Check->SetPadding(4);
    // Without a caption BackColor has nowhere to show.
    Check->SetBackColor(clBlue);
    EXPECT_TRUE(SameImage(Picture(), CheckedBox(kGrayRgb)));
}

TEST_F(KCheckTest, CaptionCellIsOpaqueFromItsTopLeftCorner) {
    // This colour occurs nowhere else in the picture, so its bounds are the bounds of the caption
    // cell.
    Check->SetBackColor(kCaptionBack);
    Check->SetCaption("Min 50KB");
    const QImage Image = Picture();

    const TRect Cell = BoundsOf(Image, kCaptionBackRgb);
    // The box ends before column 16, so the cell begins four pixels after it, level with the top
    // of the box.
    EXPECT_EQ(Cell.Left, 20);
    EXPECT_EQ(Cell.Top, 3);
    // At least the 13-pixel cell of the caption font, and nothing below the control.
    EXPECT_GE(Cell.Bottom - Cell.Top, 13);
    EXPECT_LE(Cell.Bottom, 19);
    // The text's width depends on the font, so only a range is asked for: the cell is 41 to 59
    // pixels wide.
    EXPECT_GT(Cell.Right, 60);
    EXPECT_LT(Cell.Right, 80);

    QImage Expected = EmptyBox();
    bool FullInk = false;
    for (int Y = 0; Y < Image.height(); ++Y) {
        for (int X = 0; X < Image.width(); ++X) {
            const QRgb Pixel = Image.pixel(X, Y);
            if (!Inside(Cell, X, Y)) {
                // Stops at the first wrong pixel; a misplaced cell would otherwise report hundreds
                // of them.
                ASSERT_EQ(Pixel, Expected.pixel(X, Y)) << X << ", " << Y;
                continue;
            }
            // Inside the cell only the background and the glyphs blended onto it appear,
            // never the parent's colour.
            ASSERT_NE(Pixel, kParentRgb) << X << ", " << Y;
            // Smoothed glyph edges are mixtures of text and background, so one pixel in the pure
            // text colour is enough.
            FullInk = FullInk || Pixel == kTextRgb;
        }
    }
    EXPECT_TRUE(FullInk) << "no glyph pixel in the window text colour";
}

TEST_F(KCheckTest, BackColorChangesOnlyTheCaptionCell) {
    Check->SetBackColor(kCaptionBack);
    Check->SetCaption("Skip");
    const QImage Before = Picture();
    // Measured before the change, because the new background no longer has the colour that
    // BoundsOf looks for.
    const TRect Cell = BoundsOf(Before, kCaptionBackRgb);

    Check->SetBackColor(clLime);
    const QImage After = Picture();
    int Changed = 0;
    for (int Y = 0; Y < Before.height(); ++Y) {
        for (int X = 0; X < Before.width(); ++X) {
            if (Before.pixel(X, Y) != After.pixel(X, Y)) {
                ++Changed;
                EXPECT_TRUE(Inside(Cell, X, Y)) << X << ", " << Y;
            }
        }
    }
    // Without this the test would also pass if the second colour had never been painted.
    EXPECT_GT(Changed, 0);
}

TEST_F(KCheckTest, LongCaptionIsCutAtTheRightEdge) {
    Check->SetBackColor(kCaptionBack);
    Check->SetCaption("Skip pictures that get no response at all");
    // Picture() would cut the image at the control's edge and hide any overflow, so the whole host
    // is needed. The control has not been moved, so host and control coordinates agree and column
    // 80 is the first one outside.
    const QImage HostImage = Grab(*Host);
    // The cell reaches the control's last column and stops there: the host is wider.
    EXPECT_EQ(HostImage.pixel(79, 3), kCaptionBackRgb);
    for (int Y = 0; Y < HostImage.height(); ++Y) {
        for (int X = 80; X < HostImage.width(); ++X) {
            ASSERT_EQ(HostImage.pixel(X, Y), kParentRgb) << X << ", " << Y;
        }
    }
}

TEST_F(KCheckTest, CaptionIsReadInTheAnsiCodePage) {
    // The code page is shared by the whole program and is put back before the checks, so later
    // tests do not inherit it.
    const int Saved = AnsiCodePage();
    SetAnsiCodePage(CP_UTF8);
    Check->SetCaption("\xE8\xB7\xB3\xE8\xBF\x87");
    // Taken before the code page changes again, so the result does not depend on whether the bytes
    // are converted when set or when painted.
    const QImage FromUtf8 = Picture();
    SetAnsiCodePage(CP_GBK);
    Check->SetCaption("\xCC\xF8\xB9\xFD");
    const QImage FromGbk = Picture();
    SetAnsiCodePage(Saved);

    // Six bytes under one code page and four under the other must draw the same text.
    EXPECT_TRUE(SameImage(FromGbk, FromUtf8));
    // Equal pictures would also result if both captions had come out as a single question mark;
    // this rules that out.
    Check->SetCaption("?");
    EXPECT_FALSE(SameImage(Picture(), FromUtf8));
}

TEST_F(KCheckTest, SettersRepaintAtOnceAlsoWithTheSameValue) {
    struct Case {
        const char* Name;
        void (*Apply)(TKoolCheck&);
    };
    const Case Cases[] = {
        {"Checked", [](TKoolCheck& C) { C.SetChecked(C.Checked()); }},
        {"Caption", [](TKoolCheck& C) { C.SetCaption(C.Caption()); }},
        {"CheckedColor", [](TKoolCheck& C) { C.SetCheckedColor(C.CheckedColor()); }},
    };
    for (const bool State : {false, true}) {
        Check->SetChecked(State);
        for (const Case& C : Cases) {
            SCOPED_TRACE(testing::Message() << C.Name << " while checked " << State);
            const QImage Before = Picture();
            // Taking a picture can itself paint the control, so the count starts after Before and
            // is read ahead of the next picture.
            Check->Paints = 0;
            C.Apply(*Check);
            // No events are pumped between the setter and this line, so a repaint merely scheduled
            // for later would leave the count at 0.
            EXPECT_EQ(Check->Paints, 1);
            EXPECT_EQ(Check->Checked(), State);
            EXPECT_TRUE(SameImage(Picture(), Before));
        }
    }
}

// Mouse input goes through the window system's path, as a user's would, so Qt turns the
// second press of a double click into a double-click event on its own.
class KCheckMouseTest : public KCheckTest {
protected:
    void SetUp() override {
        KCheckTest::SetUp();
        // The offset makes window and control coordinates differ, so a handler given window
        // coordinates would be noticed.
        Check->move(10, 5);
        // Reads the state at the moment of the event. The handlers capture Line by value because
        // this local is gone once SetUp returns.
        const auto Line = [this](const std::string& What) {
            Log.push_back(What + " " + (Check->Checked() ? "on" : "off"));
        };
        Check->SetOnMouseDown([this, Line](TObject* Sender, Qt::MouseButton Button,
                                           Qt::KeyboardModifiers, int X, int Y) {
            EXPECT_EQ(Sender, static_cast<TObject*>(Check));
            Line("down " + Name(Button) + " " + std::to_string(X) + "," + std::to_string(Y));
        });
        Check->SetOnMouseUp([Line](TObject*, Qt::MouseButton Button, Qt::KeyboardModifiers, int,
                                   int) { Line("up " + Name(Button)); });
        Check->SetOnMouseMove([Line](TObject*, Qt::KeyboardModifiers, int X, int Y) {
            Line("move " + std::to_string(X) + "," + std::to_string(Y));
        });
        Check->SetOnClick([Line](TObject*) { Line("click"); });
        Check->SetOnDblClick([Line](TObject*) { Line("dblclick"); });
    }

    static std::string Name(Qt::MouseButton Button) {
        switch (Button) {
        case Qt::LeftButton:
            return "left";
        case Qt::RightButton:
            return "right";
        case Qt::MiddleButton:
            return "middle";
        default:
            return "other";
        }
    }

    // The handle belongs to the top-level window, so positions sent through it count from the
    // host's corner, not the control's.
    QWindow* Window() { return Host->windowHandle(); }

    std::vector<std::string> Log;
};

// The down handler runs before the toggle and later events see the new state. In a double click
// the second press arrives as dblclick and down, both still "on", and the box is off by the last
// up. Click comes only from the left button released over the control.
TEST_F(KCheckMouseTest, EveryPressTogglesAndEventsSeeTheStateOfTheirMoment) {
    // Window point (30, 12) is control point (20, 7).
    const QPoint At(30, 12);
    struct Case {
        const char* Name;
        void (*Act)(QWindow*, QPoint);
        bool Checked;
        std::vector<std::string> Log;
    };
    const Case Cases[] = {
        {"left click",
         [](QWindow* W, QPoint P) { QTest::mouseClick(W, Qt::LeftButton, {}, P); },
         true,
         {"down left 20,7 off", "click on", "up left on"}},
        {"right click",
         [](QWindow* W, QPoint P) { QTest::mouseClick(W, Qt::RightButton, {}, P); },
         true,
         {"down right 20,7 off", "up right on"}},
        {"middle click",
         [](QWindow* W, QPoint P) { QTest::mouseClick(W, Qt::MiddleButton, {}, P); },
         true,
         {"down middle 20,7 off", "up middle on"}},
        {"double click",
         [](QWindow* W, QPoint P) { QTest::mouseDClick(W, Qt::LeftButton, {}, P); },
         false,
         {"down left 20,7 off", "click on", "up left on", "dblclick on", "down left 20,7 on",
          "up left off"}},
        {"drag inside",
         [](QWindow* W, QPoint P) {
             QTest::mousePress(W, Qt::LeftButton, {}, P);
             QTest::mouseMove(W, P + QPoint(5, 1));
             QTest::mouseRelease(W, Qt::LeftButton, {}, P + QPoint(5, 1));
         },
         true,
         {"down left 20,7 off", "move 25,8 on", "click on", "up left on"}},
        {"released outside",
         [](QWindow* W, QPoint P) {
             QTest::mousePress(W, Qt::LeftButton, {}, P);
             // Window point (110, 25) is control point (100, 20), outside the 80 by 19 control.
             // The move and the release still reach the control that took the press, but there is
             // no click.
             QTest::mouseRelease(W, Qt::LeftButton, {}, QPoint(110, 25));
         },
         true,
         {"down left 20,7 off", "move 100,20 on", "up left on"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Check->SetChecked(false);
        // The pointer arrives first, as it would under a user's hand; Qt reports that move.
        QTest::mouseMove(Window(), At);
        // Drops the line of that move together with the log of the case before.
        Log.clear();
        C.Act(Window(), At);
        EXPECT_EQ(Check->Checked(), C.Checked);
        EXPECT_EQ(Log, C.Log);
    }
}

TEST_F(KCheckMouseTest, SettingCheckedRaisesNoEvent) {
    Check->SetChecked(true);
    Check->SetChecked(false);
    EXPECT_TRUE(Log.empty());
}

} // namespace
