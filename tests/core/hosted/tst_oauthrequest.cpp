/*
 * Tests the client side of hosted OAuth sign-in: PKCE transactions, the authorization URL, the
 * token-request form bodies and the stored session JSON. `OAuthPKCETransaction::make` turns given
 * state and verifier bytes into base64url text plus an S256 challenge, and `generate` does the
 * same from fresh random bytes. `URLSessionMarquenAuthenticator` uses a new transaction for each
 * `makeAuthorizationRequest` and appends its items to the configured authorization URL.
 * `OAuthFormEncoder` builds the bodies for the code-exchange and refresh grants. `MarquenSession`
 * must read back from its own JSON unchanged.
 */
#include "core/hosted/BridgeError.h"
#include "core/hosted/MarquenSession.h"
#include "core/hosted/OAuthFormEncoder.h"
#include "core/hosted/OAuthPKCETransaction.h"
#include "core/hosted/URLSessionMarquenAuthenticator.h"

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Json.h"

#include <QtTest>

using namespace varrow;

namespace {

Url url(const QString& text)
{
    // Dereferences the parse result without checking it, so every text passed in must parse.
    return *Url::parse(text);
}

BridgeConfiguration configuration(const QString& authorizationURL)
{
    // Only the authorization URL varies between calls; every other field is fixed, so each test
    // changes just the part it checks.
    return BridgeConfiguration{
        url("https://api.example.com/api"),
        url("https://api.example.com/api"),
        url(authorizationURL),
        url("https://id.example.com/api/oauth/token"),
        QStringLiteral("varrow-macos"),
        QStringLiteral("https://api.example.com/api"),
        QStringLiteral("https://api.example.com/api"),
        BridgeConfiguration::defaultScope,
        BridgeConfiguration::redirectURI,
        QStringLiteral("/usr/bin/node"),
        QStringLiteral("/opt/varrow"),
        QStringLiteral("/tmp/runner"),
    };
}

// `%1` takes the request's state and `%2` the challenge. Scope spaces appear as `%20`, while `:`
// and `/` stay literal in these URL values. The form bodies below encode those characters.
const QString expectedItems = QStringLiteral(
    "response_type=code&client_id=varrow-macos"
    "&redirect_uri=com.brimfold.varrow://oauth/callback"
    "&resource=https://api.example.com/api&audience=https://api.example.com/api"
    "&scope=varrow.devices.read%20varrow.devices.pair%20varrow.devices.revoke%20varrow.jobs.read"
    "%20varrow.assessments.write%20varrow.remediations.write%20varrow.jobs.cancel"
    "&state=%1&code_challenge=%2&code_challenge_method=S256");

// S256 challenge: SHA-256 of the verifier's UTF-8 bytes, written as unpadded base64url.
QString challengeOf(const QString& verifier)
{
    return encoding::base64Url(crypto::sha256(verifier.toUtf8()));
}

} // namespace

class TestOAuthRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pkceKnownAnswers();
    void pkceGenerateIsFresh();
    void authorizationURL_data();
    void authorizationURL();
    void authorizationURLEncodesItemValues();
    void authorizationNeedsAValidConfiguration();
    void formBodies();
    void sessionJson();
};

