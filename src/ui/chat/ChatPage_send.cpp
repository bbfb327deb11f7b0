// Sending: the outgoing message JSON, MQTT while connected, REST otherwise; the outcome on the
// bubble; quoting.
#include "ui/chat/ChatPage.h"

#include "core/Config.h"
#include "core/Helpers.h"
#include "core/LogWindow.h"
#include "core/Theme.h"
#include "mqtt/MqttClient.h"
#include "mqtt/ProtobufWrapper.h"
#include "network/MessageApi.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/ChatPageStyles.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/MessagePreview.h"
#include "ui/chat/ThreadListItem.h"
#include "ui/common/ElidedLabel.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTextCursor>
#include <QTextEdit>
#include <QUuid>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");

// Cuts only the copy sendOutgoingMessage writes to the log; the message keeps its full content.
constexpr int LoggedContentLength = 120;
// Two limits work together: the quoted text is cut to this length first, then the label cuts name
// and text together to QuoteBarLines lines.
constexpr int QuotePreviewLength = 60;
constexpr int QuoteBarLines = 2;

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The content as it travels in a text field: an object as its compact JSON text.
QString contentText(const QJsonValue &content)
{
    // A value that is neither object nor string, such as a number, an array or null, comes out as
    // an empty string.
    return content.isObject() ? compact(content.toObject()) : content.toString();
}

} // namespace

void ChatPage::onSendMessage()
{
    if (!m_currentThread || !m_currentUser) {
        LogWindow::warning(Category, QStringLiteral("无法发送消息：未选择会话或未登录"));
        return;
    }
    // Trimmed before the check, so input of blanks and line breaks alone is refused, and blanks
    // around a real text are not sent.
    const QString text = m_inputEdit->toPlainText().trimmed();
    if (text.isEmpty()) {
        LogWindow::warning(Category, QStringLiteral("无法发送消息：消息内容为空"));
        return;
    }
    // Cleared only once the checks have passed: a refused send leaves the input as it was. The
    // outcome of the send does not bring the text back; it shows on the message's status.
    m_inputEdit->setInputText(QString());
    // Held before the quote is ended below, so the choice between QUOTATION and TEXT still knows
    // what was quoted.
    const MessagePtr quoted = m_quotedMessage;
    // The send ends the quote, or the word that its message was taken back.
    cancelQuoteReply();
    if (quoted) {
        // The quotation carries its own copy of the quoted preview and sender beside the reply
        // text. Being an object, it stays one over REST and becomes JSON text over MQTT.
        const QJsonObject quotation{
            {QStringLiteral("quotedContent"), MessagePreview::quoted(*quoted)},
            {QStringLiteral("quotedSenderName"), quoted->userName},
            {QStringLiteral("quotedSenderUid"), quoted->userUid},
            {QStringLiteral("content"), text},
        };
        sendOutgoingMessage(QStringLiteral("QUOTATION"), quotation, text);
        return;
    }
    sendOutgoingMessage(QStringLiteral("TEXT"), QJsonValue(Message::textContent(text)), text);
}

void ChatPage::onMessageReturnPressed()
{
    onSendMessage();
}

// Fixes the open thread and the user at the moment of the call; the other overload then works on
// these two, whatever thread is open.
void ChatPage::sendOutgoingMessage(const QString &type, const QJsonValue &content, const QString &text)
{
    if (!m_currentThread || !m_currentUser) {
        LogWindow::warning(Category, QStringLiteral("无法发送消息：未选择会话或未登录"));
        return;
    }
    sendOutgoingMessage(m_currentThread, m_currentUser, type, content, text);
}

