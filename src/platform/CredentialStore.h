#pragma once

#include <QString>

namespace Zorvanta::Platform {

// Secrets the client must not keep in its settings file live here, one entry per key.
// Calls are synchronous and bounded in time; an absent entry reads as empty.
class CredentialStore
{
public:
    enum class Status {
        Ok,
        NotFound,
        // No credential service answered: the caller must not fall back to storing in clear.
        Unavailable,
        Failed
    };

    virtual ~CredentialStore() = default;

    virtual Status read(const QString &key, QString &value) = 0;
    virtual Status write(const QString &key, const QString &value) = 0;
    virtual Status remove(const QString &key) = 0;
};

} // namespace Zorvanta::Platform
