// Two runs of the real program against the stand-in service and mosquitto, driven like a user.
#include "E2eFixture.h"

#include "platform/KeychainCredentialStore.h"
#include "support/Broker.h"
#include "support/ProtocTool.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <limits>
#include <QtTest>

using namespace ZvTest;

namespace {

const QString InputPlaceholder = QStringLiteral("输入消息，回车发送，Shift+Enter 换行");
// Sent over MQTT in run 1, found again in run 2's history.
const QString SentOverMqtt = QStringLiteral("好的，我现在就看排队日志。");

QJsonObject threadRow(const QString &title)
{
    return sel({{"class", "QLabel"}, {"text", title}, {"up", "ThreadListItem"}});
}

// The rows that show the label of this object name.
QJsonObject rowsWithLabel(const QString &name)
{
    return sel({{"class", "QLabel"}, {"name", name}, {"up", "ThreadListItem"}});
}

// The title of the thread row drawn highest in the list (only thread rows name a label so).
QString topRowTitle(DriverLink &driver)
{
    QString top;
    int topY = std::numeric_limits<int>::max();
    for (const QJsonObject &label : driver.find(sel({{"class", "QLabel"}, {"name", "titleLabel"}}))) {
        // "x,y wxh" in the window.
        const int y = label.value("geometry").toString().section(QLatin1Char(','), 1, 1).section(QLatin1Char(' '), 0, 0).toInt();
        if (label.value("visible").toBool() && y < topY) {
            topY = y;
            top = label.value("text").toString();
        }
    }
    return top;
}

QJsonObject bubbleWith(const QString &text)
{
    return sel({{"class", "QWidget"}, {"text", text}, {"up", "MessageBubble"}});
}

QJsonObject statusBar()
{
    return sel({{"class", "QStatusBar"}, {"visible", false}});
}

// The "我" page's MQTT row keeps the session's state; the status bar's word for it is soon
// replaced by the thread count.
QJsonObject mqttStatus()
{
    return sel({{"class", "QLabel"}, {"name", "mqttStatus"}, {"visible", false}});
}

// Sessions the program has opened at the broker: its client ids are "<uid>/HTTP/<uuid>".
int programSessions(const Broker &broker)
{
    static const QRegularExpression line(QStringLiteral("New client connected from \\S+ as \\S+/HTTP/"));
    int count = 0;
    for (auto it = line.globalMatch(broker.logText()); it.hasNext(); it.next())
        ++count;
    return count;
}

} // namespace

class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signInChatAndClose();
    void automaticSignInSignOutAndSignInAgainInTheDarkTheme();

private:
    bool waitForThreads(DriverLink &driver);
    bool waitForMqttSession(DriverLink &driver, int sessionsBefore);
    bool chooseFromRowMenu(DriverLink &driver, const QString &title, const QString &item);

    StandInService m_service;
    std::unique_ptr<Broker> m_broker;
    QTemporaryDir m_sandbox;
    QString m_mqttUrl;
};

void EndToEndTest::initTestCase()
{
    QVERIFY2(Broker::isAvailable(), "mosquitto not installed");
    QVERIFY2(ProtocTool::available(), "protoc not found");
    QVERIFY(m_sandbox.isValid());
    QVERIFY(m_service.listen());
    m_service.setCaptchaCode(QStringLiteral("Q8W2"));
    // The broker admits the account with the service's token as its password, and no one else.
    m_broker = std::make_unique<Broker>(Broker::Mode::PasswordFile);
    m_broker->setCredentials(m_service.username(), m_service.accessToken());
    QVERIFY2(m_broker->start(), qPrintable(m_broker->errorString()));
    m_mqttUrl = QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port());
    QVERIFY(m_service.witnessBroker(m_broker->host(), m_broker->port()));
    Zorvanta::Platform::KeychainCredentialStore store(QStringLiteral("澜雀 Qt"));
    store.remove(QStringLiteral("user/accessToken"));
    store.remove(QStringLiteral("user/refreshToken"));
}

void EndToEndTest::cleanupTestCase()
{
    m_broker.reset();
}

