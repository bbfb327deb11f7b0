// Bubble actions: recall, favourite, forward (quoting lives with sending).
#include "ui/chat/ChatPage.h"

#include "core/Helpers.h"
#include "core/LogWindow.h"
#include "core/ModalDialog.h"
#include "mqtt/MqttClient.h"
#include "network/HttpClient.h"
#include "network/MessageApi.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/MessagePreview.h"
#include "ui/chat/MessageWindows.h"
#include "ui/chat/ThreadListItem.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <functional>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");
constexpr int FavoriteNameLength = 30;

QString newUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// What a forwarded copy carries: a text as the text content it is shown from, else the
// source's JSON content as it was given, its plain text as a string, or its display text when
// it holds neither.
QJsonValue forwardedContent(const Message &message)
{
    if (message.type == MessageType::TEXT && !message.content.text.isEmpty())
        return Message::textContent(message.content.text);
    if (message.rawContent.isEmpty())
        return message.getContentString();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message.rawContent.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject())
        return document.object();
    if (error.error == QJsonParseError::NoError && document.isArray())
        return document.array();
    return message.rawContent;
}

// Return or Enter in a list takes its chosen row, as a double-click does; with no row chosen the
// key does nothing. Either way it goes no further: a dialog would press its default button.
class ChosenRowOnEnter : public QObject
{
public:
    ChosenRowOnEnter(QListWidget *list, std::function<void(QListWidgetItem *)> take)
        : QObject(list), m_list(list), m_take(std::move(take))
    {
        list->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_list || event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        const QList<QListWidgetItem *> chosen = m_list->selectedItems();
        if (!chosen.isEmpty())
            m_take(chosen.first());
        return true;
    }

private:
    QListWidget *m_list;
    std::function<void(QListWidgetItem *)> m_take;
};

} // namespace

void ChatPage::recallMessage(const MessagePtr &message, const ThreadPtr &thread)
{
    if (!message || !thread || !m_currentUser)
        return;
    LogWindow::info(Category, QStringLiteral("撤回消息: %1").arg(message->uid));
    const bool overMqtt = m_mqttClient && m_mqttClient->isConnected() && !thread->topic.isEmpty();
    if (!overMqtt && !m_messageApi) {
        // Nothing could carry the recall: the message stays as it is.
        LogWindow::warning(Category, QStringLiteral("撤回消息失败，MQTT未连接且未设置 MessageApi: %1").arg(message->uid));
        return;
    }
    const MessageType type = message->type;
    const MessageStatus status = message->status;
    m_session.noteOwnRecall(thread->uid, message->uid);
    if (m_currentThread && m_currentThread->uid == thread->uid) {
        applyRecallLocally(message->uid);
    } else {
        // Its thread was left meanwhile: what still holds the message (a draft's quote, a
        // forward on its way) reads it recalled.
        ThreadSessionState::markRecalled(*message);
        closeWindowsOf(thread->uid, message->uid);
    }
    recallInThreadList(thread->uid, message->uid);
    if (overMqtt) {
        const QJsonObject recall = buildOutgoingMessageJson(thread, m_currentUser, newUid(), QStringLiteral("RECALL"),
                                                            message->uid, nowText());
        if (!publishMessageJson(recall, thread))
            restoreRecalledMessage(message, type, status, QStringLiteral("MQTT发送失败"));
        return;
    }
    QPointer<ChatPage> self(this);
    m_messageApi->recallMessage(
        message->uid,
        [self, message, type, status](bool accepted) {
            if (!accepted && self)
                self->restoreRecalledMessage(message, type, status, QStringLiteral("服务器拒绝撤回"));
        },
        [self, message, type, status](const QString &error) {
            if (self)
                self->restoreRecalledMessage(message, type, status, error);
        });
}

void ChatPage::applyRecallLocally(const QString &messageUid)
{
    // A reply must not carry on the text its writer took back.
    if (m_quotedMessage && m_quotedMessage->uid == messageUid)
        showQuoteRecalled();
    if (m_currentThread)
        closeWindowsOf(m_currentThread->uid, messageUid);
    // A message on its way to the view is built recalled.
    const MessagePtr message = viewMessage(messageUid);
    if (!message)
        return;
    ThreadSessionState::markRecalled(*message);
    rebuildBubble(messageUid);
}

