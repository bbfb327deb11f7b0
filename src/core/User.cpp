/*
 * Accounts are turned into JSON and back, with type and status travelling as names. Reading looks
 * the names up in tables and writing uses switches, so a new enum value needs an entry in both.
 * The two directions are not mirror images: tokens are read when present but not written, so a
 * round trip loses them.
 */
#include "core/User.h"

#include "core/RecordJson.h"

#include <QJsonValue>

namespace Zorvanta {

namespace {

const WireNameTable<UserType> &typeTable()
{
    // Built on the first call and shared from then on; the language makes that first
    // initialisation happen once, even across threads.
    static const WireNameTable<UserType> table = {
        {"AGENT", UserType::AGENT},
        {"USER", UserType::USER},
        {"MEMBER", UserType::MEMBER},
        {"ROBOT", UserType::ROBOT},
        {"SYSTEM", UserType::SYSTEM},
    };
    return table;
}

const WireNameTable<UserStatus> &statusTable()
{
    static const WireNameTable<UserStatus> table = {
        {"ONLINE", UserStatus::ONLINE},
        {"OFFLINE", UserStatus::OFFLINE},
        {"BUSY", UserStatus::BUSY},
        {"AWAY", UserStatus::AWAY},
        {"INVISIBLE", UserStatus::INVISIBLE},
    };
    return table;
}

} // namespace

User::User()
    : createdAt(QDateTime::currentDateTime())
{
}

// Stamps the creation time from the local clock, as the default constructor does, so a fresh
// record has a valid date before anything is decoded.
User::User(const QString &uid)
    : uid(uid)
    , createdAt(QDateTime::currentDateTime())
{
}

QString User::getTypeString() const { return typeToString(type); }

QString User::getStatusString() const { return statusToString(status); }

void User::setType(const QString &name) { type = stringToType(name); }

void User::setStatus(const QString &name) { status = stringToStatus(name); }

QString User::typeToString(UserType type)
{
    switch (type) {
    case UserType::AGENT: return QStringLiteral("AGENT");
    case UserType::MEMBER: return QStringLiteral("MEMBER");
    case UserType::ROBOT: return QStringLiteral("ROBOT");
    case UserType::SYSTEM: return QStringLiteral("SYSTEM");
    // Covers USER itself and a number outside the enum, such as one cast from an integer.
    default: return QStringLiteral("USER");
    }
}

UserType User::stringToType(const QString &name)
{
    // A name missing from the table becomes USER and is written back as USER, so the original name
    // does not survive a round trip.
    return typeTable().value(name, UserType::USER);
}

QString User::statusToString(UserStatus status)
{
    switch (status) {
    case UserStatus::ONLINE: return QStringLiteral("ONLINE");
    case UserStatus::BUSY: return QStringLiteral("BUSY");
    case UserStatus::AWAY: return QStringLiteral("AWAY");
    case UserStatus::INVISIBLE: return QStringLiteral("INVISIBLE");
    // OFFLINE has no case of its own and comes out here, matching the fallback of stringToStatus.
    default: return QStringLiteral("OFFLINE");
    }
}

UserStatus User::stringToStatus(const QString &name)
{
    return statusTable().value(name, UserStatus::OFFLINE);
}

QJsonObject User::toJson() const
{
    // The tokens stay in memory: this form is shared and stored, so it never carries them.
    QJsonObject o;
    o.insert(QStringLiteral("uid"), uid);
    o.insert(QStringLiteral("type"), getTypeString());
    o.insert(QStringLiteral("status"), getStatusString());
    o.insert(QStringLiteral("username"), username);
    o.insert(QStringLiteral("nickname"), nickname);
    o.insert(QStringLiteral("avatar"), avatar);
    o.insert(QStringLiteral("email"), email);
    o.insert(QStringLiteral("phone"), phone);
    o.insert(QStringLiteral("description"), description);
    // Whole seconds only: 12:00:05.250 is written as 12:00:05, so a date read back can differ
    // slightly from the one in memory.
    o.insert(QStringLiteral("createdAt"), createdAt.toString(Qt::ISODate));
    return o;
}

User User::fromJson(const QJsonObject &object)
{
    User u;
    u.uid = jsonText(object, "uid");
    u.type = stringToType(jsonText(object, "type"));
    u.status = stringToStatus(jsonText(object, "status"));
    u.username = jsonText(object, "username");
    u.nickname = jsonText(object, "nickname");
    u.avatar = jsonText(object, "avatar");
    u.email = jsonText(object, "email");
    u.phone = jsonText(object, "phone");
    u.description = jsonText(object, "description");

    const QString created = jsonText(object, "createdAt");
    // With no text to parse, the date stays at the time of decoding, set by the constructor.
    if (!created.isEmpty())
        u.createdAt = parseIsoDateTime(created, Qt::ISODate);

    // The access token decides for all three fields: a refresh token or expiry without it is
    // ignored. An empty expiry leaves tokenExpiresAt invalid, and brokerUrl is not read here, so
    // the caller has to set it.
    if (object.contains(QLatin1String("accessToken"))) {
        u.accessToken = jsonText(object, "accessToken");
        u.refreshToken = jsonText(object, "refreshToken");
        const QString expires = jsonText(object, "tokenExpiresAt");
        if (!expires.isEmpty())
            u.tokenExpiresAt = parseIsoDateTime(expires, Qt::ISODate);
    }
    return u;
}

} // namespace Zorvanta
