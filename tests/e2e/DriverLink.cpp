/*
 * Drives the program over a local socket, one JSON object per line in each direction. The order is
 * listen(), then addTo() for the environment, then waitForApp() for the handshake; after that the
 * widget methods go through call(), which sends one request and waits for its numbered reply.
 * Waiting spins the event loop instead of blocking it, and the polling waits repeat whole calls
 * until a condition holds. Failures leave their reason in m_error, which lastError() hands out.
 */
#include "DriverLink.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTest>

#include <functional>

namespace ZvTest {

namespace {

// Spins the event loop (the in-process peers must keep answering) until done or the bound.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    // The condition is tested before the deadline, so a bound of 0 still gets one test. The bound
    // is looked at only between tests: a find() begun at 14.9 s of a 15 s wait may use its own 10
    // s before the wait gives up.
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

DriverLink::DriverLink() = default;

DriverLink::~DriverLink()
{
    if (m_socket)
        m_socket->abort();
    m_server.close();
}

bool DriverLink::listen()
{
    // The temporary folder may not have been created; without it there is no place for the socket.
    if (!m_dir.isValid())
        return false;
    QLocalServer::removeServer(m_dir.filePath(QStringLiteral("driver")));
    return m_server.listen(m_dir.filePath(QStringLiteral("driver")));
}

void DriverLink::addTo(QProcessEnvironment &environment) const
{
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(ZV_DRIVER_PLUGIN_DIR));
    // The plugin's key stands before the colon and the socket path follows as its specification.
    // The server has a full name only once listen() has succeeded, so that call must come first.
    environment.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("zvdriver:") + m_server.fullServerName());
}

bool DriverLink::waitForApp(int timeoutMs)
{
    // One deadline covers both steps: when connecting takes 20 s of 60, the hello has 40 s left.
    const QDeadlineTimer deadline(timeoutMs);
    if (!spinUntil([this] { return m_server.hasPendingConnections(); }, timeoutMs)) {
        m_error = QStringLiteral("the program did not connect to the driver socket");
        return false;
    }
    m_socket = m_server.nextPendingConnection();
    if (!spinUntil([this] { return m_socket && m_socket->canReadLine(); }, int(deadline.remainingTime()))) {
        m_error = QStringLiteral("the driver did not say hello");
        return false;
    }
    // A hello without a pid leaves m_pid at 0.
    const QJsonObject hello = QJsonDocument::fromJson(m_socket->readLine()).object();
    m_pid = hello.value(QLatin1String("pid")).toInteger();
    // Properties set after this point no longer reach the program, since the welcome is sent once.
    const QJsonObject welcome{{"properties", QJsonObject::fromVariantMap(m_properties)}};
    m_socket->write(QJsonDocument(welcome).toJson(QJsonDocument::Compact) + '\n');
    m_socket->flush();
    return true;
}

