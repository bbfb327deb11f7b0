#include "platform/Appearance.h"

#include <QSettings>

namespace Zorvanta::Platform {

QString systemAppearanceStyle()
{
    // The global preferences domain only holds the key while dark mode is on.
    const QSettings globalDomain(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Apple Global Domain"));
    return globalDomain.value(QStringLiteral("AppleInterfaceStyle")).toString();
}

} // namespace Zorvanta::Platform
