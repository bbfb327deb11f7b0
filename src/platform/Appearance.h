#pragma once

#include <QString>

namespace Zorvanta::Platform {

// The operating system's appearance name as the system states it ("Dark" on macOS in dark
// mode); empty when the system says nothing, which callers read as light.
QString systemAppearanceStyle();

} // namespace Zorvanta::Platform
