#pragma once

#include <QBuffer>
#include <QByteArray>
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

} // namespace ZvTest
