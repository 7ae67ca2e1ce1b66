#include "core/runner/URLSessionLocalRunnerAppClient.h"

#include "base/JsonWriter.h"
#include "base/Network.h"
#include "base/OwnerPrivateFile.h"
#include "support/Coroutines.h"
#include "support/ForeignLoopbackListener.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <unistd.h>

using namespace varrow;
using Kind = LocalExecutionPolicyControlError::Kind;

namespace {

// 38 characters, safely above the 32-character minimum that tokenFile requires.
const QString validToken = QStringLiteral("0123456789abcdef0123456789abcdef-token");

// A reply record with a date, decoded the way every runner record is.
struct Probe {
    QString name;
    QDateTime at;

    // Decodes like the runner records, so a missing, null or wrongly typed member throws, and
    // successDecoding can check how the client reports that failure.
    static Probe fromJson(const QJsonObject& object)
    {
        // With fractions forbidden, a date with fractional seconds or without a zone is refused,
        // while "Z" and a numeric offset are accepted (see successDecoding).
        const json::ObjectReader reader(object, QStringLiteral("probe"));
        return {reader.string(QStringLiteral("name")),
                reader.date(QStringLiteral("at"), iso8601::Fraction::forbidden)};
    }
};

struct Fixture {
    QTemporaryDir stateDirectory;
    test::LoopbackHttpServer server;

    // Every fixture starts with a valid token, so tests that are not about the token file reach
    // the server.
    Fixture() { writeToken(validToken.toUtf8()); }

    QString tokenPath() const { return stateDirectory.filePath(QStringLiteral("runner-token")); }
    void writeToken(const QByteArray& content, mode_t mode = 0600) const
    {
        test::writeFile(tokenPath(), content, mode);
    }
    // A new client per call; the token file name is relative to the state directory that is passed
    // with each request.
    URLSessionLocalRunnerAppClient client() const
    {
        return URLSessionLocalRunnerAppClient(server.port(), QStringLiteral("runner-token"));
    }
    // The Authorization header of every request the server received, in order.
    QByteArrayList authorizations() const
    {
        QByteArrayList headers;
        for (const test::RecordedRequest& request : server.requests()) {
            headers << request.header("Authorization").value_or(QByteArray());
        }
        return headers;
    }
    Probe get(const QString& path = QStringLiteral("/probe")) const
    {
        return test::await(client().request<Probe>(path, "GET", std::nullopt, stateDirectory.path(),
                                                   &Probe::fromJson));
    }
};

// Runs the call and returns the client error it throws, failing the test on anything else.
template <typename Call>
std::optional<LocalExecutionPolicyControlError> clientError(Call call)
{
    try {
        call();
    } catch (const LocalExecutionPolicyControlError& error) {
        return error;
    }
    return std::nullopt;
}

// The unknown "extra" member must be ignored by Probe decoding.
const QByteArray probeReply = R"({"at":"2026-03-04T05:06:07Z","extra":[1],"name":"n"})";

} // namespace

class TestLocalRunnerAppClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestWireForm_data();
    void requestWireForm();
    void loopbackIsNeverProxied();
    void successDecoding_data();
    void successDecoding();
    void rejection_data();
    void rejection();
    void errorEquality();
    void tokenFile_data();
    void tokenFile();
    void stateDirectoryDotSegmentsAreResolved();
    void tokenIsReadOnEveryCall();
    void aTokenKeptIsReadAfreshOnceItsFileChanges();
    void aSharedLookIsTheOnlyLookWhileItIsKept();
    void whoListensOnThePort_data();
    void whoListensOnThePort();
    void cancellationPassesThrough();
    void transfersCutShortPassThrough_data();
    void transfersCutShortPassThrough();
    void invalidUrlSendsNothing_data();
    void invalidUrlSendsNothing();
    void unencodableBodySendsNothing();
    void pathSegments_data();
    void pathSegments();
};

void TestLocalRunnerAppClient::requestWireForm_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("hasBody");
    // A query string and an already percent-encoded segment must reach the server exactly as
    // given.
    QTest::newRow("GET") << QByteArray("GET") << "/api/v1/app/execution-policy/status" << false;
    QTest::newRow("GET with query")
        << QByteArray("GET") << "/api/v1/app/activity?limit=25" << false;
    QTest::newRow("GET encoded segment")
        << QByteArray("GET") << "/api/v1/app/device-context/notes/a%20b%2Fc" << false;
    QTest::newRow("POST") << QByteArray("POST") << "/api/v1/app/execution-policy/stop" << true;
    QTest::newRow("PUT") << QByteArray("PUT") << "/api/v2/app/policies/p1" << true;
    // DELETE is sent with a body too, so methods do not decide whether a body goes out.
    QTest::newRow("DELETE") << QByteArray("DELETE") << "/api/v2/app/policies/p1" << true;
}

