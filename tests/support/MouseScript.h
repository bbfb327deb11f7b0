#pragma once

#include <QEvent>
#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace ZvTest {

// Sends mouse events straight to one widget, as a window system would deliver them: every
// event carries the buttons held at that moment, moves included, and a global position.
class MouseScript
{
public:
    explicit MouseScript(QWidget *widget) : m_widget(widget) {}

    void press(const QPointF &pos, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void move(const QPointF &pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void release(const QPointF &pos, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Press at `from`, one move half-way, one move to `to`, release there.
    void drag(const QPointF &from, const QPointF &to, Qt::MouseButton button = Qt::LeftButton);
    void click(const QPointF &pos, Qt::MouseButton button = Qt::LeftButton);

    Qt::MouseButtons held() const { return m_held; }

private:
    void send(QEvent::Type type, const QPointF &pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    QPointer<QWidget> m_widget;
    Qt::MouseButtons m_held;
};

} // namespace ZvTest
