/*
 * Works out the size that makes a picture fit inside a box or cover it, then paints the decoded
 * picture at that size, cropped to its centre when covering, with rounded corners if asked.
 */
#include "ui/common/PictureShape.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

QSize PictureShape::decodeSize(const QSize &source) const
{
    if (source.isEmpty() || box.isEmpty())
        return source;
    const QSizeF target = QSizeF(box) * pixelRatio;
    const qreal across = target.width() / source.width();
    const qreal down = target.height() / source.height();
    // Covering takes the larger ratio, fitting the smaller: for a 200x100 target, a 400x400 source
    // becomes 200x200 when covering and 100x100 when fitting.
    const qreal scale = cover ? std::max(across, down) : std::min(across, down);
    // A very thin picture could round to zero on one side, hence the minimum of 1.
    return QSize(std::max(1, int(std::lround(source.width() * scale))),
                 std::max(1, int(std::lround(source.height() * scale))));
}

QImage PictureShape::draw(const QImage &decoded) const
{
    if (decoded.isNull())
        return QImage();
    // The decoder may not honour the asked size; the picture is brought to it here then.
    QImage image = decoded;
    const QSize wanted = decodeSize(decoded.size());
    if (image.size() != wanted)
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    const QSize device = cover ? (QSizeF(box) * pixelRatio).toSize() : image.size();
    QImage drawn(device, QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(pixelRatio);
    drawn.fill(Qt::transparent);
    const QSizeF logical = QSizeF(device) / pixelRatio;
    // When covering, the overhang is split evenly: a 200x200 image on a 200x100 device is read
    // from y = 50.
    const QRect source((image.width() - device.width()) / 2, (image.height() - device.height()) / 2,
                       device.width(), device.height());

    QPainter painter(&drawn);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(0, 0), logical), radius, radius);
        painter.setClipPath(clip);
    }
    painter.drawImage(QRectF(QPointF(0, 0), logical), image, source);
    painter.end();
    return drawn;
}
