/*
 * Turns a chat message between its wire JSON and the Message fields, and maps type and status
 * names to enum values and back. fromJson reads the time, then the type and status, and only then
 * the content, because setContent chooses how to read a text by the type already set. Every
 * content text goes through setContent, which keeps it in rawContent and fills content from a JSON
 * object, a bare media address or the plain text. Unknown names and unreadable times do not fail
 * the read: they fall back to TEXT, SENDING and the current time.
 */
#include "core/Message.h"

#include "core/FlatJsonObject.h"
#include "core/Helpers.h"
#include "core/RecordJson.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QUuid>

#include <cmath>

namespace Zorvanta {

namespace {

// Wire names of values 1..101, indexed by value minus 1; 0 and anything else is "TEXT".
const char *const kTypeNames[Message::MessageTypeCount - 1] = {
    "IMAGE", "FILE", "VIDEO", "VOICE", "AUDIO", "TYPING", "NOTICE", "RECALL", "DELIVERED",
    "READ", "CUSTOM", "WELCOME", "SYSTEM", "QUEUE", "QUEUE_NOTICE", "QUEUE_UPDATE",
    "QUEUE_TIMEOUT", "QUEUE_ACCEPT", "DIVIDER", "ROBOT", "ROBOT_STREAM", "FAQ_QUESTION",
    "FAQ_ANSWER", "RATE", "RATE_INVITE", "TRANSFER", "TRANSFER_ACCEPT", "TRANSFER_REJECT",
    "INVITE", "INVITE_ACCEPT", "INVITE_REJECT", "ARTICLE", "LINK", "LOCATION", "GOODS",
    "ORDER", "LEAVE_MSG", "MUSIC", "CARD", "EVENT", "STICKER", "PROCESSING", "PREVIEW",
    "QUOTATION", "KICKOFF", "SHAKE", "MARKDOWN", "ROUTING_POOL", "GUESS", "HOT", "SHORTCUT",
    "GOODS_UPDATE", "ORDER_UPDATE", "POLL", "PREFORM", "FORM", "LEAVE_MSG_SUBMIT", "THREAD",
    "TICKET", "TICKET_SUBMIT", "EMAIL", "PHONE_NUMBER", "EMAILL_ADDRESS", "WECHAT_NUMBER",
    "FORWARD", "REACTION", "PLAYBACK", "CONTINUE", "RATE_SUBMIT", "RATE_CANCEL", "AUTO_CLOSED",
    "AGENT_CLOSED", "VISITOR_CLOSED", "TRANSFER_TIMEOUT", "TRANSFER_CANCEL", "INVITE_TIMEOUT",
    "INVITE_CANCEL", "INVITE_EXIT", "INVITE_REMOVE", "ROBOT_CANCEL", "ROBOT_UNANSWERED",
    "ROBOT_ERROR", "ROBOT_STREAM_START", "ROBOT_STREAM_END", "ROBOT_STREAM_CANCEL",
    "ROBOT_STREAM_UNANSWERED", "ROBOT_STREAM_ERROR", "INVITE_AUDIO", "INVITE_AUDIO_ACCEPT",
    "INVITE_AUDIO_REJECT", "INVITE_AUDIO_CANCEL", "INVITE_AUDIO_TIMEOUT", "INVITE_VIDEO",
    "INVITE_VIDEO_ACCEPT", "INVITE_VIDEO_REJECT", "INVITE_VIDEO_CANCEL", "INVITE_VIDEO_TIMEOUT",
    "WEBRTC_AUDIO", "WEBRTC_VIDEO", "NOTIFICATION_AGENT_REPLY_TIMEOUT",
    "NOTIFICATION_RATE_SUBMITTED",
};

const WireNameTable<MessageType> &typeTable()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const WireNameTable<MessageType> table = [] {
        std::vector<std::pair<const char *, MessageType>> entries;
        entries.reserve(Message::MessageTypeCount + 1);
        entries.emplace_back("TEXT", MessageType::TEXT);
        // Index 0 becomes value 1 (IMAGE), the same shift typeToString undoes with value - 1; a
        // name put in the middle of kTypeNames would move every later one.
        for (int i = 0; i < Message::MessageTypeCount - 1; ++i)
            entries.emplace_back(kTypeNames[i], static_cast<MessageType>(i + 1));
        // A second spelling accepted on reading only: typeToString takes its names from
        // kTypeNames, so this one is never written.
        entries.emplace_back("EMAIL_ADDRESS", MessageType::EMAILL_ADDRESS);
        return WireNameTable<MessageType>(entries);
    }();
    return table;
}

const WireNameTable<MessageStatus> &statusTable()
{
    static const WireNameTable<MessageStatus> table = {
        {"SENDING", MessageStatus::SENDING}, {"SENT", MessageStatus::SENT},
        {"DELIVERED", MessageStatus::DELIVERED}, {"READ", MessageStatus::READ},
        {"FAILED", MessageStatus::FAILED}, {"RECALLED", MessageStatus::RECALLED},
    };
    return table;
}

bool isMediaType(MessageType type)
{
    // AUDIO is not among these: a bare address in an AUDIO message stays plain text in
    // content.text.
    return type == MessageType::IMAGE || type == MessageType::FILE || type == MessageType::VIDEO
        || type == MessageType::VOICE;
}

// Robot and queue messages arrive wrapped as {"content": "..."}.
bool isWrappedTextType(MessageType type)
{
    switch (type) {
    case MessageType::WELCOME:
    case MessageType::QUEUE:
    case MessageType::QUEUE_NOTICE:
    case MessageType::QUEUE_UPDATE:
    case MessageType::ROBOT:
    case MessageType::ROBOT_STREAM:
        return true;
    default:
        return false;
    }
}

void setMediaUrl(MessageContent &content, MessageType type, const QString &url)
{
    // Both callers check isMediaType first, so a type added there needs a case here too, or its
    // address is dropped without a sign.
    switch (type) {
    case MessageType::IMAGE: content.image.url = url; break;
    case MessageType::FILE: content.file.url = url; break;
    case MessageType::VIDEO: content.video.url = url; break;
    case MessageType::VOICE: content.voice.url = url; break;
    default: break;
    }
}

// A content text that is a JSON object, as a QJsonObject or a FlatJsonObject.
template <typename Object>
void setContentObject(Message &message, const Object &object)
{
    // Agents paste JSON and log lines: a text is never read as a content object.
    if (message.type == MessageType::TEXT) {
        // {"text":"hi"} gives hi, but {"text":"hi","a":1} or {"text":5} shows as the whole raw
        // text. The caller must have set rawContent before this runs.
        const QJsonValue wrapped = object.value(QLatin1String("text"));
        message.content.text = object.size() == 1 && wrapped.isString() ? wrapped.toString() : message.rawContent;
        return;
    }
    // The size check keeps an object with more keys than the wrapper whole: it goes on to
    // MessageContent::fromJson below.
    if (isWrappedTextType(message.type) && object.size() == 1 && object.contains(QLatin1String("content"))) {
        message.content.text = object.value(QLatin1String("content")).toString();
        return;
    }
    if (isMediaType(message.type) && object.size() == 1 && object.contains(QLatin1String("url"))) {
        setMediaUrl(message.content, message.type, object.value(QLatin1String("url")).toString());
        return;
    }
    // Replaces the whole content, where the branches above set a single field of it.
    message.content = MessageContent::fromJson(object);
}

// QJsonObject keeps its keys sorted, so the text can differ in key order and spacing from what was
// received.
QString compactText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A JSON number or a text of decimal digits; anything else is 0.
qint64 readTimestamp(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Out-of-range doubles would overflow the conversion.
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18)
            return 0;
        // The fraction is cut off, not rounded: 1500.9 becomes 1500.
        return static_cast<qint64>(d);
    }
    if (value.isString()) {
        bool ok = false;
        // The whole text must be an integer: "1500" is read, while "1500.9" and an empty text give
        // 0.
        const qint64 v = value.toString().toLongLong(&ok);
        return ok ? v : 0;
    }
    return 0;
}

