// The fixture and the pages and actions built on it.
#include "StandInService.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace ZvTest {

namespace {

// The factor is 60LL so that minutes turn into seconds in 64-bit arithmetic. For example, 20000
// minutes become 1200000 seconds, or 13 days, 21 hours and 20 minutes before the base.
QString isoMinutesAgo(const QDateTime &base, int minutes)
{
    return base.addSecs(-60LL * minutes).toString(Qt::ISODate);
}

// toInt fails on a missing, empty or non-numeric value, so each of these falls through to the
// second name and then to the fallback. A given "0" parses and is returned as 0, not replaced by
// the fallback.
int queryNumber(const QUrlQuery &query, const char *name, const char *fallbackName, int fallback)
{
    bool ok = false;
    int value = query.queryItemValue(QLatin1String(name)).toInt(&ok);
    if (!ok)
        value = query.queryItemValue(QLatin1String(fallbackName)).toInt(&ok);
    return ok ? value : fallback;
}

// One page of rows, in the shape the service pages everything.
QJsonObject page(const QJsonArray &rows, int number, int size)
{
    // Size is a divisor below, so it is raised to at least 1; a negative page number becomes the
    // first page.
    size = qMax(1, size);
    number = qMax(0, number);
    QJsonArray content;
    for (int i = number * size; i < rows.size() && i < (number + 1) * size; ++i)
        content.append(rows.at(i));
    // Rounds up: 45 rows at size 20 give (45 + 19) / 20 = 3 pages, and page 2 holds rows 40 to 44
    // and is the last. With no rows there are 0 pages, and page 0 is first, last and empty at
    // once. A number past the end gives empty content, not an error.
    const int totalPages = int((rows.size() + size - 1) / size);
    return QJsonObject{{"content", content},
                       {"number", number},
                       {"size", size},
                       {"totalElements", int(rows.size())},
                       {"totalPages", totalPages},
                       {"first", number == 0},
                       {"last", number + 1 >= totalPages},
                       {"empty", content.isEmpty()}};
}

// One page of the rows as the query asks for it ("page"/"size" or "pageNumber"/"pageSize").
HttpReply pageReply(const QJsonArray &rows, const QUrlQuery &query, int defaultSize)
{
    return HttpReply::envelope(200,
                               page(rows, queryNumber(query, "page", "pageNumber", 0),
                                    queryNumber(query, "size", "pageSize", defaultSize)),
                               QStringLiteral("查询成功"));
}

// The common form of a refusal: code 400, null data and a message to show. The handlers below
// check their input and return this before they change any kept state.
HttpReply refused(const QString &message)
{
    return HttpReply::envelope(400, QJsonValue::Null, message);
}

// A kept message is a fixture entry or {"json": a message sent or published}.
QJsonObject keptJson(const QJsonObject &entry)
{
    // For a fixture entry there is no "json", so the result is an empty object and values read
    // from it come out empty.
    return entry.value(QLatin1String("json")).toObject();
}

// The two kinds of entry keep the same facts under different names, so code that walks m_messages
// asks these helpers instead of reading the keys itself. The sender, for one, is "userUid" in a
// sent message but "from" in a fixture entry.
QString keptUid(const QJsonObject &entry)
{
    return entry.contains(QLatin1String("json")) ? keptJson(entry).value(QLatin1String("uid")).toString()
                                                 : entry.value(QLatin1String("uid")).toString();
}

QString keptSender(const QJsonObject &entry)
{
    return entry.contains(QLatin1String("json")) ? keptJson(entry).value(QLatin1String("userUid")).toString()
                                                 : entry.value(QLatin1String("from")).toString();
}

// Only the "json" form can be recalled: a fixture entry has no such object, so it counts as not
// recalled until recallMessage rewrites it in that form.
bool keptRecalled(const QJsonObject &entry)
{
    return keptJson(entry).value(QLatin1String("type")).toString() == QLatin1String("RECALL");
}

// Writes the count and its flag together so that the two can't disagree; change the unread count
// of a kept thread through here.
void setUnread(QJsonObject &thread, int count)
{
    thread.insert("unreadCount", count);
    thread.insert("unread", count > 0);
}

} // namespace

