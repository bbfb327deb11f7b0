#pragma once

namespace Zorvanta {

// How long the start-up waits for the automatic sign-in before it gives the attempt up and
// shows the sign-in dialog.
constexpr int AutoLoginWaitMs = 30000;
// A plugin loaded by the test harness may shorten that wait: an int property of this name on
// the application object, set before the start-up reaches the automatic sign-in.
inline constexpr char AutoLoginWaitProperty[] = "zvAutoLoginWaitMs";

// The whole program: start-up, sign-in, then the event loop. Returns the exit code: -1 when the
// initialisation fails, 0 when the sign-in dialog is cancelled, else the event loop's value.
int runApplication(int argc, char **argv);

} // namespace Zorvanta
