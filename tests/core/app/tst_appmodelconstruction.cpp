/*
 * Qt Test suite for how VarrowAppModel is built and for the read-only values it derives from its
 * state. Each test fills the fakes on an AppModelHarness: metadata and configuration stores,
 * collaborators, build identity, host name and clock. It then calls make() to build the model and
 * reads the results through the model or through h.probe(), which can also inject state after
 * construction. Every harness field must be set before make(), because the expected values only
 * hold if construction reads them. Data-driven tests pair a _data slot that declares columns and
 * rows with a slot of the same base name that reads each row through QFETCH.
 */
#include "base/Url.h"
#include "core/app/ControlRequestNotification.h"
#include "core/app/VarrowAppModel.h"
#include "core/credentials/ProtectedFileCredentialStore.h"
#include "core/hosted/URLSessionMarquenAuthenticator.h"
#include "core/hosted/URLSessionVarrowBridgeClient.h"
#include "platform/QSettingsUserDefaults.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace varrow;
using namespace varrow::test;

namespace {

// Sets only the four fields the authority and posture tests vary; every other field keeps its
// default-constructed value.
EmergencyAuthority authority(const QString& id, EmergencyAccessMode mode,
                             EmergencyAuthorityState state, const QDateTime& expiresAt)
{
    EmergencyAuthority result;
    result.authorityID = id;
    result.mode = mode;
    result.state = state;
    result.expiresAt = expiresAt;
    return result;
}

// The summary is built from the id, so observation("plain", t) gets the summary "Summary of
// plain.".
MonitoringObservation observation(const QString& id, const QDateTime& observedAt)
{
    MonitoringObservation result;
    result.observationID = id;
    result.observedAt = observedAt;
    result.summary = QStringLiteral("Summary of ") + id + QLatin1Char('.');
    return result;
}

// Aggregate initialization in member order: id, mode and status, with the last member left empty
// as std::nullopt.
LocalExecutionPolicyAuthority localAuthority(const QString& id, const QString& mode,
                                             const QString& status)
{
    return LocalExecutionPolicyAuthority{id, mode, status, std::nullopt};
}

} // namespace

// QTest runs each private slot as one test; a slot ending in _data only supplies the table rows
// for the slot without that suffix.
class AppModelConstructionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsSignedOutWithNothingRunning();
    void freshnessIntervalIsClamped_data();
    void freshnessIntervalIsClamped();
    void buildNumberComesFromTheBundle_data();
    void buildNumberComesFromTheBundle();
    void explicitBuildWins();
    void bundleLocationIsResolvedAndStandardized();
    void instanceIdentifiersDifferAndLaunchTimeHasMilliseconds();
    void unreadableMetadataGivesTheDefaultsSilently();
    void productionBuildIgnoresTheStoredConfiguration();
    void otherBuildsUseTheStoredConfigurationOrTheDefault();
    void defaultSignerUsesTheSameCredentialStore();
    void runnerExitAfterTheModelIsGoneDoesNothing();
    void standardCollaboratorsAreTheProductionOnes();

    // The tests from here on build a default model, replace state through the probe, and check the
    // values the model derives from it.
    void deviceIdentifierLabel_data();
    void deviceIdentifierLabel();
    void bridgeHostFallsBackWithoutAHost();
    void localDeliveryStatus_data();
    void localDeliveryStatus();
    void dangerousModeSelectionNeedsAllThreeTraits();
    void dangerousModeActiveNeedsAnActiveBinding();
    void activeAuthoritiesExcludeExpiredAndKeepTies();
    void posture_data();
    void posture();
    void pendingItemsComeFirstInPublishedOrder();

    // Builds no harness; it calls the static ControlRequestNotification builders directly.
    void notificationWording();
};

