/*
 * Checks, through AppModelHarness and its scripted fakes, the order in which VarrowAppModel
 * publishes hosted devices, permission capabilities, the pending monitoring observation and active
 * emergency authorities. Each test sets its scripts before h.make(), awaits one model coroutine,
 * and compares the published state against an expected row. The permission tests hold the fetches
 * behind gates to check three things about refreshPermissionPolicyV2: all three fetches start
 * before any answers, results publish in a fixed order once capabilities arrive, and one failure
 * leaves every published value and the message as they were.
 */
#include "core/app/VarrowAppModel.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using namespace varrow::test;

namespace {

// Fixed runner state directory; the permission tests compare each recorded fetch's argument list
// against it.
const QString stateDirectory = QStringLiteral("/var/empty/varrow-state");

// Must run before h.make() so the model reads this stored configuration; only the runner state
// directory differs from the default.
void configure(AppModelHarness& h)
{
    BridgeConfiguration configuration =
        BridgeConfiguration::makeDefault(std::nullopt, QStringLiteral("/"));
    configuration.runnerStateDirectoryPath = stateDirectory;
    h.configurationStore->stored = configuration;
}

// "name/identifier/status" per device; the status tells exact ties apart.
QList<HostedDevice> devices(const QStringList& entries)
{
    QList<HostedDevice> result;
    for (const QString& entry : entries) {
        // QStringList::value gives an empty string for a missing part, so "Alpha/d2/" has an empty
        // status and a two-part entry would too.
        const QStringList parts = entry.split(QLatin1Char('/'));
        HostedDevice device;
        device.displayName = parts.value(0);
        device.deviceId = parts.value(1);
        device.status = parts.value(2);
        result.append(device);
    }
    return result;
}

// Rebuilds the same "name/identifier/status" strings that devices parses, so a published list
// compares directly with an expected row.
QStringList describe(const QList<HostedDevice>& list)
{
    QStringList result;
    for (const HostedDevice& device : list) {
        result.append(device.displayName + QLatin1Char('/') + device.deviceId + QLatin1Char('/') +
                      device.status);
    }
    return result;
}

// "id:title" per capability.
PermissionCapabilitiesList capabilities(const QStringList& entries)
{
    PermissionCapabilitiesList list;
    for (const QString& entry : entries) {
        PermissionCapability capability;
        // Text before the first colon is the id; section(':', 1) keeps everything after it, so a
        // title may itself contain colons.
        capability.id = entry.section(QLatin1Char(':'), 0, 0);
        capability.title = entry.section(QLatin1Char(':'), 1);
        list.capabilities.append(capability);
    }
    return list;
}

QStringList identifiers(const QList<PermissionCapability>& list)
{
    QStringList result;
    for (const PermissionCapability& capability : list) {
        result.append(capability.id);
    }
    return result;
}

MonitoringObservation observation(const QString& id, int hour)
{
    MonitoringObservation result;
    result.observationID = id;
    // Only the hour varies between observations, on one fixed UTC day, so ordering in
    // pendingObservationIsTheNewest rests on the hour alone.
    result.observedAt = QDateTime(QDate(2026, 3, 14), QTime(hour, 0), Qt::UTC);
    result.summary = QStringLiteral("Observation ") + id;
    return result;
}

EmergencyAuthority authority(const QString& id, EmergencyAuthorityState state,
                             const QDateTime& expiresAt)
{
    EmergencyAuthority result;
    result.authorityID = id;
    result.state = state;
    result.expiresAt = expiresAt;
    return result;
}

// Only storeRevision is set; permissionSnapshot prints it, so the revision shows which fetch
// result was published.
PermissionPolicyList policies(qint64 revision)
{
    PermissionPolicyList list;
    list.storeRevision = revision;
    return list;
}

PermissionFolderBindingList bindings(qint64 revision)
{
    PermissionFolderBindingList list;
    list.storeRevision = revision;
    return list;
}

// What is published of the three permission values, as one line.
QString permissionSnapshot(const VarrowAppModel& model)
{
    // A dash marks policies or bindings that were never published (empty optional), so "-" is
    // distinct from any revision number.
    return QStringLiteral("capabilities=") +
           QString::number(model.permissionCapabilities().size()) + QStringLiteral(" policies=") +
           (model.permissionPolicies() ? QString::number(model.permissionPolicies()->storeRevision)
                                       : QStringLiteral("-")) +
           QStringLiteral(" bindings=") +
           (model.permissionFolderBindings()
                ? QString::number(model.permissionFolderBindings()->storeRevision)
                : QStringLiteral("-"));
}

// Runs a fixed number of event-loop turns so that continuations released by an opened gate can run
// before the test checks the refresh is still unfinished.
void settle()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
    }
}

} // namespace

class AppModelOrderingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hostedDevicesByNameThenIdentifier_data();
    void hostedDevicesByNameThenIdentifier();
    void capabilitiesByTitleIgnoringCase_data();
    void capabilitiesByTitleIgnoringCase();
    void pendingObservationIsTheNewest_data();
    void pendingObservationIsTheNewest();
    void activeEmergencyAuthoritiesEndingFirstFirst();

    void permissionFetchesRunTogetherAndPublishInOrder();
    void oneFailedFetchPublishesNothing_data();
    void oneFailedFetchPublishesNothing();
    void failedFetchStillWaitsForTheOthers();
};

void AppModelOrderingsTest::hostedDevicesByNameThenIdentifier_data()
{
    QTest::addColumn<QStringList>("received");
    QTest::addColumn<QStringList>("published");
    // Comparison is by code unit: 'A' (0x41) < 'a' (0x61) < 'b' (0x62), so "Alpha" precedes
    // "alpha", which precedes "beta".
    QTest::newRow("case decides before letters")
        << QStringList({"beta/d1/", "Alpha/d2/", "alpha/d3/"})
        << QStringList({"Alpha/d2/", "alpha/d3/", "beta/d1/"});
    QTest::newRow("same name, identifier decides")
        << QStringList({"Studio/d2/", "Studio/d1/"}) << QStringList({"Studio/d1/", "Studio/d2/"});
    // 'Z' (0x5A) is below 'a' (0x61), so without case folding "Zeta" comes first.
    QTest::newRow("no locale, no case folding")
        << QStringList({"alpha/a/", "Zeta/z/"}) << QStringList({"Zeta/z/", "alpha/a/"});
    // A name that is a prefix of another sorts before it: "Mac" ends where "Mac mini" continues.
    QTest::newRow("prefix first") << QStringList({"Mac mini/m2/", "Mac/m1/"})
                                  << QStringList({"Mac/m1/", "Mac mini/m2/"});
    // Composed and decomposed é are the same name, so the identifier decides.
    QTest::newRow("canonically equivalent names")
        << QStringList({QStringLiteral("Caf") + QStringLiteral("e\u0301/c2/"),
                        QStringLiteral("Caf\u00e9/c1/")})
        << QStringList({QStringLiteral("Caf\u00e9/c1/"),
                        QStringLiteral("Caf") + QStringLiteral("e\u0301/c2/")});
    // Both "Mac/d1" entries tie on name and identifier; the status shows the sort is stable,
    // keeping "second" ahead of "first" as received.
    QTest::newRow("exact ties keep the order received")
        << QStringList({"Mac/d1/second", "Alpha/d0/", "Mac/d1/first"})
        << QStringList({"Alpha/d0/", "Mac/d1/second", "Mac/d1/first"});
}

void AppModelOrderingsTest::hostedDevicesByNameThenIdentifier()
{
    QFETCH(QStringList, received);
    QFETCH(QStringList, published);
    // An access token in the vault lets refreshDevices reach the bridge; the standing script
    // returns the same list on every call.
    AppModelHarness h;
    h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("token");
    const QList<HostedDevice> list = devices(received);
    h.bridge->devicesScript.setStanding([list] { return list; });
    h.make();
    // Passing true makes the fetch happen even inside the throttle window tested in
    // deviceListIsThrottled.
    test::await(h.model().refreshDevices(true));
    QCOMPARE(describe(h.model().hostedDevices()), published);
}

