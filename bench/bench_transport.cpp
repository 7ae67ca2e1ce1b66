// One HTTPS request on a kept connection, the way the bridge client makes it (net::send), beside
// the same request made with QNetworkAccessManager keeping its connection: same process, same
// loopback stand-in over TLS (with the test certificate the process trusts), same answer. The
// stand-in answers on a thread of its own (StandIns.h); both clients are timed as the CPU time of
// every other thread (the access manager makes its requests on a thread of its own). Qt's client
// is no floor, so the line has no target. The stand-in counts the TLS handshakes; after the first
// request neither client should make another.
#include "base/Network.h"
#include "support/Coroutines.h"
#include "support/LoopbackHttpServer.h"

#include "BenchRatios.h"
#include "Median.h"
#include "StandIns.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

using namespace varrow;

struct Figures {
    double sendSeconds = 0;
    double managerSeconds = 0;
    int handshakes = 0; // after the first request of each client
};
std::optional<Figures> figures;

void keptTlsRequestBesideAccessManager(benchmark::State& state)
{
    const test::TrustedTestCertificate trust;
    varrow::bench::StandInThread standIn;
    std::unique_ptr<test::LoopbackHttpServer> server;
    QUrl baseUrl;
    standIn.run([&] {
        server = std::make_unique<test::LoopbackHttpServer>();
        server->serveTls();
        // About what the bridge answers to a device's poll.
        server->setHandler([](const test::RecordedRequest&) {
            return test::ScriptedReply::json(R"({"requests":[],"grants":[)" + QByteArray(600, ' ') +
                                             "]}");
        });
        baseUrl = server->baseUrl();
    });
    const auto connectionsAccepted = [&] {
        int accepted = 0;
        standIn.run([&] { accepted = server->connectionsAccepted(); });
        return accepted;
    };
    QNetworkRequest request(baseUrl.resolved(QUrl("/api/v1/device/control-requests")));
    request.setRawHeader("Authorization", "Device " + QByteArray(43, 'd'));
    request.setRawHeader("Accept", "application/json");
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const auto managerRequest = [&] {
        QNetworkReply* reply = manager.get(request);
        while (!reply->isFinished()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        benchmark::DoNotOptimize(reply->readAll());
        delete reply;
    };
    const auto sendRequest = [&] {
        benchmark::DoNotOptimize(test::await(net::send(request, "GET")).body);
    };
    // Both connections open.
    sendRequest();
    managerRequest();
    const int opened = connectionsAccepted();

    constexpr int requestsPerRound = 50;
    std::vector<double> sends;
    std::vector<double> managers;
    for (auto _ : state) {
        const double started = standIn.programCpuSeconds();
        for (int index = 0; index < requestsPerRound; ++index) {
            sendRequest();
        }
        const double sent = standIn.programCpuSeconds();
        for (int index = 0; index < requestsPerRound; ++index) {
            managerRequest();
        }
        const double manager = standIn.programCpuSeconds() - sent;
        state.SetIterationTime(sent - started);
        sends.push_back((sent - started) / requestsPerRound);
        managers.push_back(manager / requestsPerRound);
    }
    figures = Figures{varrow::bench::median(sends), varrow::bench::median(managers),
                      connectionsAccepted() - opened};
    state.counters["send_us"] = figures->sendSeconds * 1e6;
    state.counters["manager_us"] = figures->managerSeconds * 1e6;
    state.counters["handshakes"] = figures->handshakes;
    standIn.run([&] { server.reset(); });
}
BENCHMARK(keptTlsRequestBesideAccessManager)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (!::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    if (figures) {
        std::printf("one request on a kept TLS connection: net::send %.1f us CPU, "
                    "QNetworkAccessManager %.1f us CPU (every thread but the stand-in's; %d "
                    "handshakes after the first request)\n",
                    figures->sendSeconds * 1e6, figures->managerSeconds * 1e6, figures->handshakes);
        // Medians over rounds of each client, and their quotient.
        ::bench::printComparison("request-over-kept-tls", figures->sendSeconds * 1e6,
                                 figures->managerSeconds * 1e6, "us CPU per request",
                                 "QNetworkAccessManager");
    }
    return 0;
}