void AppModelConstructionTest::startsSignedOutWithNothingRunning()
{
    AppModelHarness h;
    // The host-name callback returns an empty string, and the profile is changed away from the
    // default activeSecurity so the check at profile() proves the stored metadata was loaded.
    DeviceMetadata stored = DeviceMetadata::defaultMetadata([] { return QString(); });
    stored.profile = CapabilityProfile::monitoringAndProbes;
    h.metadataStore->stored = stored;
    VarrowAppModel& model = h.make();

    QCOMPARE(model.lifecycle(), LifecycleState::signedOut());
    QCOMPARE(h.probe().machine().state(), LifecycleState::signedOut());
    QCOMPARE(model.controlChannelStatus(), ControlChannelStatus::disabled());
    QCOMPARE(model.nubelUpdateState(), NubelUpdateState::idle());
    QCOMPARE(model.nubelAutomaticSchedulerState(),
             VarrowNubelAutomaticScheduler::ProvisioningState::unavailable);
    QCOMPARE(model.profile(), CapabilityProfile::monitoringAndProbes);
    QVERIFY(model.incomingControlRequests().isEmpty());
    QVERIFY(model.hostedDevices().isEmpty());
    QVERIFY(!model.message());
    QVERIFY(!model.isWorking());
    QVERIFY(!model.monitoringBrief());
    // No runner recovery or stability work may be scheduled until a runner has actually been
    // launched.
    QCOMPARE(h.probe().runnerRecoveryFailures(), 0);
    QVERIFY(!h.probe().hasRunnerRecoveryTask());
    QVERIFY(!h.probe().hasRunnerStabilityTask());
    // Construction reads no credential, calls nothing and starts nothing.
    QVERIFY(h.vault->calls.isEmpty());
    QVERIFY(h.bridgeFactoryCalls.isEmpty());
    QVERIFY(h.restart->calls.isEmpty());
    QCOMPARE(model.runnerSupervisor().health(), RunnerHealth::stopped());
    // Loading metadata must not write it back; a save here would mean construction changed the
    // stored device state.
    QCOMPARE(h.metadataStore->saves, 0);
}

// Any value that is not a positive number is raised to a floor of 0.001, and a valid value such as
// 20 is stored unchanged.
void AppModelConstructionTest::freshnessIntervalIsClamped_data()
{
    QTest::addColumn<double>("given");
    QTest::addColumn<double>("stored");
    QTest::newRow("zero") << 0.0 << 0.001;
    QTest::newRow("negative") << -5.0 << 0.001;
    // NaN compares false with every number, so this row checks that the floor still applies when
    // ordering comparisons give no answer.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.001;
    QTest::newRow("twenty") << 20.0 << 20.0;
}

void AppModelConstructionTest::freshnessIntervalIsClamped()
{
    QFETCH(double, given);
    QFETCH(double, stored);
    AppModelHarness h;
    h.collaborators.controlChannelFreshnessInterval = given;
    h.make();
    QCOMPARE(h.probe().controlChannelFreshnessInterval(), stored);
}

// Only ASCII decimal digits, with at most one leading sign and a value that fits in qint64, are
// accepted; every other text yields 0 instead of a partial parse.
void AppModelConstructionTest::buildNumberComesFromTheBundle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("build");
    QTest::newRow("42") << "42" << qint64(42);
    QTest::newRow("plus") << "+7" << qint64(7);
    QTest::newRow("minus") << "-3" << qint64(-3);
    // "1.2" yields 0, not 1, so parsing does not stop at the first non-digit.
    QTest::newRow("dotted") << "1.2" << qint64(0);
    QTest::newRow("letters") << "abc" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    // This is 2^63, one more than the qint64 maximum in the next row, so overflow gives 0 instead
    // of wrapping or saturating.
    QTest::newRow("beyond 64 bits") << "9223372036854775808" << qint64(0);
    QTest::newRow("largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
    // " 5" and "5\n" both give 0, so surrounding whitespace is not trimmed.
    QTest::newRow("space") << " 5" << qint64(0);
    QTest::newRow("trailing newline") << "5\n" << qint64(0);
    QTest::newRow("sign alone") << "+" << qint64(0);
    QTest::newRow("two signs") << "+-1" << qint64(0);
    // U+0664 U+0662 are digits in Unicode, but they must still be rejected.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0664\u0662") << qint64(0);
}

void AppModelConstructionTest::buildNumberComesFromTheBundle()
{
    QFETCH(QString, text);
    QFETCH(qint64, build);
    AppModelHarness h;
    // Clearing the explicit build forces the model to fall back to the identity's buildNumber
    // text.
    h.collaborators.installedAppBuild.reset();
    h.environment.identity.buildNumber = text;
    h.make();
    QCOMPARE(h.probe().installedAppBuild(), build);
}

// With both sources set, the explicit collaborator value (5) wins over the bundle text ("42").
void AppModelConstructionTest::explicitBuildWins()
{
    AppModelHarness h;
    h.collaborators.installedAppBuild = 5;
    h.environment.identity.buildNumber = QStringLiteral("42");
    h.make();
    QCOMPARE(h.probe().installedAppBuild(), qint64(5));
}