void TestLocalRunnerAppClient::requestWireForm()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, hasBody);
    Fixture fixture;
    fixture.server.enqueue(test::ScriptedReply::json(probeReply));

    std::optional<QJsonObject> body;
    if (hasBody) {
        // Keys are given unsorted and in mixed case, with a nested object, a non-ASCII string and
        // a null, so the expected body below shows each encoding rule.
        body = QJsonObject{{"zeta", "a/b"},
                           {"alpha", QJsonObject{{"y", true}, {"b", QJsonArray{2, "é"}}}},
                           {"Mid", QJsonValue::Null}};
    }
    const Probe probe = test::await(fixture.client().request<Probe>(
        path, method, body, fixture.stateDirectory.path(), &Probe::fromJson));
    QCOMPARE(probe.name, QStringLiteral("n"));

    QCOMPARE(fixture.server.requests().size(), 1);
    const test::RecordedRequest& request = fixture.server.requests()[0];
    // The request line.
    QCOMPARE(request.method, method);
    // The recorder splits path and query, so they are joined again before comparing with the
    // requested path.
    const QString sentPath =
        request.query.isEmpty() ? request.path : request.path + QLatin1Char('?') + request.query;
    QCOMPARE(sentPath, path);
    // Our headers, exactly; the rest are the HTTP library's own.
    QCOMPARE(request.header("Authorization"), std::optional("Bearer " + validToken.toUtf8()));
    QCOMPARE(request.header("Accept"), std::optional(QByteArray("application/json")));
    // The Host is the IPv4 loopback literal with the port, so the client connects by address and
    // not by a name that might resolve elsewhere.
    QCOMPARE(request.header("Host"),
             std::optional(QByteArray("127.0.0.1:") + QByteArray::number(fixture.server.port())));
    QStringList names;
    for (const auto& [name, value] : request.headers) {
        names.append(QString::fromLatin1(name).toLower());
    }
    names.sort();
    // The full set of header names is checked; Content-Length and Content-Type appear only when
    // there is a body.
    QStringList expected = {"accept", "accept-encoding", "authorization", "host", "user-agent"};
    if (hasBody) {
        expected += {"content-length", "content-type"};
        expected.sort();
        QCOMPARE(request.header("Content-Type"), std::optional(QByteArray("application/json")));
        // Sorted keys at every level, "/" unescaped, compact, null kept.
        QCOMPARE(request.body,
                 QByteArray(R"({"Mid":null,"alpha":{"b":[2,"é"],"y":true},"zeta":"a/b"})"));
    } else {
        QCOMPARE(request.body, QByteArray());
    }
    QCOMPARE(names, expected);
}

// Both proxy variables point at a second loopback server and no_proxy is empty, so only the
// client's own choice can keep the request direct.
void TestLocalRunnerAppClient::loopbackIsNeverProxied()
{
    Fixture fixture;
    test::LoopbackHttpServer proxy;
    proxy.enqueue(test::ScriptedReply::json(probeReply));
    fixture.server.enqueue(test::ScriptedReply::json(probeReply));
    const QByteArray proxyUrl = proxy.baseUrl().toEncoded();
    qputenv("http_proxy", proxyUrl);
    qputenv("HTTP_PROXY", proxyUrl);
    qputenv("no_proxy", "");
    fixture.get();
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    qunsetenv("no_proxy");
    // Nothing reached the proxy and the one request reached the runner directly.
    QCOMPARE(proxy.requests().size(), 0);
    QCOMPARE(fixture.server.requests().size(), 1);
}

void TestLocalRunnerAppClient::successDecoding_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    // Any status from 200 to 299 is a success; 300 is tested as a refusal in rejection_data.
    QTest::newRow("200 whole seconds") << 200 << probeReply << true;
    QTest::newRow("299 is a success") << 299 << probeReply << true;
    // A numeric offset is accepted and converted, so the decoded moment equals the one written
    // with "Z".
    QTest::newRow("numeric offset")
        << 201 << QByteArray(R"({"at":"2026-03-04T07:06:07+02:00","name":"n"})") << true;
    QTest::newRow("fractional seconds")
        << 200 << QByteArray(R"({"at":"2026-03-04T05:06:07.5Z","name":"n"})") << false;
    QTest::newRow("date without zone")
        << 200 << QByteArray(R"({"at":"2026-03-04T05:06:07","name":"n"})") << false;
    QTest::newRow("missing member")
        << 200 << QByteArray(R"({"at":"2026-03-04T05:06:07Z"})") << false;
    QTest::newRow("null member") << 200
                                 << QByteArray(R"({"at":"2026-03-04T05:06:07Z","name":null})")
                                 << false;
    QTest::newRow("wrong type") << 200 << QByteArray(R"({"at":"2026-03-04T05:06:07Z","name":1})")
                                << false;
    // An empty body, an array and non-JSON text are each treated as an invalid reply, not as a
    // rejection, because the status is a success.
    QTest::newRow("empty body") << 200 << QByteArray() << false;
    QTest::newRow("array") << 200 << QByteArray("[]") << false;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false;
    // Replies past the size decoded on the calling thread go to the thread pool: same results.
    const QByteArray padding(URLSessionLocalRunnerAppClient::maxInlineDecodeBytes, 'x');
    QTest::newRow("large") << 200
                           << R"({"at":"2026-03-04T05:06:07Z","extra":")" + padding +
                                  R"(","name":"n"})"
                           << true;
    QTest::newRow("large, wrong type")
        << 200 << R"({"at":"2026-03-04T05:06:07Z","extra":")" + padding + R"(","name":1})" << false;
}

