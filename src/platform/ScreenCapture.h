#pragma once

#include <QPixmap>
#include <QtGlobal>

#include <memory>

class QScreen;

namespace Zorvanta::Platform {

// Where screen pictures come from. The default asks the windowing system; tests install a
// source of their own so that a capture has known pixels and a chosen device pixel ratio.
class ScreenCapture
{
public:
    virtual ~ScreenCapture() = default;

    // The window (0 for the whole screen) in device pixels, carrying the screen's device pixel
    // ratio; a null pixmap when the platform gives nothing (Wayland, the offscreen platform).
    virtual QPixmap grabWindow(QScreen *screen, quintptr windowId) = 0;
};

// Installs the capture every later grab uses; null restores the windowing system's own.
void useScreenCapture(std::shared_ptr<ScreenCapture> capture);
std::shared_ptr<ScreenCapture> screenCapture();

} // namespace Zorvanta::Platform
