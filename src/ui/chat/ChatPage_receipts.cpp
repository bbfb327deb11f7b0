// Receipts and recalls reported by the service, and the message search dialog.
#include "ui/chat/ChatPage.h"

#include "core/Helpers.h"
#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "network/MessageApi.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/MessagePreview.h"
#include "ui/chat/MessageWindows.h"
#include "ui/common/StatusLine.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");
constexpr int SearchPageSize = 50;
constexpr int SearchRowTextLength = 50;
const QString SearchResultsName = QStringLiteral("messageSearchResults");
const QString SearchHintName = QStringLiteral("messageSearchHint");
const QString SearchPrompt = QStringLiteral("输入关键词后按回车搜索");
constexpr int ThreadUidRole = Qt::UserRole + 1;
// The hit's record, with its writer: a recall of it is judged on it when nothing else holds it.
constexpr int MessageRole = Qt::UserRole + 2;

bool isOpen(const ThreadPtr &openThread, const QString &threadUid)
{
    return openThread && openThread->uid == threadUid;
}

QString searchRowText(const QString &text, const QDateTime &createdAt)
{
    return QStringLiteral("%1  %2").arg(createdAt.toLocalTime().toString(QStringLiteral("HH:mm")),
                                        Helpers::elideCharacterSafe(text, SearchRowTextLength, QStringLiteral("...")));
}

// A hit shows every word of the keyword: a service that matched what the message stores (a
// reply's JSON, a picture's address) lists nothing its bubble does not show.
bool holdsKeyword(const Message &message, const QStringList &keywords)
{
    const QString shown = MessagePreview::words(message);
    return std::all_of(keywords.cbegin(), keywords.cend(),
                       [&shown](const QString &word) { return shown.contains(word, Qt::CaseInsensitive); });
}

void showHitCount(const QListWidget *list, QLabel *hint)
{
    if (list->count() == 0)
        hint->setText(QStringLiteral("未找到相关消息"));
    else
        hint->setText(QStringLiteral("共 %1 条结果").arg(list->count()));
}

// Fills the dialog's list with one search result of the thread; list and hint may be gone by then.
void showSearchResult(QListWidget *list, QLabel *hint, const QString &threadUid, const QString &keyword,
                      const PageResult &page)
{
    list->clear();
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList keywords = keyword.split(spaces, Qt::SkipEmptyParts);
    for (const MessagePtr &message : page.content) {
        if (!message)
            continue;
        if (!holdsKeyword(*message, keywords))
            continue;
        auto *item = new QListWidgetItem(searchRowText(MessagePreview::quoted(*message), message->createdAt), list);
        item->setData(Qt::UserRole, message->uid);
        item->setData(ThreadUidRole, threadUid);
        item->setData(MessageRole, QVariant::fromValue(message));
    }
    if (!hint)
        return;
    if (page.failed) {
        // A failure is not an empty result: say what the service or the network said.
        const QString reason = I18nManager::instance()->translateServerMessage(page.errorMessage);
        hint->setText(reason.isEmpty() ? QStringLiteral("搜索失败") : QStringLiteral("搜索失败: %1").arg(reason));
    } else {
        showHitCount(list, hint);
    }
}

} // namespace

void ChatPage::onReadReceiptReceived(const QString &threadUid, const QString &messageUid)
{
    if (isOpen(m_currentThread, threadUid))
        updateMessageStatusLocally(messageUid, MessageStatus::READ);
}

void ChatPage::onDeliveredReceiptReceived(const QString &threadUid, const QString &messageUid)
{
    if (isOpen(m_currentThread, threadUid))
        updateMessageStatusLocally(messageUid, MessageStatus::DELIVERED);
}

void ChatPage::onMessageRecalled(const QString &threadUid, const QString &messageUid, const QString &recallerUid)
{
    // The message named, where the page shows it; else the session may have heard it.
    const bool open = isOpen(m_currentThread, threadUid);
    MessagePtr known = open ? viewMessage(messageUid) : MessagePtr();
    const ThreadPtr listed = m_threadsByUid.value(threadUid);
    if (!known && listed && listed->lastMessage && listed->lastMessage->uid == messageUid) {
        known = listed->lastMessage;
        // A thread's page may leave the thread out of its newest message: it is that thread's.
        if (known->threadUid.isEmpty())
            known->threadUid = threadUid;
    }
    // Or a window opened from it still shows it (one of its own thread first: another thread may
    // hold a message of the same uid), or a reply quotes it, its bubble gone from the view.
    const QList<QWidget *> opened = MessageWindows::showing(window(), messageUid);
    for (QWidget *shown : opened) {
        if (!known && threadOf(*MessageWindows::messageOf(shown)) == threadUid)
            known = MessageWindows::messageOf(shown);
    }
    if (!known && !opened.isEmpty())
        known = MessageWindows::messageOf(opened.first());
    if (!known && open && m_quotedMessage && m_quotedMessage->uid == messageUid)
        known = m_quotedMessage;
    if (!known) {
        const MessagePtr drafted = m_session.draft(threadUid).quoted;
        if (drafted && drafted->uid == messageUid)
            known = drafted;
    }
    // Or an open search lists it: a hit older than the view's page, or of a thread left since.
    if (!known)
        known = searchHit(threadUid, messageUid);
    // A recall speaks for the thread it came in: one naming another thread's message takes
    // nothing back, there or here.
    if (known && threadOf(*known) != threadUid) {
        LogWindow::warning(Category, QStringLiteral("忽略其他会话的撤回: %1 (会话 %2，消息属于会话 %3)")
                                    .arg(Message::loggedUid(messageUid), Message::loggedUid(threadUid),
                                         Message::loggedUid(threadOf(*known))));
        return;
    }
    if (m_session.hearRecall(threadUid, messageUid, recallerUid, known) != ThreadSessionState::Recall::Applied)
        return;
    closeWindowsOf(threadUid, messageUid);
    if (open)
        applyRecallLocally(messageUid);
    recallInThreadList(threadUid, messageUid);
}

