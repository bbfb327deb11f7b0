// Writes PNGs of the main window, its menus and boxes and its widgets in both themes, for a
// person to look at. Usage: zv_main_gallery [output folder]   (default: ./main-gallery)
#include "Gallery.h"

#include <QApplication>
#include <QDir>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("main-gallery");
    if (!QDir().mkpath(folder))
        return 1;
    const Gallery gallery(folder);

    bool ok = true;
    ok &= renderNavigationBar(gallery);
    return ok ? 0 : 1;
}
