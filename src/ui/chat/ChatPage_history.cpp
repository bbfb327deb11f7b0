// Chat view: history, appended messages, time separators, bubble index, header avatar.
#include "ui/chat/ChatPage.h"

#include "core/Helpers.h"
#include "core/LogWindow.h"
#include "core/Theme.h"
#include "network/MessageApi.h"
#include "ui/chat/MessageBubble.h"
#include "ui/common/LabelAvatar.h"
#include "ui/common/PeerFetcher.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");

constexpr int HistoryPageSize = 50;
constexpr int SeparatorGapSeconds = 300;
constexpr int HistoryScrollDelayMs = 100;

} // namespace

void ChatPage::loadMessages(const QString &threadUid)
{
    LogWindow::info(Category, QStringLiteral("=== loadMessages 开始 === threadUid: %1").arg(threadUid));
    if (!m_messageApi) {
        LogWindow::warning(Category, QStringLiteral("MessageApi 未设置，无法加载消息"));
        return;
    }
    LogWindow::info(Category, QStringLiteral("开始加载会话消息: %1").arg(threadUid));
    // The newest page, shown oldest first: ascending order would give the oldest 50 for ever.
    PageRequest request;
    request.page = 0;
    request.size = HistoryPageSize;
    request.threadUid = threadUid;
    request.sort = QStringLiteral("createdAt,desc");
    LogWindow::debug(Category, QStringLiteral("分页请求: page=%1, size=%2, sort=%3")
                                   .arg(request.page)
                                   .arg(request.size)
                                   .arg(request.sort));

    const QString userUid = m_currentUser ? m_currentUser->uid : QString();
    const QDateTime asked = QDateTime::currentDateTime();
    QPointer<ChatPage> self(this);
    m_messageApi->queryMessages(request, [self, threadUid, userUid, asked](const PageResult &page) {
        if (!self || !self->m_currentUser || self->m_currentUser->uid != userUid || !self->m_currentThread
            || self->m_currentThread->uid != threadUid)
            return;
        self->showHistory(page, asked);
        // What the page shows is read, up to its newest message, once the user sees it.
        self->readOpenThread();
    });
}

void ChatPage::showHistory(const PageResult &page, const QDateTime &asked)
{
    LogWindow::info(Category, QStringLiteral("=== queryMessages 回调 === 消息数: %1").arg(page.content.size()));
    // Oldest first, in the service's order. The service may not have caught up with what this
    // session heard of the thread, or with what the view shows since it was opened (a text just
    // sent, a message that came meanwhile): those join the page, each once.
    QList<MessagePtr> oldestFirst;
    for (auto it = page.content.crbegin(); it != page.content.crend(); ++it) {
        if (*it)
            oldestFirst.append(*it);
    }
    const QList<MessagePtr> shown = shownMessages();
    const QList<MessagePtr> view = m_session.historyView(m_currentThread->uid, oldestFirst, shown, asked);
    if (page.content.isEmpty()) {
        LogWindow::warning(Category, QStringLiteral("加载消息失败或无消息"));
        if (view.size() > shown.size())
            showMessages(view);
        // An empty view would read as a conversation that holds nothing.
        if (page.failed)
            addChatNotice(QStringLiteral("加载消息失败"));
        return;
    }
    LogWindow::info(Category, QStringLiteral("成功加载 %1 条消息，开始显示").arg(page.content.size()));
    showMessages(view);
    m_historyPage = oldestFirst;
    LogWindow::info(Category, QStringLiteral("所有消息已显示，滚动到底部"));
    QTimer::singleShot(HistoryScrollDelayMs, this, [this] { scrollChatToBottom(); });
    LogWindow::info(Category, QStringLiteral("=== loadMessages 完成 ==="));
}

