// Opens the database in the folder given, starts a transaction, writes the given number of
// messages without committing, says so on stdout and waits to be killed.
#include "storage/DatabaseManager.h"
#include "storage/MessageDao.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>

using namespace Zorvanta;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    DatabaseManager *manager = DatabaseManager::instance();
    if (!manager->initialize(QString::fromLocal8Bit(argv[1])))
        return 3;
    // A page cache this small makes the open transaction spill into the file before any commit.
    QSqlQuery(manager->database()).exec(QStringLiteral("PRAGMA cache_size = 2"));
    if (!manager->transaction())
        return 4;
    MessageDao dao;
    const QString filler(2000, QLatin1Char('x'));
    const int count = QByteArray(argv[2]).toInt();
    for (int i = 0; i < count; ++i) {
        auto message = MessagePtr::create(QStringLiteral("child-%1").arg(i));
        message->setContent(filler);
        message->threadUid = QStringLiteral("t1");
        message->createdAt = QDateTime::fromSecsSinceEpoch(1700001000 + i);
        if (!dao.insertOrUpdate(message))
            return 5;
    }
    std::printf("in transaction\n");
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}