QDateTime readCreatedAt(const QJsonObject &object)
{
    // The createdAt text wins; the numeric timestamp counts only when that text is missing or
    // cannot be parsed.
    const QDateTime dt = Message::parseCreatedAt(jsonText(object, "createdAt"));
    if (dt.isValid())
        return dt;
    return dateTimeFromEpoch(readTimestamp(object.value(QLatin1String("timestamp"))));
}

} // namespace

Message::Message()
    : createdAt(QDateTime::currentDateTime())
{
}

Message::Message(const QString &uid)
    : uid(uid)
    , createdAt(QDateTime::currentDateTime())
{
}

// Takes the time as given, even an invalid one, and does not read the clock; fromJson and
// textContent rely on that.
Message::Message(const QString &uid, const QDateTime &createdAt)
    : uid(uid)
    , createdAt(createdAt)
{
}

QDateTime Message::parseCreatedAt(const QString &text)
{
    if (text.isEmpty())
        return QDateTime();
    const QDateTime dt = parseIsoDateTime(text);
    if (dt.isValid())
        return dt;
    // The form with a space, such as 2024-03-05 14:07:09, names no zone and is taken as local
    // time. If this fails too, the result is invalid, which callers must check.
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString Message::getTypeString() const { return typeToString(type); }

QString Message::getStatusString() const { return statusToString(status); }

// Does not read the content again: set the type before calling setContent with a text.
void Message::setType(const QString &name) { type = stringToType(name); }

void Message::setStatus(const QString &name) { status = stringToStatus(name); }

QString Message::getContentString() const { return content.previewText(); }

QString Message::generateUid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString Message::loggedUid(const QString &uid)
{
    if (canBeUid(uid))
        return uid;
    // Both arguments go into one arg() call, so a "%2" inside the uid itself is not replaced by
    // the length.
    return QStringLiteral("%1… (%2 units)").arg(Helpers::leftCharacterSafe(uid, UidLengthMax), QString::number(uid.size()));
}

QString Message::typeToString(MessageType type)
{
    const int value = static_cast<int>(type);
    // Guards the array index: 0 and values from MessageTypeCount up have no entry in kTypeNames.
    if (value < 1 || value >= MessageTypeCount)
        return QStringLiteral("TEXT");
    return QLatin1String(kTypeNames[value - 1]);
}

MessageType Message::stringToType(const QString &name)
{
    return typeTable().value(name, MessageType::TEXT);
}

QString Message::statusToString(MessageStatus status)
{
    // SENDING shares the default with values outside the enum. A new status needs its name both
    // here and in statusTable, or it will not survive a write and a read.
    switch (status) {
    case MessageStatus::SENT: return QStringLiteral("SENT");
    case MessageStatus::DELIVERED: return QStringLiteral("DELIVERED");
    case MessageStatus::READ: return QStringLiteral("READ");
    case MessageStatus::FAILED: return QStringLiteral("FAILED");
    case MessageStatus::RECALLED: return QStringLiteral("RECALLED");
    default: return QStringLiteral("SENDING");
    }
}

MessageStatus Message::stringToStatus(const QString &name)
{
    return statusTable().value(name, MessageStatus::SENDING);
}

void Message::setContent(const QString &text)
{
    // Kept before any parsing, since setContentObject falls back to it for a TEXT message.
    rawContent = text;
    if (text.isEmpty()) {
        content = MessageContent();
        return;
    }

    FlatJsonObject flat;
    // The flat reader goes first; what it refuses gets the full JSON parse below, and both results
    // pass through the same template.
    if (flat.read(text)) {
        setContentObject(*this, flat);
        return;
    }
    // A cheap test first, so that a text it rules out is not converted to UTF-8 and parsed.
    if (mayBeJsonObject(text)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            setContentObject(*this, doc.object());
            return;
        }
    }

    if (isMediaType(type) && text.startsWith(QLatin1String("http")))
        setMediaUrl(content, type, text);
    else
        content.text = text;
}

