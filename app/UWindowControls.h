#pragma once

#include "platform/Object.h"

#include <QPushButton>
#include <QString>
#include <QWidget>
#include <vector>

// A push button with a free integer the window keeps its own state in (the run switch). It is
// a TObject so that it can be the sender of the handlers it starts.
class TButton : public QPushButton, public TObject {
    Q_OBJECT

public:
    explicit TButton(QWidget* Parent = nullptr);
    ~TButton() override;

    int Tag() const { return FTag; }
    void SetTag(int Value) { FTag = Value; }

protected:
    // Enter presses the focused button as Space does, also where it is no dialog's button.
    void keyPressEvent(QKeyEvent* Event) override;

private:
    int FTag{0};
};

// A status bar of fixed-width panels laid out from left to right, each with its own text and
// alignment. Panels that do not fit are cut off at the right edge, as are texts wider than
// their panel.
class TStatusBar : public QWidget {
    Q_OBJECT

public:
    explicit TStatusBar(QWidget* Parent = nullptr);
    ~TStatusBar() override;

    void AddPanel(int Width, Qt::Alignment Alignment, const QString& Text = {});
    int PanelCount() const { return static_cast<int>(FPanels.size()); }

    int PanelWidth(int Index) const { return At(Index).Width; }
    void SetPanelWidth(int Index, int Width);
    Qt::Alignment PanelAlignment(int Index) const { return At(Index).Alignment; }
    const QString& PanelText(int Index) const { return At(Index).Text; }
    void SetPanelText(int Index, const QString& Text);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    struct TPanel {
        int Width{0};
        Qt::Alignment Alignment{Qt::AlignLeft};
        QString Text;
    };

    const TPanel& At(int Index) const { return FPanels[static_cast<size_t>(Index)]; }
    TPanel& At(int Index) { return FPanels[static_cast<size_t>(Index)]; }

    std::vector<TPanel> FPanels;
};