void ChatPage::showMessages(const QList<MessagePtr> &messages)
{
    clearChatView();
    // A page and what was heard since are built at once: together they are no more than the
    // view keeps, and the view shows whole. Beyond that only the newest are built.
    const qsizetype first = qMax<qsizetype>(0, messages.size() - BubblesKept);
    int position = 0;
    for (const MessagePtr &message : messages) {
        LogWindow::debug(Category, QStringLiteral("显示消息 %1: uid=%2, type=%3, content=%4")
                                       .arg(QString::number(++position), message->uid,
                                            QString::number(int(message->type)),
                                            Helpers::leftCharacterSafe(message->getContentString(), 20)));
        if (!message->uid.isEmpty() && (m_bubblesByUid.contains(message->uid) || m_leftViewUids.contains(message->uid)))
            continue;
        claimForOpenThread(*message);
        m_session.settle(threadOf(*message), message);
        if (position <= first) {
            if (message->createdAt.isValid())
                m_lastMessageTime = message->createdAt;
            rememberLeftView(message->uid);
            continue;
        }
        showBubble(message);
    }
    QTimer::singleShot(0, this, [this] { scrollChatToBottom(); });
}

void ChatPage::appendMessage(const MessagePtr &message)
{
    if (!message) {
        LogWindow::warning(Category, QStringLiteral("尝试添加空消息"));
        return;
    }
    // The broker hands our own publications back, and a history page may repeat what came live.
    const QString &uid = message->uid;
    if (!uid.isEmpty()
        && (m_bubblesByUid.contains(uid) || m_arrivingUids.contains(uid) || m_leftViewUids.contains(uid))) {
        LogWindow::debug(Category, QStringLiteral("消息已显示，跳过: uid=%1").arg(uid));
        return;
    }
    // What this session knows of it (a recall) goes before it is drawn. Nothing is logged
    // until it is: a burst costs its log what the view shows.
    claimForOpenThread(*message);
    m_session.settle(threadOf(*message), message);
    m_arrivingMessages.append(message);
    if (!uid.isEmpty())
        m_arrivingUids.insert(uid);
    // The oldest waiting would only leave the view again: they are never built.
    while (m_arrivingMessages.size() > BubblesKept) {
        const MessagePtr skipped = m_arrivingMessages.takeFirst();
        m_arrivingUids.remove(skipped->uid);
        if (skipped->createdAt.isValid())
            m_lastMessageTime = skipped->createdAt;
        rememberLeftView(skipped->uid);
        ++m_skippedArrivals;
    }
    if (!m_arrivalSlice.isValid())
        startArrivalSlice();
    buildArrivals();
}

void ChatPage::startArrivalSlice()
{
    m_arrivalSlice.start();
    m_builtInSlice = 0;
    // The slice ends with this turn of the event loop; what waits then goes on in the next.
    QTimer::singleShot(0, this, [this] {
        m_arrivalSlice.invalidate();
        if (!m_arrivingMessages.isEmpty()) {
            startArrivalSlice();
            buildArrivals();
        }
    });
}

void ChatPage::buildArrivals()
{
    int built = 0;
    while (!m_arrivingMessages.isEmpty()
           && (m_builtInSlice < MinBubblesPerSlice || m_arrivalSlice.elapsed() < SliceMs)) {
        const MessagePtr message = m_arrivingMessages.takeFirst();
        m_arrivingUids.remove(message->uid);
        showBubble(message);
        ++built;
        ++m_builtInSlice;
    }
    // A burst says once, when it is all shown, how many of it were never built.
    if (m_arrivingMessages.isEmpty())
        logSkippedArrivals();
    if (built == 0)
        return;
    trimChatView();
    QTimer::singleShot(0, this, [this] { scrollChatToBottom(); });
}

void ChatPage::logSkippedArrivals()
{
    if (m_skippedArrivals == 0)
        return;
    LogWindow::debug(Category, QStringLiteral("消息过多，只显示最新的 %1 条，跳过 %2 条")
                                   .arg(BubblesKept)
                                   .arg(std::exchange(m_skippedArrivals, 0)));
}

