#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace Zorvanta {

// No separate unknown value: unknown names read as USER and OFFLINE.
enum class UserType : qint32 {
    AGENT = 0,
    USER = 1,
    MEMBER = 2,
    ROBOT = 3,
    SYSTEM = 4,
};

enum class UserStatus : qint32 {
    ONLINE = 0,
    OFFLINE = 1,
    BUSY = 2,
    AWAY = 3,
    INVISIBLE = 4,
};

// A person or bot account. For the signed-in user it also carries the tokens, in memory
// only: the JSON form never writes them.
class User
{
public:
    QString uid;
    UserType type = UserType::USER;
    UserStatus status = UserStatus::OFFLINE;
    QString username;
    QString nickname;
    QString avatar;
    QString email;
    QString phone;
    QString description;
    QDateTime createdAt;
    QString accessToken;
    QString refreshToken;
    QDateTime tokenExpiresAt;
    // The MQTT broker named beside the API address the sign-in went to: the session's token
    // goes to no other broker. Like the tokens, never written to JSON.
    QString brokerUrl;

    User();
    explicit User(const QString &uid);

    QString getTypeString() const;
    QString getStatusString() const;
    void setType(const QString &name);
    void setStatus(const QString &name);

    QJsonObject toJson() const;
    static User fromJson(const QJsonObject &object);

    static QString typeToString(UserType type);
    static UserType stringToType(const QString &name);
    static QString statusToString(UserStatus status);
    static UserStatus stringToStatus(const QString &name);
};

using UserPtr = QSharedPointer<User>;

} // namespace Zorvanta

Q_DECLARE_METATYPE(Zorvanta::UserType)
Q_DECLARE_METATYPE(Zorvanta::UserStatus)
Q_DECLARE_METATYPE(Zorvanta::UserPtr)
