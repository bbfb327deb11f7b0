#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// What the soak test knows of the texts it made, and the checks on what leaves the client.
//
// Every text a peer writes, or the user types, names the user it was written for ("~u-a~") and
// the message it belongs to ("@m-17@"; "@t-4@" for one the user typed). Whatever the client
// sends can so be traced to whose it is and which messages it copies.
namespace Soak {

QString tag(const QString &userUid);
QString marker(const QString &key);
QStringList tagsIn(const QString &text);
// The message keys a text holds, each once.
QStringList markersIn(const QString &text);
// The user a thread belongs to alone ("t-a-3" is u-a's), empty for a thread users share.
QString ownerOfThread(const QString &threadUid);
// The topic a thread's messages travel on.
QString topicOf(const QString &threadUid);

// A message the client sent, as a peer saw it.
struct Outgoing
{
    QString road;       // "MQTT" or "REST"
    QString uid;
    QString type;
    QString content;    // as it travels: a text, or an object's JSON text
    QString senderUid;  // the user the message names as its writer
    QString actingUid;  // whose session carried it: the token's user over REST, the sender over MQTT
    QString threadUid;
    QString topic;      // the topic it was published on; empty over REST
};

class Ledger
{
public:
    // The message's writer took it back (a peer's recall on its own thread, or the user's own).
    void recalledByWriter(const QString &messageUid) { m_recalled.insert(messageUid); }
    bool isRecalled(const QString &messageUid) const { return m_recalled.contains(messageUid); }
    // The client was told of that recall: from now on a copy of it is a leak.
    void recallHeard(const QString &messageUid) { m_heard.insert(messageUid); }
    bool wasRecallHeard(const QString &messageUid) const { return m_heard.contains(messageUid); }

    // The user asked for one more copy of each message the text of `messageUid` holds (a forward
    // chosen, a quote sent, a text typed): none when that message is one whose recall the client
    // had heard. A copy made before a recall is the user's own message, and goes on as it is.
    void askCopies(const QString &messageUid, const QString &text);

    // A peer's message written into its thread.
    void written(const QString &messageUid, const QString &threadUid, const QString &content);
    // Every message the client sent; the first fault found is kept.
    void outgoing(const Outgoing &message);
    // A favourite the service was asked to keep: it names the message and the thread it was
    // written in, whichever thread was open.
    void favourite(const QString &what, const QString &messageUid, const QString &threadUid);
    // A request that reached the service: whose session carried it (empty: no token), the thread
    // uids it names, its body as sent.
    void request(const QString &what, const QString &actingUid, const QStringList &threadUids,
                 const QByteArray &body);

    void fail(const QString &why);
    QString failure() const { return m_failure; }
    int messagesChecked() const { return m_checked; }

private:
    void checkOwnership(const QString &what, const QString &text, const QString &userUid);
    void checkThreads(const QString &what, const QStringList &threadUids, const QString &userUid);
    void checkRecall(const QString &what, const Outgoing &recall);
    void checkQuote(const QString &what, const Outgoing &reply);
    void place(const QString &messageUid, const QString &threadUid, const QString &content);

    QSet<QString> m_recalled;
    QSet<QString> m_heard;
    QHash<QString, int> m_allowed;
    // The uids of the messages that carried each one.
    QHash<QString, QStringList> m_copies;
    QSet<QString> m_counted;
    // The thread each message was first written or sent in, by its uid and by the key its text
    // carries, and the keys each thread's messages show (their own, and those they copy).
    QHash<QString, QString> m_homeOf;
    QHash<QString, QSet<QString>> m_shownIn;
    QString m_failure;
    int m_checked = 0;
};

} // namespace Soak
