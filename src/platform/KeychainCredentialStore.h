#pragma once

#include "platform/CredentialStore.h"

#include <functional>

namespace QKeychain {
class Job;
}

namespace Zorvanta::Platform {

// The operating system's credential store (macOS keychain, Secret Service on Linux), one
// entry per key under one service name. Its jobs are asynchronous, so each call runs its job
// on a worker thread and waits there with a time limit: the caller gets a synchronous answer
// without spinning its own event loop. The plain-settings fallback is never enabled.
class KeychainCredentialStore : public CredentialStore
{
public:
    // The caller (often the GUI thread) waits at most this long; a service that has not
    // answered by then, or is still answering the unlock prompt, counts as unavailable.
    static constexpr int DefaultTimeoutMs = 5000;

    explicit KeychainCredentialStore(const QString &serviceName, int timeoutMs = DefaultTimeoutMs);
    ~KeychainCredentialStore() override;

    KeychainCredentialStore(const KeychainCredentialStore &) = delete;
    KeychainCredentialStore &operator=(const KeychainCredentialStore &) = delete;

    Status read(const QString &key, QString &value) override;
    Status write(const QString &key, const QString &value) override;
    Status remove(const QString &key) override;

    QString serviceName() const { return m_serviceName; }

private:
    Status run(const std::function<QKeychain::Job *()> &makeJob, QString *readValue);

    QString m_serviceName;
    int m_timeoutMs;
};

} // namespace Zorvanta::Platform
