#pragma once

#include "controls/UBamboo.h"

#include <string>

// The check box: a grey-framed white square, a mark inside it while checked, and a caption to
// the right. Every mouse press toggles it; it raises no change event of its own, so whoever
// cares reads Checked() when it needs the state.
class TKoolCheck : public TBambooControl {
    Q_OBJECT

public:
    explicit TKoolCheck(QWidget* Parent = nullptr);
    ~TKoolCheck() override;

    TKoolCheck(const TKoolCheck&) = delete;
    TKoolCheck& operator=(const TKoolCheck&) = delete;

    // The caption is an 8-bit text in the ANSI code page.
    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string Value);
    bool Checked() const { return FChecked; }
    void SetChecked(bool Value);
    TColor CheckedColor() const { return FCheckedColor; }
    void SetCheckedColor(TColor Value);

protected:
    // Replaces the base painting entirely: no BackColor fill and no border.
    void paintEvent(QPaintEvent* Event) override;
    void MouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) override;

private:
    void DrawCaption(QPainter& Canvas) const;

    bool FChecked{false};
    std::string FCaption;
    TRect FBoxRect{3, 3, 16, 16};
    TColor FCheckedColor{clGray};
};
