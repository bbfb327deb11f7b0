#pragma once

#include <QColor>
#include <QFont>
#include <QPen>
#include <QPoint>
#include <QString>

// Finished shapes as the screenshot tools keep them for drawing.
namespace ScreenshotShapes {

struct Arrow
{
    QPoint start;
    QPoint end;
    QPen pen;
};

// Drawn with `position` as the left end of the base line.
struct Text
{
    QPoint position;
    QString text;
    QFont font;
    QColor color;
};

} // namespace ScreenshotShapes
