// Thread list: paging, filter, rows, opening a thread, topics, change of user.
#include "ui/chat/ChatPage.h"

#include "core/LogWindow.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttMessageHandler.h"
#include "network/ThreadApi.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/MessageWindows.h"
#include "ui/chat/ThreadListItem.h"
#include "ui/chat/ThreadRowItem.h"
#include "ui/common/PeerFetcher.h"
#include "ui/common/UserWindows.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

const QString LoadMoreButtonSheet = QStringLiteral(
    "QPushButton { background: transparent; color: #06A050; font-size: 14px; border: none;"
    " padding: 8px 16px; border-radius: 4px; }"
    "QPushButton:hover { background: #E8F8F0; }"
    "QPushButton:pressed { background: #D7F0E5; }");

// The widget of the load-more row: "加载中..." while a page is on its way, else the button.
QWidget *loadMoreContainer(QWidget *parent, bool loading, QLabel **label, QPushButton **button)
{
    auto *container = new QWidget(parent);
    // The thread panel's sheet would draw its right border along the row.
    container->setStyleSheet(QStringLiteral("QWidget { border: none; }"));
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->setAlignment(Qt::AlignCenter);
    *label = nullptr;
    *button = nullptr;
    if (loading) {
        *label = new QLabel(QStringLiteral("加载中..."), container);
        (*label)->setAlignment(Qt::AlignCenter);
        (*label)->setStyleSheet(QStringLiteral("color: #888888; font-size: 14px;"));
        layout->addWidget(*label, 0, Qt::AlignCenter);
    } else {
        *button = new QPushButton(QStringLiteral("点击加载更多"), container);
        (*button)->setStyleSheet(LoadMoreButtonSheet);
        (*button)->setCursor(Qt::PointingHandCursor);
        (*button)->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(*button, 0, Qt::AlignCenter);
    }
    return container;
}

ThreadQueryRequest threadPage(int number, int size)
{
    ThreadQueryRequest request;
    request.pageNumber = number;
    request.pageSize = size;
    request.mergeByTopic = true;
    return request;
}

// A refused query comes as a page marked failed; it is a failure like a transport error.
QString refusal(const ThreadPageResult &page)
{
    return page.errorMessage.isEmpty() ? ThreadApi::RefusedWithoutMessage : page.errorMessage;
}

} // namespace

void ChatPage::setThreadApi(ThreadApi *api)
{
    m_threadApi = api;
    LogWindow::info(Category, QStringLiteral("ThreadApi 已设置"));
}

void ChatPage::setMessageApi(MessageApi *api)
{
    m_messageApi = api;
    LogWindow::info(Category, QStringLiteral("MessageApi 已设置"));
}

