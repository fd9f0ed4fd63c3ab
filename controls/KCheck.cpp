#include "controls/KCheck.h"

#include "platform/CodePage.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int kCaptionLeft = 20;
constexpr int kCaptionTop = 3;
// Tahoma at 8 points on a 96 dpi screen. The size is given in pixels because the box, the
// caption position and the control's height are all fixed in pixels; a point size would grow
// the text out of the control on a screen with a higher logical dpi.
constexpr int kCaptionPixelSize = 11;

TRect Shrink(const TRect& Rect, int By) {
    return {Rect.Left + By, Rect.Top + By, Rect.Right - By, Rect.Bottom - By};
}

} // namespace

TKoolCheck::TKoolCheck(QWidget* Parent) : TBambooControl(Parent) {
    resize(80, 19);
}

TKoolCheck::~TKoolCheck() = default;

void TKoolCheck::SetCaption(std::string Value) {
    FCaption = std::move(Value);
    repaint();
}

void TKoolCheck::SetChecked(bool Value) {
    FChecked = Value;
    repaint();
}

void TKoolCheck::SetCheckedColor(TColor Value) {
    FCheckedColor = Value;
    repaint();
}

void TKoolCheck::paintEvent(QPaintEvent* /*Event*/) {
    QPainter Canvas(this);
    // The box keeps its fixed look whatever BorderColor says.
    FillRect(Canvas, FBoxRect, ColorToQColor(clGray, palette()));
    FillRect(Canvas, Shrink(FBoxRect, 1), ColorToQColor(clWhite, palette()));
    if (FChecked) {
        // A 5 x 5 mark centred in the white square.
        FillRect(Canvas, Shrink(FBoxRect, 4), ResolveColor(FCheckedColor));
    }
    DrawCaption(Canvas);
}

void TKoolCheck::MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
    // The press handler sees the state from before the press.
    TBambooControl::MouseDown(Button, Shift, X, Y);
    SetChecked(!FChecked);
}

void TKoolCheck::DrawCaption(QPainter& Canvas) const {
    if (FCaption.empty()) {
        return;
    }
    const QString Text = QString::fromStdU16String(AnsiToUtf16(FCaption));
    // Tahoma is rarely installed on Linux; asking for it by name lets the font matching pick
    // the closest sans-serif face, which the style hint steers it to.
    QFont Font(QStringLiteral("Tahoma"));
    Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(kCaptionPixelSize);
    Canvas.setFont(Font);
    const QFontMetrics Metrics = Canvas.fontMetrics();
    // The text is drawn opaque: its whole cell takes BackColor behind the glyphs.
    FillRect(Canvas,
             {kCaptionLeft, kCaptionTop, kCaptionLeft + Metrics.horizontalAdvance(Text),
              kCaptionTop + Metrics.height()},
             ResolveColor(BackColor()));
    Canvas.setPen(ColorToQColor(clWindowText, palette()));
    Canvas.drawText(QPoint(kCaptionLeft, kCaptionTop + Metrics.ascent()), Text);
}
