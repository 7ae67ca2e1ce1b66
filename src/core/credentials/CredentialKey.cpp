/*
 * Holds the set of recovery keys, built once on the first call and then returned by reference.
 */
#include "core/credentials/CredentialKey.h"

namespace varrow {

const QSet<CredentialKey>& recoveryCredentialKeys()
{
    static const QSet<CredentialKey> keys = {
        CredentialKey::marquenAccessToken,
        CredentialKey::marquenRefreshToken,
        CredentialKey::oauthState,
        CredentialKey::oauthVerifier,
    };
    return keys;
}

} // namespace varrow
