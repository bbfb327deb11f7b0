// What the broker carries on the thread topics, kept as the service keeps it.
#include "StandInService.h"

#include "support/Broker.h"

#include "proto/message.pb.h"

#include <QDebug>

namespace ZvTest {

namespace {

// Notices about other messages, not messages of the history (a recall acts on its message).
bool isNotice(const QString &type)
{
    static const QSet<QString> notices{QStringLiteral("TYPING"), QStringLiteral("DELIVERED"),
                                       QStringLiteral("READ")};
    return notices.contains(type);
}

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// No uid is longer: a recall naming a longer one, or from a longer one, names no message.
constexpr qsizetype UidLimit = 256;
// Recalls waiting for their message, across all threads, with every distinct recaller of each.
constexpr qsizetype WaitingRecallsKept = 1000;
// A limit on the count alone would not bound memory, since one waiting message can gather any
// number of recallers.
constexpr qsizetype WaitingRecallBytes = 1024 * 1024;
// What keeping one text costs beyond its characters.
constexpr qsizetype KeptOverhead = 64;

QString waitingKey(const QString &threadUid, const QString &messageUid)
{
    return threadUid + QLatin1Char('/') + messageUid;
}

// Estimates what an entry costs. An empty key leaves the key's own share out, so a further
// recaller of a known message can be charged alone. With 2 bytes per character, a recaller uid of
// 32 characters costs 64 + 64 = 128. The charges for an entry add up to bytesOf(key, all its
// recallers), which is what gets subtracted when it goes.
qsizetype bytesOf(const QString &key, const QSet<QString> &recallers)
{
    qsizetype bytes = key.isEmpty() ? 0 : KeptOverhead + key.size() * qsizetype(sizeof(QChar));
    for (const QString &r : recallers)
        bytes += KeptOverhead + r.size() * qsizetype(sizeof(QChar));
    return bytes;
}

} // namespace

bool StandInService::witnessBroker(const QString &host, quint16 port)
{
    const QStringList options{QStringLiteral("-h"), host, QStringLiteral("-p"), QString::number(port),
                              QStringLiteral("-u"), username(), QStringLiteral("-P"), m_accessToken};
    // Every topic: a thread made after the start is heard as well.
    m_witness = std::make_unique<BrokerSubscriber>(options, QStringLiteral("#"));
    // The handler is set before the start so that nothing arriving right after the subscription is
    // missed.
    m_witness->setMessageHandler(
        [this](const QString &topic, const QByteArray &payload) { keepPublication(topic, payload); });
    if (!m_witness->start(10000)) {
        // The output is read for the warning first, as the reset on the next line destroys the
        // subscriber.
        qWarning().noquote() << "zv_standin: no subscription at the broker:" << m_witness->output();
        m_witness.reset();
        return false;
    }
    return true;
}

void StandInService::keepPublication(const QString &topic, const QByteArray &payload)
{
    zorvanta::protobuf::Message message;
    // Payloads that are no message of this format, or that carry no uid, are dropped: with every
    // topic subscribed, other traffic arrives here too.
    if (!message.ParseFromArray(payload.constData(), int(payload.size())) || message.uid().empty())
        return;
    const QString type = text(message.type());
    if (isNotice(type))
        return;
    QString threadUid;
    for (const QJsonObject &t : m_threads)
        if (t.value(QLatin1String("topic")).toString() == topic)
            threadUid = t.value(QLatin1String("uid")).toString();
    // A topic that belongs to no known thread leaves the uid empty, and the thread named inside
    // the message is used instead.
    if (threadUid.isEmpty())
        threadUid = text(message.thread().uid());
    // Only threads that already have a history are kept; a message cannot create one.
    if (!m_messages.contains(threadUid))
        return;
    const zorvanta::protobuf::User &user = message.user();
    // The content names the message taken back; the sender is who asks.
    if (type == QLatin1String("RECALL")) {
        const QString target = text(message.content());
        const QString recaller = text(user.uid());
        // Checked before anything is stored, so that each text in the waiting recalls has a
        // bounded length.
        if (target.isEmpty() || target.size() > UidLimit || recaller.isEmpty() || recaller.size() > UidLimit)
            return;
        // Unknown means the message is not here, perhaps because its recall overtook it, so the
        // recall waits. After any other result there is nothing left to wait for.
        if (recallMessage(threadUid, target, recaller) == Recall::Unknown)
            keepWaitingRecall(threadUid, target, recaller);
        return;
    }

    // The thread uid is the one resolved above, which can differ from the one in the message. The
    // sender is written twice, as flat user fields and as a nested object.
    keepMessage(threadUid, QJsonObject{{"uid", text(message.uid())},
                                       {"type", text(message.type())},
                                       {"status", "SENT"},
                                       {"content", text(message.content())},
                                       {"createdAt", text(message.createdat())},
                                       {"threadUid", threadUid},
                                       {"userUid", text(user.uid())},
                                       {"userName", text(user.nickname())},
                                       {"userAvatar", text(user.avatar())},
                                       {"channel", text(message.channel())},
                                       {"extra", text(message.extra())},
                                       {"user", QJsonObject{{"uid", text(user.uid())},
                                                            {"nickname", text(user.nickname())},
                                                            {"avatar", text(user.avatar())},
                                                            {"type", text(user.type())}}}});
}

void StandInService::keepWaitingRecall(const QString &threadUid, const QString &messageUid,
                                       const QString &recallerUid)
{
    const QString key = waitingKey(threadUid, messageUid);
    const auto waiting = m_waitingRecalls.find(key);
    if (waiting != m_waitingRecalls.end()) {
        // Forged recalls heard first must not keep the writer's out, however many.
        if (waiting->contains(recallerUid))
            return;
        waiting->insert(recallerUid);
        // The key was charged when the entry was made, so only the new recaller is added.
        m_waitingBytes += bytesOf(QString(), {recallerUid});
    } else {
        m_waitingRecalls.insert(key, {recallerUid});
        // A key is queued once, at its first recall. Later recallers do not move it back, so the
        // queue stays in order of first arrival.
        m_waitingOrder.enqueue(key);
        m_waitingBytes += bytesOf(key, {recallerUid});
    }
    // Drops whole entries, oldest first, until both limits hold. The map, the queue and the byte
    // count must change together here, or the count would drift away from what is really held.
    while (!m_waitingOrder.isEmpty()
           && (m_waitingOrder.size() > WaitingRecallsKept || m_waitingBytes > WaitingRecallBytes)) {
        const QString oldest = m_waitingOrder.dequeue();
        m_waitingBytes -= bytesOf(oldest, m_waitingRecalls.take(oldest));
    }
}

// Removes the entry for this message and tells whether its writer was among the recallers.
// Everyone else's recall is dropped with it, so a second call for the same message returns false.
bool StandInService::takeWaitingRecall(const QString &threadUid, const QString &messageUid, const QString &writerUid)
{
    const QString key = waitingKey(threadUid, messageUid);
    const auto waiting = m_waitingRecalls.find(key);
    if (waiting == m_waitingRecalls.end())
        return false;
    // Copied out first, because erasing makes the iterator invalid and the recallers are still
    // needed for the byte count and the answer.
    const QSet<QString> recallers = *waiting;
    m_waitingRecalls.erase(waiting);
    m_waitingOrder.removeOne(key);
    m_waitingBytes -= bytesOf(key, recallers);
    return recallers.contains(writerUid);
}

} // namespace ZvTest
