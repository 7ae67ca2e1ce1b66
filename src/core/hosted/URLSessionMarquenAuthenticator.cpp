/*
 * Implements sign-in against the identity service. makeAuthorizationRequest builds the browser URL
 * from the configuration and a fresh PKCE transaction and hands back the state and verifier;
 * exchange checks the redirect against them, posts the code and verifier to the token endpoint and
 * checks the token answer; refresh posts a refresh token the same way. Both token calls share
 * tokenRequest, requestOptions and checkedSession, which requires the answer to name the
 * configured resource and audience and a bearer type. Each call copies the configuration and
 * cancellation token before it suspends.
 */
#include "core/hosted/URLSessionMarquenAuthenticator.h"

#include "base/Json.h"
#include "base/Network.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/BridgeResponseCheck.h"
#include "core/hosted/OAuthFormEncoder.h"
#include "core/hosted/OAuthPKCETransaction.h"

#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QStringList>

#include <chrono>

namespace varrow {

namespace {

// Reported when the configured authorization URL cannot take the appended query items.
const QString malformedAuthorizationURL =
    QStringLiteral("The Marquen authorization URL is malformed.");

// A query name or value as the platform's query encoding writes it: the characters a query may
// hold stay (so ":" and "/" do), the item delimiters "&", "=" and "+" (which form decoders read
// as a space) and everything else become UTF-8 percent-escapes. A space is "%20".
QString encodedQueryComponent(const QString& text)
{
    // Each escaped byte becomes two upper-case hex digits, high half first: "é" is the UTF-8 bytes
    // C3 A9 and gives "%C3%A9".
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    static const QByteArray kept = "-._~!$'()*,;:@/?";
    QString out;
    // Working on UTF-8 bytes means one non-ASCII character can become several escapes.
    for (const char byte : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        const bool alphanumeric =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alphanumeric || kept.contains(char(c))) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hexDigits[c >> 4]);
            out += QLatin1Char(hexDigits[c & 0xf]);
        }
    }
    return out;
}

// The URL with `items` appended to its query; its own query and fragment stay as written.
std::optional<Url> appendingQueryItems(const Url& url, const QList<QPair<QString, QString>>& items)
{
    QStringList encoded;
    for (const auto& [name, value] : items) {
        encoded.append(encodedQueryComponent(name) + QLatin1Char('=') +
                       encodedQueryComponent(value));
    }
    QString text = url.text();
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    const QString fragment = hash < 0 ? QString() : text.mid(hash);
    if (hash >= 0) {
        text.truncate(hash);
    }
    // No query needs "?"; an empty query, as in a URL ending in "?", needs no separator; otherwise
    // "&" parts the old items from the new.
    if (!url.query()) {
        text += QLatin1Char('?');
    } else if (!url.query()->isEmpty()) {
        text += QLatin1Char('&');
    }
    // Reparsing gives nullopt when the joined text is not a valid URL; makeAuthorizationRequest
    // turns that into a configuration error.
    return Url::parse(text + encoded.join(QLatin1Char('&')) + fragment);
}

// Only the first item with the name counts; a later duplicate is ignored.
std::optional<QString> firstValue(const QList<Url::QueryItem>& items, const QString& name)
{
    for (const Url::QueryItem& item : items) {
        if (item.name == name) {
            return item.value;
        }
    }
    return std::nullopt;
}

// The code of a redirect that matches the redirect URI and carries the expected state.
QString checkedCallbackCode(const Url& callback, const QString& redirectURI,
                            const QString& expectedState)
{
    // Scheme, host and path must equal the configured redirect URI's; port, query and fragment are
    // not compared. A configured URI that does not parse fails like a mismatch.
    const auto redirect = Url::parse(redirectURI);
    if (!redirect || callback.scheme() != redirect->scheme() ||
        callback.host() != redirect->host() || callback.path() != redirect->path()) {
        throw BridgeError::invalidCallback();
    }
    const auto items = callback.queryItems();
    // A query that cannot be split into items is refused the same way.
    if (!items) {
        throw BridgeError::invalidCallback();
    }
    const auto code = firstValue(*items, QStringLiteral("code"));
    const auto state = firstValue(*items, QStringLiteral("state"));
    // The state must equal the one kept from makeAuthorizationRequest, so a redirect of another
    // attempt is refused; an empty code is refused as well.
    if (!code || !state || *state != expectedState || code->isEmpty()) {
        throw BridgeError::invalidCallback();
    }
    return *code;
}

// Shared by exchange and refresh: a form body goes out and JSON is asked for back.
QNetworkRequest tokenRequest(const BridgeConfiguration& configuration)
{
    QNetworkRequest request(configuration.marquenTokenURL.toQUrl());
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setRawHeader("Accept", "application/json");
    return request;
}

// Only cancellation is set; every other option keeps net::send's defaults.
net::RequestOptions requestOptions(const async::CancellationToken& cancellation)
{
    net::RequestOptions options;
    options.cancellation = cancellation;
    return options;
}

// Whether the answer must bring a refresh token: exchange accepts one without, refresh does not.
enum class RefreshToken { optional, required };

