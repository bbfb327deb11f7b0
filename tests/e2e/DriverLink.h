#pragma once

#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

class QLocalSocket;

namespace ZvTest {

// The test's end of the zvdriver plugin (tests/e2e/driver): a local socket server that one
// program connects to while it starts. Requests are answered within a bound; waits poll.
// A selector is a JSON object as WidgetDriver describes it, e.g. {"class": "QLineEdit",
// "placeholder": "请输入密码"} or {"class": "QLabel", "text": "李娜", "up": "ThreadListItem"}.
class DriverLink
{
public:
    DriverLink();
    ~DriverLink();
    DriverLink(const DriverLink &) = delete;
    DriverLink &operator=(const DriverLink &) = delete;

    bool listen();
    // The two variables that make a Qt program load the driver and connect here.
    void addTo(QProcessEnvironment &environment) const;
    // Properties of the application object, handed over before the program's own code runs.
    void setAppProperty(const QString &name, const QVariant &value) { m_properties.insert(name, value); }

    // How long a window of a program that starts or signs in may take to show: a hang bound,
    // wide enough for a sanitized build on a machine busy with other tests.
    static constexpr int WindowBoundMs = 60000;

    // Waits for the program's hello and answers it.
    bool waitForApp(int timeoutMs = WindowBoundMs);
    qint64 appPid() const { return m_pid; }
    bool isConnected() const;

    QJsonObject call(const QJsonObject &request, int timeoutMs = 10000);
    QList<QJsonObject> find(const QJsonObject &selector);
    // Polls until a widget matches, or until none does.
    bool waitFor(const QJsonObject &selector, int timeoutMs = 15000);
    bool waitForNone(const QJsonObject &selector, int timeoutMs = 15000);
    bool waitForText(const QJsonObject &selector, const QString &text, int timeoutMs = 15000);
    QString text(const QJsonObject &selector);
    QVariant property(const QJsonObject &selector, const char *name);
    bool click(const QJsonObject &selector);
    // The widget's context menu, as a right click asks for it.
    bool contextMenu(const QJsonObject &selector);
    bool type(const QJsonObject &selector, const QString &text);
    // Empties the field, then types.
    bool replaceText(const QJsonObject &selector, const QString &text);
    // A QAction of the widget's window, by its text.
    bool trigger(const QJsonObject &selector, const QString &actionText);
    bool key(const QJsonObject &selector, const QString &key);
    bool close(const QJsonObject &selector);
    // The widget's window, or the widget alone; a text in it too faint to read fails the test.
    bool snapshot(const QJsonObject &selector, const QString &path, bool wholeWindow = true);
    // The visible widgets, for a failure message.
    QString dump();

    QString lastError() const { return m_error; }

private:
    QJsonObject action(const QString &cmd, const QJsonObject &selector, const QJsonObject &extra = {});

    QTemporaryDir m_dir;
    QLocalServer m_server;
    QPointer<QLocalSocket> m_socket;
    QVariantMap m_properties;
    qint64 m_pid = 0;
    int m_nextId = 1;
    QString m_error;
};

} // namespace ZvTest
