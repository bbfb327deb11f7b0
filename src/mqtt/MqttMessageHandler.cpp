#include "mqtt/MqttMessageHandler.h"

#include "core/FlatJsonObject.h"
#include "mqtt/MqttClient.h"
#include "mqtt/ProtobufWrapper.h"
#include "proto/message.pb.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/stubs/logging.h>

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QUuid>

namespace Zorvanta {

const QString MqttMessageHandler::MESSAGE_TYPE_TEXT = QStringLiteral("TEXT");
const QString MqttMessageHandler::MESSAGE_TYPE_IMAGE = QStringLiteral("IMAGE");
const QString MqttMessageHandler::MESSAGE_TYPE_FILE = QStringLiteral("FILE");
const QString MqttMessageHandler::MESSAGE_TYPE_VIDEO = QStringLiteral("VIDEO");
const QString MqttMessageHandler::MESSAGE_TYPE_VOICE = QStringLiteral("VOICE");
const QString MqttMessageHandler::MESSAGE_TYPE_TYPING = QStringLiteral("TYPING");
const QString MqttMessageHandler::MESSAGE_TYPE_NOTICE = QStringLiteral("NOTICE");
const QString MqttMessageHandler::MESSAGE_TYPE_RECALL = QStringLiteral("RECALL");
const QString MqttMessageHandler::MESSAGE_TYPE_DELIVERED = QStringLiteral("DELIVERED");
const QString MqttMessageHandler::MESSAGE_TYPE_READ = QStringLiteral("READ");

const QString MqttMessageHandler::TOPIC_ORG_PREFIX = QStringLiteral("org/");
const QString MqttMessageHandler::TOPIC_ORG_AGENT_PREFIX = QStringLiteral("org/agent/");
const QString MqttMessageHandler::TOPIC_ORG_WORKGROUP_PREFIX = QStringLiteral("org/workgroup/");
const QString MqttMessageHandler::TOPIC_ORG_ROBOT_PREFIX = QStringLiteral("org/robot/");
const QString MqttMessageHandler::TOPIC_ORG_GROUP_PREFIX = QStringLiteral("org/group/");
const QString MqttMessageHandler::TOPIC_ORG_MEMBER_PREFIX = QStringLiteral("org/member/");
const QString MqttMessageHandler::TOPIC_QUEUE_PREFIX = QStringLiteral("org/queue/");

namespace {

// A set that has grown past this is emptied before the next uid goes in.
constexpr int kMaxRecordedReceipts = 1000;
// Released topics remembered to drop late publications on them; emptied past this.
constexpr int kMaxReleasedTopics = 1000;

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString text(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// A content text that is a JSON object is kept as the object written back in compact form,
// any other text as it came. A text message's content is read as text, as typed.
void setWireContent(Message &message, const QString &content)
{
    if (message.type == MessageType::TEXT) {
        message.setContent(content);
        return;
    }
    FlatJsonObject flat;
    if (flat.read(content) && flat.isCompactForm()) {
        // Already the compact form of the object it holds.
        message.rawContent = content;
        message.content = MessageContent::fromJson(flat);
        return;
    }
    if (mayBeJsonObject(content)) {
        const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8());
        if (doc.isObject()) {
            message.setContent(doc.object());
            return;
        }
    }
    message.setContent(content);
}

} // namespace

MqttMessageHandler::MqttMessageHandler(MqttClient *client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
    if (client) {
        connect(client, &MqttClient::messageReceived, this, &MqttMessageHandler::onMqttMessageReceived);
        connect(client, &MqttClient::connected, this, &MqttMessageHandler::onMqttConnected);
        connect(client, &MqttClient::disconnected, this, &MqttMessageHandler::onMqttDisconnected);
        connect(client, &MqttClient::errorOccurred, this, &MqttMessageHandler::onMqttError);
        connect(client, &MqttClient::subscriptionsCleared, this, &MqttMessageHandler::onMqttSubscriptionsCleared);
    }
}

void MqttMessageHandler::init()
{
    qDebug().noquote() << "MqttMessageHandler initialized";
}

// ---- receiving ----

void MqttMessageHandler::onMqttMessageReceived(QString topic, QByteArray payload)
{
    qDebug().noquote() << "MQTT message received, topic:" << topic << "size:" << payload.size();

    const MessagePtr message = deserializeMessage(payload);
    if (message->uid.isEmpty()) {
        qWarning().noquote() << "Failed to deserialize message";
        return;
    }
    if (!isForItsTopic(topic, *message))
        return;

    switch (message->type) {
    case MessageType::TYPING:
        handleTypingMessage(message);
        break;
    case MessageType::NOTICE:
        handleNoticeMessage(message);
        break;
    case MessageType::RECALL:
        handleRecallMessage(message);
        break;
    case MessageType::DELIVERED:
    case MessageType::READ:
        handleReceiptMessage(message);
        break;
    default:
        handleMessage(message);
        break;
    }
}

bool MqttMessageHandler::isForItsTopic(const QString &topic, const Message &message)
{
    QStringList holders;
    bool released = false;
    {
        QMutexLocker locker(&m_mutex);
        holders = m_topicThreads.values(topic);
        released = m_releasedTopics.contains(topic);
    }
    if (holders.isEmpty() && released && !topic.startsWith(TOPIC_QUEUE_PREFIX)) {
        // Still on its way when the topic was unsubscribed: no thread listens there any more.
        qDebug().noquote() << "Dropped a publication on topic" << topic << "that no thread holds any more";
        return false;
    }
    // The queue topic and topics no thread holds carry messages of any thread.
    if (holders.isEmpty() || holders.contains(message.threadUid))
        return true;
    // Whoever may publish on one thread's topic must not write into another conversation.
    qWarning().noquote() << "Dropped a publication on topic" << topic << "of thread" << holders.join(QLatin1Char(','))
                         << "naming thread" << message.threadUid;
    return false;
}

MessagePtr MqttMessageHandler::fromProtobuf(const QByteArray &payload, bool *ok)
{
    // The parsed fields live only for this call: an arena on the stack spares the allocator.
    alignas(8) char block[2048];
    google::protobuf::ArenaOptions options;
    options.initial_block = block;
    options.initial_block_size = sizeof block;
    google::protobuf::Arena arena(options);
    auto &pb = *google::protobuf::Arena::CreateMessage<zorvanta::protobuf::Message>(&arena);
    {
        // Payloads from the network are often not ours; the result reports a failure, the
        // runtime's log need not.
        google::protobuf::LogSilencer quiet;
        *ok = pb.ParseFromArray(payload.constData(), int(payload.size()));
    }
    if (!*ok)
        return {};

    // The record is built straight from the fields, as Message::fromJson would build it from
    // {"uid", "type", "status", "createdAt", "threadUid", "userUid", "userName", "userAvatar",
    // "extra"} and a "content" that is the parsed object when the text is a JSON object and the
    // text itself otherwise (always for a text message). The thread's topic and type, the user's type and the channel are
    // not part of a message record.
    const QDateTime created = Message::parseCreatedAt(text(pb.createdat()));
    auto message = MessagePtr::create(text(pb.uid()), created.isValid() ? created : QDateTime::currentDateTime());
    message->type = Message::stringToType(text(pb.type()));
    message->status = Message::stringToStatus(text(pb.status()));
    setWireContent(*message, text(pb.content()));
    message->threadUid = text(pb.thread().uid());
    message->userUid = text(pb.user().uid());
    message->userName = text(pb.user().nickname());
    message->userAvatar = text(pb.user().avatar());
    message->extra = text(pb.extra());
    return message;
}

MessagePtr MqttMessageHandler::deserializeMessage(const QByteArray &payload)
{
    // Whitespace and "{" are also valid protobuf bytes, so JSON text can pass for a protobuf
    // message with a uid cut from the text: what looks like a JSON object is read as JSON first.
    const bool looksLikeJson = payload.trimmed().startsWith('{');
    QJsonParseError error{};
    QJsonDocument doc;
    if (looksLikeJson) {
        doc = QJsonDocument::fromJson(payload, &error);
        if (error.error == QJsonParseError::NoError)
            return MessagePtr::create(Message::fromJson(doc.object()));
    }

    bool ok = false;
    const MessagePtr message = fromProtobuf(payload, &ok);
    if (ok)
        return message;

    if (!looksLikeJson)
        doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << "Failed to parse message:" << error.errorString();
        return MessagePtr::create();
    }
    return MessagePtr::create(Message::fromJson(doc.object()));
}

