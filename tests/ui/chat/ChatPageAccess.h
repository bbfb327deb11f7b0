#pragma once

#include "ui/chat/ChatPage.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ThreadListItem.h"
#include "ui/common/ElidedLabel.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QToolButton>

#include <optional>

// Reaches the chat page's members for tests; the page names this class its friend.
class ChatPageAccess
{
public:
    explicit ChatPageAccess(ChatPage &page) : m_page(page) {}

    QSplitter *mainSplitter() const { return m_page.m_mainSplitter; }
    QSplitter *inputSplitter() const { return m_page.m_inputSplitter; }
    QWidget *threadPanel() const { return m_page.m_threadPanel; }
    QListWidget *threadList() const { return m_page.m_threadList; }
    QWidget *chatPanel() const { return m_page.m_chatPanel; }
    QWidget *chatHeader() const { return m_page.m_chatHeader; }
    QTextEdit *inputEdit() const { return m_page.m_inputEdit; }
    QPushButton *sendButton() const { return m_page.m_sendButton; }
    // The boxes and dialogs the page runs: its own until a test replaces them.
    const ChatPage::Prompts &prompts() const { return m_page.m_prompts; }
    QScrollArea *chatScrollArea() const { return m_page.m_chatScrollArea; }
    QWidget *messagesContainer() const { return m_page.m_messagesContainer; }
    QVBoxLayout *messagesLayout() const { return m_page.m_messagesLayout; }
    QLabel *chatTitleLabel() const { return m_page.m_chatTitleLabel; }
    QLabel *headerAvatarLabel() const { return m_page.m_headerAvatarLabel; }
    QLineEdit *searchEdit() const { return m_page.m_searchEdit; }
    // Whether the search box shows its clear button (ⓧ). It fades out once the box is empty, and
    // one emptied while the window was hidden stays in place, drawn transparent.
    bool searchClearShown() const
    {
        for (QToolButton *button : m_page.m_searchEdit->findChildren<QToolButton *>()) {
            if (button->defaultAction()
                && button->defaultAction()->objectName() == QLatin1String("_q_qlineeditclearaction"))
                return button->isVisible() && button->property("opacity").toReal() > 0;
        }
        return false;
    }
    QLabel *emptyStateLabel() const { return m_page.m_emptyStateLabel; }
    QWidget *inputContainer() const { return m_page.m_inputContainer; }
    QVBoxLayout *inputLayout() const { return m_page.m_inputLayout; }
    QLabel *titleLabel() const { return m_page.m_titleLabel; }
    bool inputHeightRestored() const { return m_page.m_inputHeightRestored; }
    ScreenshotWidget *screenshotWidget() const { return m_page.m_screenshotWidget; }
    // The input toolbar's button with that tooltip ("表情", "文件", "图片", "截图", "语音", "更多").
    QPushButton *toolButton(const QString &tooltip) const
    {
        for (QPushButton *button : m_page.m_inputContainer->findChildren<QPushButton *>()) {
            if (button->toolTip() == tooltip)
                return button;
        }
        return nullptr;
    }

    Zorvanta::UserPtr &currentUser() { return m_page.m_currentUser; }
    Zorvanta::ThreadPtr &currentThread() { return m_page.m_currentThread; }
    QList<Zorvanta::ThreadPtr> &threads() { return m_page.m_threads; }
    QList<Zorvanta::ThreadPtr> &filteredThreads() { return m_page.m_filteredThreads; }
    bool &isLastPage() { return m_page.m_isLastPage; }
    bool &isLoadingMore() { return m_page.m_isLoadingMore; }
    int &currentPage() { return m_page.m_currentPage; }
    int &totalThreads() { return m_page.m_totalThreads; }
    Zorvanta::ThreadPtr &pendingThread() { return m_page.m_pendingThread; }
    QListWidgetItem *loadMoreItem() const { return m_page.m_loadMoreItem; }
    QPushButton *loadMoreButton() const { return m_page.m_loadMoreButton; }
    QLabel *loadingLabel() const { return m_page.m_loadingLabel; }
    QHash<QString, QString> subscribedTopics() const { return m_page.m_subscribedTopics; }
    QHash<QString, MessageBubble *> bubblesByUid() const { return m_page.m_bubblesByUid; }
    QDateTime lastMessageTime() const { return m_page.m_lastMessageTime; }
    Zorvanta::MessagePtr quotedMessage() const { return m_page.m_quotedMessage; }
    QWidget *quoteBar() const { return m_page.m_quoteBar; }
    ElidedLabel *quoteLabel() const { return m_page.m_quoteLabel; }
    QPushButton *quoteCloseButton() const { return m_page.m_quoteCloseButton; }

