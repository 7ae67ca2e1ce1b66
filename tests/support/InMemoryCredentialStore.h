#pragma once

#include "core/credentials/CredentialStoreError.h"
#include "core/credentials/CredentialStoring.h"

#include <QString>

#include <map>
#include <mutex>
#include <optional>

namespace varrow::test {

// A credential store in memory, for code that keeps secrets through CredentialStoring. Counts
// writes and can be told to fail reads or writes with a CredentialStoreError.
class InMemoryCredentialStore final : public CredentialStoring {
public:
    std::optional<QString> read(CredentialKey key) override;
    void write(const QString& value, CredentialKey key) override;
    void remove(CredentialKey key) override;

    // Thrown by every read or write (the value is untouched) while set.
    void setReadError(std::optional<CredentialStoreError> error);
    void setWriteError(std::optional<CredentialStoreError> error);

    int writeCount() const;
    std::map<CredentialKey, QString> contents() const;

private:
    mutable std::mutex m_lock;
    std::map<CredentialKey, QString> m_values;
    std::optional<CredentialStoreError> m_readError;
    std::optional<CredentialStoreError> m_writeError;
    int m_writeCount = 0;
};

} // namespace varrow::test
