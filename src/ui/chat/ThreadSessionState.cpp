#include "ui/chat/ThreadSessionState.h"

#include "core/LogSink.h"

#include <QVarLengthArray>

#include <algorithm>
#include <initializer_list>
#include <utility>

using namespace Zorvanta;

namespace {

// Only the writer of a message takes it back. Whom a recall comes from is what its sender
// declares: the broker does not vouch for it.
bool writerOf(const QString &writerUid, const QString &recallerUid)
{
    return !recallerUid.isEmpty() && recallerUid == writerUid;
}

void logRefusal(const QString &threadUid, const QString &messageUid, const QString &writerUid,
                const QString &recallerUid)
{
    LogSink::warning(QStringLiteral("ChatPage"),
                       QStringLiteral("忽略撤回: 会话 %1 的消息 %2 由 %3 发出, 撤回来自 %4")
                           .arg(Message::loggedUid(threadUid), Message::loggedUid(messageUid),
                                Message::loggedUid(writerUid), Message::loggedUid(recallerUid)));
}

// What the heap takes for a block of that many bytes: the allocator's header, rounded up to its
// 16 bytes.
constexpr qsizetype heapBlock(qsizetype bytes)
{
    return qMax<qsizetype>(32, (bytes + 8 + 15) / 16 * 16);
}

// A node of a std::map or std::set: its colour and three links, then its value.
constexpr qsizetype treeNode(qsizetype value)
{
    return heapBlock(32 + value);
}

// An entry of a QHash: its node in a span, whose storage may stand twice as large as what it
// holds, and its share of the span's index.
constexpr qsizetype hashEntry(qsizetype node)
{
    return 2 * node + 8;
}

// The heap the texts hold, as allocated: texts that share one buffer count it once.
qsizetype textBytes(std::initializer_list<const QString *> texts)
{
    QVarLengthArray<const QChar *, 48> counted;
    qsizetype bytes = 0;
    for (const QString *text : texts) {
        if (text->isEmpty() || counted.contains(text->constData()))
            continue;
        counted.append(text->constData());
        bytes += heapBlock(qsizetype(sizeof(QArrayData))
                           + (qMax(text->size(), text->capacity()) + 1) * qsizetype(sizeof(QChar)));
    }
    return bytes;
}

// Every text a message holds, whether or not another holder shares it, and the record itself
// beside the count of its shared pointers.
qsizetype messageBytes(const Message &m)
{
    const MessageContent &c = m.content;
    return heapBlock(qsizetype(sizeof(Message)) + 16)
        + textBytes({&m.uid, &m.threadUid, &m.userUid, &m.userName, &m.userAvatar, &m.extra, &m.rawContent,
                     &c.text, &c.label, &c.mimeType, &c.hash, &c.caption,
                     &c.image.url, &c.image.thumbnail, &c.image.label,
                     &c.file.url, &c.file.name, &c.file.type, &c.file.label,
                     &c.video.url, &c.video.coverUrl, &c.video.format,
                     &c.voice.url, &c.voice.format,
                     &c.link.url, &c.link.title, &c.link.description, &c.link.imageUrl,
                     &c.location.latitude, &c.location.longitude, &c.location.address,
                     &c.article.title, &c.article.url, &c.article.summary, &c.article.coverImageUrl,
                     &c.audio.url, &c.audio.format, &c.audio.label});
}

} // namespace

void ThreadSessionState::keepArrival(const QString &threadUid, const MessagePtr &message)
{
    if (threadUid.isEmpty() || !message || message->uid.isEmpty())
        return;
    ThreadState &state = m_threads[threadUid];
    if (findArrival(state, message->uid))
        return;
    const quint64 kept =
        keep({threadUid, {}}, message->uid, Kind::Arrival, messageBytes(*message) + textBytes({&threadUid}));
    if (kept) {
        state.arrivals.append({message, QDateTime::currentDateTime(), kept});
        if (state.arrivals.size() > ArrivalsKept) {
            stopAwaiting(threadUid, state, state.arrivals.first());
            forget(state.arrivals.takeFirst().kept);
        }
    }
    trim(threadUid);
}

bool ThreadSessionState::awaitListing(const QString &threadUid, const QString &messageUid)
{
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end())
        return false;
    for (Arrival &arrival : state->arrivals) {
        if (arrival.message->uid != messageUid)
            continue;
        if (!std::exchange(arrival.awaitsListing, true) && state->awaitingListing++ == 0)
            m_threadsAwaited.insert(threadUid);
        return true;
    }
    return false;
}

