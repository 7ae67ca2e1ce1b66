/*
 * Exercises net::send and the connections it keeps per thread, against local test servers that
 * play scripted or verbatim answers. Each test slot reads one row from its _data table and
 * enqueues what the server will answer before sending. It then waits on the request through
 * test::await and checks the status and body, or the code and description of a
 * net::TransportError. These are compared against what the server saw: the requests it read and
 * the connections it accepted. The Between and AfterTheAnswer enums name what happens on a kept
 * connection between two requests, and the tests using them count connections to show when one is
 * reused and when it is replaced.
 */
#include "base/Network.h"

#include "support/Coroutines.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordSplittingTlsServer.h"

#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

using namespace varrow;
using namespace std::chrono_literals;

// Qt Test calls each private slot as a test function; a slot ending in _data builds a table with
// addColumn and newRow, and the slot of the same name without that ending runs once per row,
// reading its columns with QFETCH.
class TestNetwork : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void anyStatusIsAResponse_data();
    void anyStatusIsAResponse();
    void requestBodyArrivesWhole_data();
    void requestBodyArrivesWhole();
    void redirectIsNotFollowed();
    void refusedConnectionIsATransportError();
    void idleLimit_data();
    void idleLimit();
    void cancellationReachesTheCaller();
    void cancellingEverythingUnderWayAtTheEnd();
    void answersAreReadStrictly_data();
    void answersAreReadStrictly();
    void tlsIsVerified_data();
    void tlsIsVerified();
    void transfersCutShortAreTransportErrors_data();
    void transfersCutShortAreTransportErrors();
    void foldedLinesReadAsOneSpace_data();
    void foldedLinesReadAsOneSpace();
    void chunkedFramingIsBoundedPartByPart_data();
    void chunkedFramingIsBoundedPartByPart();
    void bodiesEndedByTheCloseOnlyWithoutTls_data();
    void bodiesEndedByTheCloseOnlyWithoutTls();
    void methodsAreTokens_data();
    void methodsAreTokens();
    void requestsToOneOriginShareAConnection_data();
    void requestsToOneOriginShareAConnection();
    void keptConnectionsThatCloseAreReplaced_data();
    void keptConnectionsThatCloseAreReplaced();
    void connectionsNotReadWholeAreNeverReused_data();
    void connectionsNotReadWholeAreNeverReused();
    void bytesAfterAnAnswerAreNeverTheNextAnswer_data();
    void bytesAfterAnAnswerAreNeverTheNextAnswer();
    void recordsArrivingInPartsAreNeverTheNextAnswer_data();
    void recordsArrivingInPartsAreNeverTheNextAnswer();
};

namespace {

// What happens to a kept connection between two requests.
enum class Between {
    nothing,
    serverClosesIt,          // and the client hears of it before the next request
    serverClosesItUnheard,   // the next request follows before the client's events are handled
    clientOutlivesKeepAlive, // the server said "Keep-Alive: timeout=2"; the client waits past it
    programEnds,             // closeIdleConnectionsOnThisThread()
};

// What a TLS server sends after its first answer, besides that answer, and how it comes.
enum class AfterTheAnswer {
    nothing,
    // A new session ticket, read by the client as its event loop runs.
    sessionTicketWhileKept,
    // The same in two parts, each read on its own.
    sessionTicketInPartsWhileKept,
    // A record of application data: its first part in the same write as the answer, the rest as
    // the next request arrives.
    firstPartWithTheAnswer,
    // The same, its first part read by the client as its event loop runs.
    firstPartWhileKept,
    // The same, each byte but the last read on its own; the last as the next request arrives.
    byteByByteWhileKept,
    // Half of it read by the client; the server closes as the next request arrives.
    halfThenClose,
};

} // namespace

// Every test counts the connections of its own servers.
void TestNetwork::init()
{
    // Qt Test calls init before every row of every test function, so each row starts with no idle
    // connection kept from an earlier one.
    net::closeIdleConnectionsOnThisThread();
}

void TestNetwork::anyStatusIsAResponse_data()
{
    // Covers success, no content, client errors and a server error: each status must come back as
    // a response carrying that code, never as a TransportError.
    QTest::addColumn<int>("status");
    QTest::newRow("200") << 200;
    QTest::newRow("204") << 204;
    QTest::newRow("401") << 401;
    QTest::newRow("404") << 404;
    QTest::newRow("500") << 500;
}

void TestNetwork::anyStatusIsAResponse()
{
    QFETCH(int, status);
    test::LoopbackHttpServer server;
    // A 204 is scripted with an empty body, since that status carries none; every other row
    // answers with a small JSON object.
    server.enqueue(
        test::ScriptedReply::json(status == 204 ? QByteArray() : QByteArray(R"({"x":1})"), status));
    QNetworkRequest request(server.baseUrl().resolved(QUrl("/p")));
    request.setRawHeader("X-Probe", "1");
    // A POST with a body and one custom header, so each row also checks that method, body and
    // header reached the server unchanged whatever the status.
    const auto response = test::await(net::send(request, "POST", "body"));
    QCOMPARE(response.statusCode, status);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].method, QByteArray("POST"));
    QCOMPARE(server.requests()[0].body, QByteArray("body"));
    // The header was set as X-Probe and is looked up as x-probe, so the recorded request's lookup
    // must ignore case for this to pass.
    QCOMPARE(server.requests()[0].header("x-probe"), std::optional(QByteArray("1")));
}

void TestNetwork::requestBodyArrivesWhole_data()
{
    QTest::addColumn<qsizetype>("size");
    // The small row goes out in one write; the large one is 8 * 1024 * 1024 = 8,388,608 bytes.
    QTest::newRow("small") << qsizetype(300);
    // More than the kernel takes at once: the rest follows through the socket's own buffer.
    QTest::newRow("beyond the socket buffer") << qsizetype(8 * 1024 * 1024);
}

void TestNetwork::requestBodyArrivesWhole()
{
    QFETCH(qsizetype, size);
    test::LoopbackHttpServer server;
    server.enqueue(test::ScriptedReply::json(R"({"x":1})"));
    QByteArray body(size, '\0');
    // Fills the body with the alphabet repeated, so a dropped, doubled or reordered stretch
    // changes the bytes the server recorded and the comparison below fails.
    for (qsizetype index = 0; index < size; ++index) {
        body[index] = char('a' + index % 26);
    }
    const auto response =
        test::await(net::send(QNetworkRequest(server.baseUrl().resolved(QUrl("/p"))), "PUT", body));
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(server.requests()[0].body == body);
}

