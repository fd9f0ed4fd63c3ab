/*
 * Paints a flat coloured rectangle with an optional border and turns Qt's mouse events into
 * callbacks. Each Qt handler calls a virtual method such as MouseDown, whose base version raises
 * the stored callback, so a descendant's override chooses whether its own work comes before or
 * after the callback by where it calls the base. Clicks are tracked by one flag shared between
 * press and release. Colours stay unresolved until painting.
 */
#include "controls/UBamboo.h"

#include <QMouseEvent>
#include <QPainter>

TBambooControl::TBambooControl(QWidget* Parent) : QWidget(Parent) {
    // Whatever a descendant leaves unpainted shows the inherited window colour, which is the
    // parent's background unless someone gives this control a palette of its own.
    setAutoFillBackground(true);
    // OnMouseMove is raised while no button is down, too.
    setMouseTracking(true);
}

TBambooControl::~TBambooControl() = default;

void TBambooControl::SetBackColor(TColor Value) {
    FBackColor = Value;
    repaint();
}

void TBambooControl::SetBorderColor(TColor Value) {
    FBorderColor = Value;
    repaint();
}

void TBambooControl::SetShowBorder(bool Value) {
    FShowBorder = Value;
    repaint();
}

void TBambooControl::SetBorderWidth(int Value) {
    if (Value < 0) {
        return;
    }
    FBorderWidth = Value;
    repaint();
}

void TBambooControl::SetPadding(int Value) {
    if (Value < 0) {
        return;
    }
    FPadding = Value;
    repaint();
}

void TBambooControl::paintEvent(QPaintEvent* /*Event*/) {
    QPainter Canvas(this);
    // The fill covers the whole control, so it has to come before the border.
    FillRect(Canvas, {0, 0, width(), height()}, ResolveColor(FBackColor));
    if (FBorderWidth > 0 && FShowBorder) {
        DrawBorder(Canvas, FBorderColor, FBorderWidth);
    }
}

void TBambooControl::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) {
        // Armed before MouseDown, so the flag is already set while an override or callback runs.
        FClickArmed = true;
    }
    const QPoint Pos = Event->position().toPoint();
    MouseDown(Event->button(), Event->modifiers(), Pos.x(), Pos.y());
}

void TBambooControl::mouseDoubleClickEvent(QMouseEvent* Event) {
    // Qt delivers the second press of a double click only as this event, so it must also do
    // what a press does.
    if (Event->button() == Qt::LeftButton) {
        // The click stays unarmed here, so a left double click released inside raises down, click,
        // up, double click, down, up.
        DoDblClick();
    }
    const QPoint Pos = Event->position().toPoint();
    MouseDown(Event->button(), Event->modifiers(), Pos.x(), Pos.y());
}

void TBambooControl::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint Pos = Event->position().toPoint();
    MouseMove(Event->modifiers(), Pos.x(), Pos.y());
}

void TBambooControl::mouseReleaseEvent(QMouseEvent* Event) {
    const QPoint Pos = Event->position().toPoint();
    if (Event->button() == Qt::LeftButton && FClickArmed) {
        // Cleared before the callback and also when the release is outside, so one press gives at
        // most one click. Releasing another button leaves it armed.
        FClickArmed = false;
        // Qt keeps sending mouse events here while a button is held, so the release can lie
        // outside the control; dragging off before letting go cancels the click.
        if (rect().contains(Pos)) {
            DoClick();
        }
    }
    // This runs after DoClick, so the control must still exist when the OnClick callback returns.
    MouseUp(Event->button(), Event->modifiers(), Pos.x(), Pos.y());
}

void TBambooControl::MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
    DoMouseDown(Button, Shift, X, Y);
}

void TBambooControl::MouseMove(Qt::KeyboardModifiers Shift, int X, int Y) {
    DoMouseMove(Shift, X, Y);
}

void TBambooControl::MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
    DoMouseUp(Button, Shift, X, Y);
}

void TBambooControl::DoClick() {
    // Calling an empty std::function throws, so a callback that was never set is skipped, here and
    // in the methods below.
    if (FOnClick) {
        FOnClick(this);
    }
}

void TBambooControl::DoDblClick() {
    if (FOnDblClick) {
        FOnDblClick(this);
    }
}

void TBambooControl::DoMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                                 int Y) {
    if (FOnMouseDown) {
        FOnMouseDown(this, Button, Shift, X, Y);
    }
}

void TBambooControl::DoMouseMove(Qt::KeyboardModifiers Shift, int X, int Y) {
    if (FOnMouseMove) {
        FOnMouseMove(this, Shift, X, Y);
    }
}

void TBambooControl::DoMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
    if (FOnMouseUp) {
        FOnMouseUp(this, Button, Shift, X, Y);
    }
}

QColor TBambooControl::ResolveColor(TColor Color) const {
    return ColorToQColor(Color, palette());
}

void TBambooControl::FillRect(QPainter& Canvas, const TRect& Rect, const QColor& Color) {
    if (Rect.Right <= Rect.Left || Rect.Bottom <= Rect.Top) {
        return;
    }
    // QRect takes a size, not a far corner: {3, 3, 16, 16} becomes 13 by 13 pixels, covering 3 to
    // 15 each way.
    Canvas.fillRect(QRect(Rect.Left, Rect.Top, Rect.Right - Rect.Left, Rect.Bottom - Rect.Top),
                    Color);
}

void TBambooControl::DrawBorder(QPainter& Canvas, TColor Color, int Width) const {
    const QColor Solid = ResolveColor(Color);
    const int W = width();
    const int H = height();
    FillRect(Canvas, {0, 0, W, Width}, Solid);
    // In a control 19 pixels high, a width of 1 gives the row from 18 to 19, the last one inside.
    FillRect(Canvas, {0, H - Width, W, H}, Solid);
    FillRect(Canvas, {0, 0, Width, H}, Solid);
    FillRect(Canvas, {W - Width, 0, W, H}, Solid);
}
