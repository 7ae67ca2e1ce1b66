/*
 * Turns a CredentialStoreError into a short printable name, so test comparisons show which error
 * occurred.
 */
#include "support/CredentialStoreErrors.h"

namespace varrow::test {

QString credentialErrorName(const CredentialStoreError& error)
{
    using Kind = CredentialStoreError::Kind;
    switch (error.kind()) {
    // Only the keychain kind carries a status, which is appended in parentheses.
    case Kind::keychain: return QStringLiteral("keychain(%1)").arg(error.status());
    case Kind::invalidUTF8: return QStringLiteral("invalidUTF8");
    case Kind::credentialTooLarge: return QStringLiteral("credentialTooLarge");
    case Kind::legacyCredentialsUnavailable: return QStringLiteral("legacyCredentialsUnavailable");
    case Kind::protectedStorageUnavailable: return QStringLiteral("protectedStorageUnavailable");
    case Kind::protectedStorageInvalid: return QStringLiteral("protectedStorageInvalid");
    }
    // Reached only for a kind value outside the listed enumerators.
    return QStringLiteral("?");
}

} // namespace varrow::test
