/*
 * Decides whether translucent windows will be blended. An override, if set, wins; otherwise the Qt
 * platform name settles it, except on xcb, where the X server is asked who owns the compositor
 * selection. The override is shared by all threads behind one mutex.
 */
#include "platform/Compositor.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QMutex>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

namespace Zorvanta::Platform {

namespace {

QMutex &overrideMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<bool> &overriddenAnswer()
{
    static std::optional<bool> answer;
    return answer;
}

#if QT_CONFIG(xcb)
// The X screen the application opened: the number after the dot of DISPLAY (":0.1"), else 0.
int x11ScreenNumber()
{
    // Searching for the dot starts at the last colon, so dots in a host name don't count: "a.b:0"
    // gives 0, while ":0.1" gives 1. Text after the dot that is no number also gives 0.
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (dot < 0)
        return 0;
    bool ok = false;
    const int number = display.mid(dot + 1).toInt(&ok);
    return ok ? number : 0;
}

// A compositing manager announces itself by owning the selection _NET_WM_CM_S<screen>.
bool x11CompositorRunning()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x11ScreenNumber());
    const xcb_intern_atom_cookie_t atomCookie = xcb_intern_atom(connection, 1, name.size(), name.constData());
    // xcb hands over replies allocated with malloc, so they are released with free; a failed
    // request yields null.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
    // Only-if-exists: no atom means nobody ever claimed the selection.
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const xcb_get_selection_owner_cookie_t ownerCookie = xcb_get_selection_owner(connection, atom->atom);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, ownerCookie, nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}
#endif

} // namespace

bool hasCompositor()
{
    {
        // The inner block releases the lock before the X server is asked, so a slow answer doesn't
        // hold up overrideHasCompositor().
        QMutexLocker lock(&overrideMutex());
        if (overriddenAnswer())
            return *overriddenAnswer();
    }
    // Without a GUI application there is no platform to ask.
    if (!qGuiApp)
        return false;
    const QString platform = QGuiApplication::platformName();
#if QT_CONFIG(xcb)
    if (platform == QLatin1String("xcb"))
        return x11CompositorRunning();
#endif
    // These window systems always compose; offscreen, minimal, VNC and framebuffers never do.
    return platform == QLatin1String("cocoa") || platform == QLatin1String("windows")
        || platform.startsWith(QLatin1String("wayland"));
}

void overrideHasCompositor(std::optional<bool> answer)
{
    QMutexLocker lock(&overrideMutex());
    overriddenAnswer() = answer;
}

} // namespace Zorvanta::Platform
