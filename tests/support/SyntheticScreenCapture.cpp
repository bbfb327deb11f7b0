/*
 * Replaces the platform's screen grabber with generated pictures; the pointer from install() lets
 * a test change ratio, colour or refusal between grabs.
 */
#include "SyntheticScreenCapture.h"

#include <QImage>
#include <QScreen>

#include <cmath>

namespace ZvTest {

std::shared_ptr<SyntheticScreenCapture> SyntheticScreenCapture::install(qreal ratio)
{
    auto capture = std::make_shared<SyntheticScreenCapture>(ratio);
    Zorvanta::Platform::useScreenCapture(capture);
    return capture;
}

void SyntheticScreenCapture::uninstall()
{
    Zorvanta::Platform::useScreenCapture(nullptr);
}

QRgb SyntheticScreenCapture::patternAt(const QPoint &devicePixel)
{
    // Low bits of x and y in red and green, their high bits in blue: unique up to 4096 pixels.
    const int x = devicePixel.x();
    const int y = devicePixel.y();
    // Position (300, 5) gives red 44 (300 & 0xFF), green 5 and blue 16, since the high bits of x
    // fill the upper half of blue.
    return qRgb(x & 0xFF, y & 0xFF, ((x >> 8) & 0x0F) << 4 | ((y >> 8) & 0x0F));
}

QPixmap SyntheticScreenCapture::grabWindow(QScreen *screen, quintptr windowId)
{
    // Recorded before the early return, so refused grabs are listed too.
    m_requested.append(windowId);
    if (!screen || m_givesNothing)
        return QPixmap();
    const QSize logical = screen->geometry().size();
    // Rounds up to cover a partial last pixel: 1365 logical pixels at ratio 1.5 become 2048.
    const QSize device(int(std::ceil(logical.width() * m_ratio)), int(std::ceil(logical.height() * m_ratio)));
    QImage image(device, QImage::Format_RGB32);
    if (m_solid) {
        image.fill(*m_solid);
    } else {
        for (int y = 0; y < device.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < device.width(); ++x)
                line[x] = patternAt(QPoint(x, y));
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(m_ratio);
    return pixmap;
}

} // namespace ZvTest
