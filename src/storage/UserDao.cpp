/*
 * Keeps user rows and their stored tokens in step across two places that share no transaction: the
 * users table and UserTokenVault. Writes that save tokens put them in the vault first, then write
 * the row; if either step fails, the vault is undone, and only after success are entries for empty
 * tokens dropped. Removals go the other way, rows first and entries after. Reads look at the token
 * columns to decide whether to ask the vault at all. Each operation makes its own vault object,
 * because the undo journal inside it must cover just that operation.
 */
#include "storage/UserDao.h"

#include "storage/StoreSql.h"
#include "storage/UserTokenVault.h"

#include <QHash>

namespace Zorvanta {

namespace {

// Replaces the whole row on a conflict with a unique key, so every column has to be listed here
// and bound in bindUserParams, or a save would reset it to its default.
const QString InsertStatement = QStringLiteral(R"(
    INSERT OR REPLACE INTO users (
        uid, type, status, username, nickname, avatar, email, phone, description,
        created_at, updated_at, access_token, refresh_token, token_expires_at, extra
    ) VALUES (
        :uid, :type, :status, :username, :nickname, :avatar, :email, :phone, :description,
        :created_at, :updated_at, :access_token, :refresh_token, :token_expires_at, :extra
    ))");

const StoreSql::InsertTexts InsertTexts{"Invalid user", "Failed to prepare user insert:", "Failed to insert user:"};

QVariant nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A NULL column for an absent token, so the current-user statement skips the row.
QVariant tokenColumn(const QString &token)
{
    // The token is only tested for being empty; what goes into the column is the fixed marker.
    // With an access token and no refresh token, the row gets the marker in one column and NULL in
    // the other.
    return token.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(UserTokenVault::Marker);
}

// Tells whether there is a row to attach tokens to. It runs the query directly, so a failed
// statement counts as no row and logs nothing.
bool rowExists(const QString &uid)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral("SELECT 1 FROM users WHERE uid = :uid"), uid);
    return query.exec() && query.next();
}

} // namespace

UserDao::UserDao(QObject *parent)
    : QObject(parent)
{
}

// Binds the row only; the tokens must already be in the vault when the statement runs, because the
// markers bound here promise that entries exist.
void UserDao::bindUserParams(QSqlQuery &query, const UserPtr &user)
{
    query.bindValue(QStringLiteral(":uid"), user->uid);
    query.bindValue(QStringLiteral(":type"), static_cast<int>(user->type));
    query.bindValue(QStringLiteral(":status"), static_cast<int>(user->status));
    query.bindValue(QStringLiteral(":username"), user->username);
    query.bindValue(QStringLiteral(":nickname"), user->nickname);
    query.bindValue(QStringLiteral(":avatar"), user->avatar);
    query.bindValue(QStringLiteral(":email"), user->email);
    query.bindValue(QStringLiteral(":phone"), user->phone);
    query.bindValue(QStringLiteral(":description"), user->description);
    query.bindValue(QStringLiteral(":created_at"), StoreSql::seconds(user->createdAt));
    // The time of this write, not a value taken from the user object; userFromQuery does not read
    // the column back either.
    query.bindValue(QStringLiteral(":updated_at"), nowSeconds());
    query.bindValue(QStringLiteral(":access_token"), tokenColumn(user->accessToken));
    query.bindValue(QStringLiteral(":refresh_token"), tokenColumn(user->refreshToken));
    query.bindValue(QStringLiteral(":token_expires_at"), StoreSql::seconds(user->tokenExpiresAt));
    query.bindValue(QStringLiteral(":extra"), QVariant(QMetaType::fromType<QString>()));
}

// Builds a user from the current row and fetches marked tokens from the vault. For a list this
// means up to two store reads per marked user, and none for rows without a marker.
UserPtr UserDao::userFromQuery(const QSqlQuery &query)
{
    const StoreSql::Row row(query);
    auto user = UserPtr::create(row.text("uid"));
    user->type = static_cast<UserType>(row.number("type"));
    user->status = static_cast<UserStatus>(row.number("status"));
    user->username = row.text("username");
    user->nickname = row.text("nickname");
    user->avatar = row.text("avatar");
    user->email = row.text("email");
    user->phone = row.text("phone");
    user->description = row.text("description");
    user->createdAt = row.time("created_at");
    // The column holds a marker, so its text must not be used as a token; it says only whether an
    // entry is to be looked up.
    const bool hasAccess = !row.text("access_token").isEmpty();
    const bool hasRefresh = !row.text("refresh_token").isEmpty();
    if (hasAccess || hasRefresh) {
        UserTokenVault vault;
        if (hasAccess)
            user->accessToken = vault.readAccessToken(user->uid);
        if (hasRefresh)
            user->refreshToken = vault.readRefreshToken(user->uid);
    }
    // NULL reads as 0, which would turn into a valid date in 1970 and look like a token long
    // expired. Only a positive value is taken over; otherwise the field keeps what the new user
    // object started with.
    if (const qint64 expiry = row.bigNumber("token_expires_at"); expiry > 0)
        user->tokenExpiresAt = QDateTime::fromSecsSinceEpoch(expiry);
    return user;
}

