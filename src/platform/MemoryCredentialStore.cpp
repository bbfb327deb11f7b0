/*
 * Serves credentials from a hash that lives as long as the object. Each operation checks the
 * availability flag before the hash, so a stored key still answers Unavailable while the flag is
 * off and is found again afterwards.
 */
#include "platform/MemoryCredentialStore.h"

namespace Zorvanta::Platform {

CredentialStore::Status MemoryCredentialStore::read(const QString &key, QString &value)
{
    // Cleared before any return, so a failed read leaves no earlier value.
    value.clear();
    if (!m_available)
        return Status::Unavailable;
    const auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd())
        return Status::NotFound;
    value = *it;
    return Status::Ok;
}

CredentialStore::Status MemoryCredentialStore::write(const QString &key, const QString &value)
{
    if (!m_available)
        return Status::Unavailable;
    m_entries.insert(key, value);
    return Status::Ok;
}

CredentialStore::Status MemoryCredentialStore::remove(const QString &key)
{
    if (!m_available)
        return Status::Unavailable;
    return m_entries.remove(key) ? Status::Ok : Status::NotFound;
}

} // namespace Zorvanta::Platform
