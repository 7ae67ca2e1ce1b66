#pragma once

#include "core/credentials/CredentialKey.h"

#include <QString>

#include <optional>

namespace varrow {

// The basic credential store: read, write and delete of one named secret. Operations are
// synchronous, may block on locks and throw CredentialStoreError or the error of the layer below
// as it was raised. A store may be called from any thread.
class CredentialStoring {
public:
    CredentialStoring() = default;
    CredentialStoring(const CredentialStoring&) = delete;
    CredentialStoring& operator=(const CredentialStoring&) = delete;
    virtual ~CredentialStoring() = default;

    // The stored text, or nothing when the key is absent.
    virtual std::optional<QString> read(CredentialKey key) = 0;
    // Stores the value, replacing any earlier one.
    virtual void write(const QString& value, CredentialKey key) = 0;
    // Removes the key (the store's "delete"); removing an absent key succeeds.
    virtual void remove(CredentialKey key) = 0;
};

} // namespace varrow
