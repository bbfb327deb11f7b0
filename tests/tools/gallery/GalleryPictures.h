#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

// Pictures the galleries' sections serve from the local peer.
namespace Gallery {

inline QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A person's silhouette on a diagonal gradient, wider than high, as avatars often arrive.
inline QByteArray avatarPng(const QColor &from, const QColor &to)
{
    QImage image(96, 64, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 96, 64);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor("#FFFFFF"));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(48, 26), 12, 12);
    painter.drawEllipse(QPoint(48, 64), 24, 18);
    painter.end();
    return pngBytes(image);
}

} // namespace Gallery
