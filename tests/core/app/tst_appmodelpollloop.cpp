/*
 * Tests VarrowAppModel's polling loop, monitorControlRequests, and the refresh methods it calls,
 * with AppModelHarness fakes whose scripts record each source they are asked for. Per these tests,
 * one pass asks the runner sources and then the bridge, then sleeps on h.sleeper for the given
 * interval, or for idleWait when no runner is worth asking. Cancellation, a sign-in, new token
 * files, runner health or a publication ends that wait. Each loop test scripts its sources before
 * h.make(), waits with QTRY_COMPARE until a sleep is pending, releases the sleeper for each
 * further pass and cancels at the end. The later tests call single refreshers to check throttling,
 * sorting, failures and announcements.
 */
#include "core/app/VarrowAppModel.h"
#include "core/hosted/BridgeError.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using namespace varrow::test;
using namespace std::chrono_literals;

namespace {

// One runner failure shared by every failing runner script; no test inspects its contents.
const LocalExecutionPolicyControlError runnerDown =
    LocalExecutionPolicyControlError::invalidResponse();

PermissionCapability capability(const QString& id, const QString& title)
{
    PermissionCapability result;
    result.id = id;
    result.title = title;
    return result;
}

// Only name and identifier are set, the two fields deviceOrder prints.
HostedDevice device(const QString& name, const QString& id)
{
    HostedDevice result;
    result.displayName = name;
    result.deviceId = id;
    return result;
}

MonitoringObservation observation(const QString& id)
{
    MonitoringObservation result;
    result.observationID = id;
    result.summary = QStringLiteral("Found ") + id + QLatin1Char('.');
    return result;
}

// One "name/identifier" string per device, in published order.
QStringList deviceOrder(const QList<HostedDevice>& devices)
{
    QStringList order;
    for (const HostedDevice& d : devices) {
        order.append(d.displayName + QLatin1Char('/') + d.deviceId);
    }
    return order;
}

// Every runner and bridge source of the refreshers failing, each appending its name to `order`
// (and calling `also`, when given, as it is asked).
void recordSources(AppModelHarness& h, QStringList& order, std::function<void()> also = {})
{
    // order is captured by reference, so the caller's list must outlive every script the harness
    // may still call; also is captured by value and runs after each name is appended.
    const auto record = [&order, also](const char* source) {
        order << QLatin1String(source);
        if (also) {
            also();
        }
    };
    // The restart request answers with no request instead of failing; this is the one runner
    // source of recordSources that succeeds, and recordSilentRunner replaces it.
    h.restart->takeRestartRequestScript.setStanding([record] {
        record("restart");
        return std::optional<VarrowNubelRestartRequest>();
    });
    h.presentation->toolLibraryScript.setStanding([record]() -> VarrowPresentationEnvelope {
        record("toolLibrary");
        throw runnerDown;
    });
    h.deviceContext->contextScript.setStanding([record]() -> DeviceContext {
        record("deviceContext");
        throw runnerDown;
    });
    h.permissions->capabilitiesScript.setStanding([record]() -> PermissionCapabilitiesList {
        record("capabilities");
        throw runnerDown;
    });
    h.permissions->policiesScript.setStanding([record]() -> PermissionPolicyList {
        record("policies");
        throw runnerDown;
    });
    h.permissions->bindingsScript.setStanding([record]() -> PermissionFolderBindingList {
        record("bindings");
        throw runnerDown;
    });
    h.activity->activityScript.setStanding([record]() -> SecurityEventProjection {
        record("activity");
        throw runnerDown;
    });
    // Devices fail with a bridge error, not a runner error, because the device list comes from the
    // bridge.
    h.bridge->devicesScript.setStanding([record]() -> QList<HostedDevice> {
        record("devices");
        throw BridgeError::invalidResponse();
    });
    h.monitoring->briefScript.setStanding([record]() -> MonitoringBrief {
        record("brief");
        throw runnerDown;
    });
}

// Every runner source of the pass, in its order, with monitoring on.
const QStringList runnerSources{"restart",  "toolLibrary", "deviceContext", "capabilities",
                                "policies", "bindings",    "activity",      "brief"};

// recordSources, with the restart request failing too: no runner answers.
void recordSilentRunner(AppModelHarness& h, QStringList& order)
{
    recordSources(h, order);
    // Only the restart script is replaced; it still appends "restart", so a pass records the same
    // names as runnerSources, but now every runner source fails.
    h.restart->takeRestartRequestScript.setStanding(
        [&order]() -> std::optional<VarrowNubelRestartRequest> {
            order << QStringLiteral("restart");
            throw runnerDown;
        });
}

// What the loop waits at most for a change while nothing it asks can change otherwise.
constexpr std::chrono::milliseconds idleWait = 10min;

} // namespace

class AppModelPollLoopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void passOrderFollowsTheSwitches();
    void cancellingDuringTheSleepEndsTheLoop();
    void passThatBringsNothingNewAnnouncesNothing();

    void withoutTokenFilesNothingIsAskedUntilTheyCome();
    void aRunnerNotStartedHereIsAskedAgainOnlyWithNewTokenFiles();
    void theProgramsOwnRunnerIsAskedOnEveryPass();
    void aSignInEndsTheWait();
    void thePassLooksOnceAndItsRunnerRequestsShareTheLook();

    void runnerDownKeepsEveryValueSilently();
    void permissionListsArePublishedTogetherOrNotAtAll();
    void capabilitiesAreSortedByTitleWithoutCase();
    void devicesAreSortedByNameThenIdentifier();
    void deviceListIsThrottled();
    void sameDeviceListMovesOnlyItsLoadTime();
    void failedDeviceFetchKeepsTheListAndMarksItDegraded();
    void deviceListNeedsAnAccessToken();
    void deviceListWaitsForTheCredentialStore();
    void observationsAreAnnouncedOnce();
    void monitoringOffLeavesTheBriefAlone();
    void securityActivityAsksForOneHundredEvents();
    void invalidToolLibraryIsNotPublished();
};

void AppModelPollLoopTest::passOrderFollowsTheSwitches()
{
    // Signed in, awaiting a connection.
    AppModelHarness h;
    QStringList order;
    recordSources(h, order);
    h.bridge->createDeviceSessionScript.setStanding([&order]() -> DeviceSession {
        order << QStringLiteral("bridge");
        throw BridgeError::invalidResponse();
    });
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    // Monitoring and the connection are both switched off before make, so the first pass asks
    // neither the brief nor the bridge.
    DeviceMetadata metadata = h.metadataStore->load();
    metadata.monitoringEnabled = false;
    metadata.gptConnectionEnabled = false;
    h.metadataStore->stored = metadata;
    h.make();
    h.probe().setLifecycle(LifecycleState::awaitingConnection());

    const async::CancellationToken cancellation;
    // pendingCount reaching 1 means the first pass is done and the loop sleeps.
    QCoro::Task<void> loop = h.model().monitorControlRequests(5s, cancellation);
    QTRY_COMPARE(h.sleeper.pendingCount(), 1);
    QCOMPARE(order, QStringList({"restart", "toolLibrary", "deviceContext", "capabilities",
                                 "policies", "bindings", "activity", "devices"}));
    // The sleep is the 5s interval, not idleWait: the restart request answered, even though every
    // other runner source failed.
    QCOMPARE(h.sleeper.durations(), QList<std::chrono::milliseconds>({5s}));

    // Monitoring on adds the brief on the next pass; the connection adds the bridge poll after it.
    metadata.monitoringEnabled = true;
    metadata.gptConnectionEnabled = true;
    h.probe().setMetadata(metadata);
    order.clear();
    // Releasing the pending sleep starts the next pass; a second recorded duration shows that pass
    // has finished.
    QVERIFY(h.sleeper.release(5s));
    QTRY_COMPARE(h.sleeper.durations().size(), 2);
    QCOMPARE(order,
             QStringList({"restart", "toolLibrary", "deviceContext", "capabilities", "policies",
                          "bindings", "activity", "devices", "brief", "bridge"}));
    // The failing createDeviceSession leaves the control channel degraded.
    QCOMPARE(h.model().controlChannelStatus().kind(), ControlChannelStatus::Kind::degraded);

    // Signed out, the bridge poll only sets its status, and the device list reads nothing.
    h.probe().setLifecycle(LifecycleState::signedOut());
    order.clear();
    QVERIFY(h.sleeper.release(5s));
    QTRY_COMPARE(h.sleeper.durations().size(), 3);
    QCOMPARE(order, QStringList({"restart", "toolLibrary", "deviceContext", "capabilities",
                                 "policies", "bindings", "activity", "brief"}));
    // Signed out, the status becomes signInRequired and the device list is marked degraded without
    // asking the bridge.
    QCOMPARE(h.model().controlChannelStatus(), ControlChannelStatus::signInRequired());
    QVERIFY(h.model().hostedDevicesDegraded());

    // Cancelling ends the loop, so awaiting the task returns.
    cancellation.cancel();
    test::await(std::move(loop));
}

