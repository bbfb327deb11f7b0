#include "ui/chat/ScreenshotFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QStandardPaths>

namespace {

constexpr QFileDevice::Permissions OwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions OwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Names tried within one second before giving up.
constexpr int MaxNamesPerSecond = 1000;

// Something stands at the path: a file, a folder or a link, even one that leads nowhere.
bool taken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString ScreenshotFiles::folder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (data.isEmpty())
        return QString();
    return QDir(data).filePath(QStringLiteral("temp"));
}

bool ScreenshotFiles::ensureFolder()
{
    const QString path = folder();
    if (path.isEmpty())
        return false;
    QFileInfo info(path);
    // A link there could lead the pictures anywhere; it is not followed.
    if (info.isSymLink())
        return false;
    if (!info.exists()) {
        QDir parent(QFileInfo(path).absolutePath());
        if (!parent.mkpath(QStringLiteral(".")) || !parent.mkdir(QStringLiteral("temp"), OwnerFolder))
            return false;
        info.refresh();
    }
    if (!info.isDir() || info.isSymLink())
        return false;
    // Made earlier with the default mode (start-up makes it too): narrowed every time.
    return QFile::setPermissions(path, OwnerFolder);
}

QString ScreenshotFiles::save(const QPixmap &pixmap, const QDateTime &time)
{
    if (pixmap.isNull() || !ensureFolder())
        return QString();
    const QDir dir(folder());
    const QString base = QStringLiteral("screenshot_") + time.toString(QStringLiteral("yyyyMMddhhmmss"));
    for (int n = 1; n <= MaxNamesPerSecond; ++n) {
        const QString path =
            dir.filePath(n == 1 ? base + QStringLiteral(".png") : QStringLiteral("%1_%2.png").arg(base).arg(n));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, OwnerFile)) {
            if (taken(path))
                continue;
            return QString();
        }
        if (!pixmap.save(&file, "PNG")) {
            file.remove();
            return QString();
        }
        file.close();
        if (file.error() != QFileDevice::NoError) {
            file.remove();
            return QString();
        }
        return path;
    }
    return QString();
}

QString ScreenshotFiles::placeholder(const QSize &size)
{
    return QStringLiteral("[图片: %1 x %2]").arg(size.width()).arg(size.height());
}
