#pragma once

#include "base/Async.h"
#include "core/hosted/BridgeConfiguration.h"
#include "core/hosted/MarquenAuthenticating.h"

namespace varrow {

// The sign-in client on the process's shared access manager (net::send: redirects not followed,
// no cache, TLS verification on, time-out after 60 idle seconds, net::requestIdleLimit). Every
// operation validates the configuration before anything is sent.
class URLSessionMarquenAuthenticator final : public MarquenAuthenticating {
public:
    // `cancellation` ends a request in flight with async::CancellationError.
    explicit URLSessionMarquenAuthenticator(BridgeConfiguration configuration,
                                            async::CancellationToken cancellation = {});

    const BridgeConfiguration& configuration() const { return m_configuration; }

    // The authorization URL with a fresh PKCE transaction. No network.
    OAuthAuthorizationRequest makeAuthorizationRequest() const override;
    // Checks the redirect against the configured redirect URI and the expected state, then trades
    // the code for tokens (one POST to the token endpoint).
    QCoro::Task<MarquenSession> exchange(Url callbackURL, QString expectedState,
                                         QString verifier) const override;
    // One POST to the token endpoint; 400, 401, 403 and 410 mean the sign-in is over
    // (`unauthorized`). The answer must carry a new refresh token.
    QCoro::Task<MarquenSession> refresh(QString refreshToken) const override;

private:
    const BridgeConfiguration m_configuration;
    const async::CancellationToken m_cancellation;
};

} // namespace varrow
