/*
 * Tests URLSessionMarquenAuthenticator's authorization-code exchange and token refresh against a
 * LoopbackHttpServer that serves queued scripted replies and records each request. Each slot
 * builds an IdentityServer, derives a BridgeConfiguration pointing at it, and then checks one
 * aspect. These are the form posted to the token endpoint, the checks on the redirect callback
 * that happen before anything is sent, how HTTP statuses map to BridgeError kinds, and which token
 * answers exchange and refresh each accept. Connection failures and cancellation must reach the
 * caller as their own exception types. MinimalAuthenticator covers the interface's default
 * refresh.
 */
#include "core/hosted/BridgeError.h"
#include "core/hosted/URLSessionMarquenAuthenticator.h"

#include "base/Network.h"
#include "support/Coroutines.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QtTest>

#include <functional>

using namespace varrow;

using Change = std::function<void(QJsonObject&)>;
// Registering Change lets a QTest column hold a function that edits a token answer before it is
// served.
Q_DECLARE_METATYPE(Change)

namespace varrow {
// QtTest looks up this toString overload, through argument-dependent lookup in the varrow
// namespace, to print BridgeError values when a QCOMPARE fails. QtTest deletes the qstrdup buffer
// after printing.
char* toString(const BridgeError& error)
{
    return qstrdup(QStringLiteral("BridgeError(%1, \"%2\")")
                       .arg(int(error.kind()))
                       .arg(error.text())
                       .toUtf8()
                       .constData());
}
} // namespace varrow

namespace {

// The verifier is sent verbatim as code_verifier in the exchange form, and every valid callback
// must carry this exact state.
const QString verifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
const QString state = QStringLiteral("Zm9yLXRoaXMtYXR0ZW1wdA");

Url url(const QString& text)
{
    // A URL that fails to parse stops the whole run with qFatal, so the result is always valid and
    // can be dereferenced.
    const auto parsed = Url::parse(text);
    if (!parsed) {
        qFatal("test URL does not parse: %s", qPrintable(text));
    }
    return *parsed;
}

// The identity service on loopback; the control plane (resource and audience) beside it.
struct IdentityServer {
    // Holds the replies queued for the slot and records each request it receives.
    test::LoopbackHttpServer server;

    QString base() const { return server.baseUrl().toString(); }
    // The same string serves as both resource and audience; token answers must echo it exactly, so
    // a trailing "/" or a change of case is refused.
    QString resource() const { return base() + QStringLiteral("/api"); }

    BridgeConfiguration configuration() const
    {
        // The token URL is base + "/api/oauth/token", which the recorded request paths check.
        // "varrow-macos" is the client_id sent in every form.
        return BridgeConfiguration{
            url(resource()),
            url(resource()),
            url(base() + "/oauth/authorize"),
            url(base() + "/api/oauth/token"),
            QStringLiteral("varrow-macos"),
            resource(),
            resource(),
            BridgeConfiguration::defaultScope,
            BridgeConfiguration::redirectURI,
            QStringLiteral("/usr/bin/node"),
            QStringLiteral("/opt/varrow"),
            QStringLiteral("/tmp/runner"),
        };
    }

    QJsonObject tokenAnswer() const
    {
        // An answer that both operations accept; id_token is an extra key that is ignored, and
        // expires_in 3600 reappears in the expected session.
        return QJsonObject{
            {"access_token", "access-1"}, {"refresh_token", "refresh-1"},
            {"expires_in", 3600},         {"scope", "varrow.devices.read"},
            {"audience", resource()},     {"resource", resource()},
            {"token_type", "Bearer"},     {"id_token", "ignored"},
        };
    }