QStringList ThreadSessionState::threadsAwaited() const
{
    return QStringList(m_threadsAwaited.cbegin(), m_threadsAwaited.cend());
}

QList<MessagePtr> ThreadSessionState::takeAwaiting(const QString &threadUid)
{
    QList<MessagePtr> messages;
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end())
        return messages;
    for (Arrival &arrival : state->arrivals) {
        if (arrival.awaitsListing)
            messages.append(arrival.message);
        stopAwaiting(threadUid, *state, arrival);
    }
    return messages;
}

void ThreadSessionState::dropAwaiting()
{
    for (const QString &threadUid : threadsAwaited())
        dropAwaiting(threadUid);
}

void ThreadSessionState::dropAwaiting(const QString &threadUid)
{
    takeAwaiting(threadUid);
}

void ThreadSessionState::stopAwaiting(const QString &threadUid, ThreadState &state, Arrival &arrival)
{
    if (std::exchange(arrival.awaitsListing, false) && --state.awaitingListing == 0)
        m_threadsAwaited.remove(threadUid);
}

QList<MessagePtr> ThreadSessionState::arrivals(const QString &threadUid) const
{
    QList<MessagePtr> messages;
    const auto state = m_threads.constFind(threadUid);
    if (state == m_threads.cend())
        return messages;
    messages.reserve(state->arrivals.size());
    for (const Arrival &arrival : state->arrivals)
        messages.append(arrival.message);
    return messages;
}

MessagePtr ThreadSessionState::arrival(const QString &threadUid, const QString &messageUid) const
{
    const auto state = m_threads.constFind(threadUid);
    return state == m_threads.cend() ? MessagePtr() : findArrival(*state, messageUid);
}

MessagePtr ThreadSessionState::findArrival(const ThreadState &state, const QString &messageUid)
{
    for (const Arrival &arrival : state.arrivals) {
        if (arrival.message->uid == messageUid)
            return arrival.message;
    }
    return {};
}

