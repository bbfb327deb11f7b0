#include "platform/Appearance.h"

#include <QSettings>

namespace Zorvanta::Platform {

QString systemAppearanceStyle()
{
    // The global preferences domain only holds the key while dark mode is on.
    const QSettings globalDomain(QStringLiteral("Apple Global Domain"), QString(), QSettings::NativeFormat);
    return globalDomain.value(QStringLiteral("AppleInterfaceStyle")).toString();
}

} // namespace Zorvanta::Platform
