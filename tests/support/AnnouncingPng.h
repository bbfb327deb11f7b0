#pragma once

#include <QByteArray>
#include <QtEndian>

namespace ZvTest {

namespace Detail {

inline quint32 pngCrc(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    QByteArray crc(4, '\0');
    qToBigEndian(pngCrc(body), crc.data());
    return out + body + crc;
}

} // namespace Detail

// A one-bit greyscale PNG of the given size, all black, a few KB however large it announces
// itself. Unless complete, its pixel data stops after a few rows: past the header there is
// nothing a decoder that honours a bound on the announced size would ever look at.
inline QByteArray announcingPng(int width, int height, bool complete = false)
{
    QByteArray header(13, '\0');
    qToBigEndian(quint32(width), header.data());
    qToBigEndian(quint32(height), header.data() + 4);
    header[8] = 1; // bit depth
    header[9] = 0; // greyscale
    const QByteArray rows(qsizetype(complete ? height : 4) * (1 + (width + 7) / 8), '\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Detail::pngChunk("IHDR", header)
        + Detail::pngChunk("IDAT", qCompress(rows, 9).mid(4)) + Detail::pngChunk("IEND", QByteArray());
}

} // namespace ZvTest
