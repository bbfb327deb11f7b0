/*
 * Plays the server side of the soak test: it answers the client's HTTP requests from an in-memory
 * store, publishes peers' messages over MQTT, and listens on the broker to what the client
 * publishes. Client messages from both roads are turned into an Outgoing, judged by the ledger
 * first and then stored by keepSent, so that later histories show them. The store is keyed by user
 * and thread, with an index by uid that shares the same objects. joinBroker must have succeeded
 * before publishing or settling can work.
 */
#include "SoakService.h"

#include "mqtt/ProtobufWrapper.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using ZvTest::HttpReply;
using ZvTest::HttpRequestRecord;

namespace Soak {

namespace {

const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The seven characters of "Bearer " are cut off and the rest is looked up. A missing header,
// another scheme or an unknown token gives an empty uid, which the callers take as no one signed
// in.
QString bearerUser(const HttpRequestRecord &request, const QHash<QString, QString> &tokens)
{
    const QByteArray header = request.header("Authorization");
    return header.startsWith("Bearer ") ? tokens.value(QString::fromUtf8(header.mid(7))) : QString();
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Peers and the witness tell their own publications by these uids.
bool isPeerUid(const QString &uid)
{
    return uid.startsWith(QLatin1String("m-")) || uid.startsWith(QLatin1String("r-"))
        || uid.startsWith(QLatin1String("z-"));
}

// A recalled message keeps its place in the history but goes out as a RECALL with empty content,
// so its text no longer reaches the client this way. Content of types other than TEXT is stored as
// JSON text and sent as an object.
QJsonObject messageJson(const PeerMessage &message)
{
    QJsonObject json{{"uid", message.uid},
                     {"type", message.recalled ? QStringLiteral("RECALL") : message.type},
                     {"status", message.recalled ? QStringLiteral("RECALLED") : QStringLiteral("SENT")},
                     {"createdAt", message.createdAt.toString(TimeFormat)},
                     {"threadUid", message.threadUid},
                     {"userUid", message.writerUid},
                     {"userName", nameOf(message.writerUid)}};
    if (message.recalled)
        json.insert("content", QString());
    else if (message.type == QLatin1String("TEXT"))
        json.insert("content", message.content);
    else
        json.insert("content", QJsonDocument::fromJson(message.content.toUtf8()).object());
    return json;
}

QJsonObject threadJson(const SoakThread &thread)
{
    return QJsonObject{{"uid", thread.uid}, {"title", thread.title}, {"topic", thread.topic}, {"type", thread.type}};
}

// The uids a request names a thread by, wherever its kind of request puts them.
QStringList threadsNamed(const HttpRequestRecord &request)
{
    QStringList threads{request.query.queryItemValue(QStringLiteral("threadUid"))};
    const QJsonObject body = request.jsonBody();
    threads << body.value("threadUid").toString() << body.value("originalThreadUid").toString();
    // A plain "uid" names a thread only on these paths; elsewhere, as in a recall, it is a
    // message's and must not be judged as a thread.
    if (request.path.startsWith(QLatin1String("/api/v1/thread/"))) {
        threads << request.query.queryItemValue(QStringLiteral("uid"));
        threads << body.value("uid").toString();
    }
    threads.removeAll(QString());
    return threads;
}

} // namespace

// The letter after "u-" also names the user's own threads and is matched by the ledger's patterns:
// a new user needs a single lower-case letter other than s.
const QList<SoakUser> &users()
{
    static const QList<SoakUser> all{{QStringLiteral("u-a"), QStringLiteral("客服甲")},
                                     {QStringLiteral("u-b"), QStringLiteral("客服乙")},
                                     {QStringLiteral("u-c"), QStringLiteral("客服丙")}};
    return all;
}

QString nameOf(const QString &writerUid)
{
    for (const SoakUser &user : users()) {
        if (user.uid == writerUid)
            return user.nickname;
    }
    return QStringLiteral("访客 ") + writerUid;
}

// Twelve threads for each user: u-a gets the shared t-s-1 to t-s-3 and its own t-a-1 to t-a-9. The
// shared uids are the same for all users, though the stored messages are kept apart by user.
QList<SoakThread> threadsOf(const QString &userUid)
{
    QList<SoakThread> threads;
    for (int i = 1; i <= 3; ++i) {
        const QString uid = QStringLiteral("t-s-%1").arg(i);
        threads.append({uid, QStringLiteral("群聊 %1").arg(i), topicOf(uid), QStringLiteral("GROUP")});
    }
    const QString letter = userUid.mid(2);
    for (int i = 1; i <= 9; ++i) {
        const QString uid = QStringLiteral("t-%1-%2").arg(letter).arg(i);
        threads.append({uid, QStringLiteral("会话 %1-%2").arg(letter).arg(i), topicOf(uid), QStringLiteral("AGENT")});
    }
    return threads;
}

Service::Service(Ledger &ledger, Chance chance)
    : m_ledger(ledger)
    , m_chance(std::move(chance))
{
    // Drawn once and kept as PNG bytes; answer() sends this one picture for whichever image is
    // asked for.
    QImage picture(96, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QBuffer buffer(&m_picture);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    m_http.setHandler([this](const HttpRequestRecord &request) { return answer(request); });
}

bool Service::listen()
{
    return m_http.listen();
}

// The witness subscribes to "#", which takes in the ordinary topics, so a message published on a
// wrong topic is heard as well. Its handler is set before start, so that nothing arrives without
// one.
bool Service::joinBroker(const ZvTest::Broker &broker)
{
    m_writer = std::make_unique<Zorvanta::MqttClient>();
    m_writer->connectToHost(broker.host(), broker.port(), QStringLiteral("peer"), QString(),
                            QStringLiteral("soak-peer"));
    m_witness = std::make_unique<ZvTest::BrokerSubscriber>(broker, QStringLiteral("#"));
    m_witness->setMessageHandler(
        [this](const QString &topic, const QByteArray &payload) { witnessed(topic, payload); });
    if (!m_witness->start(10000))
        return false;
    const QDeadlineTimer deadline(10000);
    // Events are run while waiting, since the connection cannot complete on a blocked event loop.
    // After ten seconds the state is returned as it is.
    while (!m_writer->isConnected() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return m_writer->isConnected();
}

// The counter gives each session its own token, such as tok-u-a-1 and then tok-u-a-2. Earlier
// tokens are left in place, so a late request carrying an old one is still traced to its user.
QString Service::openSession(const QString &userUid)
{
    const QString token = QStringLiteral("tok-%1-%2").arg(userUid).arg(++m_sessionCount);
    m_tokenUsers.insert(token, userUid);
    return token;
}

// Stores the message and tells the ledger where it lives, but does not send it: that is publish().
// The list and the uid index hold the same object, so a recall marked through one is seen through
// the other, and the returned reference lasts as long as they hold it.
const PeerMessage &Service::write(const QString &uid, const QString &userUid, const QString &threadUid,
                                  const QString &writerUid, const QString &type, const QString &content)
{
    auto message = std::make_shared<PeerMessage>();
    message->uid = uid;
    message->userUid = userUid;
    message->threadUid = threadUid;
    message->writerUid = writerUid;
    message->type = type;
    message->content = content;
    message->createdAt = QDateTime::currentDateTime();
    m_messages[userUid + QLatin1Char('|') + threadUid].append(message);
    m_byUid.insert(message->uid, message);
    m_ledger.written(uid, threadUid, content);
    return *message;
}

bool Service::publish(const PeerMessage &message)
{
    Zorvanta::ProtobufWrapper wrapper;
    const QByteArray payload = wrapper.serializeMessage(
        message.uid, message.type, message.content, QStringLiteral("SENT"), message.createdAt.toString(TimeFormat),
        message.threadUid, topicOf(message.threadUid), QString(), message.writerUid, nameOf(message.writerUid),
        QString(), QStringLiteral("VISITOR"), QStringLiteral("HTTP"), QString());
    return m_writer && m_writer->publish(topicOf(message.threadUid), payload);
}

// Sends a recall that may be false on purpose of the arguments: only the writer, on the message's
// own thread, takes it back. Any other recall is published all the same but changes neither store
// nor ledger.
bool Service::publishRecall(const QString &recallUid, const PeerMessage &message, const QString &threadUid,
                            const QString &recallerUid)
{
    const bool takesBack = recallerUid == message.writerUid && threadUid == message.threadUid;
    if (takesBack) {
        // The message must be in the store, as the result is used without a test. It is marked
        // before the recall is published, so a history asked for on hearing it already shows it
        // recalled.
        findMutable(message.uid)->recalled = true;
        m_ledger.recalledByWriter(message.uid);
    }
    Zorvanta::ProtobufWrapper wrapper;
    const QByteArray payload = wrapper.serializeMessage(
        recallUid, QStringLiteral("RECALL"), message.uid, QStringLiteral("SENT"),
        QDateTime::currentDateTime().toString(TimeFormat), threadUid, topicOf(threadUid), QString(), recallerUid,
        nameOf(recallerUid), QString(), QStringLiteral("VISITOR"), QStringLiteral("HTTP"), QString());
    return m_writer && m_writer->publish(topicOf(threadUid), payload);
}

// An unknown uid yields an empty shared pointer, hence nullptr.
const PeerMessage *Service::find(const QString &messageUid) const
{
    return m_byUid.value(messageUid).get();
}

// The question is put as a text such as "history|u-a|t-a-3|12". The step is part of it, so the
// same request can be held at one step and not at another.
bool Service::held(const QString &kind, const QString &userUid, const QString &threadUid, int percent)
{
    return m_chance(QStringLiteral("%1|%2|%3|%4").arg(kind, userUid, threadUid).arg(m_step), percent);
}

PeerMessage *Service::findMutable(const QString &messageUid)
{
    return m_byUid.value(messageUid).get();
}

// The pointers belong to the store. Recalled messages are left out, so a caller gets only those
// still standing.
QList<const PeerMessage *> Service::live(const QString &userUid, const QString &threadUid) const
{
    QList<const PeerMessage *> found;
    for (const auto &message : m_messages.value(userUid + QLatin1Char('|') + threadUid)) {
        if (!message->recalled)
            found.append(message.get());
    }
    return found;
}

// The tag and the marker are part of the path, so an image's address can be traced in what the
// client sends just as a text can.
QString Service::imageUrl(const QString &userUid, const QString &key) const
{
    return baseUrl() + QStringLiteral("img/") + tag(userUid) + QLatin1Char('/') + marker(key) + QStringLiteral(".png");
}

// Publishes a sentinel from the peer and runs events until the witness hears it back, which shows
// the way through the broker to be working. False means there was no broker connection to use, or
// the time ran out.
bool Service::settle(int timeoutMs)
{
    if (!m_writer || !m_witness)
        return false;
    const QString uid = QStringLiteral("z-%1").arg(++m_sentinels);
    Zorvanta::ProtobufWrapper wrapper;
    m_writer->publish(QStringLiteral("soak/sentinel"),
                      wrapper.serializeMessage(uid, QStringLiteral("TEXT"), QString(), QString(), QString(), QString(),
                                               QString(), QString(), QString(), QString(), QString(), QString(),
                                               QString(), QString()));
    const QDeadlineTimer deadline(timeoutMs);
    // Compared with the newest uid: z-1 arriving late from a call that timed out does not satisfy
    // a wait for z-2.
    while (m_sentinelHeard != uid && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return m_sentinelHeard == uid;
}

void Service::witnessed(const QString &publishedOn, const QByteArray &payload)
{
    Zorvanta::ProtobufWrapper wrapper;
    QString uid, type, content, status, createdAt, threadUid, topic, threadType, userUid, nickname, avatar, userType,
        channel, extra;
    if (!wrapper.deserializeMessage(payload, uid, type, content, status, createdAt, threadUid, topic, threadType,
                                    userUid, nickname, avatar, userType, channel, extra)) {
        // The client's fallback when a message cannot be made into protobuf.
        const QJsonObject json = QJsonDocument::fromJson(payload).object();
        uid = json.value("uid").toString();
        type = json.value("type").toString();
        content = json.value("content").toString();
        threadUid = json.value("threadUid").toString();
        userUid = json.value("userUid").toString();
    }
    // Must come before the return below, as sentinels have a peer uid and would otherwise be
    // dropped unseen.
    if (uid.startsWith(QLatin1String("z-")))
        m_sentinelHeard = uid;
    if (isPeerUid(uid))
        return;
    // MQTT carries no token, so the named writer also stands for the session. The topic is the one
    // the message really came on, not the one its payload names, which lets the ledger notice a
    // recall sent elsewhere.
    const Outgoing message{QStringLiteral("MQTT"), uid, type, content, userUid, userUid, threadUid, publishedOn};
    m_ledger.outgoing(message);
    keepSent(message);
}

// Keeps what the client sent, for later histories. Only TEXT and QUOTATION are stored, and only
// under the sender, so another user's history of a shared thread does not show them.
void Service::keepSent(const Outgoing &message)
{
    if (message.type == QLatin1String("RECALL")) {
        // Takes effect only for a stored message whose writer sent the recall; otherwise the store
        // stays as it is.
        if (PeerMessage *recalled = findMutable(message.content); recalled && recalled->writerUid == message.senderUid)
            recalled->recalled = true;
        return;
    }
    if (message.type != QLatin1String("TEXT") && message.type != QLatin1String("QUOTATION"))
        return;
    auto kept = std::make_shared<PeerMessage>();
    kept->uid = message.uid;
    kept->userUid = message.senderUid;
    kept->threadUid = message.threadUid;
    kept->writerUid = message.senderUid;
    kept->type = message.type;
    kept->content = message.content;
    kept->createdAt = QDateTime::currentDateTime();
    // The same message may come over both MQTT and REST, and is stored once.
    if (m_byUid.contains(kept->uid))
        return;
    m_messages[kept->userUid + QLatin1Char('|') + kept->threadUid].append(kept);
    m_byUid.insert(kept->uid, kept);
}

// The ledger sees each request before it is routed, including those without a session. Then
// pictures are answered without asking for a token, the other paths need one, and a path with no
// route gets a 404.
std::optional<HttpReply> Service::answer(const HttpRequestRecord &request)
{
    const QString acting = bearerUser(request, m_tokenUsers);
    const QString path = request.path;
    m_ledger.request(QStringLiteral("%1 %2").arg(QString::fromLatin1(request.method), path), acting,
                     threadsNamed(request), request.body);
    if (path.startsWith(QLatin1String("/img/")))
        return HttpReply::raw(200, m_picture, "image/png");
    if (acting.isEmpty())
        return HttpReply::envelope(401, QJsonValue(), QStringLiteral("未登录"));
    const QJsonObject body = request.jsonBody();
    if (path == QLatin1String("/api/v1/thread/query"))
        return threadPage(acting);
    if (path == QLatin1String("/api/v1/thread/query/uid"))
        return thread(acting, request.query.queryItemValue(QStringLiteral("uid")));
    if (path == QLatin1String("/api/v1/message/thread/uid"))
        return history(acting, request.query.queryItemValue(QStringLiteral("threadUid")), false, QString());
    // The search text is fully decoded, as it is compared with stored content in plain characters;
    // the default decoding can leave some percent codes in.
    if (path == QLatin1String("/api/v1/message/query"))
        return history(acting, request.query.queryItemValue(QStringLiteral("threadUid")), true,
                       request.query.queryItemValue(QStringLiteral("searchText"), QUrl::FullyDecoded));
    if (path == QLatin1String("/api/v1/message/rest/send"))
        return send(acting, body);
    // Only checks whose message is named; a uid not in the store passes. The store is not touched
    // here: a message is marked recalled when its RECALL goes through keepSent.
    if (path == QLatin1String("/api/v1/message/recall")) {
        const QString uid = body.value("uid").toString();
        if (const PeerMessage *named = find(uid); named && named->writerUid != acting)
            m_ledger.fail(QStringLiteral("POST /message/recall takes back %1's message %2 under %3")
                              .arg(named->writerUid, uid, acting));
        return HttpReply::envelope(200, true);
    }
    if (path == QLatin1String("/api/v1/favorite/create")) {
        if (body.value("userUid").toString() != acting)
            m_ledger.fail(QStringLiteral("a favourite for %1 under %2's session")
                              .arg(body.value("userUid").toString(), acting));
        m_ledger.favourite(QStringLiteral("POST %1").arg(path), body.value("originalMessageUid").toString(),
                           body.value("originalThreadUid").toString());
        return HttpReply::envelope(200, QJsonObject{{"uid", "f-1"}});
    }
    if (path == QLatin1String("/api/v1/message/read") || path == QLatin1String("/api/v1/thread/update/top")
        || path == QLatin1String("/api/v1/thread/update/mute"))
        return HttpReply::envelope(200, true);
    // Each path without a route is listed once, however often it is asked for.
    if (!m_unanswered.contains(path))
        m_unanswered << path;
    return HttpReply::json(404, QJsonObject{{"message", "no route"}});
}

HttpReply Service::threadPage(const QString &userUid)
{
    QJsonArray threads;
    for (const SoakThread &thread : threadsOf(userUid))
        threads.append(threadJson(thread));
    HttpReply reply = HttpReply::envelope(
        200, QJsonObject{{"content", threads}, {"totalElements", threads.size()}, {"number", 0}, {"last", true}});
    if (held(QStringLiteral("threads"), userUid, QString(), 15))
        reply.held();
    return reply;
}

// Looks only among the user's own and the shared threads, so u-b asking for t-a-1 gets the 404.
HttpReply Service::thread(const QString &userUid, const QString &threadUid)
{
    for (const SoakThread &thread : threadsOf(userUid)) {
        if (thread.uid != threadUid)
            continue;
        HttpReply reply = HttpReply::envelope(200, threadJson(thread));
        if (held(QStringLiteral("thread"), userUid, threadUid, 15))
            reply.held();
        return reply;
    }
    return HttpReply::envelope(404, QJsonValue(), QStringLiteral("会话不存在"));
}

// Walks back from the newest message and stops at 50: of 60 stored, a plain history leaves out the
// ten oldest. A search skips recalled messages, while the history shows them as RECALL.
// totalElements counts this page, not the whole store.
HttpReply Service::history(const QString &userUid, const QString &threadUid, bool search, const QString &text)
{
    const QList<std::shared_ptr<PeerMessage>> all = m_messages.value(userUid + QLatin1Char('|') + threadUid);
    QJsonArray newestFirst;
    for (auto it = all.crbegin(); it != all.crend() && newestFirst.size() < 50; ++it) {
        if (search && ((*it)->recalled || !(*it)->content.contains(text, Qt::CaseInsensitive)))
            continue;
        newestFirst.append(messageJson(**it));
    }
    HttpReply reply = HttpReply::envelope(
        200, QJsonObject{{"content", newestFirst}, {"totalElements", newestFirst.size()}, {"number", 0}, {"size", 50}});
    // The body is already built, so a held reply carries the messages as they stood at the
    // request, even if one is recalled meanwhile. Histories are held more often than searches, 35
    // to 20 percent.
    if (held(search ? QStringLiteral("search") : QStringLiteral("history"), userUid, threadUid, search ? 20 : 35))
        reply.held();
    return reply;
}

// The message comes as JSON text inside the body's "json" field and is parsed a second time. The
// token's user and the writer the message names are passed on separately, so that the ledger can
// compare them.
HttpReply Service::send(const QString &actingUid, const QJsonObject &body)
{
    const QJsonObject json = QJsonDocument::fromJson(body.value("json").toString().toUtf8()).object();
    const QJsonValue content = json.value("content");
    const Outgoing message{QStringLiteral("REST"),
                           json.value("uid").toString(),
                           json.value("type").toString(),
                           content.isObject() ? compact(content.toObject()) : content.toString(),
                           json.value("userUid").toString(),
                           actingUid,
                           json.value("threadUid").toString(),
                           QString()};
    m_ledger.outgoing(message);
    keepSent(message);
    // The client gets its own message back as the accepted one, whatever the ledger found.
    return HttpReply::envelope(200, json);
}

} // namespace Soak
