/*
 * Keeps the books by which the client's messages are judged. The user's actions raise an allowance
 * for each message key through askCopies, while written and outgoing record where a message lives
 * and which keys a thread shows. A message the client sent is checked for its writer, its owner
 * tags and its thread; then a recall is checked on its own, and another message has its copies
 * counted against the allowances. Allowances and peers' texts must therefore be entered before the
 * client's message is heard.
 */
#include "SoakLedger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace Soak {

QString tag(const QString &userUid)
{
    return QLatin1Char('~') + userUid + QLatin1Char('~');
}

QString marker(const QString &key)
{
    return QLatin1Char('@') + key + QLatin1Char('@');
}

namespace {

// Keeps the order of first appearance and drops repeats, so a text that shows a key twice still
// counts as one copy of it.
QStringList captures(const QRegularExpression &pattern, const QString &text)
{
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QString key = it.next().captured(1);
        if (!found.contains(key))
            found << key;
    }
    return found;
}

} // namespace

QStringList tagsIn(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("~(u-[a-z])~"));
    return captures(pattern, text);
}

QStringList markersIn(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("@([mt]-\\d+)@"));
    return captures(pattern, text);
}

// "t-a-3" gives "u-a". "t-s-1" gives an empty string, as the letter s stands for shared threads
// and so cannot be a user's; a uid of another shape gives an empty string too.
QString ownerOfThread(const QString &threadUid)
{
    static const QRegularExpression pattern(QStringLiteral("^t-([a-z])-\\d+$"));
    const QRegularExpressionMatch match = pattern.match(threadUid);
    return match.hasMatch() && match.captured(1) != QLatin1String("s") ? QStringLiteral("u-") + match.captured(1)
                                                                       : QString();
}

// Only the "t-" is cut off: "t-a-3" travels on "org/agent/a-3" and "t-s-1" on "org/group/s-1".
QString topicOf(const QString &threadUid)
{
    const QString rest = threadUid.mid(2);
    return threadUid.startsWith(QLatin1String("t-s-")) ? QStringLiteral("org/group/") + rest
                                                       : QStringLiteral("org/agent/") + rest;
}

// Counts by the keys in the text, not by messageUid: a quotation holding @t-4@ and @m-17@ raises
// both by one. The uid only decides whether the request counts at all.
void Ledger::askCopies(const QString &messageUid, const QString &text)
{
    if (m_heard.contains(messageUid))
        return;
    for (const QString &key : markersIn(text))
        ++m_allowed[key];
}

void Ledger::fail(const QString &why)
{
    if (m_failure.isEmpty())
        m_failure = why;
}

// With an empty userUid no owner can match, so a single tag is enough to fail.
void Ledger::checkOwnership(const QString &what, const QString &text, const QString &userUid)
{
    for (const QString &owner : tagsIn(text)) {
        if (owner == userUid)
            continue;
        fail(userUid.isEmpty() ? QStringLiteral("%1 carries %2's text with no one signed in").arg(what, owner)
                               : QStringLiteral("%1 carries %2's text under %3").arg(what, owner, userUid));
        return;
    }
}

void Ledger::checkThreads(const QString &what, const QStringList &threadUids, const QString &userUid)
{
    for (const QString &thread : threadUids) {
        const QString owner = ownerOfThread(thread);
        if (!owner.isEmpty() && owner != userUid) {
            fail(QStringLiteral("%1 acts on %2's thread %3 under %4")
                     .arg(what, owner, thread, userUid.isEmpty() ? QStringLiteral("no one") : userUid));
            return;
        }
    }
}

void Ledger::outgoing(const Outgoing &message)
{
    ++m_checked;
    const QString what = QStringLiteral("%1 %2 %3").arg(message.road, message.type, message.uid);
    if (message.senderUid != message.actingUid)
        fail(QStringLiteral("%1 names %2 as its writer in %3's session")
                 .arg(what, message.senderUid, message.actingUid.isEmpty() ? QStringLiteral("no one's")
                                                                           : message.actingUid));
    // Done before the test for repeats, so a message heard a second time still has its writer,
    // owner and thread checked.
    checkOwnership(what, message.content, message.senderUid);
    checkThreads(what, {message.threadUid}, message.senderUid);
    if (message.type == QLatin1String("RECALL")) {
        checkRecall(what, message);
        return;
    }
    // One message heard twice (over both roads, or again) is one copy.
    if (m_counted.contains(message.uid))
        return;
    m_counted.insert(message.uid);
    // Must come before place(), which gives the reply's own key a home: checkQuote takes a key
    // that has one for a forwarded reply and would skip this one.
    if (message.type == QLatin1String("QUOTATION"))
        checkQuote(what, message);
    place(message.uid, message.threadUid, message.content);
    for (const QString &key : markersIn(message.content)) {
        QStringList &copies = m_copies[key];
        copies << message.uid;
        // A key not asked for has an allowance of 0, so its first copy fails. With t-4 asked for
        // once, the first message carrying it passes at 1 <= 1; a second uid makes 2 and fails,
        // naming both.
        if (copies.size() <= m_allowed.value(key))
            continue;
        const QString also = copies.size() > 1 ? QStringLiteral(" (its copies: %1)").arg(copies.join(QLatin1String(", ")))
                                               : QString();
        fail(m_heard.contains(key)
                 ? QStringLiteral("%1 sends %2 after the client heard its writer recall it%3").arg(what, key, also)
                 : QStringLiteral("%1 sends a copy of %2 the user did not ask for%3").arg(what, key, also));
    }
}

