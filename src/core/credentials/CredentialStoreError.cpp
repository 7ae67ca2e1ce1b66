/*
 * Builds credential store errors from a case and a status. The message is the case's fixed
 * sentence, and the status is kept only for keychain failures.
 */
#include "core/credentials/CredentialStoreError.h"

namespace varrow {

// A status passed with any case other than keychain is stored as 0, so operator== compares those
// cases by kind alone.
CredentialStoreError::CredentialStoreError(Kind kind, qint32 status)
    : Error(sentence(kind, status))
    , m_kind(kind)
    , m_status(kind == Kind::keychain ? status : 0)
{}

QString CredentialStoreError::sentence(Kind kind, qint32 status)
{
    switch (kind) {
    // Only this sentence carries the status. For example, keychain with status 7 gives "Keyring
    // operation failed (status 7)."
    case Kind::keychain: return QStringLiteral("Keyring operation failed (status %1).").arg(status);
    case Kind::invalidUTF8: return QStringLiteral("The stored credential is not valid UTF-8.");
    case Kind::credentialTooLarge:
        return QStringLiteral("The credential exceeds Varrow's protected-storage limit.");
    case Kind::legacyCredentialsUnavailable:
        return QStringLiteral("Varrow could not migrate the prior login-keyring credentials "
                              "without user interaction.");
    case Kind::protectedStorageUnavailable:
        return QStringLiteral(
            "This computer's hardware-backed protected credential store is unavailable.");
    case Kind::protectedStorageInvalid:
        return QStringLiteral("Varrow's protected credential store failed integrity validation.");
    }
    Q_UNREACHABLE();
}

} // namespace varrow
