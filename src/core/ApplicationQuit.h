#pragma once

namespace Zorvanta {

// Whether the application is in the middle of a quit: from the application object's quit
// request until control is back in the event loop. A window that only hides when closed lets
// a quit close it, or Qt cancels the quit and the program runs on without a window.
class ApplicationQuit
{
public:
    // Starts watching the application object's quit requests, ahead of the application's other
    // event filters; call it when a window that refuses closes is built.
    static void watch();
    static bool inProgress();

private:
    ApplicationQuit() = delete;
};

} // namespace Zorvanta