void AppModelOrderingsTest::capabilitiesByTitleIgnoringCase_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("received");
    QTest::addColumn<QStringList>("published");
    // Ignoring case, "network scan" and "Network Scan" tie and keep their received order 1 then 3,
    // while "File access" sorts ahead of both.
    QTest::newRow("equal titles but for case keep the runner's order")
        << QStringLiteral("C") << QStringList({"1:network scan", "2:File access", "3:Network Scan"})
        << QStringList({"2", "1", "3"});
    QTest::newRow("upper case listed first stays first")
        << QStringLiteral("C") << QStringList({"1:Network Scan", "2:network scan"})
        << QStringList({"1", "2"});
    // By the user's locale: in German "äpfel" sorts with "apfel", while the C locale puts it
    // after "Zebra".
    QTest::newRow("German rules") << QStringLiteral("de_DE")
                                  << QStringList({"1:Zebra", "2:\u00e4pfel", "3:apfel"})
                                  << QStringList({"3", "2", "1"});
    // Expected ids 3, 1, 2: "apfel" first, "Zebra" next, and "äpfel" last.
    QTest::newRow("C rules") << QStringLiteral("C")
                             << QStringList({"1:Zebra", "2:\u00e4pfel", "3:apfel"})
                             << QStringList({"3", "1", "2"});
}

void AppModelOrderingsTest::capabilitiesByTitleIgnoringCase()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, received);
    QFETCH(QStringList, published);
    AppModelHarness h;
    configure(h);
    const PermissionCapabilitiesList list = capabilities(received);
    // Policies and bindings must succeed too; a failure in either would keep the capabilities
    // unpublished.
    h.permissions->capabilitiesScript.setStanding([list] { return list; });
    h.permissions->policiesScript.setStanding([] { return policies(1); });
    h.permissions->bindingsScript.setStanding([] { return bindings(1); });
    h.make();
    // The locale is switched only around the refresh and restored before the comparison, so the
    // sort runs under the row's locale and later rows start from the previous default.
    const QLocale previous;
    QLocale::setDefault(QLocale(locale));
    test::await(h.model().refreshPermissionPolicyV2());
    QLocale::setDefault(previous);
    QCOMPARE(identifiers(h.model().permissionCapabilities()), published);
}

void AppModelOrderingsTest::pendingObservationIsTheNewest_data()
{
    QTest::addColumn<bool>("hasBrief");
    QTest::addColumn<QList<MonitoringObservation>>("unacknowledged");
    QTest::addColumn<QString>("pending");
    QTest::newRow("newest of three")
        << true
        << QList<MonitoringObservation>({observation(QStringLiteral("nine"), 9),
                                         observation(QStringLiteral("eleven"), 11),
                                         observation(QStringLiteral("ten"), 10)})
        << QStringLiteral("eleven");
    // Two observations share hour 11; the earlier-listed "first" is chosen, so ties keep the
    // brief's order.
    QTest::newRow("same latest time, first listed")
        << true
        << QList<MonitoringObservation>({observation(QStringLiteral("ten"), 10),
                                         observation(QStringLiteral("first"), 11),
                                         observation(QStringLiteral("second"), 11)})
        << QStringLiteral("first");
    QTest::newRow("nothing waiting") << true << QList<MonitoringObservation>() << QString();
    QTest::newRow("no brief") << false << QList<MonitoringObservation>() << QString();
}

void AppModelOrderingsTest::pendingObservationIsTheNewest()
{
    QFETCH(bool, hasBrief);
    QFETCH(QList<MonitoringObservation>, unacknowledged);
    QFETCH(QString, pending);
    AppModelHarness h;
    h.make();
    if (hasBrief) {
        MonitoringBrief brief;
        brief.unacknowledgedActionable = unacknowledged;
        // The full list is not consulted, even with a newer entry.
        brief.observations = {observation(QStringLiteral("acknowledged"), 23)};
        // The probe sets the brief directly, without any fetch, so only the selection logic is
        // under test.
        h.probe().setMonitoringBrief(brief);
    }
    const std::optional<MonitoringObservation> found = h.model().pendingMonitoringObservation();
    if (pending.isEmpty()) {
        QVERIFY(!found);
    } else {
        QVERIFY(found);
        QCOMPARE(found->observationID, pending);
    }
    // Reading sorts a copy; the brief keeps the runner's order.
    if (hasBrief) {
        QCOMPARE(h.model().monitoringBrief()->unacknowledgedActionable, unacknowledged);
    }
}

