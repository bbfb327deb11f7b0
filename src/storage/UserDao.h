#pragma once

#include "core/User.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

class QSqlQuery;

namespace Zorvanta {

// Users in the users table, and the signed-in user's tokens. The tokens themselves never
// reach the table: they live in the settings' credential store (UserTokenVault), and the token
// columns only mark that an entry exists. No state: each call runs its statement on the
// database manager's connection and reports failure by its result and a warning line.
class UserDao : public QObject
{
    Q_OBJECT

public:
    explicit UserDao(QObject *parent = nullptr);

    // Fails when the user has a token the credential store cannot keep.
    bool insertOrUpdate(const UserPtr &user);
    bool saveCurrentUser(const UserPtr &user);
    bool insertBatch(const QList<UserPtr> &users);

    UserPtr findByUid(const QString &uid);
    UserPtr findByUsername(const QString &username);
    UserPtr findByEmail(const QString &email);
    QList<UserPtr> searchUsers(const QString &keyword);
    QList<UserPtr> findByType(UserType type);
    QList<UserPtr> findAll();
    // The first user that has an access token; which one, when several have, is left open.
    UserPtr getCurrentUser();

    // Stores nothing for a uid without a row.
    bool updateTokens(const QString &uid, const QString &accessToken, const QString &refreshToken,
                      const QDateTime &expiresAt);
    bool clearTokens(const QString &uid);
    bool updateStatus(const QString &uid, UserStatus status);
    bool removeByUid(const QString &uid);
    bool clearAll();

signals:
    void userAdded(const Zorvanta::UserPtr &user);
    void userUpdated(const Zorvanta::UserPtr &user);
    void userRemoved(const QString &uid);

private:
    static void bindUserParams(QSqlQuery &query, const UserPtr &user);
    static UserPtr userFromQuery(const QSqlQuery &query);
    static QList<UserPtr> usersWhere(const QString &statement, const QString &placeholder, const QVariant &value,
                                     const char *failureText);
    static UserPtr userWhere(const QString &statement, const QString &placeholder, const QString &value,
                             const char *failureText);
};

} // namespace Zorvanta