void TestLocalRunnerAppClient::successDecoding()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    Fixture fixture;
    fixture.server.enqueue(test::ScriptedReply::json(body, status));
    if (valid) {
        const Probe probe = fixture.get();
        QCOMPARE(probe.name, QStringLiteral("n"));
        QCOMPARE(probe.at, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC));
        return;
    }
    const auto error = clientError([&] { fixture.get(); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
    // The description is a fixed text that does not depend on which check failed.
    QCOMPARE(error->description(), std::optional(QStringLiteral(
                                       "Varrow received an invalid reply from its local runner.")));
}

void TestLocalRunnerAppClient::rejection_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // Each field falls back on its own when absent or null: the code to LOCAL_RUNNER_HTTP_<status>
    // and the message to this text.
    const QString fallback = QStringLiteral("The local runner rejected this request.");
    QTest::newRow("both fields") << 403
                                 << QByteArray(R"({"error":"E_DENIED","message":"No.","x":1})")
                                 << "E_DENIED"
                                 << "No.";
    // For example, 401 with only a message gives the code LOCAL_RUNNER_HTTP_401 and keeps "Sign
    // in." as the message.
    QTest::newRow("only message") << 401 << QByteArray(R"({"message":"Sign in."})")
                                  << "LOCAL_RUNNER_HTTP_401"
                                  << "Sign in.";
    QTest::newRow("only code") << 409 << QByteArray(R"({"error":"E_CONFLICT"})") << "E_CONFLICT"
                               << fallback;
    QTest::newRow("null fields") << 410 << QByteArray(R"({"error":null,"message":null})")
                                 << "LOCAL_RUNNER_HTTP_410" << fallback;
    // Empty strings are values, not absences, so they are kept as they are.
    QTest::newRow("empty code kept") << 400 << QByteArray(R"({"error":"","message":"M"})") << ""
                                     << "M";
    QTest::newRow("empty message kept") << 400 << QByteArray(R"({"error":"E","message":""})") << "E"
                                        << "";
    // A wrongly typed field discards the whole body, so both code and message fall back even
    // though the other field was valid.
    QTest::newRow("numeric code spoils the body")
        << 400 << QByteArray(R"({"error":5,"message":"M"})") << "LOCAL_RUNNER_HTTP_400" << fallback;
    QTest::newRow("object message spoils the body")
        << 422 << QByteArray(R"({"error":"E","message":{}})") << "LOCAL_RUNNER_HTTP_422"
        << fallback;
    QTest::newRow("array body") << 500 << QByteArray(R"(["E","M"])") << "LOCAL_RUNNER_HTTP_500"
                                << fallback;
    QTest::newRow("not JSON") << 502 << QByteArray("Bad Gateway") << "LOCAL_RUNNER_HTTP_502"
                              << fallback;
    QTest::newRow("empty body") << 404 << QByteArray() << "LOCAL_RUNNER_HTTP_404" << fallback;
    // A reply that would decode still counts as a refusal when its status is 300.
    QTest::newRow("300 is a refusal") << 300 << probeReply << "LOCAL_RUNNER_HTTP_300" << fallback;
}

void TestLocalRunnerAppClient::rejection()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, message);
    Fixture fixture;
    fixture.server.enqueue(test::ScriptedReply::json(body, status));
    const auto error = clientError([&] { fixture.get(); });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::rejected);
    QCOMPARE(error->code(), code);
    QCOMPARE(error->message(), message);
    // The description is always code, ": ", message; with an empty message it ends in ": ".
    QCOMPARE(error->description(), std::optional(code + QStringLiteral(": ") + message));
}

void TestLocalRunnerAppClient::errorEquality()
{
    using E = LocalExecutionPolicyControlError;
    QVERIFY(E::rejected("a", "b") == E::rejected("a", "b"));
    QVERIFY(!(E::rejected("a", "b") == E::rejected("a", "c")));
    QVERIFY(!(E::rejected("a", "b") == E::rejected("c", "b")));
    // unsafeRunnerToken errors compare equal whatever text they carry, while rejected errors
    // compare code and message.
    QVERIFY(E::unsafeRunnerToken("one") == E::unsafeRunnerToken("two"));
    QVERIFY(!(E::unsafeRunnerToken() == E::invalidResponse()));
    // A rejected error with empty fields still differs from invalidResponse, so the kind takes
    // part in equality.
    QVERIFY(!(E::rejected("", "") == E::invalidResponse()));
    QCOMPARE(E::unsafeRunnerToken().description(),
             std::optional(QStringLiteral(
                 "Varrow could not safely read its owner-private local runner credential.")));
}

