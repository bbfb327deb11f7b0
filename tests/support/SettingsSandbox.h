#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ZvTest {

// Points the platform's configuration, data and cache folders at a fresh temporary folder.
// Create it before any singleton that reads a standard location is first touched.
class SettingsSandbox
{
public:
    SettingsSandbox();
    ~SettingsSandbox();

    QString root() const { return m_dir.path(); }
    QString configDir() const;
    QString dataDir() const;
    // Files anywhere under the sandbox whose bytes hold the text: a secret must be in none.
    QStringList filesContaining(const QString &text) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_savedHome;
    QByteArray m_savedConfig;
    QByteArray m_savedData;
    QByteArray m_savedCache;
};

} // namespace ZvTest
