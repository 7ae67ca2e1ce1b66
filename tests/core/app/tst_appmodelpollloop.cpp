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

const LocalExecutionPolicyControlError runnerDown =
    LocalExecutionPolicyControlError::invalidResponse();

PermissionCapability capability(const QString& id, const QString& title)
{
    PermissionCapability result;
    result.id = id;
    result.title = title;
    return result;
}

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

QStringList deviceOrder(const QList<HostedDevice>& devices)
{
    QStringList order;
    for (const HostedDevice& d : devices) {
        order.append(d.displayName + QLatin1Char('/') + d.deviceId);
    }
    return order;
}

// Every runner and bridge source of the refreshers failing, each appending its name to `order`.
void recordSources(AppModelHarness& h, QStringList& order)
{
    h.restart->takeRestartRequestScript.setStanding([&order] {
        order << QStringLiteral("restart");
        return std::optional<VarrowNubelRestartRequest>();
    });
    h.presentation->toolLibraryScript.setStanding([&order]() -> VarrowPresentationEnvelope {
        order << QStringLiteral("toolLibrary");
        throw runnerDown;
    });
    h.deviceContext->contextScript.setStanding([&order]() -> DeviceContext {
        order << QStringLiteral("deviceContext");
        throw runnerDown;
    });
    h.permissions->capabilitiesScript.setStanding([&order]() -> PermissionCapabilitiesList {
        order << QStringLiteral("capabilities");
        throw runnerDown;
    });
    h.permissions->policiesScript.setStanding([&order]() -> PermissionPolicyList {
        order << QStringLiteral("policies");
        throw runnerDown;
    });
    h.permissions->bindingsScript.setStanding([&order]() -> PermissionFolderBindingList {
        order << QStringLiteral("bindings");
        throw runnerDown;
    });
    h.activity->activityScript.setStanding([&order]() -> SecurityEventProjection {
        order << QStringLiteral("activity");
        throw runnerDown;
    });
    h.bridge->devicesScript.setStanding([&order]() -> QList<HostedDevice> {
        order << QStringLiteral("devices");
        throw BridgeError::invalidResponse();
    });
    h.monitoring->briefScript.setStanding([&order]() -> MonitoringBrief {
        order << QStringLiteral("brief");
        throw runnerDown;
    });
}

} // namespace

class AppModelPollLoopTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void passOrderFollowsTheSwitches();
    void cancellingDuringTheSleepEndsTheLoop();
    void passThatBringsNothingNewAnnouncesNothing();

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
    AppModelHarness h;
    QStringList order;
    recordSources(h, order);
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    DeviceMetadata metadata = h.metadataStore->load();
    metadata.monitoringEnabled = false;
    metadata.gptConnectionEnabled = false;
    h.metadataStore->stored = metadata;
    h.make();

    const async::CancellationToken cancellation;
    QCoro::Task<void> loop = h.model().monitorControlRequests(5s, cancellation);
    QTRY_COMPARE(h.sleeper.pendingCount(), 1);
    QCOMPARE(order, QStringList({"restart", "toolLibrary", "deviceContext", "capabilities",
                                 "policies", "bindings", "activity", "devices"}));
    QCOMPARE(h.sleeper.durations(), QList<std::chrono::milliseconds>({5s}));

    // Monitoring on adds the brief on the next pass; the connection adds the bridge poll after it.
    metadata.monitoringEnabled = true;
    metadata.gptConnectionEnabled = true;
    h.probe().setMetadata(metadata);
    order.clear();
    QVERIFY(h.sleeper.release(5s));
    QTRY_COMPARE(h.sleeper.durations().size(), 2);
    QCOMPARE(order, QStringList({"restart", "toolLibrary", "deviceContext", "capabilities",
                                 "policies", "bindings", "activity", "devices", "brief"}));
    // The bridge poll ran after the brief: signed out, it only set its status.
    QCOMPARE(h.model().controlChannelStatus(), ControlChannelStatus::signInRequired());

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
    qint64 notesRevision = 1;
    h.restart->takeRestartRequestScript.setStanding(
        [] { return std::optional<VarrowNubelRestartRequest>(); });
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
    QCOMPARE(changed.count(), 0);

    // One value that changed is announced once.
    notesRevision = 2;
    QVERIFY(h.sleeper.release());
    QTRY_COMPARE(h.sleeper.durations().size(), 3);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(h.model().deviceContext()->revision, 2);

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
    QVERIFY(h.model().permissionCapabilities().isEmpty());
    QVERIFY(!h.model().permissionPolicies());
    QVERIFY(!h.model().permissionFolderBindings());
    // All three were asked at once.
    QCOMPARE(h.permissions->calls.size(), 3);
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
    QCOMPARE(h.bridge->calls.first().arguments, QStringList({"token"}));
    QCOMPARE(deviceOrder(h.model().hostedDevices()),
             QStringList({"B/9", "b/1", "b/2", "e\u0301/0", "\u00e9/3"}));
    QVERIFY(!h.model().hostedDevicesDegraded());
    QCOMPARE(h.model().hostedDevicesLoadedAt(), h.currentTime);
}

