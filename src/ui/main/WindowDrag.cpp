#include "ui/main/WindowDrag.h"

#include "platform/WindowMove.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

WindowDrag::WindowDrag(QWidget *window)
    : m_window(window)
    , m_systemMove(&Zorvanta::Platform::startWindowMove)
{
}

bool WindowDrag::filter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    if (!watched->isWidgetType())
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);

    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() != Qt::LeftButton)
            return false;
        // A new press means the button went up since any earlier one, its release unseen here; a
        // drag left from then would measure this press's moves from the old place. A press on a
        // zone's child reaches the zone after this, on its way up, and starts there afresh.
        end();
        auto *widget = static_cast<QWidget *>(watched);
        if (!widget->property("windowDragZone").toBool() || widget->window() != m_window
            || !m_window->windowHandle())
            return false;
        m_zone = widget;
        m_pressedAt = mouse->globalPosition();
        m_windowAt = m_window->pos();
        m_following = false;
        // The press is the drag's, even where the window cannot be moved.
        return true;
    }
    if (m_zone.isNull())
        return false;
    // A release, or a move with the button up (its release went elsewhere), ends the drag.
    if (type == QEvent::MouseButtonRelease || !(mouse->buttons() & Qt::LeftButton)) {
        if (type == QEvent::MouseButtonRelease && mouse->button() != Qt::LeftButton)
            return false;
        end();
        return false;
    }
    const QPoint travelled = (mouse->globalPosition() - m_pressedAt).toPoint();
    if (!m_following) {
        if (!m_handedOver && travelled.manhattanLength() < QApplication::startDragDistance())
            return true;
        // A move that still reaches us after a hand-over came before the window system took the
        // pointer, which then starts from the place handed over: that hand-over is withdrawn and
        // the move handed over again from here.
        if (m_handedOver)
            Zorvanta::Platform::withdrawWindowMove(m_window->windowHandle());
        // The window system moves the window from where it stands when it takes over: the travel
        // so far is made good first, so the grabbed point stays under the pointer.
        m_window->move(m_windowAt + travelled);
        m_handedOver = m_systemMove(m_window->windowHandle(), m_pressedAt.toPoint() + travelled);
        // It moves the window from here, and sees the release itself, once it has the pointer.
        if (m_handedOver)
            return true;
        m_following = true;
    }
    m_window->move(m_windowAt + travelled);
    return true;
}

void WindowDrag::end()
{
    // A hand-over the window system has not taken up yet would start a move with the button up.
    // Withdrawn, it leaves the window where the last move heard here placed it.
    if (m_handedOver)
        Zorvanta::Platform::withdrawWindowMove(m_window->windowHandle());
    m_zone.clear();
    m_following = false;
    m_handedOver = false;
}