QString Message::textContent(const QString &text)
{
    // The probe runs the real reading, so this cannot drift from setContent. As a TEXT message,
    // {"text":"hi"} would come back as hi; wrapped once more under "text", it is unwrapped to
    // exactly what was typed.
    Message probe{QString(), QDateTime()};
    probe.setContent(text);
    if (probe.content.text == text)
        return text;
    return compactText(QJsonObject{{QStringLiteral("text"), text}});
}

void Message::setContent(const QJsonObject &object)
{
    // The type plays no part here: an object goes straight to MessageContent::fromJson, without
    // the unwrapping a text gets.
    rawContent = compactText(object);
    content = MessageContent::fromJson(object);
}

QJsonObject Message::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("uid"), uid);
    o.insert(QStringLiteral("type"), getTypeString());
    o.insert(QStringLiteral("status"), getStatusString());
    // Written from the parsed content; rawContent is not part of the output.
    o.insert(QStringLiteral("content"), content.toJson());
    // Qt::ISODate has whole seconds only, so milliseconds are lost in a write and a read.
    o.insert(QStringLiteral("createdAt"), createdAt.toString(Qt::ISODate));
    o.insert(QStringLiteral("threadUid"), threadUid);
    o.insert(QStringLiteral("userUid"), userUid);
    o.insert(QStringLiteral("userName"), userName);
    o.insert(QStringLiteral("userAvatar"), userAvatar);
    // extra is held as text and parsed here so that it nests as an object; a text that is not a
    // JSON object is written as an empty one.
    if (!extra.isEmpty())
        o.insert(QStringLiteral("extra"), QJsonDocument::fromJson(extra.toUtf8()).object());
    return o;
}

