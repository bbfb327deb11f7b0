#include "platform/WindowMove.h"

#include <QGuiApplication>
#include <QPoint>
#include <QPointF>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#endif

namespace Zorvanta::Platform {

namespace {

#if QT_CONFIG(xcb)
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window manager lists what it offers in _NET_SUPPORTED on the root window.
bool offered(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t wanted)
{
    const xcb_atom_t supported = atom(connection, "_NET_SUPPORTED");
    if (supported == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE)
        return false;
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    for (int i = 0; i < count; ++i)
        if (atoms[i] == wanted)
            return true;
    return false;
}

constexpr uint32_t MoveAction = 8;   // _NET_WM_MOVERESIZE_MOVE
constexpr uint32_t CancelAction = 11; // _NET_WM_MOVERESIZE_CANCEL

// _NET_WM_MOVERESIZE names the pointer's place at the start of the move itself: the window
// manager moves the window by the pointer's travel from there.
bool sendX11MoveResize(QWindow *window, const QPoint &pointer, uint32_t action)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const auto handle = xcb_window_t(window->winId());
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, handle), nullptr), &std::free);
    if (!tree)
        return false;
    const xcb_atom_t moveResize = atom(connection, "_NET_WM_MOVERESIZE");
    if (!offered(connection, tree->root, moveResize))
        return false;

    const QPoint native = (QPointF(pointer) * window->devicePixelRatio()).toPoint();
    constexpr uint32_t LeftButton = 1;
    constexpr uint32_t FromApplication = 1; // a normal application's request
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof(message));
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = handle;
    message.type = moveResize;
    message.data.data32[0] = uint32_t(native.x());
    message.data.data32[1] = uint32_t(native.y());
    message.data.data32[2] = action;
    message.data.data32[3] = LeftButton;
    message.data.data32[4] = FromApplication;
    // The press gave this application the pointer; the window manager must be able to take it.
    if (action == MoveAction)
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_send_event(connection, 0, tree->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    return true;
}
#endif

} // namespace

bool startWindowMove(QWindow *window, const QPoint &pointer)
{
    if (!window)
        return false;
#if QT_CONFIG(xcb)
    // Qt's own request on X11 lets the window manager start from another place than the pointer's
    // at the hand-over, and the grabbed point slides off the pointer.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return sendX11MoveResize(window, pointer, MoveAction);
#endif
    (void)pointer;
    return window->startSystemMove();
}

void withdrawWindowMove(QWindow *window)
{
    if (!window)
        return;
#if QT_CONFIG(xcb)
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        sendX11MoveResize(window, QPoint(), CancelAction);
#endif
}

} // namespace Zorvanta::Platform