// Fills the state that the other methods serve and change: threads, messages by thread uid,
// groups, favourites and files. It appends to the lists, so a second call would add the same
// threads, groups and favourites again.
void StandInService::loadFixture()
{
    QFile file(QStringLiteral(":/standin/standin-fixture.json"));
    // If the resource can't be opened, m_fixture keeps what it had; the loops below simply find
    // nothing when its arrays are absent.
    if (file.open(QIODevice::ReadOnly))
        m_fixture = QJsonDocument::fromJson(file.readAll()).object();
    m_files.insert(QStringLiteral("duty-roster.txt"), QStringLiteral("周一 张伟\n周二 李娜\n周三 陈静\n").toUtf8());

    // One base time serves the whole load, so messages keep the distances from each other that
    // their "minutesAgo" values give them.
    const QDateTime base = QDateTime::currentDateTime();
    for (const QJsonValue &value : m_fixture.value(QLatin1String("threads")).toArray()) {
        const QJsonObject fixture = value.toObject();
        const QString uid = fixture.value(QLatin1String("uid")).toString();
        QJsonArray messages;
        for (const QJsonValue &m : fixture.value(QLatin1String("messages")).toArray()) {
            QJsonObject message = m.toObject();
            // The time is worked out once here and stored in the entry, so later pages show the
            // same time however long the service runs.
            message.insert("createdAt", isoMinutesAgo(base, message.value(QLatin1String("minutesAgo")).toInt()));
            messages.append(message);
        }
        // The thread's uid is entered even when it has no messages: messagePage, restSend and
        // searchMessages take a missing key to mean that the thread doesn't exist.
        m_messages.insert(uid, messages);
        // The last entry supplies the preview text and the update time, so the fixture must list
        // each thread's messages oldest first. With no messages these two values are undefined,
        // and QJsonObject leaves such keys out.
        const QJsonObject last = messages.isEmpty() ? QJsonObject() : messages.last().toObject();
        // This is the kept record, not what is sent: "peer" holds only a uid, of a person or a
        // group, which threadJson replaces with a full "user" object at each reply.
        QJsonObject thread{{"uid", uid},
                           {"type", fixture.value(QLatin1String("type"))},
                           {"status", "SERVICING"},
                           {"topic", fixture.value(QLatin1String("topic"))},
                           {"title", fixture.value(QLatin1String("title"))},
                           {"content", last.value(QLatin1String("text"))},
                           {"createdAt", isoMinutesAgo(base, 20000)},
                           {"updatedAt", last.value(QLatin1String("createdAt"))},
                           {"unreadCount", fixture.value(QLatin1String("unreadCount"))},
                           {"unread", fixture.value(QLatin1String("unreadCount")).toInt() > 0},
                           {"orgUid", m_fixture.value(QLatin1String("orgUid"))},
                           {"peer", fixture.contains(QLatin1String("peer")) ? fixture.value(QLatin1String("peer"))
                                                                           : fixture.value(QLatin1String("group"))}};
        m_threads.append(thread);
    }
    // Kept for favoriteJson, which works out its times at each listing and needs the same base for
    // them to stay put.
    m_fixtureTime = base;

    for (const QJsonValue &value : m_fixture.value(QLatin1String("groups")).toArray())
        m_groups.append(value.toObject());
    for (const QJsonValue &value : m_fixture.value(QLatin1String("favorites")).toArray())
        m_favorites.append(value.toObject());
}

// "@path" names a resource of this service.
QString StandInService::address(const QString &text) const
{
    // For example, "@files/a.txt" becomes apiUrl() followed by "/files/a.txt"; text without the
    // "@" is returned unchanged.
    return text.startsWith(QLatin1Char('@')) ? apiUrl() + QLatin1Char('/') + text.mid(1) : text;
}

// Looks in the account first, then the people, then the groups, and the first match wins, so uids
// must be distinct across the three. Groups come from m_groups, not from m_fixture, so created
// groups are found and dismissed ones no longer are. An unknown uid gives an empty object.
QJsonObject StandInService::personFixture(const QString &uid) const
{
    const QJsonObject account = m_fixture.value(QLatin1String("account")).toObject();
    if (account.value(QLatin1String("uid")).toString() == uid)
        return account;
    for (const QJsonValue &p : m_fixture.value(QLatin1String("people")).toArray())
        if (p.toObject().value(QLatin1String("uid")).toString() == uid)
            return p.toObject();
    for (const QJsonObject &g : m_groups)
        if (g.value(QLatin1String("uid")).toString() == uid)
            return g;
    return QJsonObject();
}

QString StandInService::avatarAddress(const QString &uid) const
{
    // Only the fixture's people and groups have a picture: one made here has none, as on the
    // service, and the client draws its letter.
    if (!personFixture(uid).contains(QLatin1String("colour")))
        return QString();
    return apiUrl() + QStringLiteral("/avatars/") + uid + QStringLiteral(".png");
}

// Copies chosen fields, so what only the fixture needs, such as "colour" and "memberUid", doesn't
// reach the client. For an unknown uid the reply still has the uid, an empty avatar and the type
// MEMBER, while the undefined fields drop out.
QJsonObject StandInService::userJson(const QString &uid) const
{
    const QJsonObject p = personFixture(uid);
    QJsonObject user{{"uid", uid},
                     {"nickname", p.value(QLatin1String("nickname"))},
                     {"avatar", avatarAddress(uid)},
                     {"type", p.value(QLatin1String("type")).toString(QStringLiteral("MEMBER"))},
                     {"email", p.value(QLatin1String("email"))},
                     {"mobile", p.value(QLatin1String("mobile"))},
                     {"description", p.value(QLatin1String("description"))},
                     {"orgUid", m_fixture.value(QLatin1String("orgUid"))}};
    if (p.contains(QLatin1String("username")))
        user.insert("username", p.value(QLatin1String("username")));
    return user;
}

