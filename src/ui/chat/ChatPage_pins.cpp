// Pin and mute from a thread's row: shown at once, asked of the service one request at a time; the
// row ends as the service holds it (read from it when a change got no answer), and a refusal is
// said to the user.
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
using Outcome = ThreadFlagRequests::Outcome;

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
    const auto ended = [self, flag, uid, number](Outcome outcome, const QString &reason) {
        if (self)
            self->takeFlagAnswer(flag, uid, number, outcome, reason);
    };
    ThreadApi::AnswerCallback onAnswer = [ended](bool taken, const QString &refusal) {
        ended(taken ? Outcome::Taken : Outcome::Refused, refusal);
    };
    ThreadApi::ErrorCallback onError = [ended](const QString &reason) { ended(Outcome::Unanswered, reason); };
    if (flag == Flag::Top)
        m_threadApi->updateTop(uid, request.value, std::move(onAnswer), std::move(onError));
    else
        m_threadApi->updateMute(uid, request.value, std::move(onAnswer), std::move(onError));
}

void ChatPage::takeFlagAnswer(Flag flag, const QString &uid, quint64 number, Outcome outcome, const QString &reason)
{
    const std::optional<ThreadFlagRequests::Place> place = m_flagRequests.place(uid);
    const std::optional<ThreadFlagRequests::Answered> answered = m_flagRequests.answer(flag, uid, number, outcome);
    // Asked for a user who has gone: nothing of it is logged or shown to the next one.
    if (!answered)
        return;
    const QString failure = failureOf(flag);
    if (outcome != Outcome::Taken)
        LogWindow::warning(Category, QStringLiteral("%1: %2, %3").arg(failure, uid, reason));
    showThreadFlag(flag, uid, answered->shown, place);
    // A refusal is said now; what no answer did is said once the read tells.
    const std::optional<QString> untold = outcome == Outcome::Unanswered ? std::optional(reason) : std::nullopt;
    if (answered->next && answered->next->read)
        readThreadFlag(flag, uid, *answered->next, untold);
    else if (answered->next)
        sendThreadFlag(flag, uid, *answered->next);
    if (outcome == Outcome::Refused)
        m_prompts.warn(this, failure, I18nManager::instance()->translateServerMessage(reason));
}

void ChatPage::readThreadFlag(Flag flag, const QString &uid, const ThreadFlagRequests::Request &request,
                              const std::optional<QString> &untold)
{
    QPointer<ChatPage> self(this);
    const quint64 number = request.number;
    const auto ended = [self, flag, uid, number, untold](std::optional<bool> held) {
        if (self)
            self->takeFlagRead(flag, uid, number, held, untold);
    };
    m_threadApi->getThread(
        uid,
        [ended, uid, flag](const ThreadPtr &thread) {
            ended(thread && thread->uid == uid ? std::optional<bool>(flagOf(*thread, flag)) : std::nullopt);
        },
        [ended](const QString &) { ended(std::nullopt); });
}

void ChatPage::takeFlagRead(Flag flag, const QString &uid, quint64 number, std::optional<bool> held,
                            const std::optional<QString> &untold)
{
    const std::optional<ThreadFlagRequests::Place> place = m_flagRequests.place(uid);
    const std::optional<bool> chosen = m_flagRequests.shown(flag, uid);
    const std::optional<ThreadFlagRequests::Answered> answered = m_flagRequests.read(flag, uid, number, held);
    if (!answered)
        return;
    showThreadFlag(flag, uid, answered->shown, place);
    if (answered->next) {
        sendThreadFlag(flag, uid, *answered->next);
        return;
    }
    // The user is told when the latest choice is not what the service holds, or may not be.
    if (untold && (!held || answered->shown != chosen))
        m_prompts.warn(this, failureOf(flag), I18nManager::instance()->translateServerMessage(*untold));
}

void ChatPage::showThreadFlag(Flag flag, const QString &uid, bool value,
                              const std::optional<ThreadFlagRequests::Place> &place)
{
    // The list's record of that uid now: a page may have replaced the one the choice was made on.
    const ThreadPtr thread = m_threadsByUid.value(uid);
    if (!thread || flagOf(*thread, flag) == value)
        return;
    flagOf(*thread, flag) = value;
    if (flag == Flag::Mute) {
        if (ThreadListItem *row = threadRow(uid))
            row->setThread(row->thread());
    } else if (place && place->value == value) {
        settleThreadRows();
        putThreadBack(place->place);
        if (ThreadListItem *row = threadRow(uid))
            row->setThread(row->thread());
    } else {
        moveFlaggedRow(thread);
    }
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
