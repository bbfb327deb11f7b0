#pragma once

// Operating-system services the rest of the client asks through this library only.
namespace Zorvanta::Platform {
}