void AppModelPollLoopTest::cancellingDuringTheSleepEndsTheLoop()
{
    AppModelHarness h;
    QStringList order;
    recordSources(h, order);
    h.make();
    const async::CancellationToken cancellation;
    QCoro::Task<void> loop = h.model().monitorControlRequests(5s, cancellation);
    QTRY_COMPARE(h.sleeper.pendingCount(), 1);
    // Cancelled during the sleep, the loop ends without another pass: order stays empty and no
    // second sleep is recorded.
    order.clear();
    cancellation.cancel();
    test::await(std::move(loop));
    QVERIFY(order.isEmpty());
    QCOMPARE(h.sleeper.durations().size(), 1);

    // Cancelled before it starts: no pass at all.
    test::await(h.model().monitorControlRequests(5s, cancellation));
    QVERIFY(order.isEmpty());
}

void AppModelPollLoopTest::passThatBringsNothingNewAnnouncesNothing()
{
    // Signed in and paired; every source answers the same on every pass.
    AppModelHarness h;
    h.storePairedState();
    // Read by reference on each call, so changing it between passes changes what the device
    // context returns.
    qint64 notesRevision = 1;
    h.restart->takeRestartRequestScript.setStanding(
        [] { return std::optional<VarrowNubelRestartRequest>(); });
    // Every other source answers; each gives the same answer on every pass, so a second pass finds
    // nothing new.
    h.presentation->toolLibraryScript.setStanding(
        []() -> VarrowPresentationEnvelope { throw runnerDown; });
    h.deviceContext->contextScript.setStanding([&notesRevision] {
        DeviceContext context;
        context.revision = notesRevision;
        return context;
    });
    h.permissions->capabilitiesScript.setStanding([] {
        PermissionCapabilitiesList list;
        list.capabilities = {capability(QStringLiteral("files.read"), QStringLiteral("Read"))};
        return list;
    });
    h.permissions->policiesScript.setStanding([] { return PermissionPolicyList(); });
    h.permissions->bindingsScript.setStanding([] { return PermissionFolderBindingList(); });
    h.activity->activityScript.setStanding([] { return SecurityEventProjection(); });
    h.bridge->devicesScript.setStanding(
        [] { return QList<HostedDevice>{device(QStringLiteral("a"), QStringLiteral("1"))}; });
    h.monitoring->briefScript.setStanding([] {
        MonitoringBrief brief;
        brief.observations = {observation(QStringLiteral("o1"))};
        return brief;
    });
    // The bridge scripts answer with empty lists so that, paired, the control channel reaches
    // ready.
    h.bridge->registerDeviceScript.setStanding([] {});
    h.bridge->controlRequestsScript.setStanding([] { return QList<IncomingControlRequest>(); });
    h.bridge->capabilityGrantsScript.setStanding([] { return QList<CapabilityGrantRecord>(); });
    h.bridge->emergencyAuthorityRequestsScript.setStanding(
        [] { return QList<EmergencyAuthorityRequest>(); });
    h.bridge->emergencyAuthoritiesScript.setStanding([] { return QList<EmergencyAuthority>(); });
    h.bridge->emergencyInvocationsScript.setStanding([] { return QList<EmergencyInvocation>(); });
    h.make();
    h.probe().setLifecycle(LifecycleState::paired());

    const async::CancellationToken cancellation;
    QCoro::Task<void> loop = h.model().monitorControlRequests(5s, cancellation);
    QTRY_COMPARE(h.sleeper.pendingCount(), 1);
    QVERIFY(h.model().deviceContext());
    QCOMPARE(h.model().controlChannelStatus(), ControlChannelStatus::ready());

    // The views redraw on every announcement; a pass with nothing new makes none.
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    QVERIFY(h.sleeper.release());
    QTRY_COMPARE(h.sleeper.durations().size(), 2);
    // No changed signal: values equal to those already held are not announced again.
    QCOMPARE(changed.count(), 0);

    // One value that changed is announced once.
    notesRevision = 2;
    QVERIFY(h.sleeper.release());
    QTRY_COMPARE(h.sleeper.durations().size(), 3);
    // Only the device context differs, and it yields exactly one changed signal.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(h.model().deviceContext()->revision, 2);

    cancellation.cancel();
    test::await(std::move(loop));
}