void ChatPage::showBubble(const MessagePtr &message)
{
    LogWindow::debug(Category, QStringLiteral("添加消息: uid=%1, type=%2, status=%3")
                                   .arg(message->uid, QString::number(int(message->type)),
                                        QString::number(int(message->status))));
    if (message->createdAt.isValid()) {
        maybeAddTimeSeparator(message->createdAt);
        m_lastMessageTime = message->createdAt;
    }
    insertIntoChatView(createAndWireBubble(message));

    QString kind = QStringLiteral("接收消息");
    if (isSystemMessage(*message))
        kind = QStringLiteral("系统消息");
    else if (m_currentUser && m_currentUser->uid == message->userUid)
        kind = QStringLiteral("发送消息");
    LogWindow::debug(Category, QStringLiteral("消息气泡已添加，类型: %1").arg(kind));
}

void ChatPage::trimChatView()
{
    int bubbles = 0;
    for (int i = 0; i < m_messagesLayout->count(); ++i) {
        if (qobject_cast<MessageBubble *>(m_messagesLayout->itemAt(i)->widget()))
            ++bubbles;
    }
    if (bubbles <= BubblesKept)
        return;
    // The oldest rows go, and the separators and notices above the first one kept.
    while (m_messagesLayout->count() >= 2) {
        QWidget *widget = m_messagesLayout->itemAt(0)->widget();
        auto *bubble = qobject_cast<MessageBubble *>(widget);
        if (bubble && bubbles <= BubblesKept)
            break;
        delete m_messagesLayout->takeAt(0);
        if (bubble) {
            --bubbles;
            const MessagePtr message = bubble->message();
            if (message && !message->uid.isEmpty()) {
                if (m_bubblesByUid.value(message->uid) == bubble)
                    m_bubblesByUid.remove(message->uid);
                rememberLeftView(message->uid);
            }
        }
        if (widget) {
            m_unshownChatWidgets.removeAll(widget);
            dropChatWidget(widget);
        }
    }
    // The first row kept shows when it was written, as the first of a thread does.
    auto *top = qobject_cast<MessageBubble *>(m_messagesLayout->itemAt(0)->widget());
    if (top && top->message() && top->message()->createdAt.isValid())
        insertIntoChatView(newChatNotice(formatChatTime(top->message()->createdAt)), Qt::AlignHCenter, 0);
}

void ChatPage::rememberLeftView(const QString &uid)
{
    if (uid.isEmpty() || m_leftViewUids.contains(uid))
        return;
    m_leftViewUids.insert(uid);
    m_leftViewOrder.append(uid);
    if (m_leftViewOrder.size() > LeftViewUidsKept)
        m_leftViewUids.remove(m_leftViewOrder.takeFirst());
}

MessageBubble *ChatPage::createAndWireBubble(const MessagePtr &message)
{
    auto *bubble = new MessageBubble(message, m_currentUser, m_messagesContainer);
    if (!message->uid.isEmpty())
        m_bubblesByUid.insert(message->uid, bubble);
    // A choice from the bubble's menu runs on a later turn, when another thread may be open or
    // another user signed in. For the user who made it, it acts on its message whichever thread is
    // open: a recall goes to the message's own thread, a quote to that thread's input, or to its
    // draft while another is open. For anyone else it does nothing.
    const ChoicePlace place{m_currentThread, m_currentUser};
    connect(bubble, &MessageBubble::recallRequested, this, [this, place](const MessagePtr &chosen) {
        if (isSignedInPlace(place))
            recallMessage(chosen, isOpenPlace(place) ? m_currentThread : place.thread);
    });
    // The others say so in the log when they do nothing.
    const auto forItsUser = [this, place](const QString &what, std::function<bool(const MessagePtr &)> acted) {
        return [this, place, what, acted](const MessagePtr &chosen) {
            if (!isSignedInPlace(place) || !acted(chosen))
                LogWindow::info(Category, QStringLiteral("会话或用户已切换，不再%1: %2")
                                              .arg(what, chosen ? chosen->uid : QString()));
        };
    };
    connect(bubble, &MessageBubble::favoriteRequested, this,
            forItsUser(QStringLiteral("收藏"), [this](const MessagePtr &chosen) {
                onBubbleFavoriteRequested(chosen);
                return true;
            }));
    connect(bubble, &MessageBubble::forwardRequested, this,
            forItsUser(QStringLiteral("转发"), [this](const MessagePtr &chosen) {
                onBubbleForwardRequested(chosen);
                return true;
            }));
    connect(bubble, &MessageBubble::quoteRequested, this,
            forItsUser(QStringLiteral("引用回复"), [this, place](const MessagePtr &chosen) {
                return onBubbleQuoteRequested(chosen, isOpenPlace(place) ? QString() : place.thread->uid);
            }));
    return bubble;
}

