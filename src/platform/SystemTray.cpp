/*
 * Answers from the installed probe if there is one, otherwise from Qt. The probe runs on each
 * query, so its answer may change between calls.
 */
#include "platform/SystemTray.h"

#include <QSystemTrayIcon>

namespace Zorvanta::Platform {

namespace {

std::function<bool()> &trayProbe()
{
    static std::function<bool()> probe;
    return probe;
}

} // namespace

bool isSystemTrayAvailable()
{
    if (const std::function<bool()> &probe = trayProbe())
        return probe();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void setSystemTrayProbe(std::function<bool()> probe)
{
    trayProbe() = std::move(probe);
}

} // namespace Zorvanta::Platform
