/*
 * Encodes a text's UTF-8 bytes with libqrencode and paints the symbol's dark modules onto a white
 * greyscale square. The work goes from bytes to symbol to pixel scale, and a stage that fails
 * fills the caller's error text and returns a null image. Nothing is kept between calls.
 */
#include "ui/login/QrCodeImage.h"

#include <QByteArray>

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace Zorvanta {

namespace {

struct QrCodeDeleter
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

QImage QrCodeImage::render(const QString &content, int side, QString *error)
{
    const QByteArray bytes = content.toUtf8();
    if (bytes.isEmpty()) {
        setError(error, QStringLiteral("nothing to encode"));
        return QImage();
    }
    // Byte mode over the exact length: a NUL inside the text is encoded, not an end.
    errno = 0;
    std::unique_ptr<QRcode, QrCodeDeleter> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()),
                          0, QR_ECLEVEL_M));
    if (!code) {
        // Copied before the message is built, since later calls may change errno.
        const int cause = errno;
        setError(error, cause == ERANGE
                            ? QStringLiteral("%1 bytes are too many for a QR code").arg(bytes.size())
                            : QStringLiteral("encoding failed: %1").arg(QString::fromLocal8Bit(std::strerror(cause))));
        return QImage();
    }

    const int modules = code->width + 2 * QuietZoneModules;
    const int scale = side / modules;
    if (scale < 1) {
        setError(error, QStringLiteral("a QR code of %1 modules does not fit %2 pixels").arg(modules).arg(side));
        return QImage();
    }
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    // For a 21-module symbol in 200 pixels: 29 modules with the quiet zone, scale 200 / 29 = 6,
    // 174 pixels used, so the origin is 26 / 2 + 24 = 37.
    const int origin = (side - modules * scale) / 2 + QuietZoneModules * scale;
    for (int y = 0; y < code->width; ++y) {
        const unsigned char *row = code->data + y * code->width;
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 holds the module's colour, 1 for dark; the other bits describe its role in the
            // symbol.
            if (!(row[x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                uchar *line = image.scanLine(origin + y * scale + dy);
                std::memset(line + origin + x * scale, 0, size_t(scale));
            }
        }
    }
    return image;
}

} // namespace Zorvanta
