#pragma once

#include "base/Error.h"

#include <QString>
#include <QtGlobal>

namespace varrow {

// The error of every credential store and of the credential cipher: one fixed sentence per case.
class CredentialStoreError : public Error {
public:
    enum class Kind {
        keychain,                     // a keychain call failed; carries its status
        invalidUTF8,                  // a legacy item does not hold UTF-8
        credentialTooLarge,           // a value, snapshot or vault file over its limit
        legacyCredentialsUnavailable, // a key outside the recovery keys while legacy is unavailable
        protectedStorageUnavailable,  // the device key cannot be used
        protectedStorageInvalid,      // a file, owner, recovery step or seal failed its check
    };

    static CredentialStoreError keychain(qint32 status) { return {Kind::keychain, status}; }
    static CredentialStoreError invalidUTF8() { return {Kind::invalidUTF8, 0}; }
    static CredentialStoreError credentialTooLarge() { return {Kind::credentialTooLarge, 0}; }
    static CredentialStoreError legacyCredentialsUnavailable()
    {
        return {Kind::legacyCredentialsUnavailable, 0};
    }
    static CredentialStoreError protectedStorageUnavailable()
    {
        return {Kind::protectedStorageUnavailable, 0};
    }
    static CredentialStoreError protectedStorageInvalid()
    {
        return {Kind::protectedStorageInvalid, 0};
    }

    Kind kind() const noexcept { return m_kind; }
    // The keychain status; 0 for every other case.
    qint32 status() const noexcept { return m_status; }

    // The fixed sentence of a case (the status matters only for `keychain`).
    static QString sentence(Kind kind, qint32 status = 0);

    // Same case and, for `keychain`, the same status.
    bool operator==(const CredentialStoreError& other) const noexcept
    {
        return m_kind == other.m_kind && m_status == other.m_status;
    }

private:
    CredentialStoreError(Kind kind, qint32 status);

    Kind m_kind;
    qint32 m_status;
};

} // namespace varrow