QList<MessagePtr> ThreadSessionState::historyView(const QString &threadUid, const QList<MessagePtr> &page,
                                                  const QList<MessagePtr> &shown, const QDateTime &asked) const
{
    // Each message with where it is placed: by a time, then by the order it was heard in (-1: not
    // heard in this session).
    struct Placed
    {
        MessagePtr message;
        QDateTime at;
        qsizetype heard = -1;
    };
    const auto earlier = [](const Placed &a, const Placed &b) {
        if (!a.at.isValid() || !b.at.isValid())
            return !a.at.isValid() && b.at.isValid();
        return a.at < b.at || (a.at == b.at && a.heard < b.heard);
    };

    // Everything heard of the thread in the order heard: what is kept of it and not in the view,
    // then what the view shows, each appended as it was heard since the thread was opened; with
    // when it was heard, where that is kept.
    const auto state = m_threads.constFind(threadUid);
    const QList<Arrival> kept = state == m_threads.cend() ? QList<Arrival>() : state->arrivals;
    QSet<QString> inView;
    QHash<QString, QDateTime> keptAt;
    for (const MessagePtr &message : shown) {
        if (message && !message->uid.isEmpty())
            inView.insert(message->uid);
    }
    for (const Arrival &arrival : kept)
        keptAt.insert(arrival.message->uid, arrival.heard);
    QList<Placed> heard;
    QList<QDateTime> heardAt;
    QList<bool> keptOnly; // heard before the view: older history when dated before the page
    QHash<QString, qsizetype> heardIndex;
    const auto hear = [&](const MessagePtr &message, bool outsideView) {
        if (!message || (!message->uid.isEmpty() && heardIndex.contains(message->uid)))
            return;
        if (!message->uid.isEmpty())
            heardIndex.insert(message->uid, heard.size());
        heard.append({message, QDateTime(), heard.size()});
        heardAt.append(keptAt.value(message->uid));
        keptOnly.append(outsideView);
    };
    for (const Arrival &arrival : kept) {
        if (!inView.contains(arrival.message->uid))
            hear(arrival.message, true);
    }
    for (const MessagePtr &message : shown)
        hear(message, false);

    // Placed by its time, but a peer's clock ahead of ours places a message no later than when
    // it was heard (one not kept was heard before the next one that is), nor below anything heard
    // after it. One without a time keeps its place after the one heard before it.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime nextHeard = now;
    QDateTime later;
    for (qsizetype i = heard.size() - 1; i >= 0; --i) {
        if (heardAt.at(i).isValid())
            nextHeard = heardAt.at(i);
        const QDateTime &time = heard.at(i).message->createdAt;
        if (!time.isValid())
            continue;
        QDateTime &at = heard[i].at;
        at = time <= nextHeard ? time : later.isValid() ? qMin(nextHeard, later) : nextHeard;
        later = later.isValid() ? qMin(later, at) : at;
    }
    for (qsizetype i = 1; i < heard.size(); ++i) {
        if (!heard.at(i).at.isValid())
            heard[i].at = heard.at(i - 1).at;
    }

    // The page keeps the service's order. What it holds and this session did not hear was there
    // when it was asked for.
    QList<Placed> listed;
    QSet<QString> listedUids;
    QDateTime oldest;
    QDateTime previous;
    for (const MessagePtr &message : page) {
        if (!message || (!message->uid.isEmpty() && listedUids.contains(message->uid)))
            continue;
        listedUids.insert(message->uid);
        const qsizetype index = message->uid.isEmpty() ? -1 : heardIndex.value(message->uid, -1);
        if (index >= 0)
            previous = heard.at(index).at;
        else if (message->createdAt.isValid())
            previous = qMin(message->createdAt, asked);
        listed.append({message, previous, index});
        if (message->createdAt.isValid() && (!oldest.isValid() || message->createdAt < oldest))
            oldest = message->createdAt;
    }
    QList<Placed> others;
    for (qsizetype i = 0; i < heard.size(); ++i) {
        const Placed &placed = heard.at(i);
        const MessagePtr &message = placed.message;
        if (!message->uid.isEmpty() && listedUids.contains(message->uid))
            continue;
        // Heard before the page was asked for and dated before its oldest: older history.
        if (keptOnly.at(i) && oldest.isValid() && message->createdAt.isValid() && message->createdAt < oldest
            && heardAt.at(i) < asked)
            continue;
        others.append(placed);
    }

    // What came while the page was on its way may be older than the page's newest (the service
    // answered later than it was asked): each goes where its time puts it, the page's first
    // among equals.
    std::stable_sort(others.begin(), others.end(), earlier);
    QList<MessagePtr> messages;
    messages.reserve(listed.size() + others.size());
    auto other = others.cbegin();
    for (const Placed &fromPage : std::as_const(listed)) {
        for (; other != others.cend() && earlier(*other, fromPage); ++other)
            messages.append(other->message);
        messages.append(fromPage.message);
    }
    for (; other != others.cend(); ++other)
        messages.append(other->message);
    return messages;
}

QList<MessagePtr> ThreadSessionState::newestFirst(const QString &threadUid, const QList<MessagePtr> &page) const
{
    QSet<QString> listed;
    for (const MessagePtr &message : page) {
        if (message && !message->uid.isEmpty())
            listed.insert(message->uid);
    }
    QList<MessagePtr> messages;
    // The service hears what we hear in the order we hear it: what came after the newest the
    // page holds is newer than all of the page.
    if (const auto state = m_threads.constFind(threadUid); state != m_threads.cend()) {
        for (auto arrival = state->arrivals.crbegin(); arrival != state->arrivals.crend(); ++arrival) {
            if (listed.contains(arrival->message->uid))
                break;
            messages.append(arrival->message);
        }
    }
    for (auto message = page.crbegin(); message != page.crend(); ++message) {
        if (*message)
            messages.append(*message);
    }
    return messages;
}

ThreadSessionState::Recall ThreadSessionState::hearRecall(const QString &threadUid, const QString &messageUid,
                                                          const QString &recallerUid, const MessagePtr &known)
{
    if (threadUid.isEmpty() || messageUid.isEmpty())
        return Recall::Refused;
    ThreadState &state = m_threads[threadUid];
    const MessagePtr heard = findArrival(state, messageUid);
    const MessagePtr message = known ? known : heard;
    Recall verdict = Recall::Waiting;
    if (message) {
        verdict = judgeRecall(threadUid, state, messageUid, message->userUid, recallerUid);
        if (verdict == Recall::Applied) {
            markRecalled(*message);
            if (heard)
                markRecalled(*heard);
        }
    } else if (const auto counted = state.countedUnread.find(messageUid); counted != state.countedUnread.end()) {
        // Heard too long ago to be kept, it still counts: its writer was noted with the count.
        verdict = judgeRecall(threadUid, state, messageUid, counted->second.writerUid, recallerUid);
    } else {
        waitForMessage(threadUid, state, messageUid, recallerUid);
    }
    trim(threadUid);
    return verdict;
}

