#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace ZvTest {

// A picture as a peer serves it: its bytes in a file format.
inline QByteArray encoded(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A picture of one colour in 8-bit RGB: a PNG of 7000 x 7000 is under 200 KB on the wire and
// 49 megapixels decoded.
inline QByteArray flatPicture(const QSize &size, const QColor &colour = QColor(0x33, 0x66, 0xaa),
                              const char *format = "PNG")
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    return encoded(image, format);
}

} // namespace ZvTest