// A thread as the service sends it: the peer (a person or a group) as its "user".
QJsonObject StandInService::threadJson(const QJsonObject &record) const
{
    QJsonObject thread = record;
    const QString peer = thread.take(QLatin1String("peer")).toString();
    const QJsonObject p = personFixture(peer);
    // Groups carry "name" and people "nickname"; the client reads either one as the user's
    // nickname. The name is looked up at each call, so the kept record needs no copy of it.
    const QString name = p.contains(QLatin1String("name")) ? p.value(QLatin1String("name")).toString()
                                                           : p.value(QLatin1String("nickname")).toString();
    thread.insert("avatar", avatarAddress(peer));
    thread.insert("user", QJsonObject{{"uid", peer}, {"nickname", name}, {"avatar", avatarAddress(peer)}});
    return thread;
}

// Turns either kind of kept entry into the message that is sent. A "json" entry goes out as it was
// stored, with its own type and status; a fixture entry is built up here as a read text message,
// its sender's name and picture taken from userJson.
QJsonObject StandInService::messageJson(const QJsonObject &fixture, const QString &threadUid) const
{
    if (fixture.contains(QLatin1String("json")))
        return fixture.value(QLatin1String("json")).toObject();
    const QString from = fixture.value(QLatin1String("from")).toString();
    const QJsonObject sender = userJson(from);
    return QJsonObject{{"uid", fixture.value(QLatin1String("uid"))},
                       {"type", "TEXT"},
                       {"status", "READ"},
                       {"content", fixture.value(QLatin1String("text"))},
                       {"createdAt", fixture.value(QLatin1String("createdAt"))},
                       {"threadUid", threadUid},
                       {"userUid", from},
                       {"userName", sender.value(QLatin1String("nickname"))},
                       {"userAvatar", sender.value(QLatin1String("avatar"))},
                       {"channel", "HTTP"},
                       {"user", QJsonObject{{"uid", from},
                                            {"nickname", sender.value(QLatin1String("nickname"))},
                                            {"avatar", sender.value(QLatin1String("avatar"))}}}};
}

// An unknown uid gives an empty object, which the caller can test for.
QJsonObject StandInService::thread(const QString &uid) const
{
    for (const QJsonObject &t : m_threads)
        if (t.value(QLatin1String("uid")).toString() == uid)
            return threadJson(t);
    return QJsonObject();
}

HttpReply StandInService::threadPage(const HttpRequestRecord &request) const
{
    // Pinned threads first, then the latest first.
    QList<QJsonObject> sorted = m_threads;
    // Works on a copy, so the order of m_threads itself doesn't change. The sort is stable:
    // threads with equal times keep their kept order, which matters because the times have a
    // resolution of one second.
    std::stable_sort(sorted.begin(), sorted.end(), [](const QJsonObject &a, const QJsonObject &b) {
        const bool aTop = a.value(QLatin1String("top")).toBool();
        const bool bTop = b.value(QLatin1String("top")).toBool();
        if (aTop != bTop)
            return aTop;
        // The times are compared as text. This follows the order of time because they are written
        // in the same ISO form with fixed-width fields, largest unit first; a time stored in
        // another form would sort wrongly.
        return a.value(QLatin1String("updatedAt")).toString() > b.value(QLatin1String("updatedAt")).toString();
    });
    QJsonArray rows;
    for (const QJsonObject &t : sorted)
        rows.append(threadJson(t));
    return pageReply(rows, request.query, 50);
}

HttpReply StandInService::messagePage(const HttpRequestRecord &request) const
{
    const QString threadUid = request.query.queryItemValue(QStringLiteral("threadUid"));
    if (!m_messages.contains(threadUid))
        return refused(QStringLiteral("会话不存在"));
    QJsonArray rows;
    for (const QJsonValue &m : m_messages.value(threadUid))
        rows.append(messageJson(m.toObject(), threadUid));
    // Messages are kept oldest first, and the reversal has to come before paging. With 120
    // messages and a size of 50, page 0 in descending order holds the newest 50 and page 2 the
    // oldest 20; reversing each page instead would put the oldest messages on page 0.
    if (request.query.queryItemValue(QStringLiteral("sort")).endsWith(QLatin1String("desc"))) {
        QJsonArray reversed;
        for (qsizetype i = rows.size() - 1; i >= 0; --i)
            reversed.append(rows.at(i));
        rows = reversed;
    }
    return pageReply(rows, request.query, 50);
}

HttpReply StandInService::restSend(const HttpRequestRecord &request)
{
    // The message travels as a JSON text inside the body's "json" field, hence the second parse.
    // Text that doesn't parse gives an empty object, whose missing uid is refused below.
    QJsonObject message =
        QJsonDocument::fromJson(request.jsonBody().value(QLatin1String("json")).toString().toUtf8()).object();
    const QString threadUid = message.value(QLatin1String("threadUid")).toString();
    // The thread must be known before keepMessage runs, because its m_messages[threadUid] would
    // otherwise create an entry for a thread that doesn't exist.
    if (message.value(QLatin1String("uid")).toString().isEmpty() || !m_messages.contains(threadUid))
        return refused(QStringLiteral("消息格式不正确"));
    message.insert("status", "SENT");
    keepMessage(threadUid, message);
    return HttpReply::envelope(200, message, QStringLiteral("发送成功"));
}