ThreadSessionState::Recall ThreadSessionState::judgeRecall(const QString &threadUid, ThreadState &state,
                                                           const QString &messageUid, const QString &writerUid,
                                                           const QString &recallerUid)
{
    if (!writerOf(writerUid, recallerUid)) {
        logRefusal(threadUid, messageUid, writerUid, recallerUid);
        return Recall::Refused;
    }
    addRecalled(threadUid, state, messageUid, writerUid);
    return Recall::Applied;
}

void ThreadSessionState::waitForMessage(const QString &threadUid, ThreadState &state, const QString &messageUid,
                                        const QString &recallerUid)
{
    // Each distinct recaller is kept in its own share: however many others name the message, the
    // writer's own still applies when it comes.
    const auto waiting = state.waitingRecalls.find(messageUid);
    if (waiting != state.waitingRecalls.end() && waiting->second.recallers.count(recallerUid) != 0)
        return;
    const quint64 kept = keep({threadUid, recallerUid}, messageUid, Kind::WaitingRecall,
                              textBytes({&threadUid, &messageUid, &recallerUid}));
    if (!kept)
        return;
    if (waiting != state.waitingRecalls.end())
        waiting->second.recallers.emplace(recallerUid, kept);
    else
        state.waitingRecalls[messageUid].recallers.emplace(recallerUid, kept);
}

void ThreadSessionState::noteOwnRecall(const QString &threadUid, const QString &messageUid)
{
    if (threadUid.isEmpty() || messageUid.isEmpty())
        return;
    addRecalled(threadUid, m_threads[threadUid], messageUid, QString());
    trim(threadUid);
}

void ThreadSessionState::withdrawRecall(const QString &threadUid, const QString &messageUid)
{
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end())
        return;
    state->recalledUnread.erase(messageUid);
    const auto recalled = state->recalled.find(messageUid);
    if (recalled == state->recalled.end())
        return;
    forget(recalled->second);
    state->recalled.erase(recalled);
}

bool ThreadSessionState::isRecalled(const QString &threadUid, const QString &messageUid) const
{
    const auto state = m_threads.constFind(threadUid);
    return state != m_threads.cend() && state->recalled.count(messageUid) != 0;
}

bool ThreadSessionState::settle(const QString &threadUid, const MessagePtr &message)
{
    if (!message)
        return false;
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end() || message->uid.isEmpty())
        return readsRecalled(*message);
    if (state->recalled.count(message->uid) != 0) {
        markRecalled(*message);
        return true;
    }
    const auto waiting = state->waitingRecalls.find(message->uid);
    if (waiting == state->waitingRecalls.end())
        return readsRecalled(*message);
    const WaitingRecall recall = std::move(waiting->second);
    state->waitingRecalls.erase(waiting);
    const bool byWriter = !message->userUid.isEmpty() && recall.recallers.count(message->userUid) != 0;
    for (const auto &[recallerUid, kept] : recall.recallers) {
        forget(kept);
        if (!writerOf(message->userUid, recallerUid))
            logRefusal(threadUid, message->uid, message->userUid, recallerUid);
    }
    if (byWriter) {
        addRecalled(threadUid, *state, message->uid, message->userUid);
        markRecalled(*message);
    }
    trim(threadUid);
    return readsRecalled(*message);
}

bool ThreadSessionState::settleThread(Thread &thread)
{
    const MessagePtr last = thread.lastMessage;
    if (!last)
        return false;
    // One the service sends recalled is no longer in its count.
    const bool lagging = !readsRecalled(*last);
    if (!settle(thread.uid, last))
        return false;
    const auto state = m_threads.constFind(thread.uid);
    if (lagging && state != m_threads.cend() && state->recalledUnread.count(last->uid) != 0)
        thread.unreadCount = qMax(0, thread.unreadCount - 1);
    return true;
}