// Builds the JSON, makes the local message as SENDING, then takes exactly one way: MQTT when
// connected, else REST, else straight to FAILED. The thread need not be the open one.
void ChatPage::sendOutgoingMessage(const ThreadPtr &thread, const UserPtr &user, const QString &type,
                                   const QJsonValue &content, const QString &text)
{
    Q_UNUSED(text) // stands for the message where a text is needed; nothing here needs one
    if (!thread || !user) {
        LogWindow::warning(Category, QStringLiteral("无法发送消息：未选择会话或未登录"));
        return;
    }
    // This uid ties everything together: it goes into the JSON, names the local message and is
    // what the outcome is looked up by, also when the REST answer comes much later.
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // One moment serves both: the JSON gets it as local time cut to whole seconds, the local
    // message keeps the full value.
    const QDateTime now = QDateTime::currentDateTime();
    const QString createdAt = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString asText = contentText(content);
    LogWindow::info(Category, QStringLiteral("发送消息: threadUid=%1, type=%2, content=%3")
                                  .arg(thread->uid, type, Helpers::leftCharacterSafe(asText, LoggedContentLength)));
    const QJsonObject json = buildOutgoingMessageJson(thread, user, uid, type, content, createdAt);

    {
        // Made before anything is sent: MQTT reports its outcome within this same call, and an
        // outcome whose uid finds no known message is dropped.
        auto message = MessagePtr::create(uid);
        message->setType(type);
        message->setStatus(QStringLiteral("SENDING"));
        if (content.isObject())
            message->setContent(content.toObject());
        else
            message->setContent(content.toString());
        // Read back from the JSON rather than from the user, so the bubble shows the same name
        // that is sent, including the fallback from nickname to username.
        message->userUid = json.value(QLatin1String("userUid")).toString();
        message->userName = json.value(QLatin1String("userName")).toString();
        message->userAvatar = json.value(QLatin1String("userAvatar")).toString();
        message->threadUid = thread->uid;
        message->createdAt = now;
        message->extra = json.value(QLatin1String("extra")).toString();
        // Compared by uid, so another object for the same thread still counts as open. A send to a
        // thread not open adds no bubble here, but is followed below all the same.
        if (m_currentThread && m_currentThread->uid == thread->uid)
            appendMessage(message);
        followThreadMessage(message);
    }

    // Once connected, MQTT is the only way tried: a publish that fails marks the message FAILED
    // and does not go on to REST.
    if (m_mqttClient && m_mqttClient->isConnected()) {
        // SENT rests on publish returning true alone; no answer from the other side is awaited.
        if (publishMessageJson(json, thread))
            updateMessageStatusLocally(uid, MessageStatus::SENT);
        else
            markMessageFailed(uid);
        return;
    }
    if (m_messageApi) {
        LogWindow::info(Category, QStringLiteral("MQTT未连接，使用REST API发送消息"));
        SendMessageRequest request;
        // The JSON goes as built, so object content stays a nested object here, unlike over MQTT.
        request.json = compact(json);
        // The answer may come after the page is gone: the pointer is then null, the result is
        // still logged, and no member is touched.
        QPointer<ChatPage> self(this);
        m_messageApi->sendMessage(request, [self, uid](const MessagePtr &sent) {
            if (sent)
                LogWindow::info(Category, QStringLiteral("消息发送成功: uid=%1").arg(sent->uid));
            else
                LogWindow::warning(Category, QStringLiteral("发送消息失败：返回的消息为空"));
            if (!self)
                return;
            if (sent)
                self->updateMessageStatusLocally(uid, MessageStatus::SENT);
            else
                self->markMessageFailed(uid);
        });
        return;
    }
    LogWindow::warning(Category, QStringLiteral("未设置 MessageApi，仅本地显示消息"));
    markMessageFailed(uid);
}

// Publishes to the open thread and reports the result only: no local message is made and no status
// changes, so both are left to the caller, who also supplies the uid and time.
bool ChatPage::sendMqttMessage(const QString &content, const QString &type, const QString &uid,
                               const QString &createdAt)
{
    if (!m_mqttClient) {
        LogWindow::warning(Category, QStringLiteral("MqttClient 未设置，无法发送消息"));
        return false;
    }
    if (!m_currentThread || !m_currentUser) {
        LogWindow::warning(Category, QStringLiteral("无法发送MQTT消息：未选择会话或未登录"));
        return false;
    }
    return publishMessageJson(
        buildOutgoingMessageJson(m_currentThread, m_currentUser, uid, type, QJsonValue(content), createdAt),
        m_currentThread);
}