void TestOAuthRequest::pkceKnownAnswers()
{
    // RFC 7636, appendix B.
    const QByteArray verifierBytes =
        QByteArray::fromHex("7418dfb49799e0254ffa607dd8adbbba16d4254d69d6bff05b58055853848d79");
    // The first argument becomes the state and the second the verifier. So 32 zero bytes of state
    // give 43 'A's, because 256 bits make 43 six-bit characters once padding is dropped.
    const auto rfc = OAuthPKCETransaction::make(QByteArray(32, '\0'), verifierBytes);
    QCOMPARE(rfc.verifier, QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
    QCOMPARE(rfc.challenge, QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    QCOMPARE(rfc.state, QString(43, QLatin1Char('A')));

    const auto zeros = OAuthPKCETransaction::make(QByteArray(32, '\0'), QByteArray(32, '\0'));
    QCOMPARE(zeros.state, QString(43, QLatin1Char('A')));
    QCOMPARE(zeros.verifier, QString(43, QLatin1Char('A')));
    // The challenge is derived from the verifier text, not from the raw bytes, and a 32-byte
    // digest is also 43 characters.
    QCOMPARE(zeros.challenge, challengeOf(zeros.verifier));
    QCOMPARE(zeros.challenge.size(), 43);

    // Base64url: "-" and "_" instead of "+" and "/", no padding.
    const auto high = OAuthPKCETransaction::make(QByteArray::fromHex("fbff"), QByteArray(1, '\0'));
    // Two bytes give three characters with no `=` padding. A single zero byte gives "AA".
    QCOMPARE(high.state, QStringLiteral("-_8"));
    QCOMPARE(high.verifier, QStringLiteral("AA"));
}

void TestOAuthRequest::pkceGenerateIsFresh()
{
    const auto first = OAuthPKCETransaction::generate();
    const auto second = OAuthPKCETransaction::generate();
    QVERIFY(first.state != second.state);
    QVERIFY(first.verifier != second.verifier);
    // State and verifier come from separate random draws, so they must not match even within one
    // transaction.
    QVERIFY(first.state != first.verifier);
    for (const auto& transaction : {first, second}) {
        QCOMPARE(transaction.state.size(), 43);
        QCOMPARE(transaction.verifier.size(), 43);
        QCOMPARE(transaction.challenge, challengeOf(transaction.verifier));
    }
}

void TestOAuthRequest::authorizationURL_data()
{
    QTest::addColumn<QString>("authorizationURL");
    QTest::addColumn<QString>("before"); // the URL text up to the appended items
    QTest::addColumn<QString>("after");
    QTest::newRow("plain") << "https://id.example.com/oauth/authorize"
                           << "https://id.example.com/oauth/authorize?"
                           << "";
    QTest::newRow("own query first") << "https://id.example.com/oauth/authorize?prompt=login&x=a+b"
                                     << "https://id.example.com/oauth/authorize?prompt=login&x=a+b&"
                                     << "";
    QTest::newRow("empty query") << "https://id.example.com/oauth/authorize?"
                                 << "https://id.example.com/oauth/authorize?"
                                 << "";
    QTest::newRow("fragment kept") << "https://ID.example.com:8443/oauth/authorize#top"
                                   << "https://ID.example.com:8443/oauth/authorize?"
                                   << "#top";
}

void TestOAuthRequest::authorizationURL()
{
    QFETCH(QString, authorizationURL);
    QFETCH(QString, before);
    QFETCH(QString, after);
    const URLSessionMarquenAuthenticator authenticator(configuration(authorizationURL));
    const OAuthAuthorizationRequest request = authenticator.makeAuthorizationRequest();
    QCOMPARE(request.state.size(), 43);
    QCOMPARE(request.verifier.size(), 43);
    // The URL text must equal the configured prefix, then the nine items in this exact order and
    // encoding, then any fragment.
    QCOMPARE(request.url.text(),
             before + expectedItems.arg(request.state, challengeOf(request.verifier)) + after);

    // The items read back as sent, in order, after the URL's own.
    const auto items = request.url.queryItems();
    QVERIFY(items);
    // At least nine, because the URL's own items come first: the "own query first" row has 2 + 9 =
    // 11.
    QCOMPARE(items->size() >= 9, true);
    // Scope is the fourth item from the end, followed by state, code_challenge and
    // code_challenge_method. Reading it back decodes `%20` to the spaces in `defaultScope`.
    const auto& scope = items->at(items->size() - 4);
    QCOMPARE(scope.name, QStringLiteral("scope"));
    QCOMPARE(scope.value, std::optional(BridgeConfiguration::defaultScope));

    // A fresh transaction each time.
    QVERIFY(authenticator.makeAuthorizationRequest().state != request.state);
}

void TestOAuthRequest::authorizationURLEncodesItemValues()
{
    BridgeConfiguration unusual = configuration("https://id.example.com/oauth/authorize");
    unusual.marquenClientID = QStringLiteral("a b&c=d+e#f%g\u00e9");
    const URLSessionMarquenAuthenticator authenticator(unusual);
    const auto request = authenticator.makeAuthorizationRequest();
    // Every reserved character, including `+`, `#` and `%`, is percent-encoded, and é is sent as
    // its UTF-8 bytes.
    QVERIFY(request.url.text().contains(
        QStringLiteral("&client_id=a%20b%26c%3Dd%2Be%23f%25g%C3%A9&redirect_uri=")));
    const auto items = request.url.queryItems();
    // Index 1 is client_id because this plain URL adds no items of its own ahead of response_type.
    QCOMPARE(items->at(1).value, std::optional(unusual.marquenClientID));
}

void TestOAuthRequest::authorizationNeedsAValidConfiguration()
{
    // Plain http on a host that is not loopback must be refused when the request is made, not when
    // the authenticator is built.
    BridgeConfiguration invalid = configuration("http://id.example.com/oauth/authorize");
    const URLSessionMarquenAuthenticator authenticator(invalid);
    try {
        authenticator.makeAuthorizationRequest();
        QFAIL("no error");
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::invalidConfiguration(
                            "Hosted endpoints must use HTTPS, unless they are loopback "
                            "development endpoints."));
    }
}

void TestOAuthRequest::formBodies()
{
    // Form values encode everything except `-._~`: the verifier passes unchanged, while `:` and
    // `/` in the redirect URI and resource become `%3A` and `%2F`.
    QCOMPARE(OAuthFormEncoder::authorizationCode("c0de", "v-._~", "varrow-macos",
                                                 "com.brimfold.varrow://oauth/callback",
                                                 "https://api.example.com/api"),
             QByteArray("grant_type=authorization_code&code=c0de&code_verifier=v-._~"
                        "&client_id=varrow-macos"
                        "&redirect_uri=com.brimfold.varrow%3A%2F%2Foauth%2Fcallback"
                        "&resource=https%3A%2F%2Fapi.example.com%2Fapi"));
    // A space becomes `%20`, not `+`, so `+` in the token must be encoded as `%2B` to stay
    // distinct.
    QCOMPARE(
        OAuthFormEncoder::refreshToken("r t+/=&?", "id"),
        QByteArray("grant_type=refresh_token&refresh_token=r%20t%2B%2F%3D%26%3F&client_id=id"));
    // Non-ASCII text as UTF-8 bytes; a text without a UTF-8 form is written as empty.
    QCOMPARE(OAuthFormEncoder::refreshToken(QStringLiteral("\u00e9\U0001F600"),
                                            QString(QChar(char16_t(0xDC00)))),
             QByteArray("grant_type=refresh_token&refresh_token=%C3%A9%F0%9F%98%80&client_id="));
}

void TestOAuthRequest::sessionJson()
{
    // The second field is the refresh token. With no refresh token, the JSON must leave out the
    // key entirely rather than write null.
    const MarquenSession session{"at", std::nullopt, 3600, "s", "aud", "res", "Bearer"};
    const QJsonObject object = session.toJson();
    QVERIFY(!object.contains("refresh_token"));
    // expires_in must be written as an integer number of seconds.
    QCOMPARE(object.value("expires_in").toInteger(), 3600);
    QCOMPARE(MarquenSession::fromJson(object), session);

    MarquenSession withRefresh = session;
    withRefresh.refreshToken = QStringLiteral("rt");
    QCOMPARE(withRefresh.toJson().value("refresh_token").toString(), QStringLiteral("rt"));
    QCOMPARE(MarquenSession::fromJson(withRefresh.toJson()), withRefresh);

    // A null refresh_token reads back as absent, and the unknown id_token key is ignored, so the
    // result equals the original session.
    QJsonObject nullRefresh = object;
    nullRefresh.insert("refresh_token", QJsonValue::Null);
    nullRefresh.insert("id_token", "ignored");
    QCOMPARE(MarquenSession::fromJson(nullRefresh), session);
}

QTEST_GUILESS_MAIN(TestOAuthRequest)
#include "tst_oauthrequest.moc"