void ThreadSessionState::noteRecalledUnread(const QString &threadUid, const QString &messageUid)
{
    const auto state = m_threads.find(threadUid);
    if (state != m_threads.end() && state->recalled.count(messageUid) != 0)
        state->recalledUnread.insert(messageUid);
}

void ThreadSessionState::markRecalled(Message &message)
{
    message.type = MessageType::RECALL;
    message.status = MessageStatus::RECALLED;
}

bool ThreadSessionState::readsRecalled(const Message &message)
{
    return message.type == MessageType::RECALL;
}

void ThreadSessionState::addRecalled(const QString &threadUid, ThreadState &state, const QString &messageUid,
                                     const QString &writerUid)
{
    if (state.recalled.count(messageUid) != 0)
        return;
    if (const quint64 kept = keep({threadUid, writerUid}, messageUid, Kind::Recalled,
                                  textBytes({&threadUid, &messageUid, &writerUid})))
        state.recalled.emplace(messageUid, kept);
}

qsizetype ThreadSessionState::boundOf(Kind kind)
{
    return kind == Kind::Arrival ? ArrivalBytesKept : RecordBytesKept;
}

ThreadSessionState::Load ThreadSessionState::loadOf(Kind kind, const Holder &holder, const Share &share)
{
    // Recalls are counted, not weighed: a peer naming short uids under many names would else hold
    // less than a writer's one recall of a long uid. Of holders holding as many, the one whose
    // oldest came last gives first, so that new names never push out a recall kept before them.
    if (kind == Kind::Recalled || kind == Kind::WaitingRecall)
        return {qsizetype(share.places.size()), *share.places.begin(), holder};
    return {share.bytes, 0, holder};
}

qsizetype ThreadSessionState::nodeBytes(Kind kind)
{
    // Its place in the order of keeping, among its kind's and in its holder's share, and its
    // entry in what it is kept in.
    qsizetype bytes = treeNode(sizeof(std::pair<const quint64, Kept>)) + 2 * treeNode(sizeof(quint64));
    switch (kind) {
    case Kind::Arrival:
        return bytes + 2 * qsizetype(sizeof(Arrival));
    case Kind::Recalled:
        return bytes + treeNode(sizeof(std::pair<const QString, quint64>)) + treeNode(sizeof(QString));
    case Kind::WaitingRecall:
        return bytes + treeNode(sizeof(std::pair<const QString, WaitingRecall>))
            + treeNode(sizeof(std::pair<const QString, quint64>));
    case Kind::Followed:
        return bytes + hashEntry(sizeof(QString) + sizeof(quint64));
    case Kind::CountedUnread:
        return bytes + treeNode(sizeof(std::pair<const QString, Counted>));
    }
    return bytes;
}

qsizetype ThreadSessionState::shareBytes(Kind kind)
{
    // Its entry among the shares and among their loads, and, but for the uids followed, which
    // are kept apart from the threads, the state of its thread: a share is most often the only
    // one of its thread.
    const qsizetype bytes = hashEntry(sizeof(Holder) + sizeof(Share)) + treeNode(sizeof(Load));
    return kind == Kind::Followed ? bytes : bytes + hashEntry(sizeof(QString) + sizeof(ThreadState));
}

quint64 ThreadSessionState::keep(const Holder &holder, const QString &uid, Kind kind, qsizetype bytes)
{
    bytes += nodeBytes(kind);
    // A uid no message can have is a peer's filler: keeping it would only let the peer choose
    // what it pushes out.
    if (bytes + shareBytes(kind) > boundOf(kind) || !Message::canBeUid(uid) || !Message::canBeUid(holder.second))
        return 0;
    const quint64 place = ++m_lastKept;
    const Kept &kept = m_kept.emplace(place, Kept{holder, uid, kind, bytes}).first->second;
    account(kept, place, true);
    return place;
}

void ThreadSessionState::account(const Kept &kept, quint64 place, bool in)
{
    Budget &budget = budgetOf(kept.kind);
    Share &share = budget.shares[kept.holder];
    const bool opens = share.places.empty();
    if (!opens)
        budget.loads.erase(loadOf(kept.kind, kept.holder, share));
    qsizetype bytes = in ? kept.bytes : -kept.bytes;
    if (in) {
        share.places.insert(place);
        budget.places.insert(place);
    } else {
        share.places.erase(place);
        budget.places.erase(place);
    }
    share.bytes += bytes;
    // A share costs what it holds and what holding anything at all costs.
    if (share.places.empty()) {
        budget.shares.remove(kept.holder);
        bytes -= shareBytes(kept.kind);
    } else {
        budget.loads.insert(loadOf(kept.kind, kept.holder, share));
        if (opens)
            bytes += shareBytes(kept.kind);
    }
    budget.bytes += bytes;
    m_bytes += bytes;
}

