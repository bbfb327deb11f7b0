#pragma once

#include <QStringList>

namespace Zorvanta::Platform {

// The names of the front windows of the visible applications. No window system here offers
// this without a script and a permission prompt, and nothing relies on the answer, so the list
// comes back empty and at once: the caller's thread is never held up.
QStringList frontWindowNames();

} // namespace Zorvanta::Platform
