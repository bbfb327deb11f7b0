#pragma once

#include "support/HttpTestServer.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace ZvTest {

class BrokerSubscriber;

// A small stand-in for the Zorvanta service on the local HTTP peer, with one account and its
// threads, messages, colleagues, groups and favourites (Chinese sample texts): captchas drawn
// as pictures of their codes, the account, SMS and QR sign-ins (the password decrypted as the
// service would), the profile, sign-out, thread and message pages, pin and mute, unread counts
// and read marks, message search, REST sending, uploads, new groups (the account owns those it
// makes), leaving the account's groups and dismissing those it owns, and favourites. Every API route wants the bearer token it hands out; any
// other route gets a well-formed refusal. The token is also the account's MQTT password, so a
// broker can be given the same pair; given its address, the service keeps what is published on
// the thread topics there, counts what others publish unread, and applies the recalls published
// there by the writers of their messages, also a recall heard before its message (kept, within
// bounds, until the message comes).
class StandInService : public QObject
{
    Q_OBJECT

public:
    explicit StandInService(QObject *parent = nullptr);
    ~StandInService() override;

    // On 127.0.0.1, on a free port.
    bool listen();
    // "http://127.0.0.1:<port>", without a trailing "/".
    QString apiUrl() const;
    HttpTestServer &server() { return m_server; }

    QString username() const;
    QString password() const;
    QString userUid() const;
    QString nickname() const;
    QString mobile() const;
    QString accessToken() const { return m_accessToken; }
    // The code every SMS sent to the account's mobile number carries.
    QString smsCode() const;

    // Subscribes to the thread topics at the broker as the account, and keeps each message
    // published there in its thread, as the service keeps what reaches it over MQTT.
    bool witnessBroker(const QString &host, quint16 port);
    QString refreshToken() const { return m_refreshToken; }

    // The code of the captcha handed out last; empty before the first.
    QString lastCaptchaCode() const { return m_lastCaptchaCode; }
    // Every captcha from now on shows this code, so a test knows it whichever tab asked.
    void setCaptchaCode(const QString &code) { m_fixedCaptchaCode = code; }
    // A fixture thread as the service sends it; empty when there is none of that uid.
    QJsonObject thread(const QString &uid) const;
    // Requests of this method and path so far.
    int requestCount(const QByteArray &method, const QString &path) const;
    // Replies to this path are parked until the test releases them on server().
    void holdPath(const QString &path, bool hold = true);
    // Requests of this path get this reply instead of the service's own; none: its own again.
    void replacePath(const QString &path, const std::optional<HttpReply> &reply) { m_replaced[path] = reply; }

private:
    std::optional<HttpReply> answer(const HttpRequestRecord &request);
    bool authorised(const HttpRequestRecord &request) const;

    // Sign-in (StandInService_signin.cpp)
    HttpReply captcha();
    HttpReply signIn(const HttpRequestRecord &request);
    HttpReply signedIn() const;
    bool captchaAnswered(const QJsonObject &body, bool spend);
    HttpReply sendSmsCode(const HttpRequestRecord &request);
    HttpReply mobileSignIn(const HttpRequestRecord &request);
    HttpReply scanQuery(const HttpRequestRecord &request);
    static QString decryptPassword(const QString &hash, const QString &salt);

