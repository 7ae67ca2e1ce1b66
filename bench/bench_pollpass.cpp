// One pass of the coordinator's poll loop, signed in and paired, against loopback stand-ins of
// the bridge and the runner. The stand-ins answer on a thread of their own (StandIns.h), and what
// they spend is counted on neither side: a pass is timed as the CPU time of every other thread of
// the process (the main thread, the thread pool and Qt's own threads).
//
// "poll-pass-window", the figure with a target: the main window open on Home and the bridge over
// TLS, against the least the same exchanges can cost (a minimal client in a process of its own,
// timed on every thread of that process; see below).
// "poll-pass" and "poll-pass-tls": the coordinator without a window, the bridge plain and over TLS,
// beside the same requests made with QNetworkAccessManager. Qt's own client is no floor (it
// decodes nothing into records and publishes nothing, and spends more than a minimal client on
// each request), so these lines compare and have no target.
#include "base/JsonWriter.h"
#include "core/app/VarrowAppModel.h"
#include "core/credentials/CredentialMutation.h"
#include "core/credentials/ProtectedFileCredentialStore.h"
#include "core/credentials/SecureEnclaveCredentialCipher.h"
#include "core/domain/UserDefaultsDeviceMetadataStore.h"
#include "core/hosted/URLSessionVarrowBridgeClient.h"
#include "core/hosted/UserDefaultsBridgeConfigurationStore.h"
#include "core/local/URLSessionLocalDeviceContextController.h"
#include "core/local/URLSessionLocalMonitoringController.h"
#include "core/local/URLSessionLocalPresentationController.h"
#include "core/local/URLSessionLocalSecurityActivityController.h"
#include "core/permissions/URLSessionLocalPermissionPolicyV2Controller.h"
#include "core/runner/RunnerSupervisor.h"
#include "core/runner/URLSessionLocalExecutionPolicyController.h"
#include "core/update/URLSessionLocalNubelRestartController.h"
#include "platform/InMemoryDeviceKeyring.h"
#include "platform/InMemoryUserDefaults.h"
#include "support/AppModelFakes.h"
#include "support/ControlPlaneDocuments.h"
#include "support/FakeControlPlane.h"
#include "support/LocalRunnerFixture.h"
#include "support/ScriptedCalls.h"
#include "support/VarrowAppModelProbe.h"

#include "core/dashboard/HomeDashboardLayoutStore.h"
#include "desktop/shell/ContentView.h"
#include "desktop/ui/Theme.h"

#include "BenchRatios.h"
#include "Median.h"
#include "Settle.h"
#include "StandIns.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using namespace varrow;
using test::FakeControlPlane;
using test::LocalRunnerFixture;
using test::LoopbackHttpServer;
using test::ScriptedReply;

const QString deviceID = QStringLiteral("varrow-macos-0b7c1a52-3f0e-4d7e-9a51-5b2f1c9e6d40");

ScriptedReply jsonReply(const QJsonObject& object)
{
    return ScriptedReply::json(json::write(object, json::Style::canonical));
}

QJsonObject note(int index)
{
    return {{"noteId", QStringLiteral("n%1").arg(index)},
            {"title", QStringLiteral("Build host %1").arg(index)},
            {"body", QStringLiteral("Uses /opt/tools and the VPN profile %1.").arg(index)},
            {"tags", QJsonArray{"setup", "path"}},
            {"createdAt", "2026-01-02T03:04:05Z"},
            {"updatedAt", "2026-01-02T04:04:05Z"}};
}

QJsonObject securityEvent(int index)
{
    return {{"eventId", QStringLiteral("e%1").arg(index)},
            {"occurredAt", "2026-03-04T05:06:07Z"},
            {"deviceId", deviceID},
            {"category", "monitoring"},
            {"severity", "warning"},
            {"outcome", "completed"},
            {"source", "runner"},
            {"title", "Scan finished"},
            {"summary", "Two findings."},
            {"needsAttention", index % 3 == 0},
            {"reference", QJsonObject{{"kind", "scan"}, {"id", QStringLiteral("s%1").arg(index)}}}};
}

QJsonObject observation(int index)
{
    return {{"observationId", QStringLiteral("o%1").arg(index)},
            {"observedAt", "2026-02-03T04:05:06Z"},
            {"capabilityId", "disk"},
            {"kind", "finding"},
            {"attention", index == 0},
            {"findingCount", 2},
            {"summary", "Two findings."}};
}

QJsonObject hostedDevice(const QString& id, const QString& name)
{
    return {{"deviceId", id},
            {"displayName", name},
            {"profile", "active_security"},
            {"status", "paired"},
            {"pairedAt", "2026-01-02T03:04:05Z"},
            {"lastSeenAt", "2026-03-04T05:06:07Z"}};
}

