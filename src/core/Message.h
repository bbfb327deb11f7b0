#pragma once

#include "core/MessageContent.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace Zorvanta {

// The numbers are stored and indexed elsewhere, so they are fixed along with the names.
enum class MessageType : qint32 {
    TEXT = 0,
    IMAGE = 1,
    FILE = 2,
    VIDEO = 3,
    VOICE = 4,
    AUDIO = 5,
    TYPING = 6,
    NOTICE = 7,
    RECALL = 8,
    DELIVERED = 9,
    READ = 10,
    CUSTOM = 11,
    WELCOME = 12,
    SYSTEM = 13,
    QUEUE = 14,
    QUEUE_NOTICE = 15,
    QUEUE_UPDATE = 16,
    QUEUE_TIMEOUT = 17,
    QUEUE_ACCEPT = 18,
    DIVIDER = 19,
    ROBOT = 20,
    ROBOT_STREAM = 21,
    FAQ_QUESTION = 22,
    FAQ_ANSWER = 23,
    RATE = 24,
    RATE_INVITE = 25,
    TRANSFER = 26,
    TRANSFER_ACCEPT = 27,
    TRANSFER_REJECT = 28,
    INVITE = 29,
    INVITE_ACCEPT = 30,
    INVITE_REJECT = 31,
    ARTICLE = 32,
    LINK = 33,
    LOCATION = 34,
    GOODS = 35,
    ORDER = 36,
    LEAVE_MSG = 37,
    MUSIC = 38,
    CARD = 39,
    EVENT = 40,
    STICKER = 41,
    PROCESSING = 42,
    PREVIEW = 43,
    QUOTATION = 44,
    KICKOFF = 45,
    SHAKE = 46,
    MARKDOWN = 47,
    ROUTING_POOL = 48,
    GUESS = 49,
    HOT = 50,
    SHORTCUT = 51,
    GOODS_UPDATE = 52,
    ORDER_UPDATE = 53,
    POLL = 54,
    PREFORM = 55,
    FORM = 56,
    LEAVE_MSG_SUBMIT = 57,
    THREAD = 58,
    TICKET = 59,
    TICKET_SUBMIT = 60,
    EMAIL = 61,
    PHONE_NUMBER = 62,
    EMAILL_ADDRESS = 63, // the wire spelling; "EMAIL_ADDRESS" is read as this too
    WECHAT_NUMBER = 64,
    FORWARD = 65,
    REACTION = 66,
    PLAYBACK = 67,
    CONTINUE = 68,
    RATE_SUBMIT = 69,
    RATE_CANCEL = 70,
    AUTO_CLOSED = 71,
    AGENT_CLOSED = 72,
    VISITOR_CLOSED = 73,
    TRANSFER_TIMEOUT = 74,
    TRANSFER_CANCEL = 75,
    INVITE_TIMEOUT = 76,
    INVITE_CANCEL = 77,
    INVITE_EXIT = 78,
    INVITE_REMOVE = 79,
    ROBOT_CANCEL = 80,
    ROBOT_UNANSWERED = 81,
    ROBOT_ERROR = 82,
    ROBOT_STREAM_START = 83,
    ROBOT_STREAM_END = 84,
    ROBOT_STREAM_CANCEL = 85,
    ROBOT_STREAM_UNANSWERED = 86,
    ROBOT_STREAM_ERROR = 87,
    INVITE_AUDIO = 88,
    INVITE_AUDIO_ACCEPT = 89,
    INVITE_AUDIO_REJECT = 90,
    INVITE_AUDIO_CANCEL = 91,
    INVITE_AUDIO_TIMEOUT = 92,
    INVITE_VIDEO = 93,
    INVITE_VIDEO_ACCEPT = 94,
    INVITE_VIDEO_REJECT = 95,
    INVITE_VIDEO_CANCEL = 96,
    INVITE_VIDEO_TIMEOUT = 97,
    WEBRTC_AUDIO = 98,
    WEBRTC_VIDEO = 99,
    NOTIFICATION_AGENT_REPLY_TIMEOUT = 100,
    NOTIFICATION_RATE_SUBMITTED = 101,
};

enum class MessageStatus : qint32 {
    SENDING = 0,
    SENT = 1,
    DELIVERED = 2,
    READ = 3,
    FAILED = 4,
    RECALLED = 5,
};

// One chat message, as read from the service, decoded from MQTT or built for sending.
class Message
{
public:
    static constexpr int MessageTypeCount = 102;

    QString uid;
    MessageType type = MessageType::TEXT;
    MessageStatus status = MessageStatus::SENDING;
    MessageContent content;
    QDateTime createdAt;
    QString threadUid;
    QString userUid;
    QString userName;
    QString userAvatar;
    QString extra;      // JSON text, empty when there is none
    QString rawContent; // the content as last given to setContent

    Message();
    explicit Message(const QString &uid);
    // Without reading the clock, for a decoder that already holds the creation time.
    Message(const QString &uid, const QDateTime &createdAt);

    QString getTypeString() const;
    QString getStatusString() const;
    void setType(const QString &name);
    void setStatus(const QString &name);
    QString getContentString() const;

    // A text message's content text is the text as typed; only the wrapped form
    // {"text": "..."} stands for the text it holds.
    void setContent(const QString &text);
    void setContent(const QJsonObject &object);
    // The content text that a text message carries for `text`: the text itself, or its
    // wrapped form when the text itself would be read as one.
    static QString textContent(const QString &text);

    QJsonObject toJson() const;
    static Message fromJson(const QJsonObject &object);
    // The "createdAt" text as fromJson reads it: ISO 8601 with or without milliseconds, then
    // "yyyy-MM-dd HH:mm:ss"; invalid otherwise.
    static QDateTime parseCreatedAt(const QString &text);

    static QString generateUid();
    // No uid is longer, whoever made it: a longer text names no message and no one.
    static constexpr qsizetype UidLengthMax = 256;
    static bool canBeUid(const QString &text) { return text.size() <= UidLengthMax; }
    // A uid as a log line names it: one longer than any uid can be is cut, its length named.
    static QString loggedUid(const QString &uid);

    static QString typeToString(MessageType type);
    static MessageType stringToType(const QString &name);
    static QString statusToString(MessageStatus status);
    static MessageStatus stringToStatus(const QString &name);
};

using MessagePtr = QSharedPointer<Message>;

} // namespace Zorvanta

Q_DECLARE_METATYPE(Zorvanta::MessageType)
Q_DECLARE_METATYPE(Zorvanta::MessageStatus)
Q_DECLARE_METATYPE(Zorvanta::MessagePtr)
