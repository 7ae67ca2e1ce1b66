#pragma once

#include "core/credentials/SealedCredentialPayload.h"

#include <QByteArray>

#include <optional>

namespace varrow {

// Seals the vault's snapshot bytes, bound to its authenticated data, and opens them again.
class CredentialCiphering {
public:
    CredentialCiphering() = default;
    CredentialCiphering(const CredentialCiphering&) = delete;
    CredentialCiphering& operator=(const CredentialCiphering&) = delete;
    virtual ~CredentialCiphering() = default;

    // A new payload for `plaintext`, bound to `authenticatedData`; with a `prior` payload its
    // device key is reused. Throws CredentialStoreError or the cryptography's error.
    virtual SealedCredentialPayload
    seal(const QByteArray& plaintext, const QByteArray& authenticatedData,
         const std::optional<SealedCredentialPayload>& prior) const = 0;

    // The plaintext, which the caller wipes; `authenticatedData` must equal the data given to the
    // seal. Throws CredentialStoreError or the cryptography's error.
    virtual QByteArray open(const SealedCredentialPayload& payload,
                            const QByteArray& authenticatedData) const = 0;
};

} // namespace varrow
