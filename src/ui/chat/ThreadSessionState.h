#pragma once

#include "core/Message.h"
#include "core/Thread.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <set>
#include <tuple>
#include <utility>

// What this session has learnt of each thread that the service's pages may not say yet, so that
// a page that lags behind cannot undo it: the messages heard, the messages their writers took
// back and the recalls that wait for their message, and how far the user has seen the thread.
// Kept by thread uid, for the signed-in user; the chat page asks it, and nothing in it draws.
// What peers send is kept within bounds in bytes, across all threads.
class ThreadSessionState
{
public:
    // How many messages heard are kept of each thread: as many as a history page shows.
    static constexpr qsizetype ArrivalsKept = 50;
    // All that is kept of the messages heard (those that wait for their thread's listing among
    // them), of every thread: past it the oldest goes first, whatever its thread. One larger than
    // all of it is not kept, nor one whose uid names no message.
    static constexpr qsizetype ArrivalBytesKept = 24 * 1024 * 1024;
    // All that is kept of each kind of the small records that keep the user's view from being
    // undone (the uids recalled, the recalls waiting, the uids followed, the uids counted unread):
    // each kind has a share of its own, which neither the messages heard nor a flood of another
    // kind pushes out. Past it, the thread that holds the most of the uids followed or counted
    // gives its oldest first, so that a flood in one thread takes out its own. Recalls are held
    // by whom they name as their writer, in each thread: the writer holding the most recalls
    // there gives its oldest first, and of writers holding as many, the one that began last. A
    // writer's latest recall in a thread, once kept, is thus never pushed out by anyone else's,
    // however many threads or names they recall in: a peer may declare any name.
    static constexpr qsizetype RecordBytesKept = 2 * 1024 * 1024;
    // Everything together.
    static constexpr qsizetype BytesKept = ArrivalBytesKept + 4 * RecordBytesKept;

    // A message received or sent in this session, heard now; a uid kept already is not kept again.
    void keepArrival(const QString &threadUid, const Zorvanta::MessagePtr &message);
    // The messages of the thread heard in this session, in the order heard.
    QList<Zorvanta::MessagePtr> arrivals(const QString &threadUid) const;
    Zorvanta::MessagePtr arrival(const QString &threadUid, const QString &messageUid) const;
    // What the view of a thread shows when its history page comes, asked for at `asked`: the
    // page in the service's order (oldest first), and among it, each uid once, what it lacks of
    // the messages heard in this session: those kept, and those the view shows (`shown`, in the
    // order they came). One kept from before the page was asked for and dated before the page's
    // oldest is older history, left out. The rest go among the page by their times (one without
    // a time after the one heard before it), the page's first among equals; but a time ahead of
    // when a message was heard counts as no later than that, nor than anything heard after it.
    QList<Zorvanta::MessagePtr> historyView(const QString &threadUid, const QList<Zorvanta::MessagePtr> &page,
                                            const QList<Zorvanta::MessagePtr> &shown, const QDateTime &asked) const;
    // The thread's messages newest first in the service's order, as far as this session knows
    // it: those heard after the newest one the page (oldest first) holds, the last heard first,
    // then the page's from its newest. A peer's time plays no part.
    QList<Zorvanta::MessagePtr> newestFirst(const QString &threadUid, const QList<Zorvanta::MessagePtr> &page) const;

    // A message kept as heard, of a thread the thread list does not hold: it waits, as long as
    // it is kept, for its thread to be listed. False when it is not kept.
    bool awaitListing(const QString &threadUid, const QString &messageUid);
    bool awaitsListing() const { return !m_threadsAwaited.isEmpty(); }
    QStringList threadsAwaited() const;
    // The messages that waited for the thread, in the order heard; they wait no more.
    QList<Zorvanta::MessagePtr> takeAwaiting(const QString &threadUid);
    // They wait no more, for any thread or for that one; they are still kept as heard.
    void dropAwaiting();
    void dropAwaiting(const QString &threadUid);