// Stores a message and brings its thread's preview, unread count and update time into line. The
// uid decides whether it is new: a message that arrives again replaces its earlier copy in place
// and isn't counted as unread a second time.
void StandInService::keepMessage(const QString &threadUid, const QJsonObject &message)
{
    const QString uid = message.value(QLatin1String("uid")).toString();
    QJsonArray &messages = m_messages[threadUid];
    const auto kept = std::find_if(messages.begin(), messages.end(),
                                   [&uid](const QJsonValueRef &m) { return keptUid(m.toObject()) == uid; });
    // Must be worked out before the append below, which can invalidate the iterator and would make
    // the message look as if it had been there already.
    const bool fresh = kept == messages.end();
    const QString writer = message.value(QLatin1String("userUid")).toString();
    // Its writer may have taken it back before it reached here; a taken-back one stays so.
    const bool recalled =
        fresh ? takeWaitingRecall(threadUid, uid, writer) : keptRecalled(QJsonValue(*kept).toObject());
    const QJsonObject entry{{"json", recalled ? asRecalled(message) : message}};
    if (fresh)
        messages.append(entry);
    else
        *kept = entry;
    // Someone else's new message waits to be read, unless the account read it already: a read mark
    // that named it before it came here reads it and every message before it.
    const bool readAhead = m_readAhead.remove(uid);
    const bool unread = fresh && !recalled && writer != userUid() && !readAhead;
    for (QJsonObject &t : m_threads) {
        if (t.value(QLatin1String("uid")).toString() != threadUid)
            continue;
        if (readAhead)
            setUnread(t, 0);
        else if (unread)
            setUnread(t, t.value(QLatin1String("unreadCount")).toInt() + 1);
        // Taken from the stored entry rather than from the argument, so a recalled message shows
        // its recall text in the preview and not what it used to say.
        const QJsonObject newest = entry.value(QLatin1String("json")).toObject();
        const QJsonValue content = newest.value(QLatin1String("content"));
        // Content that isn't a string, such as an object, can't serve as preview text, so a fixed
        // label stands for it.
        t.insert("content", content.isString() ? content.toString() : QStringLiteral("[消息]"));
        // The message itself tells its kind: a file or goods card reads as one after a reload.
        t.insert("lastMessage", newest);
        t.insert("updatedAt", QDateTime::currentDateTime().toString(Qt::ISODate));
    }
}

// Works on its own copy of the message. The uid, sender and creation time stay, so the recalled
// message keeps its place and keptUid and keptSender still work on it.
QJsonObject StandInService::asRecalled(QJsonObject message)
{
    message.insert("type", "RECALL");
    message.insert("status", "RECALLED");
    message.insert("content", "i18n.message.type.recall");
    return message;
}

// Applied means the message is now recalled or already was, Refused that the recaller isn't its
// sender, and Unknown that no searched thread holds it. An empty threadUid searches all threads,
// while an empty recallerUid never matches a sender and is refused.
StandInService::Recall StandInService::recallMessage(const QString &threadUid, const QString &messageUid,
                                                     const QString &recallerUid)
{
    for (QJsonObject &thread : m_threads) {
        const QString uid = thread.value(QLatin1String("uid")).toString();
        if (!threadUid.isEmpty() && uid != threadUid)
            continue;
        QJsonArray &messages = m_messages[uid];
        // Searches from the newest message back; an index of -1 means that this thread doesn't
        // hold the message, and the search moves on to the next thread.
        qsizetype at = messages.size() - 1;
        while (at >= 0 && keptUid(messages.at(at).toObject()) != messageUid)
            --at;
        if (at < 0)
            continue;
        const QJsonObject entry = messages.at(at).toObject();
        // The sender is checked before the recalled state, so someone else's request is refused
        // even when the message has already been taken back.
        if (recallerUid.isEmpty() || keptSender(entry) != recallerUid)
            return Recall::Refused;
        // A repeated recall succeeds without touching anything; going on would lower the unread
        // count a second time for the same message.
        if (keptRecalled(entry))
            return Recall::Applied;
        // Unread: one of the last as many of others' messages as the thread counts unread.
        int othersAfter = 0;
        for (qsizetype i = at + 1; i < messages.size(); ++i)
            if (keptSender(messages.at(i).toObject()) != userUid() && !keptRecalled(messages.at(i).toObject()))
                ++othersAfter;
        const int unread = thread.value(QLatin1String("unreadCount")).toInt();
        // With 2 unread and one later message from others, this one is the second newest and still
        // unread, so the count drops to 1. With two later ones it was already read and the count
        // stays at 2. The account's own messages are never counted as unread, so recalling one
        // changes nothing here.
        if (recallerUid != userUid() && othersAfter < unread)
            setUnread(thread, unread - 1);
        const QJsonObject message = asRecalled(messageJson(entry, uid));
        // A fixture entry is stored in the "json" form from now on, the only one in which
        // keptRecalled can see the recall.
        messages[at] = QJsonObject{{"json", message}};
        // Only the last message is shown as the preview. The thread's "updatedAt" is left alone,
        // so a recall doesn't move it in the thread list.
        if (at == messages.size() - 1) {
            thread.insert("content", message.value(QLatin1String("content")));
            thread.insert("lastMessage", message);
        }
        return Recall::Applied;
    }
    return Recall::Unknown;
}