void ChatPage::closeWindowsOf(const QString &threadUid, const QString &messageUid)
{
    dropSearchHits(threadUid, messageUid);
    for (QWidget *opened : MessageWindows::showing(window(), messageUid)) {
        if (threadOf(*MessageWindows::messageOf(opened)) == threadUid)
            opened->close();
    }
}

void ChatPage::restoreRecalledMessage(const MessagePtr &message, MessageType type, MessageStatus status,
                                      const QString &reason)
{
    LogWindow::warning(Category, QStringLiteral("撤回消息失败，已恢复原消息: %1 (%2)").arg(message->uid, reason));
    m_session.withdrawRecall(threadOf(*message), message->uid);
    message->type = type;
    message->status = status;
    // Only its own bubble: a history reloaded meanwhile shows the service's copy.
    const MessageBubble *bubble = m_bubblesByUid.value(message->uid);
    if (bubble && bubble->message() == message)
        rebuildBubble(message->uid);
    // And its row, when it is the thread's newest.
    const ThreadPtr thread = m_threadsByUid.value(message->threadUid);
    if (thread && thread->lastMessage && thread->lastMessage->uid == message->uid) {
        thread->lastMessage->type = type;
        thread->lastMessage->status = status;
        thread->content = MessagePreview::line(*thread->lastMessage);
        if (ThreadListItem *row = threadRow(thread->uid))
            row->setThread(row->thread());
    }
}

void ChatPage::rebuildBubble(const QString &messageUid)
{
    MessageBubble *old = m_bubblesByUid.value(messageUid);
    if (!old || !old->message())
        return;
    const MessagePtr message = old->message();
    int index = m_messagesLayout->indexOf(old);
    if (index < 0)
        index = m_messagesLayout->count() - 1; // before the trailing stretch
    m_messagesLayout->removeWidget(old);
    // Later: the old bubble may be the sender of the signal that started this.
    dropChatWidget(old);
    m_bubblesByUid.remove(messageUid);
    m_messagesLayout->insertWidget(index, createAndWireBubble(message));
}

void ChatPage::onBubbleFavoriteRequested(const MessagePtr &message)
{
    if (!message || !m_httpClient)
        return;
    LogWindow::info(Category, QStringLiteral("收藏消息: %1").arg(message->uid));
    const QString text = message->rawContent.isEmpty() ? message->getContentString() : message->rawContent;
    const QString trimmed = text.trimmed();
    const QString name =
        trimmed.isEmpty() ? QStringLiteral("收藏消息") : Helpers::leftCharacterSafe(trimmed, FavoriteNameLength);
    const QJsonObject sender{{QStringLiteral("uid"), message->userUid},
                             {QStringLiteral("nickname"), message->userName},
                             {QStringLiteral("avatar"), message->userAvatar}};
    const QJsonObject body{
        {QStringLiteral("type"), QStringLiteral("MESSAGE")},
        {QStringLiteral("name"), name},
        {QStringLiteral("content"), text},
        {QStringLiteral("messageType"), message->getTypeString()},
        {QStringLiteral("messageStatus"), message->getStatusString()},
        {QStringLiteral("messageSender"), compact(sender)},
        {QStringLiteral("messageChannel"), QStringLiteral("HTTP")},
        {QStringLiteral("originalMessageUid"), message->uid},
        {QStringLiteral("originalThreadUid"), message->threadUid},
        {QStringLiteral("userUid"), m_currentUser ? m_currentUser->uid : QString()},
        {QStringLiteral("channel"), QStringLiteral("HTTP")},
    };
    m_httpClient->post(
        QStringLiteral("/api/v1/favorite/create"), body,
        [](const QJsonObject &reply) {
            if (reply.value(QLatin1String("code")).toInt(0) == 200)
                LogWindow::info(Category, QStringLiteral("消息收藏成功"));
            else
                LogWindow::warning(Category, QStringLiteral("消息收藏失败: %1")
                                                 .arg(reply.value(QLatin1String("message")).toString()));
        },
        [](const QString &error) { LogWindow::warning(Category, QStringLiteral("消息收藏网络错误: %1").arg(error)); });
}