bool ChatPage::publishMessageJson(const QJsonObject &json, const ThreadPtr &thread)
{
    if (!m_mqttClient || !thread)
        return false;
    // Over MQTT the content always travels as text.
    QJsonObject message = json;
    // A QUOTATION's object turns into one string such as {"content":"ok",...}; plain text passes
    // unchanged. It replaces the object in the copy, so the JSON fallback below carries text too.
    const QString content = contentText(json.value(QLatin1String("content")));
    message.insert(QStringLiteral("content"), content);
    // Reads the copy, not the argument, and gives an empty string for a missing key, so the
    // serializer gets an empty field rather than a failure.
    const auto text = [&message](const char *key) { return message.value(QLatin1String(key)).toString(); };
    LogWindow::info(Category, QStringLiteral("通过MQTT发送消息: threadUid=%1, type=%2, content=%3")
                                  .arg(thread->uid, text("type"), content));

    const QJsonObject threadObject = message.value(QLatin1String("thread")).toObject();
    const QJsonObject userObject = message.value(QLatin1String("user")).toObject();
    const auto field = [](const QJsonObject &object, const char *key) {
        return object.value(QLatin1String(key)).toString();
    };
    ProtobufWrapper wrapper;
    QByteArray payload = wrapper.serializeMessage(
        text("uid"), text("type"), content, text("status"), text("createdAt"), field(threadObject, "uid"),
        field(threadObject, "topic"), field(threadObject, "type"), field(userObject, "uid"),
        field(userObject, "nickname"), field(userObject, "avatar"), field(userObject, "type"), text("channel"),
        text("extra"));
    // An empty payload means the wrapper produced nothing; the same message then goes to the same
    // topic as compact JSON, so a receiver can meet either form.
    if (payload.isEmpty())
        payload = QJsonDocument(message).toJson(QJsonDocument::Compact);

    const QString topic = threadTopic(*thread);
    if (!m_mqttClient->publish(topic, payload, 0, false)) {
        LogWindow::warning(Category, QStringLiteral("MQTT消息发送失败: %1").arg(topic));
        return false;
    }
    LogWindow::debug(Category, QStringLiteral("MQTT消息已发送到topic: %1").arg(topic));
    return true;
}

// Accepts a null thread or user by leaving their keys out. The JSON is a snapshot: later status
// changes reach the local message, not this object.
QJsonObject ChatPage::buildOutgoingMessageJson(const ThreadPtr &thread, const UserPtr &user, const QString &uid,
                                               const QString &type, const QJsonValue &content,
                                               const QString &createdAt)
{
    QJsonObject extra;
    // The thread's own organisation goes before the configured one; with neither, extra is still
    // sent, as "{}".
    if (thread && !thread->orgUid.isEmpty()) {
        extra.insert(QStringLiteral("orgUid"), thread->orgUid);
    } else {
        const QString orgUid = Config::instance()->getOrgUid();
        if (!orgUid.isEmpty())
            extra.insert(QStringLiteral("orgUid"), orgUid);
    }

    QJsonObject threadObject;
    if (thread) {
        QJsonObject peer;
        // Empty values leave no key: a peer with only a uid gives {"uid":...}, and one with
        // nothing leaves "user" out of the thread altogether.
        const auto addPeer = [&peer](const char *key, const QString &value) {
            if (!value.isEmpty())
                peer.insert(QLatin1String(key), value);
        };
        addPeer("uid", thread->userUid);
        addPeer("nickname", thread->userNickname);
        addPeer("avatar", thread->userAvatar);
        threadObject.insert(QStringLiteral("uid"), thread->uid);
        threadObject.insert(QStringLiteral("type"), thread->getTypeString());
        threadObject.insert(QStringLiteral("topic"), thread->topic);
        if (!peer.isEmpty())
            threadObject.insert(QStringLiteral("user"), peer);
    }

    QJsonObject userObject;
    // Worked out once for both places that carry it, the user object and the top-level userName,
    // so they cannot differ.
    const QString userName = user ? (user->nickname.isEmpty() ? user->username : user->nickname) : QString();
    if (user) {
        userObject.insert(QStringLiteral("uid"), user->uid);
        userObject.insert(QStringLiteral("nickname"), userName);
        userObject.insert(QStringLiteral("avatar"), user->avatar);
        userObject.insert(QStringLiteral("type"), user->getTypeString());
    }

    QJsonObject json{
        {QStringLiteral("uid"), uid},
        {QStringLiteral("type"), type},
        {QStringLiteral("status"), QStringLiteral("SENDING")},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("channel"), QStringLiteral("HTTP")},
        {QStringLiteral("content"), content},
    };
    if (thread)
        json.insert(QStringLiteral("threadUid"), thread->uid);
    if (user) {
        json.insert(QStringLiteral("userUid"), user->uid);
        json.insert(QStringLiteral("userName"), userName);
        json.insert(QStringLiteral("userAvatar"), user->avatar);
    }
    if (!threadObject.isEmpty())
        json.insert(QStringLiteral("thread"), threadObject);
    if (!userObject.isEmpty())
        json.insert(QStringLiteral("user"), userObject);
    // Stored as JSON text inside the JSON, not as a nested object: the local message and the MQTT
    // fields read it with toString, which would give an empty string for an object.
    json.insert(QStringLiteral("extra"), compact(extra));
    return json;
}

