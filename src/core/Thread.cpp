/*
 * Converts a conversation record between server JSON, its in-memory fields and short display
 * texts. fromJson maps type and status names to enums through two lookup tables and reads dates
 * through parseServerDateTime, while toJson writes the names back through switches that mirror
 * those tables. updateLastMessage sets the last message, update time and content together;
 * getContentPreview and formatTimestamp then read those fields. A last message with an empty uid
 * counts as none, both when writing JSON and when choosing the preview.
 */
#include "core/Thread.h"

#include "core/RecordJson.h"

#include <QJsonArray>
#include <QJsonValue>

namespace Zorvanta {

namespace {

// Must hold the same names as the switch in typeToString, or a type written by toJson would not
// survive fromJson. UNKNOWN needs no row, because stringToType falls back to it.
const WireNameTable<ThreadType> &typeTable()
{
    static const WireNameTable<ThreadType> table = {
        {"AGENT", ThreadType::AGENT},
        {"WORKGROUP", ThreadType::WORKGROUP},
        {"ROBOT", ThreadType::ROBOT},
        {"GROUP", ThreadType::GROUP},
        {"MEMBER", ThreadType::MEMBER},
    };
    return table;
}

const WireNameTable<ThreadStatus> &statusTable()
{
    static const WireNameTable<ThreadStatus> table = {
        {"QUEUEING", ThreadStatus::QUEUEING},
        {"SERVICING", ThreadStatus::SERVICING},
        {"CLOSED", ThreadStatus::CLOSED},
    };
    return table;
}

// Tried in order once ISO parsing has failed, and a format has to match the whole text:
// "2024-05-01 08:30:00" fails the first for want of milliseconds and matches the second. None
// carries a zone, so the result is local time.
const QStringList &localDateFormats()
{
    static const QStringList formats = {
        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"),
        QStringLiteral("yyyy-MM-dd HH:mm:ss"),
        QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"),
    };
    return formats;
}

} // namespace

Thread::Thread()
    : updatedAt(QDateTime::currentDateTime())
{
}

Thread::Thread(const QString &uid)
    : uid(uid)
    , updatedAt(QDateTime::currentDateTime())
{
}

// Takes the time as given, without reading the clock. An invalid time is allowed, and fromJson
// relies on that.
Thread::Thread(const QString &uid, const QDateTime &updatedAt)
    : uid(uid)
    , updatedAt(updatedAt)
{
}

QString Thread::getTypeString() const { return typeToString(type); }

QString Thread::getStatusString() const { return statusToString(status); }

void Thread::setType(const QString &name) { type = stringToType(name); }

void Thread::setStatus(const QString &name) { status = stringToStatus(name); }

QString Thread::typeToString(ThreadType type)
{
    switch (type) {
    case ThreadType::AGENT: return QStringLiteral("AGENT");
    case ThreadType::WORKGROUP: return QStringLiteral("WORKGROUP");
    case ThreadType::ROBOT: return QStringLiteral("ROBOT");
    case ThreadType::GROUP: return QStringLiteral("GROUP");
    case ThreadType::MEMBER: return QStringLiteral("MEMBER");
    default: return QStringLiteral("UNKNOWN");
    }
}

ThreadType Thread::stringToType(const QString &name)
{
    return typeTable().value(name, ThreadType::UNKNOWN);
}

QString Thread::statusToString(ThreadStatus status)
{
    switch (status) {
    case ThreadStatus::QUEUEING: return QStringLiteral("QUEUEING");
    case ThreadStatus::SERVICING: return QStringLiteral("SERVICING");
    case ThreadStatus::CLOSED: return QStringLiteral("CLOSED");
    default: return QStringLiteral("UNKNOWN");
    }
}

ThreadStatus Thread::stringToStatus(const QString &name)
{
    return statusTable().value(name, ThreadStatus::UNKNOWN);
}

// Goes from the strictest reading to the loosest: ISO, then the local formats, then a whole number
// taken as an epoch value. The number comes last, so text such as "soon" falls through to 0. Empty
// or blank text gives an invalid date, which callers detect with isValid.
QDateTime Thread::parseServerDateTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QDateTime();

