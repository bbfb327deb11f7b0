#include "core/Config.h"

#include "core/LogSink.h"
#include "platform/CredentialStore.h"

#include <QSettings>

// The two token values: kept in the credential store, never in the settings file.
namespace Zorvanta {

namespace {

const char *const TokenKeys[2] = {"user/accessToken", "user/refreshToken"};

} // namespace

// Tried even once the store has failed: a token left behind would sign the next run in. Only
// the key name is logged, never the value.
void Config::removeStoreEntry(const QString &key)
{
    using Status = Platform::CredentialStore::Status;
    const Status status = m_store->remove(key);
    if (status != Status::Ok && status != Status::NotFound)
        LogSink::warning(QStringLiteral("Config"),
                         QStringLiteral("Could not remove %1 from the credential store").arg(key));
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
    m_tokens[index] = value;
    const QString key = QLatin1String(TokenKeys[index]);
    if (value.isEmpty()) {
        removeStoreEntry(key);
        return;
    }
    if (m_storeUsable && m_store->write(key, value) != Platform::CredentialStore::Status::Ok)
        markCredentialStoreUnusable();
}

void Config::loadTokens() const
{
    if (m_tokensLoaded)
        return;
    m_tokensLoaded = true;
    using Status = Platform::CredentialStore::Status;
    bool fileChanged = false;
    for (int i = 0; i < 2; ++i) {
        const QString key = QLatin1String(TokenKeys[i]);
        QString value;
        if (m_storeUsable) {
            const Status status = m_store->read(key, value);
            if (status != Status::Ok && status != Status::NotFound) {
                value.clear();
                markCredentialStoreUnusable();
            }
        }
        // A value left in the file by an earlier installation moves out of the clear text.
        if (m_settings->contains(key)) {
            const QString legacy = m_settings->value(key).toString();
            if (value.isEmpty() && !legacy.isEmpty()) {
                value = legacy;
                if (m_storeUsable && m_store->write(key, legacy) != Status::Ok)
                    markCredentialStoreUnusable();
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