namespace {

// Receipts only move a message forward; FAILED and RECALLED stand outside the order.
int statusRank(MessageStatus status)
{
    switch (status) {
    case MessageStatus::SENDING:
        return 0;
    case MessageStatus::SENT:
        return 1;
    case MessageStatus::DELIVERED:
        return 2;
    case MessageStatus::READ:
        return 3;
    // Below every ordered status: a FAILED message still takes a later SENT, while FAILED passed
    // to updateMessageStatusLocally is refused for a SENDING one. Hence markMessageFailed sets it
    // directly.
    default:
        return -1;
    }
}

} // namespace

void ChatPage::updateMessageStatusLocally(const QString &messageUid, MessageStatus status)
{
    // Also a message not shown (yet, or any more): the thread shown again, it shows the status.
    const MessagePtr message = knownMessage(messageUid);
    // Outcomes and receipts may come out of order: a SENT (1) reaching a message already DELIVERED
    // (2) is ignored. Equal ranks pass and merely refresh the bubble.
    if (!message || statusRank(status) < statusRank(message->status))
        return;
    message->status = status;
    MessageBubble *bubble = m_bubblesByUid.value(messageUid);
    // The bubble found by uid must hold this very object; one built on another object with the
    // same uid is not redrawn from this one.
    if (bubble && bubble->message() == message)
        bubble->updateMessage(message);
}

void ChatPage::markMessageFailed(const QString &messageUid)
{
    const MessagePtr message = knownMessage(messageUid);
    // Only a message still SENDING can fail: if a receipt has already moved it to SENT or further,
    // a late REST failure changes nothing.
    if (!message || message->status != MessageStatus::SENDING)
        return;
    message->status = MessageStatus::FAILED;
    MessageBubble *bubble = m_bubblesByUid.value(messageUid);
    if (bubble && bubble->message() == message)
        bubble->updateMessage(message);
}

// An empty draftThreadUid means the open input; otherwise the quote goes into that thread's kept
// draft. False tells the caller the quote was not taken.
bool ChatPage::onBubbleQuoteRequested(const MessagePtr &message, const QString &draftThreadUid)
{
    // A thread gone from the list (a group left) keeps no draft.
    if (!message || (!draftThreadUid.isEmpty() && !m_threadsByUid.contains(draftThreadUid)))
        return false;
    LogWindow::info(Category, QStringLiteral("引用回复消息: %1").arg(message->uid));
    if (draftThreadUid.isEmpty()) {
        startQuoteReply(message);
    } else {
        // Read, changed and written back, so text already typed in that draft stays and only its
        // quote is replaced.
        ThreadSessionState::Draft draft = m_session.draft(draftThreadUid);
        draft.quoted = message;
        keepDraft(draftThreadUid, draft);
    }
    return true;
}

void ChatPage::startQuoteReply(const MessagePtr &message)
{
    if (!message)
        return;
    showQuoteBar(message);
    // Focus is taken only here, on the user's own request; restoreDraft shows the bar without it.
    m_inputEdit->setFocus(Qt::OtherFocusReason);
}

// The message must not be null: it is dereferenced at once, and the callers check first.
void ChatPage::showQuoteBar(const MessagePtr &message)
{
    m_quotedMessage = message;
    const QString preview =
        Helpers::elideCharacterSafe(MessagePreview::quoted(*message), QuotePreviewLength, QStringLiteral("..."));
    const QString sender = BubbleRender::shownName(message->userName);
    // Both parts go in by one arg call, so a "%2" inside a name stays as typed. The lead covers
    // the name alone: "Anna: hi" has a lead of 4.
    showInQuoteBar(QStringLiteral("%1: %2").arg(sender, preview), int(sender.size()));
}

void ChatPage::showQuoteRecalled()
{
    // The reply goes on without the quote, and the user sees why it went.
    m_quotedMessage.reset();
    // With m_quotedMessage empty, the next send goes out as TEXT although the bar is still shown.
    showInQuoteBar(QStringLiteral("引用的消息已撤回"), 0);
}