    void loadThreads() { m_page.loadThreads(); }
    void loadMoreThreads() { m_page.loadMoreThreads(); }
    void updateThreadList() { m_page.updateThreadList(); }
    void filterThreads(const QString &text) { m_page.filterThreads(text); }
    void selectThread(const Zorvanta::ThreadPtr &thread) { m_page.selectThread(thread); }
    void toggleThreadTop(const Zorvanta::ThreadPtr &thread) { m_page.toggleThreadTop(thread); }
    void toggleThreadMute(const Zorvanta::ThreadPtr &thread) { m_page.toggleThreadMute(thread); }
    // A message as the MQTT handler or the sending code hands it to the thread list.
    void followThreadMessage(const Zorvanta::MessagePtr &message) { m_page.followThreadMessage(message); }
    void maybeAddTimeSeparator(const QDateTime &time) { m_page.maybeAddTimeSeparator(time); }
    void startQuoteReply(const Zorvanta::MessagePtr &message) { m_page.startQuoteReply(message); }
    void onBubbleQuoteRequested(const Zorvanta::MessagePtr &message) { m_page.onBubbleQuoteRequested(message); }
    void sendOutgoingMessage(const QString &type, const QJsonValue &content, const QString &text)
    {
        m_page.sendOutgoingMessage(type, content, text);
    }
    void sendOutgoingMessage(const Zorvanta::ThreadPtr &thread, const Zorvanta::UserPtr &user,
                             const QString &type, const QJsonValue &content, const QString &text)
    {
        m_page.sendOutgoingMessage(thread, user, type, content, text);
    }
    bool sendMqttMessage(const QString &content, const QString &type, const QString &uid,
                         const QString &createdAt)
    {
        return m_page.sendMqttMessage(content, type, uid, createdAt);
    }
    void updateMessageStatusLocally(const QString &uid, Zorvanta::MessageStatus status)
    {
        m_page.updateMessageStatusLocally(uid, status);
    }
    static QJsonObject buildOutgoingMessageJson(const Zorvanta::ThreadPtr &thread, const Zorvanta::UserPtr &user,
                                                const QString &uid, const QString &type,
                                                const QJsonValue &content, const QString &createdAt)
    {
        return ChatPage::buildOutgoingMessageJson(thread, user, uid, type, content, createdAt);
    }
    // The chat view top to bottom: a bubble as its message uid, a time separator as "| <text>".
    QStringList chatOutline() const
    {
        QStringList outline;
        for (int i = 0; i < m_page.m_messagesLayout->count(); ++i) {
            QWidget *widget = m_page.m_messagesLayout->itemAt(i)->widget();
            if (auto *bubble = qobject_cast<MessageBubble *>(widget))
                outline << bubble->message()->uid;
            else if (auto *label = qobject_cast<QLabel *>(widget))
                outline << QStringLiteral("| ") + label->text();
        }
        return outline;
    }
    QList<MessageBubble *> bubbles() const
    {
        QList<MessageBubble *> result;
        for (int i = 0; i < m_page.m_messagesLayout->count(); ++i) {
            if (auto *bubble = qobject_cast<MessageBubble *>(m_page.m_messagesLayout->itemAt(i)->widget()))
                result << bubble;
        }
        return result;
    }
    MessageBubble *bubble(const QString &uid) const { return m_page.m_bubblesByUid.value(uid); }
    const ThreadSessionState &session() const { return m_page.m_session; }
    bool catchingUp() const { return m_page.m_catchingUp; }
    static constexpr int CatchUpPauseMs = ChatPage::CatchUpPauseMs;
    static constexpr int BubblesKept = ChatPage::BubblesKept;
    static constexpr int SliceMs = ChatPage::SliceMs;
    static constexpr int MinBubblesPerSlice = ChatPage::MinBubblesPerSlice;
    // Appended and not in the view yet.
    int arrivingCount() const { return int(m_page.m_arrivingMessages.size()); }
    static constexpr int RereadsAtOnce = ChatPage::RereadsAtOnce;
    // Threads still to be read again, asked for or not.
    qsizetype rereadsPending() const { return m_page.m_rereads.size(); }

    // A pin or mute going on for the thread: what it shows meanwhile; none when nothing is.
    std::optional<bool> flagGoingOn(ThreadFlagRequests::Flag flag, const QString &uid) const
    {
        return m_page.m_flagRequests.shown(flag, uid);
    }

    // The row widgets of the thread list, top to bottom, without the load-more row.
    QList<ThreadListItem *> rows() const
    {
        QList<ThreadListItem *> result;
        for (int i = 0; i < m_page.m_threadList->count(); ++i) {
            if (auto *row = qobject_cast<ThreadListItem *>(m_page.m_threadList->itemWidget(m_page.m_threadList->item(i))))
                result << row;
        }
        return result;
    }
    // The uids the rows show, top to bottom.
    QStringList rowUids() const
    {
        QStringList uids;
        for (ThreadListItem *row : rows())
            uids << row->thread()->uid;
        return uids;
    }

    // The line under the title of the thread's row: its newest message, or its draft.
    QString rowPreview(const QString &threadUid) const
    {
        for (ThreadListItem *row : rows()) {
            if (row->thread()->uid == threadUid)
                return row->findChild<QLabel *>(QStringLiteral("messageLabel"))->text();
        }
        return QStringLiteral("(no row)");
    }

    // The input's keyboard shortcuts, in the order they were made.
    QList<QShortcut *> inputShortcuts() const
    {
        return m_page.m_inputEdit->findChildren<QShortcut *>(QString(), Qt::FindDirectChildrenOnly);
    }

private:
    ChatPage &m_page;
};
