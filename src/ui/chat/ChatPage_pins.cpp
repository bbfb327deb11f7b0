// Pin and mute from a thread's row: shown at once, asked of the service, taken back when refused.
#include "ui/chat/ChatPage.h"

#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "network/ThreadApi.h"
#include "ui/chat/ThreadListItem.h"

#include <QPointer>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");

} // namespace

struct ChatPage::ThreadFlagChange
{
    ThreadPtr thread;
    bool Thread::*flag = nullptr;
    bool value = false;
    bool old = false;
    // A pin moves the row; a mute only draws it again.
    bool moves = false;
    // The box's title, and the log line's start before uid and reason.
    QString failure;
    std::function<void(ThreadApi::BoolCallback, ThreadApi::ErrorCallback)> request;
    quint64 number = 0;
};

void ChatPage::toggleThreadTop(const ThreadPtr &thread)
{
    if (!m_threadApi)
        return;
    const bool newTop = thread->top ? false : !thread->isPinned;
    ThreadApi *api = m_threadApi;
    ThreadFlagChange change;
    change.thread = thread;
    change.flag = &Thread::top;
    change.value = newTop;
    // Pinned, it goes to the head of the list; unpinned, first after the pinned ones.
    change.moves = true;
    change.failure = QStringLiteral("会话置顶更新失败");
    change.request = [api, thread, newTop](ThreadApi::BoolCallback onResult, ThreadApi::ErrorCallback onError) {
        api->updateTop(thread->uid, newTop, std::move(onResult), std::move(onError));
    };
    changeThreadFlag(std::move(change));
}

void ChatPage::toggleThreadMute(const ThreadPtr &thread)
{
    if (!m_threadApi)
        return;
    const bool newMute = !thread->isMuted;
    ThreadApi *api = m_threadApi;
    ThreadFlagChange change;
    change.thread = thread;
    change.flag = &Thread::isMuted;
    change.value = newMute;
    change.failure = QStringLiteral("会话免打扰更新失败");
    change.request = [api, thread, newMute](ThreadApi::BoolCallback onResult, ThreadApi::ErrorCallback onError) {
        api->updateMute(thread->uid, newMute, std::move(onResult), std::move(onError));
    };
    changeThreadFlag(std::move(change));
}

void ChatPage::changeThreadFlag(ThreadFlagChange change)
{
    const ThreadPtr &thread = change.thread;
    change.old = (*thread).*change.flag;
    change.number = ++m_lastFlagChange;
    ThreadPlace place;
    (*thread).*change.flag = change.value;
    if (change.moves) {
        // What messages moved this turn first: the place kept is the one the user saw.
        settleThreadRows();
        place = ThreadPlace(m_threads, thread);
        moveThreadUp(thread);
        settleThreadRows();
    } else if (ThreadListItem *row = threadRow(thread->uid)) {
        row->setThread(row->thread());
    }
    // Kept after its own move, so that only what moves later counts as moved since.
    m_flagChanges.insert(change.number, place);

    QPointer<ChatPage> self(this);
    const auto refused = [self, change](const QString &reason) {
        if (self)
            self->takeBackThreadFlag(change, reason);
    };
    change.request(
        [self, change, refused](bool ok) {
            if (!ok) {
                refused(ThreadApi::RefusedWithoutMessage);
                return;
            }
            (*change.thread).*change.flag = change.value;
            if (self)
                self->m_flagChanges.remove(change.number);
        },
        refused);
}

void ChatPage::takeBackThreadFlag(const ThreadFlagChange &change, const QString &reason)
{
    const ThreadPtr &thread = change.thread;
    LogWindow::warning(Category, QStringLiteral("%1: %2, %3").arg(change.failure, thread->uid, reason));
    const auto kept = m_flagChanges.constFind(change.number);
    // Asked for a user who has gone: nothing of it is shown to the next one.
    if (kept == m_flagChanges.cend())
        return;
    const ThreadPlace place = kept.value();
    m_flagChanges.erase(kept);
    // Toggled again meanwhile, the flag and the row show what the user chose last.
    if ((*thread).*change.flag == change.value) {
        (*thread).*change.flag = change.old;
        if (change.moves)
            putThreadBack(place);
        if (ThreadListItem *row = threadRow(thread->uid))
            row->setThread(row->thread());
    }
    m_prompts.warn(this, change.failure, I18nManager::instance()->translateServerMessage(reason));
}