    // Pages and actions (StandInService_data.cpp)
    void loadFixture();
    QString address(const QString &text) const;
    QJsonObject personFixture(const QString &uid) const;
    QString avatarAddress(const QString &uid) const;
    QJsonObject userJson(const QString &uid) const;
    QJsonObject threadJson(const QJsonObject &record) const;
    QJsonObject messageJson(const QJsonObject &fixture, const QString &threadUid) const;
    HttpReply threadPage(const HttpRequestRecord &request) const;
    HttpReply messagePage(const HttpRequestRecord &request) const;
    HttpReply restSend(const HttpRequestRecord &request);
    // A new message, or a newer form of one kept already; the thread's row follows it.
    void keepMessage(const QString &threadUid, const QJsonObject &message);
    enum class Recall { Applied, Refused, Unknown };
    // Its writer takes a message back: it reads recalled, its text gone, and the thread's newest
    // content and unread count follow. Anyone else's recall changes nothing. An empty thread uid
    // looks in every thread; Unknown: no thread holds the message.
    Recall recallMessage(const QString &threadUid, const QString &messageUid, const QString &recallerUid);
    // The message, as kept: recalled already when its writer's recall came first.
    static QJsonObject asRecalled(QJsonObject message);
    HttpReply restRecall(const HttpRequestRecord &request);
    HttpReply updateThreadFlag(const HttpRequestRecord &request, const QString &field, const QString &kept);
    // Read up to a message: the thread counts unread only what others sent after it.
    HttpReply markRead(const HttpRequestRecord &request);
    HttpReply searchMessages(const HttpRequestRecord &request) const;
    HttpReply upload(const HttpRequestRecord &request);
    HttpReply directory(const QString &kind, const HttpRequestRecord &request) const;
    HttpReply groupMembers(const HttpRequestRecord &request) const;
    // A group of the account and the members named by their member uids.
    HttpReply createGroup(const HttpRequestRecord &request);
    // The account leaves one of its groups, named with its own member uid there, or dismisses
    // one it owns: either way the group and its conversation leave the account's lists.
    HttpReply leaveGroup(const HttpRequestRecord &request);
    HttpReply dismissGroup(const HttpRequestRecord &request);
    // One of the account's groups; end() when it is in none of that uid.
    QList<QJsonObject>::iterator accountGroup(const QString &uid);
    void dropGroupThread(const QString &groupUid);
    // A group member record's uid, of a user in that group.
    static QString memberUid(const QString &groupUid, const QString &userUid);
    // A group as the directory and the group actions send it.
    QJsonObject groupJson(const QJsonObject &group) const;
    // A favourite as the favourites page gets it.
    QJsonObject favoriteJson(const QJsonObject &favorite) const;
    HttpReply createFavorite(const HttpRequestRecord &request);
    HttpReply deleteFavorite(const HttpRequestRecord &request);
    HttpReply createThread(const HttpRequestRecord &request);
    HttpReply threadByTopic(const HttpRequestRecord &request) const;

    // What the broker carries (StandInService_witness.cpp)
    void keepPublication(const QString &topic, const QByteArray &payload);
    // A recall of a message not heard yet waits for it; the oldest go first past the bounds.
    void keepWaitingRecall(const QString &threadUid, const QString &messageUid, const QString &recallerUid);
    // The message has come: true when its writer's recall waited for it. Either way nothing of
    // it waits any longer.
    bool takeWaitingRecall(const QString &threadUid, const QString &messageUid, const QString &writerUid);

    // Pictures (StandInService_pictures.cpp)
    static QByteArray captchaPicture(const QString &code);
    QByteArray avatarPicture(const QString &name) const;
    static QByteArray samplePicture();

    HttpTestServer m_server;
    QJsonObject m_fixture;
    QDateTime m_fixtureTime;
    QString m_accessToken;
    QString m_refreshToken;
    QHash<QString, QString> m_captchas; // uid -> code, each good for one sign-in
    QString m_lastCaptchaCode;
    QString m_fixedCaptchaCode;
    QList<QJsonObject> m_threads;          // as the service keeps them: the peer by uid
    QHash<QString, QJsonArray> m_messages; // thread uid -> fixture messages, or {"json": a sent one}
    QSet<QString> m_readAhead;             // messages marked read before the broker brought them
    // Recalls heard before their message: thread uid + "/" + message uid -> each recaller once.
    QHash<QString, QSet<QString>> m_waitingRecalls;
    QQueue<QString> m_waitingOrder;        // oldest first
    qsizetype m_waitingBytes = 0;
    QList<QJsonObject> m_groups;           // the fixture's and those made since, with owner and member user uids
    QList<QJsonObject> m_favorites;        // newest first: the fixture's, after those made since
    int m_createdGroups = 0;
    int m_createdFavorites = 0;
    QHash<QString, QByteArray> m_files;    // uploaded and sample files by name
    QSet<QString> m_heldPaths;
    QHash<QString, std::optional<HttpReply>> m_replaced;
    int m_uploadCount = 0;
    QHash<QString, int> m_scanPolls;   // device uid -> polls since its QR code was handed out
    QSet<QString> m_scanCodes;         // codes of confirmed scans, each good for one sign-in
    std::unique_ptr<BrokerSubscriber> m_witness;
};

} // namespace ZvTest