Message Message::fromJson(const QJsonObject &object)
{
    // The clock is read only when the object holds no time: a local-time reading costs a
    // time-zone check of the C library.
    const QDateTime created = readCreatedAt(object);
    Message m(jsonText(object, "uid"), created.isValid() ? created : QDateTime::currentDateTime());
    // Must come before the content below, whose reading depends on the type.
    m.type = stringToType(jsonText(object, "type"));
    m.status = stringToStatus(jsonText(object, "status"));

    const auto contentIt = object.constFind(QLatin1String("content"));
    if (contentIt != object.constEnd()) {
        // Null counts as an empty text; a number, a boolean or an array leaves the content as
        // constructed.
        const QJsonValue value = contentIt.value();
        if (value.isString())
            m.setContent(value.toString());
        else if (value.isObject())
            m.setContent(value.toObject());
        else if (value.isNull())
            m.setContent(QString());
    }

    m.threadUid = jsonText(object, "threadUid");
    m.userUid = jsonText(object, "userUid");
    m.userName = jsonText(object, "userName");
    m.userAvatar = jsonText(object, "userAvatar");

    // The nested objects only fill what the flat keys left empty.
    if (m.threadUid.isEmpty()) {
        const QJsonValue thread = object.value(QLatin1String("thread"));
        if (thread.isObject())
            m.threadUid = jsonText(thread.toObject(), "uid");
    }

    // Each field is filled on its own: with a flat userUid but no userName, the uid stays and only
    // the name comes from the nested nickname.
    if (m.userUid.isEmpty() || m.userName.isEmpty() || m.userAvatar.isEmpty()) {
        const QJsonValue user = object.value(QLatin1String("user"));
        if (user.isObject()) {
            const QJsonObject u = user.toObject();
            if (m.userUid.isEmpty())
                m.userUid = jsonText(u, "uid");
            if (m.userName.isEmpty())
                m.userName = jsonText(u, "nickname");
            if (m.userAvatar.isEmpty())
                m.userAvatar = jsonText(u, "avatar");
        }
    }

    const auto extraIt = object.constFind(QLatin1String("extra"));
    if (extraIt != object.constEnd()) {
        // An object is stored as compact text and a string as it stands; any other kind leaves
        // extra untouched.
        const QJsonValue value = extraIt.value();
        if (value.isObject())
            m.extra = compactText(value.toObject());
        else if (value.isString())
            m.extra = value.toString();
    }
    return m;
}

} // namespace Zorvanta