void TestLocalRunnerAppClient::tokenFile_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("sentToken"); // empty: refused

    // 32 characters is the shortest token the rows accept.
    const QByteArray t32(32, 'k');
    // Two code points, "e" plus a combining accent, make one character, so length is counted in
    // graphemes: 31 of them (62 code points) are refused and 32 (64 code points) are accepted.
    const QByteArray combining = QString(QStringLiteral("e\u0301")).toUtf8(); // one grapheme
    QTest::newRow("plain") << "" << t32 << 0600 << QString::fromLatin1(t32);
    // The missing, linked, foreign-owned and directory rows all get the same refusal as a bad
    // token.
    QTest::newRow("missing") << "missing" << t32 << 0600 << "";
    QTest::newRow("symbolic link") << "symlink" << t32 << 0600 << "";
    QTest::newRow("hard link") << "hardlink" << t32 << 0600 << "";
    QTest::newRow("foreign owner") << "nobody" << t32 << 0600 << "";
    QTest::newRow("directory") << "directory" << t32 << 0600 << "";
    // Only mode 0600 is accepted; wider modes such as 0644 are refused, and so are the narrower
    // 0400 and the executable 0700.
    QTest::newRow("mode 0644") << "" << t32 << 0644 << "";
    QTest::newRow("mode 0640") << "" << t32 << 0640 << "";
    QTest::newRow("mode 0400") << "" << t32 << 0400 << "";
    QTest::newRow("mode 0700") << "" << t32 << 0700 << "";
    // Sizes run from 1 to 4096 bytes: 4096 passes and 4097 is refused before anything else is
    // checked.
    QTest::newRow("0 bytes") << "" << QByteArray() << 0600 << "";
    QTest::newRow("4097 bytes") << "" << QByteArray(4097, 'k') << 0600 << "";
    QTest::newRow("4096 bytes") << "" << QByteArray(4096, 'k') << 0600
                                << QString(4096, QLatin1Char('k'));
    // White space is trimmed first, so 100 spaces leave an empty token, and 31 characters padded
    // with spaces stay too short.
    QTest::newRow("only white space") << "" << QByteArray(100, ' ') << 0600 << "";
    QTest::newRow("31 characters") << "" << QByteArray(31, 'k') << 0600 << "";
    QTest::newRow("31 characters in 62 code points") << "" << combining.repeated(31) << 0600 << "";
    QTest::newRow("32 characters in 64 code points")
        << "" << combining.repeated(32) << 0600 << QString::fromUtf8(combining.repeated(32));
    QTest::newRow("31 characters padded with spaces") << ""
                                                      << "   " + QByteArray(31, 'k') + "   \n"
                                                      << 0600 << "";
    QTest::newRow("surrounding newlines trimmed") << ""
                                                  << "\n\r\n\t " + t32 + " \r\n\n"
                                                  << 0600 << QString::fromLatin1(t32);
    // Trimming covers Unicode spaces and line separators as well as ASCII ones.
    QTest::newRow("Unicode spaces trimmed")
        << ""
        << QString(QStringLiteral("\u00a0\u2028") + QString::fromLatin1(t32) +
                   QStringLiteral("\u3000\u0085"))
               .toUtf8()
        << 0600 << QString::fromLatin1(t32);
    // Inner plain spaces are kept and sent, but an inner tab, line break, NUL or format character
    // refuses the file.
    QTest::newRow("inner space kept")
        << "" << QByteArray("abcd efgh ijkl mnop qrst uvwx yz01 2345\n") << 0600
        << "abcd efgh ijkl mnop qrst uvwx yz01 2345";
    QTest::newRow("inner tab") << "" << t32 + "\tk" << 0600 << "";
    QTest::newRow("inner line break") << "" << t32 + "\nk" << 0600 << "";
    QTest::newRow("inner NUL") << "" << t32 + QByteArray(1, '\0') + "k" << 0600 << "";
    QTest::newRow("inner zero-width space (format)")
        << "" << t32 + QString(QStringLiteral("\u200b")).toUtf8() + "k" << 0600 << "";
    // A leading byte order mark is not trimmed away; it refuses the token.
    QTest::newRow("byte order mark") << ""
                                     << "\xef\xbb\xbf" + t32 << 0600 << "";
    // Bytes that are not valid UTF-8, including encoded surrogates, overlong forms and a sequence
    // cut off at the end, refuse the token.
    QTest::newRow("not UTF-8") << "" << t32 + "\xff" << 0600 << "";
    QTest::newRow("UTF-8 surrogate") << "" << t32 + "\xed\xa0\x80" << 0600 << "";
    QTest::newRow("overlong UTF-8") << "" << t32 + "\xc0\xaf" << 0600 << "";
    QTest::newRow("UTF-8 cut off at the end") << "" << t32 + "\xe2\x82" << 0600 << "";
}

