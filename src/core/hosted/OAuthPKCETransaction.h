#pragma once

#include <QByteArray>
#include <QString>

namespace varrow {

// The secrets of one sign-in attempt: the state echoed by the redirect, the PKCE code verifier and
// its S256 challenge (RFC 7636). All three are base64url without padding.
struct OAuthPKCETransaction {
    QString state;
    QString verifier;
    QString challenge;

    // Two fresh 32-byte values from the system's secure random source. Throws
    // crypto::RandomGenerationError when that source fails; there is no weaker fallback.
    static OAuthPKCETransaction generate();
    // state = base64url(stateBytes), verifier = base64url(verifierBytes), challenge =
    // base64url(SHA-256 of the verifier's UTF-8 text).
    static OAuthPKCETransaction make(const QByteArray& stateBytes, const QByteArray& verifierBytes);

    friend bool operator==(const OAuthPKCETransaction&, const OAuthPKCETransaction&) = default;
};

} // namespace varrow
