// What the peers do: visitors write into the open thread and the others, one message or a
// burst; recalls come from a message's writer, from another member, or on another thread's
// topic; the service lets held replies go.
#include "SoakDriver.h"

#include "mqtt/MqttClient.h"
#include "ui/chat/MessageWindows.h"

#include <QApplication>
#include <QMenu>

#include <QJsonDocument>
#include <QJsonObject>

using namespace Zorvanta;

namespace Soak {

namespace {

// Recalls from this member name messages others wrote.
const QString Stranger = QStringLiteral("v-9");

// Gives the JSON on one line, as a message carries its content as a string.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Offers what peers may do next, each act with its weight; nothing happens here until an act is
// run. Held replies come first, before the check on the user and the connection, so they can still
// go while nobody is signed in or the client is offline.
void Driver::addPeerChoices(QList<Choice> &choices)
{
    if (m_rig.service->heldCount() > 0) {
        choices.append({6, [this] {
                            if (roll(3) == 0) {
                                note(QStringLiteral("service lets %1 held replies go").arg(m_rig.service->heldCount()));
                                m_rig.service->releaseAll();
                            } else {
                                note(QStringLiteral("service lets a held reply go"));
                                m_rig.service->release(roll(m_rig.service->heldCount()));
                            }
                        }});
    }
    // The acts below read m_user->uid and pick an index into listedThreads(), so they need a user
    // and at least one listed thread.
    if (!m_user || !m_rig.mqtt->isConnected() || listedThreads().isEmpty())
        return;
    if (const QString open = liveThread(); !open.isEmpty()) {
        choices.append({10, [this, open] { arrive(open, 1); }});
        // A burst is 155 to 204 messages.
        choices.append({3, [this, open] { arrive(open, 155 + roll(50)); }});
    }
    choices.append({6, [this] { arriveAcross(1); }});
    choices.append({1, [this] { arriveAcross(20 + roll(40)); }});
    choices.append({6, [this] { recall(0); }});
    choices.append({2, [this] { recall(1); }});
    choices.append({3, [this] { recall(2); }});
    // What the user has open is what a stray recall must not take away.
    const bool menuOpen = m_menuSubject && qobject_cast<QMenu *>(QApplication::activePopupWidget());
    // A remembered menu subject is not enough: a menu must also be the active popup now.
    if (menuOpen || !MessageWindows::openIn(m_rig.page->window()).isEmpty())
        choices.append({8, [this] { recallElsewhere(); }});
}

QStringList Driver::listedThreads() const
{
    // Those whose topic the page took: a publication there reaches it.
    QStringList listed = m_rig.in->subscribedTopics().keys();
    // Sorted so that the same roll picks the same thread, whatever order the keys come in; a
    // replay from the seed relies on it.
    listed.sort();
    return listed;
}

// Empty when no thread is open, or when the open one's topic is not among those the page took.
QString Driver::liveThread() const
{
    const ThreadPtr open = m_rig.in->currentThread();
    return open && listedThreads().contains(open->uid) ? open->uid : QString();
}

// Puts the marker of `key` into the content itself, together with the user's tag, except for
// pictures, where both uid and key go to the service to make the address. A type other than the
// three below gets plain text, not JSON.
QString Driver::newContent(const QString &type, const QString &key) const
{
    const QString owner = tag(m_user->uid);
    if (type == QLatin1String("IMAGE"))
        return compact(QJsonObject{{"url", m_rig.service->imageUrl(m_user->uid, key)}});
    if (type == QLatin1String("GOODS"))
        return compact(QJsonObject{{"title", owner + QStringLiteral(" 商品 ") + marker(key)},
                                   {"price", 88.5},
                                   {"description", QStringLiteral("soak")}});
    if (type == QLatin1String("ORDER"))
        return compact(QJsonObject{{"orderTitle", owner + QStringLiteral(" 订单 ") + marker(key)},
                                   {"orderUid", QStringLiteral("o-") + key},
                                   {"status", QStringLiteral("PAID")},
                                   {"totalAmount", 120}});
    return owner + QStringLiteral(" 访客消息 ") + marker(key);
}

// All awaited keys share one deadline, and while some are pending it is only ever moved later.
// With 12000 ms left, a wait of 5050 changes nothing; with 3000 left, it starts again at 5050.
// With nothing pending, an old deadline is replaced even if it is longer.
void Driver::await(const QString &key, int timeoutMs)
{
    if (m_awaited.isEmpty() || m_awaitDeadline.remainingTime() < timeoutMs)
        m_awaitDeadline = QDeadlineTimer(timeoutMs);
    m_awaited.insert(key);
}

// One writer, v-1 to v-3, is rolled for the whole batch, while the type is rolled for each
// message: of 100, about 60 texts, 20 pictures, 10 goods and 10 orders. `quiet` leaves the log
// line to the caller.
void Driver::arrive(const QString &threadUid, int count, bool quiet)
{
    const QString writer = QStringLiteral("v-%1").arg(1 + roll(3));
    for (int i = 0; i < count; ++i) {
        const int kind = roll(100);
        const QString type = kind < 60   ? QStringLiteral("TEXT")
                             : kind < 80 ? QStringLiteral("IMAGE")
                             : kind < 90 ? QStringLiteral("GOODS")
                                         : QStringLiteral("ORDER");
        const QString uid = m_rig.service->nextMessageUid();
        const PeerMessage &message =
            m_rig.service->write(uid, m_user->uid, threadUid, writer, type, newContent(type, uid));
        // Only what was really published is awaited, or stepping would wait for something that
        // cannot come. The time grows with the batch: 5050 ms for one message, 15000 for 200.
        if (m_rig.service->publish(message))
            await(uid, 5000 + count * 50);
    }
    if (!quiet)
        note(count == 1 ? QStringLiteral("%1 writes %2 into %3").arg(writer, m_rig.service->lastMessageUid(), threadUid)
                        : QStringLiteral("%1 writes %2 messages into %3, the last %4")
                              .arg(writer)
                              .arg(count)
                              .arg(threadUid, m_rig.service->lastMessageUid()));
}

// The thread is rolled anew for each message, so one thread may get several. The list must not be
// empty, which addPeerChoices checks before offering this.
void Driver::arriveAcross(int count)
{
    const QStringList threads = listedThreads();
    for (int i = 0; i < count; ++i)
        arrive(threads.at(roll(int(threads.size()))), 1, count > 1);
    if (count > 1)
        note(QStringLiteral("visitors write %1 messages across the threads, the last %2")
                 .arg(count)
                 .arg(m_rig.service->lastMessageUid()));
}

// Returns the service's own record, or null when the chosen thread has no live message from a
// visitor.
const PeerMessage *Driver::recallTarget()
{
    // Often the message the user is busy with: its menu, its chooser, its picture or card.
    // Visitors recall only what visitors wrote.
    const auto visitors = [](const PeerMessage *message) { return message->writerUid.startsWith(QLatin1String("v-")); };
    if (m_focus) {
        const PeerMessage *focused = m_rig.service->find(m_focus->uid);
        // The roll stands last, so a number is drawn only when the message qualifies; moving it
        // would change what a seed replays.
        if (focused && visitors(focused) && focused->userUid == m_user->uid && !focused->recalled && roll(2) == 0)
            return focused;
    }
    QString thread = liveThread();
    // One time in four the open thread is passed over for a roll among all the listed ones, which
    // may still land on it.
    if (thread.isEmpty() || roll(4) == 0) {
        const QStringList threads = listedThreads();
        thread = threads.at(roll(int(threads.size())));
    }
    QList<const PeerMessage *> live = m_rig.service->live(m_user->uid, thread);
    live.removeIf([&visitors](const PeerMessage *message) { return !visitors(message); });
    if (live.isEmpty())
        return nullptr;
    // Mostly one the view still shows.
    const int recent = int(std::min<qsizetype>(live.size(), 40));
    // Counts back from the end of the list: of 100 live messages, index 60 to 99; of 5, any.
    return live.at(live.size() - 1 - roll(recent));
}

// Picks among the messages shown in open windows and the open menu, and publishes the writer's
// recall on a different thread's topic. Does nothing when the message is already recalled, belongs
// to another user, or no second thread is listed.
void Driver::recallElsewhere()
{
    QStringList shown;
    for (QWidget *opened : MessageWindows::openIn(m_rig.page->window()))
        shown << MessageWindows::messageOf(opened)->uid;
    if (m_menuSubject && qobject_cast<QMenu *>(QApplication::activePopupWidget()))
        shown << m_menuSubject->uid;
    const PeerMessage *target = shown.isEmpty() ? nullptr : m_rig.service->find(shown.at(roll(int(shown.size()))));
    if (!target || target->recalled || target->userUid != m_user->uid)
        return;
    QStringList others = listedThreads();
    others.removeAll(target->threadUid);
    if (others.isEmpty())
        return;
    const QString thread = others.at(roll(int(others.size())));
    note(QStringLiteral("%1 recalls %2 of %3 on the topic of %4, where it shows")
             .arg(target->writerUid, target->uid, target->threadUid, thread));
    const QString messageUid = target->uid;
    // The key names message, topic and recaller, so it cannot be mixed up with the bare uid
    // awaited for the message's own arrival.
    if (m_rig.service->publishRecall(QStringLiteral("r-%1").arg(++m_recalls), *target, thread, target->writerUid))
        await(QStringLiteral("recall %1 %2 %3").arg(messageUid, thread, target->writerUid), 5000);
}

// Kind 0 is the writer on the message's own topic, 1 is another member there, 2 is the writer on
// another thread's topic.
void Driver::recall(int kind)
{
    const PeerMessage *target = recallTarget();
    if (!target)
        return;
    QString thread = target->threadUid;
    QString recaller = target->writerUid;
    if (kind == 1) {
        recaller = Stranger;
    } else if (kind == 2) {
        QStringList others = listedThreads();
        others.removeAll(target->threadUid);
        if (others.isEmpty())
            return;
        thread = others.at(roll(int(others.size())));
    }
    // A message in focus is taken without a look at its thread, which may no longer be listed; a
    // recall on that topic would not reach the page.
    if (!listedThreads().contains(thread))
        return;
    note(kind == 0 ? QStringLiteral("%1 recalls %2").arg(recaller, target->uid)
         : kind == 1 ? QStringLiteral("%1 recalls %2, written by %3").arg(recaller, target->uid, target->writerUid)
                     : QStringLiteral("%1 recalls %2 of %3 on the topic of %4")
                           .arg(recaller, target->uid, target->threadUid, thread));
    // Copied first, like the thread and the recaller, so the awaited key reads nothing through
    // `target` once the recall is published.
    const QString messageUid = target->uid;
    if (m_rig.service->publishRecall(QStringLiteral("r-%1").arg(++m_recalls), *target, thread, recaller))
        await(QStringLiteral("recall %1 %2 %3").arg(messageUid, thread, recaller), 5000);
}

} // namespace Soak