bool ChatPage::isSignedInPlace(const ChoicePlace &place) const
{
    return isSignedIn(place.user) && place.thread;
}

bool ChatPage::isOpenPlace(const ChoicePlace &place) const
{
    return isSignedInPlace(place) && m_currentThread && m_currentThread->uid == place.thread->uid;
}

void ChatPage::claimForOpenThread(Message &message) const
{
    if (message.threadUid.isEmpty() && m_currentThread)
        message.threadUid = m_currentThread->uid;
}

QList<MessagePtr> ChatPage::shownMessages() const
{
    QList<MessagePtr> messages;
    for (int i = 0; i < m_messagesLayout->count(); ++i) {
        if (auto *bubble = qobject_cast<MessageBubble *>(m_messagesLayout->itemAt(i)->widget())) {
            if (bubble->message())
                messages.append(bubble->message());
        }
    }
    // Those on their way to the view are shown in a moment.
    return messages + m_arrivingMessages;
}

MessagePtr ChatPage::viewMessage(const QString &uid) const
{
    if (uid.isEmpty())
        return {};
    if (const MessageBubble *bubble = m_bubblesByUid.value(uid))
        return bubble->message();
    if (m_arrivingUids.contains(uid)) {
        for (const MessagePtr &message : m_arrivingMessages) {
            if (message->uid == uid)
                return message;
        }
    }
    return {};
}

MessagePtr ChatPage::knownMessage(const QString &uid) const
{
    if (const MessagePtr shown = viewMessage(uid))
        return shown;
    return m_currentThread ? m_session.arrival(m_currentThread->uid, uid) : MessagePtr();
}

void ChatPage::maybeAddTimeSeparator(const QDateTime &time)
{
    if (!time.isValid())
        return;
    // A message of another day than the one above it, earlier or later, starts under its own
    // day: a peer may date its messages as it likes.
    if (m_lastMessageTime.isValid() && m_lastMessageTime.secsTo(time) < SeparatorGapSeconds
        && m_lastMessageTime.toLocalTime().date() == time.toLocalTime().date())
        return;
    addChatNotice(formatChatTime(time));
}

void ChatPage::addChatNotice(const QString &text)
{
    insertIntoChatView(newChatNotice(text), Qt::AlignHCenter);
}

QLabel *ChatPage::newChatNotice(const QString &text)
{
    // Drawn as the time separators are, so it restyles with them on a theme switch.
    auto *label = new QLabel(text, m_messagesContainer);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(timeSeparatorStyleSheet(Theme::isDarkTheme()));
    return label;
}

void ChatPage::insertIntoChatView(QWidget *widget, Qt::Alignment alignment, int index)
{
    // Shown later, together with whatever else arrives before the next turn of the event loop.
    widget->hide();
    m_messagesLayout->insertWidget(index < 0 ? m_messagesLayout->count() - 1 : index, widget, 0, alignment);
    m_unshownChatWidgets.append(widget);
    if (m_unshownChatWidgets.size() == 1)
        QTimer::singleShot(0, this, [this] { showNewChatWidgets(); });
}