    QDateTime dt = parseIsoDateTime(trimmed);
    if (dt.isValid())
        return dt;
    for (const QString &format : localDateFormats()) {
        dt = QDateTime::fromString(trimmed, format);
        if (dt.isValid())
            return dt;
    }
    // Not a whole number counts as 0, which is no date.
    return dateTimeFromEpoch(trimmed.toLongLong(nullptr, 10));
}

// Writes the peer as the flat fields userUid, userNickname and userAvatar, never as a nested
// "user" object; fromJson accepts both forms.
QJsonObject Thread::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("uid"), uid);
    o.insert(QStringLiteral("type"), getTypeString());
    o.insert(QStringLiteral("status"), getStatusString());
    o.insert(QStringLiteral("topic"), topic);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("avatar"), avatar);
    o.insert(QStringLiteral("description"), description);
    // ISODate drops milliseconds, so 10:15:30.250 is written as 10:15:30. An invalid date becomes
    // an empty string, which fromJson treats as absent.
    o.insert(QStringLiteral("createdAt"), createdAt.toString(Qt::ISODate));
    o.insert(QStringLiteral("updatedAt"), updatedAt.toString(Qt::ISODate));
    o.insert(QStringLiteral("content"), content);
    o.insert(QStringLiteral("unreadCount"), unreadCount);
    o.insert(QStringLiteral("unread"), unread);
    o.insert(QStringLiteral("isPinned"), isPinned);
    o.insert(QStringLiteral("isMuted"), isMuted);
    o.insert(QStringLiteral("top"), top);
    o.insert(QStringLiteral("hide"), hide);
    o.insert(QStringLiteral("star"), star);
    o.insert(QStringLiteral("typing"), typing);
    o.insert(QStringLiteral("workGroupUid"), workGroupUid);
    o.insert(QStringLiteral("agentUid"), agentUid);
    o.insert(QStringLiteral("visitorUid"), visitorUid);
    o.insert(QStringLiteral("userUid"), userUid);
    o.insert(QStringLiteral("orgUid"), orgUid);
    o.insert(QStringLiteral("userNickname"), userNickname);
    o.insert(QStringLiteral("userAvatar"), userAvatar);
    if (!tagList.isEmpty())
        o.insert(QStringLiteral("tagList"), QJsonArray::fromStringList(tagList));
    if (lastMessage && !lastMessage->uid.isEmpty())
        o.insert(QStringLiteral("lastMessage"), lastMessage->toJson());
    return o;
}

