#pragma once

#include <functional>

namespace Zorvanta::Platform {

// Whether the desktop can show a tray icon.
bool isSystemTrayAvailable();

// Replaces the desktop's answer (tests); an empty function restores it.
void setSystemTrayProbe(std::function<bool()> probe);

} // namespace Zorvanta::Platform