void TestLocalRunnerAppClient::tokenFile()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, sentToken);
    Fixture fixture;
    // The fixture's token is removed so that each setup decides what, if anything, sits at the
    // path.
    QFile::remove(fixture.tokenPath());
    const QString elsewhere = fixture.stateDirectory.filePath(QStringLiteral("elsewhere"));
    if (setup == QLatin1String("missing")) {
        // nothing
    } else if (setup == QLatin1String("symlink")) {
        // The link's target is a well-formed 0600 file, so only the symbolic link itself causes
        // the refusal.
        test::writeFile(elsewhere, content, mode_t(mode));
        QVERIFY(QFile::link(elsewhere, fixture.tokenPath()));
    } else if (setup == QLatin1String("hardlink")) {
        fixture.writeToken(content, mode_t(mode));
        // A second hard link raises the file's link count, and that alone refuses a file that is
        // otherwise valid.
        QCOMPARE(::link(QFile::encodeName(fixture.tokenPath()).constData(),
                        QFile::encodeName(elsewhere).constData()),
                 0);
    } else if (setup == QLatin1String("nobody")) {
        fixture.writeToken(content, mode_t(mode));
        if (!test::chownToNobody(fixture.tokenPath())) {
            QSKIP("needs root to hand the file to nobody");
        }
    } else if (setup == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(fixture.tokenPath()));
    } else {
        fixture.writeToken(content, mode_t(mode));
    }
    fixture.server.enqueue(test::ScriptedReply::json(probeReply));

    // An empty expected token means refusal, which must happen before any connection, so the
    // server records nothing.
    if (sentToken.isEmpty()) {
        const auto error = clientError([&] { fixture.get(); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::unsafeRunnerToken);
        QCOMPARE(fixture.server.requests().size(), 0);
        return;
    }
    fixture.get();
    QCOMPARE(fixture.server.requests().size(), 1);
    QCOMPARE(fixture.server.requests()[0].header("Authorization"),
             std::optional("Bearer " + sentToken.toUtf8()));
}

void TestLocalRunnerAppClient::stateDirectoryDotSegmentsAreResolved()
{
    Fixture fixture;
    QVERIFY(QDir(fixture.stateDirectory.path()).mkdir(QStringLiteral("sub")));
    fixture.server.enqueue(test::ScriptedReply::json(probeReply));
    // "sub/./../sub/.." resolves to the state directory itself, so the token is still found.
    const QString dotted = fixture.stateDirectory.path() + QStringLiteral("/sub/./../sub/..");
    test::await(
        fixture.client().request<Probe>("/p", "GET", std::nullopt, dotted, &Probe::fromJson));
    QCOMPARE(fixture.server.requests()[0].header("Authorization"),
             std::optional("Bearer " + validToken.toUtf8()));
}

void TestLocalRunnerAppClient::tokenIsReadOnEveryCall()
{
    Fixture fixture;
    fixture.server.enqueue(test::ScriptedReply::json(probeReply));
    fixture.server.enqueue(test::ScriptedReply::json(probeReply));
    fixture.get();
    const QByteArray replacement(40, 'r');
    // The fixture wrote the token moments ago, so no kept copy applies and the second call reads
    // the replacement.
    files::replaceFileAtomically(fixture.tokenPath(), replacement + "\n", 0600);
    fixture.get();
    QCOMPARE(fixture.authorizations(),
             QByteArrayList({"Bearer " + validToken.toUtf8(), "Bearer " + replacement}));
}