// What a quiet, signed-in and paired Mac sees on every pass: its notes, policies, activity and
// brief from the runner; no requests, two grants and no emergency state from the bridge.
void scriptRunner(LoopbackHttpServer& runner)
{
    const QJsonObject take{{"type", "varrow.update-restart-request.v1"}, {"schemaVersion", 1}};
    runner.setReply("POST", QStringLiteral("/api/v1/app/update/restart/take"), jsonReply(take));
    // The floor asks every path with GET.
    runner.setReply("GET", QStringLiteral("/api/v1/app/update/restart/take"), jsonReply(take));
    runner.setReply(
        "GET", QStringLiteral("/api/v1/app/presentation/tool-library"),
        ScriptedReply::json(R"({"error":"NOT_FOUND","message":"No tool library."})", 404));
    QJsonArray notes;
    for (int index = 0; index < 5; ++index) {
        notes.append(note(index));
    }
    runner.setReply("GET", QStringLiteral("/api/v1/app/device-context"),
                    jsonReply({{"type", "varrow.device-context"},
                               {"schemaVersion", 1},
                               {"revision", 7},
                               {"updatedAt", "2026-01-02T03:04:05Z"},
                               {"sync", "local_only"},
                               {"notes", notes}}));
    runner.setReply(
        "GET", QStringLiteral("/api/v2/app/capabilities"),
        ScriptedReply::json(
            R"({"capabilities":[{"allowedProfiles":[],"category":"files","confinement":"c",)"
            R"("consentFloor":"deny","consequences":[],"delegation":"d","id":"files.read",)"
            R"("kind":"k","resourceKinds":["folder"],"title":"Read"},{"allowedProfiles":[],)"
            R"("category":"files","confinement":"c","consentFloor":"ask","consequences":[],)"
            R"("delegation":"d","id":"files.write","kind":"k","resourceKinds":["folder"],)"
            R"("title":"Write"}],"type":"capabilities"})"));
    runner.setReply(
        "GET", QStringLiteral("/api/v2/app/policies"),
        ScriptedReply::json(
            R"({"enrolledProfile":"active_security","policies":[{"createdAt":)"
            R"("2026-01-02T03:04:05Z","defaultDecision":"ask","digest":"d","policyId":"p1",)"
            R"("revision":3,"rules":[],"summary":"","title":"T","type":"policy","updatedAt":)"
            R"("2026-01-02T03:04:06Z"}],"storeRevision":5,"type":"policies"})"));
    runner.setReply(
        "GET", QStringLiteral("/api/v2/app/folder-bindings"),
        ScriptedReply::json(
            R"({"defaultBinding":{"defaultPolicyId":"p1","digest":"d","escalations":[],)"
            R"("revision":1,"type":"default","updatedAt":"2026-01-02T03:04:05Z"},)"
            R"("folderBindings":[{"bindingId":"b1","digest":"d","escalations":[],"folder":)"
            R"({"canonicalPath":"/home/u/Work","displayPath":"~/Work","fileId":"1",)"
            R"("volumeId":"v"},"revision":2,"type":"folder","updatedAt":)"
            R"("2026-01-02T03:04:05Z"}],"storeRevision":5,"type":"bindings"})"));
    QJsonArray events;
    for (int index = 0; index < 20; ++index) {
        events.append(securityEvent(index));
    }
    runner.setReply(
        "GET", QStringLiteral("/api/v1/app/activity"),
        jsonReply(
            {{"type", "varrow.security-activity"},
             {"generatedAt", "2026-03-04T05:07:00Z"},
             {"deviceId", deviceID},
             {"events", events},
             {"page",
              QJsonObject{{"limit", 100}, {"matched", 20}, {"returned", 20}, {"truncated", false}}},
             {"coverage", QJsonObject{{"complete", true}, {"notYetProjected", QJsonArray{}}}}}));
    runner.setReply(
        "GET", QStringLiteral("/api/v1/app/monitoring/brief"),
        jsonReply({{"type", "varrow.monitoring-brief"},
                   {"generatedAt", "2026-02-03T05:00:00Z"},
                   {"observations", QJsonArray{observation(0), observation(1), observation(2)}},
                   {"unacknowledgedActionable", QJsonArray{observation(0)}},
                   {"summary", QJsonObject{{"observations", 3},
                                           {"actionable", 1},
                                           {"unacknowledgedActionable", 1}}}}));
}

void scriptBridge(FakeControlPlane& bridge)
{
    bridge.setJsonReply("POST", QStringLiteral("/v1/device/registrations"), QJsonObject{});
    bridge.setJsonReply("GET", QStringLiteral("/v1/device/control-requests"),
                        QJsonObject{{"requests", QJsonArray{}}});
    bridge.setJsonReply("GET", QStringLiteral("/v1/device/capability-grants"),
                        QJsonObject{{"grants", QJsonArray{test::capabilityGrantDocument("g-1"),
                                                          test::capabilityGrantDocument("g-2")}}});
    bridge.setJsonReply("GET", QStringLiteral("/v1/device/emergency-authority-requests"),
                        QJsonObject{{"requests", QJsonArray{}}});
    bridge.setJsonReply("GET", QStringLiteral("/v1/device/emergency-authorities"),
                        QJsonObject{{"authorities", QJsonArray{}}});
    bridge.setJsonReply("GET", QStringLiteral("/v1/device/emergency-invocations"),
                        QJsonObject{{"invocations", QJsonArray{}}});
    bridge.setJsonReply(
        "GET", QStringLiteral("/v1/devices"),
        QJsonObject{{"devices", QJsonArray{hostedDevice(deviceID, "Work laptop"),
                                           hostedDevice("varrow-macos-other", "Build box")}}});
}

// One request a stand-in received.
struct Exchange {
    QByteArray method;
    QUrl url;
    std::optional<QByteArray> authorization;
};

