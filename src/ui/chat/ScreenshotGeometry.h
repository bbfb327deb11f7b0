#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

// The arithmetic of the screenshot tools, apart from the widgets that draw it.
namespace ScreenshotGeometry {

// The rectangle spanned by two corners given in any order: plain coordinate differences,
// so (10, 10) and (20, 30) span 10 by 20 pixels.
QRect selectionRect(const QPoint &a, const QPoint &b);

// The rectangle with two opposite corner pixels, both included, in any order: (50, 50) and
// (30, 40) give 21 by 11 pixels. QRect::normalized() would drop the two corners' row and column.
QRect spannedRect(const QPoint &a, const QPoint &b);

// Point of handle 1 to 8 (top-left, top, top-right, right, bottom-right, bottom, bottom-left,
// left) on the selection's outline.
QPoint handlePoint(int handle, const QRect &selection);

// Top-left of the 698 by 52 overlay toolbar: centred under the selection, kept inside the
// overlay's width; above the selection when there is no room below, inside it along its
// bottom edge when there is none above either. It never leaves the overlay's height.
QPoint toolbarPosition(const QRect &selection, const QSize &overlay);
inline constexpr QSize ToolbarSize{698, 52};

// Top-left of a label of `size` beside the pointer at `anchor`: 15 pixels below and right of
// it, or on the other side where the overlay ends there; wholly on the overlay.
QPoint labelPosition(const QPoint &anchor, const QSize &size, const QSize &overlay);

// Top-left of `rect` moved as little as it takes to lie on the overlay (its top-left corner
// wins where the overlay is the smaller).
QPoint keptInside(const QRect &rect, const QSize &overlay);

// Top-left of a notice that would stand at `notice`: kept on the overlay, and moved just above
// the toolbar (below it when there is no room above) where it would hide some of its buttons.
// An empty toolbar rectangle is no toolbar.
QPoint noticePosition(const QRect &notice, const QRect &toolbar, const QSize &overlay);

// A logical rectangle of a capture in its device pixels; each product rounded half away from
// zero, and left alone at a ratio of 1 or less.
QRect deviceRect(const QRect &logical, qreal ratio);

// One side of an arrow head: `to` minus (cos, sin) of the shaft's angle plus `offset` (radians)
// times `length`, each truncated toward zero.
QPoint arrowHeadCorner(const QPoint &from, const QPoint &to, int length, double offset);

// The image cut into blockSize squares from its top-left corner (shorter at the right and
// bottom edges), each filled with the integer average of its red, green and blue, opaque.
QImage pixelated(const QImage &image, int blockSize);

} // namespace ScreenshotGeometry