void MqttMessageHandler::handleTypingMessage(const MessagePtr &message)
{
    emit typingReceived(message->threadUid, message->userUid);
}

void MqttMessageHandler::handleReceiptMessage(const MessagePtr &message)
{
    const QString messageUid = message->getContentString();
    if (message->type == MessageType::DELIVERED)
        emit deliveredReceiptReceived(message->threadUid, messageUid);
    else if (message->type == MessageType::READ)
        emit readReceiptReceived(message->threadUid, messageUid);
}

void MqttMessageHandler::handleNoticeMessage(const MessagePtr &message)
{
    emit noticeReceived(message->threadUid, message->getContentString());
}

void MqttMessageHandler::handleRecallMessage(const MessagePtr &message)
{
    const QString messageUid = message->getContentString();
    // No message and no writer has a uid this long: such a recall takes nothing back, and
    // whoever received it would keep what it names.
    if (!Message::canBeUid(messageUid) || !Message::canBeUid(message->userUid)) {
        qWarning().noquote() << "Dropped recall naming no message:" << Message::loggedUid(messageUid)
                             << "in thread:" << Message::loggedUid(message->threadUid)
                             << "from:" << Message::loggedUid(message->userUid);
        return;
    }
    qDebug().noquote() << "Received recall for message:" << messageUid << "in thread:"
                       << Message::loggedUid(message->threadUid) << "from:" << message->userUid;
    emit messageRecalled(message->threadUid, messageUid, message->userUid);
}