// The coordinator in a signed-in, paired state with its poll loop running. A pass ends where the
// loop goes to sleep; releasing the sleep starts the next one. The coordinator's clock moves on by
// the interval at every sleep, so the 30-second device list comes every sixth pass, as in the
// application.
class PollRig {
public:
    // `bridgeOverTls`: the bridge answers over TLS, as the hosted one does (with the loopback
    // server's test certificate, which the process must trust).
    explicit PollRig(bool bridgeOverTls = false)
    {
        std::optional<BridgeConfiguration> bridgeConfiguration;
        qint64 port = 0;
        m_standIns.run([&] {
            m_runner = std::make_unique<LocalRunnerFixture>();
            m_bridge = std::make_unique<FakeControlPlane>();
            if (bridgeOverTls) {
                m_bridge->server().serveTls();
            }
            scriptRunner(m_runner->server());
            scriptBridge(*m_bridge);
            bridgeConfiguration = m_bridge->configuration();
            bridgeConfiguration->runnerStateDirectoryPath = m_runner->stateDirectory();
            port = m_runner->port();
        });

        auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
        const BridgeConfiguration configuration = *bridgeConfiguration;
        auto configurationStore = std::make_shared<UserDefaultsBridgeConfigurationStore>(
            defaults, QStringLiteral("bench.configuration.v0"),
            [configuration] { return configuration; });
        configurationStore->save(configuration);

        DeviceMetadata metadata = DeviceMetadata::defaultMetadata();
        metadata.deviceID = deviceID;
        metadata.displayName = QStringLiteral("Work laptop");
        metadata.monitoringEnabled = true;
        metadata.gptConnectionEnabled = true;
        auto metadataStore = std::make_shared<UserDefaultsDeviceMetadataStore>(
            defaults, QStringLiteral("bench.metadata.v0"));
        metadataStore->save(metadata);

        // The sealed vault with the in-memory device key, holding the secrets of a paired Mac.
        auto vault = std::make_shared<ProtectedFileCredentialStore>(
            home.path() + QStringLiteral("/Credentials/com.example.bench.desktop"), nullptr,
            std::make_shared<SecureEnclaveCredentialCipher>(
                std::make_shared<platform::InMemoryDeviceKeyring>()));
        vault->apply({
            CredentialMutation::write(CredentialKey::marquenAccessToken,
                                      QString(1200, QLatin1Char('a'))),
            CredentialMutation::write(CredentialKey::marquenRefreshToken,
                                      QString(600, QLatin1Char('r'))),
            CredentialMutation::write(CredentialKey::deviceCredential,
                                      QString(43, QLatin1Char('d'))),
            CredentialMutation::write(CredentialKey::deviceSession, QString(900, QLatin1Char('s'))),
        });

        VarrowAppModelCollaborators collaborators;
        collaborators.credentials = vault;
        collaborators.metadataStore = metadataStore;
        collaborators.configurationStore = configurationStore;
        collaborators.bridgeClientFactory = [](const BridgeConfiguration& configuration) {
            return std::make_shared<URLSessionVarrowBridgeClient>(configuration);
        };
        collaborators.marquenAuthenticatorFactory = [](const BridgeConfiguration&) {
            return std::make_shared<test::FakeMarquenAuthenticator>();
        };
        collaborators.runnerSupervisor = std::make_shared<RunnerSupervisor>();
        collaborators.nubelCommandRunner = std::make_shared<test::FakeNubelCommandRunner>();
        collaborators.controlRequestNotifier = std::make_shared<test::FakeControlRequestNotifier>();
        collaborators.emergencyAuthoritySigner =
            std::make_shared<test::FakeEmergencyAuthoritySigner>();
        collaborators.localExecutionPolicyController =
            std::make_shared<URLSessionLocalExecutionPolicyController>(port);
        collaborators.localMonitoringController =
            std::make_shared<URLSessionLocalMonitoringController>(port);
        collaborators.localSecurityActivityController =
            std::make_shared<URLSessionLocalSecurityActivityController>(port);
        collaborators.localDeviceContextController =
            std::make_shared<URLSessionLocalDeviceContextController>(port);
        collaborators.localPermissionPolicyV2Controller =
            std::make_shared<URLSessionLocalPermissionPolicyV2Controller>(port);
        collaborators.localPresentationController =
            std::make_shared<URLSessionLocalPresentationController>(port);
        collaborators.localNubelRestartController =
            std::make_shared<URLSessionLocalNubelRestartController>(port);
        collaborators.installedAppBuild = 42;
        collaborators.installedAppBundleURL = home.path();

        VarrowAppModelEnvironment environment =
            VarrowAppModelEnvironment::forIdentity(platform::BuildIdentity::ofCurrentProcess());
        environment.homeDirectory = home.path();
        environment.hostName = [] { return QStringLiteral("bench-host"); };
        environment.currentTime = [this] {
            return m_startedAt.addSecs(5 * qint64(m_sleeper.durations().size()));
        };
        environment.sleep = [this](std::chrono::milliseconds interval,
                                   async::CancellationToken token) {
            return m_sleeper.sleep(interval, std::move(token));
        };

        model = std::make_unique<VarrowAppModel>(std::move(collaborators), std::move(environment));
        QObject::connect(model.get(), &VarrowAppModel::changed, [this] { ++publications; });
        // The state start-up restores for a signed-in, paired Mac, without starting a runner.
        VarrowAppModelProbe(*model).setLifecycle(LifecycleState::paired());
        VarrowAppModelProbe(*model).setControlChannelStatus(ControlChannelStatus::checking());

        m_loop = model->monitorControlRequests(std::chrono::seconds(5), m_stop);
        waitForPassEnd();
    }

