#pragma once

#include "ChatFlowFixture.h"

#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessageHandler.h"
#include "support/Broker.h"
#include "support/ProtocTool.h"
#include "support/SettingsSandbox.h"

#include <QLabel>
#include <QTest>

#include <memory>
#include <utility>

// Pieces of the chat page suites on a real MQTT client and handler: one mosquitto for the whole
// program, and for each test a page shown on screen with a fresh client, whose handler hands the
// open thread's messages to the chat view as the main window does.
class MqttPageFixture
{
public:
    // A peer's message as the broker carries it.
    static QByteArray encodedMessage(const QString &uid, const QString &threadUid, const QString &text,
                                     const QString &type = QStringLiteral("TEXT"),
                                     const QString &userUid = QStringLiteral("visitor-1"),
                                     const QString &createdAt = QStringLiteral("2025-06-18 10:00:00"))
    {
        bool ok = false;
        const QByteArray bytes = ZvTest::ProtocTool::encode(
            QStringLiteral("Message"),
            QStringLiteral("uid: \"%1\" type: \"%4\" content: \"%3\" status: \"SENT\" createdAt: \"%6\" "
                           "thread { uid: \"%2\" } user { uid: \"%5\" nickname: \"访客\" }")
                .arg(uid, threadUid, text, type, userUid, createdAt)
                .toUtf8(),
            &ok);
        if (!ok)
            qFatal("protoc could not encode the fixture");
        return bytes;
    }

protected:
    // Once per program: settings in a sandbox and the broker running.
    bool startBroker()
    {
        m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
        ChatFlow::prepare();
        m_broker = std::make_unique<ZvTest::Broker>();
        return m_broker->start();
    }

    // Before each test: the page on screen, as the user has it (the open thread is read only
    // while it can be seen), with a new client not connected yet.
    bool openPage()
    {
        if (!m_broker->isRunning() && !m_broker->start())
            return false;
        m_received.clear();
        m_typing = 0;
        m_page = std::make_unique<ChatFlow::Page>();
        if (!m_page->start())
            return false;
        m_page->page->resize(900, 600);
        m_page->page->show();
        if (!QTest::qWaitForWindowExposed(m_page->page.get()))
            return false;
        m_client = std::make_unique<Zorvanta::MqttClient>();
        m_handler = new Zorvanta::MqttMessageHandler(m_client.get(), m_client.get());
        m_page->page->setMqttClient(m_client.get());
        m_page->page->setMessageHandler(m_handler);
        // The main window's road: a message of the open thread goes to the chat view.
        ChatPageAccess *in = m_page->in.get();
        ChatPage *page = m_page->page.get();
        QObject::connect(m_handler, &Zorvanta::MqttMessageHandler::typingReceived, page, [this] { ++m_typing; });
        QObject::connect(m_handler, &Zorvanta::MqttMessageHandler::messageReceived, page,
                         [this, in, page](const Zorvanta::MessagePtr &message) {
                             m_received << message;
                             if (in->currentThread() && in->currentThread()->uid == message->threadUid)
                                 page->appendMessage(message);
                         });
        return true;
    }

    // After each test; the topics whose retained publication could not be cleared.
    QStringList closePage()
    {
        m_page.reset();
        if (m_client)
            m_client->disconnectFromHost();
        m_client.reset();
        m_handler = nullptr;
        // A retained publication outlives the test: the next one to subscribe would be handed it.
        // A stopped broker kept none.
        QStringList left;
        for (const QString &topic : std::exchange(m_retainedTopics, {})) {
            if (m_broker->isRunning() && !m_broker->publish(topic, QByteArray(), 5000, 0, true))
                left << topic;
        }
        return left;
    }

    bool connectClient()
    {
        m_client->connectToHost(m_broker->host(), m_broker->port(), QStringLiteral("agent"), QString(),
                                QStringLiteral("u-1/HTTP/chat-%1").arg(++m_clientNumber));
        return QTest::qWaitFor([this] { return m_client->isConnected(); }, 10000);
    }

    // Leaves a retained publication on the topic; closePage() clears it, whatever the test's outcome.
    bool retain(const QString &topic, const QByteArray &payload)
    {
        m_retainedTopics << topic;
        return m_broker->publish(topic, payload, 5000, 0, true);
    }

    // Our own probe comes back once the broker has the topic subscribed; as it travels behind
    // what was published to the topic before it, everything before it has been handled too.
    bool waitUntilSubscribed(const QString &topic)
    {
        // The probe speaks for the thread that holds the topic: a thread topic carries nothing else.
        const int before = m_typing;
        m_client->publish(topic, encodedMessage(QStringLiteral("probe"), m_page->in->subscribedTopics().key(topic),
                                                QString(), QStringLiteral("TYPING")));
        return QTest::qWaitFor([&] { return m_typing > before; }, 10000);
    }

    // Opens the first thread of a loaded page, as a click does.
    void openFirstThread() { emit m_page->in->rows().at(0)->clicked(); }

    // Connected, with these threads listed, the first open and every topic subscribed.
    bool openWithThreads(const QJsonArray &threads)
    {
        if (!connectClient() || !m_page->loadFirstPage(threads, int(threads.size()), true))
            return false;
        openFirstThread();
        for (const QJsonValue &thread : threads) {
            if (!waitUntilSubscribed(thread.toObject().value("topic").toString()))
                return false;
        }
        return true;
    }

    ThreadListItem *rowOf(const QString &threadUid) const
    {
        for (ThreadListItem *row : m_page->in->rows()) {
            if (row->thread()->uid == threadUid)
                return row;
        }
        return nullptr;
    }

    // The text of the row's label of that name as the row shows it: "(none)" when hidden.
    QString shown(const QString &threadUid, const char *name) const
    {
        ThreadListItem *row = rowOf(threadUid);
        if (!row)
            return QStringLiteral("(no row)");
        auto *label = row->findChild<QLabel *>(QLatin1String(name));
        return label->isVisibleTo(row) ? label->text() : QStringLiteral("(none)");
    }

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<ZvTest::Broker> m_broker;
    std::unique_ptr<ChatFlow::Page> m_page;
    std::unique_ptr<Zorvanta::MqttClient> m_client;
    Zorvanta::MqttMessageHandler *m_handler = nullptr;
    QList<Zorvanta::MessagePtr> m_received;
    int m_typing = 0;
    int m_clientNumber = 0;
    QStringList m_retainedTopics;
};
