#pragma once

namespace Zorvanta {

// Stored as an int: callers may pass any value, and values outside 0..3 must stay defined.
enum LogLevel : int {
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3
};

} // namespace Zorvanta
