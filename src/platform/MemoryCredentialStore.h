#pragma once

#include "platform/CredentialStore.h"

#include <QHash>

namespace Zorvanta::Platform {

// Keeps entries in this process only; tests also use it to play an absent credential service.
class MemoryCredentialStore : public CredentialStore
{
public:
    Status read(const QString &key, QString &value) override;
    Status write(const QString &key, const QString &value) override;
    Status remove(const QString &key) override;

    void setAvailable(bool available) { m_available = available; }
    bool contains(const QString &key) const { return m_entries.contains(key); }
    QString value(const QString &key) const { return m_entries.value(key); }
    int count() const { return int(m_entries.size()); }

private:
    QHash<QString, QString> m_entries;
    bool m_available = true;
};

} // namespace Zorvanta::Platform
