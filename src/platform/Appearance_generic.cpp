#include "platform/Appearance.h"

#include <QGuiApplication>
#include <QPalette>

namespace Zorvanta::Platform {

QString systemAppearanceStyle()
{
    // Qt 6.4 has no colour-scheme query; the desktop's palette is what the platform theme
    // offers: a window darker than its text means a dark desktop.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QString();
    const QPalette palette = QGuiApplication::palette();
    if (palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness())
        return QStringLiteral("Dark");
    return QString();
}

} // namespace Zorvanta::Platform