// A token is used again only while its file's status is unchanged: any change to the file after
// it was kept is read and checked again on the next call.
void TestLocalRunnerAppClient::aTokenKeptIsReadAfreshOnceItsFileChanges()
{
    // Each change gets its own token file and client, so one row's state cannot affect another.
    const QStringList changes{"rewritten in place", "mode 0644",     "given to nobody", "hard link",
                              "replaced",           "symbolic link", "removed"};
    QTemporaryDir stateDirectory;
    test::LoopbackHttpServer server;
    const auto path = [&](qsizetype index) {
        return stateDirectory.filePath(QStringLiteral("token-%1").arg(index));
    };
    // The token carries the index and a round letter, so each Authorization header shows which
    // write was read.
    const auto token = [](qsizetype index, char round) {
        return validToken.toUtf8() + QByteArray::number(index) + round;
    };
    // All files are written before the single wait, so every one of them is old enough to be kept.
    for (qsizetype index = 0; index < changes.size(); ++index) {
        test::writeFile(path(index), token(index, 'a'), 0600);
    }
    // Files changed within the last moments are read on every call; these are kept from now on.
    QTest::qWait(2100);

    for (qsizetype index = 0; index < changes.size(); ++index) {
        const QString& change = changes[index];
        const URLSessionLocalRunnerAppClient client(server.port(),
                                                    QStringLiteral("token-%1").arg(index));
        const auto get = [&] {
            return test::await(client.request<Probe>(QStringLiteral("/probe"), "GET", std::nullopt,
                                                     stateDirectory.path(), &Probe::fromJson));
        };
        server.clearRequests();
        server.enqueue(test::ScriptedReply::json(probeReply));
        get();
        server.enqueue(test::ScriptedReply::json(probeReply));
        get(); // the kept token
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests()[1].header("Authorization"),
                 std::optional("Bearer " + token(index, 'a')));

        // nullopt means the change must refuse the token; otherwise it holds the token the next
        // request must carry.
        std::optional<QByteArray> sent; // refused when absent
        const QByteArray native = QFile::encodeName(path(index));
        if (change == QLatin1String("rewritten in place")) {
            // The same length, the same inode.
            QFile file(path(index));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(token(index, 'b'));
            file.close();
            sent = token(index, 'b');
        } else if (change == QLatin1String("mode 0644")) {
            // A mode change alone alters the file's status and then fails the 0600 check.
            QCOMPARE(::chmod(native.constData(), 0644), 0);
        } else if (change == QLatin1String("given to nobody")) {
            if (!test::chownToNobody(path(index))) {
                qInfo("skipped \"given to nobody\": needs root");
                // Only this change's checks are skipped; the loop goes on with the next index.
                continue;
            }
        } else if (change == QLatin1String("hard link")) {
            // Adding a link raises the link count, which changes the status and refuses the file.
            QCOMPARE(
                ::link(native.constData(), QFile::encodeName(path(index) + "-link").constData()),
                0);
        } else if (change == QLatin1String("replaced")) {
            // An atomic replace gives a new file whose content is valid, so the new token is read
            // and sent.
            files::replaceFileAtomically(path(index), token(index, 'c'), 0600);
            sent = token(index, 'c');
        } else if (change == QLatin1String("symbolic link")) {
            // The path now names a symbolic link to a valid file, which is refused like any link.
            test::writeFile(path(index) + "-target", token(index, 'd'), 0600);
            QVERIFY(QFile::remove(path(index)));
            QVERIFY(QFile::link(path(index) + "-target", path(index)));
        } else if (change == QLatin1String("removed")) {
            QVERIFY(QFile::remove(path(index)));
        }

        server.clearRequests();
        server.enqueue(test::ScriptedReply::json(probeReply));
        // Refused changes must fail before any request reaches the server.
        if (!sent) {
            const auto error = clientError(get);
            QVERIFY2(error, qPrintable(change));
            QCOMPARE(error->kind(), Kind::unsafeRunnerToken);
            QCOMPARE(server.requests().size(), 0);
            continue;
        }
        get();
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].header("Authorization"), std::optional("Bearer " + *sent));
    }
}

// While a shared look is kept, its requests take the file's status from it: a file replaced
// meanwhile is read only by the requests made after the look is dropped. A look that saw no file
// leaves each request to read the file itself.
void TestLocalRunnerAppClient::aSharedLookIsTheOnlyLookWhileItIsKept()
{
    Fixture fixture;
    // Files changed within the last moments are read on every call; this one is kept.
    QTest::qWait(2100);
    const QByteArray replacement(40, 'r');
    for (int request = 0; request < 3; ++request) {
        fixture.server.enqueue(test::ScriptedReply::json(probeReply));
    }
    {
        // The look records a status only for files that exist; the device-context token was never
        // written, so its stamp is empty.
        const URLSessionLocalRunnerAppClient::SharedTokenLook look(
            fixture.stateDirectory.path(), {runnerTokenFileName, deviceContextTokenFileName});
        QVERIFY(look.stamp(runnerTokenFileName));
        QVERIFY(!look.stamp(deviceContextTokenFileName));
        fixture.get();
        // The replacement happens while the look is held, so the second request still sends the
        // old token.
        files::replaceFileAtomically(fixture.tokenPath(), replacement + "\n", 0600);
        fixture.get();
    }
    // The look has gone out of scope, so this request reads the replaced file.
    fixture.get();
    QCOMPARE(fixture.authorizations(),
             QByteArrayList({"Bearer " + validToken.toUtf8(), "Bearer " + validToken.toUtf8(),
                             "Bearer " + replacement}));

    fixture.server.clearRequests();
    // With the file removed, the new look finds nothing to stamp for it.
    QVERIFY(QFile::remove(fixture.tokenPath()));
    const URLSessionLocalRunnerAppClient::SharedTokenLook look(fixture.stateDirectory.path(),
                                                               {runnerTokenFileName});
    QVERIFY(!look.stamp(runnerTokenFileName));
    fixture.writeToken(validToken.toUtf8());
    fixture.server.enqueue(test::ScriptedReply::json(probeReply));
    // The request reads the freshly written file even while a look that saw no file is still
    // alive.
    fixture.get();
    QCOMPARE(fixture.authorizations(), QByteArrayList({"Bearer " + validToken.toUtf8()}));
}

