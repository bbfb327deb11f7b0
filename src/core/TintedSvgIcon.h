#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace Zorvanta {

// Renders the single-colour icon ":/icons/app/<iconName>" in `color` (alpha dropped), sharp
// at the primary screen's pixel ratio. Null icon when the file is missing or not valid SVG.
QIcon createTintedSvgIcon(const QString &iconName, const QColor &color, int logicalSize);

// An icon the style drew for a light ground, as it shows on `ground`: on a light ground as it
// is; on a dark one, each pixel that would not stand out from it (below 3:1) has its lightness
// turned over (raised further where that is not enough), hue and alpha kept, so dark strokes
// show light, a coloured mark keeps its colour and what already shows stays.
QIcon createIconForGround(const QIcon &icon, const QColor &ground, int logicalSize);

} // namespace Zorvanta
