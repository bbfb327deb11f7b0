#pragma once

#include "platform/ScreenCapture.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRgb>

#include <memory>
#include <optional>

namespace ZvTest {

// A capture with known pixels: the screen's logical size times a chosen device pixel ratio,
// filled either with a pattern whose every device pixel can be told from its neighbours or
// with one colour. Install it with install() and remove it with uninstall().
class SyntheticScreenCapture : public Zorvanta::Platform::ScreenCapture
{
public:
    explicit SyntheticScreenCapture(qreal ratio = 1.0) : m_ratio(ratio) {}

    static std::shared_ptr<SyntheticScreenCapture> install(qreal ratio = 1.0);
    static void uninstall();

    void setRatio(qreal ratio) { m_ratio = ratio; }
    void setSolidColour(const QColor &colour) { m_solid = colour; }
    // A window system that refuses captures (Wayland): every grab is a null pixmap.
    void setGivesNothing(bool nothing) { m_givesNothing = nothing; }

    // The pattern's colour at a device pixel.
    static QRgb patternAt(const QPoint &devicePixel);

    QPixmap grabWindow(QScreen *screen, quintptr windowId) override;

    QList<quintptr> requestedWindows() const { return m_requested; }

private:
    qreal m_ratio;
    std::optional<QColor> m_solid;
    bool m_givesNothing = false;
    QList<quintptr> m_requested;
};

} // namespace ZvTest