void TestLocalRunnerAppClient::whoListensOnThePort_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<bool>("tokenRefused"); // else the refused connection
    // A stopped runner is a connection failure, not a credential problem.
    QTest::newRow("nobody") << "nobody" << false;
    QTest::newRow("another user") << "another user" << true;
    // A connection to 127.0.0.1 arrives on lo, so a listener bound to that device takes it.
    QTest::newRow("another user, bound to lo") << "another user on lo" << true;
    // Ours on ::1 passes the owner check, yet nothing answers on 127.0.0.1.
    QTest::newRow("we, on ::1 only") << "ipv6 only" << false;
}

void TestLocalRunnerAppClient::whoListensOnThePort()
{
    QFETCH(QString, listener);
    QFETCH(bool, tokenRefused);
    Fixture fixture;
    std::unique_ptr<test::ForeignLoopbackListener> foreign;
    QTcpServer ours;
    quint16 port = 0;
    // Listening and then closing frees a port that nobody serves, so the connection is refused.
    if (listener == QLatin1String("nobody")) {
        QVERIFY(ours.listen(QHostAddress::LocalHost));
        port = ours.serverPort();
        ours.close();
    } else if (listener.startsWith(QLatin1String("another user"))) {
        foreign = test::ForeignLoopbackListener::start(
            listener.endsWith(QLatin1String(" on lo"))
                ? test::ForeignLoopbackListener::Device::loopback
                : test::ForeignLoopbackListener::Device::none);
        if (!foreign) {
            QSKIP("needs root to start a listener owned by nobody");
        }
        port = foreign->port();
    } else {
        // Ours listens on ::1 only; a port with no IPv6 loopback skips the row.
        if (!ours.listen(QHostAddress::LocalHostIPv6)) {
            QSKIP("no IPv6 loopback here");
        }
        // The IPv4 listener only proves that side of the port is free, and it closes at the end of
        // this block, before the call.
        QTcpServer ipv4;
        if (!ipv4.listen(QHostAddress::LocalHost, ours.serverPort())) {
            QSKIP("the IPv4 side of the port is taken");
        }
        port = ours.serverPort();
    }
    // The token file is valid, so a refusal here can come only from the check on who listens.
    const URLSessionLocalRunnerAppClient client(port, QStringLiteral("runner-token"));
    const auto call = [&] {
        test::await(client.request<Probe>("/p", "GET", std::nullopt, fixture.stateDirectory.path(),
                                          &Probe::fromJson));
    };
    if (tokenRefused) {
        const auto error = clientError(call);
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::unsafeRunnerToken);
    } else {
        try {
            call();
            QFAIL("no error");
        } catch (const net::TransportError& error) {
            // The transport error passes through as it is rather than becoming a control error.
            QCOMPARE(error.code(), QNetworkReply::ConnectionRefusedError);
            QCOMPARE(error.description(),
                     std::optional(QStringLiteral("Could not connect to the server.")));
        }
    }
    if (foreign) {
        QVERIFY(!foreign->connectionArrived()); // the token never went to another user
    }
}

void TestLocalRunnerAppClient::cancellationPassesThrough()
{
    Fixture fixture;
    // The server holds the request open, so cancellation arrives while the request is in flight.
    test::ScriptedReply hang;
    hang.hang = true;
    fixture.server.enqueue(hang);
    async::CancellationToken token;
    // Cancelling on requestReceived guarantees the request was sent before the token fires.
    QObject::connect(&fixture.server, &test::LoopbackHttpServer::requestReceived, &fixture.server,
                     [token] { token.cancel(); });
    QVERIFY_THROWS_EXCEPTION(
        async::CancellationError,
        test::await(fixture.client().request<Probe>(
            "/p", "GET", std::nullopt, fixture.stateDirectory.path(), &Probe::fromJson, token)));
    QCOMPARE(fixture.server.requests().size(), 1);

    // Cancelled before it starts: nothing is sent.
    fixture.server.clearRequests();
    // The same token is already cancelled, so this call throws before sending anything.
    QVERIFY_THROWS_EXCEPTION(
        async::CancellationError,
        test::await(fixture.client().request<Probe>(
            "/p", "GET", std::nullopt, fixture.stateDirectory.path(), &Probe::fromJson, token)));
    QCOMPARE(fixture.server.requests().size(), 0);
}

void TestLocalRunnerAppClient::transfersCutShortPassThrough_data()
{
    using Transfer = test::ScriptedReply::Transfer;
    QTest::addColumn<test::ScriptedReply>("reply");
    QTest::addColumn<QNetworkReply::NetworkError>("code");
    // The half that arrives is a whole reply: it must not pass for complete.
    const test::ScriptedReply answer =
        test::ScriptedReply::json(probeReply + QByteArray(probeReply.size(), ' '));
    // Each cut-short transfer surfaces as its network error instead of a decoded reply.
    QTest::newRow("body shorter than its Content-Length")
        << answer.delivered(Transfer::cutMidBody) << QNetworkReply::RemoteHostClosedError;
    QTest::newRow("broken chunked encoding")
        << answer.delivered(Transfer::brokenChunks) << QNetworkReply::ProtocolFailure;
    // A name of maxReplyBytes bytes plus the JSON around it exceeds the reply limit.
    const QByteArray filler(URLSessionLocalRunnerAppClient::maxReplyBytes, 'x');
    QTest::newRow("over the size limit")
        << test::ScriptedReply::json(R"({"name":")" + filler + R"("})")
        << QNetworkReply::UnknownContentError;
}

