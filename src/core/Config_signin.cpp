/*
 * Supplies the sign-in with its key and salt, handles the development login and removes old
 * credential entries. Key and salt are read through one check that falls back to the built-in
 * values. The development password has three possible homes: the settings file, which it is moved
 * out of, the credential store, and m_devPassword when the store does not take it. m_storeUsable,
 * shared with the token code, decides between the last two.
 */
#include "core/Config.h"

#include "core/LogSink.h"
#include "platform/CredentialStore.h"

#include <QSettings>

// What the sign-in needs besides the session: the password encryption's settings, the
// development prefill and the legacy credential group.
namespace Zorvanta {

namespace {

const char *const DevPasswordKey = "dev/loginPassword";

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

} // namespace

// The service holds the same fallback key; changing it here alone breaks the sign-in.
const QString Config::DEFAULT_FALLBACK_KEY = QStringLiteral("pendrake_vostrim");
const QString Config::DEFAULT_SALT = QStringLiteral("corliman_fexo");

// The length is counted in UTF-16 units, which equals bytes only because isAscii must hold too.
// The shipped value is returned unchecked, so a new constant has to keep to its getter's length:
// 16 for the key, 13 for the salt.
QString Config::checkedSecret(const char *key, int length, const QString &shipped) const
{
    const QString value = text(key, shipped);
    if (value.size() == length && isAscii(value))
        return value;
    // The value itself stays out of the log.
    LogSink::warning(QStringLiteral("Config"),
                     QStringLiteral("%1 is not %2 ASCII characters: the built-in value is used")
                         .arg(QLatin1String(key))
                         .arg(length));
    return shipped;
}

QString Config::getFallbackKey() const
{
    return checkedSecret("security/fallbackKey", 16, DEFAULT_FALLBACK_KEY);
}

void Config::setFallbackKey(const QString &key) { put("security/fallbackKey", key); }

QString Config::getDefaultSalt() const
{
    return checkedSecret("security/defaultSalt", 13, DEFAULT_SALT);
}

void Config::setDefaultSalt(const QString &salt) { put("security/defaultSalt", salt); }

QString Config::getDevLoginUsername() const { return text("dev/loginUsername", QString()); }

QString Config::getDevLoginPassword() const
{
    // A password in memory is there because the store did not take it, so it goes before the
    // store.
    if (!m_devPassword.isEmpty() || !m_storeUsable)
        return m_devPassword;
    using Status = Platform::CredentialStore::Status;
    QString value;
    const Status status = m_store->read(QLatin1String(DevPasswordKey), value);
    // NotFound is an ordinary answer and gives an empty password; any other failure marks the
    // store unusable.
    if (status != Status::Ok && status != Status::NotFound) {
        markCredentialStoreUnusable();
        return QString();
    }
    finishPendingRemovals();
    return value;
}

void Config::moveDevPasswordOutOfFile()
{
    const QString key = QLatin1String(DevPasswordKey);
    if (!m_settings->contains(key))
        return;
    const QString value = m_settings->value(key).toString();
    // The clear text leaves the file, and the file is written, before the store is tried: it is
    // gone even if the store then refuses.
    m_settings->remove(key);
    m_settings->sync();
    if (value.isEmpty())
        return;
    if (m_storeUsable && m_store->write(key, value) == Platform::CredentialStore::Status::Ok)
        return;
    markCredentialStoreUnusable();
    m_devPassword = value;
}

void Config::removeStoredDevPassword()
{
    m_devPassword.clear();
    removeStoreEntry(QLatin1String(DevPasswordKey));
}

void Config::removeLegacyCredentials()
{
    removeLegacyKeys({"accessToken", "refreshToken", "uid", "remember"});
}

void Config::removeLegacyTokens()
{
    removeLegacyKeys({"accessToken", "refreshToken"});
}

void Config::removeLegacyKeys(std::initializer_list<const char *> keys)
{
    // A default QSettings, not m_settings: the old entries are looked for in its "User" group.
    QSettings settings;
    settings.beginGroup(QStringLiteral("User"));
    for (const char *key : keys)
        settings.remove(QLatin1String(key));
    settings.endGroup();
    settings.sync();
}

} // namespace Zorvanta