// The account takes back one of its own messages.
HttpReply StandInService::restRecall(const HttpRequestRecord &request)
{
    const QString uid = request.jsonBody().value(QLatin1String("uid")).toString();
    if (uid.isEmpty())
        return refused(QStringLiteral("参数错误"));
    // The request names no thread, so all are searched for the uid. A message that doesn't exist
    // and one written by someone else get the same reply.
    if (recallMessage(QString(), uid, userUid()) != Recall::Applied)
        return refused(QStringLiteral("消息不存在或无权撤回"));
    return HttpReply::envelope(200, QJsonValue(true), QStringLiteral("撤回成功"));
}

// Pin ("top") and mute, kept on the thread so that the next thread page shows them.
HttpReply StandInService::updateThreadFlag(const HttpRequestRecord &request, const QString &field,
                                           const QString &kept)
{
    // "field" is the flag's name in the request and "kept" its name on the thread record, which
    // threadJson passes on; threadPage reads the kept "top" to put pinned threads first.
    const QJsonObject body = request.jsonBody();
    const QJsonValue value = body.value(field);
    // A missing flag isn't a bool either, so it is refused rather than taken as false.
    if (!value.isBool())
        return refused(QStringLiteral("参数错误"));
    for (QJsonObject &t : m_threads) {
        if (t.value(QLatin1String("uid")).toString() == body.value(QLatin1String("uid")).toString()) {
            t.insert(kept, value);
            return HttpReply::envelope(200, QJsonValue(true), QStringLiteral("操作成功"));
        }
    }
    return refused(QStringLiteral("会话不存在"));
}

// Marks the thread read up to and including the named message, and counts as unread only what
// others wrote after it.
HttpReply StandInService::markRead(const HttpRequestRecord &request)
{
    const QJsonObject body = request.jsonBody();
    const QString threadUid = body.value(QLatin1String("threadUid")).toString();
    const QString messageUid = body.value(QLatin1String("messageUid")).toString();
    const auto thread = std::find_if(m_threads.begin(), m_threads.end(), [&threadUid](const QJsonObject &t) {
        return t.value(QLatin1String("uid")).toString() == threadUid;
    });
    if (thread == m_threads.end())
        return refused(QStringLiteral("会话不存在"));
    if (messageUid.isEmpty())
        return refused(QStringLiteral("参数错误"));
    const QJsonArray messages = m_messages.value(threadUid);
    // Ends as the number of messages up to and including the named one, or 0 if it isn't here.
    // With five messages and the third named, read is 3 and the loop below looks at indexes 3 and
    // 4.
    qsizetype read = messages.size();
    while (read > 0 && keptUid(messages.at(read - 1).toObject()) != messageUid)
        --read;
    int later = 0;
    if (read == 0) {
        // The client heard of it from the broker before this service did.
        m_readAhead.insert(messageUid);
    } else {
        for (qsizetype i = read; i < messages.size(); ++i)
            if (keptSender(messages.at(i).toObject()) != userUid() && !keptRecalled(messages.at(i).toObject()))
                ++later;
    }
    // The smaller value is taken so that marking an older message can't make read messages unread
    // again: with 2 later messages but only 1 unread, the count stays at 1. For a message not yet
    // here, later is 0 and the count is cleared.
    setUnread(*thread, qMin(later, thread->value(QLatin1String("unreadCount")).toInt()));
    return HttpReply::envelope(200, QJsonValue(true), QStringLiteral("操作成功"));
}

// The thread's messages whose text holds the search text, oldest first.
HttpReply StandInService::searchMessages(const HttpRequestRecord &request) const
{
    // FullyDecoded turns the percent sequences back into plain characters; the default form leaves
    // some of them, such as %25, encoded, and the text would then not match.
    const QString threadUid = request.query.queryItemValue(QStringLiteral("threadUid"), QUrl::FullyDecoded);
    const QString search =
        request.query.queryItemValue(QStringLiteral("searchText"), QUrl::FullyDecoded).trimmed();
    if (!m_messages.contains(threadUid))
        return refused(QStringLiteral("会话不存在"));
    QJsonArray rows;
    for (const QJsonValue &m : m_messages.value(threadUid)) {
        const QJsonObject message = messageJson(m.toObject(), threadUid);
        // An empty or blank search finds nothing, unlike in directory, where it lists everything.
        // Content that isn't a string reads as empty text and so never matches.
        if (!search.isEmpty()
            && message.value(QLatin1String("content")).toString().contains(search, Qt::CaseInsensitive))
            rows.append(message);
    }
    return pageReply(rows, request.query, 50);
}