void TestNetwork::redirectIsNotFollowed()
{
    test::LoopbackHttpServer server;
    test::ScriptedReply redirect;
    redirect.status = 302;
    // The Location points at another path on the same server, so following it would show up as a
    // second recorded request.
    redirect.headers = {{"Location", server.baseUrl().resolved(QUrl("/elsewhere")).toEncoded()}};
    server.enqueue(redirect);
    const auto response =
        test::await(net::send(QNetworkRequest(server.baseUrl().resolved(QUrl("/a"))), "GET"));
    QCOMPARE(response.statusCode, 302);
    // One request read means the client handed back the 302 itself rather than following it.
    QCOMPARE(server.requests().size(), 1);
}

void TestNetwork::refusedConnectionIsATransportError()
{
    // Binds a free loopback port and closes it at once, so the port number is known and nothing
    // listens on it when the request connects.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    try {
        test::await(net::send(request, "GET"));
        // Reached only if send produced a response, which a refused connection must not do.
        QFAIL("no error");
    } catch (const net::TransportError& error) {
        // A refusal surfaces as a TransportError carrying Qt's ConnectionRefusedError code.
        QCOMPARE(error.code(), QNetworkReply::ConnectionRefusedError);
    }
}

void TestNetwork::idleLimit_data()
{
    using Transfer = test::ScriptedReply::Transfer;
    // Each row pairs a scripted reply with whether a one-second idle limit ends the request; the
    // trickle row shows the limit counts time without any byte, not the length of the whole
    // transfer.
    QTest::addColumn<test::ScriptedReply>("reply");
    QTest::addColumn<bool>("timesOut");
    const QByteArray body = R"({"slow":"but steady"})";
    // 20 bytes 100 ms apart: about twice the limit in total, never idle for long.
    test::ScriptedReply trickle = test::ScriptedReply::json(body).delivered(Transfer::trickle);
    trickle.trickleInterval = 100ms;
    QTest::newRow("trickles past the limit in total") << trickle << false;
    // A reply with hang set never sends anything, so the wait before the status line runs past the
    // limit.
    test::ScriptedReply hang;
    hang.hang = true;
    QTest::newRow("stalls before the status line") << hang << true;
    // The body starts and then stops, so the limit must still apply once bytes have begun to
    // arrive.
    QTest::newRow("stalls mid-body")
        << test::ScriptedReply::json(body).delivered(Transfer::stallMidBody) << true;
}

void TestNetwork::idleLimit()
{
    QFETCH(test::ScriptedReply, reply);
    QFETCH(bool, timesOut);
    // Every client sends with the default: 60 seconds without a byte.
    QCOMPARE(net::RequestOptions().idleLimit, std::chrono::milliseconds(60s));
    QCOMPARE(net::requestIdleLimit, std::chrono::milliseconds(60s));

    test::LoopbackHttpServer server;
    server.enqueue(reply);
    net::RequestOptions options;
    // Lowered to one second so the stalled rows end quickly, while the trickle's 100 ms gaps stay
    // well under it.
    options.idleLimit = 1s;
    try {
        const auto response =
            test::await(net::send(QNetworkRequest(server.baseUrl()), "GET", {}, options));
        // Success is allowed only for the row that does not time out, and then the whole body must
        // have arrived despite its pace.
        QVERIFY(!timesOut);
        QCOMPARE(response.body, reply.body);
    } catch (const net::TransportError& error) {
        QVERIFY2(timesOut, error.what());
        QCOMPARE(error.code(), QNetworkReply::TimeoutError);
        // A time-out must carry Qt's TimeoutError code and exactly this description.
        QCOMPARE(error.description(), std::optional(QStringLiteral("The request timed out.")));
    }
}

void TestNetwork::cancellationReachesTheCaller()
{
    test::LoopbackHttpServer server;
    test::ScriptedReply hang;
    hang.hang = true;
    server.enqueue(hang);
    net::RequestOptions options;
    // The server emits requestReceived once it has read the request; the lambda holds its own copy
    // of options.cancellation, and cancelling that copy must stop the send made with options, or
    // the hanging reply would keep it waiting for the full idle limit.
    QObject::connect(&server, &test::LoopbackHttpServer::requestReceived, &server,
                     [token = options.cancellation] { token.cancel(); });
    // Cancellation must reach the caller as async::CancellationError, not as a TransportError.
    QVERIFY_THROWS_EXCEPTION(
        async::CancellationError,
        test::await(net::send(QNetworkRequest(server.baseUrl()), "GET", {}, options)));
}

// A program's orderly end: a request that would wait forever ends at once, and afterwards
// nothing is under way.
void TestNetwork::cancellingEverythingUnderWayAtTheEnd()
{
    test::LoopbackHttpServer server;
    test::ScriptedReply hang;
    hang.hang = true;
    server.enqueue(hang);
    // Runs while the hanging request is in flight: it must count as under way, and
    // cancelAllOnThisThread then ends it without any token of its own.
    QObject::connect(&server, &test::LoopbackHttpServer::requestReceived, &server, [] {
        QVERIFY(net::anyUnderWayOnThisThread());
        net::cancelAllOnThisThread();
    });
    QVERIFY_THROWS_EXCEPTION(async::CancellationError,
                             test::await(net::send(QNetworkRequest(server.baseUrl()), "GET")));
    // Once the cancellation has been delivered nothing remains under way, so the end of the
    // program has nothing left to wait on.
    QVERIFY(!net::anyUnderWayOnThisThread());
}

void TestNetwork::tlsIsVerified_data()
{
    // Each row gives whether the test certificate is trusted, the host put in the URL, how the
    // body is delivered, and the error expected, NoError meaning a response.
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("host");
    QTest::addColumn<test::ScriptedReply::Transfer>("transfer");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    using Transfer = test::ScriptedReply::Transfer;
    QTest::newRow("trusted certificate")
        << true << "127.0.0.1" << Transfer::whole << QNetworkReply::NoError;
    QTest::newRow("trusted certificate, body trickling")
        << true << "127.0.0.1" << Transfer::trickle << QNetworkReply::NoError;
    // With verification passed, a body cut short over TLS still fails as RemoteHostClosedError, as
    // it does over plain HTTP.
    QTest::newRow("trusted certificate, body cut short")
        << true << "127.0.0.1" << Transfer::cutMidBody << QNetworkReply::RemoteHostClosedError;
    QTest::newRow("untrusted certificate")
        << false << "127.0.0.1" << Transfer::whole << QNetworkReply::SslHandshakeFailedError;
    QTest::newRow("trusted certificate for another name")
        << true << "localhost" << Transfer::whole << QNetworkReply::SslHandshakeFailedError;
}