void AppModelConstructionTest::bundleLocationIsResolvedAndStandardized()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("real/Varrow.app")));
    // The "link" symlink points to "real", so the expected paths show whether symlinks were
    // resolved.
    QVERIFY(
        QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("link"))));
    // The temporary directory may itself lie behind a symlink, so expected values are built from
    // its canonical form rather than dir.path().
    const QString canonicalRoot = QFileInfo(dir.path()).canonicalFilePath();

    AppModelHarness h;
    // "other" does not exist; the result is still "real/Varrow.app": the symlink is resolved and
    // "./" and "other/.." are removed.
    h.collaborators.installedAppBundleURL =
        dir.filePath(QStringLiteral("link/./other/../Varrow.app"));
    h.make();
    QCOMPARE(h.probe().installedAppBundleURL(), canonicalRoot + QStringLiteral("/real/Varrow.app"));

    // A location that does not exist (yet) keeps its missing part, standardized.
    AppModelHarness missing;
    // Missing.app does not exist, so only the existing prefix can be resolved; "./Contents/.." is
    // still removed, which leaves ".../real/Missing.app".
    missing.collaborators.installedAppBundleURL =
        dir.filePath(QStringLiteral("link/Missing.app/./Contents/.."));
    missing.make();
    QCOMPARE(missing.probe().installedAppBundleURL(),
             canonicalRoot + QStringLiteral("/real/Missing.app"));

    // Without an explicit location: the folder of an unbundled executable.
    AppModelHarness unbundled;
    // With no explicit location, the folder holding the executable is used, and its "link" prefix
    // is resolved to "real".
    unbundled.collaborators.installedAppBundleURL.reset();
    unbundled.environment.identity.executablePath =
        dir.filePath(QStringLiteral("link/VarrowDesktop"));
    unbundled.make();
    QCOMPARE(unbundled.probe().installedAppBundleURL(), canonicalRoot + QStringLiteral("/real"));
}