void TestLocalRunnerAppClient::transfersCutShortPassThrough()
{
    QFETCH(test::ScriptedReply, reply);
    QFETCH(QNetworkReply::NetworkError, code);
    Fixture fixture;
    fixture.server.enqueue(reply);
    // Transport failures are thrown as net::TransportError, not turned into control errors.
    try {
        fixture.get();
        QFAIL("no error");
    } catch (const net::TransportError& error) {
        QCOMPARE(error.code(), code);
    }
}

void TestLocalRunnerAppClient::invalidUrlSendsNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("port");
    // Paths without a leading slash or with a raw space are refused before sending.
    QTest::newRow("no leading slash") << "api/v1" << qint64(0);
    QTest::newRow("space") << "/api/v1/a b" << qint64(0);
    QTest::newRow("port too large") << "/api" << qint64(70000);
    QTest::newRow("negative port") << "/api" << qint64(-1);
}

void TestLocalRunnerAppClient::invalidUrlSendsNothing()
{
    QFETCH(QString, path);
    QFETCH(qint64, port);
    Fixture fixture;
    // A port of 0 in the data means the working server's port; the other rows give ports outside 0
    // to 65535.
    const URLSessionLocalRunnerAppClient client(port == 0 ? fixture.server.port() : port,
                                                QStringLiteral("runner-token"));
    const auto error = clientError([&] {
        test::await(client.request<Probe>(path, "GET", std::nullopt, fixture.stateDirectory.path(),
                                          &Probe::fromJson));
    });
    QVERIFY(error);
    QCOMPARE(error->kind(), Kind::invalidResponse);
    QCOMPARE(fixture.server.requests().size(), 0);
}

void TestLocalRunnerAppClient::unencodableBodySendsNothing()
{
    Fixture fixture;
    // Infinity has no JSON form, so encoding the body throws json::EncodingError and nothing is
    // sent.
    const QJsonObject body{{"n", std::numeric_limits<double>::infinity()}};
    if (!body.value("n").isDouble()) {
        QSKIP("this Qt stores no infinite number in JSON");
    }
    QVERIFY_THROWS_EXCEPTION(
        json::EncodingError,
        test::await(fixture.client().request<Probe>(
            "/p", "POST", body, fixture.stateDirectory.path(), &Probe::fromJson)));
    QCOMPARE(fixture.server.requests().size(), 0);
}

void TestLocalRunnerAppClient::pathSegments_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("segment"); // empty: refused
    // Unreserved characters pass through; everything else is percent-encoded from its UTF-8 bytes,
    // with "/", "?", "#", ";" and "%" all escaped.
    QTest::newRow("plain") << "note-1_a.b~"
                           << "note-1_a.b~";
    QTest::newRow("space and slash") << "a b/c"
                                     << "a%20b%2Fc";
    QTest::newRow("query and fragment") << "a?b#c;d"
                                        << "a%3Fb%23c%3Bd";
    QTest::newRow("percent") << "100%"
                             << "100%25";
    QTest::newRow("non-ASCII") << "é"
                               << "%C3%A9";
    // Three dots make an ordinary segment, unlike "." and "..".
    QTest::newRow("three dots") << "..."
                                << "...";
    // Dot segments and the empty string are refused, since they would change or empty the path.
    QTest::newRow("dot") << "."
                         << "";
    QTest::newRow("dot dot") << ".."
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestLocalRunnerAppClient::pathSegments()
{
    QFETCH(QString, identifier);
    QFETCH(QString, segment);
    if (segment.isEmpty()) {
        // The refusal is thrown directly by localRunnerPathSegment as an invalidResponse control
        // error.
        const auto error = clientError([&] { localRunnerPathSegment(identifier); });
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::invalidResponse);
        return;
    }
    QCOMPARE(localRunnerPathSegment(identifier), segment);

    // And the segment reaches the runner as it was encoded.
    Fixture fixture;
    fixture.server.enqueue(test::ScriptedReply::json(probeReply));
    // The encoded segment reaches the server still encoded, so "%2F" does not split the path.
    fixture.get(QStringLiteral("/api/v1/app/device-context/notes/") + segment);
    QCOMPARE(fixture.server.requests()[0].path,
             QStringLiteral("/api/v1/app/device-context/notes/") + segment);
}

QTEST_GUILESS_MAIN(TestLocalRunnerAppClient)
#include "tst_localrunnerappclient.moc"
