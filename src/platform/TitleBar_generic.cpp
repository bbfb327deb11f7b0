#include "platform/TitleBar.h"

namespace Zorvanta::Platform {

void applyMacTitleBarStyle(QWidget *window)
{
    // The unified title bar exists only on macOS; other desktops keep their own decorations,
    // which already move the window.
    (void)window;
}

} // namespace Zorvanta::Platform
