#pragma once

#include <QImage>
#include <QString>

namespace Zorvanta {

// Draws the QR code of a text here, without any outside service: the text's UTF-8 bytes in
// byte mode, black modules on white, every module a whole number of pixels, a quiet zone of
// four modules, centred in a square of the given side.
class QrCodeImage
{
public:
    static constexpr int QuietZoneModules = 4;

    // A null image and the reason in *error when the text cannot be encoded or its symbol,
    // quiet zone included, does not fit the side at one pixel per module. The reason never
    // carries the text.
    static QImage render(const QString &content, int side, QString *error = nullptr);

    QrCodeImage() = delete;
};

} // namespace Zorvanta
