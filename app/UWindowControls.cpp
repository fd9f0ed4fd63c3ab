// The window's own button and status bar.

#include "app/UWindowControls.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>

TButton::TButton(QWidget* Parent) : QPushButton(Parent) {}

TButton::~TButton() = default;

void TButton::keyPressEvent(QKeyEvent* Event) {
    const bool Enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
    const auto Modifiers = Event->modifiers() & ~Qt::KeypadModifier;
    if (!Enter || Modifiers != Qt::NoModifier) {
        QPushButton::keyPressEvent(Event);
        return;
    }
    // A held key would start and stop runs in turn.
    if (!Event->isAutoRepeat()) {
        click();
    }
}

namespace {

// The space between a panel's sunken frame and its text.
constexpr int TextMargin = 3;
// The gap left between two neighbouring panels.
constexpr int PanelGap = 2;

} // namespace

TStatusBar::TStatusBar(QWidget* Parent) : QWidget(Parent) {
    setLayoutDirection(Qt::LeftToRight);
    setAutoFillBackground(true);
    QPalette Colors = palette();
    Colors.setColor(QPalette::Window, Colors.color(QPalette::Button));
    setPalette(Colors);
}

TStatusBar::~TStatusBar() = default;

void TStatusBar::AddPanel(int Width, Qt::Alignment Alignment, const QString& Text) {
    FPanels.push_back({Width, Alignment, Text});
    update();
}

void TStatusBar::SetPanelWidth(int Index, int Width) {
    At(Index).Width = Width;
    update();
}

void TStatusBar::SetPanelText(int Index, const QString& Text) {
    At(Index).Text = Text;
    update();
}

void TStatusBar::paintEvent(QPaintEvent* /*Event*/) {
    QPainter Canvas(this);
    const QPalette& Colors = palette();
    int Left = 0;
    for (const TPanel& Panel : FPanels) {
        const int Width = std::max(0, Panel.Width);
        const QRect Frame(Left, PanelGap, Width - PanelGap, height() - PanelGap);
        if (Frame.width() > 0 && Frame.height() > 0) {
            // A lowered bevel: dark on the top and left, light on the bottom and right.
            Canvas.setPen(Colors.color(QPalette::Dark));
            Canvas.drawLine(Frame.topLeft(), Frame.topRight());
            Canvas.drawLine(Frame.topLeft(), Frame.bottomLeft());
            Canvas.setPen(Colors.color(QPalette::Light));
            Canvas.drawLine(Frame.bottomLeft(), Frame.bottomRight());
            Canvas.drawLine(Frame.topRight(), Frame.bottomRight());

            const QRect TextRect = Frame.adjusted(TextMargin, 1, -TextMargin, -1);
            Canvas.save();
            Canvas.setClipRect(TextRect);
            Canvas.setPen(Colors.color(QPalette::WindowText));
            Canvas.drawText(
                TextRect, static_cast<int>(Panel.Alignment | Qt::AlignVCenter) | Qt::TextSingleLine,
                Panel.Text);
            Canvas.restore();
        }
        Left += Width;
        if (Left >= width()) {
            break;
        }
    }
}