bool DriverLink::isConnected() const
{
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

QJsonObject DriverLink::call(const QJsonObject &request, int timeoutMs)
{
    // A lost connection gives an ordinary refused reply, so callers need only look at "ok" or find
    // their value absent.
    if (!isConnected()) {
        m_error = QStringLiteral("the program is not connected");
        return QJsonObject{{"ok", false}, {"error", m_error}};
    }
    QJsonObject sent = request;
    // The number pairs a reply with its request. If call 7 timed out and its answer comes during
    // call 8, the loop below reads it, sees 7 and drops it. Counting starts at 1 because a line
    // without an id reads as 0 and must match nothing.
    const int id = m_nextId++;
    sent.insert("id", id);
    m_socket->write(QJsonDocument(sent).toJson(QJsonDocument::Compact) + '\n');
    m_socket->flush();
    QJsonObject reply;
    const bool answered = spinUntil(
        [&] {
            while (m_socket && m_socket->canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(m_socket->readLine()).object();
                if (line.value(QLatin1String("id")).toInt() == id) {
                    reply = line;
                    return true;
                }
            }
            // Ends the wait at once when the program goes away, rather than at the bound; the
            // reply is then still empty and is reported as no answer.
            return !isConnected();
        },
        timeoutMs);
    if (!answered || reply.isEmpty()) {
        m_error = QStringLiteral("no answer to ") + compact(request);
        return QJsonObject{{"ok", false}, {"error", m_error}};
    }
    // A success leaves an earlier error text in place, so lastError() means something only
    // straight after a failure.
    if (!reply.value(QLatin1String("ok")).toBool())
        m_error = reply.value(QLatin1String("error")).toString();
    return reply;
}

QJsonObject DriverLink::action(const QString &cmd, const QJsonObject &selector, const QJsonObject &extra)
{
    // The command and selector go in last, so extra cannot replace them.
    QJsonObject request = extra;
    request.insert("cmd", cmd);
    request.insert("select", selector);
    return call(request);
}

QList<QJsonObject> DriverLink::find(const QJsonObject &selector)
{
    QList<QJsonObject> found;
    // A failed call has no "widgets" and yields an empty list, just as a selector without matches
    // does.
    for (const QJsonValue &w : action(QStringLiteral("find"), selector).value(QLatin1String("widgets")).toArray())
        found.append(w.toObject());
    return found;
}

bool DriverLink::waitFor(const QJsonObject &selector, int timeoutMs)
{
    if (spinUntil([&] { return !find(selector).isEmpty(); }, timeoutMs))
        return true;
    m_error = QStringLiteral("nothing matched ") + compact(selector);
    return false;
}

bool DriverLink::waitForNone(const QJsonObject &selector, int timeoutMs)
{
    // After a lost connection find() is empty too; without the connection check, a crash would
    // pass for the widget having gone.
    if (spinUntil([&] { return isConnected() && find(selector).isEmpty(); }, timeoutMs))
        return true;
    m_error = QStringLiteral("still matched ") + compact(selector);
    return false;
}

bool DriverLink::waitForText(const QJsonObject &selector, const QString &text, int timeoutMs)
{
    QString last;
    // Keeps the latest text read, so that the failure message can show what stood there instead.
    if (spinUntil(
            [&] {
                last = this->text(selector);
                return last == text;
            },
            timeoutMs))
        return true;
    // The three values are filled in by a single arg() call, so a "%1" inside a widget's text is
    // not taken for a placeholder.
    m_error = QStringLiteral("text of %1 is \"%2\", not \"%3\"").arg(compact(selector), last, text);
    return false;
}

QString DriverLink::text(const QJsonObject &selector)
{
    return action(QStringLiteral("text"), selector).value(QLatin1String("text")).toString();
}

QVariant DriverLink::property(const QJsonObject &selector, const char *name)
{
    // A reply without a value becomes an invalid QVariant.
    return action(QStringLiteral("property"), selector, QJsonObject{{"name", QString::fromLatin1(name)}})
        .value(QLatin1String("value"))
        .toVariant();
}

bool DriverLink::click(const QJsonObject &selector)
{
    return action(QStringLiteral("click"), selector).value(QLatin1String("ok")).toBool();
}

bool DriverLink::contextMenu(const QJsonObject &selector)
{
    return action(QStringLiteral("context"), selector).value(QLatin1String("ok")).toBool();
}

bool DriverLink::type(const QJsonObject &selector, const QString &text)
{
    return action(QStringLiteral("type"), selector, QJsonObject{{"text", text}}).value(QLatin1String("ok")).toBool();
}

bool DriverLink::replaceText(const QJsonObject &selector, const QString &text)
{
    // Shares the "type" command with type(); the replace flag is the only difference.
    return action(QStringLiteral("type"), selector, QJsonObject{{"text", text}, {"replace", true}})
        .value(QLatin1String("ok"))
        .toBool();
}

bool DriverLink::trigger(const QJsonObject &selector, const QString &actionText)
{
    return action(QStringLiteral("trigger"), selector, QJsonObject{{"action", actionText}})
        .value(QLatin1String("ok"))
        .toBool();
}

bool DriverLink::key(const QJsonObject &selector, const QString &key)
{
    return action(QStringLiteral("key"), selector, QJsonObject{{"key", key}}).value(QLatin1String("ok")).toBool();
}

bool DriverLink::close(const QJsonObject &selector)
{
    return action(QStringLiteral("close"), selector).value(QLatin1String("ok")).toBool();
}

bool DriverLink::snapshot(const QJsonObject &selector, const QString &path, bool wholeWindow)
{
    const QJsonObject reply = action(QStringLiteral("png"), selector, QJsonObject{{"path", path}, {"window", wholeWindow}});
    // A picture with a text too faint to read fails the test that took it, wherever it was taken.
    QStringList faint;
    for (const QJsonValue &line : reply.value(QLatin1String("faint")).toArray())
        faint << line.toString();
    // qFail() records the failure but does not leave this function or the calling test, so the
    // result below must be false as well.
    if (!faint.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("faint text in %1:\n%2").arg(path, faint.join(QLatin1Char('\n')))),
                     __FILE__, __LINE__);
    // A refused picture without faint lines only returns false; the caller has to check that
    // itself.
    return reply.value(QLatin1String("ok")).toBool() && faint.isEmpty();
}

QString DriverLink::dump()
{
    QStringList lines;
    // Without a connection the reply has no widgets and the dump is an empty string.
    for (const QJsonValue &w : call(QJsonObject{{"cmd", "list"}}).value(QLatin1String("widgets")).toArray()) {
        const QJsonObject o = w.toObject();
        lines << QStringLiteral("%1 #%2 \"%3\" %4").arg(o.value("class").toString(), o.value("name").toString(),
                                                       o.value("text").toString().left(60),
                                                       o.value("geometry").toString());
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ZvTest
