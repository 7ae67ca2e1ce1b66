/*
 * Makes the state, PKCE verifier and S256 challenge of one sign-in, from fresh random bytes or
 * from bytes the caller supplies.
 */
#include "core/hosted/OAuthPKCETransaction.h"

#include "base/Crypto.h"
#include "base/Encoding.h"

namespace varrow {

namespace {
// 32 bytes give 43 base64url characters, within RFC 7636's 43 to 128 for a verifier.
constexpr qsizetype secretBytes = 32;
}

OAuthPKCETransaction OAuthPKCETransaction::generate()
{
    const QByteArray stateBytes = crypto::randomBytes(secretBytes);
    const QByteArray verifierBytes = crypto::randomBytes(secretBytes);
    return make(stateBytes, verifierBytes);
}

OAuthPKCETransaction OAuthPKCETransaction::make(const QByteArray& stateBytes,
                                                const QByteArray& verifierBytes)
{
    const QString verifier = encoding::base64Url(verifierBytes);
    // The challenge hashes the verifier's text, not its raw bytes.
    return {encoding::base64Url(stateBytes), verifier,
            encoding::base64Url(crypto::sha256(verifier.toUtf8()))};
}

} // namespace varrow