    ~PollRig()
    {
        m_stop.cancel();
        m_sleeper.cancelAll();
        QCoreApplication::processEvents();
        m_loop.reset();
        model.reset();
        m_standIns.run([this] {
            m_bridge.reset();
            m_runner.reset();
        });
    }

    // Runs `count` more passes.
    void runPasses(int count)
    {
        for (int pass = 0; pass < count; ++pass) {
            m_sleeper.release();
            waitForPassEnd();
        }
    }

    // What both stand-ins were asked since the last call.
    QList<Exchange> takeExchanges()
    {
        QList<Exchange> sent;
        m_standIns.run([&] {
            for (LoopbackHttpServer* server : {&m_runner->server(), &m_bridge->server()}) {
                for (const test::RecordedRequest& request : server->requests()) {
                    QUrl url = server->baseUrl();
                    url.setPath(request.path, QUrl::StrictMode);
                    if (!request.query.isEmpty()) {
                        url.setQuery(request.query, QUrl::StrictMode);
                    }
                    sent.append({request.method, url, request.header("Authorization")});
                }
                server->clearRequests();
            }
        });
        return sent;
    }

    // Their URLs alone.
    QList<QUrl> takeRequests()
    {
        QList<QUrl> urls;
        for (const Exchange& exchange : takeExchanges()) {
            urls.append(exchange.url);
        }
        return urls;
    }

    // The connections the bridge's stand-in accepted so far (over TLS, the handshakes).
    int bridgeConnectionsAccepted()
    {
        int accepted = 0;
        m_standIns.run([&] { accepted = m_bridge->server().connectionsAccepted(); });
        return accepted;
    }

    // Runs `script` with both stand-ins, on their thread.
    template <typename Script>
    void script(Script&& script)
    {
        m_standIns.run([&] { script(*m_runner, *m_bridge); });
    }

    // The CPU time every thread but the stand-ins' has spent so far, and theirs.
    double programCpuSeconds() const { return m_standIns.programCpuSeconds(); }
    double standInCpuSeconds() const { return m_standIns.cpuSeconds(); }