void ThreadSessionState::forget(quint64 kept)
{
    const auto it = m_kept.find(kept);
    if (it == m_kept.end())
        return;
    account(it->second, kept, false);
    m_kept.erase(it);
}

quint64 ThreadSessionState::nextToGo(Kind kind)
{
    Budget &budget = budgetOf(kind);
    // Messages go in the order heard; the records from the share with the greatest load.
    if (kind == Kind::Arrival)
        return *budget.places.begin();
    return *budget.shares.find(std::get<Holder>(*budget.loads.rbegin()))->places.begin();
}

void ThreadSessionState::trim(const QString &threadUid)
{
    for (std::size_t k = 0; k < KindCount; ++k) {
        const Kind kind = Kind(k);
        while (budgetOf(kind).bytes > boundOf(kind) && !budgetOf(kind).places.empty()) {
            const quint64 place = nextToGo(kind);
            const auto it = m_kept.find(place);
            const Kept kept = it->second;
            account(kept, place, false);
            m_kept.erase(it);
            dropKept(place, kept);
        }
    }
    // A thread named by something too large to keep leaves no state behind either.
    const auto state = m_threads.find(threadUid);
    if (state != m_threads.end() && state->isEmpty())
        m_threads.erase(state);
}

void ThreadSessionState::dropKept(quint64 place, const Kept &kept)
{
    if (kept.kind == Kind::Followed) {
        if (m_followed.value(kept.uid) == place)
            m_followed.remove(kept.uid);
        return;
    }
    const QString &threadUid = kept.holder.first;
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end())
        return;
    switch (kept.kind) {
    case Kind::Arrival:
        for (qsizetype i = 0; i < state->arrivals.size(); ++i) {
            if (state->arrivals.at(i).kept == place) {
                stopAwaiting(threadUid, *state, state->arrivals[i]);
                state->arrivals.removeAt(i);
                break;
            }
        }
        break;
    case Kind::Recalled:
        if (const auto recalled = state->recalled.find(kept.uid);
            recalled != state->recalled.end() && recalled->second == place) {
            state->recalled.erase(recalled);
            state->recalledUnread.erase(kept.uid);
        }
        break;
    case Kind::WaitingRecall:
        if (const auto waiting = state->waitingRecalls.find(kept.uid); waiting != state->waitingRecalls.end()) {
            std::map<QString, quint64> &recallers = waiting->second.recallers;
            const auto recaller = recallers.find(kept.holder.second);
            if (recaller != recallers.end() && recaller->second == place)
                recallers.erase(recaller);
            if (recallers.empty())
                state->waitingRecalls.erase(waiting);
        }
        break;
    case Kind::CountedUnread:
        if (const auto counted = state->countedUnread.find(kept.uid);
            counted != state->countedUnread.end() && counted->second.kept == place)
            state->countedUnread.erase(counted);
        break;
    case Kind::Followed:
        break;
    }
    // Emptied, the list keeps its storage until it is given up.
    if (state->arrivals.isEmpty())
        state->arrivals = {};
    if (state->isEmpty())
        m_threads.erase(state);
}

bool ThreadSessionState::ThreadState::isEmpty() const
{
    return arrivals.isEmpty() && recalled.empty() && waitingRecalls.empty() && countedUnread.empty()
        && seenUpTo.isEmpty() && !owesReadMark && draft.isEmpty();
}

void ThreadSessionState::dropEmptyThreads()
{
    m_threads.removeIf([](const std::pair<const QString &, ThreadState &> &state) { return state.second.isEmpty(); });
}

bool ThreadSessionState::followed(const QString &messageUid) const
{
    return m_followed.contains(messageUid);
}

void ThreadSessionState::noteFollowed(const QString &threadUid, const QString &messageUid)
{
    if (messageUid.isEmpty() || m_followed.contains(messageUid))
        return;
    if (const quint64 kept = keep({threadUid, {}}, messageUid, Kind::Followed, textBytes({&threadUid, &messageUid})))
        m_followed.insert(messageUid, kept);
    trim(threadUid);
}