void MqttMessageHandler::handleMessage(const MessagePtr &message)
{
    qDebug().noquote() << "Handling message:" << Message::loggedUid(message->uid) << "type:" << message->getTypeString();
    emit messageReceived(message);
}

void MqttMessageHandler::onMqttConnected()
{
    qDebug().noquote() << "MQTT connected, resubscribing to threads";
    QMutexLocker locker(&m_mutex);
    if (!m_client)
        return;
    // The client has just subscribed its table again, once per topic: only a topic taken on while
    // no session ran is missing from it. A second SUBSCRIBE would bring a retained message twice.
    const QHash<QString, quint8> subscribed = m_client->subscriptions();
    for (const QString &topic : m_topicThreads.uniqueKeys()) {
        if (subscribed.contains(topic))
            continue;
        m_client->subscribe(topic, 0);
        qDebug().noquote() << "Resubscribed to:" << topic;
    }
}

void MqttMessageHandler::takeTopic(const QString &topic)
{
    m_releasedTopics.remove(topic);
    if (m_client && m_client->isConnected() && !m_client->subscriptions().contains(topic))
        m_client->subscribe(topic, 0);
}

void MqttMessageHandler::releaseTopicIfUnheld(const QString &topic)
{
    // Threads of one group share its topic: the others still listen there.
    if (m_topicThreads.contains(topic))
        return;
    if (m_releasedTopics.size() > kMaxReleasedTopics)
        m_releasedTopics.clear();
    m_releasedTopics.insert(topic);
    // Also while disconnected: the client would otherwise subscribe it again at the next CONNACK.
    if (m_client)
        m_client->unsubscribe(topic);
}

void MqttMessageHandler::onMqttSubscriptionsCleared()
{
    QMutexLocker locker(&m_mutex);
    m_threadTopics.clear();
    m_topicThreads.clear();
    m_releasedTopics.clear();
}

void MqttMessageHandler::onMqttDisconnected()
{
    qDebug().noquote() << "MQTT disconnected";
}

void MqttMessageHandler::onMqttError(QString error)
{
    qWarning().noquote() << "MQTT error:" << error;
}

// ---- sending ----

QString MqttMessageHandler::generateMessageUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

MessagePtr MqttMessageHandler::newOutgoingMessage(MessageType type, const ThreadPtr &thread, const UserPtr &user,
                                                  bool withUserProfile)
{
    auto message = MessagePtr::create(generateMessageUid());
    message->type = type;
    message->status = MessageStatus::SENDING;
    message->threadUid = thread->uid;
    message->userUid = user->uid;
    if (withUserProfile) {
        message->userName = user->nickname;
        message->userAvatar = user->avatar;
    }
    return message;
}