void TestNetwork::tlsIsVerified()
{
    QFETCH(bool, trusted);
    QFETCH(QString, host);
    QFETCH(test::ScriptedReply::Transfer, transfer);
    QFETCH(QNetworkReply::NetworkError, error);
    // The process trusts the test certificate only for this row.
    std::optional<test::TrustedTestCertificate> trust;
    // An empty optional leaves the certificate untrusted; emplace constructs a
    // TrustedTestCertificate that lasts until this function returns.
    if (trusted) {
        trust.emplace();
    }

    test::LoopbackHttpServer server;
    server.serveTls();
    // serveTls must have produced a certificate; a null one would make every row fail for the
    // wrong reason.
    QVERIFY(!test::LoopbackHttpServer::tlsCertificate().isNull());
    const QByteArray body = R"({"over":"TLS"})";
    test::ScriptedReply reply = test::ScriptedReply::json(body).delivered(transfer);
    // Ten-millisecond gaps keep the trickling row short.
    reply.trickleInterval = 10ms;
    server.enqueue(reply);
    QUrl url = server.baseUrl();
    // setHost keeps the scheme and port of baseUrl, so only the name checked against the
    // certificate changes.
    url.setHost(host);
    try {
        const auto response = test::await(net::send(QNetworkRequest(url), "GET"));
        // Written so that a row expecting a failure fails here when send returned a response
        // instead.
        QCOMPARE(QNetworkReply::NoError, error);
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.body, body);
    } catch (const net::TransportError& failure) {
        QCOMPARE(failure.code(), error);
    }
}

void TestNetwork::transfersCutShortAreTransportErrors_data()
{
    using Transfer = test::ScriptedReply::Transfer;
    // Each row scripts an answer that goes wrong partway, together with the code expected; none
    // may come back as a response.
    QTest::addColumn<test::ScriptedReply>("reply");
    QTest::addColumn<qint64>("maxBodyBytes"); // 0: no limit
    QTest::addColumn<QNetworkReply::NetworkError>("code");
    const QByteArray body = R"({"x":1}       )";
    QTest::newRow("body shorter than its Content-Length")
        << test::ScriptedReply::json(body).delivered(Transfer::cutMidBody) << qint64(0)
        << QNetworkReply::RemoteHostClosedError;
    // The 404 and 500 rows show a broken transfer is an error whatever the status, so an error
    // status cannot pass off a truncated body as its answer.
    QTest::newRow("404 body shorter than its Content-Length")
        << test::ScriptedReply::json(body, 404).delivered(Transfer::cutMidBody) << qint64(0)
        << QNetworkReply::RemoteHostClosedError;
    QTest::newRow("broken chunked encoding")
        << test::ScriptedReply::json(body).delivered(Transfer::brokenChunks) << qint64(0)
        << QNetworkReply::ProtocolFailure;
    QTest::newRow("500 broken chunked encoding")
        << test::ScriptedReply::json(body, 500).delivered(Transfer::brokenChunks) << qint64(0)
        << QNetworkReply::ProtocolFailure;
    // A 2048-byte body against a 1024-byte maxBodyBytes; this is the only row where the error must
    // be a ResponseTooLargeError.
    QTest::newRow("size guard tripped") << test::ScriptedReply::json(QByteArray(2048, 'x'))
                                        << qint64(1024) << QNetworkReply::UnknownContentError;
}