void AppModelOrderingsTest::activeEmergencyAuthoritiesEndingFirstFirst()
{
    AppModelHarness h;
    h.make();
    const QDateTime now = h.currentTime;
    using State = EmergencyAuthorityState;
    // Only active authorities with an expiry after now are expected. "ends-now" (expiry equal to
    // now) and "ended" drop out, as do the revoked and pending ones. The rest go by earliest
    // expiry: "soon" at +180s, then the two at +600s in listed order, "late-1" before "late-2".
    h.probe().setEmergencyAuthorities({
        authority(QStringLiteral("late-1"), State::active, now.addSecs(600)),
        authority(QStringLiteral("revoked"), State::revoked, now.addSecs(60)),
        authority(QStringLiteral("ends-now"), State::active, now),
        authority(QStringLiteral("ended"), State::active, now.addSecs(-60)),
        authority(QStringLiteral("soon"), State::active, now.addSecs(180)),
        authority(QStringLiteral("pending"), State::pending, now.addSecs(120)),
        authority(QStringLiteral("late-2"), State::active, now.addSecs(600)),
    });
    QStringList order;
    for (const EmergencyAuthority& active : h.model().activeEmergencyAuthorities()) {
        order.append(active.authorityID);
    }
    QCOMPARE(order, QStringList({"soon", "late-1", "late-2"}));
}

void AppModelOrderingsTest::permissionFetchesRunTogetherAndPublishInOrder()
{
    AppModelHarness h;
    configure(h);
    // Each fetch waits at its own gate, so the test decides the order in which answers arrive.
    const auto capabilitiesGate = std::make_shared<Gate>();
    const auto policiesGate = std::make_shared<Gate>();
    const auto bindingsGate = std::make_shared<Gate>();
    const PermissionCapabilitiesList list = capabilities({"1:Read files", "2:Network scan"});
    h.permissions->capabilitiesScript.setStanding([list] { return list; });
    h.permissions->policiesScript.setStanding([] { return policies(4); });
    h.permissions->bindingsScript.setStanding([] { return bindings(5); });
    h.permissions->capabilitiesScript.holdCalls(capabilitiesGate);
    h.permissions->policiesScript.holdCalls(policiesGate);
    h.permissions->bindingsScript.holdCalls(bindingsGate);
    h.make();
    QStringList publications;
    // Each changed signal records a snapshot, so publications lists every published state in
    // order.
    connect(&h.model(), &VarrowAppModel::changed, this,
            [&] { publications.append(permissionSnapshot(h.model())); });

    // The task runs up to its first suspension when created, so all three calls are already
    // recorded when the next line checks.
    QCoro::Task<void> refresh = h.model().refreshPermissionPolicyV2();
    // All three asked before any answered, each with the state directory.
    const QList<RecordedCall> asked = {{QStringLiteral("capabilities"), {stateDirectory}},
                                       {QStringLiteral("policies"), {stateDirectory}},
                                       {QStringLiteral("bindings"), {stateDirectory}}};
    QCOMPARE(h.permissions->calls, asked);

    // Answers arriving in reverse order publish nothing until the first one is in.
    bindingsGate->open();
    policiesGate->open();
    settle();
    // Two answers are in, yet while capabilities are held the refresh neither finishes nor
    // publishes.
    QVERIFY(!refresh.isReady());
    QVERIFY(publications.isEmpty());
    capabilitiesGate->open();
    test::await(std::move(refresh));
    // One changed signal per value, in the order capabilities, policies, bindings, even though
    // policies and bindings arrived first.
    QCOMPARE(publications, QStringList({"capabilities=2 policies=- bindings=-",
                                        "capabilities=2 policies=4 bindings=-",
                                        "capabilities=2 policies=4 bindings=5"}));
    // "Network scan" sorts before "Read files", so ids publish as 2 then 1.
    QCOMPARE(identifiers(h.model().permissionCapabilities()), QStringList({"2", "1"}));
    QVERIFY(!h.model().message());
}