MarquenSession checkedSession(const QByteArray& body, const BridgeConfiguration& configuration,
                              RefreshToken refreshToken)
{
    MarquenSession session;
    try {
        // A body that is not a JSON object or lacks a required field becomes invalidResponse;
        // other exceptions pass through unchanged.
        session = MarquenSession::fromJson(json::parseObject(body));
    } catch (const json::DecodingError&) {
        throw BridgeError::invalidResponse();
    }
    // A refresh token that is present but empty counts as missing.
    const bool refreshTokenMissing = refreshToken == RefreshToken::required &&
                                     (!session.refreshToken || session.refreshToken->isEmpty());
    // The token type is compared without case, so "Bearer" and "bearer" both pass; resource and
    // audience must equal the configuration exactly, and a lifetime of 0 or less is refused.
    if (session.accessToken.isEmpty() || refreshTokenMissing ||
        session.tokenType.toLower() != QLatin1String("bearer") ||
        session.resource != configuration.marquenResource ||
        session.audience != configuration.marquenAudience || session.expiresIn <= 0) {
        throw BridgeError::invalidResponse();
    }
    return session;
}

} // namespace

URLSessionMarquenAuthenticator::URLSessionMarquenAuthenticator(
    BridgeConfiguration configuration, async::CancellationToken cancellation)
    : m_configuration(std::move(configuration))
    , m_cancellation(std::move(cancellation))
{}

OAuthAuthorizationRequest URLSessionMarquenAuthenticator::makeAuthorizationRequest() const
{
    // Validated first, so a bad configuration fails before random bytes are drawn or a URL is
    // built.
    m_configuration.validate();
    // Each call makes a new transaction, so two calls give two states and verifiers; the caller
    // must keep the pair that goes with the URL it opens.
    const OAuthPKCETransaction transaction = OAuthPKCETransaction::generate();
    const auto url = appendingQueryItems(
        m_configuration.marquenAuthorizationURL,
        {
            {QStringLiteral("response_type"), QStringLiteral("code")},
            {QStringLiteral("client_id"), m_configuration.marquenClientID},
            {QStringLiteral("redirect_uri"), m_configuration.marquenRedirectURI},
            {QStringLiteral("resource"), m_configuration.marquenResource},
            {QStringLiteral("audience"), m_configuration.marquenAudience},
            {QStringLiteral("scope"), m_configuration.marquenScope},
            {QStringLiteral("state"), transaction.state},
            {QStringLiteral("code_challenge"), transaction.challenge},
            {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        });
    // Only the reparse of the joined text can fail here, and it is reported against the configured
    // URL.
    if (!url) {
        throw BridgeError::invalidConfiguration(malformedAuthorizationURL);
    }
    // The challenge travels in the URL; the verifier is returned instead, for the later exchange.
    return {*url, transaction.state, transaction.verifier};
}

QCoro::Task<MarquenSession> URLSessionMarquenAuthenticator::exchange(Url callbackURL,
                                                                     QString expectedState,
                                                                     QString verifier) const
{
    // Copied before the first suspension: the task never reads the authenticator afterwards.
    const BridgeConfiguration configuration = m_configuration;
    const async::CancellationToken cancellation = m_cancellation;

    // The callback is checked before the configuration, so a bad redirect reports invalidCallback
    // even when the configuration is bad too.
    const QString code =
        checkedCallbackCode(callbackURL, configuration.marquenRedirectURI, expectedState);
    configuration.validate();
    const QByteArray body = OAuthFormEncoder::authorizationCode(
        code, verifier, configuration.marquenClientID, configuration.marquenRedirectURI,
        configuration.marquenResource);
    const net::HttpResponse response =
        co_await net::send(tokenRequest(configuration), "POST", body, requestOptions(cancellation));
    // A response that validateResponse refuses throws here, before the body is decoded.
    validateResponse(response);
    co_return checkedSession(response.body, configuration, RefreshToken::optional);
}

QCoro::Task<MarquenSession> URLSessionMarquenAuthenticator::refresh(QString refreshToken) const
{
    const BridgeConfiguration configuration = m_configuration;
    const async::CancellationToken cancellation = m_cancellation;

    // Validated before the token is looked at, so a bad configuration is reported ahead of an
    // empty token.
    configuration.validate();
    // An empty token is never sent; it fails like a sign-in that has ended.
    if (refreshToken.isEmpty()) {
        throw BridgeError::unauthorized();
    }
    const QByteArray body =
        OAuthFormEncoder::refreshToken(refreshToken, configuration.marquenClientID);
    const net::HttpResponse response =
        co_await net::send(tokenRequest(configuration), "POST", body, requestOptions(cancellation));
    // The identity service ends a sign-in this way; none of these is a rejection or revocation.
    if (response.statusCode == 400 || response.statusCode == 401 || response.statusCode == 403 ||
        response.statusCode == 410) {
        // These statuses become unauthorized before validateResponse sees them, so they never
        // reach the caller as its errors.
        throw BridgeError::unauthorized();
    }
    // Any other refused status is left to validateResponse.
    validateResponse(response);
    // A refresh answer without a new non-empty refresh token is invalidResponse.
    co_return checkedSession(response.body, configuration, RefreshToken::required);
}

} // namespace varrow