    QTemporaryDir home;
    std::unique_ptr<VarrowAppModel> model;
    qint64 publications = 0;

private:
    void waitForPassEnd()
    {
        while (m_sleeper.pendingCount() == 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    // The stand-ins live on its thread (and are destroyed there, by the destructor).
    varrow::bench::StandInThread m_standIns;
    std::unique_ptr<LocalRunnerFixture> m_runner;
    std::unique_ptr<FakeControlPlane> m_bridge;
    const QDateTime m_startedAt = QDateTime::currentDateTimeUtc();
    test::ManualSleeper m_sleeper;
    async::CancellationToken m_stop;
    std::optional<QCoro::Task<void>> m_loop;
};

PollRig* rig = nullptr;

using varrow::bench::median;

// Per-pass CPU time of the poll and of the client it is set beside, each the median over cycles;
// a line's ratio is the quotient of the two.
struct CycleFigures {
    double pollSecondsPerPass = 0;
    double besideSecondsPerPass = 0;
    qint64 passes = 0;
};

using CpuClock = std::function<double()>;

// Each iteration times `poll` (one cycle of `passesPerCycle` poll passes) on `pollClock` and then
// `beside` (the same cycle's requests made by the other client) on `besideClock`, CPU seconds
// both: taking turns, the machine's changing load falls on both alike, and a burst of it spoils
// one cycle, not the figure. The stand-ins' bookkeeping runs untimed: `between` after the poll,
// `after` after the other client. The benchmark's own time is the poll's (register it with
// UseManualTime()). Nothing when no cycle ran.
template <typename Poll, typename Between, typename Beside, typename After>
std::optional<CycleFigures> timeCycles(benchmark::State& state, qsizetype passesPerCycle,
                                       const CpuClock& pollClock, Poll&& poll, Between&& between,
                                       const CpuClock& besideClock, Beside&& beside, After&& after)
{
    std::vector<double> pollCycles;
    std::vector<double> besideCycles;
    for (auto _ : state) {
        const double started = pollClock();
        poll();
        const double pollSeconds = pollClock() - started;
        between();
        const double besideStarted = besideClock();
        beside();
        const double besideSeconds = besideClock() - besideStarted;
        after();
        state.SetIterationTime(pollSeconds);
        pollCycles.push_back(pollSeconds / double(passesPerCycle));
        besideCycles.push_back(besideSeconds / double(passesPerCycle));
    }
    if (pollCycles.empty()) {
        return std::nullopt;
    }
    const CycleFigures figures{median(pollCycles), median(besideCycles),
                               qint64(pollCycles.size()) * qint64(passesPerCycle)};
    state.counters["poll_us"] = figures.pollSecondsPerPass * 1e6;
    state.counters["beside_us"] = figures.besideSecondsPerPass * 1e6;
    return figures;
}

struct Figures : CycleFigures {
    double requestsPerPass = 0;
    double publicationsPerPass = 0;
};
std::optional<Figures> figures;

// One pass's requests again with Qt's own client, each a plain GET of the same URL on the same
// servers (the poll loop sleeps meanwhile), one after the other with one access manager.
void accessManagerPass(QNetworkAccessManager& manager, const QList<QUrl>& pass)
{
    for (const QUrl& url : pass) {
        QNetworkReply* reply = manager.get(QNetworkRequest(url));
        while (!reply->isFinished()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        benchmark::DoNotOptimize(reply->readAll());
        delete reply;
    }
}

// Each iteration is one cycle of poll passes and then the same requests with Qt's client, so that
// the machine's changing load falls on both alike. Both are timed on every thread but the
// stand-ins' (the access manager makes its requests on a thread of its own).
void pollPassBesideAccessManager(benchmark::State& state)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    // The first pass registered the device. The next six make one cycle of the steady state (the
    // device list comes once in it); they also open the access manager's connections.
    QList<QList<QUrl>> cycle;
    rig->takeRequests();
    for (int pass = 0; pass < 6; ++pass) {
        rig->runPasses(1);
        cycle.append(rig->takeRequests());
        accessManagerPass(manager, cycle.last());
        rig->takeRequests();
    }

    const qint64 publicationsBefore = rig->publications;
    qint64 requests = 0;
    const CpuClock programClock = [] { return rig->programCpuSeconds(); };
    const std::optional<CycleFigures> cycles = timeCycles(
        state, cycle.size(), programClock,
        [&] {
            rig->runPasses(int(cycle.size()));
            // What the application's event loop does between events (nothing here runs one).
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        },
        [&] { requests += rig->takeRequests().size(); }, programClock,
        [&] {
            for (const QList<QUrl>& pass : cycle) {
                accessManagerPass(manager, pass);
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        },
        [] { rig->takeRequests(); });
    if (!cycles) {
        return;
    }
    const double passes = double(cycles->passes);
    figures = Figures{*cycles, double(requests) / passes,
                      double(rig->publications - publicationsBefore) / passes};
    state.counters["requests"] = figures->requestsPerPass;
    state.counters["changed"] = figures->publicationsPerPass;
}
BENCHMARK(pollPassBesideAccessManager)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(40);

struct TlsFigures : CycleFigures {
    double handshakesPerPass = 0;
};
std::optional<TlsFigures> tlsFigures;

// The same pass with the bridge served over TLS, as the hosted bridge is, beside the same requests
// made with one access manager that keeps its connections. The stand-in counts the TLS handshakes:
// in steady state a pass should make none.
void pollPassOverTlsBesideAccessManager(benchmark::State& state)
{
    const test::TrustedTestCertificate trust;
    PollRig tlsRig(true);
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    // One cycle of the steady state, as above; it also opens the access manager's connections.
    QList<QList<QUrl>> cycle;
    tlsRig.takeRequests();
    for (int pass = 0; pass < 6; ++pass) {
        tlsRig.runPasses(1);
        cycle.append(tlsRig.takeRequests());
        accessManagerPass(manager, cycle.last());
        tlsRig.takeRequests();
    }

    int handshakes = 0;
    int acceptedBefore = tlsRig.bridgeConnectionsAccepted();
    int managerAcceptedBefore = 0;
    const CpuClock programClock = [&] { return tlsRig.programCpuSeconds(); };
    const std::optional<CycleFigures> cycles = timeCycles(
        state, cycle.size(), programClock,
        [&] {
            tlsRig.runPasses(int(cycle.size()));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        },
        [&] {
            handshakes += tlsRig.bridgeConnectionsAccepted() - acceptedBefore;
            tlsRig.takeRequests();
            managerAcceptedBefore = tlsRig.bridgeConnectionsAccepted();
        },
        programClock,
        [&] {
            for (const QList<QUrl>& pass : cycle) {
                accessManagerPass(manager, pass);
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        },
        [&] {
            if (tlsRig.bridgeConnectionsAccepted() != managerAcceptedBefore) {
                state.SkipWithError("the access manager opened a new connection in steady state");
            }
            tlsRig.takeRequests();
            acceptedBefore = tlsRig.bridgeConnectionsAccepted();
        });
    if (!cycles) {
        return;
    }
    tlsFigures = TlsFigures{*cycles, double(handshakes) / double(cycles->passes)};
    state.counters["handshakes"] = tlsFigures->handshakesPerPass;
}
BENCHMARK(pollPassOverTlsBesideAccessManager)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(40);

// ---- With the main window open ------------------------------------------------------------------
// In the program the poll loop lives with the main window, so every publication of a pass reaches
// its views. Here the window's content shows Home at the size the program opens it (painted
// offscreen) over a coordinator whose bridge answers over TLS, as the hosted one does, and a pass
// ends once the window has done its share (rebuilds, layout, painting); it is timed on every
// thread but the stand-ins'. Its floor is the least the same exchanges can cost: one plain
// event-loop socket per server (TLS to the bridge), kept open, sending each request as it was sent
// and reading each answer's JSON with QJsonDocument. The floor runs in a process of its own (this
// program started again as the floor client), where no window, coordinator or stand-in shares its
// caches and heap, and is timed as the measured side is: the CPU time of every thread of its
// process.

class KeptAliveClient {
public:
    QJsonDocument exchange(const Exchange& exchange)
    {
        QTcpSocket& socket = connectionTo(exchange.url);
        QByteArray request =
            exchange.method + ' ' + exchange.url.path(QUrl::FullyEncoded).toLatin1();
        if (exchange.url.hasQuery()) {
            request += '?' + exchange.url.query(QUrl::FullyEncoded).toLatin1();
        }
        request += " HTTP/1.1\r\nHost: " + exchange.url.authority().toLatin1() +
                   "\r\nAccept: application/json\r\n";
        if (exchange.authorization) {
            request += "Authorization: " + *exchange.authorization + "\r\n";
        }
        if (exchange.method != "GET") {
            request += "Content-Length: 0\r\n";
        }
        request += "\r\n";
        socket.write(request);
        return QJsonDocument::fromJson(reply(socket));
    }

    int connections() const { return m_connections; }

private:
    QTcpSocket& connectionTo(const QUrl& url)
    {
        std::unique_ptr<QTcpSocket>& socket = m_sockets[url.port()];
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            const bool tls = url.scheme() == QLatin1String("https");
            if (tls) {
                auto secure = std::make_unique<QSslSocket>();
                secure->connectToHostEncrypted(url.host(), quint16(url.port()));
                socket = std::move(secure);
            } else {
                socket = std::make_unique<QTcpSocket>();
                socket->connectToHost(QHostAddress::LocalHost, quint16(url.port()));
            }
            const auto ready = [&] {
                return socket->state() == QAbstractSocket::ConnectedState &&
                       (!tls || static_cast<QSslSocket*>(socket.get())->isEncrypted());
            };
            while (!ready()) {
                if (socket->state() == QAbstractSocket::UnconnectedState) {
                    throw std::runtime_error("the floor could not connect");
                }
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            ++m_connections;
        }
        return *socket;
    }

    // The body of one answer with a Content-Length.
    static QByteArray reply(QTcpSocket& socket)
    {
        QByteArray buffer;
        qsizetype headerEnd = -1;
        qsizetype length = -1;
        for (;;) {
            buffer += socket.readAll();
            if (headerEnd < 0 && (headerEnd = buffer.indexOf("\r\n\r\n")) >= 0) {
                for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
                    const qsizetype colon = line.indexOf(':');
                    if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
                        length = line.mid(colon + 1).trimmed().toLongLong();
                    }
                }
                if (length < 0) {
                    throw std::runtime_error("an answer without Content-Length");
                }
            }
            if (headerEnd >= 0 && buffer.size() >= headerEnd + 4 + length) {
                return buffer.mid(headerEnd + 4, length);
            }
            if (socket.state() != QAbstractSocket::ConnectedState) {
                throw std::runtime_error("the connection closed before the answer");
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    std::map<int, std::unique_ptr<QTcpSocket>> m_sockets;
    int m_connections = 0;
};

// The floor client's process is told the exchanges one a line, "<method> <url> [<authorization>]";
// on each line "run" it makes them all and answers "<CPU seconds> <connections opened>", the CPU
// time of its process while it made them. It ends with its input.
constexpr char floorClientArgument[] = "--floor-client";

QByteArray exchangeLine(const Exchange& exchange)
{
    QByteArray line = exchange.method + ' ' + exchange.url.toEncoded();
    if (exchange.authorization) {
        line += ' ' + *exchange.authorization;
    }
    return line + '\n';
}

Exchange parseExchangeLine(const QByteArray& line)
{
    const qsizetype method = line.indexOf(' ');
    if (method <= 0) {
        throw std::runtime_error("an exchange without a method: " + line.toStdString());
    }
    const qsizetype url = line.indexOf(' ', method + 1);
    Exchange exchange{
        line.left(method),
        QUrl::fromEncoded(line.mid(method + 1, url < 0 ? -1 : url - method - 1), QUrl::StrictMode),
        std::nullopt};
    if (!exchange.url.isValid() || exchange.url.isRelative()) {
        throw std::runtime_error("an exchange without an absolute URL: " + line.toStdString());
    }
    if (url >= 0) {
        exchange.authorization = line.mid(url + 1);
    }
    return exchange;
}

// The floor client's process: nothing in it but the client and Qt's core.
int runFloorClient(int& argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const test::TrustedTestCertificate trust;
    KeptAliveClient client;
    QList<Exchange> cycle;
    try {
        for (std::string line; std::getline(std::cin, line);) {
            if (line != "run") {
                cycle.append(parseExchangeLine(QByteArray::fromStdString(line)));
                continue;
            }
            const double started = varrow::bench::processCpuSeconds();
            for (const Exchange& exchange : cycle) {
                benchmark::DoNotOptimize(client.exchange(exchange));
            }
            const double spent = varrow::bench::processCpuSeconds() - started;
            std::printf("%.9f %d\n", spent, client.connections());
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "floor client: %s\n", error.what());
        return 1;
    }
    return 0;
}

// This program started again as the floor client of one cycle's exchanges.
class FloorClientProcess {
public:
    explicit FloorClientProcess(const QList<QList<Exchange>>& cycle)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QString::fromLatin1(floorClientArgument)});
        for (const QList<Exchange>& pass : cycle) {
            for (const Exchange& exchange : pass) {
                m_process.write(exchangeLine(exchange));
            }
        }
    }

    ~FloorClientProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    FloorClientProcess(const FloorClientProcess&) = delete;
    FloorClientProcess& operator=(const FloorClientProcess&) = delete;

    // Makes the cycle's exchanges once; false when the client failed or did not answer.
    bool run()
    {
        m_process.write("run\n");
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(60'000)) {
                return false;
            }
        }
        const QList<QByteArray> answer = m_process.readLine().trimmed().split(' ');
        bool secondsRead = false;
        bool connectionsRead = false;
        const double seconds = answer.value(0).toDouble(&secondsRead);
        const int connections = answer.value(1).toInt(&connectionsRead);
        if (answer.size() != 2 || !secondsRead || !connectionsRead) {
            return false;
        }
        m_cpuSeconds += seconds;
        m_connections = connections;
        return true;
    }

    // The CPU time of its process while it made the exchanges, all runs so far.
    double cpuSeconds() const { return m_cpuSeconds; }
    int connections() const { return m_connections; }

private:
    QProcess m_process;
    double m_cpuSeconds = 0;
    int m_connections = 0;
};

// What the window does after a pass: queued rebuilds, deletions, layout and painting.
void letTheWindowCatchUp()
{
    varrow::bench::deliverUntilQuiet();
}

// The main window's content on Home at the size the program opens it, shown and settled (the
// cards below the first frame come within a second of it).
class HomeWindow {
public:
    explicit HomeWindow(VarrowAppModel& model)
        : m_view(model, true, PriorityPanelMakers::standard(),
                 std::make_shared<platform::InMemoryUserDefaults>())
    {
        m_view.resize(1040, 720);
        m_view.show();
        QEventLoop settling;
        QTimer::singleShot(std::chrono::milliseconds(1500), &settling, &QEventLoop::quit);
        settling.exec();
    }

