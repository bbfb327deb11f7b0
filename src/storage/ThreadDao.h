#pragma once

#include "core/Thread.h"

#include <QList>
#include <QObject>
#include <QString>

class QSqlQuery;

namespace Zorvanta {

// Conversations in the threads table, newest update first. No state: each call runs one
// statement on the database manager's connection and reports failure by its result and a
// warning line. The organisation uid, last message and tags are not kept.
class ThreadDao : public QObject
{
    Q_OBJECT

public:
    explicit ThreadDao(QObject *parent = nullptr);

    bool insertOrUpdate(const ThreadPtr &thread);
    bool insertBatch(const QList<ThreadPtr> &threads);

    ThreadPtr findByUid(const QString &uid);
    // A limit of 0 or less means all, and then the offset is ignored.
    QList<ThreadPtr> findAll(int limit, int offset);
    QList<ThreadPtr> findByType(ThreadType type);
    QList<ThreadPtr> findByStatus(ThreadStatus status);
    QList<ThreadPtr> findUnreadThreads();
    QList<ThreadPtr> findPinnedThreads();
    QList<ThreadPtr> searchThreads(const QString &keyword);

    bool updateUnreadCount(const QString &uid, int count);
    bool incrementUnreadCount(const QString &uid);
    bool clearUnreadCount(const QString &uid);
    bool updateLastMessage(const QString &uid, const QString &content);
    bool setPinned(const QString &uid, bool pinned);
    bool setMuted(const QString &uid, bool muted);
    bool updateStatus(const QString &uid, ThreadStatus status);
    bool removeByUid(const QString &uid);
    bool clearAll();

signals:
    void threadAdded(const Zorvanta::ThreadPtr &thread);
    void threadUpdated(const Zorvanta::ThreadPtr &thread);
    void threadRemoved(const QString &uid);

private:
    static void bindThreadParams(QSqlQuery &query, const ThreadPtr &thread);
    static ThreadPtr threadFromQuery(const QSqlQuery &query);
};

} // namespace Zorvanta
