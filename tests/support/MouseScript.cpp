/*
 * Keeps the set of held buttons across calls and hands it to each event. press() and release()
 * change the set before sending, since Qt counts the button among those held on a press but no
 * longer on a release. Delivery is synchronous: the widget has handled one step before the next
 * starts.
 */
#include "MouseScript.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace ZvTest {

void MouseScript::press(const QPointF &pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    m_held |= button;
    send(QEvent::MouseButtonPress, pos, button, modifiers);
}

void MouseScript::move(const QPointF &pos, Qt::KeyboardModifiers modifiers)
{
    send(QEvent::MouseMove, pos, Qt::NoButton, modifiers);
}

void MouseScript::release(const QPointF &pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    m_held &= ~Qt::MouseButtons(button);
    send(QEvent::MouseButtonRelease, pos, button, modifiers);
}

void MouseScript::drag(const QPointF &from, const QPointF &to, Qt::MouseButton button)
{
    press(from, button);
    move((from + to) / 2);
    move(to);
    release(to, button);
}

void MouseScript::click(const QPointF &pos, Qt::MouseButton button)
{
    press(pos, button);
    release(pos, button);
}

void MouseScript::send(QEvent::Type type, const QPointF &pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    // A handler may delete the widget in mid-drag; the QPointer then turns null and later steps
    // send nothing.
    if (!m_widget)
        return;
    const QPointF global = m_widget->mapToGlobal(pos);
    QMouseEvent event(type, pos, global, button, m_held, modifiers);
    QCoreApplication::sendEvent(m_widget, &event);
}

} // namespace ZvTest