void AppModelConstructionTest::instanceIdentifiersDifferAndLaunchTimeHasMilliseconds()
{
    AppModelHarness first;
    AppModelHarness second;
    first.make();
    second.make();
    // \A and \z anchor the whole string: the prefix must be followed by a lowercase hexadecimal
    // UUID in 8-4-4-4-12 groups.
    static const QRegularExpression pattern(QStringLiteral(
        "\\Anative_instance_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    QVERIFY(pattern.match(first.probe().nativeAppInstanceID()).hasMatch());
    QVERIFY(pattern.match(second.probe().nativeAppInstanceID()).hasMatch());
    QVERIFY(first.probe().nativeAppInstanceID() != second.probe().nativeAppInstanceID());
    // The launch time is the harness clock written in ISO 8601 UTC with exactly three fractional
    // digits and a Z suffix.
    QCOMPARE(first.probe().nativeAppLaunchedAt(), QStringLiteral("2026-03-14T09:26:53.589Z"));
}

void AppModelConstructionTest::unreadableMetadataGivesTheDefaultsSilently()
{
    AppModelHarness h;
    // The store fails to load, so every metadata field must come from the defaults and no error
    // message may appear.
    h.metadataStore->failLoad = true;
    // An empty host name falls back to the display name "This computer"; the second harness shows
    // that a non-empty host name is used as it is.
    h.hostName = QString();
    VarrowAppModel& model = h.make();
    const DeviceMetadata& metadata = h.probe().metadata();
    QCOMPARE(metadata.profile, CapabilityProfile::activeSecurity);
    QCOMPARE(metadata.executionPolicy, ExecutionPolicy::preset(CapabilityProfile::activeSecurity));
    QVERIFY(!metadata.deviceID);
    QVERIFY(!metadata.credentialRecoveryDeviceID);
    QCOMPARE(metadata.displayName, QStringLiteral("This computer"));
    QCOMPARE(metadata.monitoringEnabled, true);
    QCOMPARE(metadata.gptConnectionEnabled, true);
    QCOMPARE(metadata.standingFullAccessEnabled, false);
    QCOMPARE(metadata.launchAtLoginEnabled, true);
    QCOMPARE(model.profile(), CapabilityProfile::activeSecurity);
    QVERIFY(!model.message());
    // A failed load must not trigger a save of the defaults.
    QCOMPARE(h.metadataStore->saves, 0);

    AppModelHarness named;
    named.metadataStore->failLoad = true;
    named.hostName = QStringLiteral("Studio");
    named.make();
    QCOMPARE(named.probe().metadata().displayName, QStringLiteral("Studio"));
}

void AppModelConstructionTest::productionBuildIgnoresTheStoredConfiguration()
{
    BridgeConfiguration stored =
        BridgeConfiguration::makeDefault(std::nullopt, QStringLiteral("/"));
    // The stored configuration differs from the default only in its control-plane URL, so
    // comparing against the default shows which one was used.
    stored.controlPlaneURL = *Url::parse(QStringLiteral("https://support.example/api"));

    AppModelHarness h;
    h.configurationStore->stored = stored;
    // With the production bundle identifier, the stored configuration is ignored and the default
    // for that identity is used.
    h.environment.identity.bundleIdentifier = QStringLiteral("com.brimfold.varrow");
    VarrowAppModel& model = h.make();
    QVERIFY(h.probe().usesFixedProductionAuthority());
    QCOMPARE(model.configuration(),
             BridgeConfiguration::defaultConfiguration(h.environment.identity));
}

void AppModelConstructionTest::otherBuildsUseTheStoredConfigurationOrTheDefault()
{
    BridgeConfiguration stored =
        BridgeConfiguration::makeDefault(std::nullopt, QStringLiteral("/"));
    stored.controlPlaneURL = *Url::parse(QStringLiteral("https://support.example/api"));

    AppModelHarness h;
    h.configurationStore->stored = stored;
    // Any other bundle identifier uses the stored configuration as it is.
    h.environment.identity.bundleIdentifier = QStringLiteral("com.brimfold.varrow.beta");
    VarrowAppModel& model = h.make();
    QVERIFY(!h.probe().usesFixedProductionAuthority());
    QCOMPARE(model.configuration(), stored);

    AppModelHarness undecodable;
    // A configuration that cannot be loaded falls back to the identity's default and leaves no
    // user-facing message.
    undecodable.configurationStore->failLoad = true;
    undecodable.make();
    QVERIFY(!undecodable.probe().usesFixedProductionAuthority());
    QCOMPARE(undecodable.model().configuration(),
             BridgeConfiguration::defaultConfiguration(undecodable.environment.identity));
    QVERIFY(!undecodable.model().message());
}

void AppModelConstructionTest::defaultSignerUsesTheSameCredentialStore()
{
    AppModelHarness h;
    // Clearing the signer makes the model build its own default signer.
    h.collaborators.emergencyAuthoritySigner.reset();
    h.make();
    EmergencyAuthoritySigning* signer = h.probe().emergencyAuthoritySigner();
    QVERIFY(signer);
    // Checked before registration() is called, so it covers construction alone.
    QVERIFY(h.vault->calls.isEmpty());
    const EmergencyAuthorityKeyRegistration registration = signer->registration();
    QCOMPARE(registration.type, QStringLiteral("ed25519.v1"));
    // The key was made in, and read back from, the store the model was given.
    QVERIFY(h.stored(CredentialKey::emergencyAuthorityPrivateKey).has_value());
}

void AppModelConstructionTest::runnerExitAfterTheModelIsGoneDoesNothing()
{
    AppModelHarness h;
    h.make();
    // The handler is taken from the fake supervisor before the model is released, so calling it
    // afterwards runs against a model that no longer exists.
    const auto handler = h.supervisor->unexpectedExitHandler();
    QVERIFY(handler);
    h.release();
    // Exit code 3 stands for an unexpected runner exit; with the model gone, no restart backoff
    // may be scheduled, so the sleeper records no durations.
    handler(3);
    QCOMPARE(h.sleeper.durations().size(), 0);
}

void AppModelConstructionTest::standardCollaboratorsAreTheProductionOnes()
{
    platform::BuildIdentity identity;
    identity.bundleIdentifier = QStringLiteral("com.brimfold.varrow.beta");
    identity.executablePath = QStringLiteral("/nowhere/VarrowDesktop");
    const auto notifier = std::make_shared<FakeControlRequestNotifier>();
    const VarrowAppModelCollaborators standard =
        VarrowAppModelCollaborators::standard(identity, notifier);
    // Each dynamic_cast confirms the concrete production type behind the abstract pointer returned
    // by standard().
    QVERIFY(dynamic_cast<ProtectedFileCredentialStore*>(standard.credentials.get()));
    QVERIFY(dynamic_cast<URLSessionVarrowBridgeClient*>(
        standard.bridgeClientFactory(standard.configurationStore->load()).get()));
    QVERIFY(dynamic_cast<URLSessionMarquenAuthenticator*>(
        standard.marquenAuthenticatorFactory(standard.configurationStore->load()).get()));
    QCOMPARE(standard.controlRequestNotifier, notifier);
    // standard() leaves the signer empty, which is the case where the model builds its own signer,
    // as in defaultSignerUsesTheSameCredentialStore.
    QVERIFY(!standard.emergencyAuthoritySigner);
    QVERIFY(standard.runnerSupervisor);
    // 20.0 is the default freshness interval, above the 0.001 floor.
    QCOMPARE(standard.controlChannelFreshnessInterval, 20.0);
    QCOMPARE(standard.configurationStore->load(),
             BridgeConfiguration::defaultConfiguration(identity));

    // The metadata lives in the build's settings file under its namespaced key.
    DeviceMetadata metadata = standard.metadataStore->load();
    metadata.displayName = QStringLiteral("Kept");
    standard.metadataStore->save(metadata);
    // A second standard() call builds a new store that reads the saved "Kept" value back, so the
    // metadata persisted to the settings file and was not just held in memory. This test writes to
    // the real settings file for that bundle identifier.
    QCOMPARE(VarrowAppModelCollaborators::standard(identity, notifier).metadataStore->load(),
             metadata);
    platform::QSettingsUserDefaults file(
        platform::QSettingsUserDefaults::standardFilePath(identity.bundleIdentifier));
    // The key is the bundle identifier followed by ".desktop.metadata.v0".
    QVERIFY(file.data(QStringLiteral("com.brimfold.varrow.beta.desktop.metadata.v0")));
}

// An identifier longer than eight characters is shown as an ellipsis followed by its last eight
// characters; none, or eight characters or fewer, shows "not paired".
void AppModelConstructionTest::deviceIdentifierLabel_data()
{
    QTest::addColumn<std::optional<QString>>("deviceID");
    QTest::addColumn<QString>("label");
    QTest::newRow("macos identifier") << std::optional<QString>(QStringLiteral(
                                             "varrow-macos-0f8fad5b-d9cb-469f-a165-70867728950e"))
                                      << QStringLiteral("…7728950e");
    QTest::newRow("none") << std::optional<QString>() << QStringLiteral("not paired");
    QTest::newRow("eight characters")
        << std::optional<QString>(QStringLiteral("abcdefgh")) << QStringLiteral("not paired");
    QTest::newRow("nine characters")
        << std::optional<QString>(QStringLiteral("abcdefghi")) << QStringLiteral("…bcdefghi");
    // "e" plus U+0301 is nine UTF-16 code units but eight characters when a combining mark is
    // counted with its base, so it still reads "not paired".
    QTest::newRow("combining marks count as one")
        << std::optional<QString>(QStringLiteral("e\u0301abcdefg")) << QStringLiteral("not paired");
}

void AppModelConstructionTest::deviceIdentifierLabel()
{
    QFETCH(std::optional<QString>, deviceID);
    QFETCH(QString, label);
    AppModelHarness h;
    h.make();
    DeviceMetadata metadata = h.probe().metadata();
    metadata.deviceID = deviceID;
    // setMetadata replaces the metadata after construction, so each row reuses a default model.
    h.probe().setMetadata(metadata);
    QCOMPARE(h.model().deviceIdentifierLabel(), label);
}

void AppModelConstructionTest::bridgeHostFallsBackWithoutAHost()
{
    BridgeConfiguration configuration =
        BridgeConfiguration::makeDefault(std::nullopt, QStringLiteral("/"));
    configuration.controlPlaneURL = *Url::parse(QStringLiteral("https://Bridge.Example:8443/api"));
    AppModelHarness h;
    h.configurationStore->stored = configuration;
    QCOMPARE(h.make().bridgeHost(), QStringLiteral("Bridge.Example"));

    // A file URL has no host, so the fixed fallback label is used.
    configuration.controlPlaneURL = *Url::parse(QStringLiteral("file:///api"));
    AppModelHarness hostless;
    hostless.configurationStore->stored = configuration;
    QCOMPARE(hostless.make().bridgeHost(), QStringLiteral("Varrow bridge"));
}

// A stopped runner reports "Local services stopped" whatever the channel status; approvalPending
// shares the "connected" text with ready, and a degraded status ignores its detail text.
void AppModelConstructionTest::localDeliveryStatus_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<ControlChannelStatus>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("stopped, ready")
        << false << ControlChannelStatus::ready() << QStringLiteral("Local services stopped");
    QTest::newRow("disabled") << true << ControlChannelStatus::disabled()
                              << QStringLiteral("Cloud delivery turned off");
    QTest::newRow("sign-in") << true << ControlChannelStatus::signInRequired()
                             << QStringLiteral("Cloud delivery needs sign-in");
    QTest::newRow("checking") << true << ControlChannelStatus::checking()
                              << QStringLiteral("Checking cloud delivery");
    QTest::newRow("ready") << true << ControlChannelStatus::ready()
                           << QStringLiteral("Cloud delivery connected");
    QTest::newRow("pending") << true << ControlChannelStatus::approvalPending()
                             << QStringLiteral("Cloud delivery connected");
    QTest::newRow("degraded") << true << ControlChannelStatus::degraded(QStringLiteral("anything"))
                              << QStringLiteral("Cloud delivery needs attention");
}

void AppModelConstructionTest::localDeliveryStatus()
{
    QFETCH(bool, running);
    QFETCH(ControlChannelStatus, status);
    QFETCH(QString, text);
    // Only rows with a running runner need a real Node.js runtime; the stopped row runs without
    // it.
    if (running && !RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    if (running) {
        // Launches a real runner from the checkout so that health().isRunning() holds before the
        // status is set.
        h.probe().launchRunner(QStringLiteral("varrow-local"), std::nullopt, std::nullopt);
        QVERIFY(h.model().runnerSupervisor().health().isRunning());
    }
    h.probe().setControlChannelStatus(status);
    QCOMPARE(h.model().localDeliveryStatus(), text);
}

// The dangerousMode preset is selected; turning off activation.required, or changing
// askBeforeAction to consequential, each clears it on its own.
void AppModelConstructionTest::dangerousModeSelectionNeedsAllThreeTraits()
{
    AppModelHarness h;
    h.make();
    DeviceMetadata metadata = h.probe().metadata();
    metadata.executionPolicy = ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode);
    h.probe().setMetadata(metadata);
    QVERIFY(h.model().dangerousModePolicySelected());

    metadata.executionPolicy.activation.required = false;
    h.probe().setMetadata(metadata);
    QVERIFY(!h.model().dangerousModePolicySelected());

    metadata.executionPolicy.activation.required = true;
    metadata.executionPolicy.askBeforeAction = ExecutionAskBehavior::consequential;
    h.probe().setMetadata(metadata);
    QVERIFY(!h.model().dangerousModePolicySelected());
}

// Dangerous mode counts as active only when the app binding is active and at least one authority
// has mode "dangerous_policy" and status "active".
void AppModelConstructionTest::dangerousModeActiveNeedsAnActiveBinding()
{
    AppModelHarness h;
    h.make();
    QVERIFY(!h.model().dangerousModeActive());

    LocalExecutionPolicyStatus status;
    status.appBindingActive = false;
    status.authorities = {localAuthority(QStringLiteral("a"), QStringLiteral("dangerous_policy"),
                                         QStringLiteral("active"))};
    h.probe().setLocalExecutionPolicyStatus(status);
    // An active dangerous authority is not enough while the app binding is inactive.
    QVERIFY(!h.model().dangerousModeActive());

    status.appBindingActive = true;
    // Neither entry qualifies: "Dangerous_Policy" differs only in case, which shows the mode match
    // is case-sensitive, and "b" is stopped.
    status.authorities = {localAuthority(QStringLiteral("a"), QStringLiteral("Dangerous_Policy"),
                                         QStringLiteral("active")),
                          localAuthority(QStringLiteral("b"), QStringLiteral("dangerous_policy"),
                                         QStringLiteral("stopped"))};
    h.probe().setLocalExecutionPolicyStatus(status);
    QVERIFY(!h.model().dangerousModeActive());

    status.authorities.append(localAuthority(
        QStringLiteral("c"), QStringLiteral("dangerous_policy"), QStringLiteral("active")));
    h.probe().setLocalExecutionPolicyStatus(status);
    QVERIFY(h.model().dangerousModeActive());
}

void AppModelConstructionTest::activeAuthoritiesExcludeExpiredAndKeepTies()
{
    AppModelHarness h;
    h.make();
    const QDateTime now = h.currentTime;
    // Expected output: "now" expires exactly at the current time and is dropped, so expiry must be
    // strictly later. "revoked" is dropped by its state. The rest are sorted by expiry, and tie-1
    // stays ahead of tie-2 because ties keep their input order, even across modes.
    h.probe().setEmergencyAuthorities({
        authority(QStringLiteral("late"), EmergencyAccessMode::assisted,
                  EmergencyAuthorityState::active, now.addSecs(600)),
        authority(QStringLiteral("tie-1"), EmergencyAccessMode::assisted,
                  EmergencyAuthorityState::active, now.addSecs(60)),
        authority(QStringLiteral("now"), EmergencyAccessMode::assisted,
                  EmergencyAuthorityState::active, now),
        authority(QStringLiteral("revoked"), EmergencyAccessMode::assisted,
                  EmergencyAuthorityState::revoked, now.addSecs(30)),
        authority(QStringLiteral("tie-2"), EmergencyAccessMode::autonomousContainment,
                  EmergencyAuthorityState::active, now.addSecs(60)),
    });
    QStringList ids;
    for (const EmergencyAuthority& active : h.model().activeEmergencyAuthorities()) {
        ids.append(active.authorityID);
    }
    QCOMPARE(ids, QStringList({"tie-1", "tie-2", "late"}));
}

// Each row checks one step of the posture priority. An active autonomous authority gives
// emergencyResponse. An active assisted one gives incidentResponse, even over standing full
// access. Standing full access comes next, and only after it does the profile decide. Expired
// authorities are ignored.
void AppModelConstructionTest::posture_data()
{
    QTest::addColumn<QList<EmergencyAuthority>>("authorities");
    QTest::addColumn<bool>("standingFullAccess");
    QTest::addColumn<CapabilityProfile>("profile");
    QTest::addColumn<ProtectionPosture>("posture");

    // The harness clock (09:26:53.589 UTC, per the launch-time check) falls between these two
    // times, so "later" is still active and "earlier" has expired.
    const QDateTime later = QDateTime(QDate(2026, 3, 14), QTime(10, 0), Qt::UTC);
    const QDateTime earlier = QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC);
    const auto assisted = authority(QStringLiteral("a"), EmergencyAccessMode::assisted,
                                    EmergencyAuthorityState::active, later);
    const auto autonomous =
        authority(QStringLiteral("b"), EmergencyAccessMode::autonomousContainment,
                  EmergencyAuthorityState::active, later);
    const auto expiredAutonomous =
        authority(QStringLiteral("c"), EmergencyAccessMode::autonomousContainment,
                  EmergencyAuthorityState::active, earlier);

    QTest::newRow("both modes") << QList<EmergencyAuthority>{assisted, autonomous} << false
                                << CapabilityProfile::monitoringOnly
                                << ProtectionPosture::emergencyResponse;
    // The autonomous authority has expired, so only the assisted one counts, and it outranks the
    // standing full access set in this row.
    QTest::newRow("expired autonomous, active assisted")
        << QList<EmergencyAuthority>{expiredAutonomous, assisted} << true
        << CapabilityProfile::monitoringOnly << ProtectionPosture::incidentResponse;
    QTest::newRow("standing full access")
        << QList<EmergencyAuthority>{} << true << CapabilityProfile::monitoringOnly
        << ProtectionPosture::fullAccess;
    QTest::newRow("probes") << QList<EmergencyAuthority>{} << false
                            << CapabilityProfile::monitoringAndProbes
                            << ProtectionPosture::interactiveHardening;
    QTest::newRow("monitoring only")
        << QList<EmergencyAuthority>{expiredAutonomous} << false
        << CapabilityProfile::monitoringOnly << ProtectionPosture::monitoringOnly;
}