void ChatPage::onBubbleForwardRequested(const MessagePtr &message)
{
    if (!message)
        return;
    LogWindow::info(Category, QStringLiteral("转发消息: %1").arg(message->uid));
    // The chooser waits for the user in a loop of its own: it runs from the page on a later turn,
    // never inside the bubble or the menu that asked, which the view may drop meanwhile. It
    // forwards the message as it is now, once the user has chosen.
    const ForwardRequest request{message, MessagePtr::create(*message), threadOf(*message), m_currentUser};
    QTimer::singleShot(0, this, [this, request] { chooseForwardTarget(request); });
}

void ChatPage::chooseForwardTarget(const ForwardRequest &request)
{
    // Another user signed in meanwhile: what the previous one chose is not theirs to send.
    if (!isSignedIn(request.user))
        return;
    ModalDialog<QDialog> dialog(new QDialog(this));
    dialog->setWindowTitle(QStringLiteral("选择转发会话"));
    dialog->setFixedSize(360, 480);
    auto *layout = new QVBoxLayout(dialog.get());
    auto *list = new QListWidget(dialog.get());
    list->setSpacing(2);
    auto *cancel = new QPushButton(QStringLiteral("取消"), dialog.get());
    layout->addWidget(list);
    layout->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, dialog.get(), &QDialog::reject);

    // The message's own thread is never a target, whichever is open; the list filter does not apply.
    for (const ThreadPtr &thread : std::as_const(m_threads)) {
        if (thread->uid == request.threadUid)
            continue;
        auto *item = new QListWidgetItem(BubbleRender::shownName(thread->title), list);
        item->setData(Qt::UserRole, thread->uid);
    }
    // The threads may have been reloaded while the dialog ran: the uid is looked up afresh, and
    // the forward itself runs once the dialog's loop is over.
    QString targetUid;
    QDialog *chooser = dialog.get();
    const auto choose = [this, chooser, &targetUid](QListWidgetItem *item) {
        const QString uid = item->data(Qt::UserRole).toString();
        if (!m_threadsByUid.contains(uid))
            return;
        targetUid = uid;
        chooser->accept();
    };
    connect(list, &QListWidget::itemDoubleClicked, chooser, choose);
    new ChosenRowOnEnter(list, choose);
    if (m_prompts.runDialog(chooser) != QDialog::Accepted || targetUid.isEmpty())
        return;
    forwardMessageToThread(request, m_threadsByUid.value(targetUid));
}

bool ChatPage::isSignedIn(const UserPtr &user) const
{
    return user && m_currentUser && m_currentUser->uid == user->uid;
}

bool ChatPage::recalledSince(const ForwardRequest &request)
{
    const MessagePtr &message = request.message;
    if (ThreadSessionState::readsRecalled(*message) || m_session.settle(request.threadUid, message))
        return true;
    // The view may show another record of it by now (a history page came).
    const MessagePtr shown = m_currentThread && m_currentThread->uid == request.threadUid ? viewMessage(message->uid)
                                                                                         : MessagePtr();
    return shown && ThreadSessionState::readsRecalled(*shown);
}

void ChatPage::forwardMessageToThread(const ForwardRequest &request, const ThreadPtr &thread)
{
    if (!thread || !isSignedIn(request.user))
        return;
    // Its writer took it back while the user chose: it reaches no one else.
    if (recalledSince(request)) {
        LogWindow::info(Category, QStringLiteral("消息已撤回，不再转发: %1").arg(request.message->uid));
        m_prompts.warn(this, QStringLiteral("转发失败"), QStringLiteral("消息已撤回，无法转发"));
        return;
    }
    const Message &chosen = *request.chosen;
    const QJsonObject json = buildOutgoingMessageJson(thread, m_currentUser, newUid(), chosen.getTypeString(),
                                                      forwardedContent(chosen), nowText());
    if (m_mqttClient && m_mqttClient->isConnected() && !thread->topic.isEmpty()) {
        if (publishMessageJson(json, thread))
            LogWindow::info(Category, QStringLiteral("消息已转发到会话: %1").arg(BubbleRender::shownName(thread->title)));
        return;
    }
    if (m_messageApi) {
        SendMessageRequest sendRequest;
        sendRequest.json = compact(json);
        m_messageApi->sendMessage(sendRequest, nullptr);
    }
}
