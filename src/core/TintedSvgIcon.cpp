/*
 * Icons are fitted to their background in two ways: by putting a colour into an SVG's text before
 * it is drawn, or by repainting the pixels of a finished icon for a dark ground. Both work in
 * device pixels, the logical size times the primary screen's ratio, or times 1 when there is no
 * screen. Neither keeps a cache, so each call draws anew.
 */
#include "core/TintedSvgIcon.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace Zorvanta {

namespace {

// The relative luminance of a colour (0 black to 1 white), as contrast ratios are reckoned.
double relativeLuminance(const QColor &colour)
{
    // Undoes the sRGB curve so that the weighted sum works on linear light: a channel of 0.5
    // counts as about 0.214.
    const auto channel = [](float c) { return c <= 0.03928f ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

} // namespace

QIcon createTintedSvgIcon(const QString &iconName, const QColor &color, int logicalSize)
{
    QFile file(QStringLiteral(":/icons/app/%1").arg(iconName));
    if (!file.open(QIODevice::ReadOnly))
        return QIcon();

    QByteArray svg = file.readAll();
    // Only shapes painted with currentColor take the tint; a fill fixed in the SVG keeps its own
    // colour.
    svg.replace("currentColor", color.name(QColor::HexRgb).toUtf8());

    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return QIcon();

    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    // A logical size of 16 at a ratio of 1.5 gives 24 pixels.
    const int side = static_cast<int>(std::lround(logicalSize * ratio));

    QPixmap pixmap(side, side);
    // A new pixmap starts with undefined content, which would show around the strokes.
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&painter);
    }
    // Without the ratio, the 24 pixels would be laid out as 24 logical units, not 16.
    pixmap.setDevicePixelRatio(ratio);
    return QIcon(pixmap);
}

QIcon createIconForGround(const QIcon &icon, const QColor &ground, int logicalSize)
{
    if (icon.isNull() || ground.lightnessF() >= 0.5f)
        return icon;
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    // Unpremultiplied, so that a translucent pixel is judged and changed by its true colour.
    QImage image = icon.pixmap(QSize(logicalSize, logicalSize), ratio).toImage().convertToFormat(QImage::Format_ARGB32);
    const double groundLuminance = relativeLuminance(ground);
    const auto standsOut = [groundLuminance](const QColor &c) {
        // The ratio counts only for pixels lighter than the ground. On a ground of luminance 0.05
        // a pixel needs 0.25 to pass.
        return (relativeLuminance(c) + 0.05) / (groundLuminance + 0.05) >= 3.0;
    };
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QColor colour = QColor::fromRgba(line[x]);
            if (standsOut(colour))
                continue;
            float hue = 0, saturation = 0, lightness = 0, alpha = 0;
            colour.getHslF(&hue, &saturation, &lightness, &alpha);
            // Turned over, and lighter still where a mid-tone stays too close to the ground.
            for (float l = std::max(lightness, 1.0f - lightness); l <= 1.0f; l += 0.05f) {
                // Lightness 0.2 starts at 0.8, while 0.45 starts at 0.55 and climbs in steps of
                // 0.05. If no step passes, the last and lightest one is kept.
                colour = QColor::fromHslF(hue, saturation, std::min(l, 1.0f), alpha);
                if (standsOut(colour))
                    break;
            }
            line[x] = colour.rgba();
        }
    }
    return QIcon(QPixmap::fromImage(image));
}

} // namespace Zorvanta