Thread Thread::fromJson(const QJsonObject &object)
{
    // Starts with an invalid update time, so the isValid check further down can tell whether the
    // JSON supplied a usable one.
    Thread t{jsonText(object, "uid"), QDateTime()};
    t.type = stringToType(jsonText(object, "type"));
    t.status = stringToStatus(jsonText(object, "status"));
    t.topic = jsonText(object, "topic");
    t.title = jsonText(object, "title");
    t.avatar = jsonText(object, "avatar");
    t.description = jsonText(object, "description");

    const QString created = jsonText(object, "createdAt");
    if (!created.isEmpty())
        t.createdAt = parseServerDateTime(created);
    // Without an update time the thread counts as updated now; an unreadable one falls back to
    // the creation time. The clock is read only then: a local-time reading costs a time-zone
    // check of the C library.
    const QString updated = jsonText(object, "updatedAt");
    if (!updated.isEmpty())
        t.updatedAt = parseServerDateTime(updated);
    // If both dates are unreadable the clock is used as well, so updatedAt is valid from here on.
    if (!t.updatedAt.isValid())
        t.updatedAt = !updated.isEmpty() && t.createdAt.isValid() ? t.createdAt : QDateTime::currentDateTime();

    t.content = jsonText(object, "content");
    t.unreadCount = jsonWhole(object, "unreadCount");
    t.unread = jsonFlag(object, "unread");
    t.isPinned = jsonFlag(object, "isPinned");
    t.isMuted = jsonFlag(object, "isMuted");
    t.top = jsonFlag(object, "top");
    t.hide = jsonFlag(object, "hide");
    t.star = jsonWhole(object, "star");
    t.typing = jsonFlag(object, "typing");
    t.workGroupUid = jsonText(object, "workGroupUid");
    t.agentUid = jsonText(object, "agentUid");
    t.visitorUid = jsonText(object, "visitorUid");
    t.userUid = jsonText(object, "userUid");
    t.orgUid = jsonText(object, "orgUid");

    const QJsonValue user = object.value(QLatin1String("user"));
    if (user.isObject()) {
        // The nested peer replaces the flat fields as a whole.
        const QJsonObject u = user.toObject();
        t.userUid = jsonText(u, "uid");
        t.userNickname = jsonText(u, "nickname");
        t.userAvatar = jsonText(u, "avatar");
    } else {
        // The key is checked first so that an absent one leaves the member at its initial value.
        if (object.contains(QLatin1String("userNickname")))
            t.userNickname = jsonText(object, "userNickname");
        if (object.contains(QLatin1String("userAvatar")))
            t.userAvatar = jsonText(object, "userAvatar");
    }

    const QJsonValue tags = object.value(QLatin1String("tagList"));
    if (tags.isArray()) {
        const QJsonArray array = tags.toArray();
        t.tagList.reserve(array.size());
        // A tag that is not a string is kept as an empty one: ["vip", 7] gives "vip" and "".
        for (const QJsonValue &tag : array)
            t.tagList.append(tag.toString());
    }

    // A present key creates a message even when its value is null, since toObject then yields an
    // empty object. A non-null lastMessage therefore proves nothing by itself, and readers also
    // check its uid.
    const auto lastIt = object.constFind(QLatin1String("lastMessage"));
    if (lastIt != object.constEnd())
        t.lastMessage = MessagePtr::create(Message::fromJson(lastIt.value().toObject()));
    return t;
}

// The message must not be null, as it is dereferenced at once. Its creation time replaces
// updatedAt without comparison, so the latest call wins. The content is copied here, so a later
// change to the message needs another call.
void Thread::updateLastMessage(const MessagePtr &message)
{
    lastMessage = message;
    updatedAt = message->createdAt;
    content = message->getContentString();
}

QString Thread::getContentPreview() const
{
    if (!content.isEmpty())
        return content;
    // Reached, for example, after fromJson read a last message but no content, because fromJson
    // does not copy one into the other.
    if (lastMessage && !lastMessage->uid.isEmpty())
        return lastMessage->getContentString();
    return QString();
}

QString Thread::formatTimestamp() const
{
    return formatTimestamp(QDateTime::currentDateTime());
}

QString Thread::formatTimestamp(const QDateTime &now) const
{
    if (!updatedAt.isValid())
        return QString();

    const qint64 secs = updatedAt.secsTo(now);
    // A time ahead of now gives negative seconds and also lands here.
    if (secs <= 59)
        return QStringLiteral("刚刚");
    // Tested before the day boundaries, so 23:50 seen at 00:10 reads as 20 minutes ago, not as
    // yesterday. Whole division gives 1 to 59.
    if (secs < 3600)
        return QStringLiteral("%1分钟前").arg(secs / 60);

    // Day boundaries and the shown clock time are the user's local ones. A day whose clocks
    // jump over midnight has no 00:00, so its start is its first valid moment.
    const QDateTime when = updatedAt.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString clock = when.toString(QStringLiteral("HH:mm"));
    if (when >= today.startOfDay())
        return clock;
    if (when >= today.addDays(-1).startOfDay())
        return QStringLiteral("昨天 ") + clock;
    // Today and yesterday are already handled, so differences of 2 to 7 days get a weekday. At
    // exactly 7 the name equals today's.
    if (when.date().daysTo(today) <= 7) {
        static const char *const weekdays[] = {"周一", "周二", "周三", "周四", "周五", "周六", "周日"};
        // dayOfWeek runs from 1 for Monday to 7 for Sunday, hence the minus one.
        return QString::fromUtf8(weekdays[when.date().dayOfWeek() - 1]) + QLatin1Char(' ') + clock;
    }
    return when.toString(QStringLiteral("MM-dd HH:mm"));
}

} // namespace Zorvanta