void TestNetwork::answersAreReadStrictly_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("body");                   // when it is a response
    QTest::addColumn<QNetworkReply::NetworkError>("error"); // else
    // response adds a row the client must accept with the given body; refused adds one it must
    // reject, with ProtocolFailure unless another code is passed, such as RemoteHostClosedError
    // when the bytes simply stop.
    const auto response = [](const char* name, const char* answer, const char* body) {
        QTest::newRow(name) << QByteArray(answer) << QByteArray(body) << QNetworkReply::NoError;
    };
    const auto refused = [](const char* name, const char* answer,
                            QNetworkReply::NetworkError error = QNetworkReply::ProtocolFailure) {
        QTest::newRow(name) << QByteArray(answer) << QByteArray() << error;
    };
    response("Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello");
    // A repeated Content-Length is accepted when both values agree; two different values are
    // refused further down.
    response("same Content-Length twice",
             "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", "hello");
    // The chunk sizes are 2 and 3, the first with an extension that is skipped, and the trailer
    // after the last chunk stays out of the body: he plus llo gives hello.
    response("chunked with extension and trailer",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2;a=b\r\nhe\r\n3\r\nllo\r\n"
             "0\r\nX-Trailer: 1\r\n\r\n",
             "hello");
    // No length and no chunking: the body runs until the server closes, which this test accepts
    // because it serves plain HTTP.
    response("ended by the close", "HTTP/1.0 200 OK\r\n\r\nhello", "hello");
    // The 100 Continue interim answer is skipped and the 201 after it becomes the response.
    response("interim answer skipped",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
             "ok");
    response("204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", "");
    response("no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "ok");
    refused("chunk size not hexadecimal",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n\r\n");
    // The stream ends after a complete chunk but without the zero-size last chunk, so the answer
    // counts as cut short rather than malformed.
    refused("no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
            QNetworkReply::RemoteHostClosedError);
    // Size 3 but five data bytes: the two extra bytes sit where the line end must be, so the
    // framing breaks.
    refused("chunk longer than its size",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n");
    refused("chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nhello",
            QNetworkReply::RemoteHostClosedError);
    // Only chunked alone is accepted as a transfer coding; gzip before it is refused even though
    // chunked comes last.
    refused("transfer coding other than chunked",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n");
    // Both framings at once is refused rather than one of them being preferred.
    refused("Content-Length beside chunked",
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5\r\nhello\r\n0\r\n\r\n");
    refused("two different Content-Lengths",
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 4\r\n\r\nhello");
    // A sign before the digits is not accepted as a length.
    refused("Content-Length not a number", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello");
    refused("404 body cut short", "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nhello",
            QNetworkReply::RemoteHostClosedError);
    refused("401 body cut short", "HTTP/1.1 401 No\r\nContent-Length: 10\r\n\r\nhello",
            QNetworkReply::RemoteHostClosedError);
    // Lines must end in CR LF; bare LF is refused.
    refused("bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok");
    refused("space in a header name", "HTTP/1.1 200 OK\r\nX A: 1\r\nContent-Length: 2\r\n\r\nok");
    refused("control character in a value",
            "HTTP/1.1 200 OK\r\nX-A: \x01\r\nContent-Length: 2\r\n\r\nok");
    refused("not HTTP", "SSH-2.0-OpenSSH\r\n\r\n");
    refused("HTTP/2 status line", "HTTP/2 200\r\n\r\n");
    // An empty answer means the connection closed without a byte, which is RemoteHostClosedError,
    // not ProtocolFailure.
    refused("nothing at all", "", QNetworkReply::RemoteHostClosedError);
}

void TestNetwork::answersAreReadStrictly()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, body);
    QFETCH(QNetworkReply::NetworkError, error);
    test::LoopbackHttpServer server;
    // verbatim sends the row's bytes exactly as written, so the client's own parser is what the
    // row tests.
    server.enqueue(test::ScriptedReply::verbatim(answer));
    try {
        const auto response =
            test::await(net::send(QNetworkRequest(server.baseUrl().resolved(QUrl("/p"))), "GET"));
        QCOMPARE(QNetworkReply::NoError, error);
        QCOMPARE(response.body, body);
    } catch (const net::TransportError& failure) {
        QCOMPARE(failure.code(), error);
        // Every refusal must carry a description, not just a code.
        QVERIFY(failure.description());
    }
}

void TestNetwork::transfersCutShortAreTransportErrors()
{
    QFETCH(test::ScriptedReply, reply);
    QFETCH(qint64, maxBodyBytes);
    QFETCH(QNetworkReply::NetworkError, code);
    test::LoopbackHttpServer server;
    server.enqueue(reply);
    net::RequestOptions options;
    if (maxBodyBytes > 0) {
        options.maxBodyBytes = maxBodyBytes;
    }
    try {
        test::await(net::send(QNetworkRequest(server.baseUrl()), "GET", {}, options));
        QFAIL("a transfer cut short counted as a response");
    } catch (const net::TransportError& error) {
        QCOMPARE(error.code(), code);
        QVERIFY(error.description());
        // Only the size guard row sets maxBodyBytes, and exactly then the error must be the
        // ResponseTooLargeError subclass; the others are plain TransportErrors.
        QCOMPARE(dynamic_cast<const net::ResponseTooLargeError*>(&error) != nullptr,
                 maxBodyBytes > 0);
    }
}

void TestNetwork::foldedLinesReadAsOneSpace_data()
{
    QTest::addColumn<QByteArray>("head");  // after the status line, before the body "ok"
    QTest::addColumn<QByteArray>("value"); // of X-A; null: refused
    // A continuation line joins the previous value with one space whatever spaces or tabs lead it;
    // the tab row also shows the trailing space after 2 is dropped.
    QTest::newRow("continued with spaces") << QByteArray("X-A: 1\r\n   2\r\n") << QByteArray("1 2");
    QTest::newRow("continued with a tab") << QByteArray("X-A: 1\r\n\t2 \r\n") << QByteArray("1 2");
    QTest::newRow("continued twice")
        << QByteArray("X-A: a\r\n b\r\n \tc\r\n") << QByteArray("a b c");
    // An empty value followed by a fold gives just the folded text, with no leading space.
    QTest::newRow("empty value continued") << QByteArray("X-A:\r\n 2\r\n") << QByteArray("2");
    QTest::newRow("not folded") << QByteArray("X-A: 1\r\nX-B: 9\r\n") << QByteArray("1");
    // A fold with no field before it has nothing to continue and is refused, as is a continuation
    // holding a control character.
    QTest::newRow("before the first field") << QByteArray(" X-A: 1\r\n") << QByteArray();
    QTest::newRow("continuation with a control character")
        << QByteArray("X-A: 1\r\n \x01\r\n") << QByteArray();
}

void TestNetwork::foldedLinesReadAsOneSpace()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, value);
    test::LoopbackHttpServer server;
    // The length comes last and folded, so that a fold that was not read would lose the body.
    server.enqueue(test::ScriptedReply::verbatim("HTTP/1.1 200 OK\r\n" + head +
                                                 "Content-Length:\r\n 2\r\n\r\nok"));
    try {
        const auto response = test::await(net::send(QNetworkRequest(server.baseUrl()), "GET"));
        // QByteArray() is null while every expected value built from a string literal is not, so a
        // null expected value marks the rows that must fail.
        QVERIFY(!value.isNull());
        QCOMPARE(response.body, QByteArray("ok"));
        QCOMPARE(response.header("X-A"), std::optional(value));
    } catch (const net::TransportError& error) {
        QVERIFY2(value.isNull(), error.what());
        QCOMPARE(error.code(), QNetworkReply::ProtocolFailure);
    }
}

void TestNetwork::chunkedFramingIsBoundedPartByPart_data()
{
    // Each row gives a whole chunked answer, the maxBodyBytes to set (0 keeps the default), the
    // body size expected and the error; the rows show limits apply to each part of the framing on
    // its own, not to the answer as a whole.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qint64>("maxBodyBytes");
    QTest::addColumn<qint64>("bodySize"); // -1: refused
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    // chunked builds a status line, Transfer-Encoding: chunked and any extra head fields, then
    // chunks copies of one chunk of chunkSize c bytes with its size in hexadecimal and an optional
    // extension, the zero-size last chunk, any trailers and the final blank line.
    const auto chunked = [](int chunks, qsizetype chunkSize, const QByteArray& extension = {},
                            const QByteArray& head = {}, const QByteArray& trailers = {}) {
        QByteArray answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + head + "\r\n";
        const QByteArray chunk = QByteArray::number(chunkSize, 16) + extension + "\r\n" +
                                 QByteArray(chunkSize, 'c') + "\r\n";
        // Each 1 KiB chunk takes 3 + 2 + 1,024 + 2 = 1,031 bytes, so the largest row reaches about
        // 14.5 million bytes; reserving once spares repeated growth, and the 8 covers the last
        // chunk line and blank line.
        answer.reserve(answer.size() + chunk.size() * chunks + trailers.size() + 8);
        for (int index = 0; index < chunks; ++index) {
            answer += chunk;
        }
        return answer + "0\r\n" + trailers + "\r\n";
    };
    // fields makes count lines named name0, name1 and so on, each with a 100-byte value; 550 of
    // them come to 60,390 bytes and 700 to 76,710, on either side of 65,536.
    const auto fields = [](const char* name, int count) {
        QByteArray lines;
        for (int index = 0; index < count; ++index) {
            lines += name + QByteArray::number(index) + ": " + QByteArray(100, 'v') + "\r\n";
        }
        return lines;
    };
    constexpr qint64 mebibyte = 1024 * 1024;
    const auto ok = QNetworkReply::NoError;
    const auto refused = QNetworkReply::ProtocolFailure;
    // 13.7 MiB in 1 KiB chunks: about 14,000 chunk-size lines, none counted against the head.
    QTest::newRow("13.7 MiB in 1 KiB chunks")
        << chunked(14029, 1024) << 16 * mebibyte << qint64(14029 * 1024) << ok;
    // 14,029 chunks of 1,024 bytes give 14,365,696 bytes, under the 16,777,216 of 16 MiB in the
    // row above and over the 8,388,608 of 8 MiB here. Each size line is 400 plus CR LF, 5 bytes,
    // so together they take 70,145 bytes, more than 64 KiB.
    QTest::newRow("13.7 MiB in 1 KiB chunks past the size limit")
        << chunked(14029, 1024) << 8 * mebibyte << qint64(-1) << QNetworkReply::UnknownContentError;
    // Four bytes of extension on each chunk: 4,000 of them make 16,000 bytes and pass, while
    // 20,000 make 80,000, past 65,536, and are refused although each line alone is short.
    QTest::newRow("a short extension on every chunk")
        << chunked(4000, 16, ";a=b") << qint64(0) << qint64(4000 * 16) << ok;
    QTest::newRow("extensions past 64 KiB together")
        << chunked(20000, 16, ";a=b") << qint64(0) << qint64(-1) << refused;
    // The size 16 is written 10, so the line is 2 + 1 + 4,091 = 4,094 characters, 4,096 with CR
    // LF, and is accepted; the next row adds one byte and is refused.
    QTest::newRow("a chunk-size line of 4 KiB")
        << chunked(1, 16, ";" + QByteArray(4096 - 5, 'x')) << qint64(0) << qint64(16) << ok;
    QTest::newRow("a chunk-size line past 4 KiB")
        << chunked(1, 16, ";" + QByteArray(4096 - 4, 'x')) << qint64(0) << qint64(-1) << refused;
    // Head and trailers of about 60,000 bytes each exceed 64 KiB together yet pass, so each
    // section is held to its own limit.
    QTest::newRow("head and trailers each near 64 KiB")
        << chunked(2, 8, {}, fields("X-H", 550), fields("X-T", 550)) << qint64(0) << qint64(16)
        << ok;
    QTest::newRow("head past 64 KiB")
        << chunked(2, 8, {}, fields("X-H", 700)) << qint64(0) << qint64(-1) << refused;
    QTest::newRow("trailers past 64 KiB")
        << chunked(2, 8, {}, {}, fields("X-T", 700)) << qint64(0) << qint64(-1) << refused;
    // A folded trailer is read as in the head; a trailer section that opens with a fold is
    // refused.
    QTest::newRow("folded trailer")
        << chunked(1, 2, {}, {}, "X-T: 1\r\n 2\r\n") << qint64(0) << qint64(2) << ok;
    QTest::newRow("trailer section starting folded")
        << chunked(1, 2, {}, {}, " X-T: 1\r\n") << qint64(0) << qint64(-1) << refused;
}

void TestNetwork::chunkedFramingIsBoundedPartByPart()
{
    QFETCH(QByteArray, answer);
    QFETCH(qint64, maxBodyBytes);
    QFETCH(qint64, bodySize);
    QFETCH(QNetworkReply::NetworkError, error);
    test::LoopbackHttpServer server;
    server.enqueue(test::ScriptedReply::verbatim(answer));
    net::RequestOptions options;
    if (maxBodyBytes > 0) {
        options.maxBodyBytes = maxBodyBytes;
    }
    try {
        const auto response =
            test::await(net::send(QNetworkRequest(server.baseUrl()), "GET", {}, options));
        QCOMPARE(error, QNetworkReply::NoError);
        // On success the body must be exactly the chunk data joined, every byte a c, with no size
        // line or extension mixed in.
        QCOMPARE(response.body.size(), bodySize);
        QVERIFY(std::all_of(response.body.begin(), response.body.end(),
                            [](char c) { return c == 'c'; }));
    } catch (const net::TransportError& failure) {
        QCOMPARE(failure.code(), error);
    }
}

void TestNetwork::bodiesEndedByTheCloseOnlyWithoutTls_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    // The same close-ended answer is accepted over plain HTTP and refused over TLS, whether
    // labelled HTTP/1.1 or HTTP/1.0; with a Content-Length, TLS is accepted.
    const QByteArray byClose = "HTTP/1.1 200 OK\r\n\r\nhello";
    const QByteArray byLength = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    QTest::newRow("http, ended by the close") << false << byClose << QNetworkReply::NoError;
    QTest::newRow("https, ended by the close") << true << byClose << QNetworkReply::ProtocolFailure;
    QTest::newRow("https, HTTP/1.0 ended by the close")
        << true << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello") << QNetworkReply::ProtocolFailure;
    QTest::newRow("https, Content-Length") << true << byLength << QNetworkReply::NoError;
}

void TestNetwork::bodiesEndedByTheCloseOnlyWithoutTls()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, answer);
    QFETCH(QNetworkReply::NetworkError, error);
    // Trusted for every row; the plain HTTP row simply has no use for it.
    const test::TrustedTestCertificate trust;
    test::LoopbackHttpServer server;
    if (tls) {
        server.serveTls();
    }
    server.enqueue(test::ScriptedReply::verbatim(answer));
    try {
        const auto response = test::await(net::send(QNetworkRequest(server.baseUrl()), "GET"));
        QCOMPARE(QNetworkReply::NoError, error);
        QCOMPARE(response.body, QByteArray("hello"));
    } catch (const net::TransportError& failure) {
        QCOMPARE(failure.code(), error);
    }
}