MessagePtr ChatPage::searchHit(const QString &threadUid, const QString &messageUid) const
{
    for (const QListWidget *list : findChildren<QListWidget *>(SearchResultsName)) {
        for (int row = 0; row < list->count(); ++row) {
            const QListWidgetItem *item = list->item(row);
            if (item->data(Qt::UserRole).toString() == messageUid && item->data(ThreadUidRole).toString() == threadUid)
                return item->data(MessageRole).value<MessagePtr>();
        }
    }
    return MessagePtr();
}

void ChatPage::dropSearchHits(const QString &threadUid, const QString &messageUid)
{
    for (QListWidget *list : findChildren<QListWidget *>(SearchResultsName)) {
        bool dropped = false;
        for (int row = list->count() - 1; row >= 0; --row) {
            const QListWidgetItem *item = list->item(row);
            if (item->data(Qt::UserRole).toString() == messageUid
                && item->data(ThreadUidRole).toString() == threadUid) {
                delete list->takeItem(row);
                dropped = true;
            }
        }
        if (!dropped)
            continue;
        if (auto *hint = list->parentWidget()->findChild<QLabel *>(SearchHintName))
            showHitCount(list, hint);
    }
}

void ChatPage::showMessageSearchPanel()
{
    if (!m_currentThread || !m_messageApi)
        return;
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("搜索消息"));
    dialog->setFixedSize(420, 420);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto *keyword = new QLineEdit(dialog);
    keyword->setPlaceholderText(QStringLiteral("输入关键词搜索当前会话消息"));
    keyword->setClearButtonEnabled(true);
    auto *list = new QListWidget(dialog);
    list->setObjectName(SearchResultsName);
    list->setSpacing(2);
    // A row of fifty characters is wider than the dialog: it wraps instead of scrolling sideways.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setWordWrap(true);
    // The service's reason for a refused search may show here: as text, within two lines.
    auto *hint = new StatusLine(SearchPrompt, dialog);
    hint->setObjectName(SearchHintName);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: #8E8E8E; font-size: 12px;"));
    layout->addWidget(keyword);
    layout->addWidget(list);
    layout->addWidget(hint);

    const QPointer<QListWidget> guardedList(list);
    const QPointer<QLabel> guardedHint(hint);
    // Taken by each search the dialog sends: an answer to one the user has since replaced is dropped.
    const auto latestSearch = std::make_shared<quint64>(0);
    connect(keyword, &QLineEdit::returnPressed, dialog, [this, keyword, guardedList, guardedHint, latestSearch] {
        const QString text = keyword->text().trimmed();
        // The thread open now is searched, not the one the dialog was opened on.
        if (text.isEmpty() || !m_currentThread || !m_messageApi)
            return;
        if (guardedList)
            guardedList->clear();
        if (guardedHint)
            guardedHint->setText(QStringLiteral("搜索中..."));
        const quint64 search = ++*latestSearch;
        const ChoicePlace place{m_currentThread, m_currentUser};
        const QString threadUid = m_currentThread->uid;
        QPointer<ChatPage> self(this);
        m_messageApi->searchMessages(threadUid, text, 0, SearchPageSize,
                                     [self, place, search, latestSearch, threadUid, guardedList, guardedHint,
                                      text](PageResult page) {
                                         if (!self || !guardedList || search != *latestSearch)
                                             return;
                                         // Another thread opened or another user signed in while it
                                         // was on its way: the words wait for a search of the thread open.
                                         if (!self->isOpenPlace(place)) {
                                             if (guardedHint)
                                                 guardedHint->setText(SearchPrompt);
                                             return;
                                         }
                                         // A recalled message has no text left to be found by.
                                         page.content.removeIf([&](const MessagePtr &message) {
                                             return self->m_session.settle(threadUid, message);
                                         });
                                         // A hit that names no thread is of the thread searched.
                                         for (const MessagePtr &message : std::as_const(page.content)) {
                                             if (message && message->threadUid.isEmpty())
                                                 message->threadUid = threadUid;
                                         }
                                         showSearchResult(guardedList, guardedHint, threadUid, text, page);
                                     });
    });
    connect(list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (MessageBubble *bubble = m_bubblesByUid.value(item->data(Qt::UserRole).toString()))
            m_chatScrollArea->ensureWidgetVisible(bubble, 0, 80);
    });
    dialog->show();
}