void AppModelConstructionTest::posture()
{
    QFETCH(QList<EmergencyAuthority>, authorities);
    QFETCH(bool, standingFullAccess);
    QFETCH(CapabilityProfile, profile);
    QFETCH(ProtectionPosture, posture);
    AppModelHarness h;
    DeviceMetadata metadata = DeviceMetadata::defaultMetadata([] { return QString(); });
    metadata.profile = profile;
    metadata.standingFullAccessEnabled = standingFullAccess;
    h.metadataStore->stored = metadata;
    h.make();
    h.probe().setEmergencyAuthorities(authorities);
    QCOMPARE(h.model().currentPosture(), posture);
}

// Each pending accessor returns nothing when its list is empty, and otherwise the first item in
// the order the list was published.
void AppModelConstructionTest::pendingItemsComeFirstInPublishedOrder()
{
    AppModelHarness h;
    h.make();
    QVERIFY(!h.model().pendingControlRequest());
    QVERIFY(!h.model().pendingEmergencyRequest());
    QVERIFY(!h.model().pendingMonitoringObservation());

    IncomingControlRequest first;
    first.requestID = QStringLiteral("first");
    IncomingControlRequest second;
    second.requestID = QStringLiteral("second");
    h.probe().setIncomingControlRequests({first, second});
    QCOMPARE(h.model().pendingControlRequest()->requestID, QStringLiteral("first"));

    EmergencyAuthorityRequest emergency;
    emergency.requestID = QStringLiteral("emergency");
    h.probe().setIncomingEmergencyRequests({emergency});
    QCOMPARE(h.model().pendingEmergencyRequest()->requestID, QStringLiteral("emergency"));

    const QDateTime t = h.currentTime;
    MonitoringBrief brief;
    // An observation only in the plain observations list never becomes pending; only
    // unacknowledgedActionable entries do.
    brief.observations = {observation(QStringLiteral("plain"), t.addSecs(100))};
    h.probe().setMonitoringBrief(brief);
    QVERIFY(!h.model().pendingMonitoringObservation());

    // The newest observedAt wins, here t+10s over t. newest-1 and newest-2 tie, and the earlier
    // one in the list is chosen.
    brief.unacknowledgedActionable = {observation(QStringLiteral("old"), t),
                                      observation(QStringLiteral("newest-1"), t.addSecs(10)),
                                      observation(QStringLiteral("newest-2"), t.addSecs(10))};
    h.probe().setMonitoringBrief(brief);
    QCOMPARE(h.model().pendingMonitoringObservation()->observationID, QStringLiteral("newest-1"));
}