void TestNetwork::methodsAreTokens_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("sent");
    QTest::newRow("GET") << QByteArray("GET") << true;
    QTest::newRow("PATCH") << QByteArray("PATCH") << true;
    QTest::newRow("extension method") << QByteArray("M-SEARCH") << true;
    // Every row from here fails before a byte is sent: an empty method, or one holding a space, a
    // line break, a NUL, a non-ASCII byte or a separator such as parentheses.
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("space and a target") << QByteArray("GET /other") << false;
    QTest::newRow("line break") << QByteArray("GET\r\nX-Injected: 1") << false;
    // The explicit length 4 keeps the NUL inside the array; without it the array would end at GE.
    QTest::newRow("NUL") << QByteArray("GE\0T", 4) << false;
    QTest::newRow("non-ASCII") << QByteArray("G\xc3\x89T") << false;
    QTest::newRow("separator") << QByteArray("GET(1)") << false;
}

void TestNetwork::methodsAreTokens()
{
    QFETCH(QByteArray, method);
    QFETCH(bool, sent);
    test::LoopbackHttpServer server;
    server.enqueue(test::ScriptedReply::json(R"({"x":1})"));
    try {
        test::await(net::send(QNetworkRequest(server.baseUrl().resolved(QUrl("/p"))), method));
        QVERIFY(sent);
        QCOMPARE(server.requests().size(), 1);
    } catch (const net::TransportError& error) {
        QVERIFY2(!sent, error.what());
        QCOMPARE(error.code(), QNetworkReply::ProtocolInvalidOperationError);
        // No connection accepted: an invalid method is refused before connecting, so no part of it
        // reaches the server.
        QCOMPARE(server.connectionsAccepted(), 0);
    }
}

void TestNetwork::requestsToOneOriginShareAConnection_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("http GET") << false << QByteArray("GET");
    // Over TLS the rows add POST with a body and HEAD, whose response must come back empty.
    QTest::newRow("https GET") << true << QByteArray("GET");
    QTest::newRow("https POST") << true << QByteArray("POST");
    QTest::newRow("https HEAD") << true << QByteArray("HEAD");
}

