#pragma once

#include "core/Message.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

class QSqlQuery;

namespace Zorvanta {

// Chat messages in the messages table. No state: each call runs one statement on the
// database manager's connection and reports failure by its result and a warning line.
class MessageDao : public QObject
{
    Q_OBJECT

public:
    explicit MessageDao(QObject *parent = nullptr);

    bool insertOrUpdate(const MessagePtr &message);
    bool insertBatch(const QList<MessagePtr> &messages);

    MessagePtr findByUid(const QString &uid);
    // Newest first; a limit of 0 or less means all, and then the offset is ignored.
    QList<MessagePtr> findByThreadUid(const QString &threadUid, int limit, int offset);
    // Pages counted from 0.
    QList<MessagePtr> findHistoryByThreadUid(const QString &threadUid, int pageSize, int page);
    // Both ends included, compared in whole seconds.
    QList<MessagePtr> findByTimeRange(const QString &threadUid, const QDateTime &start, const QDateTime &end);
    // An empty thread uid searches every thread; a negative limit means all matches.
    QList<MessagePtr> searchMessages(const QString &threadUid, const QString &keyword, int limit);
    MessagePtr findLastMessage(const QString &threadUid);
    int countByThreadUid(const QString &threadUid);

    bool removeByUid(const QString &uid);
    bool removeByThreadUid(const QString &threadUid);
    // Messages created strictly before that second; returns how many went.
    int removeMessagesBefore(const QDateTime &before);
    bool updateStatus(const QString &uid, MessageStatus status);
    bool markAsRecalled(const QString &uid);
    bool clearAll();

    // The statement every insert runs, with its named parameters.
    static const QString &insertStatement();

signals:
    void messageAdded(const Zorvanta::MessagePtr &message);
    void messageUpdated(const Zorvanta::MessagePtr &message);
    void messageRemoved(const QString &uid);

private:
    static void bindMessageParams(QSqlQuery &query, const MessagePtr &message);
    static MessagePtr messageFromQuery(const QSqlQuery &query);
};

} // namespace Zorvanta