void ThreadSessionState::noteCountedUnread(const QString &threadUid, const Message &message)
{
    const QString &messageUid = message.uid;
    if (threadUid.isEmpty() || messageUid.isEmpty())
        return;
    ThreadState &state = m_threads[threadUid];
    if (state.countedUnread.count(messageUid) == 0) {
        // A writer no uid can name could never take it back.
        const QString writerUid = Message::canBeUid(message.userUid) ? message.userUid : QString();
        if (const quint64 kept = keep({threadUid, {}}, messageUid, Kind::CountedUnread,
                                      textBytes({&threadUid, &messageUid, &writerUid})))
            state.countedUnread.emplace(messageUid, Counted{kept, writerUid});
    }
    trim(threadUid);
}

bool ThreadSessionState::takeCountedUnread(const QString &threadUid, const QString &messageUid)
{
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end())
        return false;
    const auto counted = state->countedUnread.find(messageUid);
    if (counted == state->countedUnread.end())
        return false;
    forget(counted->second.kept);
    state->countedUnread.erase(counted);
    trim(threadUid);
    return true;
}

bool ThreadSessionState::isCountedUnread(const QString &threadUid, const QString &messageUid) const
{
    const auto state = m_threads.constFind(threadUid);
    return state != m_threads.cend() && state->countedUnread.count(messageUid) != 0;
}

void ThreadSessionState::dropCountedUnread(const QString &threadUid)
{
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end())
        return;
    for (const auto &[uid, counted] : state->countedUnread)
        forget(counted.kept);
    state->countedUnread.clear();
    trim(threadUid);
}

void ThreadSessionState::dropAllCountedUnread()
{
    for (ThreadState &state : m_threads) {
        for (const auto &[uid, counted] : state.countedUnread)
            forget(counted.kept);
        state.countedUnread.clear();
    }
    dropEmptyThreads();
}

bool ThreadSessionState::noteSeen(const QString &threadUid, const QString &messageUid)
{
    if (threadUid.isEmpty() || messageUid.isEmpty() || !Message::canBeUid(messageUid))
        return false;
    ThreadState &state = m_threads[threadUid];
    state.seenUpTo = messageUid;
    state.owesReadMark = false;
    return true;
}

QString ThreadSessionState::seenUpTo(const QString &threadUid) const
{
    const auto state = m_threads.constFind(threadUid);
    return state == m_threads.cend() ? QString() : state->seenUpTo;
}

void ThreadSessionState::noteUnreadAtService(const QString &threadUid)
{
    if (!threadUid.isEmpty())
        m_threads[threadUid].owesReadMark = true;
}

bool ThreadSessionState::owesReadMark(const QString &threadUid) const
{
    const auto state = m_threads.constFind(threadUid);
    return state != m_threads.cend() && state->owesReadMark;
}

void ThreadSessionState::keepDraft(const QString &threadUid, const Draft &draft)
{
    if (threadUid.isEmpty())
        return;
    if (draft.isEmpty())
        dropDraft(threadUid);
    else
        m_threads[threadUid].draft = draft;
}

ThreadSessionState::Draft ThreadSessionState::takeDraft(const QString &threadUid)
{
    const auto state = m_threads.find(threadUid);
    if (state == m_threads.end())
        return {};
    Draft draft = std::exchange(state->draft, {});
    if (draft.quoted && settle(threadUid, draft.quoted)) {
        draft.quoted.reset();
        draft.quoteRecalled = true;
    }
    return draft;
}

ThreadSessionState::Draft ThreadSessionState::draft(const QString &threadUid) const
{
    // Looked up, not copied: a thread's records are trees, which a copy would copy whole.
    const auto state = m_threads.constFind(threadUid);
    return state == m_threads.cend() ? Draft() : state->draft;
}

void ThreadSessionState::dropDraft(const QString &threadUid)
{
    const auto state = m_threads.find(threadUid);
    if (state != m_threads.end())
        state->draft = {};
}

void ThreadSessionState::clear()
{
    m_threads.clear();
    m_followed.clear();
    m_threadsAwaited.clear();
    m_kept.clear();
    m_budgets = {};
    m_bytes = 0;
}
