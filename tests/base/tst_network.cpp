#include "base/Network.h"

#include "support/Coroutines.h"
#include "support/LoopbackHttpServer.h"

#include <QTcpServer>
#include <QTimer>
#include <QtTest>

using namespace varrow;
using namespace std::chrono_literals;

class TestNetwork : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void anyStatusIsAResponse_data();
    void anyStatusIsAResponse();
    void redirectIsNotFollowed();
    void refusedConnectionIsATransportError();
    void timeoutIsATransportError();
    void cancellationReachesTheCaller();
    void oversizedBodyIsRefused();
};

void TestNetwork::anyStatusIsAResponse_data()
{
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
    server.enqueue(
        test::ScriptedReply::json(status == 204 ? QByteArray() : QByteArray(R"({"x":1})"), status));
    QNetworkRequest request(server.baseUrl().resolved(QUrl("/p")));
    request.setRawHeader("X-Probe", "1");
    const auto response = test::await(net::send(request, "POST", "body"));
    QCOMPARE(response.statusCode, status);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].method, QByteArray("POST"));
    QCOMPARE(server.requests()[0].body, QByteArray("body"));
    QCOMPARE(server.requests()[0].header("x-probe"), std::optional(QByteArray("1")));
}

void TestNetwork::redirectIsNotFollowed()
{
    test::LoopbackHttpServer server;
    test::ScriptedReply redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", server.baseUrl().resolved(QUrl("/elsewhere")).toEncoded()}};
    server.enqueue(redirect);
    const auto response =
        test::await(net::send(QNetworkRequest(server.baseUrl().resolved(QUrl("/a"))), "GET"));
    QCOMPARE(response.statusCode, 302);
    QCOMPARE(server.requests().size(), 1);
}

void TestNetwork::refusedConnectionIsATransportError()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    try {
        test::await(net::send(request, "GET"));
        QFAIL("no error");
    } catch (const net::TransportError& error) {
        QCOMPARE(error.code(), QNetworkReply::ConnectionRefusedError);
    }
}

void TestNetwork::timeoutIsATransportError()
{
    test::LoopbackHttpServer server;
    test::ScriptedReply hang;
    hang.hang = true;
    server.enqueue(hang);
    net::RequestOptions options;
    options.timeout = 100ms;
    try {
        test::await(net::send(QNetworkRequest(server.baseUrl()), "GET", {}, options));
        QFAIL("no error");
    } catch (const net::TransportError& error) {
        QCOMPARE(error.code(), QNetworkReply::TimeoutError);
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
    QObject::connect(&server, &test::LoopbackHttpServer::requestReceived, &server,
                     [token = options.cancellation] { token.cancel(); });
    QVERIFY_THROWS_EXCEPTION(
        async::CancellationError,
        test::await(net::send(QNetworkRequest(server.baseUrl()), "GET", {}, options)));
}

void TestNetwork::oversizedBodyIsRefused()
{
    test::LoopbackHttpServer server;
    server.enqueue(test::ScriptedReply::json(QByteArray(2048, 'x')));
    net::RequestOptions options;
    options.maxBodyBytes = 1024;
    QVERIFY_THROWS_EXCEPTION(
        net::ResponseTooLargeError,
        test::await(net::send(QNetworkRequest(server.baseUrl()), "GET", {}, options)));
}

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