    ContentView& view() { return m_view; }

private:
    ContentView m_view;
};

struct WindowFigures : CycleFigures {
    double publicationsPerPass = 0;
    int floorConnections = 0;
    double standInSecondsPerPass = 0; // while the coordinator polled
};
std::optional<WindowFigures> windowFigures;

// Each iteration is one cycle of six passes with the window open, timed on every thread but the
// stand-ins', then the same exchanges made by the minimal client in its own process, timed on every
// thread of that process.
void pollPassWithWindowBesideMinimalClient(benchmark::State& state)
{
    const test::TrustedTestCertificate trust;
    PollRig tlsRig(true);
    HomeWindow window(*tlsRig.model);
    QList<QList<Exchange>> cycle;
    tlsRig.takeExchanges();
    for (int pass = 0; pass < 6; ++pass) {
        tlsRig.runPasses(1);
        letTheWindowCatchUp();
        cycle.append(tlsRig.takeExchanges());
    }
    // Once before measuring: the client opens its connections and pages in what it uses.
    FloorClientProcess client(cycle);
    if (!client.run()) {
        state.SkipWithError("the floor client failed");
        return;
    }
    tlsRig.takeExchanges();

    const qint64 publicationsBefore = tlsRig.publications;
    double standInSeconds = 0;
    const std::optional<CycleFigures> cycles = timeCycles(
        state, cycle.size(), [&] { return tlsRig.programCpuSeconds(); },
        [&] {
            const double standInBefore = tlsRig.standInCpuSeconds();
            for (qsizetype pass = 0; pass < cycle.size(); ++pass) {
                tlsRig.runPasses(1);
                letTheWindowCatchUp();
            }
            standInSeconds += tlsRig.standInCpuSeconds() - standInBefore;
        },
        [&] { tlsRig.takeExchanges(); }, [&] { return client.cpuSeconds(); },
        [&] {
            if (!client.run()) {
                state.SkipWithError("the floor client failed");
            }
        },
        [&] { tlsRig.takeExchanges(); });
    if (!cycles || state.error_occurred()) {
        return;
    }
    windowFigures = WindowFigures{
        *cycles, double(tlsRig.publications - publicationsBefore) / double(cycles->passes),
        client.connections(), standInSeconds / double(cycles->passes)};
    state.counters["changed"] = windowFigures->publicationsPerPass;
}
BENCHMARK(pollPassWithWindowBesideMinimalClient)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(40);

// ---- Memory while lists change ------------------------------------------------------------------
// The window on Home, with the remembered permissions pinned first, through many passes in each of
// which both lists change: the activity (a new event at the top, the oldest leaves) and the
// remembered permissions (one grant, with its "Revoke" button, replaced).
// The sleep between passes is released at once. Resident memory after 10,000 passes against after
// 100: whatever each changing pass leaves behind shows as growth.

qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

qint64 heapKilobytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64((info.uordblks + info.hblkhd) / 1024);
}