UserPtr UserDao::userWhere(const QString &statement, const QString &placeholder, const QString &value,
                           const char *failureText)
{
    QSqlQuery query = StoreSql::prepared(statement);
    query.bindValue(placeholder, value);
    return StoreSql::readFirst(query, failureText, userFromQuery);
}

QList<UserPtr> UserDao::usersWhere(const QString &statement, const QString &placeholder, const QVariant &value,
                                   const char *failureText)
{
    QSqlQuery query = StoreSql::prepared(statement);
    // findAll passes an empty placeholder because its statement has nothing to bind.
    if (!placeholder.isEmpty())
        query.bindValue(placeholder, value);
    return StoreSql::readAll(query, failureText, userFromQuery);
}

bool UserDao::insertOrUpdate(const UserPtr &user)
{
    UserTokenVault vault;
    // insertOne calls the binder only after checking the record and preparing the statement, so an
    // invalid user or a failed prepare leaves the vault untouched.
    const bool written = StoreSql::insertOne(user, InsertStatement, InsertTexts,
                                             [&vault](QSqlQuery &query, const UserPtr &record) {
                                                 // Storing comes before the row is written because it
                                                 // can be undone if the row fails. Returning false
                                                 // stops insertOne before it runs the statement; the
                                                 // vault has then logged the reason.
                                                 if (!vault.storeTokens(record->uid, record->accessToken,
                                                                        record->refreshToken))
                                                     return false;
                                                 bindUserParams(query, record);
                                                 return true;
                                             });
    if (!written) {
        // Also needed when storeTokens itself failed, since the access token may have been written
        // before the refresh token was refused.
        vault.undo();
        return false;
    }
    // Comes last because dropEmpty is not journaled and cannot be undone. A user saved without a
    // refresh token loses the old entry here, but only once the new row is in place.
    vault.dropEmpty(user->uid, user->accessToken, user->refreshToken);
    emit userAdded(user);
    return true;
}

// Sets no separate mark for the current user: getCurrentUser finds this user by the access token
// column, and tokens of other users stay as they are.
bool UserDao::saveCurrentUser(const UserPtr &user)
{
    return insertOrUpdate(user);
}

bool UserDao::insertBatch(const QList<UserPtr> &users)
{
    // One vault for the whole batch, so its journal reaches as far back as the rollback of the
    // transaction does: both return to the state before the first record.
    UserTokenVault vault;
    QHash<QString, UserPtr> lastWrite;
    const bool written = StoreSql::insertBatch(
        users, InsertStatement, {"Failed to prepare user batch insert:", "Failed to insert user in batch:"},
        [&vault, &lastWrite](QSqlQuery &query, const UserPtr &user) {
            if (!vault.storeTokens(user->uid, user->accessToken, user->refreshToken))
                return false;
            bindUserParams(query, user);
            // A later record with the same uid takes the place of the earlier one. If a uid comes
            // first with a token and then without, the row ends with NULL and the token stored by
            // the first record is dropped below; in the opposite order the token stays.
            lastWrite.insert(user->uid, user);
            return true;
        });
    if (!written) {
        vault.undo();
        return false;
    }
    // Only the last write of a uid decides which of its entries are stale.
    for (const UserPtr &user : std::as_const(lastWrite))
        vault.dropEmpty(user->uid, user->accessToken, user->refreshToken);
    return true;
}

UserPtr UserDao::findByUid(const QString &uid)
{
    return userWhere(QStringLiteral("SELECT * FROM users WHERE uid = :uid"), QStringLiteral(":uid"), uid,
                     "Failed to find user by uid:");
}

UserPtr UserDao::findByUsername(const QString &username)
{
    return userWhere(QStringLiteral("SELECT * FROM users WHERE username = :username"), QStringLiteral(":username"),
                     username, "Failed to find user by username:");
}

UserPtr UserDao::findByEmail(const QString &email)
{
    return userWhere(QStringLiteral("SELECT * FROM users WHERE email = :email"), QStringLiteral(":email"), email,
                     "Failed to find user by email:");
}

