#pragma once

#include "controls/Colors.h"
#include "platform/Object.h"

#include <QWidget>
#include <functional>

class QPainter;

// A rectangle as the drawing code gives it: the right column and the bottom row are not part
// of it, unlike QRect's right() and bottom().
struct TRect {
    int Left{0};
    int Top{0};
    int Right{0};
    int Bottom{0};
};

using TMouseEvent = std::function<void(TObject* Sender, Qt::MouseButton Button,
                                       Qt::KeyboardModifiers Shift, int X, int Y)>;
using TMouseMoveEvent =
    std::function<void(TObject* Sender, Qt::KeyboardModifiers Shift, int X, int Y)>;

// The base of the custom-drawn controls: a flat rectangle in BackColor with an optional solid
// border. Every setter repaints before it returns, also when the value does not change. It is
// a TObject as well, so its events hand over the same sender type as every other event here.
class TBambooControl : public QWidget, public TObject {
    Q_OBJECT

public:
    explicit TBambooControl(QWidget* Parent = nullptr);
    ~TBambooControl() override;

    TBambooControl(const TBambooControl&) = delete;
    TBambooControl& operator=(const TBambooControl&) = delete;

    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor Value);
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor Value);
    bool ShowBorder() const { return FShowBorder; }
    void SetShowBorder(bool Value);
    // Negative widths and paddings are ignored entirely: nothing is stored and nothing repaints.
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int Value);
    int Padding() const { return FPadding; }
    void SetPadding(int Value);

    // The mouse button events, in the order a press and release raise them: OnMouseDown, then
    // on release OnClick (left button, released inside) and OnMouseUp. The second press of a
    // left double click raises OnDblClick before OnMouseDown and no OnClick.
    const TNotifyEvent& OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent Value) { FOnClick = std::move(Value); }
    const TNotifyEvent& OnDblClick() const { return FOnDblClick; }
    void SetOnDblClick(TNotifyEvent Value) { FOnDblClick = std::move(Value); }
    const TMouseEvent& OnMouseDown() const { return FOnMouseDown; }
    void SetOnMouseDown(TMouseEvent Value) { FOnMouseDown = std::move(Value); }
    const TMouseMoveEvent& OnMouseMove() const { return FOnMouseMove; }
    void SetOnMouseMove(TMouseMoveEvent Value) { FOnMouseMove = std::move(Value); }
    const TMouseEvent& OnMouseUp() const { return FOnMouseUp; }
    void SetOnMouseUp(TMouseEvent Value) { FOnMouseUp = std::move(Value); }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

    // Descendants act on the mouse here; the base only raises the matching event.
    virtual void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void MouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    virtual void MouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

    void DoClick();
    void DoDblClick();
    void DoMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void DoMouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    void DoMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

    QColor ResolveColor(TColor Color) const;
    static void FillRect(QPainter& Canvas, const TRect& Rect, const QColor& Color);
    // Four solid bands along the edges, overlapping in the corners.
    void DrawBorder(QPainter& Canvas, TColor Color, int Width) const;

private:
    TColor FBackColor{clWhite};
    int FPadding{0};
    TColor FBorderColor{clGray};
    int FBorderWidth{1};
    bool FShowBorder{false};
    // A left press arms the click; the press of a double click does not.
    bool FClickArmed{false};
    TNotifyEvent FOnClick;
    TNotifyEvent FOnDblClick;
    TMouseEvent FOnMouseDown;
    TMouseMoveEvent FOnMouseMove;
    TMouseEvent FOnMouseUp;
};