    void answer(const QJsonObject& body, int status = 200)
    {
        // Queues the answer for the next request the server receives.
        server.enqueue(test::ScriptedReply::json(QJsonDocument(body).toJson(), status));
    }
};

Url callback(const QString& query)
{
    // Appends the query to the redirect URI the exchange checks callbacks against.
    return url(QStringLiteral("com.brimfold.varrow://oauth/callback") + query);
}

// Returns std::nullopt on success and the BridgeError on failure. Any other exception, such as a
// transport or cancellation error, propagates out.
template <typename T>
std::optional<BridgeError> failure(QCoro::Task<T>&& task)
{
    try {
        test::await(std::move(task));
        return std::nullopt;
    } catch (const BridgeError& error) {
        return error;
    }
}

enum class Operation { exchange, refresh };

// Exchange is given a well-formed callback with the expected state, and refresh a non-empty token,
// so only the server's answer decides the result.
QCoro::Task<MarquenSession> run(const URLSessionMarquenAuthenticator& authenticator,
                                Operation operation)
{
    if (operation == Operation::exchange) {
        return authenticator.exchange(callback("?code=c0de&state=" + state), state, verifier);
    }
    return authenticator.refresh(QStringLiteral("refresh-0"));
}

// Implements only what the interface requires.
class MinimalAuthenticator final : public MarquenAuthenticating {
public:
    // Only the pure members are overridden, so refresh() comes from the interface's default.
    OAuthAuthorizationRequest makeAuthorizationRequest() const override
    {
        return {url("https://id.example.com/"), {}, {}};
    }
    QCoro::Task<MarquenSession> exchange(Url, QString, QString) const override
    {
        co_return MarquenSession{};
    }
};

} // namespace

class TestMarquenAuthenticator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Slots with a _data function run once per row.
    void exchangeSendsTheCodeForm();
    void exchangeUsesTheFirstCode();
    void callbackChecks_data();
    void callbackChecks();
    void exchangeAnswerStatuses_data();
    void exchangeAnswerStatuses();
    void refreshSendsTheTokenForm();
    void refreshWithoutTokenSendsNothing();
    void refreshAnswerStatuses_data();
    void refreshAnswerStatuses();
    void tokenAnswerChecks_data();
    void tokenAnswerChecks();
    void invalidConfigurationSendsNothing();
    void transportErrorsReachTheCaller();
    void interfaceDefaultRefresh();
};

void TestMarquenAuthenticator::exchangeSendsTheCodeForm()
{
    IdentityServer identity;
    identity.answer(identity.tokenAnswer());
    const URLSessionMarquenAuthenticator authenticator(identity.configuration());
    // Parameter order in the redirect does not matter; the code is percent-decoded.
    const MarquenSession session = test::await(authenticator.exchange(
        callback("?state=" + state + "&code=a%20b%2Bc%2F%C3%A9"), state, verifier));

    // The session is built from the token answer; the extra id_token key plays no part.
    QCOMPARE(session,
             (MarquenSession{"access-1", QStringLiteral("refresh-1"), 3600, "varrow.devices.read",
                             identity.resource(), identity.resource(), "Bearer"}));
    QCOMPARE(identity.server.requests().size(), 1);
    const test::RecordedRequest& request = identity.server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QStringLiteral("/api/oauth/token"));
    QCOMPARE(request.header("Content-Type"),
             std::optional(QByteArray("application/x-www-form-urlencoded")));
    QCOMPARE(request.header("Accept"), std::optional(QByteArray("application/json")));
    // The fields appear in this order: grant_type, code, code_verifier, client_id, redirect_uri,
    // resource. The resource ends in the server's port, which changes on each run, so it is
    // appended here.
    QCOMPARE(request.body,
             "grant_type=authorization_code&code=a%20b%2Bc%2F%C3%A9"
             "&code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk&client_id=varrow-macos"
             "&redirect_uri=com.brimfold.varrow%3A%2F%2Foauth%2Fcallback&resource=http%3A%2F%2F"
             "127.0.0.1%3A" +
                 QByteArray::number(identity.server.port()) + "%2Fapi");
}

