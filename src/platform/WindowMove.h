#pragma once

class QPoint;
class QWindow;

namespace Zorvanta::Platform {

// Hands the move of a window to the window system while the left button is held, the pointer at
// `pointer` (global) at that moment: from there the window follows the pointer's travel, so a
// window placed for the travel so far keeps its grabbed point under the pointer. False where the
// window system cannot move windows (no window manager that offers it, offscreen).
bool startWindowMove(QWindow *window, const QPoint &pointer);

// Withdraws a move handed over that the window system has not taken up: it then never starts,
// also once the button is up, and leaves the window where it was when handed over. Nothing where
// a hand-over is not asynchronous.
void withdrawWindowMove(QWindow *window);

} // namespace Zorvanta::Platform