// Stores the first part named "file" and answers at once, so further parts are not looked at.
HttpReply StandInService::upload(const HttpRequestRecord &request)
{
    for (const MultipartPart &part : HttpTestServer::parseMultipart(request)) {
        if (part.name != "file")
            continue;
        const QString fileName = QString::fromUtf8(part.fileName);
        // The running number keeps two uploads of the same name apart: a.txt sent twice is stored
        // as u1-a.txt and u2-a.txt if they are the first two uploads.
        const QString stored = QStringLiteral("u%1-%2").arg(++m_uploadCount).arg(fileName);
        m_files.insert(stored, part.body);
        // m_files is keyed by the plain name, and only the address is percent-encoded, so a
        // request's path must be decoded before the file is looked up.
        const QString url =
            apiUrl() + QStringLiteral("/files/") + QString::fromLatin1(QUrl::toPercentEncoding(stored));
        return HttpReply::envelope(200,
                                   QJsonObject{{"uid", QStringLiteral("file-%1").arg(m_uploadCount)},
                                               {"fileName", fileName},
                                               {"fileUrl", url},
                                               {"fileType", QString::fromLatin1(part.contentType)},
                                               {"fileSize", int(part.body.size())}},
                                   QStringLiteral("上传成功"));
    }
    return refused(QStringLiteral("没有收到文件"));
}

// Lists members, groups or favourites by name; a kind other than "member" or "group" is treated as
// favourites. Rows are filtered before paging, so the totals count the matches only.
HttpReply StandInService::directory(const QString &kind, const HttpRequestRecord &request) const
{
    const QString search = request.query.queryItemValue(QStringLiteral("searchText"), QUrl::FullyDecoded);
    const auto matches = [&search](const QString &text) {
        return search.isEmpty() || text.contains(search, Qt::CaseInsensitive);
    };
    QJsonArray rows;
    if (kind == QLatin1String("member")) {
        QJsonArray people = m_fixture.value(QLatin1String("people")).toArray();
        for (const QJsonValue &value : people) {
            const QJsonObject p = value.toObject();
            const QString uid = p.value(QLatin1String("uid")).toString();
            if (!matches(p.value(QLatin1String("nickname")).toString()))
                continue;
            QJsonObject member = p;
            member.remove(QStringLiteral("colour"));
            member.remove(QStringLiteral("memberUid"));
            // A member's own uid takes the place of the person's, which remains in the nested
            // "user". The avatar is still looked up by the person's uid, as personFixture doesn't
            // know member uids.
            member.insert("uid", p.value(QLatin1String("memberUid")));
            member.insert("avatar", avatarAddress(uid));
            member.insert("user", userJson(uid));
            rows.append(member);
        }
    } else if (kind == QLatin1String("group")) {
        // The account's groups: one it left or dismissed is gone.
        for (const QJsonObject &g : m_groups)
            if (g.value(QLatin1String("members")).toArray().contains(userUid())
                && matches(g.value(QLatin1String("name")).toString()))
                rows.append(groupJson(g));
    } else {
        for (const QJsonObject &f : m_favorites)
            if (matches(f.value(QLatin1String("name")).toString()))
                rows.append(favoriteJson(f));
    }
    return pageReply(rows, request.query, 20);
}

// Sends all members as a single page whatever paging the query asks for. Each has a uid that
// belongs to this group alone, the one leaveGroup expects back.
HttpReply StandInService::groupMembers(const HttpRequestRecord &request) const
{
    const QString groupUid = request.query.queryItemValue(QStringLiteral("uid"));
    for (const QJsonObject &g : m_groups) {
        if (g.value(QLatin1String("uid")).toString() != groupUid)
            continue;
        QJsonArray members;
        for (const QJsonValue &member : g.value(QLatin1String("members")).toArray()) {
            const QString uid = member.toString();
            const QJsonObject user = userJson(uid);
            members.append(QJsonObject{{"uid", memberUid(groupUid, uid)},
                                       {"nickname", user.value(QLatin1String("nickname"))},
                                       {"avatar", user.value(QLatin1String("avatar"))},
                                       {"user", user}});
        }
        return HttpReply::envelope(200, page(members, 0, int(members.size())), QStringLiteral("查询成功"));
    }
    return refused(QStringLiteral("群组不存在"));
}

// Sends the number of members instead of the list; groupMembers gives the members themselves.
QJsonObject StandInService::groupJson(const QJsonObject &group) const
{
    const QString uid = group.value(QLatin1String("uid")).toString();
    return QJsonObject{{"uid", uid},
                       {"name", group.value(QLatin1String("name"))},
                       {"type", group.value(QLatin1String("type"))},
                       {"description", group.value(QLatin1String("description"))},
                       {"memberCount", int(group.value(QLatin1String("members")).toArray().size())},
                       {"avatar", avatarAddress(uid)}};
}

