/*
 * Turns a stored colour into one to paint with. A negative value is matched by its index against a
 * fixed table of palette roles, and any other value is unpacked byte by byte. The palette is read
 * afresh on each call and no result is kept.
 */
#include "controls/Colors.h"

#include <array>

namespace {

struct TSystemColorRole {
    TColor Color;
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
};

// Each Color appears once. A system colour without a row here falls through to black.
constexpr std::array<TSystemColorRole, 13> SystemColorRoles{{
    {clWindow, QPalette::Active, QPalette::Base},
    {clWindowText, QPalette::Active, QPalette::WindowText},
    {clHighlight, QPalette::Active, QPalette::Highlight},
    {clHighlightText, QPalette::Active, QPalette::HighlightedText},
    {clBtnFace, QPalette::Active, QPalette::Button},
    {clBtnShadow, QPalette::Active, QPalette::Dark},
    {clGrayText, QPalette::Disabled, QPalette::Text},
    {clBtnText, QPalette::Active, QPalette::ButtonText},
    {clBtnHighlight, QPalette::Active, QPalette::Light},
    {cl3DDkShadow, QPalette::Active, QPalette::Shadow},
    {cl3DLight, QPalette::Active, QPalette::Midlight},
    {clInfoText, QPalette::Active, QPalette::ToolTipText},
    {clInfoBk, QPalette::Active, QPalette::ToolTipBase},
}};

} // namespace

QColor ColorToQColor(TColor Color, const QPalette& Palette) {
    if (IsSystemColor(Color)) {
        // Only the index byte names the colour; the other bits of the high byte are ignored.
        const TColor Named = clSystemColor | (Color & 0xFF);
        for (const TSystemColorRole& Entry : SystemColorRoles) {
            if (Entry.Color == Named) {
                return Palette.color(Entry.Group, Entry.Role);
            }
        }
        return QColor(0, 0, 0);
    }
    const auto Rgb = static_cast<std::uint32_t>(Color);
    // Red sits in the lowest byte, so clBlue, 0xFF0000, comes out as red 0, green 0, blue 255.
    return QColor(static_cast<int>(Rgb & 0xFF), static_cast<int>((Rgb >> 8) & 0xFF),
                  static_cast<int>((Rgb >> 16) & 0xFF));
}