QList<UserPtr> UserDao::searchUsers(const QString &keyword)
{
    // NOCASE puts "anna" before "Bert", while findByType and findAll sort by the collation of the
    // column itself.
    return usersWhere(QStringLiteral("SELECT * FROM users WHERE username LIKE :keyword OR nickname LIKE :keyword "
                                     "OR email LIKE :keyword ORDER BY nickname COLLATE NOCASE"),
                      QStringLiteral(":keyword"), StoreSql::likePattern(keyword), "Failed to search users:");
}

QList<UserPtr> UserDao::findByType(UserType type)
{
    return usersWhere(QStringLiteral("SELECT * FROM users WHERE type = :type ORDER BY nickname"),
                      QStringLiteral(":type"), static_cast<int>(type), "Failed to find users by type:");
}

QList<UserPtr> UserDao::findAll()
{
    return usersWhere(QStringLiteral("SELECT * FROM users ORDER BY nickname"), QString(), QVariant(),
                      "Failed to find all users:");
}

// Chooses by the marker in the table, not by the token itself. If the vault has no entry or cannot
// be read, the user is still returned, with the access token that readAccessToken yields in that
// case, an empty one.
UserPtr UserDao::getCurrentUser()
{
    QSqlQuery query = StoreSql::prepared(
        QStringLiteral("SELECT * FROM users WHERE access_token IS NOT NULL AND access_token != '' LIMIT 1"));
    return StoreSql::readFirst(query, "Failed to find current user:", userFromQuery);
}

bool UserDao::updateTokens(const QString &uid, const QString &accessToken, const QString &refreshToken,
                           const QDateTime &expiresAt)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral(R"(
        UPDATE users
        SET access_token = :access_token, refresh_token = :refresh_token,
            token_expires_at = :token_expires_at, updated_at = :updated_at
        WHERE uid = :uid)"),
                                               uid);
    query.bindValue(QStringLiteral(":access_token"), tokenColumn(accessToken));
    query.bindValue(QStringLiteral(":refresh_token"), tokenColumn(refreshToken));
    query.bindValue(QStringLiteral(":token_expires_at"), StoreSql::seconds(expiresAt));
    query.bindValue(QStringLiteral(":updated_at"), nowSeconds());

    // Entries for a user with no row would be reachable by no one.
    const bool hasRow = rowExists(uid);
    UserTokenVault vault;
    if (hasRow && !vault.storeTokens(uid, accessToken, refreshToken)) {
        vault.undo();
        return false;
    }
    if (!StoreSql::run(query, "Failed to update tokens:")) {
        // Puts back the tokens that were valid before, so they fit the row that was not changed.
        // Without stored tokens the journal is empty and this does nothing.
        vault.undo();
        return false;
    }
    if (hasRow)
        vault.dropEmpty(uid, accessToken, refreshToken);
    return true;
}

bool UserDao::clearTokens(const QString &uid)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral(R"(
        UPDATE users
        SET access_token = NULL, refresh_token = NULL, token_expires_at = NULL, updated_at = :updated_at
        WHERE uid = :uid)"),
                                               uid);
    query.bindValue(QStringLiteral(":updated_at"), nowSeconds());
    if (!StoreSql::run(query, "Failed to clear tokens:"))
        return false;
    // Runs after the columns are NULL. An entry that cannot be removed is logged but does not
    // change the result, and userFromQuery no longer looks it up.
    UserTokenVault().removeAll(uid);
    return true;
}

bool UserDao::updateStatus(const QString &uid, UserStatus status)
{
    QSqlQuery query = StoreSql::preparedForUid(
        QStringLiteral("UPDATE users SET status = :status, updated_at = :updated_at WHERE uid = :uid"), uid);
    query.bindValue(QStringLiteral(":status"), static_cast<int>(status));
    query.bindValue(QStringLiteral(":updated_at"), nowSeconds());
    return StoreSql::run(query, "Failed to update user status:");
}

bool UserDao::removeByUid(const QString &uid)
{
    QSqlQuery query = StoreSql::preparedForUid(QStringLiteral("DELETE FROM users WHERE uid = :uid"), uid);
    if (!StoreSql::run(query, "Failed to remove user:"))
        return false;
    // Entries go only after the row is deleted, so a failed DELETE leaves a user whose tokens can
    // still be read.
    UserTokenVault().removeAll(uid);
    emit userRemoved(uid);
    return true;
}

bool UserDao::clearAll()
{
    // The vault needs to collect the uids before the rows vanish, so the DELETE is handed over as
    // a callback. No userRemoved is emitted for the users deleted.
    return UserTokenVault::removeWithRows(DatabaseManager::instance()->database(), [] {
        return StoreSql::runDirect(QStringLiteral("DELETE FROM users"), "Failed to clear all users:");
    });
}

} // namespace Zorvanta
