#pragma once

#include <optional>

namespace Zorvanta::Platform {

// True when a compositing manager blends translucent windows with what lies beneath them.
// Without one, a translucent window shows black where it is transparent. On X11 this asks the
// server, so callers ask once per use rather than on every paint.
bool hasCompositor();

// Replaces the answer until reset with std::nullopt; for tests.
void overrideHasCompositor(std::optional<bool> answer);

} // namespace Zorvanta::Platform