void TestMarquenAuthenticator::exchangeUsesTheFirstCode()
{
    IdentityServer identity;
    QJsonObject answer = identity.tokenAnswer();
    // Without a refresh token the exchange still succeeds, and the session's refreshToken is
    // empty.
    answer.remove("refresh_token");
    identity.answer(answer);
    const URLSessionMarquenAuthenticator authenticator(identity.configuration());
    const MarquenSession session = test::await(authenticator.exchange(
        callback("?code=first&code=second&state=" + state), state, verifier));
    // After an exchange the refresh token may be absent.
    QCOMPARE(session.refreshToken, std::nullopt);
    // Of the repeated code parameters, only the first is sent.
    QVERIFY(identity.server.requests().first().body.contains("&code=first&"));
}

void TestMarquenAuthenticator::callbackChecks_data()
{
    // Every row must be refused with invalidCallback. The state must be present and equal the
    // expected one, with the first occurrence deciding. The code must be present and non-empty.
    // Scheme, host and path must match exactly, including case and a trailing slash.
    QTest::addColumn<QString>("callback");
    const QString good = "?code=c0de&state=" + state;
    QTest::newRow("state of an earlier attempt")
        << "com.brimfold.varrow://oauth/callback?code=c0de&state=earlier";
    QTest::newRow("first state wins")
        << "com.brimfold.varrow://oauth/callback?code=c0de&state=earlier&state=" + state;
    QTest::newRow("state missing") << "com.brimfold.varrow://oauth/callback?code=c0de";
    QTest::newRow("state without value") << "com.brimfold.varrow://oauth/callback?code=c0de&state";
    QTest::newRow("code missing") << "com.brimfold.varrow://oauth/callback?state=" + state;
    QTest::newRow("code empty") << "com.brimfold.varrow://oauth/callback?code=&state=" + state;
    QTest::newRow("code without value")
        << "com.brimfold.varrow://oauth/callback?code&state=" + state;
    QTest::newRow("only an OAuth error")
        << "com.brimfold.varrow://oauth/callback?error=access_denied&state=" + state;
    QTest::newRow("no query") << "com.brimfold.varrow://oauth/callback";
    QTest::newRow("empty query") << "com.brimfold.varrow://oauth/callback?";
    QTest::newRow("other host") << "com.brimfold.varrow://login/callback" + good;
    QTest::newRow("host in capitals") << "com.brimfold.varrow://OAUTH/callback" + good;
    QTest::newRow("trailing slash") << "com.brimfold.varrow://oauth/callback/" + good;
    QTest::newRow("other path") << "com.brimfold.varrow://oauth/done" + good;
    QTest::newRow("scheme in capitals") << "COM.BRIMFOLD.VARROW://oauth/callback" + good;
    QTest::newRow("other scheme") << "https://oauth/callback" + good;
    QTest::newRow("no host") << "com.brimfold.varrow:/callback" + good;
}

void TestMarquenAuthenticator::callbackChecks()
{
    QFETCH(QString, callback);
    IdentityServer identity;
    identity.answer(identity.tokenAnswer());
    const URLSessionMarquenAuthenticator authenticator(identity.configuration());
    // The callback is judged before any request, so the queued answer is never fetched.
    QCOMPARE(failure(authenticator.exchange(url(callback), state, verifier)),
             std::optional(BridgeError::invalidCallback()));
    QCOMPARE(identity.server.requests().size(), 0);
}

void TestMarquenAuthenticator::exchangeAnswerStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<BridgeError>("expected");
    // A JSON body with error and message keys is surfaced through rejectedService; any other body
    // gives a generic rejection naming the status.
    const QByteArray publicError = R"({"error":"INVALID_GRANT","message":"The code expired."})";
    QTest::newRow("400 public error")
        << 400 << publicError << BridgeError::rejectedService("INVALID_GRANT", "The code expired.");
    QTest::newRow("400 plain") << 400 << QByteArray("bad")
                               << BridgeError::rejected(
                                      "The service rejected the request (HTTP 400).");
    // For an exchange, 401 means unauthorized, while 403 and 410 mean revoked whatever the body.
    // Redirects are not followed: 3xx, like 5xx, is a transport error that names the status.
    QTest::newRow("401") << 401 << publicError << BridgeError::unauthorized();
    QTest::newRow("403") << 403 << publicError << BridgeError::revoked();
    QTest::newRow("410") << 410 << QByteArray() << BridgeError::revoked();
    QTest::newRow("302") << 302 << QByteArray()
                         << BridgeError::transport("The service is unavailable (HTTP 302).");
    QTest::newRow("500") << 500 << publicError
                         << BridgeError::transport("The service is unavailable (HTTP 500).");
}