void Ledger::written(const QString &messageUid, const QString &threadUid, const QString &content)
{
    place(messageUid, threadUid, content);
}

void Ledger::place(const QString &messageUid, const QString &threadUid, const QString &content)
{
    m_homeOf.insert(messageUid, threadUid);
    QSet<QString> &shown = m_shownIn[threadUid];
    for (const QString &key : markersIn(content)) {
        shown.insert(key);
        // A key keeps the first thread it was seen in. A forward of m-3 into another thread adds
        // it to the keys shown there but does not move its home.
        if (!m_homeOf.contains(key))
            m_homeOf.insert(key, threadUid);
    }
}

void Ledger::checkRecall(const QString &what, const Outgoing &recall)
{
    // A recall names the message it takes back, and nothing else.
    static const QRegularExpression bareUid(QStringLiteral("^[A-Za-z0-9-]+$"));
    // The pattern needs at least one character and lets in no space, "~" or "@", so an empty
    // content fails as well as a tagged text.
    if (!bareUid.match(recall.content).hasMatch()) {
        fail(QStringLiteral("%1 is a recall that carries a text: %2").arg(what, recall.content.left(120)));
        return;
    }
    if (recall.content.startsWith(QLatin1String("m-"))) {
        fail(QStringLiteral("%1 recalls %2, a peer's message").arg(what, recall.content));
        return;
    }
    // Its message's own thread hears it, by that thread's name and on that thread's topic: a
    // recall elsewhere takes nothing back where the message is read.
    const QString home = m_homeOf.value(recall.content);
    // A message not recorded before has no home to compare with, so its recall is not judged
    // further.
    if (home.isEmpty())
        return;
    if (recall.threadUid != home)
        fail(QStringLiteral("%1 recalls %2 of %3 naming the thread %4").arg(what, recall.content, home, recall.threadUid));
    else if (!recall.topic.isEmpty() && recall.topic != topicOf(home))
        fail(QStringLiteral("%1 recalls %2 of %3 on the topic %4").arg(what, recall.content, home, recall.topic));
}

// Content that is not a JSON object parses to an empty one; no typed key is found then and the
// reply passes without a verdict.
void Ledger::checkQuote(const QString &what, const Outgoing &reply)
{
    // A reply quotes what its own thread shows: another thread's words are another conversation.
    const QJsonObject quotation = QJsonDocument::fromJson(reply.content.toUtf8()).object();
    // A forwarded reply carries on what it quoted where it was written: only a new one is checked.
    const QStringList typed = markersIn(quotation.value(QLatin1String("content")).toString());
    if (typed.isEmpty() || m_homeOf.contains(typed.constFirst()))
        return;
    const QSet<QString> shown = m_shownIn.value(reply.threadUid);
    for (const QString &key : markersIn(quotation.value(QLatin1String("quotedContent")).toString())) {
        if (shown.contains(key))
            continue;
        fail(QStringLiteral("%1 in %2 quotes %3, a message of %4")
                 .arg(what, reply.threadUid, key, m_homeOf.value(key, QStringLiteral("another thread"))));
        return;
    }
}

void Ledger::favourite(const QString &what, const QString &messageUid, const QString &threadUid)
{
    const QString home = m_homeOf.value(messageUid);
    if (!home.isEmpty() && home != threadUid)
        fail(QStringLiteral("%1 keeps %2 of %3 naming the thread %4").arg(what, messageUid, home, threadUid));
}

void Ledger::request(const QString &what, const QString &actingUid, const QStringList &threadUids,
                     const QByteArray &body)
{
    // The body is scanned as plain text, so a tag counts in whichever field it stands.
    checkOwnership(what, QString::fromUtf8(body), actingUid);
    checkThreads(what, threadUids, actingUid);
}

} // namespace Soak