QByteArray MqttMessageHandler::serializeMessage(const Message &message)
{
    const QJsonObject json = message.toJson();
    const QJsonValue contentValue = json.value(QLatin1String("content"));
    const QString content = contentValue.isObject() ? compactJson(contentValue.toObject())
                                                    : message.getContentString();

    ProtobufWrapper wrapper;
    const QByteArray payload = wrapper.serializeMessage(
        message.uid, message.getTypeString(), content, message.getStatusString(),
        message.createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), message.threadUid,
        QString(), QString(), message.userUid, message.userName, message.userAvatar, QString(),
        QStringLiteral("HTTP"), message.extra);
    if (!payload.isEmpty())
        return payload;
    return compactJson(json).toUtf8();
}

bool MqttMessageHandler::publishToThread(const Thread &thread, const QByteArray &payload)
{
    if (!m_client || !m_client->isConnected() || thread.topic.isEmpty())
        return false;
    return m_client->publish(thread.topic, payload, 0, false);
}

void MqttMessageHandler::sendTextMessage(const ThreadPtr &thread, const QString &text, const UserPtr &user)
{
    if (!thread || !user) {
        qWarning().noquote() << "Invalid thread or user for text message";
        return;
    }
    const MessagePtr message = newOutgoingMessage(MessageType::TEXT, thread, user, true);
    message->setContent(text);
    if (publishToThread(*thread, serializeMessage(*message))) {
        message->status = MessageStatus::SENT;
        qDebug().noquote() << "Sent text message:" << message->uid;
    } else {
        qWarning().noquote() << "MQTT not connected or topic is empty";
        message->status = MessageStatus::FAILED;
    }
    emit messageReceived(message);
}

void MqttMessageHandler::sendImageMessage(const ThreadPtr &thread, const QString &imageUrl, const UserPtr &user)
{
    if (!thread || !user)
        return;
    const MessagePtr message = newOutgoingMessage(MessageType::IMAGE, thread, user, true);
    message->content.image.url = imageUrl;
    // The record is kept as built: read back from its flat JSON, the shared "url" would fill every group.
    message->rawContent = compactJson(message->content.toJson());
    if (publishToThread(*thread, serializeMessage(*message))) {
        message->status = MessageStatus::SENT;
        qDebug().noquote() << "Sent image message:" << message->uid;
    } else {
        // An unpublished image must not look as if it were still on its way.
        message->status = MessageStatus::FAILED;
    }
    emit messageReceived(message);
}

void MqttMessageHandler::sendFileMessage(const ThreadPtr &thread, const QString &fileUrl, const QString &fileName,
                                         qint64 fileSize, const UserPtr &user)
{
    if (!thread || !user)
        return;
    const MessagePtr message = newOutgoingMessage(MessageType::FILE, thread, user, true);
    message->content.file.url = fileUrl;
    message->content.file.name = fileName;
    message->content.file.size = fileSize;
    message->rawContent = compactJson(message->content.toJson());
    // Like an image: an unpublished file ends as FAILED, not as "sending" forever.
    message->status = publishToThread(*thread, serializeMessage(*message)) ? MessageStatus::SENT
                                                                          : MessageStatus::FAILED;
    emit messageReceived(message);
}

void MqttMessageHandler::sendTypingMessage(const ThreadPtr &thread, const UserPtr &user)
{
    if (!thread || !user)
        return;
    const MessagePtr message = newOutgoingMessage(MessageType::TYPING, thread, user, false);
    publishToThread(*thread, serializeMessage(*message));
}

bool MqttMessageHandler::receiptWasSent(const QSet<QString> &sent, const QString &messageUid)
{
    QMutexLocker locker(&m_mutex);
    return sent.contains(messageUid);
}

void MqttMessageHandler::recordReceipt(QSet<QString> &sent, const QString &messageUid)
{
    QMutexLocker locker(&m_mutex);
    if (sent.size() > kMaxRecordedReceipts)
        sent.clear();
    sent.insert(messageUid);
}

