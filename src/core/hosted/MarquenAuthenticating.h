#pragma once

#include "base/Url.h"
#include "core/hosted/MarquenSession.h"

#include <QCoroTask>
#include <QString>

namespace varrow {

// The first half of a sign-in: the URL to open in the browser and the secrets the caller keeps
// until the redirect comes back.
struct OAuthAuthorizationRequest {
    Url url;
    QString state;
    QString verifier;

    friend bool operator==(const OAuthAuthorizationRequest&,
                           const OAuthAuthorizationRequest&) = default;
};

// Sign-in with the identity service: OAuth 2.0 authorization code with PKCE (S256) and resource
// indicators. Keeps no state between the two halves; the caller holds state and verifier.
// Failures it detects are BridgeError; transport errors and cancellation reach the caller as they
// are. An implementation must outlive the tasks it returns.
class MarquenAuthenticating {
public:
    virtual ~MarquenAuthenticating();

    virtual OAuthAuthorizationRequest makeAuthorizationRequest() const = 0;
    virtual QCoro::Task<MarquenSession> exchange(Url callbackURL, QString expectedState,
                                                 QString verifier) const = 0;
    // Throws BridgeError::unauthorized unless an implementation provides it.
    virtual QCoro::Task<MarquenSession> refresh(QString refreshToken) const;
};

} // namespace varrow
