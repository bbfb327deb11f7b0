// Pin and mute from a thread's row: shown at once, asked of the service one request at a time; the
// row ends as the service holds it, and a refusal is said to the user.
#include "ui/chat/ChatPage.h"

#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "network/ThreadApi.h"
#include "ui/chat/ThreadListItem.h"

#include <QPointer>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");

using Flag = ThreadFlagRequests::Flag;

bool &flagOf(Thread &thread, Flag flag)
{
    return flag == Flag::Top ? thread.top : thread.isMuted;
}

// The box's title, and the log line's start before uid and reason.
QString failureOf(Flag flag)
{
    return flag == Flag::Top ? QStringLiteral("会话置顶更新失败") : QStringLiteral("会话免打扰更新失败");
}

} // namespace

void ChatPage::toggleThreadTop(const ThreadPtr &thread)
{
    if (!m_threadApi)
        return;
    changeThreadFlag(thread, Flag::Top, thread->top ? false : !thread->isPinned);
}

void ChatPage::toggleThreadMute(const ThreadPtr &thread)
{
    if (!m_threadApi)
        return;
    changeThreadFlag(thread, Flag::Mute, !thread->isMuted);
}

void ChatPage::changeThreadFlag(ThreadPtr thread, Flag flag, bool value)
{
    const QString uid = thread->uid;
    bool &field = flagOf(*thread, flag);
    const bool firstChoice = !m_flagRequests.shown(flag, uid);
    const std::optional<ThreadFlagRequests::Request> request = m_flagRequests.choose(flag, uid, value, field);
    if (flag == Flag::Top) {
        // What messages moved this turn first: the place kept is the one the user saw.
        settleThreadRows();
        if (firstChoice)
            m_flagRequests.keepPlace(uid, {ThreadPlace(m_threads, thread), field});
        field = value;
        moveFlaggedRow(thread);
    } else {
        field = value;
        if (ThreadListItem *row = threadRow(uid))
            row->setThread(row->thread());
    }
    if (request)
        sendThreadFlag(flag, uid, *request);
}

void ChatPage::sendThreadFlag(Flag flag, const QString &uid, const ThreadFlagRequests::Request &request)
{
    QPointer<ChatPage> self(this);
    const quint64 number = request.number;
    const auto answered = [self, flag, uid, number](bool taken, const QString &reason) {
        if (self)
            self->takeFlagAnswer(flag, uid, number, taken, reason);
    };
    ThreadApi::AnswerCallback onAnswer = answered;
    ThreadApi::ErrorCallback onError = [answered](const QString &reason) { answered(false, reason); };
    if (flag == Flag::Top)
        m_threadApi->updateTop(uid, request.value, std::move(onAnswer), std::move(onError));
    else
        m_threadApi->updateMute(uid, request.value, std::move(onAnswer), std::move(onError));
}

void ChatPage::takeFlagAnswer(Flag flag, const QString &uid, quint64 number, bool taken, const QString &reason)
{
    const std::optional<ThreadFlagRequests::Place> place = m_flagRequests.place(uid);
    const std::optional<ThreadFlagRequests::Answered> answered = m_flagRequests.answer(flag, uid, number, taken);
    // Asked for a user who has gone: nothing of it is logged or shown to the next one.
    if (!answered)
        return;
    const bool shown = answered->shown;
    const QString failure = failureOf(flag);
    if (!taken)
        LogWindow::warning(Category, QStringLiteral("%1: %2, %3").arg(failure, uid, reason));
    // The list's record of that uid now: a page may have replaced the one the choice was made on.
    const ThreadPtr thread = m_threadsByUid.value(uid);
    if (thread && flagOf(*thread, flag) != shown) {
        flagOf(*thread, flag) = shown;
        if (flag == Flag::Mute) {
            if (ThreadListItem *row = threadRow(uid))
                row->setThread(row->thread());
        } else if (place && place->value == shown) {
            settleThreadRows();
            putThreadBack(place->place);
            if (ThreadListItem *row = threadRow(uid))
                row->setThread(row->thread());
        } else {
            moveFlaggedRow(thread);
        }
    }
    if (answered->next)
        sendThreadFlag(flag, uid, *answered->next);
    if (!taken)
        m_prompts.warn(this, failure, I18nManager::instance()->translateServerMessage(reason));
}

void ChatPage::moveFlaggedRow(const ThreadPtr &thread)
{
    settleThreadRows();
    const std::optional<ThreadFlagRequests::Place> kept = m_flagRequests.place(thread->uid);
    moveThreadUp(thread);
    settleThreadRows();
    // Its own move: only what moves later counts as moved since.
    if (kept)
        m_flagRequests.keepPlace(thread->uid, *kept);
}

void ChatPage::layFlagChangesOver(const ThreadPtr &thread)
{
    for (const Flag flag : {Flag::Top, Flag::Mute}) {
        const std::optional<bool> shown = m_flagRequests.shown(flag, thread->uid);
        if (!shown)
            continue;
        bool &field = flagOf(*thread, flag);
        // A refusal puts the row back where this list has it.
        if (flag == Flag::Top && m_threads.contains(thread))
            m_flagRequests.keepPlace(thread->uid, {ThreadPlace(m_threads, thread), field});
        field = *shown;
    }
}