void AppModelPollLoopTest::withoutTokenFilesNothingIsAskedUntilTheyCome()
{
    // Signed out, and no runner has written its token files: a new user of a copy without local
    // protection.
    AppModelHarness h;
    QStringList order;
    recordSources(h, order);
    // Empty token files: the pass looks once and asks no source.
    h.runnerTokens->files = {};
    h.make();
    const qsizetype vaultCalls = h.vault->calls.size();

    const async::CancellationToken cancellation;
    QCoro::Task<void> loop = h.model().monitorControlRequests(5s, cancellation);
    QTRY_COMPARE(h.sleeper.pendingCount(), 1);
    // One look at the token files, nothing asked of the runner, nothing read from the vault; then
    // a wait for a change instead of the interval.
    QVERIFY(order.isEmpty());
    QCOMPARE(h.vault->calls.size(), vaultCalls);
    QCOMPARE(h.runnerTokens->looks, 1);
    // The fake reports one watch on the token files while the loop waits for a change.
    QCOMPARE(h.runnerTokens->watching(), 1);
    QCOMPARE(h.sleeper.durations(), QList<std::chrono::milliseconds>({idleWait}));
    QVERIFY(h.model().hostedDevicesDegraded());

    // A runner starts, whoever started it, and writes its files: the next pass asks it, and while
    // it answers the loop keeps to its interval.
    h.runnerTokens->writeAfresh();
    h.runnerTokens->announceChange();
    QTRY_COMPARE(h.sleeper.durations().size(), 2);
    QCOMPARE(order, runnerSources);
    QCOMPARE(h.sleeper.durations().last(), 5s);
    QCOMPARE(h.runnerTokens->looks, 2);
    order.clear();
    QVERIFY(h.sleeper.release(5s));
    QTRY_COMPARE(h.sleeper.durations().size(), 3);
    QCOMPARE(order, runnerSources);

    // Ending the loop ends a wait for a change as it ends the interval.
    h.runnerTokens->files = {};
    QVERIFY(h.sleeper.release(5s));
    QTRY_COMPARE(h.sleeper.durations().size(), 4);
    QCOMPARE(h.sleeper.durations().last(), idleWait);
    cancellation.cancel();
    test::await(std::move(loop));
    QCOMPARE(h.sleeper.pendingCount(), 0);
}

// A runner that ended (or one this program did not start) leaves its token files behind: asked
// once, it is asked again only when the files are new.
void AppModelPollLoopTest::aRunnerNotStartedHereIsAskedAgainOnlyWithNewTokenFiles()
{
    AppModelHarness h;
    QStringList order;
    // Every runner source fails, so after asking them once the loop waits for idleWait instead of
    // the interval.
    recordSilentRunner(h, order);
    h.make();
    const async::CancellationToken cancellation;
    QCoro::Task<void> loop = h.model().monitorControlRequests(5s, cancellation);
    QTRY_COMPARE(h.sleeper.pendingCount(), 1);
    QCOMPARE(order, runnerSources);
    QCOMPARE(h.sleeper.durations(), QList<std::chrono::milliseconds>({idleWait}));

    // Anything published ends the wait; the same files are not asked again.
    order.clear();
    // Publishing a brief ends the wait; the new pass looks at the files again (looks 2), finds
    // them unchanged and asks nothing.
    h.probe().setMonitoringBrief(MonitoringBrief());
    QTRY_COMPARE(h.sleeper.durations().size(), 2);
    QVERIFY(order.isEmpty());
    QCOMPARE(h.runnerTokens->looks, 2);
    QCOMPARE(h.sleeper.durations().last(), idleWait);

    // New files: a runner started; it is asked at once.
    h.runnerTokens->writeAfresh();
    h.runnerTokens->announceChange();
    QTRY_COMPARE(h.sleeper.durations().size(), 3);
    QCOMPARE(order, runnerSources);
    QCOMPARE(h.sleeper.durations().last(), idleWait);

    cancellation.cancel();
    test::await(std::move(loop));
}

// The runner this program runs is asked on every pass, answering or not; once it has ended, its
// files are asked once more and then left alone.
void AppModelPollLoopTest::theProgramsOwnRunnerIsAskedOnEveryPass()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs node");
    }
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    QStringList order;
    recordSilentRunner(h, order);
    h.make();
    // Launched through the model, this runner is the program's own: the loop asks it on every pass
    // although each source fails.
    h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    QVERIFY(h.model().runnerSupervisor().health().isRunning());
    // Counts only interval sleeps; idle waits use idleWait and are not counted.
    const auto passes = [&h] { return h.sleeper.durations().count(5s); };

    const async::CancellationToken cancellation;
    QCoro::Task<void> loop = h.model().monitorControlRequests(5s, cancellation);
    QTRY_COMPARE(passes(), 1);
    QCOMPARE(order, runnerSources);
    order.clear();
    QVERIFY(h.sleeper.release(5s));
    QTRY_COMPARE(passes(), 2);
    QCOMPARE(order, runnerSources);
    // No watch is made while the program's own runner is running.
    QCOMPARE(h.runnerTokens->watchesMade, 0);

    // After stopRunner, one more pass asks every source, then the loop falls back to an idle wait
    // with a watch in place.
    h.model().stopRunner();
    QVERIFY(!h.model().runnerSupervisor().health().isRunning());
    order.clear();
    QVERIFY(h.sleeper.release(5s));
    QTRY_COMPARE(h.sleeper.durations().count(idleWait), 1);
    QCOMPARE(order, runnerSources);
    QCOMPARE(h.runnerTokens->watching(), 1);

    // It starts again: its health ends the wait, and it is asked on every pass again.
    order.clear();
    // Relaunching ends the idle wait and removes the watch; the next pass asks every source and
    // sleeps the interval.
    h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
    QTRY_COMPARE(passes(), 3);
    QCOMPARE(order, runnerSources);
    QCOMPARE(h.runnerTokens->watching(), 0);

    cancellation.cancel();
    test::await(std::move(loop));
}

