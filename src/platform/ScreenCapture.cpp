/*
 * Holds one process-wide capture source behind a mutex and creates the Qt one when a caller finds
 * none installed.
 */
#include "platform/ScreenCapture.h"

#include <QMutex>
#include <QScreen>

namespace Zorvanta::Platform {

namespace {

class QtScreenCapture : public ScreenCapture
{
public:
    QPixmap grabWindow(QScreen *screen, quintptr windowId) override
    {
        if (!screen)
            return QPixmap();
        // A width and height of -1 reach to the window's right and bottom edges.
        return screen->grabWindow(windowId, 0, 0, -1, -1);
    }
};

QMutex &choiceMutex()
{
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<ScreenCapture> &chosenCapture()
{
    static std::shared_ptr<ScreenCapture> capture;
    return capture;
}

} // namespace

void useScreenCapture(std::shared_ptr<ScreenCapture> capture)
{
    QMutexLocker lock(&choiceMutex());
    chosenCapture() = std::move(capture);
}

// The shared pointer is copied under the lock, so a caller's source stays alive if another is
// installed meanwhile.
std::shared_ptr<ScreenCapture> screenCapture()
{
    QMutexLocker lock(&choiceMutex());
    if (!chosenCapture())
        chosenCapture() = std::make_shared<QtScreenCapture>();
    return chosenCapture();
}

} // namespace Zorvanta::Platform