    enum class Recall {
        Applied, // its writer took it back: the message reads recalled
        Refused, // someone else named it: dropped
        Waiting, // the message is not known yet: the recall waits for it
    };
    // A recall of messageUid heard from recallerUid. `known` is the message when the caller has
    // it; else the messages heard are asked, then those counted unread, whose writer was noted.
    // An applied recall marks the message recalled.
    Recall hearRecall(const QString &threadUid, const QString &messageUid, const QString &recallerUid,
                      const Zorvanta::MessagePtr &known = {});
    // The user took back one of their own messages; withdrawn when the service did not take it.
    void noteOwnRecall(const QString &threadUid, const QString &messageUid);
    void withdrawRecall(const QString &threadUid, const QString &messageUid);
    bool isRecalled(const QString &threadUid, const QString &messageUid) const;
    // A message a page, a search or the broker brings: what this session knows of it is applied
    // (a recall seen before, or one that waited for it). True when it reads recalled.
    bool settle(const QString &threadUid, const Zorvanta::MessagePtr &message);
    // A thread record a page brings: its newest message reads recalled when this session saw it
    // recalled, and then no longer counts unread where it counted when the recall came (a page
    // that still has it lags behind the recall). True when the newest message reads recalled.
    bool settleThread(Zorvanta::Thread &thread);
    // The recalled message had counted unread in its thread's row.
    void noteRecalledUnread(const QString &threadUid, const QString &messageUid);
    static void markRecalled(Zorvanta::Message &message);
    static bool readsRecalled(const Zorvanta::Message &message);

    // The messages the thread rows followed, whatever their thread: one heard again (a retained
    // publication handed back at a reconnect, our own echo) is not shown or counted twice.
    bool followed(const QString &messageUid) const;
    void noteFollowed(const QString &threadUid, const QString &messageUid);
    // The messages counted unread on the list's record of a thread, with their writers, so that a
    // recall of one takes it out of the count. takeCountedUnread says whether it counted; it no
    // longer does.
    void noteCountedUnread(const QString &threadUid, const Zorvanta::Message &message);
    bool takeCountedUnread(const QString &threadUid, const QString &messageUid);
    bool isCountedUnread(const QString &threadUid, const QString &messageUid) const;
    // The thread was read or left; and every thread, when a new list comes.
    void dropCountedUnread(const QString &threadUid);
    void dropAllCountedUnread();

    // The newest message the user has seen of the thread (and the service was told of).
    // False, and nothing noted, for a uid that no message can have: it is no read mark.
    bool noteSeen(const QString &threadUid, const QString &messageUid);
    QString seenUpTo(const QString &threadUid) const;
    // The service still counted the thread unread after the user read it (it may have taken the
    // mark before the message it names): the next mark goes out even for a message seen before.
    void noteUnreadAtService(const QString &threadUid);
    bool owesReadMark(const QString &threadUid) const;

    // What the user typed and chose to quote in a thread, not sent yet.
    struct Draft
    {
        QString text;
        Zorvanta::MessagePtr quoted;
        // Set by takeDraft: the draft quoted a message recalled since, and quotes it no more.
        bool quoteRecalled = false;
        // Blanks alone send nothing: without a quote they are no draft.
        bool isEmpty() const { return !quoted && text.trimmed().isEmpty(); }
    };
    // Kept for the thread until taken back; an empty draft drops the one kept.
    void keepDraft(const QString &threadUid, const Draft &draft);
    // The thread's draft, no longer kept here: it is the input's again. A quote of a message
    // recalled meanwhile is left out, as it is from the input.
    Draft takeDraft(const QString &threadUid);
    // The draft kept for a thread, for its row; empty when there is none.
    Draft draft(const QString &threadUid) const;
    void dropDraft(const QString &threadUid);

