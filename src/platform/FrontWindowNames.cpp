/*
 * Supplies the list without asking a window system, so no call waits.
 */
#include "platform/FrontWindowNames.h"

namespace Zorvanta::Platform {

QStringList frontWindowNames()
{
    return QStringList();
}

} // namespace Zorvanta::Platform
