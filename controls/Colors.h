#pragma once

#include <QColor>
#include <QPalette>
#include <cstdint>

// A colour as the controls store it: an RGB value in the low three bytes, red lowest
// (0x00BBGGRR), or a named system colour, whose high byte is 0xFF and whose low byte is the
// system's colour index. System colours are resolved only when drawing, so a control follows
// the palette it is painted with.
using TColor = std::int32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);

constexpr TColor clBlack = 0x000000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;

constexpr bool IsSystemColor(TColor Color) {
    return Color < 0;
}

// The colour to paint with. System colours come from Palette's active group (disabled text for
// clGrayText); an index without a counterpart there is black, as the system answers for an
// index it does not know. Other values keep only their RGB bytes.
QColor ColorToQColor(TColor Color, const QPalette& Palette);
