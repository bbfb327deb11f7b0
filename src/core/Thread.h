#pragma once

#include "core/Message.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

namespace Zorvanta {

// Any name outside the list reads as UNKNOWN (99).
enum class ThreadType : qint32 {
    AGENT = 0,
    WORKGROUP = 1,
    ROBOT = 2,
    GROUP = 3,
    MEMBER = 4,
    UNKNOWN = 99,
};

enum class ThreadStatus : qint32 {
    QUEUEING = 0,
    SERVICING = 1,
    CLOSED = 2,
    UNKNOWN = 99,
};

// One conversation: with an agent, a workgroup or a robot, a group chat or a member chat.
class Thread
{
public:
    QString uid;
    ThreadType type = ThreadType::AGENT;
    ThreadStatus status = ThreadStatus::UNKNOWN;
    QString topic; // the MQTT topic of the conversation
    QString title;
    QString avatar;
    QString description;
    QDateTime createdAt;
    QDateTime updatedAt;
    QString content; // preview of the last message
    MessagePtr lastMessage;
    qint32 unreadCount = 0;
    bool unread = false;
    bool isPinned = false;
    bool isMuted = false;
    bool top = false;
    bool hide = false;
    qint32 star = 0;
    bool typing = false;
    QString workGroupUid;
    QString agentUid;
    QString visitorUid;
    QString userUid;
    QString orgUid;
    QString userNickname;
    QString userAvatar;
    QStringList tagList;

    Thread();
    explicit Thread(const QString &uid);
    // Without reading the clock, for a decoder that sets the update time itself.
    Thread(const QString &uid, const QDateTime &updatedAt);

    QString getTypeString() const;
    QString getStatusString() const;
    void setType(const QString &name);
    void setStatus(const QString &name);

    QJsonObject toJson() const;
    static Thread fromJson(const QJsonObject &object);

    static QDateTime parseServerDateTime(const QString &text);

    // The message must not be null.
    void updateLastMessage(const MessagePtr &message);
    QString getContentPreview() const;
    QString formatTimestamp() const;
    // The same relative text against a given reading of the local clock.
    QString formatTimestamp(const QDateTime &now) const;

    static QString typeToString(ThreadType type);
    static ThreadType stringToType(const QString &name);
    static QString statusToString(ThreadStatus status);
    static ThreadStatus stringToStatus(const QString &name);
};

using ThreadPtr = QSharedPointer<Thread>;

} // namespace Zorvanta

Q_DECLARE_METATYPE(Zorvanta::ThreadType)
Q_DECLARE_METATYPE(Zorvanta::ThreadStatus)
Q_DECLARE_METATYPE(Zorvanta::ThreadPtr)
