/*
 * Builds a PNG in memory from the signature and the IHDR, IDAT and IEND chunks. announcingPng()
 * chooses the header fields and row size, zeroRows() compresses the rows through a fixed buffer,
 * and pngChunk() frames each part with its length and checksum.
 */
#include "support/AnnouncingPng.h"

#include <QtEndian>

#include <zlib.h>

namespace ZvTest {

namespace {

quint32 pngCrc(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char *type, const QByteArray &data)
{
    // The checksum covers type and data, while the length counts data alone: an empty IEND has
    // length 0.
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray out(4, '\0');
    qToBigEndian(quint32(data.size()), out.data());
    QByteArray crc(4, '\0');
    qToBigEndian(pngCrc(body), crc.data());
    return out + body + crc;
}

// `rows` rows of zeros, each led by its filter byte, as one zlib stream.
QByteArray zeroRows(qsizetype rowBytes, int rows)
{
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_SPEED) != Z_OK)
        qFatal("deflateInit failed");
    QByteArray row(1 + rowBytes, '\0');
    QByteArray out;
    char buffer[64 * 1024];
    // Runs once more than there are rows: with 4 rows, passes 0 to 3 feed input and pass 4 only
    // finishes the stream.
    for (int i = 0; i <= rows; ++i) {
        const bool last = i == rows;
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = last ? 0 : uInt(row.size());
        // A completely filled buffer may mean more output is pending, so deflate runs again until
        // space is left.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

} // namespace

QByteArray announcingPng(int width, int height, bool complete, PngPixels pixels)
{
    const bool deep = pixels == PngPixels::SixteenBitRgb;
    QByteArray header(13, '\0');
    qToBigEndian(quint32(width), header.data());
    qToBigEndian(quint32(height), header.data() + 4);
    header[8] = deep ? 16 : 1; // bit depth
    header[9] = deep ? 2 : 0;  // truecolour, else greyscale
    // One-bit rows round up to whole bytes: a width of 9 gives 2.
    const qsizetype rowBytes = deep ? qsizetype(width) * 6 : (width + 7) / 8;
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header)
        + pngChunk("IDAT", zeroRows(rowBytes, complete ? height : 4)) + pngChunk("IEND", QByteArray());
}

} // namespace ZvTest