// The runner's activity and the bridge's grants as they stand at pass `pass`.
void scriptChangingLists(LocalRunnerFixture& runner, FakeControlPlane& bridge, int pass)
{
    QJsonArray events;
    for (int index = 0; index < 20; ++index) {
        events.append(securityEvent(pass + index));
    }
    runner.server().setReply(
        "GET", QStringLiteral("/api/v1/app/activity"),
        jsonReply(
            {{"type", "varrow.security-activity"},
             {"generatedAt", "2026-03-04T05:07:00Z"},
             {"deviceId", deviceID},
             {"events", events},
             {"page",
              QJsonObject{{"limit", 100}, {"matched", 20}, {"returned", 20}, {"truncated", false}}},
             {"coverage", QJsonObject{{"complete", true}, {"notYetProjected", QJsonArray{}}}}}));
    bridge.setJsonReply(
        "GET", QStringLiteral("/v1/device/capability-grants"),
        QJsonObject{{"grants", QJsonArray{test::capabilityGrantDocument("g-1"),
                                          test::capabilityGrantDocument(
                                              QStringLiteral("g-%1").arg(pass + 2))}}});
}

struct MemoryFigures {
    qint64 residentAfterFirst = 0;
    qint64 residentAfterLast = 0;
    qint64 heapAfterFirst = 0;
    qint64 heapAfterLast = 0;
    int first = 0;
    int last = 0;
};
std::optional<MemoryFigures> memoryFigures;

