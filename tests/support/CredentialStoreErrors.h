#pragma once

#include "core/credentials/CredentialStoreError.h"

#include <QString>

namespace varrow::test {

// A CredentialStoreError by name, for comparisons that print well: "keychain(-25308)",
// "protectedStorageInvalid", …
QString credentialErrorName(const CredentialStoreError& error);

// The name of the CredentialStoreError the operation throws, or "none" when it succeeds. Other
// exceptions pass through and fail the test.
template <typename Operation>
QString credentialErrorOf(Operation operation)
{
    try {
        operation();
    } catch (const CredentialStoreError& error) {
        return credentialErrorName(error);
    }
    return QStringLiteral("none");
}

} // namespace varrow::test