// The bar is built on first use and reused after that, so its button is connected and its place in
// the layout taken just once.
void ChatPage::showInQuoteBar(const QString &text, int leadLength)
{
    if (!m_quoteBar) {
        m_quoteBar = new QWidget(m_chatPanel);
        m_quoteBar->setObjectName(QStringLiteral("quoteBar"));
        m_quoteBar->setStyleSheet(ChatPageStyles::quoteBar(Theme::isDarkTheme()));
        auto *layout = new QHBoxLayout(m_quoteBar);
        layout->setContentsMargins(12, 6, 12, 6);
        // The sender's name and text come from the peer: shown as typed, never read as markup,
        // in whole lines that end with "…" where they were cut, however long the name.
        m_quoteLabel = new ElidedLabel(m_quoteBar);
        m_quoteLabel->setMaximumLines(QuoteBarLines);
        m_quoteLabel->setStyleSheet(ChatPageStyles::quoteText(Theme::isDarkTheme()));
        layout->addWidget(m_quoteLabel, 1);
        m_quoteCloseButton = new QPushButton(QStringLiteral("×"), m_quoteBar);
        m_quoteCloseButton->setFixedSize(20, 20);
        m_quoteCloseButton->setCursor(Qt::PointingHandCursor);
        m_quoteCloseButton->setStyleSheet(ChatPageStyles::quoteCloseButton(Theme::isDarkTheme()));
        layout->addWidget(m_quoteCloseButton, 0, Qt::AlignTop);
        connect(m_quoteCloseButton, &QPushButton::clicked, this, [this] { cancelQuoteReply(); });
        if (m_inputLayout)
            m_inputLayout->insertWidget(0, m_quoteBar);
    }
    m_quoteLabel->setText(text);
    m_quoteLabel->setLeadLength(leadLength);
    m_quoteBar->show();
    // Comes last: room is given only to a bar that is not hidden, and its height depends on the
    // text just set.
    fitInputToQuoteBar();
}

void ChatPage::keepOpenDraft()
{
    if (m_currentThread)
        keepDraft(m_currentThread->uid, {m_inputEdit->toPlainText(), m_quotedMessage});
}

void ChatPage::keepDraft(const QString &threadUid, const ThreadSessionState::Draft &draft)
{
    m_session.keepDraft(threadUid, draft);
    // The row is given what the session now holds, read back through rowDraft, so an empty draft
    // clears its mark.
    if (ThreadListItem *row = threadRow(threadUid))
        row->setDraft(rowDraft(threadUid));
}

void ChatPage::restoreDraft(const QString &threadUid)
{
    const ThreadSessionState::Draft draft = m_session.takeDraft(threadUid);
    m_inputEdit->setInputText(draft.text);
    m_inputEdit->moveCursor(QTextCursor::End);
    // A quote wins over the recalled notice, so a quote added to a draft after a recall is the one
    // shown. The last branch clears what the thread open before may have left in the bar.
    if (draft.quoted)
        showQuoteBar(draft.quoted);
    else if (draft.quoteRecalled)
        showQuoteRecalled();
    else
        cancelQuoteReply();
    // The text now stands in the input, so the row stops showing it as a draft.
    if (ThreadListItem *row = threadRow(threadUid))
        row->setDraft(std::nullopt);
}

// No value means no draft at all; otherwise only the text is given, without the quote.
std::optional<QString> ChatPage::rowDraft(const QString &threadUid) const
{
    const ThreadSessionState::Draft draft = m_session.draft(threadUid);
    if (draft.isEmpty())
        return std::nullopt;
    return draft.text;
}

void ChatPage::fitInputToQuoteBar()
{
    // Both sizes are indexed below, so the splitter must already hold the chat view and the input.
    if (!m_inputContainer || !m_inputSplitter || m_inputSplitter->count() < 2)
        return;
    // The bar takes its room from the chat view: the input keeps the height the user gave it.
    int room = 0;
    if (m_quoteBar && !m_quoteBar->isHidden()) {
        // As tall as its text wraps at the width the input area gives it.
        const QMargins margins = m_inputLayout->contentsMargins();
        const int width = m_inputContainer->width() - margins.left() - margins.right();
        room = (m_quoteBar->hasHeightForWidth() ? m_quoteBar->heightForWidth(width)
                                                : m_quoteBar->sizeHint().height())
             + m_inputLayout->spacing();
    }
    // Only the difference from the room already given is moved, so repeated calls do not add up. A
    // bar of 40 with spacing 8 turns sizes 500/150 into 452/198; hidden again, the change is -48
    // and they return to 500/150.
    const int change = room - m_quoteBarRoom;
    if (change == 0)
        return;
    // saveInputHeight subtracts this from the input's size, so it must match the room really
    // given.
    m_quoteBarRoom = room;
    // The limits move before the sizes: the splitter keeps its widgets within them, and an input
    // already at its maximum could not grow by the bar's room.
    m_inputContainer->setMinimumHeight(InputMinHeight + room);
    m_inputContainer->setMaximumHeight(InputMaxHeight + room);
    QList<int> sizes = m_inputSplitter->sizes();
    sizes[0] -= change;
    sizes[1] += change;
    m_inputSplitter->setSizes(sizes);
}
