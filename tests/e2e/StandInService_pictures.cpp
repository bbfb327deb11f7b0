// Pictures the service hands out: captchas, avatars and one sample picture, all PNG.
#include "StandInService.h"

#include "support/ImageBytes.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

namespace ZvTest {

namespace {

QByteArray png(const QImage &image)
{
    const QByteArray bytes = ZvTest::encoded(image);
    return bytes;
}

} // namespace

// Four characters fit: each gets a cell 26 pixels wide starting at 8 + i * 26, so the fourth ends
// at 112 of the 120 pixels. A fifth would start at 112 and be cut off at the right edge.
QByteArray StandInService::captchaPicture(const QString &code)
{
    // The size of the dialog's captcha field, so it is shown unscaled.
    QImage image(120, 36, QImage::Format_RGB32);
    image.fill(QColor(QStringLiteral("#F3F6F4")));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRandomGenerator *random = QRandomGenerator::global();
    // The lines go down before the characters so that the code stays on top of them. Each end
    // point is drawn from 0 to 119 across and 0 to 35 down, so it lies inside the image.
    for (int i = 0; i < 6; ++i) {
        painter.setPen(QPen(QColor::fromHsv(random->bounded(360), 60, 200), 1));
        painter.drawLine(random->bounded(120), random->bounded(36), random->bounded(120), random->bounded(36));
    }
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    for (int i = 0; i < code.size(); ++i) {
        // Steps the hue by 83 degrees so that neighbours differ clearly: 150, 233, 316, then 399 %
        // 360 = 39.
        painter.setPen(QColor::fromHsv((i * 83 + 150) % 360, 200, 120));
        painter.drawText(QRect(8 + i * 26, 2, 26, 32), Qt::AlignCenter, code.mid(i, 1));
    }
    painter.end();
    return png(image);
}

QByteArray StandInService::avatarPicture(const QString &uid) const
{
    const QJsonObject person = personFixture(uid);
    // The nickname stands in only when the key "name" is absent. A name that is present but empty
    // is kept, and the avatar then shows no letter.
    const QString name = person.contains(QLatin1String("name")) ? person.value(QLatin1String("name")).toString()
                                                                : person.value(QLatin1String("nickname")).toString();
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the rounded rectangle leaves the corners untouched,
    // so they must be cleared to transparent first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(person.value(QLatin1String("colour")).toString(QStringLiteral("#8C8C8C"))));
    painter.drawRoundedRect(QRectF(0, 0, 96, 96), 18, 18);
    QFont font;
    font.setPixelSize(44);
    painter.setFont(font);
    // The pen was off to keep an outline from the rectangle, but text is drawn with the pen, so it
    // is set again here.
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, 96, 96), Qt::AlignCenter, name.left(1));
    painter.end();
    return png(image);
}

QByteArray StandInService::samplePicture()
{
    QImage image(320, 200, QImage::Format_RGB32);
    // No fill is needed before painting, as the gradient covers the whole image.
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 320, 200);
    gradient.setColorAt(0, QColor(QStringLiteral("#07C160")));
    gradient.setColorAt(1, QColor(QStringLiteral("#4A90E2")));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(QRect(16, 16, 80, 168), QColor(255, 255, 255, 90));
    painter.fillRect(QRect(108, 16, 196, 120), QColor(255, 255, 255, 140));
    painter.fillRect(QRect(108, 148, 196, 36), QColor(255, 255, 255, 200));
    QFont font;
    font.setPixelSize(20);
    painter.setFont(font);
    painter.setPen(QColor(QStringLiteral("#191919")));
    painter.drawText(QRect(108, 16, 196, 120), Qt::AlignCenter, QStringLiteral("客服工作台"));
    painter.end();
    return png(image);
}

} // namespace ZvTest
