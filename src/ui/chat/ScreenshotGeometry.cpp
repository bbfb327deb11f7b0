/*
 * Works out positions, rectangles and pixel blocks for the screenshot tools from its arguments
 * alone, with no state between calls. The placement functions try a preferred spot, switch sides
 * where the overlay ends and clamp last, labels and notices through keptInside. QRect's right()
 * and bottom() are the last column and row inside, hence the ones added and subtracted along the
 * way.
 */
#include "ui/chat/ScreenshotGeometry.h"

#include <cmath>
#include <cstdlib>

namespace ScreenshotGeometry {

// The larger corner falls just outside: (10, 10) and (20, 30) give right() 19 and bottom() 29.
// Equal points give an empty rectangle, where spannedRect gives one pixel.
QRect selectionRect(const QPoint &a, const QPoint &b)
{
    return QRect(qMin(a.x(), b.x()), qMin(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
}

QRect spannedRect(const QPoint &a, const QPoint &b)
{
    return QRect(QPoint(qMin(a.x(), b.x()), qMin(a.y(), b.y())), QPoint(qMax(a.x(), b.x()), qMax(a.y(), b.y())));
}

// Centres are halved as integers, so left 10 and right 19 give 14. A number outside 1 to 8 gives
// (0, 0).
QPoint handlePoint(int handle, const QRect &selection)
{
    const int left = selection.left();
    const int top = selection.top();
    const int right = selection.right();
    const int bottom = selection.bottom();
    const int xCentre = (left + right) / 2;
    const int yCentre = (top + bottom) / 2;
    switch (handle) {
    case 1: return {left, top};
    case 2: return {xCentre, top};
    case 3: return {right, top};
    case 4: return {right, yCentre};
    case 5: return {right, bottom};
    case 6: return {xCentre, bottom};
    case 7: return {left, bottom};
    case 8: return {left, yCentre};
    default: return {};
    }
}

// A selection of 800 by 400 at (100, 100) on a 1920 by 1080 overlay gives x = 100 + (799 - 697) /
// 2 = 151 and y = 499 + 15 = 514. Selecting that whole overlay leaves no room below or above, so y
// = 1079 - 8 - 51 = 1020, inside the selection.
QPoint toolbarPosition(const QRect &selection, const QSize &overlay)
{
    const int width = ToolbarSize.width();
    int x = selection.left() + (selection.right() - selection.left() - (width - 1)) / 2;
    if (x < 0)
        x = 0;
    if (x + width > overlay.width())
        x = overlay.width() > width ? overlay.width() - width : 0;
    const int height = ToolbarSize.height();
    int y = selection.bottom() + 15;
    if (y + height > overlay.height()) {
        y = selection.top() - 55;
        if (y < 0)
            y = selection.bottom() - 8 - (height - 1);
    }
    return {x, qMax(0, qMin(y, overlay.height() - height))};
}

// Each axis switches sides on its own. With the pointer at x 1900, a label 100 wide and an overlay
// 1920 wide, 1915 + 100 is too far, so x becomes 1900 - 15 - 100 = 1785.
QPoint labelPosition(const QPoint &anchor, const QSize &size, const QSize &overlay)
{
    constexpr int Offset = 15;
    QPoint at = anchor + QPoint(Offset, Offset);
    if (at.x() + size.width() > overlay.width())
        at.rx() = anchor.x() - Offset - size.width();
    if (at.y() + size.height() > overlay.height())
        at.ry() = anchor.y() - Offset - size.height();
    return keptInside(QRect(at, size), overlay);
}

// qMax has to come last: for a rectangle larger than the overlay the inner limit is negative, and
// 0 must win.
QPoint keptInside(const QRect &rect, const QSize &overlay)
{
    const int x = qMax(0, qMin(rect.x(), overlay.width() - rect.width()));
    const int y = qMax(0, qMin(rect.y(), overlay.height() - rect.height()));
    return {x, y};
}

QPoint noticePosition(const QRect &notice, const QRect &toolbar, const QSize &overlay)
{
    constexpr int Gap = 4;
    // Clamped before the overlap test, since the clamping itself can push the notice onto the
    // toolbar.
    QRect placed(keptInside(notice, overlay), notice.size());
    if (toolbar.isEmpty() || !placed.intersects(toolbar))
        return placed.topLeft();
    placed.moveBottom(toolbar.top() - Gap);
    if (placed.top() < 0)
        placed.moveTop(toolbar.bottom() + 1 + Gap);
    // Staying on the overlay comes before clearing the toolbar when neither side has room.
    return keptInside(placed, overlay);
}

// Position and size are rounded separately: at 1.5, x 1 becomes 2 and width 3 becomes 5.
QRect deviceRect(const QRect &logical, qreal ratio)
{
    if (ratio <= 1)
        return logical;
    const auto scaled = [ratio](int v) { return int(std::lround(ratio * v)); };
    return QRect(scaled(logical.x()), scaled(logical.y()), scaled(logical.width()), scaled(logical.height()));
}

// With equal points atan2(0, 0) is 0, so the head is that of an arrow pointing right.
QPoint arrowHeadCorner(const QPoint &from, const QPoint &to, int length, double offset)
{
    const double angle = std::atan2(double(to.y() - from.y()), double(to.x() - from.x())) + offset;
    // int() truncates toward zero: 12 × sin 30° lies just below 6 in doubles and gives 5.
    return to - QPoint(int(std::cos(angle) * length), int(std::sin(angle) * length));
}

QImage pixelated(const QImage &image, int blockSize)
{
    // Gives one QRgb per pixel for the casts below. The caller's image stays as it was, because
    // scanLine() detaches shared data before writing.
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    // A step of 0 would never end the loops.
    if (blockSize < 1)
        return result;
    for (int top = 0; top < result.height(); top += blockSize) {
        const int bottom = qMin(top + blockSize, result.height());
        for (int left = 0; left < result.width(); left += blockSize) {
            const int right = qMin(left + blockSize, result.width());
            // 64 bits wide, as a block of some 8.4 million bright pixels would overflow an int.
            qint64 red = 0, green = 0, blue = 0;
            for (int y = top; y < bottom; ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(result.constScanLine(y));
                for (int x = left; x < right; ++x) {
                    red += qRed(line[x]);
                    green += qGreen(line[x]);
                    blue += qBlue(line[x]);
                }
            }
            // Uses the clipped size, so edge blocks average correctly: width 25 in blocks of 10
            // ends with one 5 wide.
            const qint64 count = qint64(right - left) * (bottom - top);
            const QRgb average = qRgb(int(red / count), int(green / count), int(blue / count));
            for (int y = top; y < bottom; ++y) {
                auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
                for (int x = left; x < right; ++x)
                    line[x] = average;
            }
        }
    }
    return result;
}

} // namespace ScreenshotGeometry
