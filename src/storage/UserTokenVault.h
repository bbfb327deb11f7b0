#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QSqlDatabase;

namespace Zorvanta {

namespace Platform {
class CredentialStore;
}

// Where the user store keeps tokens: the credential store of the settings, one entry per token
// under "users/<uid>/accessToken" and "users/<uid>/refreshToken". The users table only holds
// Marker where a token exists. Every change is journaled, so a database write that fails after
// the entries were written can put the earlier entries back with undo().
class UserTokenVault
{
public:
    // Not a secret: it only says that the credential store holds this column's token.
    static const QString Marker;

    // The credential store of Config::instance().
    UserTokenVault();
    explicit UserTokenVault(std::shared_ptr<Platform::CredentialStore> store);
    UserTokenVault(const UserTokenVault &) = delete;
    UserTokenVault &operator=(const UserTokenVault &) = delete;

    // Writes the non-empty tokens. False, with nothing more written, when the store cannot keep them.
    bool storeTokens(const QString &uid, const QString &accessToken, const QString &refreshToken);
    // Removes the entries of empty tokens, for a row that no longer marks them.
    void dropEmpty(const QString &uid, const QString &accessToken, const QString &refreshToken);
    void removeAll(const QString &uid);
    // Empty when there is no entry or the store cannot be read.
    QString readAccessToken(const QString &uid);
    QString readRefreshToken(const QString &uid);

    // Removes the users' rows with removeRows, then the entries of every row that marked a
    // token: the rows name the entries, so they are read first. Entries stay when removeRows fails.
    static bool removeWithRows(const QSqlDatabase &database, const std::function<bool()> &removeRows);

    // Restores every entry changed through this vault, latest change first.
    void undo();

private:
    struct Change
    {
        QString key;
        bool existed;
        QString previous;
    };

    bool write(const QString &key, const QString &value);
    void remove(const QString &key);
    QString read(const QString &key);

    std::shared_ptr<Platform::CredentialStore> m_store;
    QList<Change> m_journal;
};

} // namespace Zorvanta