void TestNetwork::requestsToOneOriginShareAConnection()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, method);
    const test::TrustedTestCertificate trust;
    test::LoopbackHttpServer server;
    if (tls) {
        server.serveTls();
    }
    constexpr int count = 5;
    // Each reply is enqueued just before its request, and every request must go over the one
    // connection the server accepted.
    for (int index = 0; index < count; ++index) {
        const QByteArray body = QByteArray("{\"n\":") + QByteArray::number(index) + "}";
        server.enqueue(test::ScriptedReply::json(body));
        const auto response =
            test::await(net::send(QNetworkRequest(server.baseUrl().resolved(QUrl("/p"))), method,
                                  method == "POST" ? QByteArray("sent") : QByteArray()));
        QCOMPARE(response.statusCode, 200);
        // A HEAD response has no body even though the scripted reply has one.
        QCOMPARE(response.body, method == "HEAD" ? QByteArray() : body);
    }
    QCOMPARE(server.requests().size(), count);
    QCOMPARE(server.connectionsAccepted(), 1);
}

void TestNetwork::keptConnectionsThatCloseAreReplaced_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<Between>("between");
    QTest::addColumn<QByteArray>("method");
    // The server reads the second request and closes the connection without a word, as one that
    // ends an idle connection just as the request arrives.
    QTest::addColumn<bool>("closedOnArrival");
    QTest::addColumn<QNetworkReply::NetworkError>("error"); // of the second request
    QTest::addColumn<int>("requests");                      // the server read in all
    QTest::addColumn<int>("connections");
    const auto row = [](const QByteArray& name, bool tls, Between between, const char* method,
                        bool closedOnArrival, QNetworkReply::NetworkError error, int requests,
                        int connections) {
        QTest::newRow(name.constData()) << tls << between << QByteArray(method) << closedOnArrival
                                        << error << requests << connections;
    };
    using enum Between;
    const auto ok = QNetworkReply::NoError;
    const auto lost = QNetworkReply::RemoteHostClosedError;
    for (const bool tls : {false, true}) {
        const auto name = [tls](const char* text) {
            return (tls ? "https, " : "http, ") + QByteArray(text);
        };
        // Nothing happens between the requests, so both go on one connection.
        row(name("kept"), tls, nothing, "GET", false, ok, 2, 1);
        // Whether the close is heard or not, the second request still succeeds on a new
        // connection, even a POST, and the server reads only two requests in all.
        row(name("closed by the server, heard"), tls, serverClosesIt, "GET", false, ok, 2, 2);
        row(name("closed by the server, unheard, GET"), tls, serverClosesItUnheard, "GET", false,
            ok, 2, 2);
        row(name("closed by the server, unheard, POST"), tls, serverClosesItUnheard, "POST", false,
            ok, 2, 2);
        // Never processed: sent once more on a new connection.
        row(name("closed on arrival, GET"), tls, nothing, "GET", true, ok, 3, 2);
        // For GET and DELETE the request the server read and dropped is sent again: three requests
        // read over two connections, while the POST row below gets the error instead.
        row(name("closed on arrival, DELETE"), tls, nothing, "DELETE", true, ok, 3, 2);
        // It may have been acted on: not sent again.
        row(name("closed on arrival, POST"), tls, nothing, "POST", true, lost, 2, 1);
        // Only a kept connection is replaced: a new one that closes is the server's answer.
        row(name("new connection closed on arrival"), tls, serverClosesIt, "GET", true, lost, 2, 2);
        // The first reply states timeout=2 and the client waits 1.5 seconds; the row expects it
        // not to reuse the connection.
        row(name("kept past the server's Keep-Alive time-out"), tls, clientOutlivesKeepAlive, "GET",
            false, ok, 2, 2);
        // closeIdleConnectionsOnThisThread drops the kept connection, so the next request opens
        // another.
        row(name("closed at the program's end"), tls, programEnds, "GET", false, ok, 2, 2);
    }
}

void TestNetwork::keptConnectionsThatCloseAreReplaced()
{
    QFETCH(bool, tls);
    QFETCH(Between, between);
    QFETCH(QByteArray, method);
    QFETCH(bool, closedOnArrival);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, requests);
    QFETCH(int, connections);
    const test::TrustedTestCertificate trust;
    test::LoopbackHttpServer server;
    if (tls) {
        server.serveTls();
    }
    const QNetworkRequest request(server.baseUrl().resolved(QUrl("/p")));
    test::ScriptedReply first = test::ScriptedReply::json(R"({"first":1})");
    if (between == Between::clientOutlivesKeepAlive) {
        // Only this case advertises a Keep-Alive time-out on the first answer.
        first.headers.append(qMakePair(QByteArray("Keep-Alive"), QByteArray("timeout=2, max=100")));
    }
    server.enqueue(first);
    // The first request always succeeds and leaves its connection kept for the second.
    QCOMPARE(test::await(net::send(request, method, "one")).statusCode, 200);

    if (closedOnArrival) {
        // An empty verbatim reply is queued ahead of the second one, so the next request the
        // server reads is met with a close and no bytes; a request sent again gets the JSON reply.
        server.enqueue(test::ScriptedReply::verbatim({}));
    }
    server.enqueue(test::ScriptedReply::json(R"({"second":2})"));
    switch (between) {
    case Between::nothing: break;
    case Between::serverClosesIt:
        server.closeIdleConnections();
        // Waits 100 ms so the client's event loop runs and it learns of the close before sending.
        QTest::qWait(100);
        break;
    case Between::serverClosesItUnheard:
        server.closeIdleConnections();
        // Returns at once without running the event loop, so the close is still unheard when the
        // next send starts.
        QVERIFY(!QTest::currentTestFailed());
        break;
    // 1.5 seconds, under the 2 seconds the server stated.
    case Between::clientOutlivesKeepAlive: QTest::qWait(1500); break;
    case Between::programEnds: net::closeIdleConnectionsOnThisThread(); break;
    }
    try {
        const auto response = test::await(net::send(request, method, "two"));
        QCOMPARE(QNetworkReply::NoError, error);
        QCOMPARE(response.body, QByteArray(R"({"second":2})"));
    } catch (const net::TransportError& failure) {
        QCOMPARE(failure.code(), error);
    }
    // The request count tells a resent request, three reads, from one that was not.
    QCOMPARE(server.requests().size(), requests);
    QCOMPARE(server.connectionsAccepted(), connections);
}