bool EndToEndTest::waitForThreads(DriverLink &driver)
{
    return driver.waitFor(threadRow(QStringLiteral("李娜")), 20000)
           && driver.waitFor(threadRow(QStringLiteral("王强")), 5000);
}

// A new session of the program at the broker, and the window saying it is connected.
bool EndToEndTest::waitForMqttSession(DriverLink &driver, int sessionsBefore)
{
    if (!QTest::qWaitFor([&] { return programSessions(*m_broker) > sessionsBefore; }, 20000)) {
        qWarning("No new session at the broker:\n%s", qPrintable(m_broker->logText().right(2000)));
        return false;
    }
    return driver.waitForText(mqttStatus(), QStringLiteral("已连接"), 20000);
}

// A thread row's context menu, as a right click opens it, and one of its items.
bool EndToEndTest::chooseFromRowMenu(DriverLink &driver, const QString &title, const QString &item)
{
    const QJsonObject menu = sel({{"class", "QMenu"}});
    return driver.contextMenu(threadRow(title)) && driver.waitFor(menu) && driver.trigger(menu, item)
           && driver.waitForNone(menu);
}

// Run 1: a wrong password is refused; the right one signs in; the threads come with the
// bearer token and MQTT signs in with it; a thread opens; a text goes out once and shows once;
// a message of the open thread shows, one of another thread does not; a row's menu pins and
// mutes without opening; a draft stays with its thread; behind another page the open thread is
// not read; a recall acts only for its writer and holds through a reload and reopening; closing
// ends with 0.
void EndToEndTest::signInChatAndClose()
{
    AppProcess app(m_sandbox.path());
    pointAt(app, m_service, m_mqttUrl);
    DriverLink driver;
    QVERIFY(driver.listen());
    QVERIFY2(app.start(driver), qPrintable(driver.lastError() + app.output()));

    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    driver.snapshot(loginDialog(), snapshotPath(QStringLiteral("run1-01-sign-in-dialog_light")));
    QVERIFY(signInThroughDialog(driver, m_service, QStringLiteral("wrong-password")));
    const QJsonObject refusal = sel({{"class", "QLabel"}, {"text", "登录失败: 用户名或密码错误"}});
    QVERIFY2(driver.waitFor(refusal), qPrintable(driver.lastError()));
    driver.snapshot(loginDialog(), snapshotPath(QStringLiteral("run1-02-wrong-password_light")));
    QVERIFY(driver.find(mainWindow()).isEmpty());

    const int sessionsBefore = programSessions(*m_broker);
    QVERIFY(signInThroughDialog(driver, m_service, m_service.password()));
    QVERIFY2(driver.waitFor(mainWindow(), DriverLink::WindowBoundMs), qPrintable(driver.lastError() + app.output().right(3000)));
    QVERIFY(driver.waitForNone(loginDialog()));
    QVERIFY2(waitForThreads(driver), qPrintable(driver.lastError()));
    const QList<HttpRequestRecord> requests = m_service.server().requests();
    const auto query = std::find_if(requests.begin(), requests.end(),
                                    [](const HttpRequestRecord &r) { return r.path == "/api/v1/thread/query"; });
    QVERIFY(query != requests.end());
    QCOMPARE(query->header("Authorization"), "Bearer " + m_service.accessToken().toUtf8());
    QVERIFY2(waitForMqttSession(driver, sessionsBefore), qPrintable(driver.lastError()));
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-03-threads_light")));

    const QJsonObject lina = m_service.thread(QStringLiteral("t-lina"));
    const QString topic = lina.value("topic").toString();
    BrokerSubscriber witness(*m_broker, topic);
    QVERIFY(witness.start());
    QVERIFY(driver.click(threadRow(QStringLiteral("李娜"))));
    QVERIFY2(driver.waitFor(bubbleWith(QStringLiteral("另外客户反馈的排队问题，麻烦看一下日志。"))),
             qPrintable(driver.lastError()));
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-04-thread-open_light")));

    const QString sent = SentOverMqtt;
    const QJsonObject input = sel({{"class", "QTextEdit"}, {"placeholder", InputPlaceholder}});
    QVERIFY(driver.type(input, sent));
    QVERIFY2(driver.click(button(QStringLiteral("发送"))), qPrintable(driver.lastError()));
    QVERIFY2(witness.waitForMessages(1, 10000), qPrintable(witness.output()));
    QVERIFY2(driver.waitFor(bubbleWith(sent)), qPrintable(driver.lastError()));
    QTest::qWait(500);
    QCOMPARE(witness.messages().size(), 1);
    QCOMPARE(driver.find(bubbleWith(sent)).size(), 1);
    const QByteArray payload = witness.messages().constFirst().second;
    QVERIFY(payload.contains(sent.toUtf8()));
    bool ok = false;
    const QString decoded = QString::fromUtf8(ProtocTool::decode(QStringLiteral("Message"), payload, &ok));
    QVERIFY2(ok, qPrintable(decoded));
    QVERIFY2(decoded.contains("type: \"TEXT\""), qPrintable(decoded));
    QVERIFY2(decoded.contains("status: \"SENDING\""), qPrintable(decoded));
    QVERIFY2(decoded.contains("uid: \"t-lina\""), qPrintable(decoded));
    QVERIFY2(decoded.contains("topic: \"" + topic + "\""), qPrintable(decoded));
    QVERIFY2(decoded.contains("uid: \"" + m_service.userUid() + "\""), qPrintable(decoded));
    QCOMPARE(witness.messages().constFirst().first, topic);
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-05-sent_light")));

    const QString incoming = QStringLiteral("谢谢！有结果了告诉我。");
    const QByteArray inbound = ProtocTool::encode(
        QStringLiteral("Message"),
        QStringLiteral("uid: \"msg-in-1\" type: \"TEXT\" content: \"%1\" status: \"SENT\" createdAt: \"%2\" "
                       "thread { uid: \"t-lina\" topic: \"%3\" type: \"MEMBER\" } "
                       "user { uid: \"u-lina\" nickname: \"李娜\" type: \"MEMBER\" }")
            .arg(incoming, QDateTime::currentDateTime().toString(Qt::ISODate), topic)
            .toUtf8(),
        &ok);
    QVERIFY(ok);
    QVERIFY(m_broker->publish(topic, inbound));
    QVERIFY2(driver.waitFor(bubbleWith(incoming)), qPrintable(driver.lastError()));

    const QString elsewhere = QStringLiteral("证书明天到期，记得续期。");
    const QString otherTopic = m_service.thread(QStringLiteral("t-wangqiang")).value("topic").toString();
    const QByteArray other = ProtocTool::encode(
        QStringLiteral("Message"),
        QStringLiteral("uid: \"msg-in-2\" type: \"TEXT\" content: \"%1\" thread { uid: \"t-wangqiang\" topic: \"%2\" } "
                       "user { uid: \"u-wangqiang\" nickname: \"王强\" }")
            .arg(elsewhere, otherTopic)
            .toUtf8(),
        &ok);
    QVERIFY(ok);
    QVERIFY(m_broker->publish(otherTopic, other));
    QVERIFY(driver.waitForText(statusBar(), QStringLiteral("收到新消息")));
    // Not in the open thread's view, but in its own row, which shows it with an unread badge.
    QVERIFY2(driver.waitFor(threadRow(elsewhere)), qPrintable(driver.lastError()));
    QTest::qWait(700);
    QVERIFY(driver.find(bubbleWith(elsewhere)).isEmpty());
    QCOMPARE(driver.find(bubbleWith(incoming)).size(), 1);
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-06-received_light")));

    // Opening 李娜's thread and her message in it told the service they are read: "刷新会话"
    // brings no badge back to the open thread, while 王强's message keeps its own.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.thread(QStringLiteral("t-wangqiang")).value("unreadCount").toInt(), 1, 10000);
    QVERIFY(driver.trigger(mainWindow(), QStringLiteral("刷新会话")));
    const QJsonObject reloaded = sel({{"class", "QStatusBar"}, {"visible", false}, {"contains", "个会话"}});
    QVERIFY2(driver.waitFor(reloaded), qPrintable(driver.lastError()));
    const QList<QJsonObject> badges = driver.find(rowsWithLabel(QStringLiteral("unreadBadge")));
    const QList<QJsonObject> linaRow = driver.find(threadRow(QStringLiteral("李娜")));
    QCOMPARE(linaRow.size(), 1);
    QVERIFY2(!badges.contains(linaRow.first()), qPrintable(driver.dump()));
    QVERIFY2(badges.contains(driver.find(threadRow(QStringLiteral("王强"))).value(0)), qPrintable(driver.dump()));
    QCOMPARE(m_service.thread(QStringLiteral("t-lina")).value("unreadCount").toInt(), 0);
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-07-refreshed_light")));

    // "收藏" on her message keeps it at the service.
    const QJsonObject menu = sel({{"class", "QMenu"}});
    QVERIFY2(driver.contextMenu(bubbleWith(incoming)) && driver.waitFor(menu), qPrintable(driver.lastError()));
    QVERIFY2(driver.trigger(menu, QStringLiteral("收藏")) && driver.waitForNone(menu), qPrintable(driver.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(m_service.requestCount("POST", QStringLiteral("/api/v1/favorite/create")), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(app.output().contains("消息收藏成功"), 10000);

    // Pin and mute go to the service, which keeps them for the next run. The pinned thread goes
    // on top and stays there through a reload and a message for another thread.
    QVERIFY2(chooseFromRowMenu(driver, QStringLiteral("王强"), QStringLiteral("置顶会话")), qPrintable(driver.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(m_service.thread(QStringLiteral("t-wangqiang")).value("top").toBool(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(topRowTitle(driver), QStringLiteral("王强"), 10000);
    // The menu acted on his thread alone: 李娜's stays open and his row keeps its badge.
    QCOMPARE(driver.find(bubbleWith(incoming)).size(), 1);
    QVERIFY2(driver.find(rowsWithLabel(QStringLiteral("unreadBadge"))).contains(driver.find(threadRow(QStringLiteral("王强"))).value(0)),
             qPrintable(driver.dump()));
    // The reload asks the service's first page again, which lists the pinned thread first.
    const QString threadPage = QStringLiteral("/api/v1/thread/query");
    const int pagesAsked = m_service.requestCount("GET", threadPage);
    QVERIFY(driver.trigger(mainWindow(), QStringLiteral("刷新会话")));
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requestCount("GET", threadPage) > pagesAsked, 10000);
    QVERIFY2(driver.waitForText(statusBar(), QStringLiteral("加载了 4 个会话")), qPrintable(driver.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(topRowTitle(driver), QStringLiteral("王强"), 10000);
    const QString later = QStringLiteral("日志我也看了一下。");
    const QByteArray laterPayload = ProtocTool::encode(
        QStringLiteral("Message"),
        QStringLiteral("uid: \"msg-in-3\" type: \"TEXT\" content: \"%1\" thread { uid: \"t-lina\" topic: \"%2\" } "
                       "user { uid: \"u-lina\" nickname: \"李娜\" }")
            .arg(later, topic)
            .toUtf8(),
        &ok);
    QVERIFY(ok);
    QVERIFY(m_broker->publish(topic, laterPayload));
    QVERIFY2(driver.waitFor(bubbleWith(later)), qPrintable(driver.lastError()));
    QTest::qWait(300);
    QCOMPARE(topRowTitle(driver), QStringLiteral("王强"));
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-07-pinned-on-top_light")));
    // Nothing told the service that his message was read.
    QCOMPARE(m_service.thread(QStringLiteral("t-wangqiang")).value("unreadCount").toInt(), 1);
    QVERIFY2(chooseFromRowMenu(driver, QStringLiteral("[群聊] 产品讨论组"), QStringLiteral("消息免打扰")),
             qPrintable(driver.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(m_service.thread(QStringLiteral("t-product")).value("isMuted").toBool(), 10000);
    // The mute, like the pin, leaves 李娜's thread open and 王强's badge as it was.
    QVERIFY2(driver.waitFor(rowsWithLabel(QStringLiteral("mutedLabel"))), qPrintable(driver.lastError()));
    QCOMPARE(driver.find(rowsWithLabel(QStringLiteral("mutedLabel"))),
             driver.find(threadRow(QStringLiteral("[群聊] 产品讨论组"))));
    QCOMPARE(driver.find(bubbleWith(later)).size(), 1);
    QVERIFY2(driver.find(rowsWithLabel(QStringLiteral("unreadBadge"))).contains(driver.find(threadRow(QStringLiteral("王强"))).value(0)),
             qPrintable(driver.dump()));
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-08-muted-from-row-menu_light")));

    // What is typed for 李娜 stays with her thread: 王强's opens with an empty input while her
    // row says it holds a draft, and going back to her brings the text again.
    const QString draft = QStringLiteral("排队日志导出后发您。");
    QVERIFY(driver.type(input, draft));
    QVERIFY(driver.click(threadRow(QStringLiteral("王强"))));
    QVERIFY2(driver.waitFor(bubbleWith(QStringLiteral("证书已经更新，MQTT 连接恢复正常。"))), qPrintable(driver.lastError()));
    QCOMPARE(driver.text(input), QString());
    const QJsonObject draftRow = threadRow(QStringLiteral("[草稿] ") + draft);
    QVERIFY2(driver.waitFor(draftRow), qPrintable(driver.dump()));
    QCOMPARE(driver.find(draftRow), driver.find(threadRow(QStringLiteral("李娜"))));
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-09-draft-stays-with-its-thread_light")));
    QVERIFY(driver.click(threadRow(QStringLiteral("李娜"))));
    QVERIFY2(driver.waitForText(input, draft), qPrintable(driver.lastError()));
    QVERIFY(driver.waitForNone(draftRow));
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-10-draft-back_light")));

    // Out of sight behind 通讯录, her open thread is not read: what she writes counts unread at the
    // service until the chat page is shown again.
    const auto fromLina = [&](const QString &uid, const QString &type, const QString &content) {
        return ProtocTool::encode(
            QStringLiteral("Message"),
            QStringLiteral("uid: \"%1\" type: \"%2\" content: \"%3\" thread { uid: \"t-lina\" topic: \"%4\" } "
                           "user { uid: \"u-lina\" nickname: \"李娜\" }")
                .arg(uid, type, content, topic)
                .toUtf8(),
            &ok);
    };
    const QString readPath = QStringLiteral("/api/v1/message/read");
    QVERIFY(driver.click(sel({{"class", "QToolButton"}, {"name", "navButton"}, {"index", 1}})));
    QVERIFY2(driver.waitForNone(bubbleWith(later)), qPrintable(driver.lastError()));
    const int marksBefore = m_service.requestCount("POST", readPath);
    const QString away = QStringLiteral("你在吗？急事。");
    QVERIFY(m_broker->publish(topic, fromLina(QStringLiteral("msg-in-4"), QStringLiteral("TEXT"), away)) && ok);
    // The page, hidden, has her message in the thread's row.
    QVERIFY2(driver.waitFor(sel({{"class", "QLabel"}, {"text", away}, {"up", "ThreadListItem"}, {"visible", false}})),
             qPrintable(driver.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(m_service.thread(QStringLiteral("t-lina")).value("unreadCount").toInt(), 1, 10000);
    QTest::qWait(500);
    QCOMPARE(m_service.requestCount("POST", readPath), marksBefore);
    QCOMPARE(m_service.thread(QStringLiteral("t-lina")).value("unreadCount").toInt(), 1);
    QVERIFY(driver.click(sel({{"class", "QToolButton"}, {"name", "navButton"}, {"index", 0}})));
    QVERIFY2(driver.waitFor(bubbleWith(away)), qPrintable(driver.lastError()));
    QTRY_COMPARE_WITH_TIMEOUT(m_service.thread(QStringLiteral("t-lina")).value("unreadCount").toInt(), 0, 10000);

    // She cannot take back what the account wrote; she can take back her own secret, which stays
    // taken back through "刷新会话" and reopening the thread.
    const QString sentUid = QRegularExpression(QStringLiteral("^uid: \"([^\"]+)\""), QRegularExpression::MultilineOption)
                                .match(decoded)
                                .captured(1);
    QVERIFY2(!sentUid.isEmpty(), qPrintable(decoded));
    QVERIFY(m_broker->publish(topic, fromLina(QStringLiteral("recall-1"), QStringLiteral("RECALL"), sentUid)) && ok);
    const QString secret = QStringLiteral("临时密码是 835201");
    QVERIFY(m_broker->publish(topic, fromLina(QStringLiteral("msg-in-5"), QStringLiteral("TEXT"), secret)) && ok);
    QVERIFY2(driver.waitFor(bubbleWith(secret)), qPrintable(driver.lastError()));
    QVERIFY2(driver.waitFor(threadRow(secret)), qPrintable(driver.lastError()));
    QCOMPARE(driver.find(bubbleWith(sent)).size(), 1);
    QVERIFY(m_broker->publish(topic, fromLina(QStringLiteral("recall-2"), QStringLiteral("RECALL"), QStringLiteral("msg-in-5")))
            && ok);
    const QString recalled = QStringLiteral("消息撤回");
    QVERIFY2(driver.waitFor(bubbleWith(recalled)), qPrintable(driver.dump()));
    QVERIFY(driver.waitForNone(bubbleWith(secret)));
    QCOMPARE(driver.find(threadRow(recalled)), driver.find(threadRow(QStringLiteral("李娜"))));
    QCOMPARE(driver.find(bubbleWith(sent)).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_service.thread(QStringLiteral("t-lina")).value("lastMessage").toObject().value("type").toString(),
                              QStringLiteral("RECALL"), 10000);
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-11-recalled_light")));

    const int pagesBefore = m_service.requestCount("GET", threadPage);
    QVERIFY(driver.trigger(mainWindow(), QStringLiteral("刷新会话")));
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requestCount("GET", threadPage) > pagesBefore, 10000);
    QVERIFY2(driver.waitForText(statusBar(), QStringLiteral("加载了 4 个会话")), qPrintable(driver.lastError()));
    QVERIFY2(driver.waitFor(threadRow(recalled)), qPrintable(driver.dump()));
    QCOMPARE(driver.find(threadRow(recalled)), driver.find(threadRow(QStringLiteral("李娜"))));
    QVERIFY(driver.find(threadRow(secret)).isEmpty());
    QVERIFY(driver.click(threadRow(QStringLiteral("王强"))));
    QVERIFY2(driver.waitFor(bubbleWith(elsewhere)), qPrintable(driver.lastError()));
    QVERIFY(driver.click(threadRow(QStringLiteral("李娜"))));
    QVERIFY2(driver.waitFor(bubbleWith(away)), qPrintable(driver.lastError()));
    QVERIFY2(driver.waitFor(bubbleWith(recalled)), qPrintable(driver.dump()));
    QVERIFY(driver.find(bubbleWith(secret)).isEmpty());
    QCOMPARE(driver.find(bubbleWith(sent)).size(), 1);
    QCOMPARE(driver.find(threadRow(recalled)), driver.find(threadRow(QStringLiteral("李娜"))));
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run1-12-recall-kept-after-reload_light")));

    QVERIFY(driver.close(mainWindow()));
    QVERIFY2(app.waitForExit(), qPrintable(app.output().right(3000)));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 0, qPrintable(app.output()));
}

// Run 2, dark: the saved session signs in by itself; "退出登录" signs out at the service and
// opens the dialog; signing in there brings the window back; closing ends with 0.
void EndToEndTest::automaticSignInSignOutAndSignInAgainInTheDarkTheme()
{
    AppProcess app(m_sandbox.path());
    writeSetting(app.settingsPath(), QStringLiteral("app/theme"), QStringLiteral("dark"));
    m_service.server().clearRequests();
    int sessionsBefore = programSessions(*m_broker);
    DriverLink driver;
    QVERIFY(driver.listen());
    QVERIFY2(app.start(driver), qPrintable(driver.lastError() + app.output()));

    QVERIFY2(driver.waitFor(mainWindow(), DriverLink::WindowBoundMs), qPrintable(driver.lastError() + app.output().right(3000)));
    QVERIFY(driver.find(loginDialog()).isEmpty());
    QCOMPARE(m_service.requestCount("GET", QStringLiteral("/api/v1/user/profile")), 1);
    QVERIFY2(waitForThreads(driver), qPrintable(driver.lastError()));
    QVERIFY2(waitForMqttSession(driver, sessionsBefore), qPrintable(driver.lastError()));
    QVERIFY(app.output().contains("Theme initialized: Dark"));
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run2-01-automatic-sign-in_dark")));
    // Run 1's draft was kept for its session only.
    QVERIFY(driver.find(sel({{"class", "QLabel"}, {"contains", "[草稿]"}, {"up", "ThreadListItem"}})).isEmpty());

    // Run 1's pin and mute are in the reloaded list, each on its own row.
    QVERIFY2(driver.waitFor(rowsWithLabel(QStringLiteral("pinnedLabel"))), qPrintable(driver.lastError()));
    QCOMPARE(driver.find(rowsWithLabel(QStringLiteral("pinnedLabel"))), driver.find(threadRow(QStringLiteral("王强"))));
    QCOMPARE(driver.find(rowsWithLabel(QStringLiteral("mutedLabel"))), driver.find(threadRow(QStringLiteral("[群聊] 产品讨论组"))));
    // What run 1 sent over MQTT is in the thread's history; the search finds it and the sample.
    QVERIFY(driver.click(threadRow(QStringLiteral("李娜"))));
    QVERIFY2(driver.waitFor(bubbleWith(SentOverMqtt)), qPrintable(driver.lastError()));
    QVERIFY(driver.click(sel({{"class", "QPushButton"}, {"name", "messageSearchButton"}})));
    const QJsonObject keyword = byPlaceholder(QStringLiteral("输入关键词搜索当前会话消息"));
    QVERIFY2(driver.waitFor(keyword), qPrintable(driver.lastError()));
    QVERIFY(driver.type(keyword, QStringLiteral("排队")));
    QVERIFY(driver.key(keyword, QStringLiteral("Return")));
    QVERIFY2(driver.waitFor(sel({{"class", "QLabel"}, {"text", "共 2 条结果"}})), qPrintable(driver.dump()));
    QCOMPARE(m_service.requestCount("GET", QStringLiteral("/api/v1/message/query")), 1);
    driver.snapshot(keyword, snapshotPath(QStringLiteral("run2-01b-message-search_dark")));
    QVERIFY(driver.close(keyword));
    QVERIFY(driver.waitForNone(keyword));

    QVERIFY(driver.trigger(mainWindow(), QStringLiteral("退出登录")));
    const QJsonObject box = sel({{"class", "QMessageBox"}});
    QVERIFY2(driver.waitFor(box), qPrintable(driver.lastError()));
    driver.snapshot(box, snapshotPath(QStringLiteral("run2-02-confirm-sign-out_dark")));
    QVERIFY(driver.click(sel({{"class", "QPushButton"}, {"standardButton", "Yes"}})));
    QVERIFY2(driver.waitFor(loginDialog(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    QCOMPARE(m_service.requestCount("POST", QStringLiteral("/auth/v1/logout")), 1);
    QVERIFY(driver.find(mainWindow()).isEmpty());
    driver.snapshot(loginDialog(), snapshotPath(QStringLiteral("run2-03-sign-in-again_dark")));

    const int queriesBefore = m_service.requestCount("GET", QStringLiteral("/api/v1/thread/query"));
    sessionsBefore = programSessions(*m_broker);
    QVERIFY(signInThroughDialog(driver, m_service, m_service.password()));
    QVERIFY2(driver.waitFor(mainWindow(), DriverLink::WindowBoundMs), qPrintable(driver.lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(m_service.requestCount("GET", QStringLiteral("/api/v1/thread/query")) > queriesBefore,
                             10000);
    QVERIFY2(waitForThreads(driver), qPrintable(driver.lastError()));
    QVERIFY2(waitForMqttSession(driver, sessionsBefore), qPrintable(driver.lastError()));
    driver.snapshot(mainWindow(), snapshotPath(QStringLiteral("run2-04-signed-in-again_dark")));

    QVERIFY(driver.close(mainWindow()));
    QVERIFY2(app.waitForExit(), qPrintable(app.output().right(3000)));
    QVERIFY2(app.exitCode() == 0, qPrintable(app.output()));
    QCOMPARE(filesContaining(m_sandbox.path(), m_service.accessToken()), QStringList());
}

QTEST_MAIN(EndToEndTest)
#include "tst_e2e.moc"
