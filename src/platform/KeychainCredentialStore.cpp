#include "platform/KeychainCredentialStore.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace Zorvanta::Platform {

namespace {

CredentialStore::Status statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return CredentialStore::Status::Ok;
    case QKeychain::EntryNotFound:
        return CredentialStore::Status::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return CredentialStore::Status::Unavailable;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return CredentialStore::Status::Failed;
}

// One worker for the whole process: the keychain library keeps a process-wide job queue bound
// to the thread that first used it, so that thread must live as long as the process.
class KeychainWorker
{
public:
    KeychainWorker()
    {
        m_thread.setObjectName(QStringLiteral("CredentialStore"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }
    ~KeychainWorker()
    {
        m_thread.quit();
        m_thread.wait(5000);
        delete m_context;
    }
    QObject *context() const { return m_context; }

private:
    QThread m_thread;
    QObject *m_context = nullptr;
};

QObject *workerContext()
{
    static KeychainWorker worker;
    return worker.context();
}

// Jobs given up on that have not finished yet; used on the worker thread only. The library runs
// one job at a time, so no later job can start before such a job ends: waiting for one would
// hold the caller for the whole limit again and still end unanswered.
int abandonedJobs = 0;

} // namespace

KeychainCredentialStore::KeychainCredentialStore(const QString &serviceName, int timeoutMs)
    : m_serviceName(serviceName)
    , m_timeoutMs(timeoutMs)
{
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

CredentialStore::Status KeychainCredentialStore::run(const std::function<QKeychain::Job *()> &makeJob,
                                                     QString *readValue)
{
    Status status = Status::Unavailable;
    QString value;
    const int timeoutMs = m_timeoutMs;
    const bool invoked = QMetaObject::invokeMethod(
        workerContext(),
        [&makeJob, &status, &value, timeoutMs] {
            if (abandonedJobs > 0) {
                status = Status::Unavailable;
                return;
            }
            QKeychain::Job *job = makeJob();
            job->setAutoDelete(false);
            job->setInsecureFallback(false);

            QEventLoop loop;
            bool finished = false;
            QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
                finished = true;
                loop.quit();
            });
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            job->start();
            loop.exec();

            if (!finished) {
                // A service that does not answer counts as absent; the job may still call
                // back later, so it is freed only when it does.
                ++abandonedJobs;
                QObject::connect(job, &QKeychain::Job::finished, job, [job] {
                    --abandonedJobs;
                    job->deleteLater();
                });
                status = Status::Unavailable;
                return;
            }
            status = statusOf(job->error());
            if (status == Status::Ok)
                if (auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(job))
                    value = readJob->textData();
            delete job;
        },
        Qt::BlockingQueuedConnection);
    if (!invoked)
        return Status::Unavailable;
    if (readValue)
        *readValue = value;
    return status;
}

CredentialStore::Status KeychainCredentialStore::read(const QString &key, QString &value)
{
    value.clear();
    return run(
        [this, key] {
            auto *job = new QKeychain::ReadPasswordJob(m_serviceName);
            job->setKey(key);
            return job;
        },
        &value);
}

CredentialStore::Status KeychainCredentialStore::write(const QString &key, const QString &value)
{
    return run(
        [this, key, value] {
            auto *job = new QKeychain::WritePasswordJob(m_serviceName);
            job->setKey(key);
            job->setTextData(value);
            return job;
        },
        nullptr);
}

CredentialStore::Status KeychainCredentialStore::remove(const QString &key)
{
    return run(
        [this, key] {
            auto *job = new QKeychain::DeletePasswordJob(m_serviceName);
            job->setKey(key);
            return job;
        },
        nullptr);
}

} // namespace Zorvanta::Platform