// Each kind of receipt keeps its own record, and a uid is recorded only once its receipt
// went out: a READ may follow a DELIVERED, and an unpublished receipt may be tried again.
bool MqttMessageHandler::sendReceipt(MessageType type, QSet<QString> &sent, const ThreadPtr &thread,
                                     const QString &messageUid, const UserPtr &user)
{
    if (!thread || !user || receiptWasSent(sent, messageUid))
        return false;
    const MessagePtr message = newOutgoingMessage(type, thread, user, false);
    message->setContent(messageUid);
    if (!publishToThread(*thread, serializeMessage(*message)))
        return false;
    recordReceipt(sent, messageUid);
    return true;
}

void MqttMessageHandler::sendReadReceipt(const ThreadPtr &thread, const QString &messageUid, const UserPtr &user)
{
    if (sendReceipt(MessageType::READ, m_readReceiptsSent, thread, messageUid, user))
        qDebug().noquote() << "Sent read receipt for:" << messageUid;
}

void MqttMessageHandler::sendDeliveredReceipt(const ThreadPtr &thread, const QString &messageUid,
                                              const UserPtr &user)
{
    sendReceipt(MessageType::DELIVERED, m_deliveredReceiptsSent, thread, messageUid, user);
}

void MqttMessageHandler::sendRecallMessage(const ThreadPtr &thread, const QString &messageUid, const UserPtr &user)
{
    if (!thread || !user)
        return;
    const MessagePtr message = newOutgoingMessage(MessageType::RECALL, thread, user, false);
    message->status = MessageStatus::SENT;
    message->setContent(messageUid);
    if (publishToThread(*thread, serializeMessage(*message)))
        qDebug().noquote() << "Sent recall for message:" << messageUid;
}

void MqttMessageHandler::addToSentMessages(const QString &messageUid)
{
    QMutexLocker locker(&m_mutex);
    if (m_readReceiptsSent.size() > kMaxRecordedReceipts)
        m_readReceiptsSent.clear();
    if (m_deliveredReceiptsSent.size() > kMaxRecordedReceipts)
        m_deliveredReceiptsSent.clear();
    m_readReceiptsSent.insert(messageUid);
    m_deliveredReceiptsSent.insert(messageUid);
}

void MqttMessageHandler::subscribeToThread(const QString &threadUid, const QString &topic)
{
    // A thread's topic is where its messages are also published: a filter would take in other
    // topics' traffic, and a publication to it would end the session.
    if (!MqttClient::isTopicName(topic)) {
        qWarning().noquote() << "Thread topic is not a topic name:" << threadUid << topic;
        return;
    }
    QMutexLocker locker(&m_mutex);
    const auto held = m_threadTopics.constFind(threadUid);
    QString previous;
    if (held != m_threadTopics.cend()) {
        previous = held.value();
        m_topicThreads.remove(previous, threadUid);
    }
    m_threadTopics.insert(threadUid, topic);
    m_topicThreads.insert(topic, threadUid);
    if (!previous.isEmpty() && previous != topic)
        releaseTopicIfUnheld(previous);
    const bool connected = m_client && m_client->isConnected();
    takeTopic(topic);
    if (connected)
        qDebug().noquote() << "Subscribed to thread:" << threadUid << "topic:" << topic;
}

void MqttMessageHandler::unsubscribeFromThread(const QString &threadUid)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_threadTopics.find(threadUid);
    if (it == m_threadTopics.end())
        return;
    const QString topic = it.value();
    m_threadTopics.erase(it);
    m_topicThreads.remove(topic, threadUid);
    releaseTopicIfUnheld(topic);
    if (m_client && m_client->isConnected())
        qDebug().noquote() << "Unsubscribed from thread:" << threadUid;
}

void MqttMessageHandler::subscribeToQueue(const QString &queueUid)
{
    const QString topic = TOPIC_QUEUE_PREFIX + queueUid;
    if (m_client && m_client->isConnected() && !m_client->subscriptions().contains(topic)) {
        m_client->subscribe(topic, 0);
        qDebug().noquote() << "Subscribed to queue:" << topic;
    }
}

void MqttMessageHandler::unsubscribeFromQueue()
{
}

} // namespace Zorvanta