void TestMarquenAuthenticator::exchangeAnswerStatuses()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(BridgeError, expected);
    IdentityServer identity;
    identity.server.enqueue(test::ScriptedReply::json(body, status));
    const URLSessionMarquenAuthenticator authenticator(identity.configuration());
    QCOMPARE(failure(run(authenticator, Operation::exchange)), std::optional(expected));
    // Each status is the answer to the one request sent.
    QCOMPARE(identity.server.requests().size(), 1);
}

void TestMarquenAuthenticator::refreshSendsTheTokenForm()
{
    IdentityServer identity;
    QJsonObject answer = identity.tokenAnswer();
    // The token type is accepted in any case and kept exactly as the service sent it.
    answer.insert("token_type", "bEaReR");
    identity.answer(answer);
    const URLSessionMarquenAuthenticator authenticator(identity.configuration());
    const MarquenSession session = test::await(authenticator.refresh("old refresh/token+1"));
    QCOMPARE(session.refreshToken, std::optional(QStringLiteral("refresh-1")));
    QCOMPARE(session.tokenType, QStringLiteral("bEaReR"));
    QCOMPARE(identity.server.requests().size(), 1);
    const test::RecordedRequest& request = identity.server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QStringLiteral("/api/oauth/token"));
    QCOMPARE(request.header("Content-Type"),
             std::optional(QByteArray("application/x-www-form-urlencoded")));
    QCOMPARE(request.header("Accept"), std::optional(QByteArray("application/json")));
    // The refresh form has only grant_type, refresh_token and client_id, with no redirect_uri or
    // resource, and the token is percent-encoded.
    QCOMPARE(request.body, QByteArray("grant_type=refresh_token&refresh_token=old%20refresh%2F"
                                      "token%2B1&client_id=varrow-macos"));
}

void TestMarquenAuthenticator::refreshWithoutTokenSendsNothing()
{
    IdentityServer identity;
    identity.answer(identity.tokenAnswer());
    const URLSessionMarquenAuthenticator authenticator(identity.configuration());
    // An empty refresh token fails as unauthorized before any request is sent.
    QCOMPARE(failure(authenticator.refresh(QString())), std::optional(BridgeError::unauthorized()));
    QCOMPARE(identity.server.requests().size(), 0);
}

void TestMarquenAuthenticator::refreshAnswerStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<BridgeError>("expected");
    const QByteArray publicError = R"({"error":"INVALID_GRANT","message":"Expired."})";
    // Unlike the exchange, a refresh maps 400, 401, 403 and 410 all to unauthorized, so an expired
    // grant reads as signed out. Other client statuses follow the exchange's rules.
    for (const int status : {400, 401, 403, 410}) {
        QTest::addRow("%d", status) << status << publicError << BridgeError::unauthorized();
    }
    QTest::newRow("404 plain") << 404 << QByteArray()
                               << BridgeError::rejected(
                                      "The service rejected the request (HTTP 404).");
    QTest::newRow("422 public error")
        << 422 << publicError << BridgeError::rejectedService("INVALID_GRANT", "Expired.");
    QTest::newRow("302") << 302 << QByteArray()
                         << BridgeError::transport("The service is unavailable (HTTP 302).");
    QTest::newRow("503") << 503 << QByteArray()
                         << BridgeError::transport("The service is unavailable (HTTP 503).");
}