void TestNetwork::connectionsNotReadWholeAreNeverReused_data()
{
    using Transfer = test::ScriptedReply::Transfer;
    QTest::addColumn<test::ScriptedReply>("reply");
    QTest::addColumn<qint64>("maxBodyBytes"); // 0: no limit
    QTest::addColumn<bool>("cancel");         // as the server reads the request
    QTest::addColumn<int>("connections");     // for this request and the next
    const auto row = [](const char* name, const test::ScriptedReply& reply, int connections,
                        qint64 maxBodyBytes = 0, bool cancel = false) {
        QTest::newRow(name) << reply << maxBodyBytes << cancel << connections;
    };
    const auto idle = [](const QByteArray& answer) {
        return test::ScriptedReply::verbatim(answer).delivered(Transfer::verbatimThenIdle);
    };
    // Only answers read to their exact end with nothing asking for a close keep one connection:
    // Content-Length, chunked, HTTP/1.0 with keep-alive and 204.
    row("read whole: Content-Length", test::ScriptedReply::json(R"({"x":1})"), 1);
    row("read whole: chunked",
        idle("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"), 1);
    row("read whole: HTTP/1.0 with keep-alive",
        idle("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok"), 1);
    row("read whole: 204", idle("HTTP/1.1 204 No Content\r\n\r\n"), 1);
    // Connection: close, HTTP/1.0 without keep-alive, a byte beyond Content-Length and a
    // Keep-Alive time-out of one second each make the next request open a new connection.
    row("Connection: close",
        idle("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"), 2);
    row("HTTP/1.0 without keep-alive", idle("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"), 2);
    row("a byte past the body", idle("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok!"), 2);
    row("Keep-Alive time-out too short to use",
        idle("HTTP/1.1 200 OK\r\nKeep-Alive: timeout=1\r\nContent-Length: 2\r\n\r\nok"), 2);
    // Every answer that ended in an error, or was cancelled, likewise leaves its connection unused
    // afterwards.
    row("broken chunked encoding",
        idle("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nok\r\n0\r\n\r\n"), 2);
    row("size guard tripped", test::ScriptedReply::json(QByteArray(2048, 'x')), 2, 1024);
    row("cut short", test::ScriptedReply::json(R"({"x":"cut"})").delivered(Transfer::cutMidBody),
        2);
    test::ScriptedReply hang;
    hang.hang = true;
    row("cancelled", hang, 2, 0, true);
}

void TestNetwork::connectionsNotReadWholeAreNeverReused()
{
    QFETCH(test::ScriptedReply, reply);
    QFETCH(qint64, maxBodyBytes);
    QFETCH(bool, cancel);
    QFETCH(int, connections);
    test::LoopbackHttpServer server;
    server.enqueue(reply);
    server.enqueue(test::ScriptedReply::json(R"({"next":1})"));
    const QNetworkRequest request(server.baseUrl().resolved(QUrl("/p")));
    net::RequestOptions options;
    if (maxBodyBytes > 0) {
        options.maxBodyBytes = maxBodyBytes;
    }
    if (cancel) {
        QObject::connect(&server, &test::LoopbackHttpServer::requestReceived, &server,
                         [token = options.cancellation] { token.cancel(); });
    }
    try {
        test::await(net::send(request, "GET", {}, options));
    } catch (const std::exception&) {
        // Whether the first answer counts is the other tests' subject.
    }
    // Removes the cancelling lambda, so the second request is not cancelled when the server reads
    // it.
    QObject::disconnect(&server, &test::LoopbackHttpServer::requestReceived, nullptr, nullptr);
    const auto response = test::await(net::send(request, "GET"));
    QCOMPARE(response.body, QByteArray(R"({"next":1})"));
    // One connection means the first was reused; two means it was dropped and replaced.
    QCOMPARE(server.connectionsAccepted(), connections);
}

void TestNetwork::bytesAfterAnAnswerAreNeverTheNextAnswer_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<test::ScriptedReply>("answer");
    QTest::addColumn<QByteArray>("unasked"); // written after the answer, while the client is busy
    QTest::addColumn<bool>("beneathTls");    // straight onto the TCP connection
    QTest::addColumn<int>("connections");    // for both requests
    // A complete response the client never asked for; read as the next answer, its POISON reason
    // and body would take the place of the expected one.
    const QByteArray response = "HTTP/1.1 200 POISON\r\nContent-Length: 6\r\n\r\npoison";
    // The poison response is 21 + 19 + 2 + 6 = 48 bytes, so the HEAD and 304 heads announce a
    // Content-Length of 48 and the unasked bytes exactly fill that announced body.
    const QByteArray length = QByteArray::number(response.size());
    const auto idle = [](const QByteArray& answer) {
        return test::ScriptedReply::verbatim(answer).delivered(
            test::ScriptedReply::Transfer::verbatimThenIdle);
    };
    const auto json = test::ScriptedReply::json(R"({"first":1})");
    for (const bool tls : {false, true}) {
        // row returns the QTestData so each call can stream the remaining columns after tls.
        const auto row = [tls](const char* text) -> QTestData& {
            return QTest::newRow(((tls ? "https, " : "http, ") + QByteArray(text)).constData())
                   << tls;
        };
        // The ordinary case: one connection, over TLS one handshake.
        row("nothing") << QByteArray("GET") << json << QByteArray() << false << 1;
        // Any unasked bytes on a kept connection, whether they form a response or not, must lead
        // to a second connection.
        row("a second response") << QByteArray("GET") << json << response << false << 2;
        row("bytes that are no response")
            << QByteArray("GET") << json << QByteArray("poison") << false << 2;
        // A HEAD answer, a 204 and a 304 carry no body, so bytes after their heads are unasked
        // too, even when they match the announced length.
        row("the body of a HEAD answer")
            << QByteArray("HEAD")
            << idle("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n") << response
            << false << 2;
        row("a body after 204") << QByteArray("GET") << idle("HTTP/1.1 204 No Content\r\n\r\n")
                                << response << false << 2;
        row("a body after 304") << QByteArray("GET")
                                << idle("HTTP/1.1 304 Not Modified\r\nContent-Length: " + length +
                                        "\r\n\r\n")
                                << response << false << 2;
    }
    // The first part of a record whose rest is still on its way could be anything.
    QTest::newRow("https, a record not yet whole")
        << true << QByteArray("GET") << json
        << QByteArray("\x17\x03\x03\x01\x00", 5) + QByteArray(100, 'r') << true << 2;
}

// A server writes after its answer (a second response; the body that an answer to HEAD, a 204 or
// a 304 does not have) while the client's thread is busy: the next request to that origin gets
// its own answer.
void TestNetwork::bytesAfterAnAnswerAreNeverTheNextAnswer()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, method);
    QFETCH(test::ScriptedReply, answer);
    QFETCH(QByteArray, unasked);
    QFETCH(bool, beneathTls);
    QFETCH(int, connections);
    const test::TrustedTestCertificate trust;
    test::LoopbackHttpServer server;
    if (tls) {
        server.serveTls();
    }
    const QNetworkRequest request(server.baseUrl().resolved(QUrl("/p")));
    server.enqueue(answer);
    test::await(net::send(request, method));
    // writeUnasked must succeed, since a row whose bytes never went out would prove nothing.
    QVERIFY(server.writeUnasked(unasked, beneathTls));

    server.enqueue(test::ScriptedReply::json(R"({"own":2})"));
    net::RequestOptions options;
    options.idleLimit = 10s; // taken for the rest of a record, the answer leaves the client waiting
    try {
        const auto response = test::await(net::send(request, "GET", {}, options));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.body, QByteArray(R"({"own":2})"));
    } catch (const net::TransportError& failure) {
        QFAIL(failure.what());
    }
    QCOMPARE(server.requests().size(), 2);
    // One connection only for the row with nothing unasked; every other row needs the client to
    // set the connection aside and open another.
    QCOMPARE(server.connectionsAccepted(), connections);
}

