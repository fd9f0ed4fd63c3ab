/*
 * Gives the control tests a running QApplication, a visible host window and the means to compare
 * painted pixels. The application is created before the first test and destroyed after the last.
 * Grab and Solid both yield RGB32 images, so SameImage can compare a painted control with an
 * expected picture that Fill has drawn on.
 */
#include "ControlTestSupport.h"

#include <QApplication>
#include <QTest>
#include <algorithm>

namespace {

// One QApplication for the whole test program; the widgets need it before any is created.
class QtEnvironment : public testing::Environment {
public:
    void SetUp() override { FApplication = std::make_unique<QApplication>(FArgc, FArgv); }
    void TearDown() override { FApplication.reset(); }

private:
    // QApplication keeps references to argc and argv, so they are members that outlive it. The
    // array holds 13 characters and the terminating zero.
    int FArgc{1};
    char FName[14]{"controls_test"};
    char* FArgv[2]{FName, nullptr};
    std::unique_ptr<QApplication> FApplication;
};

// Registration happens during static initialisation, before the tests run. googletest takes
// ownership of the environment, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const RegisteredQt =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

QImage Grab(QWidget& Widget) {
    return Widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage Solid(int Width, int Height, QRgb Rgb) {
    QImage Image(Width, Height, QImage::Format_RGB32);
    Image.fill(Rgb);
    return Image;
}

// Rect is half-open: Right and Bottom are not painted. Clipping to the image lets callers pass
// bands larger than the control.
void Fill(QImage& Image, const TRect& Rect, QRgb Rgb) {
    for (int Y = std::max(Rect.Top, 0); Y < std::min(Rect.Bottom, Image.height()); ++Y) {
        for (int X = std::max(Rect.Left, 0); X < std::min(Rect.Right, Image.width()); ++X) {
            Image.setPixel(X, Y, Rgb);
        }
    }
}

// Reports only the first difference, scanning row by row. Sizes are compared first, so the loops
// never read outside Expected.
testing::AssertionResult SameImage(const QImage& Actual, const QImage& Expected) {
    if (Actual.size() != Expected.size()) {
        return testing::AssertionFailure()
               << "size " << Actual.width() << "x" << Actual.height() << ", expected "
               << Expected.width() << "x" << Expected.height();
    }
    for (int Y = 0; Y < Actual.height(); ++Y) {
        for (int X = 0; X < Actual.width(); ++X) {
            // The mask drops the alpha byte, so only red, green and blue decide.
            const QRgb A = Actual.pixel(X, Y) & RGB_MASK;
            const QRgb E = Expected.pixel(X, Y) & RGB_MASK;
            if (A != E) {
                return testing::AssertionFailure() << "pixel (" << X << ", " << Y << ") is #"
                                                   << std::hex << A << ", expected #" << E;
            }
        }
    }
    return testing::AssertionSuccess();
}

void ControlHost::SetUp() {
    Host = std::make_unique<QWidget>();
    QPalette Palette = Host->palette();
    // The host fills itself with a known colour, so any part a child leaves unpainted can be told
    // apart from the child's own.
    Palette.setColor(QPalette::Window, QColor(kParentRgb));
    Host->setPalette(Palette);
    Host->setAutoFillBackground(true);
    Host->resize(120, 30);
    Host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Host.get()));
}

// A control's geometry is relative to its parent, so HostImage must be a picture of the parent
// itself.
QImage ControlHost::Region(const QImage& HostImage, const QWidget& Control) {
    return HostImage.copy(Control.geometry());
}