// Signed out, the loop waits; a sign-in ends the wait, and the signed-in passes keep to the
// interval.
void AppModelPollLoopTest::aSignInEndsTheWait()
{
    AppModelHarness h;
    // No token files and no access token in the vault: the first pass asks no bridge and the loop
    // waits idleWait.
    h.runnerTokens->files = {};
    h.bridge->devicesScript.setStanding(
        [] { return QList<HostedDevice>{device(QStringLiteral("a"), QStringLiteral("1"))}; });
    h.make();
    const async::CancellationToken cancellation;
    QCoro::Task<void> loop = h.model().monitorControlRequests(5s, cancellation);
    QTRY_COMPARE(h.sleeper.pendingCount(), 1);
    QCOMPARE(h.sleeper.durations(), QList<std::chrono::milliseconds>({idleWait}));
    QVERIFY(h.bridge->calls.isEmpty());

    // A sign-in stores its token, then moves the lifecycle on.
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    h.probe().setLifecycle(LifecycleState::awaitingConnection());
    QTRY_COMPARE(h.sleeper.durations().size(), 2);
    // The pass started by the lifecycle change fetches the device list once, publishes it, and the
    // wait returns to the interval.
    QCOMPARE(h.bridge->devicesScript.calls(), 1);
    QCOMPARE(h.model().hostedDevices().size(), 1);
    QVERIFY(!h.model().hostedDevicesDegraded());
    QCOMPARE(h.sleeper.durations().last(), 5s);

    cancellation.cancel();
    test::await(std::move(loop));
}

// Every request a pass makes to the runner runs while the pass's one look at the token files is
// kept; the bridge poll after them no longer holds it.
void AppModelPollLoopTest::thePassLooksOnceAndItsRunnerRequestsShareTheLook()
{
    AppModelHarness h;
    QStringList order;
    QList<bool> kept;
    // Records whether the pass's single look at the token files is still held when each source is
    // asked.
    const auto noteLook = [&h, &kept] { kept << h.runnerTokens->lookKept(); };
    recordSources(h, order, noteLook);
    h.bridge->createDeviceSessionScript.setStanding([noteLook]() -> DeviceSession {
        noteLook();
        throw BridgeError::invalidResponse();
    });
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    h.make();
    h.probe().setLifecycle(LifecycleState::awaitingConnection());

    const async::CancellationToken cancellation;
    QCoro::Task<void> loop = h.model().monitorControlRequests(5s, cancellation);
    QTRY_COMPARE(h.sleeper.pendingCount(), 1);
    QCOMPARE(h.runnerTokens->looks, 1);
    // The runner's sources with the device list among them, then the bridge poll.
    QCOMPARE(order, runnerSources.mid(0, 7) + QStringList({"devices", "brief"}));
    // Ten entries: nine sources asked with the look held, then createDeviceSession, last, without
    // it.
    QCOMPARE(kept, QList<bool>({true, true, true, true, true, true, true, true, true, false}));
    QVERIFY(!h.runnerTokens->lookKept());
    QVERIFY(h.sleeper.release(5s));
    QTRY_COMPARE(h.sleeper.durations().size(), 2);
    // Each pass takes a fresh look.
    QCOMPARE(h.runnerTokens->looks, 2);

    cancellation.cancel();
    test::await(std::move(loop));
}

