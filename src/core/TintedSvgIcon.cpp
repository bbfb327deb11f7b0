#include "core/TintedSvgIcon.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSvgRenderer>

#include <cmath>

namespace Zorvanta {

QIcon createTintedSvgIcon(const QString &iconName, const QColor &color, int logicalSize)
{
    QFile file(QStringLiteral(":/icons/app/%1").arg(iconName));
    if (!file.open(QIODevice::ReadOnly))
        return QIcon();

    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name(QColor::HexRgb).toUtf8());

    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return QIcon();

    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const int side = static_cast<int>(std::lround(logicalSize * ratio));

    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(ratio);
    return QIcon(pixmap);
}

} // namespace Zorvanta
