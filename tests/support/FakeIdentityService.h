#pragma once

#include "support/LoopbackHttpServer.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace varrow::test {

// A stand-in for the identity service on 127.0.0.1, speaking OAuth 2.0 with PKCE as the sign-in
// client does: its authorization page ("/oauth/authorize") answers a well-formed request at once
// with a redirect to the request's redirect URI carrying a fresh code and the request's state, as
// the real page does once the user has signed in; its token endpoint ("/api/oauth/token") trades
// a code for tokens when the PKCE verifier matches the challenge, and a refresh token for new ones.
// Access tokens carry the resource and audience the authorization asked for. Requests are answered
// in the test's thread while it runs an event loop.
class FakeIdentityService {
public:
    FakeIdentityService();

    LoopbackHttpServer& server() { return m_server; }
    const QList<RecordedRequest>& requests() const { return m_server.requests(); }

    // "http://127.0.0.1:<port>/oauth/authorize" and ".../api/oauth/token".
    QString authorizationURLText() const;
    QString tokenURLText() const;

    // Whether `token` is an access token this service issued and has not retired by a refresh.
    bool isValidAccessToken(const QString& token) const { return m_accessTokens.contains(token); }
    // The access tokens issued so far, oldest first.
    const QStringList& issuedAccessTokens() const { return m_issued; }
    // Codes traded for tokens.
    int exchangedCodes() const { return m_exchanged; }

private:
    struct Authorization {
        QString clientID;
        QString redirectURI;
        QString challenge;
        QString resource;
        QString audience;
        QString scope;
    };

    ScriptedReply answer(const RecordedRequest& request);
    ScriptedReply authorize(const RecordedRequest& request);
    ScriptedReply token(const RecordedRequest& request);
    ScriptedReply issueTokens(const QString& scope, const QString& resource,
                              const QString& audience);

    LoopbackHttpServer m_server;
    QHash<QString, Authorization> m_codes;
    QHash<QString, Authorization> m_refreshTokens;
    QSet<QString> m_accessTokens;
    QStringList m_issued;
    int m_serial = 0;
    int m_exchanged = 0;
};

} // namespace varrow::test