void memoryWithAChangeEachPass(benchmark::State& state)
{
    constexpr int first = 100;
    constexpr int last = 10'000;
    HomeWindow window(*rig->model);
    // The remembered permissions pinned first on Home, so that both changing lists are in sight.
    using C = VarrowHomeDashboardComponent;
    window.view().layoutStore()->togglePin(C::rememberedPermissions);
    window.view().layoutStore()->movePinnedComponent(C::rememberedPermissions, -100);
    letTheWindowCatchUp();
    MemoryFigures figures{0, 0, 0, 0, first, last};
    for (auto _ : state) {
        for (int pass = 1; pass <= last; ++pass) {
            rig->script([pass](LocalRunnerFixture& runner, FakeControlPlane& bridge) {
                scriptChangingLists(runner, bridge, pass);
            });
            rig->runPasses(1);
            letTheWindowCatchUp();
            rig->takeExchanges();
            if (pass == first) {
                figures.residentAfterFirst = residentKilobytes();
                figures.heapAfterFirst = heapKilobytes();
            }
        }
        figures.residentAfterLast = residentKilobytes();
        figures.heapAfterLast = heapKilobytes();
    }
    rig->script([](LocalRunnerFixture& runner, FakeControlPlane& bridge) {
        scriptRunner(runner.server());
        scriptBridge(bridge);
    });
    memoryFigures = figures;
    state.counters["rss_first_kB"] = double(figures.residentAfterFirst);
    state.counters["rss_last_kB"] = double(figures.residentAfterLast);
}
BENCHMARK(memoryWithAChangeEachPass)->Unit(benchmark::kMillisecond)->Iterations(1);

void printWindowFigures()
{
    if (windowFigures) {
        std::printf("poll pass with the window on Home and the bridge over TLS: CPU of every "
                    "thread but the stand-ins', minimal client in a process of its own: CPU of "
                    "every thread of that process (medians over cycles of six passes; %.1f "
                    "publications per pass; the client opened %d connections; the stand-ins "
                    "spent %.0f us per pass on their own thread, counted on neither side)\n",
                    windowFigures->publicationsPerPass, windowFigures->floorConnections,
                    windowFigures->standInSecondsPerPass * 1e6);
        ::bench::printRatio("poll-pass-window", windowFigures->pollSecondsPerPass * 1e6,
                            windowFigures->besideSecondsPerPass * 1e6, 2, "us CPU");
    }
    if (memoryFigures) {
        const MemoryFigures& m = *memoryFigures;
        std::printf("memory with a changing list: resident %lld kB after %d passes, %lld kB after "
                    "%d; heap in use %lld kB, %lld kB (%.2f kB per pass)\n",
                    static_cast<long long>(m.residentAfterFirst), m.first,
                    static_cast<long long>(m.residentAfterLast), m.last,
                    static_cast<long long>(m.heapAfterFirst),
                    static_cast<long long>(m.heapAfterLast),
                    double(m.residentAfterLast - m.residentAfterFirst) / double(m.last - m.first));
        ::bench::printRatio("memory-changing-lists", double(m.residentAfterLast),
                            double(m.residentAfterFirst), 1.05, "kB");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], floorClientArgument) == 0) {
        return runFloorClient(argc, argv);
    }
    QApplication application(argc, argv);
    ui::applyApplicationTheme(application);
    {
        PollRig pollRig;
        rig = &pollRig;
        const bool ran = ::bench::runBenchmarks(argc, argv);
        rig = nullptr;
        if (!ran) {
            return 1;
        }
    }
    if (figures) {
        std::printf("poll pass %.0f us CPU, QNetworkAccessManager %.0f us CPU (every thread but "
                    "the stand-ins'; medians over cycles of six passes; %.1f requests and %.1f "
                    "publications of the coordinator per pass)\n",
                    figures->pollSecondsPerPass * 1e6, figures->besideSecondsPerPass * 1e6,
                    figures->requestsPerPass, figures->publicationsPerPass);
        ::bench::printComparison("poll-pass", figures->pollSecondsPerPass * 1e6,
                                 figures->besideSecondsPerPass * 1e6, "us CPU",
                                 "QNetworkAccessManager");
    }
    if (tlsFigures) {
        ::bench::printComparison("poll-pass-tls", tlsFigures->pollSecondsPerPass * 1e6,
                                 tlsFigures->besideSecondsPerPass * 1e6, "us CPU",
                                 "QNetworkAccessManager keeping its connections; bridge over TLS");
        std::printf("ratio poll-pass-tls-handshakes %.2f (target ≤ 0) TLS handshakes per pass in "
                    "steady state, %.0f in %lld passes\n",
                    tlsFigures->handshakesPerPass,
                    tlsFigures->handshakesPerPass * double(tlsFigures->passes),
                    static_cast<long long>(tlsFigures->passes));
    }
    printWindowFigures();
    return 0;
}
