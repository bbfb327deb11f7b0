#pragma once

#include <QStringList>

namespace Zorvanta::Platform {

// The colour emoji fonts installed here, best first. Text that shows emoji puts them ahead of
// its own family: glyphs come from the first font that has them, and some text fonts carry
// plain outline emoji that would win otherwise.
QStringList colourEmojiFamilies();

} // namespace Zorvanta::Platform
