#pragma once

#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>

class QEvent;
class QWindow;

// Moves a window by the widgets marked as its drag zones. A move starts only while the left
// button is held and the pointer has gone past the drag distance from the press, so a click, however
// short, never moves the window; a release, or the next press wherever it lands, ends every move.
// Where the window system takes the move over, it is asked as the drag passes the distance, and
// again at each move that still reaches the window before it has taken the pointer; where it
// cannot, the window follows the pointer itself. Either way the window moves by the pointer's
// whole travel from the press, however late the window system takes over.
class WindowDrag
{
public:
    // Asks the window system to move the window under the held button, the pointer at `pointer`
    // (global) then; false where it cannot.
    using SystemMove = std::function<bool(QWindow *window, const QPoint &pointer)>;

    explicit WindowDrag(QWidget *window);

    // Tests replace the window system, which the suite's display lacks.
    void setSystemMove(SystemMove move) { m_systemMove = std::move(move); }
    // Sees every event of the application; true when the event is the drag's and is consumed.
    bool filter(QObject *watched, QEvent *event);

private:
    void end();

    QWidget *m_window;
    SystemMove m_systemMove;
    // The zone pressed, while the button that pressed it is held.
    QPointer<QWidget> m_zone;
    QPointF m_pressedAt;   // global
    QPoint m_windowAt;     // the window's position at the press
    bool m_following = false;
    // The window system was asked to move the window and has not been seen to decline.
    bool m_handedOver = false;
};
