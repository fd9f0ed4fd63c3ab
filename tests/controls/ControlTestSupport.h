#pragma once

#include "controls/UBamboo.h"

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

// The colours the fixtures paint with, as the controls must show them on screen.
constexpr QRgb kParentRgb = qRgb(0x20, 0x90, 0x40);
constexpr QRgb kGrayRgb = qRgb(0x80, 0x80, 0x80);
constexpr QRgb kWhiteRgb = qRgb(0xFF, 0xFF, 0xFF);

// Renders Widget, children included, the way it shows on screen.
QImage Grab(QWidget& Widget);

// An image of the given size in one colour, and a rectangle painted into it pixel by pixel,
// clipped to the image.
QImage Solid(int Width, int Height, QRgb Rgb);
void Fill(QImage& Image, const TRect& Rect, QRgb Rgb);

// Equal sizes and pixels; on a difference, names the first pixel that differs.
testing::AssertionResult SameImage(const QImage& Actual, const QImage& Expected);

// Control, counting the paint events it handles, so that a test can tell whether a change
// repainted.
template <class TControl> class TCountingPaints : public TControl {
public:
    using TControl::TControl;
    int Paints{0};

protected:
    void paintEvent(QPaintEvent* Event) override {
        ++Paints;
        TControl::paintEvent(Event);
    }
};

// A shown top-level window in kParentRgb for the controls under test to live in, so that
// repaints really paint and mouse input arrives through the window system's path.
class ControlHost : public testing::Test {
protected:
    void SetUp() override;

    // The part of an image of the host that a child control covers.
    static QImage Region(const QImage& HostImage, const QWidget& Control);

    std::unique_ptr<QWidget> Host;
};
