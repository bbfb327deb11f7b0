#include "core/Config.h"

#include "core/LogSink.h"
#include "platform/CredentialStore.h"

#include <QSettings>

// The two token values: kept in the credential store, never in the settings file.
namespace Zorvanta {

namespace {

const char *const TokenKeys[2] = {"user/accessToken", "user/refreshToken"};
const char *const PendingRemovalsKey = "credentialStore/pendingRemovals";

using Status = Platform::CredentialStore::Status;

bool answered(Status status)
{
    return status == Status::Ok || status == Status::NotFound;
}

} // namespace

// Tried even once the store has failed: a token left behind would sign the next run in. Only
// the key name is logged, never the value.
void Config::removeStoreEntry(const QString &key)
{
    if (answered(m_store->remove(key))) {
        forgetPendingRemoval(key);
        finishPendingRemovals();
        return;
    }
    QStringList keys = pendingRemovals();
    if (!keys.contains(key))
        setPendingRemovals(keys << key);
    LogSink::warning(QStringLiteral("Config"),
                     QStringLiteral("Could not remove %1 from the credential store: it is removed at the next "
                                    "start or the next call the store answers")
                         .arg(key));
}

QStringList Config::pendingRemovals() const
{
    return m_settings->value(QLatin1String(PendingRemovalsKey)).toStringList();
}

void Config::setPendingRemovals(const QStringList &keys) const
{
    if (keys.isEmpty())
        m_settings->remove(QLatin1String(PendingRemovalsKey));
    else
        m_settings->setValue(QLatin1String(PendingRemovalsKey), keys);
    // Written at once: the process may end before the next save.
    m_settings->sync();
}

// The entry is gone, or holds the value of the session now signed in.
void Config::forgetPendingRemoval(const QString &key) const
{
    QStringList keys = pendingRemovals();
    if (keys.removeAll(key) > 0)
        setPendingRemovals(keys);
}

void Config::finishPendingRemovals() const
{
    const QStringList keys = pendingRemovals();
    if (keys.isEmpty())
        return;
    QStringList left;
    for (const QString &key : keys) {
        if (answered(m_store->remove(key)))
            LogSink::info(QStringLiteral("Config"),
                          QStringLiteral("Removed %1, left by an ended session, from the credential store").arg(key));
        else
            left << key;
    }
    if (left != keys)
        setPendingRemovals(left);
}

void Config::moveTokensOutOfFile()
{
    // Tokens left in clear text by an earlier installation leave the file now, not on first use.
    if (m_settings->contains(QLatin1String(TokenKeys[0])) || m_settings->contains(QLatin1String(TokenKeys[1])))
        loadTokens();
}

QString Config::token(int index) const
{
    loadTokens();
    return m_tokens[index];
}

void Config::setToken(int index, const QString &value)
{
    loadTokens();
    // The store already holds it (a session saved by its caller and its manager alike).
    if (!value.isEmpty() && value == m_tokens[index])
        return;
    m_tokens[index] = value;
    const QString key = QLatin1String(TokenKeys[index]);
    if (!value.isEmpty() && m_storeUsable) {
        if (m_store->write(key, value) == Status::Ok) {
            forgetPendingRemoval(key);
            finishPendingRemovals();
            return;
        }
        markCredentialStoreUnusable();
    }
    // A value the store did not take stays in memory only; the entry it was to replace may hold
    // another account's token, which the next start would read under this account's uid.
    if (value.isEmpty() || !pendingRemovals().contains(key))
        removeStoreEntry(key);
}

void Config::loadTokens() const
{
    if (m_tokensLoaded)
        return;
    m_tokensLoaded = true;
    bool fileChanged = false;
    const QStringList unremoved = pendingRemovals();
    for (int i = 0; i < 2; ++i) {
        const QString key = QLatin1String(TokenKeys[i]);
        QString value;
        // An entry a removal could not take out holds an ended session's token: never taken.
        if (m_storeUsable && !unremoved.contains(key)) {
            const Status status = m_store->read(key, value);
            if (answered(status)) {
                finishPendingRemovals();
            } else {
                value.clear();
                markCredentialStoreUnusable();
            }
        }
        // A value left in the file by an earlier installation moves out of the clear text.
        if (m_settings->contains(key)) {
            const QString legacy = m_settings->value(key).toString();
            if (value.isEmpty() && !legacy.isEmpty()) {
                value = legacy;
                if (m_storeUsable) {
                    if (m_store->write(key, legacy) == Status::Ok)
                        forgetPendingRemoval(key);
                    else
                        markCredentialStoreUnusable();
                }
            }
            m_settings->remove(key);
            fileChanged = true;
        }
        m_tokens[i] = value;
    }
    if (fileChanged)
        m_settings->sync();
}

void Config::removeStoredTokens()
{
    m_tokensLoaded = true;
    m_tokens[0].clear();
    m_tokens[1].clear();
    for (const char *key : TokenKeys)
        removeStoreEntry(QLatin1String(key));
}

void Config::markCredentialStoreUnusable() const
{
    if (!m_storeUsable)
        return;
    m_storeUsable = false;
    LogSink::warning(QStringLiteral("Config"),
                     QStringLiteral("Credential store unavailable: sign-in tokens are kept for this session only"));
}

} // namespace Zorvanta