void ChatPage::showNewChatWidgets()
{
    // A widget shown in a visible column lays the whole column out again at once; with the
    // layout held back while they are shown, a burst of messages is laid out once instead of
    // once per message, which made a long history cost the square of its length.
    const QList<QPointer<QWidget>> widgets = std::exchange(m_unshownChatWidgets, {});
    m_messagesLayout->setEnabled(false);
    for (const QPointer<QWidget> &widget : widgets) {
        if (widget)
            widget->show();
    }
    m_messagesLayout->setEnabled(true);
    m_messagesLayout->activate();
}

QString ChatPage::timeSeparatorStyleSheet(bool dark)
{
    return QStringLiteral("QLabel { background-color: transparent; color: %1; font-size: 12px; }")
        .arg(dark ? QStringLiteral("#8A8A8A") : QStringLiteral("#8C8C8C"));
}

QString ChatPage::formatChatTime(const QDateTime &time)
{
    return formatChatTime(time, QDateTime::currentDateTime());
}

QString ChatPage::formatChatTime(const QDateTime &time, const QDateTime &now)
{
    if (!time.isValid())
        return QString();
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QDate today = now.toLocalTime().date();
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    const qint64 daysAgo = date.daysTo(today);
    if (daysAgo == 0)
        return clock;
    if (daysAgo == 1)
        return QStringLiteral("昨天 ") + clock;
    // Two to six days ago; a day to come is no weekday of this week, and shows its date.
    if (daysAgo >= 2 && daysAgo < 7) {
        static const QString weekdays = QStringLiteral("一二三四五六日");
        return QStringLiteral("星期%1 %2").arg(weekdays.at(date.dayOfWeek() - 1)).arg(clock);
    }
    if (date.year() == today.year())
        return local.toString(QStringLiteral("M月d日 HH:mm"));
    return local.toString(QStringLiteral("yyyy年M月d日 HH:mm"));
}

void ChatPage::clearChatView()
{
    while (m_messagesLayout->count() >= 2) {
        QLayoutItem *item = m_messagesLayout->takeAt(0);
        if (QWidget *widget = item->widget())
            dropChatWidget(widget);
        delete item;
    }
    m_bubblesByUid.clear();
    m_unshownChatWidgets.clear();
    m_arrivingMessages.clear();
    m_arrivingUids.clear();
    logSkippedArrivals();
    m_leftViewUids.clear();
    m_leftViewOrder.clear();
    m_historyPage.clear();
    m_lastMessageTime = QDateTime();
}

void ChatPage::dropChatWidget(QWidget *widget)
{
    widget->hide();
    // A bubble whose menu is open leaves the view, not the page: the menu's choices still come
    // through it, so it goes once the menu has.
    auto *bubble = qobject_cast<MessageBubble *>(widget);
    if (QMenu *menu = bubble ? bubble->menu() : nullptr)
        connect(menu, &QObject::destroyed, bubble, &QObject::deleteLater);
    else
        widget->deleteLater();
}

void ChatPage::scrollChatToBottom()
{
    QScrollBar *bar = m_chatScrollArea->verticalScrollBar();
    m_chatFollowsEnd = true;
    bar->setValue(bar->maximum());
}

void ChatPage::followChatEnd()
{
    // Bubbles keep growing after the scroll that showed them (a wrapped text takes the column's
    // width, a picture arrives), so the view keeps to its end until the user moves away from it.
    QScrollBar *bar = m_chatScrollArea->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { m_chatFollowsEnd = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_chatFollowsEnd)
            bar->setValue(maximum);
    });
}

void ChatPage::loadHeaderAvatar(const QString &url, const QString &title)
{
    // The letter stands while the face is on the way, when it cannot be had and when the thread
    // names none, as in its row. Asking again drops what the label waited for, so the previous
    // thread's face never lands.
    loadLabelAvatar(m_headerAvatarLabel, PeerFetcher::shared(), url, title);
    m_headerAvatarLabel->show();
}

void ChatPage::cancelQuoteReply()
{
    m_quotedMessage.reset();
    if (m_quoteBar)
        m_quoteBar->hide();
    fitInputToQuoteBar();
}