void AppModelConstructionTest::notificationWording()
{
    IncomingControlRequest connection;
    connection.requestID = QStringLiteral("req_1");
    connection.kind = ControlRequestKind::connection;
    // The client label is inserted verbatim; the angle brackets are not escaped in the body.
    connection.clientLabel = QStringLiteral("ChatGPT <Work>");
    QCOMPARE(
        ControlRequestNotification::forRequest(connection),
        (ControlRequestNotification{
            QStringLiteral("varrow-control-req_1"), QStringLiteral("Incoming Varrow connection"),
            QStringLiteral(
                "ChatGPT <Work> wants to connect to this computer. Open Varrow to approve "
                "or deny.")}));

    // Copies of the connection request that differ only in kind; delegatedApproval and
    // capabilityGrant must produce identical notifications.
    IncomingControlRequest delegated = connection;
    delegated.kind = ControlRequestKind::delegatedApproval;
    IncomingControlRequest grant = connection;
    grant.kind = ControlRequestKind::capabilityGrant;
    const ControlRequestNotification permission{
        QStringLiteral("varrow-control-req_1"), QStringLiteral("Varrow permission request"),
        QStringLiteral(
            "ChatGPT <Work> is requesting additional Varrow capabilities. Open Varrow to "
            "review.")};
    QCOMPARE(ControlRequestNotification::forRequest(delegated), permission);
    QCOMPARE(ControlRequestNotification::forRequest(grant), permission);

    EmergencyAuthorityRequest emergency;
    emergency.requestID = QStringLiteral("em_9");
    emergency.clientLabel = QStringLiteral("ChatGPT");
    emergency.purpose.kind = ElevationPurposeKind::incidentResponse;
    // 900 seconds is shown as 15 minutes.
    emergency.ttlSeconds = 900;
    QCOMPARE(
        ControlRequestNotification::forRequest(emergency),
        (ControlRequestNotification{
            QStringLiteral("varrow-emergency-em_9"),
            QStringLiteral("Temporary elevated access requested"),
            QStringLiteral("ChatGPT wants to respond to an incident on this computer for up to 15 "
                           "minutes. Open Varrow to review the purpose, locations, powers, and "
                           "approval cadence.")}));
    // 119 seconds shows as "1 minutes": the seconds are divided by 60 and truncated (119/60 = 1),
    // and the unit has no singular form. The purpose kind picks the verb phrase.
    emergency.ttlSeconds = 119;
    emergency.purpose.kind = ElevationPurposeKind::offroadProbe;
    QCOMPARE(
        ControlRequestNotification::forRequest(emergency).body,
        QStringLiteral("ChatGPT wants to investigate something unusual on this computer for up to "
                       "1 minutes. Open Varrow to review the purpose, locations, powers, and "
                       "approval cadence."));

    MonitoringObservation finding;
    finding.observationID = QStringLiteral("obs_3");
    finding.summary = QStringLiteral("A new login item appeared.");
    // Observation notifications use the "varrow-monitoring-" prefix and put the summary text
    // before a fixed closing sentence.
    QCOMPARE(ControlRequestNotification::forObservation(finding),
             (ControlRequestNotification{
                 QStringLiteral("varrow-monitoring-obs_3"),
                 QStringLiteral("Varrow found something to review"),
                 QStringLiteral("A new login item appeared. Open Varrow when you are ready to "
                                "investigate and remediate it.")}));
}

// Creates a core application without a GUI and runs every private slot. The moc include below is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(AppModelConstructionTest)
#include "tst_appmodelconstruction.moc"
