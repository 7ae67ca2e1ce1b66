// One HTTPS request on a kept connection, the way the bridge client makes it (net::send), beside
// the same request made with QNetworkAccessManager keeping its connection: same process, same
// loopback stand-in over TLS (with the test certificate the process trusts), same answer. Both are
// process CPU time, the stand-in's included. The stand-in counts the TLS handshakes; after the
// first request neither client should make another.
#include "base/Network.h"
#include "support/Coroutines.h"
#include "support/LoopbackHttpServer.h"

#include "BenchRatios.h"
#include "Median.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace {

using namespace varrow;

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Figures {
    double sendSeconds = 0;
    double floorSeconds = 0;
    double ratio = 0;
    int handshakes = 0; // after the first request of each client
};
std::optional<Figures> figures;

void keptTlsRequestBesideFloor(benchmark::State& state)
{
    const test::TrustedTestCertificate trust;
    test::LoopbackHttpServer server;
    server.serveTls();
    // About what the bridge answers to a device's poll.
    server.setHandler([](const test::RecordedRequest&) {
        return test::ScriptedReply::json(R"({"requests":[],"grants":[)" + QByteArray(600, ' ') +
                                         "]}");
    });
    QNetworkRequest request(server.baseUrl().resolved(QUrl("/api/v1/device/control-requests")));
    request.setRawHeader("Authorization", "Device " + QByteArray(43, 'd'));
    request.setRawHeader("Accept", "application/json");
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const auto floorRequest = [&] {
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
    floorRequest();
    const int opened = server.connectionsAccepted();

    constexpr int requestsPerRound = 50;
    std::vector<double> sends;
    std::vector<double> floors;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double started = processCpuSeconds();
        for (int index = 0; index < requestsPerRound; ++index) {
            sendRequest();
        }
        const double sent = processCpuSeconds();
        for (int index = 0; index < requestsPerRound; ++index) {
            floorRequest();
        }
        const double floor = processCpuSeconds() - sent;
        sends.push_back((sent - started) / requestsPerRound);
        floors.push_back(floor / requestsPerRound);
        ratios.push_back((sent - started) / floor);
    }
    figures = Figures{varrow::bench::median(sends), varrow::bench::median(floors),
                      varrow::bench::median(ratios), server.connectionsAccepted() - opened};
    state.counters["send_us"] = figures->sendSeconds * 1e6;
    state.counters["floor_us"] = figures->floorSeconds * 1e6;
    state.counters["handshakes"] = figures->handshakes;
}
BENCHMARK(keptTlsRequestBesideFloor)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (!::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    if (figures) {
        // The median of the per-round ratios, which is steadier than a ratio of medians.
        std::printf("ratio request-over-kept-tls %.2f (target ≤ 1.2) %.0f us against %.0f us CPU "
                    "per request (net::send against QNetworkAccessManager; %d handshakes after "
                    "the first request)\n",
                    figures->ratio, figures->sendSeconds * 1e6, figures->floorSeconds * 1e6,
                    figures->handshakes);
    }
    return 0;
}
