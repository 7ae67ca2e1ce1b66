/*
 * Keeps credentials in a map keyed by CredentialKey behind one mutex, so every method, including
 * the error switches and the counter, runs one at a time. A set read error makes read throw before
 * any lookup. A set write error makes both write and remove throw before anything changes.
 */
#include "support/InMemoryCredentialStore.h"

namespace varrow::test {

std::optional<QString> InMemoryCredentialStore::read(CredentialKey key)
{
    const std::lock_guard lock(m_lock);
    if (m_readError) {
        throw *m_readError;
    }
    const auto found = m_values.find(key);
    if (found == m_values.end()) {
        return std::nullopt;
    }
    return found->second;
}

void InMemoryCredentialStore::write(const QString& value, CredentialKey key)
{
    const std::lock_guard lock(m_lock);
    if (m_writeError) {
        throw *m_writeError;
    }
    m_values[key] = value;
    // Only successful writes are counted; remove never changes the count, even when it erases a
    // value.
    ++m_writeCount;
}

void InMemoryCredentialStore::remove(CredentialKey key)
{
    const std::lock_guard lock(m_lock);
    if (m_writeError) {
        throw *m_writeError;
    }
    m_values.erase(key);
}

void InMemoryCredentialStore::setReadError(std::optional<CredentialStoreError> error)
{
    const std::lock_guard lock(m_lock);
    m_readError = std::move(error);
}

void InMemoryCredentialStore::setWriteError(std::optional<CredentialStoreError> error)
{
    const std::lock_guard lock(m_lock);
    m_writeError = std::move(error);
}

int InMemoryCredentialStore::writeCount() const
{
    const std::lock_guard lock(m_lock);
    return m_writeCount;
}

std::map<CredentialKey, QString> InMemoryCredentialStore::contents() const
{
    const std::lock_guard lock(m_lock);
    return m_values;
}

} // namespace varrow::test
