/*
 * Keeps each user's access and refresh token as separate entries of a credential store, under keys
 * built from the uid. Successful writes are recorded in a journal with the value they replaced, so
 * that undo can take back one operation when the database part fails; removals are not recorded
 * and therefore belong after that part. A missing store is treated like an unavailable one.
 */
#include "storage/UserTokenVault.h"

#include "core/Config.h"
#include "platform/CredentialStore.h"

#include <QDebug>
#include <QSqlQuery>
#include <QStringList>

namespace Zorvanta {

using Status = Platform::CredentialStore::Status;

namespace {

// For the uid "42" the key is "users/42/accessToken". Changing the pattern would cut users off
// from entries already stored.
QString accessKey(const QString &uid)
{
    return QStringLiteral("users/%1/accessToken").arg(uid);
}

QString refreshKey(const QString &uid)
{
    return QStringLiteral("users/%1/refreshToken").arg(uid);
}

} // namespace

// Has to stay non-empty, since an empty column counts as no token.
const QString UserTokenVault::Marker = QStringLiteral("credential-store");

UserTokenVault::UserTokenVault()
    : UserTokenVault(Config::instance()->credentialStore())
{
}

UserTokenVault::UserTokenVault(std::shared_ptr<Platform::CredentialStore> store)
    : m_store(std::move(store))
{
}

// Skips empty tokens instead of storing them. On false the access token may already be written, so
// the caller has to call undo.
bool UserTokenVault::storeTokens(const QString &uid, const QString &accessToken, const QString &refreshToken)
{
    if (!accessToken.isEmpty() && !write(accessKey(uid), accessToken))
        return false;
    if (!refreshToken.isEmpty() && !write(refreshKey(uid), refreshToken))
        return false;
    return true;
}

void UserTokenVault::dropEmpty(const QString &uid, const QString &accessToken, const QString &refreshToken)
{
    if (accessToken.isEmpty())
        remove(accessKey(uid));
    if (refreshToken.isEmpty())
        remove(refreshKey(uid));
}

void UserTokenVault::removeAll(const QString &uid)
{
    remove(accessKey(uid));
    remove(refreshKey(uid));
}

bool UserTokenVault::removeWithRows(const QSqlDatabase &database, const std::function<bool()> &removeRows)
{
    QStringList marked;
    {
        QSqlQuery owners(database);
        if (owners.exec(QStringLiteral(
                "SELECT uid FROM users WHERE access_token IS NOT NULL OR refresh_token IS NOT NULL"))) {
            while (owners.next())
                marked << owners.value(0).toString();
        }
    }
    // The query above is gone by now, so no open SELECT remains on the table while its rows are
    // deleted. On failure the entries stay with their rows.
    if (!removeRows())
        return false;
    UserTokenVault vault;
    for (const QString &uid : std::as_const(marked))
        vault.removeAll(uid);
    return true;
}

QString UserTokenVault::readAccessToken(const QString &uid)
{
    return read(accessKey(uid));
}

QString UserTokenVault::readRefreshToken(const QString &uid)
{
    return read(refreshKey(uid));
}

bool UserTokenVault::write(const QString &key, const QString &value)
{
    QString previous;
    const Status before = m_store ? m_store->read(key, previous) : Status::Unavailable;
    // Writes only when the old state is known, either a value or no entry; otherwise undo would
    // have nothing to go back to.
    if (before == Status::Ok || before == Status::NotFound) {
        if (m_store->write(key, value) == Status::Ok) {
            m_journal.append({key, before == Status::Ok, previous});
            return true;
        }
    }
    // The last part of the key is cut off: "users/42/accessToken" is logged as "users/42".
    qWarning().noquote() << "Credential store unavailable: user tokens not stored for" << key.section('/', 0, -2);
    return false;
}

void UserTokenVault::remove(const QString &key)
{
    const Status status = m_store ? m_store->remove(key) : Status::Unavailable;
    // An entry that was not there counts as removed, so callers need not check first.
    if (status != Status::Ok && status != Status::NotFound)
        qWarning().noquote() << "Credential store unavailable: user token entry not removed:" << key;
}

QString UserTokenVault::read(const QString &key)
{
    QString value;
    const Status status = m_store ? m_store->read(key, value) : Status::Unavailable;
    if (status == Status::Ok)
        return value;
    if (status != Status::NotFound)
        qWarning().noquote() << "Credential store unavailable: user token not read:" << key;
    return QString();
}

void UserTokenVault::undo()
{
    // Backwards, so a key written twice ends with the value it had before the first write.
    for (auto it = m_journal.crbegin(); it != m_journal.crend(); ++it) {
        // An entry that existed gets its old value back, a new one is removed. The store needs no
        // null check, as the journal is filled only after a successful write to it.
        if (it->existed)
            m_store->write(it->key, it->previous);
        else
            m_store->remove(it->key);
    }
    m_journal.clear();
}

} // namespace Zorvanta