void AppModelOrderingsTest::oneFailedFetchPublishesNothing_data()
{
    QTest::addColumn<QStringList>("failing");
    QTest::newRow("policies") << QStringList({"policies"});
    QTest::newRow("bindings") << QStringList({"bindings"});
    QTest::newRow("capabilities") << QStringList({"capabilities"});
    QTest::newRow("all three") << QStringList({"capabilities", "policies", "bindings"});
}

void AppModelOrderingsTest::oneFailedFetchPublishesNothing()
{
    QFETCH(QStringList, failing);
    AppModelHarness h;
    configure(h);
    const PermissionCapabilitiesList first = capabilities({"1:Read files"});
    h.permissions->capabilitiesScript.setStanding([first] { return first; });
    h.permissions->policiesScript.setStanding([] { return policies(1); });
    h.permissions->bindingsScript.setStanding([] { return bindings(1); });
    h.make();
    // A first refresh where all three succeed sets the baseline that the failing refresh must
    // leave untouched.
    test::await(h.model().refreshPermissionPolicyV2());
    const QString before = permissionSnapshot(h.model());
    QCOMPARE(before, QStringLiteral("capabilities=1 policies=1 bindings=1"));

    const PermissionCapabilitiesList second = capabilities({"1:Read files", "2:Write files"});
    // A rejected error with a code and text; the test checks it does not become the model's
    // message.
    const LocalExecutionPolicyControlError refused = LocalExecutionPolicyControlError::rejected(
        QStringLiteral("store_locked"), QStringLiteral("The policy store is being migrated."));
    if (failing.contains(QLatin1String("capabilities"))) {
        h.permissions->capabilitiesScript.setFailure(refused);
    } else {
        h.permissions->capabilitiesScript.setStanding([second] { return second; });
    }
    if (failing.contains(QLatin1String("policies"))) {
        h.permissions->policiesScript.setFailure(refused);
    } else {
        h.permissions->policiesScript.setStanding([] { return policies(2); });
    }
    if (failing.contains(QLatin1String("bindings"))) {
        h.permissions->bindingsScript.setFailure(refused);
    } else {
        h.permissions->bindingsScript.setStanding([] { return bindings(2); });
    }
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    test::await(h.model().refreshPermissionPolicyV2());
    // No signal and an unchanged snapshot: the successful answers (revision 2, two capabilities)
    // are dropped together with the failed one.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(permissionSnapshot(h.model()), before);
    QVERIFY(!h.model().message());
    // Six calls, three per refresh: a failing fetch does not stop the other two from being asked.
    QCOMPARE(h.permissions->calls.size(), 6);
}

void AppModelOrderingsTest::failedFetchStillWaitsForTheOthers()
{
    AppModelHarness h;
    configure(h);
    const auto policiesGate = std::make_shared<Gate>();
    const auto bindingsGate = std::make_shared<Gate>();
    // The capabilities fetch fails at once while policies and bindings stay held at their gates.
    h.permissions->capabilitiesScript.setFailure(
        LocalExecutionPolicyControlError::invalidResponse());
    h.permissions->policiesScript.setStanding([] { return policies(1); });
    h.permissions->bindingsScript.setStanding([] { return bindings(1); });
    h.permissions->policiesScript.holdCalls(policiesGate);
    h.permissions->bindingsScript.holdCalls(bindingsGate);
    h.make();
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);

    QCoro::Task<void> refresh = h.model().refreshPermissionPolicyV2();
    settle();
    // The first fetch failed at once; the refresh still ends only after the other two.
    QVERIFY(!refresh.isReady());
    policiesGate->open();
    settle();
    QVERIFY(!refresh.isReady());
    bindingsGate->open();
    test::await(std::move(refresh));
    // Nothing was published: policies stay empty even though their fetch answered with revision 1.
    QCOMPARE(changed.count(), 0);
    QVERIFY(!h.model().permissionPolicies());
    QVERIFY(!h.model().message());
}

// Supplies main without a GUI application; the moc include builds the Q_OBJECT test class declared
// in this file.
QTEST_GUILESS_MAIN(AppModelOrderingsTest)
#include "tst_appmodelorderings.moc"