HttpReply StandInService::createGroup(const HttpRequestRecord &request)
{
    const QJsonObject body = request.jsonBody();
    const QString name = body.value(QLatin1String("name")).toString().trimmed();
    if (name.isEmpty())
        return refused(QStringLiteral("群名称不能为空"));
    const QJsonArray people = m_fixture.value(QLatin1String("people")).toArray();
    // The account comes first as a member and is also the owner, which later lets it dismiss the
    // group.
    QJsonArray members{userUid()};
    for (const QJsonValue &memberUid : body.value(QLatin1String("memberUids")).toArray()) {
        // The request names people by their member uids, but a group keeps user uids, so each one
        // is translated through the fixture's people. A single unknown uid refuses the whole
        // request, before anything is stored.
        const auto person = std::find_if(people.begin(), people.end(), [&memberUid](const QJsonValue &p) {
            return p.toObject().value(QLatin1String("memberUid")) == memberUid;
        });
        if (person == people.end())
            return refused(QStringLiteral("成员不存在"));
        const QJsonValue user = person->toObject().value(QLatin1String("uid"));
        // Drops repeats: naming the same person twice adds one member. The account alone makes 1
        // member, which the check below refuses.
        if (!members.contains(user))
            members.append(user);
    }
    if (members.size() < 2)
        return refused(QStringLiteral("请选择群成员"));
    // The counter goes up only here, after the checks, so refused requests use no number. No
    // thread is made with the group; createThread does that when asked for its topic.
    const QJsonObject group{{"uid", QStringLiteral("g-new-%1").arg(++m_createdGroups)},
                            {"name", name},
                            {"type", "NORMAL"},
                            {"description", ""},
                            {"owner", userUid()},
                            {"members", members}};
    m_groups.append(group);
    return HttpReply::envelope(200, groupJson(group), QStringLiteral("创建成功"));
}

QString StandInService::memberUid(const QString &groupUid, const QString &userUid)
{
    // For group "g1" and user "u1" this gives "gm-g1-u1". Both groupMembers and leaveGroup depend
    // on this form, so it has to be changed in this one place.
    return QStringLiteral("gm-%1-%2").arg(groupUid, userUid);
}

// Finds a group only while the account is a member of it; otherwise the result is m_groups.end(),
// which must be checked before use. The iterator holds only until m_groups next gains or loses an
// entry.
QList<QJsonObject>::iterator StandInService::accountGroup(const QString &uid)
{
    return std::find_if(m_groups.begin(), m_groups.end(), [&](const QJsonObject &g) {
        return !uid.isEmpty() && g.value(QLatin1String("uid")).toString() == uid
               && g.value(QLatin1String("members")).toArray().contains(userUid());
    });
}

void StandInService::dropGroupThread(const QString &groupUid)
{
    const QString topic = QStringLiteral("org/group/") + groupUid;
    // Goes backwards because takeAt moves the later threads down by one; going forwards would skip
    // the one after each removed thread. The messages go with their thread, so later requests for
    // its uid are refused as unknown.
    for (qsizetype i = m_threads.size() - 1; i >= 0; --i) {
        if (m_threads.at(i).value(QLatin1String("topic")).toString() == topic)
            m_messages.remove(m_threads.takeAt(i).value(QLatin1String("uid")).toString());
    }
}

HttpReply StandInService::leaveGroup(const HttpRequestRecord &request)
{
    const QJsonObject body = request.jsonBody();
    const QString uid = body.value(QLatin1String("uid")).toString();
    const auto group = accountGroup(uid);
    if (group == m_groups.end())
        return refused(QStringLiteral("群组不存在"));
    // Only the account itself leaves: others are removed by the group's managers.
    if (body.value(QLatin1String("memberUids")).toArray() != QJsonArray{memberUid(uid, userUid())})
        return refused(QStringLiteral("只能退出自己所在的群聊"));
    QJsonArray members = group->value(QLatin1String("members")).toArray();
    for (qsizetype i = members.size() - 1; i >= 0; --i)
        if (members.at(i).toString() == userUid())
            members.removeAt(i);
    // The group itself stays in m_groups without the account, so personFixture still finds it, but
    // directory no longer lists it and a second attempt to leave is refused.
    group->insert("members", members);
    dropGroupThread(uid);
    return HttpReply::envelope(200, QJsonValue(true), QStringLiteral("退出成功"));
}

HttpReply StandInService::dismissGroup(const HttpRequestRecord &request)
{
    const QString uid = request.jsonBody().value(QLatin1String("uid")).toString();
    const auto group = accountGroup(uid);
    if (group == m_groups.end())
        return refused(QStringLiteral("群组不存在"));
    if (group->value(QLatin1String("owner")).toString() != userUid())
        return refused(QStringLiteral("只有群主可以解散群聊"));
    // This ends the iterator's validity, so the owner check has to come before it and nothing may
    // use "group" afterwards.
    m_groups.erase(group);
    dropGroupThread(uid);
    return HttpReply::envelope(200, QJsonValue(true), QStringLiteral("解散成功"));
}

