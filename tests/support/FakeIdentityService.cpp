/*
 * Answers the two OAuth routes of a loopback server from in-memory state: authorize() checks the
 * query, stores an Authorization under a new code and redirects with it, and token() turns a code
 * or a refresh token into a token response built by issueTokens(). One counter, m_serial, numbers
 * both codes and tokens, and a refresh token is named after the serial its token response carried,
 * which is how token() finds it again. Codes and refresh tokens are erased when used, so each
 * works once. Any other method or path gets a 404 OAuth error.
 */
#include "support/FakeIdentityService.h"

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/JsonWriter.h"
#include "base/Url.h"

#include <QJsonObject>

namespace varrow::test {

namespace {

// The items of a query or form body, each name once (the last one wins).
QHash<QString, QString> formItems(const QString& encoded)
{
    QHash<QString, QString> items;
    const auto url = Url::parse(QStringLiteral("http://form/?") + encoded);
    if (!url) {
        return items;
    }
    for (const Url::QueryItem& item : url->queryItems().value_or(QList<Url::QueryItem>())) {
        // Items without a value, such as "a" in "a&b=1", are skipped, and QHash::insert lets a
        // later "b=2" replace "b=1".
        if (item.value) {
            items.insert(item.name, *item.value);
        }
    }
    return items;
}

ScriptedReply oauthError(const QString& code, int status = 400)
{
    return ScriptedReply::json(json::canonical(QJsonObject{{QStringLiteral("error"), code}}),
                               status);
}

QString encoded(const QString& value)
{
    // A value that cannot be encoded becomes an empty string in the redirect.
    return encoding::percentEncodedUnreserved(value).value_or(QString());
}

} // namespace

FakeIdentityService::FakeIdentityService()
{
    m_server.setHandler([this](const RecordedRequest& request) { return answer(request); });
}

QString FakeIdentityService::authorizationURLText() const
{
    return QStringLiteral("http://127.0.0.1:%1/oauth/authorize").arg(m_server.port());
}

QString FakeIdentityService::tokenURLText() const
{
    return QStringLiteral("http://127.0.0.1:%1/api/oauth/token").arg(m_server.port());
}

ScriptedReply FakeIdentityService::answer(const RecordedRequest& request)
{
    // Method and path must both match exactly; a POST to the authorization path, for instance,
    // falls through to the 404 below.
    if (request.method == "GET" && request.path == QLatin1String("/oauth/authorize")) {
        return authorize(request);
    }
    if (request.method == "POST" && request.path == QLatin1String("/api/oauth/token")) {
        return token(request);
    }
    return oauthError(QStringLiteral("not_found"), 404);
}

ScriptedReply FakeIdentityService::authorize(const RecordedRequest& request)
{
    const QHash<QString, QString> query = formItems(request.query);
    const QString redirectURI = query.value(QStringLiteral("redirect_uri"));
    const QString state = query.value(QStringLiteral("state"));
    // Only these six values are required; resource, audience and scope may be absent and are then
    // stored as empty strings.
    if (query.value(QStringLiteral("response_type")) != QLatin1String("code") ||
        query.value(QStringLiteral("code_challenge_method")) != QLatin1String("S256") ||
        query.value(QStringLiteral("code_challenge")).isEmpty() ||
        query.value(QStringLiteral("client_id")).isEmpty() || redirectURI.isEmpty() ||
        state.isEmpty()) {
        return oauthError(QStringLiteral("invalid_request"));
    }
    // The counter moves first, so on a fresh service the first code is "code-1".
    const QString code = QStringLiteral("code-%1").arg(++m_serial);
    m_codes.insert(code, Authorization{
                             query.value(QStringLiteral("client_id")),
                             redirectURI,
                             query.value(QStringLiteral("code_challenge")),
                             query.value(QStringLiteral("resource")),
                             query.value(QStringLiteral("audience")),
                             query.value(QStringLiteral("scope")),
                         });
    ScriptedReply reply;
    reply.status = 302;
    // Code and state are percent-encoded before joining; the redirect URI is used as given.
    reply.headers = {{"Location", (redirectURI + QStringLiteral("?code=") + encoded(code) +
                                   QStringLiteral("&state=") + encoded(state))
                                      .toUtf8()}};
    return reply;
}

ScriptedReply FakeIdentityService::token(const RecordedRequest& request)
{
    const QHash<QString, QString> form = formItems(QString::fromUtf8(request.body));
    const QString grantType = form.value(QStringLiteral("grant_type"));
    if (grantType == QLatin1String("authorization_code")) {
        const auto found = m_codes.constFind(form.value(QStringLiteral("code")));
        if (found == m_codes.constEnd()) {
            return oauthError(QStringLiteral("invalid_grant"));
        }
        // The code is copied and erased before the checks, so a code sent with a wrong verifier,
        // client or redirect URI is spent as well.
        const Authorization authorization = *found;
        m_codes.erase(found); // a code is good once
        const QString verifier = form.value(QStringLiteral("code_verifier"));
        // The stored challenge must equal the base64url SHA-256 of the verifier's UTF-8 bytes, the
        // S256 method authorize() insisted on.
        if (encoding::base64Url(crypto::sha256(verifier.toUtf8())) != authorization.challenge ||
            form.value(QStringLiteral("client_id")) != authorization.clientID ||
            form.value(QStringLiteral("redirect_uri")) != authorization.redirectURI) {
            return oauthError(QStringLiteral("invalid_grant"));
        }
        // Counted only after every check has passed.
        ++m_exchanged;
        ScriptedReply reply =
            issueTokens(authorization.scope, authorization.resource, authorization.audience);
        // issueTokens() has just moved m_serial, so this key is the "rt-<n>" written in the reply:
        // after authorize gave "code-1", the exchange answers "at-2-…" and "rt-2" and stores the
        // authorization under "rt-2".
        m_refreshTokens.insert(QStringLiteral("rt-%1").arg(m_serial), authorization);
        return reply;
    }
    if (grantType == QLatin1String("refresh_token")) {
        const auto found = m_refreshTokens.constFind(form.value(QStringLiteral("refresh_token")));
        if (found == m_refreshTokens.constEnd()) {
            return oauthError(QStringLiteral("invalid_grant"));
        }
        const Authorization authorization = *found;
        // The used refresh token is erased, so only the one in this reply works next; the
        // authorization, with its scope, resource and audience, carries over.
        m_refreshTokens.erase(found);
        ScriptedReply reply =
            issueTokens(authorization.scope, authorization.resource, authorization.audience);
        m_refreshTokens.insert(QStringLiteral("rt-%1").arg(m_serial), authorization);
        return reply;
    }
    return oauthError(QStringLiteral("unsupported_grant_type"));
}

ScriptedReply FakeIdentityService::issueTokens(const QString& scope, const QString& resource,
                                               const QString& audience)
{
    ++m_serial;
    const QString accessToken =
        QStringLiteral("at-%1-").arg(m_serial) + encoding::base64Url(crypto::randomBytes(24));
    // Each issued token enters both the lookup set and the ordered list.
    m_accessTokens.insert(accessToken);
    m_issued.append(accessToken);
    // expires_in is fixed at 3600, and scope, resource and audience echo the authorization, empty
    // when it asked for none.
    return ScriptedReply::json(json::canonical(QJsonObject{
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("refresh_token"), QStringLiteral("rt-%1").arg(m_serial)},
        {QStringLiteral("expires_in"), 3600},
        {QStringLiteral("token_type"), QStringLiteral("Bearer")},
        {QStringLiteral("scope"), scope},
        {QStringLiteral("resource"), resource},
        {QStringLiteral("audience"), audience},
    }));
}

} // namespace varrow::test