    // Everything, at a change of user.
    void clear();
    // What is kept now, in the measure of BytesKept.
    qsizetype bytesKept() const { return m_bytes; }

private:
    enum class Kind { Arrival, Recalled, WaitingRecall, Followed, CountedUnread };
    static constexpr std::size_t KindCount = 5;
    // Who holds a share of a kind: a thread, and for recalls the writer named in it (empty for
    // the user's own).
    using Holder = std::pair<QString, QString>;
    // One thing kept of a thread, under its place in the order of keeping.
    struct Kept
    {
        Holder holder; // its thread first
        QString uid;   // of the message it is or names
        Kind kind;
        qsizetype bytes;
    };
    // What one holder holds of one kind, its places oldest first.
    struct Share
    {
        qsizetype bytes = 0;
        std::set<quint64> places;
    };
    // How much a share holds, as its kind measures it: the one that gives first sorts last.
    using Load = std::tuple<qsizetype, quint64, Holder>;
    // The bytes of one kind, its places oldest first, and each holder's share of them, the
    // holders ordered by their load.
    struct Budget
    {
        qsizetype bytes = 0;
        std::set<quint64> places;
        QHash<Holder, Share> shares;
        std::set<Load> loads;
    };
    struct Arrival
    {
        Zorvanta::MessagePtr message;
        QDateTime heard;
        quint64 kept = 0;
        bool awaitsListing = false;
    };
    struct WaitingRecall
    {
        // Each distinct recaller with its place, held in that recaller's share; a tree, as a hash
        // table's first block would cost more than the recall.
        std::map<QString, quint64> recallers;
    };
    struct Counted
    {
        quint64 kept = 0;
        QString writerUid;
    };
    struct ThreadState
    {
        QList<Arrival> arrivals;
        qsizetype awaitingListing = 0; // of the arrivals
        // Trees: a hash table's first block costs kilobytes, and a peer may make thousands of
        // threads hold one record each.
        std::map<QString, quint64> recalled; // message uid to its place in the order of keeping
        std::set<QString> recalledUnread;    // of those recalled
        std::map<QString, Counted> countedUnread;
        std::map<QString, WaitingRecall> waitingRecalls; // by the uid of the message named
        QString seenUpTo;
        bool owesReadMark = false;
        Draft draft;
        bool isEmpty() const;
    };

    // Applies a recall of messageUid by recallerUid, written by writerUid.
    Recall judgeRecall(const QString &threadUid, ThreadState &state, const QString &messageUid,
                       const QString &writerUid, const QString &recallerUid);
    void addRecalled(const QString &threadUid, ThreadState &state, const QString &messageUid,
                     const QString &writerUid);
    void waitForMessage(const QString &threadUid, ThreadState &state, const QString &messageUid,
                        const QString &recallerUid);
    static Zorvanta::MessagePtr findArrival(const ThreadState &state, const QString &messageUid);
    // The arrival, kept no more or listed, waits no more.
    void stopAwaiting(const QString &threadUid, ThreadState &state, Arrival &arrival);

    // The bounds and their accounting. keep() gives the new thing's place, or 0 when it alone is
    // larger than its kind's bound or names no possible uid; the caller stores it there. trim()
    // drops what has to go until each kind fits, and every thread's state left empty, the named
    // thread's too: callers run it last, when they hold no state any more.
    static qsizetype boundOf(Kind kind);
    // What the heap holds for one thing kept beyond its texts, and for a share that holds any.
    static qsizetype nodeBytes(Kind kind);
    static qsizetype shareBytes(Kind kind);
    static Load loadOf(Kind kind, const Holder &holder, const Share &share);
    Budget &budgetOf(Kind kind) { return m_budgets[std::size_t(kind)]; }
    quint64 keep(const Holder &holder, const QString &uid, Kind kind, qsizetype bytes);
    void forget(quint64 kept);
    // Puts what was kept at place in its share with its bytes, or takes it out with them.
    void account(const Kept &kept, quint64 place, bool in);
    // The place of what goes first when the kind is over its bound.
    quint64 nextToGo(Kind kind);
    // Takes what was kept at that place out of its thread's state.
    void dropKept(quint64 place, const Kept &kept);
    void trim(const QString &threadUid);

    void dropEmptyThreads();

    QHash<QString, ThreadState> m_threads;
    QHash<QString, quint64> m_followed; // message uid to its place in the order of keeping
    QSet<QString> m_threadsAwaited;     // that an arrival awaits the listing of
    std::map<quint64, Kept> m_kept;
    std::array<Budget, KindCount> m_budgets;
    quint64 m_lastKept = 0;
    qsizetype m_bytes = 0;
};
