#pragma once

#include "SoakLedger.h"

#include "mqtt/MqttClient.h"
#include "support/Broker.h"
#include "support/HttpTestServer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The service side of the soak test: the local HTTP peer answering each signed-in user with
// that user's threads and messages, and the broker peers: one that writes and recalls as the
// visitors do, one (mosquitto_sub) that witnesses what the client publishes. Whatever reaches
// either is handed to the ledger.
namespace Soak {

struct SoakUser
{
    QString uid;
    QString nickname;
};
const QList<SoakUser> &users();
QString nameOf(const QString &writerUid);

struct SoakThread
{
    QString uid;
    QString title;
    QString topic;
    QString type;
};
// Three group threads every user holds, then nine of the user's own.
QList<SoakThread> threadsOf(const QString &userUid);

struct PeerMessage
{
    QString uid;
    QString userUid; // whose session it was written in
    QString threadUid;
    QString writerUid;
    QString type;
    QString content; // as it travels: a text, or an object's JSON text
    QDateTime createdAt;
    bool recalled = false;
};

class Service
{
public:
    // Whether the reply to a request is held back, decided by the soak's own dice from what the
    // request is (its kind, user and thread) and the step it came after: the same requests are
    // held in a replay whatever order they arrive in, and one asked twice at once is held twice or
    // not at all.
    using Chance = std::function<bool(const QString &request, int percent)>;

    Service(Ledger &ledger, Chance chance);

    bool listen();
    QString baseUrl() const { return m_http.baseUrl(); }
    // The peers on the broker; false when either is not there.
    bool joinBroker(const ZvTest::Broker &broker);

    // A new session of the user: its token.
    QString openSession(const QString &userUid);

    // A visitor's message in the user's thread, kept for its history; publish() sends it. Its
    // uid is taken first, as its content names it.
    QString nextMessageUid() { return QStringLiteral("m-%1").arg(++m_messageCount); }
    QString lastMessageUid() const { return QStringLiteral("m-%1").arg(m_messageCount); }
    const PeerMessage &write(const QString &uid, const QString &userUid, const QString &threadUid,
                             const QString &writerUid, const QString &type, const QString &content);
    bool publish(const PeerMessage &message);
    // A recall published on the topic of `threadUid` by `recallerUid`, naming a message that may
    // be of another thread or another writer; only its writer's on its own thread takes it back.
    bool publishRecall(const QString &recallUid, const PeerMessage &message, const QString &threadUid,
                       const QString &recallerUid);
    const PeerMessage *find(const QString &messageUid) const;
    // The user's messages in the thread that are not taken back, oldest first.
    QList<const PeerMessage *> live(const QString &userUid, const QString &threadUid) const;
    QString imageUrl(const QString &userUid, const QString &key) const;

    int heldCount() const { return m_http.heldCount(); }
    int requestCount() const { return m_http.requestCount(); }
    // The driver's step the requests from now on come after.
    void setStep(int step) { m_step = step; }
    void release(int index) { m_http.release(index); }
    void releaseAll() { m_http.releaseAll(); }
    // Waits until the witness heard a publication sent after everything before it.
    bool settle(int timeoutMs);
    // Paths the peer had no answer for.
    QStringList unanswered() const { return m_unanswered; }

private:
    std::optional<ZvTest::HttpReply> answer(const ZvTest::HttpRequestRecord &request);
    ZvTest::HttpReply threadPage(const QString &userUid);
    ZvTest::HttpReply thread(const QString &userUid, const QString &threadUid);
    ZvTest::HttpReply history(const QString &userUid, const QString &threadUid, bool search, const QString &text);
    ZvTest::HttpReply send(const QString &actingUid, const QJsonObject &body);
    void witnessed(const QString &publishedOn, const QByteArray &payload);
    // What the client sent, kept in its thread's history as the service would.
    void keepSent(const Outgoing &message);
    PeerMessage *findMutable(const QString &messageUid);
    bool held(const QString &kind, const QString &userUid, const QString &threadUid, int percent);

    Ledger &m_ledger;
    Chance m_chance;
    ZvTest::HttpTestServer m_http;
    QByteArray m_picture;
    QHash<QString, QString> m_tokenUsers;
    // By "<user uid>|<thread uid>", oldest first.
    QHash<QString, QList<std::shared_ptr<PeerMessage>>> m_messages;
    QHash<QString, std::shared_ptr<PeerMessage>> m_byUid;
    int m_messageCount = 0;
    int m_sessionCount = 0;
    std::unique_ptr<Zorvanta::MqttClient> m_writer;
    std::unique_ptr<ZvTest::BrokerSubscriber> m_witness;
    int m_sentinels = 0;
    QString m_sentinelHeard;
    QStringList m_unanswered;
    int m_step = 0;
};

} // namespace Soak