void ChatPage::setMqttClient(MqttClient *client)
{
    if (m_mqttClient)
        disconnect(m_mqttClient, &MqttClient::connected, this, &ChatPage::sendRereads);
    m_mqttClient = client;
    // Once the client has subscribed its topics again.
    if (client)
        connect(client, &MqttClient::connected, this, &ChatPage::sendRereads,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    LogWindow::info(Category, QStringLiteral("MqttClient 已设置"));
}

void ChatPage::setMessageHandler(MqttMessageHandler *handler)
{
    if (handler == m_messageHandler)
        return;
    // The topics went through the previous handler; the new one has to hear of them all.
    m_subscribedTopics.clear();
    if (m_messageHandler) {
        disconnect(m_messageHandler, &MqttMessageHandler::readReceiptReceived, this, &ChatPage::onReadReceiptReceived);
        disconnect(m_messageHandler, &MqttMessageHandler::deliveredReceiptReceived, this,
                   &ChatPage::onDeliveredReceiptReceived);
        disconnect(m_messageHandler, &MqttMessageHandler::messageRecalled, this, &ChatPage::onMessageRecalled);
        disconnect(m_messageHandler, &MqttMessageHandler::messageReceived, this, &ChatPage::followThreadMessage);
    }
    m_messageHandler = handler;
    // Receipts and recalls the service reports move the open thread's bubbles on; messages
    // move the rows of their threads.
    if (handler) {
        connect(handler, &MqttMessageHandler::readReceiptReceived, this, &ChatPage::onReadReceiptReceived);
        connect(handler, &MqttMessageHandler::deliveredReceiptReceived, this, &ChatPage::onDeliveredReceiptReceived);
        connect(handler, &MqttMessageHandler::messageRecalled, this, &ChatPage::onMessageRecalled);
        connect(handler, &MqttMessageHandler::messageReceived, this, &ChatPage::followThreadMessage);
    }
    LogWindow::info(Category, QStringLiteral("MqttMessageHandler 已设置"));
    for (const ThreadPtr &thread : std::as_const(m_threads))
        subscribeThread(thread);
    subscribeThread(m_currentThread);
}

QString ChatPage::threadTopic(const Thread &thread)
{
    if (!thread.topic.isEmpty())
        return thread.topic;
    return QStringLiteral("/topic/thread/%1/message").arg(thread.uid);
}

bool ChatPage::subscribeThread(const ThreadPtr &thread)
{
    if (!m_messageHandler || !thread || thread->uid.isEmpty())
        return false;
    const QString topic = threadTopic(*thread);
    const auto held = m_subscribedTopics.constFind(thread->uid);
    if (held != m_subscribedTopics.cend() && held.value() == topic)
        return false;
    // A thread that moved to another topic: the handler lets the old one go when no other
    // thread holds it.
    m_subscribedTopics.insert(thread->uid, topic);
    m_messageHandler->subscribeToThread(thread->uid, topic);
    return true;
}

void ChatPage::dropThreadSubscriptions()
{
    for (auto it = m_subscribedTopics.cbegin(); it != m_subscribedTopics.cend(); ++it) {
        if (m_messageHandler)
            m_messageHandler->unsubscribeFromThread(it.key());
        // The handler forgets its table when a session of another user starts; the client's
        // own table would still bring the topic back at the next connection.
        if (m_mqttClient)
            m_mqttClient->unsubscribe(it.value());
    }
    m_subscribedTopics.clear();
}

void ChatPage::setCurrentUser(const UserPtr &user)
{
    const QString newUid = user ? user->uid : QString();
    const QString oldUid = m_currentUser ? m_currentUser->uid : QString();
    if (newUid != oldUid) {
        dropThreadSubscriptions();
        dropRereads();
        // A page still on its way belongs to the previous user and will be dropped: the new
        // user's list must not wait for it.
        m_isLoadingMore = false;
        m_pendingThread.reset();
        m_readMarks.clear();
        m_session.clear();
        // A pin or mute still on its way is no change of the next user's list.
        m_flagRequests.clear();
        // What the previous user opened is not left on the screen, nor left to act.
        UserWindows::closeAll(window());
        closeOpenThread();
        // Nor what they searched for: the next user's list shows whole. Cleared without a filter
        // line, which would carry the previous user's search on into the next user's log; the
        // box's own signals still flow, or its clear button would stay beside the placeholder.
        disconnect(m_searchEdit, &QLineEdit::textChanged, this, &ChatPage::onSearchTextChanged);
        m_searchEdit->clear();
        connect(m_searchEdit, &QLineEdit::textChanged, this, &ChatPage::onSearchTextChanged);
        setThreads({});
    }
    m_currentUser = user;
}

void ChatPage::closeOpenThread()
{
    m_currentThread.reset();
    clearChatView();
    showEmptyState();
    cancelQuoteReply();
    m_inputEdit->clear();
    m_inputEdit->setEnabled(false);
    m_sendButton->setEnabled(false);
    m_chatTitleLabel->clear();
    m_headerAvatarLabel->hide();
    PeerFetcher::shared()->forget(m_headerAvatarLabel);
}

void ChatPage::setThreads(const QList<ThreadPtr> &threads)
{
    // A new first page (ours, the window's, or none at a change of user): a further page still on
    // its way belongs to the list this one replaces.
    ++m_threadPageGeneration;
    m_isLoadingMore = false;
    // The new list is the service's word: what was missing from the old one is no longer asked.
    m_catchingUp = false;
    m_catchUpAgain = false;
    m_catchUpForTotal = false;
    m_totalCaughtUp = false;
    m_session.dropAwaiting();
    m_session.dropAllCountedUnread();
    restartRereads();
    // A pin still on its way decides the group a thread goes in.
    m_threads = threads;
    for (const ThreadPtr &thread : threads)
        layFlagChangesOver(thread);
    // The service lists pinned threads first; so does the list, whatever the page says.
    putPinnedFirst(m_threads);
    if (m_pendingThread) {
        const QString uid = m_pendingThread->uid;
        const bool held = std::any_of(m_threads.cbegin(), m_threads.cend(),
                                      [&uid](const ThreadPtr &t) { return t && t->uid == uid; });
        if (held)
            m_pendingThread.reset();
        else
            holdAtGroupHead(m_pendingThread);
    }
    indexThreads();
    for (const ThreadPtr &thread : std::as_const(m_threads)) {
        takeThreadRecord(thread);
        if (subscribeThread(thread))
            rereadOnceSubscribed(thread);
    }
    reapplyFilter();
}

void ChatPage::setPaginationState(int page, int total, bool isLastPage)
{
    m_currentPage = page;
    m_totalThreads = total;
    m_isLastPage = isLastPage;
}

void ChatPage::onPageActivated()
{
    LogWindow::info(Category, QStringLiteral("会话页面被激活"));
    if (m_threadApi)
        loadThreads();
}

void ChatPage::loadThreads()
{
    if (!m_threadApi) {
        LogWindow::warning(Category, QStringLiteral("ThreadApi 未设置，无法加载会话"));
        emit threadLoadFailed(QStringLiteral("ThreadApi 未设置"));
        return;
    }
    LogWindow::info(Category, QStringLiteral("开始加载会话列表..."));
    m_currentPage = 0;
    m_isLastPage = false;
    m_isLoadingMore = true;

    // A further page of the list this reload replaces would follow the new first page and skip
    // a page of the service.
    ++m_threadPageGeneration;
    // A page asked for one user is no answer for the next one.
    const QString userUid = m_currentUser ? m_currentUser->uid : QString();
    QPointer<ChatPage> self(this);
    const auto stale = [self, userUid] {
        return !self || !self->m_currentUser || self->m_currentUser->uid != userUid;
    };
    const auto fail = [self](const QString &error) {
        LogWindow::error(Category, QStringLiteral("加载会话列表失败: %1").arg(error));
        self->m_isLoadingMore = false;
        emit self->threadLoadFailed(error);
    };
    m_threadApi->queryThreads(
        threadPage(0, m_pageSize),
        [self, stale, fail](const ThreadPageResult &page) {
            if (stale())
                return;
            if (page.failed) {
                fail(refusal(page));
                return;
            }
            LogWindow::info(Category, QStringLiteral("成功加载 %1 个会话, total=%2, page=%3, last=%4")
                                          .arg(page.threads.size())
                                          .arg(page.totalElements)
                                          .arg(page.number)
                                          .arg(flag(page.last)));
            self->m_totalThreads = page.totalElements;
            self->m_isLastPage = page.last;
            self->m_currentPage = page.number;
            self->m_isLoadingMore = false;
            self->setThreads(page.threads);
            emit self->threadsLoaded(int(page.threads.size()), page.totalElements);
        },
        [stale, fail](const QString &error) {
            if (!stale())
                fail(error);
        });
}

void ChatPage::loadMoreThreads()
{
    if (!m_threadApi || m_isLoadingMore || m_isLastPage) {
        LogWindow::debug(Category, QStringLiteral("不满足加载更多条件: m_threadApi=%1, m_isLoadingMore=%2, m_isLastPage=%3")
                                       .arg(flag(m_threadApi != nullptr), flag(m_isLoadingMore), flag(m_isLastPage)));
        return;
    }
    LogWindow::info(Category, QStringLiteral("加载更多会话, 当前页=%1").arg(m_currentPage));
    m_isLoadingMore = true;
    if (m_loadMoreButton)
        m_loadMoreButton->hide();
    if (m_loadMoreItem && m_threadList->row(m_loadMoreItem) >= 0) {
        QWidget *container = loadMoreContainer(m_threadList, true, &m_loadingLabel, &m_loadMoreButton);
        m_threadList->setItemWidget(m_loadMoreItem, container);
    }

    // A further page for a user who signed out, or of the list before a reload, is dropped too.
    const quint64 generation = m_threadPageGeneration;
    QPointer<ChatPage> self(this);
    const auto stale = [self, generation] {
        return !self || self->m_threadPageGeneration != generation || !self->m_currentUser;
    };
    const auto fail = [self](const QString &error) {
        LogWindow::error(Category, QStringLiteral("加载更多会话失败: %1").arg(error));
        self->m_isLoadingMore = false;
        if (!self->m_isLastPage)
            self->updateThreadList();
    };
    m_threadApi->queryThreads(
        threadPage(m_currentPage + 1, m_pageSize),
        [self, stale, fail](const ThreadPageResult &page) {
            if (stale())
                return;
            if (page.failed) {
                fail(refusal(page));
                return;
            }
            LogWindow::info(Category, QStringLiteral("成功加载更多 %1 个会话, total=%2, page=%3, last=%4")
                                          .arg(page.threads.size())
                                          .arg(page.totalElements)
                                          .arg(page.number)
                                          .arg(flag(page.last)));
            self->m_totalThreads = page.totalElements;
            self->m_isLastPage = page.last;
            self->m_currentPage = page.number;
            // Offset paging while threads arrive, or a thread opened before its page came,
            // brings a uid again: the row already listed stays the only one.
            for (const ThreadPtr &thread : page.threads) {
                if (!thread || self->m_threadsByUid.contains(thread->uid))
                    continue;
                self->m_threadsByUid.insert(thread->uid, thread);
                self->m_threads.append(thread);
                self->layFlagChangesOver(thread);
                self->takeThreadRecord(thread);
                if (self->subscribeThread(thread))
                    self->rereadOnceSubscribed(thread);
            }
            // A pinned thread on a later page goes up among the pinned ones.
            putPinnedFirst(self->m_threads);
            self->reapplyFilter();
            self->m_isLoadingMore = false;
            emit self->threadsLoaded(int(self->m_threads.size()), self->m_totalThreads);
            // A thread that moved up to a page read before, while the pages after it were read,
            // is on none of them: the last page leaves the list short of the service's count.
            if (page.last && self->m_threads.size() < self->m_totalThreads && !self->m_totalCaughtUp) {
                self->m_totalCaughtUp = true;
                self->m_catchUpForTotal = true;
                if (self->m_catchingUp)
                    self->m_catchUpAgain = true;
                else
                    self->startCatchUp();
            }
        },
        [stale, fail](const QString &error) {
            if (!stale())
                fail(error);
        });
}

void ChatPage::listUnlistedThread(const MessagePtr &message)
{
    if (!m_threadApi || !m_currentUser)
        return;
    // It follows its thread once listed, as long as the session keeps it.
    m_session.awaitListing(message->threadUid, message->uid);
    if (m_catchingUp) {
        m_catchUpAgain = true;
        return;
    }
    startCatchUp();
}

bool ChatPage::threadsStillMissing() const
{
    return m_session.awaitsListing() || (m_catchUpForTotal && m_threads.size() < m_totalThreads);
}

void ChatPage::startCatchUp()
{
    m_catchingUp = true;
    const qint64 wait = m_sinceFruitlessCatchUp.isValid() ? CatchUpPauseMs - m_sinceFruitlessCatchUp.elapsed() : 0;
    if (wait <= 0) {
        catchUpThreads(0);
        return;
    }
    const quint64 generation = m_threadPageGeneration;
    const quint64 request = ++m_catchUpRequest;
    QTimer::singleShot(int(wait), this, [this, generation, request] {
        if (catchUpGoesOn(generation, request))
            catchUpThreads(0);
    });
}

bool ChatPage::catchUpGoesOn(quint64 generation, quint64 request)
{
    if (m_catchUpRequest != request)
        return false;
    if (m_threadPageGeneration == generation && m_currentUser)
        return true;
    // A reload or a new user ends the pass: the new list is the service's word.
    m_catchingUp = false;
    return false;
}

void ChatPage::catchUpThreads(int page)
{
    m_catchingUp = true;
    if (page == 0) {
        // What goes missing from now on may be on the first page by the time it is read again.
        m_catchUpAgain = false;
        m_catchUpListed = false;
    }
    LogWindow::info(Category, QStringLiteral("重新查询会话页以补全列表, 页=%1").arg(page));
    const quint64 generation = m_threadPageGeneration;
    const quint64 request = ++m_catchUpRequest;
    QPointer<ChatPage> self(this);
    const auto stale = [self, generation, request] { return !self || !self->catchUpGoesOn(generation, request); };
    const auto finish = [self] {
        self->m_catchingUp = false;
        if (self->m_catchUpListed)
            self->m_sinceFruitlessCatchUp.invalidate();
        else
            self->m_sinceFruitlessCatchUp.start();
        // What went missing after the pass read its first page gets one pass more.
        if (self->m_catchUpAgain && self->threadsStillMissing()) {
            self->startCatchUp();
            return;
        }
        self->m_catchUpAgain = false;
        self->m_catchUpForTotal = false;
        // Messages for threads the service does not list where they were looked for are let go.
        self->m_session.dropAwaiting();
    };
    m_threadApi->queryThreads(
        threadPage(page, m_pageSize),
        [self, stale, finish, page](const ThreadPageResult &result) {
            if (stale())
                return;
            if (result.failed) {
                LogWindow::warning(Category, QStringLiteral("补全会话列表失败: %1").arg(refusal(result)));
                finish();
                return;
            }
            if (self->holdMissingThreads(result.threads) > 0) {
                self->m_catchUpListed = true;
                self->reapplyFilter();
                emit self->threadsLoaded(int(self->m_threads.size()), self->m_totalThreads);
            }
            // A thread that a message moved up is on the pages the list has read; only the
            // service's count sends the pass further.
            const int lastPage = self->m_catchUpForTotal ? std::numeric_limits<int>::max() : self->m_currentPage;
            if (self->threadsStillMissing() && !result.last && !result.threads.isEmpty() && page < lastPage) {
                self->catchUpThreads(page + 1);
                return;
            }
            finish();
        },
        [self, stale, finish](const QString &error) {
            if (stale())
                return;
            LogWindow::warning(Category, QStringLiteral("补全会话列表失败: %1").arg(error));
            finish();
        });
}

int ChatPage::holdMissingThreads(const QList<ThreadPtr> &page)
{
    int added = 0;
    for (qsizetype i = 0; i < page.size(); ++i) {
        const ThreadPtr &thread = page.at(i);
        if (!thread || m_threadsByUid.contains(thread->uid))
            continue;
        qsizetype at = m_threads.size();
        for (qsizetype j = i + 1; j < page.size(); ++j) {
            const ThreadPtr next = page.at(j) ? m_threadsByUid.value(page.at(j)->uid) : ThreadPtr();
            if (next) {
                at = m_threads.indexOf(next);
                break;
            }
        }
        m_threads.insert(at, thread);
        m_threadsByUid.insert(thread->uid, thread);
        layFlagChangesOver(thread);
        takeThreadRecord(thread);
        if (subscribeThread(thread))
            rereadOnceSubscribed(thread);
        ++added;
    }
    if (added > 0)
        putPinnedFirst(m_threads);
    // Whatever route listed them, the messages that came for them follow.
    for (const QString &uid : m_session.threadsAwaited()) {
        const ThreadPtr thread = m_threadsByUid.value(uid);
        // Following one thread may have let another's go.
        if (const QList<MessagePtr> messages = thread ? m_session.takeAwaiting(uid) : QList<MessagePtr>();
            !messages.isEmpty())
            takeArrivals(thread, messages);
    }
    return added;
}

void ChatPage::onLoadMoreClicked()
{
    LogWindow::info(Category, QStringLiteral("点击加载更多按钮"));
    loadMoreThreads();
}

void ChatPage::indexThreads()
{
    m_threadsByUid.clear();
    m_threadsByUid.reserve(m_threads.size());
    for (const ThreadPtr &thread : std::as_const(m_threads)) {
        if (thread && !m_threadsByUid.contains(thread->uid))
            m_threadsByUid.insert(thread->uid, thread);
    }
}

void ChatPage::reapplyFilter()
{
    const QString text = m_searchEdit->text();
    if (!text.isEmpty()) {
        filterThreads(text);
        return;
    }
    m_filteredThreads = m_threads;
    updateThreadList();
}

void ChatPage::onSearchTextChanged(const QString &text)
{
    LogWindow::debug(Category, QStringLiteral("搜索文本变化: %1").arg(text));
    filterThreads(text);
}

void ChatPage::filterThreads(const QString &text)
{
    LogWindow::debug(Category, QStringLiteral("过滤会话，搜索词: %1").arg(text));
    if (text.isEmpty()) {
        m_filteredThreads = m_threads;
    } else {
        // The raw fields, not the names a row shows: a nickname alone does not match.
        const QString wanted = text.toLower();
        m_filteredThreads.clear();
        for (const ThreadPtr &thread : std::as_const(m_threads)) {
            if (thread->title.toLower().contains(wanted) || thread->topic.toLower().contains(wanted)
                || thread->description.toLower().contains(wanted))
                m_filteredThreads.append(thread);
        }
    }
    LogWindow::info(Category, QStringLiteral("过滤后剩余 %1 个会话").arg(m_filteredThreads.size()));
    updateThreadList();
}

void ChatPage::updateThreadList()
{
    LogWindow::debug(Category, QStringLiteral("更新会话列表，显示 %1 个会话, isLastPage=%2")
                                   .arg(m_filteredThreads.size())
                                   .arg(flag(m_isLastPage)));
    QScrollBar *bar = m_threadList->verticalScrollBar();
    const int position = bar->value();
    m_rebuildingThreadList = true;
    // The keyboard's place in the list survives the rebuild, else the open row takes it.
    const QListWidgetItem *current = m_threadList->currentItem();
    QString currentUid = current ? current->data(Qt::UserRole).toString() : QString();
    if (currentUid.isEmpty() && m_currentThread)
        currentUid = m_currentThread->uid;

    // A row's open menu goes to the row made again for its thread; the row before closes it when
    // there is none.
    QPointer<ThreadListItem> menuHolder;
    for (auto it = m_rowItems.cbegin(); it != m_rowItems.cend() && !menuHolder; ++it) {
        if (ThreadListItem *row = threadRow(it.key()); row && row->menu())
            menuHolder = row;
    }
    const QString menuUid = menuHolder ? menuHolder->thread()->uid : QString();

    m_threadList->clear();
    m_rowItems.clear();
    m_loadMoreItem = nullptr;
    m_loadMoreButton = nullptr;
    m_loadingLabel = nullptr;

    // Every item goes in before the first row widget: an item added to a visible list makes it
    // place all the row widgets it already holds again, so a rebuild cost the square of its length.
    QList<std::pair<QListWidgetItem *, ThreadListItem *>> rows;
    rows.reserve(m_filteredThreads.size());
    for (const ThreadPtr &thread : std::as_const(m_filteredThreads)) {
        ThreadListItem *row = makeThreadRow(thread);
        if (thread->uid == menuUid)
            row->takeMenu(menuHolder);
        auto *item = new ThreadRowItem();
        item->order = int(rows.size());
        item->setSizeHint(row->sizeHint());
        item->setData(Qt::UserRole, thread->uid);
        m_threadList->addItem(item);
        m_rowItems.insert(thread->uid, item);
        rows.append({item, row});
    }
    for (const auto &[item, row] : std::as_const(rows))
        m_threadList->setItemWidget(item, row);
    if (!m_isLastPage && !m_threads.isEmpty())
        addLoadMoreButton();
    if (ThreadRowItem *item = m_rowItems.value(currentUid))
        m_threadList->setCurrentItem(item);
    LogWindow::info(Category, QStringLiteral("会话列表更新完成，共 %1 个item").arg(m_threadList->count()));

    // The range is computed lazily; lay the rows out now so the old position still exists.
    m_threadList->doItemsLayout();
    bar->setValue(position);
    m_rebuildingThreadList = false;
    closeMenusOfUnlistedThreads();
}

void ChatPage::closeMenusOfUnlistedThreads()
{
    // Nothing a bubble's menu offers applies to a thread the list has let go.
    for (QWidget *opened : MessageWindows::openIn(window())) {
        if (qobject_cast<QMenu *>(opened) && !m_threadsByUid.contains(threadOf(*MessageWindows::messageOf(opened))))
            opened->close();
    }
}

ThreadListItem *ChatPage::makeThreadRow(const ThreadPtr &thread)
{
    // Made where setItemWidget puts it, so it is not styled once more after the move.
    auto *row = new ThreadListItem(m_threadList->viewport());
    row->setThread(thread);
    row->setDraft(rowDraft(thread->uid));
    if (m_currentThread && m_currentThread->uid == thread->uid)
        row->setSelected(true);
    connect(row, &ThreadListItem::clicked, this, [this, thread] { onThreadRowClicked(thread); });
    // A choice from the row's menu runs once the menu has gone, on the thread the list holds under
    // that uid then: the row that asked, and the record it showed, may have been made again.
    const auto onListed = [this, uid = thread->uid](void (ChatPage::*choice)(const ThreadPtr &)) {
        return [this, uid, choice] {
            if (const ThreadPtr listed = m_threadsByUid.value(uid))
                (this->*choice)(listed);
        };
    };
    connect(row, &ThreadListItem::toggleTopRequested, this, onListed(&ChatPage::toggleThreadTop), Qt::QueuedConnection);
    connect(row, &ThreadListItem::toggleMuteRequested, this, onListed(&ChatPage::toggleThreadMute), Qt::QueuedConnection);
    return row;
}

void ChatPage::addLoadMoreButton()
{
    auto *item = new ThreadRowItem();
    item->order = ThreadRowItem::Last;
    m_loadMoreItem = item;
    m_loadMoreItem->setSizeHint(QSize(0, 60));
    m_loadMoreItem->setFlags(Qt::NoItemFlags);
    QWidget *container = loadMoreContainer(m_threadList, m_isLoadingMore, &m_loadingLabel, &m_loadMoreButton);
    if (m_loadMoreButton)
        connect(m_loadMoreButton, &QPushButton::clicked, this, &ChatPage::onLoadMoreClicked);
    m_threadList->addItem(m_loadMoreItem);
    m_threadList->setItemWidget(m_loadMoreItem, container);
}

void ChatPage::onThreadRowClicked(const ThreadPtr &thread)
{
    LogWindow::info(Category, QStringLiteral("ThreadListItem clicked: %1").arg(thread->uid));
    // Opening it highlights its row and no other.
    ThreadRowItem *item = m_rowItems.value(thread->uid);
    if (!item)
        return;
    m_threadList->setCurrentItem(item);
    onThreadItemClicked(item);
}

void ChatPage::onThreadItemClicked(QListWidgetItem *item)
{
    if (!item) {
        LogWindow::warning(Category, QStringLiteral("点击的item为空"));
        return;
    }
    const QString uid = item->data(Qt::UserRole).toString();
    LogWindow::info(Category, QStringLiteral("=== 点击会话 === threadUid: %1").arg(uid));
    LogWindow::info(Category, QStringLiteral("过滤后的会话数: %1").arg(m_filteredThreads.size()));
    if (m_filteredThreads.isEmpty()) {
        LogWindow::warning(Category, QStringLiteral("会话列表为空"));
        return;
    }
    for (const ThreadPtr &thread : std::as_const(m_filteredThreads)) {
        // Names are logged as shown: a peer's megabyte name would be a megabyte line.
        LogWindow::debug(Category, QStringLiteral("检查会话: uid=%1, nickname=%2, title=%3")
                                       .arg(thread->uid, BubbleRender::shownName(thread->userNickname),
                                            BubbleRender::shownName(thread->title)));
        if (thread->uid != uid)
            continue;
        LogWindow::info(Category, QStringLiteral("找到匹配的会话: %1").arg(uid));
        selectThread(thread);
        if (!m_threadApi) {
            LogWindow::warning(Category, QStringLiteral("ThreadApi 未设置，跳过详情加载"));
            break;
        }
        LogWindow::info(Category, QStringLiteral("异步加载会话详情: %1").arg(uid));
        QPointer<ChatPage> self(this);
        m_threadApi->getThread(
            uid,
            [self, uid](const ThreadPtr &detail) {
                // Details of a thread that is no longer open are no news for the one that is.
                if (!self || !detail || detail->uid != uid || !self->m_currentThread
                    || self->m_currentThread->uid != uid)
                    return;
                LogWindow::info(Category, QStringLiteral("会话详情加载成功: %1").arg(detail->uid));
                self->takeThreadRecord(detail);
                self->m_currentThread = detail;
                self->m_chatTitleLabel->setText(BubbleRender::shownThreadTitle(*detail));
                LogWindow::debug(Category, QStringLiteral("会话详情 - nickname: %1, title: %2, unreadCount: %3")
                                               .arg(BubbleRender::shownName(detail->userNickname),
                                                    self->m_chatTitleLabel->text(),
                                                    QString::number(detail->unreadCount)));
                self->subscribeThread(detail);
            },
            [](const QString &error) {
                LogWindow::error(Category, QStringLiteral("加载会话详情失败: %1").arg(error));
            });
        break;
    }
    LogWindow::info(Category, QStringLiteral("会话点击处理完成"));
}

void ChatPage::selectThread(const ThreadPtr &thread)
{
    if (!thread)
        return;
    LogWindow::info(Category, QStringLiteral("=== selectThread 开始 ==="));
    LogWindow::info(Category, QStringLiteral("thread uid: %1").arg(thread->uid));
    const QString previousUid = m_currentThread ? m_currentThread->uid : QString();
    keepOpenDraft();
    m_currentThread = thread;
    markOpenRow(previousUid);
    // Opened where the user cannot see it, it is read once it is seen.
    if (isOpenThreadSeen())
        clearUnread(thread);

    const QString title = BubbleRender::shownThreadTitle(*thread);
    if (!thread->userNickname.isEmpty())
        LogWindow::debug(Category, QStringLiteral("userNickname: %1").arg(BubbleRender::shownName(thread->userNickname)));
    else
        LogWindow::debug(Category, QStringLiteral("使用title: %1").arg(title));
    LogWindow::info(Category, QStringLiteral("设置聊天标题: %1").arg(title));
    m_chatTitleLabel->setText(title);

    loadHeaderAvatar(thread->userAvatar, title);

    LogWindow::info(Category, QStringLiteral("清空聊天窗口"));
    clearChatView();
    restoreDraft(thread->uid);
    m_inputEdit->setEnabled(true);
    m_sendButton->setEnabled(true);
    subscribeThread(thread);

    emit threadSelected(thread);
    LogWindow::info(Category, QStringLiteral("准备加载历史消息, threadUid: %1").arg(thread->uid));
    loadMessages(thread->uid);
    LogWindow::info(Category, QStringLiteral("=== selectThread 完成 === title: %1").arg(title));
}

void ChatPage::appendThread(const ThreadPtr &thread)
{
    if (!thread)
        return;
    layFlagChangesOver(thread);
    holdAtGroupHead(thread);
    indexThreads();
    subscribeThread(thread);
    reapplyFilter();
}

void ChatPage::openThread(const ThreadPtr &thread)
{
    if (!thread || thread->uid.isEmpty())
        return;
    m_pendingThread = thread;
    m_searchEdit->clear();
    m_threads.removeIf([&thread](const ThreadPtr &t) { return t && t->uid == thread->uid; });
    appendThread(thread);
    selectThread(thread);
}

void ChatPage::removeThreadsOfTopic(const QString &topic)
{
    if (topic.isEmpty())
        return;
    const auto onTopic = [&topic](const ThreadPtr &thread) { return thread && thread->topic == topic; };
    QSet<QString> uids;
    for (const ThreadPtr &thread : std::as_const(m_threads)) {
        if (onTopic(thread))
            uids.insert(thread->uid);
    }
    if (onTopic(m_currentThread)) {
        uids.insert(m_currentThread->uid);
        LogWindow::info(Category, QStringLiteral("关闭已退出的会话: %1").arg(m_currentThread->uid));
        closeOpenThread();
    }
    if (onTopic(m_pendingThread))
        m_pendingThread.reset();
    if (uids.isEmpty())
        return;
    for (const QString &uid : std::as_const(uids)) {
        // Released as for any thread: the handler lets the topic go when no other thread holds it.
        if (m_subscribedTopics.remove(uid) > 0 && m_messageHandler)
            m_messageHandler->unsubscribeFromThread(uid);
        m_readMarks.remove(uid);
        m_rereads.remove(uid);
        m_session.dropCountedUnread(uid);
        m_session.dropAwaiting(uid);
        m_session.dropDraft(uid);
    }
    m_threads.removeIf(onTopic);
    indexThreads();
    reapplyFilter();
}

bool ChatPage::isThreadMuted(const QString &threadUid) const
{
    const ThreadPtr thread = m_threadsByUid.value(threadUid);
    return thread && thread->isMuted;
}
