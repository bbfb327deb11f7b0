#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace Zorvanta {

// Renders the single-colour icon ":/icons/app/<iconName>" in `color` (alpha dropped), sharp
// at the primary screen's pixel ratio. Null icon when the file is missing or not valid SVG.
QIcon createTintedSvgIcon(const QString &iconName, const QColor &color, int logicalSize);

} // namespace Zorvanta