QJsonObject StandInService::favoriteJson(const QJsonObject &favorite) const
{
    // The fixture's are written out at each listing: their addresses name this service's port.
    if (!favorite.contains(QLatin1String("minutesAgo")))
        return favorite;
    QJsonObject content = favorite.value(QLatin1String("content")).toObject();
    QJsonObject inner = content.value(QLatin1String("content")).toObject();
    // The addresses sit one level down, in the content's own "content" object. Only keys that are
    // present are rewritten, so no empty address is added to a favourite without one.
    for (const char *key : {"imageUrl", "fileUrl"})
        if (inner.contains(QLatin1String(key)))
            inner.insert(QLatin1String(key), address(inner.value(QLatin1String(key)).toString()));
    content.insert("content", inner);
    // The content goes out as compact JSON text rather than as an object, the same form in which
    // createFavorite accepts it.
    return QJsonObject{
        {"uid", favorite.value(QLatin1String("uid"))},
        {"name", favorite.value(QLatin1String("name"))},
        {"type", "MESSAGE"},
        {"messageType", favorite.value(QLatin1String("messageType"))},
        {"createdAt", isoMinutesAgo(m_fixtureTime, favorite.value(QLatin1String("minutesAgo")).toInt())},
        {"content", QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact))}};
}

// The favourite as it was asked for, with its uid and time: the newest is listed first.
HttpReply StandInService::createFavorite(const HttpRequestRecord &request)
{
    QJsonObject favorite = request.jsonBody();
    // Content sent as an object reads as an empty string here and is refused, so stored favourites
    // have text content like the listed ones.
    if (favorite.value(QLatin1String("name")).toString().trimmed().isEmpty()
        || favorite.value(QLatin1String("content")).toString().isEmpty())
        return refused(QStringLiteral("收藏内容不能为空"));
    favorite.remove(QStringLiteral("channel"));
    favorite.insert("uid", QStringLiteral("fav-new-%1").arg(++m_createdFavorites));
    favorite.insert("createdAt", QDateTime::currentDateTime().toString(Qt::ISODate));
    // Put at the front because directory lists favourites in their kept order without sorting
    // them.
    m_favorites.prepend(favorite);
    return HttpReply::envelope(200, favorite, QStringLiteral("收藏成功"));
}

HttpReply StandInService::deleteFavorite(const HttpRequestRecord &request)
{
    const QJsonValue uid = request.jsonBody().value(QLatin1String("uid"));
    // removeIf returns how many it removed, so deleting the same favourite twice succeeds the
    // first time and is refused the second.
    const qsizetype removed =
        m_favorites.removeIf([&uid](const QJsonObject &f) { return f.value(QLatin1String("uid")) == uid; });
    return removed > 0 ? HttpReply::envelope(200, QJsonValue::Null, QStringLiteral("删除成功"))
                       : refused(QStringLiteral("收藏不存在"));
}

// The topic identifies a conversation: a request for one that already has a thread returns that
// thread, so asking repeatedly doesn't make duplicates.
HttpReply StandInService::createThread(const HttpRequestRecord &request)
{
    const QJsonObject body = request.jsonBody();
    const QString topic = body.value(QLatin1String("topic")).toString();
    for (const QJsonObject &t : m_threads)
        if (t.value(QLatin1String("topic")).toString() == topic)
            return HttpReply::envelope(200, threadJson(t), QStringLiteral("会话已存在"));
    const QJsonObject user = body.value(QLatin1String("user")).toObject();
    const QString uid = QStringLiteral("t-new-%1").arg(m_threads.size() + 1);
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate);
    // Only the peer's uid is kept from the request's user. threadJson looks up the name and
    // picture by it, so a thread with a group gets the group's name.
    m_threads.append(QJsonObject{{"uid", uid},
                                 {"type", body.value(QLatin1String("type"))},
                                 {"status", "SERVICING"},
                                 {"topic", topic},
                                 {"title", user.value(QLatin1String("nickname"))},
                                 {"content", ""},
                                 {"createdAt", now},
                                 {"updatedAt", now},
                                 {"unreadCount", 0},
                                 {"orgUid", m_fixture.value(QLatin1String("orgUid"))},
                                 {"peer", user.value(QLatin1String("uid"))}});
    // The empty list is needed at once: without it messagePage and restSend would refuse the new
    // thread as unknown.
    m_messages.insert(uid, QJsonArray());
    return HttpReply::envelope(200, threadJson(m_threads.last()), QStringLiteral("创建成功"));
}

// Looks a thread up by the same topic match as createThread but never makes one; an unknown topic
// is refused.
HttpReply StandInService::threadByTopic(const HttpRequestRecord &request) const
{
    const QString topic = request.query.queryItemValue(QStringLiteral("topic"), QUrl::FullyDecoded);
    for (const QJsonObject &t : m_threads)
        if (t.value(QLatin1String("topic")).toString() == topic)
            return HttpReply::envelope(200, threadJson(t), QStringLiteral("查询成功"));
    return refused(QStringLiteral("会话不存在"));
}

} // namespace ZvTest
