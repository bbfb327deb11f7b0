#pragma once

class QWidget;

namespace Zorvanta::Platform {

// On macOS: a unified, transparent title bar with the content under it, the title hidden, the
// window movable by its background and a 28-point drag strip over the top of the content.
// Elsewhere the native decorations stay and nothing changes. Safe to call more than once.
void applyMacTitleBarStyle(QWidget *window);

// The height kept free at the top of the window for that title bar.
inline int macTitleBarSafeTopMargin()
{
    return 28;
}

} // namespace Zorvanta::Platform