void TestMarquenAuthenticator::refreshAnswerStatuses()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(BridgeError, expected);
    IdentityServer identity;
    identity.server.enqueue(test::ScriptedReply::json(body, status));
    const URLSessionMarquenAuthenticator authenticator(identity.configuration());
    QCOMPARE(failure(run(authenticator, Operation::refresh)), std::optional(expected));
}

void TestMarquenAuthenticator::tokenAnswerChecks_data()
{
    // Each row edits the valid answer once; the two booleans say whether exchange and refresh,
    // respectively, accept the result.
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("exchangePasses");
    QTest::addColumn<bool>("refreshPasses");
    const auto set = [](const char* key, QJsonValue value) {
        return Change([key, value](QJsonObject& o) { o.insert(key, value); });
    };
    const auto remove = [](const char* key) {
        return Change([key](QJsonObject& o) { o.remove(key); });
    };
    QTest::newRow("valid") << Change([](QJsonObject&) {}) << true << true;
    // token_type must equal "bearer" ignoring case, with no surrounding spaces.
    QTest::newRow("bearer lower case") << set("token_type", "bearer") << true << true;
    QTest::newRow("BEARER") << set("token_type", "BEARER") << true << true;
    QTest::newRow("other token type") << set("token_type", "mac") << false << false;
    QTest::newRow("bearer with space") << set("token_type", "Bearer ") << false << false;
    QTest::newRow("access token empty") << set("access_token", "") << false << false;
    QTest::newRow("access token missing") << remove("access_token") << false << false;
    // A refresh requires a non-empty refresh_token in the answer. An exchange tolerates one that
    // is missing, null or empty, but not one of the wrong type.
    QTest::newRow("refresh token missing") << remove("refresh_token") << true << false;
    QTest::newRow("refresh token null") << set("refresh_token", QJsonValue::Null) << true << false;
    QTest::newRow("refresh token empty") << set("refresh_token", "") << true << false;
    QTest::newRow("refresh token number") << set("refresh_token", 5) << false << false;
    // expires_in must be a positive integer; 0, negatives, fractions and strings are refused.
    QTest::newRow("expires in 1") << set("expires_in", 1) << true << true;
    QTest::newRow("expires in 0") << set("expires_in", 0) << false << false;
    QTest::newRow("expires in -1") << set("expires_in", -1) << false << false;
    QTest::newRow("expires in fraction") << set("expires_in", 1.5) << false << false;
    QTest::newRow("expires in text") << set("expires_in", "3600") << false << false;
    // scope must be present, but any value is accepted.
    QTest::newRow("scope missing") << remove("scope") << false << false;
    QTest::newRow("scope other") << set("scope", "anything") << true << true;
    QTest::newRow("resource one character off") << Change([](QJsonObject& o) {
        o.insert("resource", o.value("resource").toString() + "/");
    }) << false << false;
    QTest::newRow("audience other case") << Change([](QJsonObject& o) {
        o.insert("audience", o.value("audience").toString().toUpper());
    }) << false << false;
}

void TestMarquenAuthenticator::tokenAnswerChecks()
{
    QFETCH(Change, change);
    QFETCH(bool, exchangePasses);
    QFETCH(bool, refreshPasses);
    for (const Operation operation : {Operation::exchange, Operation::refresh}) {
        // Each operation gets its own server, because each server has exactly one queued answer.
        IdentityServer identity;
        QJsonObject answer = identity.tokenAnswer();
        change(answer);
        identity.answer(answer);
        const URLSessionMarquenAuthenticator authenticator(identity.configuration());
        const bool passes = operation == Operation::exchange ? exchangePasses : refreshPasses;
        QCOMPARE(failure(run(authenticator, operation)),
                 passes ? std::nullopt : std::optional(BridgeError::invalidResponse()));
    }
    // Bodies that are no token answer at all.
    for (const QByteArray& body : {QByteArray(), QByteArray("not json"), QByteArray("[]")}) {
        for (const Operation operation : {Operation::exchange, Operation::refresh}) {
            IdentityServer identity;
            // An empty body is served with status 204, the others with 200; all three must be
            // refused as invalidResponse.
            identity.server.enqueue(test::ScriptedReply::json(body, body.isEmpty() ? 204 : 200));
            const URLSessionMarquenAuthenticator authenticator(identity.configuration());
            QCOMPARE(failure(run(authenticator, operation)),
                     std::optional(BridgeError::invalidResponse()));
        }
    }
}