void AppModelPollLoopTest::runnerDownKeepsEveryValueSilently()
{
    AppModelHarness h;
    QStringList order;
    recordSources(h, order);
    h.make();
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    // Each refresher runs alone against failing sources: no changed signal, no published value and
    // no message.
    test::await(h.model().refreshToolLibraryPresentation());
    test::await(h.model().refreshDeviceContext());
    test::await(h.model().refreshPermissionPolicyV2());
    test::await(h.model().refreshSecurityActivity());
    test::await(h.model().refreshMonitoringBrief());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!h.model().toolLibraryPresentation());
    QVERIFY(!h.model().deviceContext());
    QVERIFY(h.model().permissionCapabilities().isEmpty());
    QVERIFY(!h.model().securityActivity());
    QVERIFY(!h.model().monitoringBrief());
    QVERIFY(!h.model().message());

    DeviceContext context;
    context.revision = 7;
    // The queued answer publishes revision 7; the next refresh hits the standing failure and keeps
    // 7 without a message.
    h.deviceContext->contextScript.enqueue([context] { return context; });
    test::await(h.model().refreshDeviceContext());
    QCOMPARE(h.model().deviceContext()->revision, 7);
    test::await(h.model().refreshDeviceContext());
    QCOMPARE(h.model().deviceContext()->revision, 7);
    QVERIFY(!h.model().message());
}

void AppModelPollLoopTest::permissionListsArePublishedTogetherOrNotAtAll()
{
    AppModelHarness h;
    PermissionCapabilitiesList capabilities;
    capabilities.capabilities = {capability(QStringLiteral("files.read"), QStringLiteral("Read"))};
    PermissionPolicyList policies;
    policies.storeRevision = 3;
    h.permissions->capabilitiesScript.setStanding([capabilities] { return capabilities; });
    h.permissions->policiesScript.setStanding([policies] { return policies; });
    h.permissions->bindingsScript.setFailure(runnerDown);
    h.make();
    test::await(h.model().refreshPermissionPolicyV2());
    // Capabilities and policies answered, yet nothing is published because bindings failed.
    QVERIFY(h.model().permissionCapabilities().isEmpty());
    QVERIFY(!h.model().permissionPolicies());
    QVERIFY(!h.model().permissionFolderBindings());
    // All three were asked at once.
    QCOMPARE(h.permissions->calls.size(), 3);
    // The only argument of the first recorded call is the configured runner state directory.
    QCOMPARE(h.permissions->calls.first().arguments,
             QStringList({h.model().configuration().runnerStateDirectoryPath}));

    PermissionFolderBindingList bindings;
    bindings.storeRevision = 3;
    h.permissions->bindingsScript.setStanding([bindings] { return bindings; });
    test::await(h.model().refreshPermissionPolicyV2());
    QCOMPARE(h.model().permissionCapabilities().size(), 1);
    QCOMPARE(h.model().permissionPolicies()->storeRevision, 3);
    QCOMPARE(h.model().permissionFolderBindings()->storeRevision, 3);

    // A failing first fetch keeps what was published.
    h.permissions->capabilitiesScript.setFailure(runnerDown);
    test::await(h.model().refreshPermissionPolicyV2());
    QCOMPARE(h.model().permissionCapabilities().size(), 1);
}

void AppModelPollLoopTest::capabilitiesAreSortedByTitleWithoutCase()
{
    AppModelHarness h;
    PermissionCapabilitiesList list;
    list.capabilities = {capability(QStringLiteral("1"), QStringLiteral("beta")),
                         capability(QStringLiteral("2"), QStringLiteral("Alpha")),
                         capability(QStringLiteral("3"), QStringLiteral("alpha"))};
    h.permissions->capabilitiesScript.setStanding([list] { return list; });
    h.permissions->policiesScript.setStanding([] { return PermissionPolicyList(); });
    h.permissions->bindingsScript.setStanding([] { return PermissionFolderBindingList(); });
    h.make();
    test::await(h.model().refreshPermissionPolicyV2());
    QStringList ids;
    for (const PermissionCapability& c : h.model().permissionCapabilities()) {
        ids.append(c.id);
    }
    // Ignoring case, "Alpha" and "alpha" tie and keep listed order 2, 3, both before "beta".
    QCOMPARE(ids, QStringList({"2", "3", "1"}));
}

void AppModelPollLoopTest::devicesAreSortedByNameThenIdentifier()
{
    AppModelHarness h;
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    h.bridge->devicesScript.setStanding([] {
        return QList<HostedDevice>{device(QStringLiteral("b"), QStringLiteral("2")),
                                   device(QStringLiteral("B"), QStringLiteral("9")),
                                   device(QStringLiteral("b"), QStringLiteral("1")),
                                   device(QStringLiteral("\u00e9"), QStringLiteral("3")),
                                   device(QStringLiteral("e\u0301"), QStringLiteral("0"))};
    });
    h.make();
    test::await(h.model().refreshDevices(false));
    // The vault's access token is the device-list call's only argument.
    QCOMPARE(h.bridge->calls.first().arguments, QStringList({"token"}));
    // Code-unit order puts "B" before "b"; equal names fall back to identifiers 1 then 2;
    // decomposed and precomposed é count as one name, so identifier 0 comes before 3.
    QCOMPARE(deviceOrder(h.model().hostedDevices()),
             QStringList({"B/9", "b/1", "b/2", "e\u0301/0", "\u00e9/3"}));
    QVERIFY(!h.model().hostedDevicesDegraded());
    // The load time is the harness clock at the moment of the fetch.
    QCOMPARE(h.model().hostedDevicesLoadedAt(), h.currentTime);
}

