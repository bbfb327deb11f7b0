/*
 * Redirects HOME and three XDG variables into subfolders of a temporary directory while the object
 * lives, then restores the earlier environment. configDir() and dataDir() ask QStandardPaths at
 * each call, so they follow the changed variables.
 */
#include "support/SettingsSandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

namespace ZvTest {

SettingsSandbox::SettingsSandbox()
    : m_savedHome(qgetenv("HOME"))
    , m_savedConfig(qgetenv("XDG_CONFIG_HOME"))
    , m_savedData(qgetenv("XDG_DATA_HOME"))
    , m_savedCache(qgetenv("XDG_CACHE_HOME"))
{
    QDir root(m_dir.path());
    for (const char *sub : {"home", "config", "data", "cache"})
        root.mkpath(QString::fromLatin1(sub));
    // These change the environment of the whole process, so programs started from it later inherit
    // the sandbox too.
    qputenv("HOME", root.filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toLocal8Bit());
}

static void restore(const char *name, const QByteArray &value)
{
    // A null value means the variable did not exist, so it is removed again; one that was set but
    // empty is not null and comes back empty.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

SettingsSandbox::~SettingsSandbox()
{
    restore("HOME", m_savedHome);
    restore("XDG_CONFIG_HOME", m_savedConfig);
    restore("XDG_DATA_HOME", m_savedData);
    restore("XDG_CACHE_HOME", m_savedCache);
}

QString SettingsSandbox::configDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString SettingsSandbox::dataDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QStringList SettingsSandbox::filesContaining(const QString &text) const
{
    const QByteArray needle = text.toUtf8();
    QStringList found;
    // QDir::Files alone would pass over dot-files, so Hidden is needed to search those as well.
    QDirIterator it(m_dir.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

} // namespace ZvTest
