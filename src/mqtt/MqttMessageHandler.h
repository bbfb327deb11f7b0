#pragma once

#include "core/Message.h"
#include "core/Thread.h"
#include "core/User.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

namespace Zorvanta {

class MqttClient;

// Turns MQTT publications into messages, receipts, recalls, typing and notices, and
// publishes outgoing messages; keeps the thread topics subscribed across sessions.
class MqttMessageHandler : public QObject
{
    Q_OBJECT

public:
    static const QString MESSAGE_TYPE_TEXT;
    static const QString MESSAGE_TYPE_IMAGE;
    static const QString MESSAGE_TYPE_FILE;
    static const QString MESSAGE_TYPE_VIDEO;
    static const QString MESSAGE_TYPE_VOICE;
    static const QString MESSAGE_TYPE_TYPING;
    static const QString MESSAGE_TYPE_NOTICE;
    static const QString MESSAGE_TYPE_RECALL;
    static const QString MESSAGE_TYPE_DELIVERED;
    static const QString MESSAGE_TYPE_READ;

    static const QString TOPIC_ORG_PREFIX;
    static const QString TOPIC_ORG_AGENT_PREFIX;
    static const QString TOPIC_ORG_WORKGROUP_PREFIX;
    static const QString TOPIC_ORG_ROBOT_PREFIX;
    static const QString TOPIC_ORG_GROUP_PREFIX;
    static const QString TOPIC_ORG_MEMBER_PREFIX;
    static const QString TOPIC_QUEUE_PREFIX;

    explicit MqttMessageHandler(MqttClient *client, QObject *parent = nullptr);

    void init();

    // Receiving
    MessagePtr deserializeMessage(const QByteArray &payload);
    void handleMessage(const MessagePtr &message);
    void handleTypingMessage(const MessagePtr &message);
    void handleReceiptMessage(const MessagePtr &message);
    void handleNoticeMessage(const MessagePtr &message);
    void handleRecallMessage(const MessagePtr &message);

    // Sending
    void sendTextMessage(const ThreadPtr &thread, const QString &text, const UserPtr &user);
    void sendImageMessage(const ThreadPtr &thread, const QString &imageUrl, const UserPtr &user);
    void sendFileMessage(const ThreadPtr &thread, const QString &fileUrl, const QString &fileName, qint64 fileSize,
                         const UserPtr &user);
    void sendTypingMessage(const ThreadPtr &thread, const UserPtr &user);
    void sendReadReceipt(const ThreadPtr &thread, const QString &messageUid, const UserPtr &user);
    void sendDeliveredReceipt(const ThreadPtr &thread, const QString &messageUid, const UserPtr &user);
    void sendRecallMessage(const ThreadPtr &thread, const QString &messageUid, const UserPtr &user);

    QByteArray serializeMessage(const Message &message);
    QString generateMessageUid();

    void subscribeToThread(const QString &threadUid, const QString &topic);
    void unsubscribeFromThread(const QString &threadUid);
    void subscribeToQueue(const QString &queueUid);
    void unsubscribeFromQueue();

    // Marks a message as answered with both kinds of receipt, so neither is sent for it.
    void addToSentMessages(const QString &messageUid);

signals:
    void messageReceived(Zorvanta::MessagePtr message);
    void typingReceived(QString threadUid, QString userUid);
    void readReceiptReceived(QString threadUid, QString messageUid);
    void deliveredReceiptReceived(QString threadUid, QString messageUid);
    void noticeReceived(QString threadUid, QString content);
    // userUid: who asks for the recall, as its sender declares.
    void messageRecalled(QString threadUid, QString messageUid, QString userUid);

private slots:
    void onMqttMessageReceived(QString topic, QByteArray payload);
    void onMqttConnected();
    void onMqttDisconnected();
    void onMqttError(QString error);
    void onMqttSubscriptionsCleared();

private:
    MessagePtr fromProtobuf(const QByteArray &payload, bool *ok);
    MessagePtr newOutgoingMessage(MessageType type, const ThreadPtr &thread, const UserPtr &user,
                                  bool withUserProfile);
    bool publishToThread(const Thread &thread, const QByteArray &payload);
    bool sendReceipt(MessageType type, QSet<QString> &sent, const ThreadPtr &thread, const QString &messageUid,
                     const UserPtr &user);
    bool receiptWasSent(const QSet<QString> &sent, const QString &messageUid);
    void recordReceipt(QSet<QString> &sent, const QString &messageUid);
    // A publication on a thread's topic may speak only for the threads that hold that topic, and
    // one on a topic the threads have all left speaks for none.
    bool isForItsTopic(const QString &topic, const Message &message);
    // Subscribes the topic unless the client's table already holds it; the lock is held.
    void takeTopic(const QString &topic);
    // Unsubscribes the topic once no thread holds it; the lock is held.
    void releaseTopicIfUnheld(const QString &topic);

    QPointer<MqttClient> m_client;
    QHash<QString, QString> m_threadTopics;
    // The same table read from topic to thread uids; several threads may share a topic.
    QMultiHash<QString, QString> m_topicThreads;
    // Thread topics unsubscribed because no thread holds them any more.
    QSet<QString> m_releasedTopics;
    QSet<QString> m_readReceiptsSent;
    QSet<QString> m_deliveredReceiptsSent;
    QMutex m_mutex;
};

} // namespace Zorvanta