void AppModelPollLoopTest::deviceListIsThrottled()
{
    AppModelHarness h;
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    h.bridge->devicesScript.setStanding([] { return QList<HostedDevice>(); });
    h.make();
    test::await(h.model().refreshDevices(false));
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
    h.bridge->devicesScript.enqueue(
        [] { return QList<HostedDevice>{device(QStringLiteral("a"), QStringLiteral("1"))}; });
    h.bridge->devicesScript.enqueueFailure(BridgeError::unauthorized());
    h.bridge->devicesScript.enqueue([] { return QList<HostedDevice>(); });
    h.make();
    test::await(h.model().refreshDevices(true));
    const QDateTime loadedAt = h.currentTime;
    h.currentTime = h.currentTime.addSecs(5);
    test::await(h.model().refreshDevices(true));
    QCOMPARE(h.model().hostedDevices().size(), 1);
    QCOMPARE(h.model().hostedDevicesLoadedAt(), loadedAt);
    QVERIFY(h.model().hostedDevicesDegraded());
    // No sign-out here: the bridge poll handles an expired sign-in.
    QCOMPARE(h.model().lifecycle(), LifecycleState::signedOut());
    QVERIFY(h.stored(CredentialKey::marquenAccessToken));
    test::await(h.model().refreshDevices(true));
    QVERIFY(!h.model().hostedDevicesDegraded());
    QVERIFY(h.model().hostedDevices().isEmpty());
}

void AppModelPollLoopTest::deviceListNeedsAnAccessToken()
{
    AppModelHarness h;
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
    h.probe().setCredentialAccessNeedsRetry(true);
    test::await(h.model().refreshDevices(true));
    QVERIFY(!h.model().hostedDevicesDegraded());
    QVERIFY(h.vault->calls.isEmpty());
}

void AppModelPollLoopTest::observationsAreAnnouncedOnce()
{
    AppModelHarness h;
    MonitoringBrief empty;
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
    QCOMPARE(h.notifier->postedIdentifiers(),
             QStringList({"varrow-monitoring-o1", "varrow-monitoring-o2"}));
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
    QCOMPARE(h.activity->calls.first().arguments,
             QStringList({h.model().configuration().runnerStateDirectoryPath, "100"}));
    QCOMPARE(h.model().securityActivity()->deviceID, QStringLiteral("d"));
}

void AppModelPollLoopTest::invalidToolLibraryIsNotPublished()
{
    AppModelHarness h;
    h.presentation->toolLibraryScript.setStanding([] { return VarrowPresentationEnvelope(); });
    h.make();
    test::await(h.model().refreshToolLibraryPresentation());
    QCOMPARE(h.presentation->toolLibraryScript.calls(), 1);
    QVERIFY(!h.model().toolLibraryPresentation());
    QVERIFY(!h.model().message());
}

QTEST_GUILESS_MAIN(AppModelPollLoopTest)
#include "tst_appmodelpollloop.moc"