void AppModelPollLoopTest::deviceListIsThrottled()
{
    AppModelHarness h;
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    h.bridge->devicesScript.setStanding([] { return QList<HostedDevice>(); });
    h.make();
    test::await(h.model().refreshDevices(false));
    // Ten seconds later a non-forced refresh is skipped; the forced one fetches again and moves
    // the load time.
    h.currentTime = h.currentTime.addSecs(10);
    test::await(h.model().refreshDevices(false));
    QCOMPARE(h.bridge->devicesScript.calls(), 1);
    test::await(h.model().refreshDevices(true));
    QCOMPARE(h.bridge->devicesScript.calls(), 2);
    QCOMPARE(h.model().hostedDevicesLoadedAt(), h.currentTime);

    // A clock set back counts as recent.
    h.currentTime = h.currentTime.addSecs(-3600);
    test::await(h.model().refreshDevices(false));
    QCOMPARE(h.bridge->devicesScript.calls(), 2);
    // Moving 3630 s forward lands 30 s past the last load, which is enough for a non-forced
    // refresh to fetch.
    h.currentTime = h.currentTime.addSecs(3600 + 30);
    test::await(h.model().refreshDevices(false));
    QCOMPARE(h.bridge->devicesScript.calls(), 3);
}

void AppModelPollLoopTest::sameDeviceListMovesOnlyItsLoadTime()
{
    AppModelHarness h;
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    h.bridge->devicesScript.setStanding(
        [] { return QList<HostedDevice>{device(QStringLiteral("a"), QStringLiteral("1"))}; });
    h.make();
    // Load-time changes have their own signal, apart from changed.
    QSignalSpy loaded(&h.model(), &VarrowAppModel::hostedDevicesLoadedAtChanged);
    test::await(h.model().refreshDevices(false));
    QCOMPARE(loaded.count(), 1);

    // Every 30 seconds the same list: its time moves, announced apart; nothing is published.
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    h.currentTime = h.currentTime.addSecs(30);
    test::await(h.model().refreshDevices(false));
    QCOMPARE(h.model().hostedDevicesLoadedAt(), h.currentTime);
    QCOMPARE(loaded.count(), 2);
    QCOMPARE(changed.count(), 0);

    // A list that changed is published.
    h.bridge->devicesScript.setStanding([] {
        return QList<HostedDevice>{device(QStringLiteral("a"), QStringLiteral("1")),
                                   device(QStringLiteral("b"), QStringLiteral("2"))};
    });
    h.currentTime = h.currentTime.addSecs(30);
    test::await(h.model().refreshDevices(false));
    QCOMPARE(h.model().hostedDevices().size(), 2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(loaded.count(), 3);
}

void AppModelPollLoopTest::failedDeviceFetchKeepsTheListAndMarksItDegraded()
{
    AppModelHarness h;
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    // Queued answers, one per refresh: a list, an unauthorized failure, then an empty list.
    h.bridge->devicesScript.enqueue(
        [] { return QList<HostedDevice>{device(QStringLiteral("a"), QStringLiteral("1"))}; });
    h.bridge->devicesScript.enqueueFailure(BridgeError::unauthorized());
    h.bridge->devicesScript.enqueue([] { return QList<HostedDevice>(); });
    h.make();
    test::await(h.model().refreshDevices(true));
    const QDateTime loadedAt = h.currentTime;
    h.currentTime = h.currentTime.addSecs(5);
    test::await(h.model().refreshDevices(true));
    // The failure keeps the earlier list and its load time and marks the list degraded.
    QCOMPARE(h.model().hostedDevices().size(), 1);
    QCOMPARE(h.model().hostedDevicesLoadedAt(), loadedAt);
    QVERIFY(h.model().hostedDevicesDegraded());
    // No sign-out here: the bridge poll handles an expired sign-in.
    QCOMPARE(h.model().lifecycle(), LifecycleState::signedOut());
    QVERIFY(h.stored(CredentialKey::marquenAccessToken));
    // The next success clears degraded and publishes the empty list.
    test::await(h.model().refreshDevices(true));
    QVERIFY(!h.model().hostedDevicesDegraded());
    QVERIFY(h.model().hostedDevices().isEmpty());
}

void AppModelPollLoopTest::deviceListNeedsAnAccessToken()
{
    AppModelHarness h;
    // An empty token counts as none: the list is marked degraded and the bridge is not called.
    h.vault->values[CredentialKey::marquenAccessToken] = QString();
    h.make();
    test::await(h.model().refreshDevices(true));
    QVERIFY(h.model().hostedDevicesDegraded());
    QVERIFY(h.bridge->calls.isEmpty());
}

void AppModelPollLoopTest::deviceListWaitsForTheCredentialStore()
{
    AppModelHarness h;
    h.make();
    // While credential access needs a retry, the vault is not read and the list is not marked
    // degraded.
    h.probe().setCredentialAccessNeedsRetry(true);
    test::await(h.model().refreshDevices(true));
    QVERIFY(!h.model().hostedDevicesDegraded());
    QVERIFY(h.vault->calls.isEmpty());
}

void AppModelPollLoopTest::observationsAreAnnouncedOnce()
{
    AppModelHarness h;
    MonitoringBrief empty;
    // The empty brief is queued for the first refresh; later refreshes get the standing brief.
    h.monitoring->briefScript.enqueue([empty] { return empty; });
    MonitoringBrief brief;
    brief.observations = {observation(QStringLiteral("plain"))};
    brief.unacknowledgedActionable = {observation(QStringLiteral("o1")),
                                      observation(QStringLiteral("o2"))};
    h.monitoring->briefScript.setStanding([brief] { return brief; });
    h.make();
    // An empty actionable list still asks for permission once.
    test::await(h.model().refreshMonitoringBrief());
    QCOMPARE(h.notifier->authorizationRequests, 1);
    QVERIFY(h.notifier->posted.isEmpty());
    test::await(h.model().refreshMonitoringBrief());
    test::await(h.model().refreshMonitoringBrief());
    // Two refreshes with the same brief post each actionable observation once, under the prefix
    // "varrow-monitoring-" and its id; the plain observation is not posted.
    QCOMPARE(h.notifier->postedIdentifiers(),
             QStringList({"varrow-monitoring-o1", "varrow-monitoring-o2"}));
    // Permission was asked for only on the first refresh.
    QCOMPARE(h.notifier->authorizationRequests, 1);
    QCOMPARE(h.model().monitoringBrief()->unacknowledgedActionable.size(), 2);
}

void AppModelPollLoopTest::monitoringOffLeavesTheBriefAlone()
{
    AppModelHarness h;
    MonitoringBrief brief;
    brief.summary.unacknowledgedActionable = 4;
    h.monitoring->briefScript.setStanding([brief] { return brief; });
    h.make();
    test::await(h.model().refreshMonitoringBrief());
    QVERIFY(h.model().monitoringBrief());
    DeviceMetadata metadata = h.probe().metadata();
    metadata.monitoringEnabled = false;
    h.probe().setMetadata(metadata);
    // With monitoring off, the brief is not fetched again and the earlier brief stays published.
    test::await(h.model().refreshMonitoringBrief());
    QCOMPARE(h.monitoring->briefScript.calls(), 1);
    QCOMPARE(h.model().monitoringBrief()->summary.unacknowledgedActionable, 4);
}

void AppModelPollLoopTest::securityActivityAsksForOneHundredEvents()
{
    AppModelHarness h;
    SecurityEventProjection projection;
    projection.deviceID = QStringLiteral("d");
    h.activity->activityScript.setStanding([projection] { return projection; });
    h.make();
    test::await(h.model().refreshSecurityActivity());
    // The arguments are the state directory and the event count "100" as text.
    QCOMPARE(h.activity->calls.first().arguments,
             QStringList({h.model().configuration().runnerStateDirectoryPath, "100"}));
    QCOMPARE(h.model().securityActivity()->deviceID, QStringLiteral("d"));
}

void AppModelPollLoopTest::invalidToolLibraryIsNotPublished()
{
    AppModelHarness h;
    // A default-constructed envelope counts as invalid: it is fetched once, not published, and
    // sets no message.
    h.presentation->toolLibraryScript.setStanding([] { return VarrowPresentationEnvelope(); });
    h.make();
    test::await(h.model().refreshToolLibraryPresentation());
    QCOMPARE(h.presentation->toolLibraryScript.calls(), 1);
    QVERIFY(!h.model().toolLibraryPresentation());
    QVERIFY(!h.model().message());
}

// Supplies main without a GUI application; the moc include builds this file's Q_OBJECT class.
QTEST_GUILESS_MAIN(AppModelPollLoopTest)
#include "tst_appmodelpollloop.moc"