void TestMarquenAuthenticator::invalidConfigurationSendsNothing()
{
    IdentityServer identity;
    identity.answer(identity.tokenAnswer());
    BridgeConfiguration configuration = identity.configuration();
    // A plain-http runner endpoint that is not loopback makes the configuration invalid, even
    // though the token endpoint itself is unchanged.
    configuration.runnerBridgeURL = url("http://runner.example.com/");
    const URLSessionMarquenAuthenticator authenticator(configuration);
    const auto expected = std::optional(BridgeError::invalidConfiguration(
        "The hosted runner endpoint must use HTTPS, unless it is a loopback development "
        "endpoint."));
    // The configuration is checked before any request, so both operations fail identically with
    // nothing sent.
    QCOMPARE(failure(run(authenticator, Operation::exchange)), expected);
    QCOMPARE(failure(run(authenticator, Operation::refresh)), expected);
    // Checked before the empty refresh token.
    QCOMPARE(failure(authenticator.refresh(QString())), expected);
    // The redirect is checked first.
    QCOMPARE(failure(authenticator.exchange(callback("?code=c"), state, verifier)),
             std::optional(BridgeError::invalidCallback()));
    QCOMPARE(identity.server.requests().size(), 0);
}

// Connection failures must arrive as net::TransportError, and cancellation as
// async::CancellationError; neither may be turned into a BridgeError.
void TestMarquenAuthenticator::transportErrorsReachTheCaller()
{
    // Nobody listening: the transport's own error, not a BridgeError.
    IdentityServer closed;
    BridgeConfiguration configuration = closed.configuration();
    {
        // The probe takes a free loopback port and releases it when the block ends, so the token
        // URL points at a port where the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        configuration.marquenTokenURL =
            url(QStringLiteral("http://127.0.0.1:%1/api/oauth/token").arg(probe.serverPort()));
    }
    const URLSessionMarquenAuthenticator refused(configuration);
    for (const Operation operation : {Operation::exchange, Operation::refresh}) {
        try {
            test::await(run(refused, operation));
            QFAIL("no error");
        } catch (const net::TransportError& error) {
            QCOMPARE(error.code(), QNetworkReply::ConnectionRefusedError);
        }
    }

    // Cancellation while the identity service has not answered yet.
    for (const Operation operation : {Operation::exchange, Operation::refresh}) {
        IdentityServer identity;
        test::ScriptedReply hang;
        // This reply is never sent, so the request stays pending until the call is cancelled.
        hang.hang = true;
        identity.server.enqueue(hang);
        async::CancellationToken token;
        // The token is cancelled as soon as the server receives the request, so cancellation
        // happens while the reply is awaited.
        QObject::connect(&identity.server, &test::LoopbackHttpServer::requestReceived,
                         &identity.server, [token] { token.cancel(); });
        // Passing the token to the constructor makes every call of this authenticator observe its
        // cancellation.
        const URLSessionMarquenAuthenticator authenticator(identity.configuration(), token);
        QVERIFY_THROWS_EXCEPTION(async::CancellationError,
                                 test::await(run(authenticator, operation)));
    }
}

void TestMarquenAuthenticator::interfaceDefaultRefresh()
{
    const MinimalAuthenticator authenticator;
    const MarquenAuthenticating& interface = authenticator;
    // The interface's default refresh fails as unauthorized without contacting any service.
    QCOMPARE(failure(interface.refresh(QStringLiteral("refresh-1"))),
             std::optional(BridgeError::unauthorized()));
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestMarquenAuthenticator)
#include "tst_marquenauthenticator.moc"