void TestNetwork::recordsArrivingInPartsAreNeverTheNextAnswer_data()
{
    QTest::addColumn<QSsl::SslProtocol>("version");
    QTest::addColumn<AfterTheAnswer>("after");
    QTest::addColumn<QByteArray>("method"); // of the second request
    QTest::addColumn<int>("connections");
    using enum AfterTheAnswer;
    // Rows run for TLS 1.3 and TLS 1.2; the session-ticket rows exist only for 1.3.
    for (const QSsl::SslProtocol version : {QSsl::TlsV1_3, QSsl::TlsV1_2}) {
        const auto row = [version](const char* text, AfterTheAnswer after, const char* method,
                                   int connections) {
            const QByteArray name = (version == QSsl::TlsV1_3 ? "TLS 1.3, " : "TLS 1.2, ") +
                                    QByteArray(text) + ", " + method;
            QTest::newRow(name.constData())
                << version << after << QByteArray(method) << connections;
        };
        // With nothing after the answer, or a session ticket whole or in parts, the POST stays on
        // the first connection; any partial application-data record forces a second, for GET and
        // POST alike.
        row("nothing", nothing, "POST", 1);
        if (version == QSsl::TlsV1_3) {
            row("a session ticket while kept", sessionTicketWhileKept, "POST", 1);
            row("a session ticket in parts while kept", sessionTicketInPartsWhileKept, "POST", 1);
        }
        for (const char* method : {"GET", "POST"}) {
            row("first part with the answer", firstPartWithTheAnswer, method, 2);
            row("first part while kept", firstPartWhileKept, method, 2);
            row("byte by byte while kept", byteByByteWhileKept, method, 2);
            row("half, then the close", halfThenClose, method, 2);
        }
    }
}

// A server sends a record after its answer that reaches the client in parts, the first taken by
// the client's TLS layer before the next request, the rest as that request arrives: the request
// goes on a new connection and gets its own answer. A session ticket, whole or in parts, keeps the
// connection.
void TestNetwork::recordsArrivingInPartsAreNeverTheNextAnswer()
{
    QFETCH(QSsl::SslProtocol, version);
    QFETCH(AfterTheAnswer, after);
    QFETCH(QByteArray, method);
    QFETCH(int, connections);
    const test::TrustedTestCertificate trust;
    test::RecordSplittingTlsServer server(version);
    const QNetworkRequest request(server.baseUrl().resolved(QUrl("/p")));
    const QByteArray poison = "HTTP/1.1 200 POISON\r\nContent-Length: 6\r\n\r\npoison";
    QByteArray rest; // of the record, sent as the second request arrives
    bool closeThen = false;
    // withAnswer returns bytes to add to the server's write of answer index; only for the first
    // answer in the firstPartWithTheAnswer case does it seal the poison response on the first
    // connection, keep all but three bytes in rest and return the first three.
    server.withAnswer = [&](qsizetype index) {
        if (index != 0 || after != AfterTheAnswer::firstPartWithTheAnswer) {
            return QByteArray();
        }
        const QByteArray record = server.seal(server.connectionOf(0), poison);
        rest = record.mid(3); // the header itself cut
        return record.left(3);
    };
    // beforeAnswer runs as the server takes request index; at the second request it sends what is
    // left of the record and, for halfThenClose, closes the first connection. rest is never filled
    // in that case, so the close is all that follows the half.
    server.beforeAnswer = [&](qsizetype index) {
        if (index == 1) {
            server.send(server.connectionOf(0), rest);
            if (closeThen) {
                server.close(server.connectionOf(0));
            }
        }
    };
    // Both handlers are set before this first request, because withAnswer acts on its answer; the
    // server's own reply carries the body own 1.
    QCOMPARE(test::await(net::send(request, "GET")).body, QByteArray(R"({"own":1})"));

    // Sealed only where it is sent: a record skipped would break the connection's sequence.
    const int first = server.connectionOf(0);
    switch (after) {
    case AfterTheAnswer::nothing:
    case AfterTheAnswer::firstPartWithTheAnswer: break;
    case AfterTheAnswer::sessionTicketWhileKept:
        // deliver returns whether the bytes reached the client; a session ticket is TLS's own
        // message, not application data, so the row expects it not to cost the connection.
        QVERIFY(server.deliver(first, server.sealSessionTicket(first)));
        break;
    case AfterTheAnswer::sessionTicketInPartsWhileKept: {
        const QByteArray ticket = server.sealSessionTicket(first);
        QVERIFY(server.deliver(first, ticket.left(3)));
        QVERIFY(server.deliver(first, ticket.mid(3)));
        break;
    }
    case AfterTheAnswer::firstPartWhileKept: {
        const QByteArray record = server.seal(first, poison);
        // The remainder stays in rest and goes out only when the second request arrives.
        QVERIFY(server.deliver(first, record.left(8))); // the header and a little
        rest = record.mid(8);
        break;
    }
    case AfterTheAnswer::byteByByteWhileKept: {
        const QByteArray record = server.seal(first, poison);
        // Delivers every byte but the last separately, so the client's TLS layer sees the record
        // grow one byte at a time; the final byte waits in rest.
        for (qsizetype at = 0; at + 1 < record.size(); ++at) {
            QVERIFY(server.deliver(first, record.mid(at, 1)));
        }
        rest = record.right(1);
        break;
    }
    case AfterTheAnswer::halfThenClose: {
        const QByteArray record = server.seal(first, poison);
        // Half the record is delivered and closeThen set, so the close follows when the second
        // request arrives.
        QVERIFY(server.deliver(first, record.left(record.size() / 2)));
        closeThen = true;
        break;
    }
    }

    net::RequestOptions options;
    options.idleLimit = 10s; // taken for the rest of a record, the answer leaves the client waiting
    try {
        const auto response = test::await(net::send(
            request, method, method == "POST" ? QByteArray("two") : QByteArray(), options));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.body, QByteArray(R"({"own":2})"));
    } catch (const net::TransportError& failure) {
        QFAIL(failure.what());
    }
    // The server must read the second request with its own method, and the client must get the
    // reply scripted for it rather than the poison.
    QCOMPARE(server.requests().size(), 2);
    QCOMPARE(server.requests()[1].method, method);
    QCOMPARE(server.connectionsAccepted(), connections);
}

// QTEST_GUILESS_MAIN builds a QCoreApplication rather than a GUI one; the moc include supplies the
// meta-object code that Q_OBJECT and the slots need in this file.
QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
