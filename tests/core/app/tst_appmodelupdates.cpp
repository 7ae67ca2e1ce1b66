/*
 * Exercises VarrowAppModel's update checks, update apply, relaunch after an update and
 * automatic-update preferences against a scripted updater, a scripted restart service and, for the
 * relaunch cases, a real runner process. Each test builds an AppModelHarness and scripts its
 * fakes' replies before make(). It then forces a starting state through probe(), awaits one model
 * coroutine, and compares the recorded calls, the published update state, the working or loading
 * flag and the exact user message. UpdateTrace and local QList recorders follow the model's
 * changed signal, so the order of states is checked and not just the final one.
 */
#include "core/app/VarrowAppModel.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "core/runner/RunnerSupervisor.h"
#include "core/update/NubelUpdateError.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace varrow;
using namespace varrow::test;

namespace {

using Kind = NubelUpdateState::Kind;

// Copied into the stored configuration by configure(). The apply test expects this exact path as
// the first argument of the restart seed call, which shows the model takes the directory from its
// configuration.
const QString stateDirectory = QStringLiteral("/var/empty/varrow-state");
// Sixty-four lower-case characters, the digest shape the model accepts. failedApplyEndsFailed
// changes one character's case, or the length, to make the model reject the plan.
const QString digest = QString(64, QLatin1Char('c'));

// Every sentence below is matched by QCOMPARE against message() or the preferences error line, so
// each must equal the model's text character for character.
const QString blockedMessage = QStringLiteral(
    "A signed Varrow update requires a newer updater. Download the current app to continue.");
const QString availableMessage =
    QStringLiteral("A signed Varrow update is ready for native review.");
const QString currentMessage = QStringLiteral("Varrow is current for this signed update channel.");
// Published for both the runtimeUnavailable and the releaseAuthorityUnavailable check failures, as
// the check rows show.
const QString noAuthorityMessage = QStringLiteral(
    "This alpha build has no embedded Varrow release authority, so no update check was performed.");
const QString appliedMessage =
    QStringLiteral("The signed Varrow update passed its local health check. Varrow is relaunching "
                   "the installed version now.");
// Expected when relaunchFailedAfterUpdate runs with an automatic restart transaction pending;
// manualRelaunchFailed is expected when it runs from an applied update.
const QString automaticRelaunchFailed =
    QStringLiteral("The automatic update is installed, but Varrow could not relaunch it. The "
                   "pending Nubel transaction will retry safely.");
const QString manualRelaunchFailed =
    QStringLiteral("The signed update is installed, but Varrow could not relaunch it. Varrow "
                   "attempted to restore local services; try relaunching again.");
const QString retrying = QStringLiteral("Retrying the verified Varrow relaunch.");
// The preferences error line after a failed read. saveFailureLine is the line after a failed write
// or a refused pin, even when the reload that follows succeeds.
const QString loadFailureLine =
    QStringLiteral("Varrow could not load automatic update settings. Try again.");
const QString saveFailureLine =
    QStringLiteral("Varrow could not save automatic update settings. The latest settings were "
                   "reloaded when available.");
// Generic sentences published for the matching NubelUpdateError kinds. The detail carried by an
// error, such as "stale revision", never reaches the message.
const QString commandFailedSentence =
    QStringLiteral("The local Nubel update operation did not complete.");
const QString invalidResponseSentence =
    QStringLiteral("The local Nubel runtime returned an invalid bounded update response.");
const QString invalidPlanSentence =
    QStringLiteral("The checked update plan is not a canonical Varrow plan.");

// Called before make() in the apply tests, so the model is built with the runner state directory
// set. Only that field differs from the default configuration.
void configure(AppModelHarness& h)
{
    BridgeConfiguration configuration =
        BridgeConfiguration::makeDefault(std::nullopt, QStringLiteral("/"));
    configuration.runnerStateDirectoryPath = stateDirectory;
    h.configurationStore->stored = configuration;
}

// A checked plan with the given status; `consent` and `candidate` make an update, `block` a
// compatibility block.
NubelCheckedUpdate checkedUpdate(const QString& status, bool consent, bool candidate, bool block,
                                 const QString& planDigest = digest)
{
    // Fixed fields describe installed build 42 at 0.9.0 and, when candidate is true, candidate
    // build 43 at 0.9.1. The display carries its own planDigest, kept equal to the outer one.
    NubelCheckedUpdate checked;
    checked.type = QStringLiteral("bf.nubel.checked-update.v1");
    checked.schemaVersion = 1;
    checked.checkedAt = QStringLiteral("2026-03-14T09:26:00.000Z");
    checked.planDigest = planDigest;
    checked.display.productID = QStringLiteral("varrow");
    checked.display.planDigest = planDigest;
    checked.display.status = status;
    checked.display.requiresNativeConsent = consent;
    checked.display.installed.build = 42;
    checked.display.installed.version = QStringLiteral("0.9.0");
    if (candidate) {
        NubelCandidateDisplay display;
        display.version = QStringLiteral("0.9.1");
        display.build = 43;
        checked.display.candidate = display;
    }
    if (block) {
        NubelUpdateCompatibilityBlock compatibility;
        compatibility.reason = QStringLiteral("updater_too_old");
        checked.display.compatibilityBlock = compatibility;
    }
    return checked;
}

// The only shape the model offers as available: status update_available, native consent required,
// a candidate and no block. Check rows drop the consent or the block to show that each one is
// needed.
NubelCheckedUpdate availableUpdate(const QString& planDigest = digest)
{
    return checkedUpdate(QStringLiteral("update_available"), true, true, false, planDigest);
}

// The receipt the apply tests expect: transaction txn-1 for the shared digest, moving from
// installedBuild (42 by default) to candidate 43. Passing 41 makes the receipt's installed build
// disagree with the plan's 42.
NubelExecutionReceipt executionReceipt(qint64 installedBuild = 42)
{
    NubelExecutionReceipt receipt;
    receipt.type = QStringLiteral("bf.nubel.execution-receipt.v1");
    receipt.transactionID = QStringLiteral("txn-1");
    receipt.productID = QStringLiteral("varrow");
    receipt.planDigest = digest;
    receipt.state = QStringLiteral("active");
    receipt.installedBuild = installedBuild;
    receipt.candidateBuild = 43;
    return receipt;
}

// Preference snapshots are compared whole. Revision and automaticUpdates are enough to tell
// replies apart, as with preferences(8, false) coming back after a write sent from revision 7.
NubelAutomaticUpdatePreferences preferences(qint64 revision, bool automatic = true)
{
    NubelAutomaticUpdatePreferences result;
    result.type = QStringLiteral("bf.nubel.automatic-preferences.v1");
    result.schemaVersion = 1;
    result.revision = revision;
    result.automaticUpdates = automatic;
    result.updatedAt = QStringLiteral("2026-03-14T09:00:00.000Z");
    return result;
}

// Keeps only the operation names, in call order, for tests that check which updater commands ran
// but not their arguments.
QStringList callNames(const QList<RecordedCall>& calls)
{
    QStringList names;
    for (const RecordedCall& call : calls) {
        names.append(call.operation);
    }
    return names;
}

// Every published update state and working flag from now on, without repeats.
struct UpdateTrace {
    QList<Kind> states;
    QList<bool> working;

    // Seeds both lists with the model's state and flag at construction. Build it after probe() has
    // set the starting state, so that the first entry is that state.
    explicit UpdateTrace(VarrowAppModel& model)
        : states({model.nubelUpdateState().kind()})
        , working({model.isWorking()})
    {
        // Appends only when the value differs from the last entry, so repeated changed signals
        // with the same kind or flag collapse into one entry.
        QObject::connect(&model, &VarrowAppModel::changed, &model, [this, &model] {
            if (states.isEmpty() || states.last() != model.nubelUpdateState().kind()) {
                states.append(model.nubelUpdateState().kind());
            }
            if (working.isEmpty() || working.last() != model.isWorking()) {
                working.append(model.isWorking());
            }
        });
    }
};

} // namespace

// Slots are grouped by area: checking, applying, relaunching after an update, and automatic
// preferences. Each _data slot feeds QFETCH rows to the slot of the same name.
class AppModelUpdatesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void checkPublishesWhatItFound_data();
    void checkPublishesWhatItFound();
    void checkWhileWorkingDoesNothing();
    void aCopyWithoutTheUpdateToolOffersNothing();

    void applySeedsTheRestartAndAsksForARelaunch();
    void failedApplyEndsFailed_data();
    void failedApplyEndsFailed();
    void applyOutsideAvailableDoesNothing_data();
    void applyOutsideAvailableDoesNothing();

    void failedManualRelaunchRestoresServicesAndCanBeRetried();
    void failedAutomaticRelaunchDropsTheTransaction();
    void relaunchActionsWithoutAnInstalledUpdateDoNothing();

    void preferencesLoad();
    void preferenceActionWhileOneRunsDoesNothing();
    void changeBeforeAnyPreferencesOnlyLoadsThem();
    void preferenceChangesSendThePublishedRevision_data();
    void preferenceChangesSendThePublishedRevision();
    void failedPreferenceWriteReloads_data();
    void failedPreferenceWriteReloads();
    void pinUsesTheBuildOfAFreshCheck();
    void pinWithoutAnInstalledBuildFails();
};

void AppModelUpdatesTest::checkPublishesWhatItFound_data()
{
    // Each row names a scripted check outcome, the Kind expected last and the exact message. The
    // Kind is stored as int and cast back by the test.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("message");
    QTest::newRow("compatibility blocked")
        << QStringLiteral("blocked") << int(Kind::updateBlocked) << blockedMessage;
    QTest::newRow("update needing consent")
        << QStringLiteral("available") << int(Kind::available) << availableMessage;
    QTest::newRow("no update") << QStringLiteral("current") << int(Kind::current) << currentMessage;
    // Both this row and the next end as current. An update_available plan is offered only with
    // native consent, and update_blocked is published only when a compatibility block is present.
    QTest::newRow("update without consent")
        << QStringLiteral("no consent") << int(Kind::current) << currentMessage;
    QTest::newRow("blocked without a block")
        << QStringLiteral("blocked without block") << int(Kind::current) << currentMessage;
    // Both say that no check could be made, with the release-authority sentence.
    QTest::newRow("no runtime") << QStringLiteral("runtimeUnavailable") << int(Kind::unavailable)
                                << noAuthorityMessage;
    QTest::newRow("no release authority") << QStringLiteral("releaseAuthorityUnavailable")
                                          << int(Kind::unavailable) << noAuthorityMessage;
    QTest::newRow("command failed")
        << QStringLiteral("commandFailed") << int(Kind::failed) << commandFailedSentence;
    QTest::newRow("invalid response")
        << QStringLiteral("invalidResponse") << int(Kind::failed) << invalidResponseSentence;
    // Any exception that is not a NubelUpdateError yields this generic sentence and never its own
    // text.
    QTest::newRow("unknown error")
        << QStringLiteral("unknown") << int(Kind::failed)
        << QStringLiteral("The requested operation could not be completed.");
}

void AppModelUpdatesTest::checkPublishesWhatItFound()
{
    QFETCH(QString, outcome);
    QFETCH(int, state);
    QFETCH(QString, message);

    AppModelHarness h;
    std::optional<NubelCheckedUpdate> checked;
    // The five plan outcomes script a standing check reply. The other outcomes script a failure
    // and leave checked empty.
    if (outcome == QLatin1String("blocked")) {
        checked = checkedUpdate(QStringLiteral("update_blocked"), false, true, true);
    } else if (outcome == QLatin1String("available")) {
        checked = availableUpdate();
    } else if (outcome == QLatin1String("current")) {
        checked = checkedUpdate(QStringLiteral("current"), false, false, false);
    } else if (outcome == QLatin1String("no consent")) {
        checked = checkedUpdate(QStringLiteral("update_available"), false, true, false);
    } else if (outcome == QLatin1String("blocked without block")) {
        checked = checkedUpdate(QStringLiteral("update_blocked"), false, true, false);
    } else if (outcome == QLatin1String("runtimeUnavailable")) {
        h.nubel->checkScript.setFailure(
            NubelUpdateError(NubelUpdateError::Kind::runtimeUnavailable));
    } else if (outcome == QLatin1String("releaseAuthorityUnavailable")) {
        h.nubel->checkScript.setFailure(
            NubelUpdateError(NubelUpdateError::Kind::releaseAuthorityUnavailable));
    } else if (outcome == QLatin1String("commandFailed")) {
        h.nubel->checkScript.setFailure(NubelUpdateError(NubelUpdateError::Kind::commandFailed));
    } else if (outcome == QLatin1String("invalidResponse")) {
        h.nubel->checkScript.setFailure(NubelUpdateError(NubelUpdateError::Kind::invalidResponse));
    } else {
        h.nubel->checkScript.setFailure(std::runtime_error("updater said something private"));
    }
    if (checked) {
        h.nubel->checkScript.setStanding([checked] { return *checked; });
    }
    h.make();
    // The trace starts after make(), so its first entry is idle. A full check must go idle,
    // checking, final kind, with working true only during the check.
    UpdateTrace trace(h.model());

    test::await(h.model().checkForUpdates());

    QCOMPARE(callNames(h.nubel->calls), QStringList({"check"}));
    const QList<Kind> states = {Kind::idle, Kind::checking, Kind(state)};
    QCOMPARE(trace.states, states);
    QCOMPARE(trace.working, QList<bool>({false, true, false}));
    QCOMPARE(h.model().message(), message);
    const NubelUpdateState& published = h.model().nubelUpdateState();
    // current publishes only the plan's display, while available and updateBlocked keep the whole
    // checked update. checked is set in every row that reaches those cases; failure rows end in
    // unavailable or failed and fall to default.
    switch (published.kind()) {
    case Kind::current: QCOMPARE(*published.plan(), checked->display); break;
    case Kind::available:
    case Kind::updateBlocked: QCOMPARE(*published.checkedUpdate(), *checked); break;
    default: break;
    }
    // No check outcome, not even available, asks for a relaunch.
    QVERIFY(!h.model().shouldRelaunchAfterUpdate());
}

void AppModelUpdatesTest::checkWhileWorkingDoesNothing()
{
    AppModelHarness h;
    h.nubel->checkScript.setStanding([] { return availableUpdate(); });
    h.make();
    // setWorking(true) stands for another operation in progress. The check must return at once
    // without calling the updater, without emitting changed and without clearing the working flag.
    h.probe().setWorking(true);
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    test::await(h.model().checkForUpdates());
    QVERIFY(h.nubel->calls.isEmpty());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(h.model().nubelUpdateState(), NubelUpdateState::idle());
    QVERIFY(h.model().isWorking());
}

// A copy that knows it has no update tool starts as unavailable and neither checks nor loads
// settings: nothing is run, nothing fails, no message comes.
void AppModelUpdatesTest::aCopyWithoutTheUpdateToolOffersNothing()
{
    AppModelHarness h;
    h.nubel->knownUnavailable = true;
    h.make();
    QVERIFY(!h.model().nubelUpdatesAvailable());
    QCOMPARE(h.model().nubelUpdateState(), NubelUpdateState::unavailable());
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    test::await(h.model().checkForUpdates());
    test::await(h.model().loadNubelAutomaticPreferences());
    QVERIFY(h.nubel->calls.isEmpty());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!h.model().message());
    QVERIFY(!h.model().nubelAutomaticPreferencesError());

    // A harness with the default updater starts idle and reports updates as available. So the
    // result of the first half comes from knownUnavailable alone.
    AppModelHarness usual;
    usual.make();
    QVERIFY(usual.model().nubelUpdatesAvailable());
    QCOMPARE(usual.model().nubelUpdateState(), NubelUpdateState::idle());
}

void AppModelUpdatesTest::applySeedsTheRestartAndAsksForARelaunch()
{
    AppModelHarness h;
    configure(h);
    // Both fakes succeed, so the parts under test are the consent text and the seed arguments.
    h.nubel->applyScript.setStanding([] { return executionReceipt(); });
    h.restart->seedRestartIntentScript.setStanding([] {});
    h.make();
    h.probe().setNubelUpdateState(NubelUpdateState::available(availableUpdate()));
    UpdateTrace trace(h.model());

    test::await(h.model().applyCheckedUpdate());

    // The consent names the exact plan, granted now, in UTC with milliseconds.
    const QString consent =
        QStringLiteral("{\"grantedAt\":\"2026-03-14T09:26:53.589Z\",\"planDigest\":\"") + digest +
        QStringLiteral("\",\"productId\":\"varrow\",\"type\":\"bf.nubel.native-consent.v1\"}");
    // The apply call carries the plan digest and the consent JSON, whose keys appear in sorted
    // order.
    const QList<RecordedCall> applied = {{QStringLiteral("apply"), {digest, consent}}};
    QCOMPARE(h.nubel->calls, applied);
    // The seed call gets the configured state directory, the receipt's transaction ID, and its
    // installed and candidate builds written as decimal text.
    const QList<RecordedCall> seeded = {
        {QStringLiteral("seedRestartIntent"),
         {stateDirectory, QStringLiteral("txn-1"), QStringLiteral("42"), QStringLiteral("43")}}};
    QCOMPARE(h.restart->calls, seeded);
    // applied is reached only after both the apply and the seed succeed. The model then wants a
    // relaunch, and beginRelaunchAfterUpdate returns true.
    QCOMPARE(trace.states, QList<Kind>({Kind::available, Kind::applying, Kind::applied}));
    QCOMPARE(trace.working, QList<bool>({false, true, false}));
    QCOMPARE(h.model().nubelUpdateState(), NubelUpdateState::applied(executionReceipt()));
    QVERIFY(h.model().shouldRelaunchAfterUpdate());
    QCOMPARE(h.model().message(), appliedMessage);
    QVERIFY(h.model().beginRelaunchAfterUpdate());
}

void AppModelUpdatesTest::failedApplyEndsFailed_data()
{
    QTest::addColumn<QString>("planDigest");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("updaterCalls");
    QTest::addColumn<int>("seeds");
    QTest::addColumn<QString>("message");
    // upper differs from digest only in its last character, so this row isolates case and the next
    // row isolates length. Both are rejected before any updater call.
    const QString upper = QString(63, QLatin1Char('c')) + QLatin1Char('C');
    QTest::newRow("upper-case digest")
        << upper << QString() << QStringList() << 0 << invalidPlanSentence;
    QTest::newRow("63 characters")
        << QString(63, QLatin1Char('c')) << QString() << QStringList() << 0 << invalidPlanSentence;
    QTest::newRow("apply fails") << digest << QStringLiteral("apply") << QStringList({"apply"}) << 0
                                 << commandFailedSentence;
    // The receipt names installed build 41 while the plan shows 42. It is taken as an invalid
    // response, and no seed is attempted.
    QTest::newRow("receipt for another build")
        << digest << QStringLiteral("build") << QStringList({"apply"}) << 0
        << invalidResponseSentence;
    // For the two runner failures seeds is 1: the update was already applied and the seed call was
    // made but failed. A rejection is shown as its code, a colon, then its text.
    QTest::newRow("runner refuses the restart")
        << digest << QStringLiteral("refused") << QStringList({"apply"}) << 1
        << QStringLiteral("restart_busy: Another restart is pending.");
    QTest::newRow("runner answers badly")
        << digest << QStringLiteral("bad reply") << QStringList({"apply"}) << 1
        << QStringLiteral("Varrow received an invalid reply from its local runner.");
}

void AppModelUpdatesTest::failedApplyEndsFailed()
{
    QFETCH(QString, planDigest);
    QFETCH(QString, failure);
    QFETCH(QStringList, updaterCalls);
    QFETCH(int, seeds);
    QFETCH(QString, message);

    AppModelHarness h;
    configure(h);
    // Both fakes default to success, and each row replaces just one of them with its failure. The
    // digest rows fail before either fake is used.
    h.nubel->applyScript.setStanding([] { return executionReceipt(); });
    h.restart->seedRestartIntentScript.setStanding([] {});
    if (failure == QLatin1String("apply")) {
        h.nubel->applyScript.setFailure(NubelUpdateError(NubelUpdateError::Kind::commandFailed));
    } else if (failure == QLatin1String("build")) {
        h.nubel->applyScript.setStanding([] { return executionReceipt(41); });
    } else if (failure == QLatin1String("refused")) {
        h.restart->seedRestartIntentScript.setFailure(LocalExecutionPolicyControlError::rejected(
            QStringLiteral("restart_busy"), QStringLiteral("Another restart is pending.")));
    } else if (failure == QLatin1String("bad reply")) {
        h.restart->seedRestartIntentScript.setFailure(
            LocalExecutionPolicyControlError::invalidResponse());
    }
    h.make();
    h.probe().setNubelUpdateState(NubelUpdateState::available(availableUpdate(planDigest)));
    UpdateTrace trace(h.model());

    test::await(h.model().applyCheckedUpdate());

    QCOMPARE(callNames(h.nubel->calls), updaterCalls);
    // The script counts calls even when they fail, which is why the runner rows expect 1.
    QCOMPARE(h.restart->seedRestartIntentScript.calls(), seeds);
    // Every failure still passes through applying with working true, then ends in failed with
    // working false and no relaunch requested.
    QCOMPARE(trace.states, QList<Kind>({Kind::available, Kind::applying, Kind::failed}));
    QCOMPARE(trace.working, QList<bool>({false, true, false}));
    QCOMPARE(h.model().message(), message);
    QVERIFY(!h.model().shouldRelaunchAfterUpdate());
}

void AppModelUpdatesTest::applyOutsideAvailableDoesNothing_data()
{
    // Every Kind except available; in each one, apply must do nothing.
    QTest::addColumn<NubelUpdateState>("state");
    const NubelCheckedUpdate checked = availableUpdate();
    QTest::newRow("idle") << NubelUpdateState::idle();
    QTest::newRow("checking") << NubelUpdateState::checking();
    QTest::newRow("current") << NubelUpdateState::current(checked.display);
    QTest::newRow("blocked") << NubelUpdateState::updateBlocked(checked);
    QTest::newRow("applying") << NubelUpdateState::applying(checked);
    QTest::newRow("applied") << NubelUpdateState::applied(executionReceipt());
    QTest::newRow("relaunch required") << NubelUpdateState::relaunchRequired(executionReceipt());
    QTest::newRow("unavailable") << NubelUpdateState::unavailable();
    QTest::newRow("failed") << NubelUpdateState::failed();
}

void AppModelUpdatesTest::applyOutsideAvailableDoesNothing()
{
    QFETCH(NubelUpdateState, state);
    AppModelHarness h;
    h.nubel->applyScript.setStanding([] { return executionReceipt(); });
    h.make();
    h.probe().setNubelUpdateState(state);
    QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
    test::await(h.model().applyCheckedUpdate());
    QVERIFY(h.nubel->calls.isEmpty());
    QVERIFY(h.restart->calls.isEmpty());
    QCOMPARE(changed.count(), 0);
    // Beyond making no calls, the state must still equal what probe() set, so even applying or
    // applied stays untouched.
    QCOMPARE(h.model().nubelUpdateState(), state);
}

void AppModelUpdatesTest::failedManualRelaunchRestoresServicesAndCanBeRetried()
{
    // Skipped without Node.js, because the model must bring a real runner from a RunnerCheckout
    // back up.
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    // applied plus a relaunch request is the state right after a successful apply, and it is where
    // a manual relaunch starts.
    h.probe().setNubelUpdateState(NubelUpdateState::applied(executionReceipt()));
    h.probe().setShouldRelaunchAfterUpdate(true);
    // The shell stopped the runner before trying to open the installed bundle.
    h.model().stopRunner();

    test::await(h.model().relaunchFailedAfterUpdate());
    // After a failed manual relaunch the update becomes relaunchRequired with the same receipt,
    // the relaunch request is dropped, and the runner stopped above is running again.
    QCOMPARE(h.model().nubelUpdateState(), NubelUpdateState::relaunchRequired(executionReceipt()));
    QVERIFY(!h.model().shouldRelaunchAfterUpdate());
    QVERIFY(h.model().runnerSupervisor().health().isRunning());
    QCOMPARE(h.model().message(), manualRelaunchFailed);

    // Retry only re-arms the relaunch request and changes the message; the state stays
    // relaunchRequired.
    h.model().retryRelaunchAfterUpdate();
    QVERIFY(h.model().shouldRelaunchAfterUpdate());
    QCOMPARE(h.model().message(), retrying);
    QCOMPARE(h.model().nubelUpdateState(), NubelUpdateState::relaunchRequired(executionReceipt()));

    // Failing again while the runner still runs leaves it alone.
    const std::optional<qint32> pid = h.model().runnerSupervisor().health().pid();
    test::await(h.model().relaunchFailedAfterUpdate());
    QCOMPARE(h.model().runnerSupervisor().health().pid(), pid);
    QVERIFY(!h.model().shouldRelaunchAfterUpdate());
    QCOMPARE(h.model().message(), manualRelaunchFailed);
}

void AppModelUpdatesTest::failedAutomaticRelaunchDropsTheTransaction()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    RunnerCheckout checkout;
    AppModelHarness h;
    h.useRunner(checkout);
    h.make();
    // An automatic relaunch is marked by a pending automatic transaction ID rather than by an
    // applied state. Here the state is current, and it must survive the failure unchanged.
    const NubelUpdateState before = NubelUpdateState::current(availableUpdate().display);
    h.probe().setNubelUpdateState(before);
    h.probe().setAutomaticRestartTransactionID(QStringLiteral("txn-auto"));
    h.probe().setShouldRelaunchAfterUpdate(true);

    test::await(h.model().relaunchFailedAfterUpdate());
    // The failure drops both the transaction ID and the relaunch request, and uses the automatic
    // wording that says the pending transaction will retry.
    QVERIFY(!h.probe().automaticRestartTransactionID());
    QVERIFY(!h.model().shouldRelaunchAfterUpdate());
    QCOMPARE(h.model().nubelUpdateState(), before);
    QVERIFY(h.model().runnerSupervisor().health().isRunning());
    QCOMPARE(h.model().message(), automaticRelaunchFailed);
}

void AppModelUpdatesTest::relaunchActionsWithoutAnInstalledUpdateDoNothing()
{
    AppModelHarness h;
    h.make();
    // One model is reused across the states. The spy is built inside the loop, so each count
    // covers only one state.
    for (const NubelUpdateState& state :
         {NubelUpdateState::idle(), NubelUpdateState::available(availableUpdate()),
          NubelUpdateState::failed()}) {
        h.probe().setNubelUpdateState(state);
        QSignalSpy changed(&h.model(), &VarrowAppModel::changed);
        test::await(h.model().relaunchFailedAfterUpdate());
        h.model().retryRelaunchAfterUpdate();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(h.model().nubelUpdateState(), state);
    }
    // An applied update is not yet a failed relaunch: retrying needs relaunchRequired.
    h.probe().setNubelUpdateState(NubelUpdateState::applied(executionReceipt()));
    h.model().retryRelaunchAfterUpdate();
    QVERIFY(!h.model().shouldRelaunchAfterUpdate());
    QVERIFY(!h.model().message());
    // This harness never started a runner, and its health must still be stopped, so the retry did
    // not try to restore services.
    QVERIFY(h.model().runnerSupervisor().health() == RunnerHealth::stopped());
}

void AppModelUpdatesTest::preferencesLoad()
{
    AppModelHarness h;
    // The script answers in queue order, one reply per load: revision 4, then a command failure,
    // then revision 5.
    h.nubel->automaticPreferencesScript.enqueue([] { return preferences(4); });
    h.nubel->automaticPreferencesScript.enqueueFailure(
        NubelUpdateError(NubelUpdateError::Kind::commandFailed));
    h.nubel->automaticPreferencesScript.enqueue([] { return preferences(5); });
    h.make();
    QList<bool> loading;
    // Records each change of the loading flag. Three loads must give three true-then-false pairs.
    connect(&h.model(), &VarrowAppModel::changed, this, [&] {
        if (loading.isEmpty() || loading.last() != h.model().isLoadingNubelAutomaticPreferences()) {
            loading.append(h.model().isLoadingNubelAutomaticPreferences());
        }
    });

    test::await(h.model().loadNubelAutomaticPreferences());
    QCOMPARE(h.model().nubelAutomaticPreferences(), preferences(4));
    QVERIFY(!h.model().nubelAutomaticPreferencesError());
    // A successful load sets no message.
    QVERIFY(!h.model().message());

    // A failed read keeps what was shown.
    test::await(h.model().loadNubelAutomaticPreferences());
    QCOMPARE(h.model().nubelAutomaticPreferences(), preferences(4));
    QCOMPARE(h.model().nubelAutomaticPreferencesError(), loadFailureLine);
    QCOMPARE(h.model().message(), commandFailedSentence);

    // The next good read clears the error line.
    test::await(h.model().loadNubelAutomaticPreferences());
    QCOMPARE(h.model().nubelAutomaticPreferences(), preferences(5));
    QVERIFY(!h.model().nubelAutomaticPreferencesError());
    QCOMPARE(loading, QList<bool>({true, false, true, false, true, false}));
    QCOMPARE(callNames(h.nubel->calls),
             QStringList({"automaticPreferences", "automaticPreferences", "automaticPreferences"}));
}

void AppModelUpdatesTest::preferenceActionWhileOneRunsDoesNothing()
{
    AppModelHarness h;
    // The gate holds the configureAutomatic reply, so the first change is still in flight while
    // the other actions are tried.
    const auto gate = std::make_shared<Gate>();
    h.nubel->automaticPreferencesScript.setStanding([] { return preferences(4); });
    h.nubel->configureAutomaticScript.setStanding([] { return preferences(5); });
    // A check reply is scripted so that a pin, if it were let through, could reach its check. The
    // single recorded call shows the pin was refused before that.
    h.nubel->checkScript.setStanding([] { return availableUpdate(); });
    h.make();
    test::await(h.model().loadNubelAutomaticPreferences());
    // Clears the setup load, so that only calls made during the held change are counted.
    h.nubel->calls.clear();

    h.nubel->configureAutomaticScript.holdCalls(gate);
    QCoro::Task<void> running = h.model().setNubelAutomaticUpdatesEnabled(false);
    // A running change shows through the loading flag. Load, critical priority, unpin and pin then
    // all return without any updater call.
    QVERIFY(h.model().isLoadingNubelAutomaticPreferences());
    test::await(h.model().loadNubelAutomaticPreferences());
    test::await(h.model().setNubelAutomaticCriticalPriority(true));
    test::await(h.model().unpinNubelAutomaticUpdates());
    test::await(h.model().pinNubelAutomaticUpdatesToInstalledBuild());
    QCOMPARE(callNames(h.nubel->calls), QStringList({"configureAutomatic"}));

    gate->open();
    // Once released, the held change finishes normally: the flag drops, revision 5 is published
    // and the save message appears.
    test::await(std::move(running));
    QVERIFY(!h.model().isLoadingNubelAutomaticPreferences());
    QCOMPARE(h.model().nubelAutomaticPreferences(), preferences(5));
    QCOMPARE(h.model().message(), QStringLiteral("Automatic update settings saved."));
}

void AppModelUpdatesTest::changeBeforeAnyPreferencesOnlyLoadsThem()
{
    AppModelHarness h;
    h.nubel->automaticPreferencesScript.setStanding([] { return preferences(2); });
    h.nubel->configureAutomaticScript.setStanding([] { return preferences(3); });
    h.make();
    // With no preferences published there is no revision to send, so the change becomes a load.
    // Only automaticPreferences runs, revision 2 is shown, and no message appears.
    test::await(h.model().setNubelAutomaticUpdatesEnabled(false));
    QCOMPARE(callNames(h.nubel->calls), QStringList({"automaticPreferences"}));
    QCOMPARE(h.model().nubelAutomaticPreferences(), preferences(2));
    QVERIFY(!h.model().message());

    // Clearing the published preferences again shows the same rule for pin: it loads instead of
    // checking for the installed build.
    h.probe().setNubelAutomaticPreferences(std::nullopt);
    h.nubel->calls.clear();
    test::await(h.model().pinNubelAutomaticUpdatesToInstalledBuild());
    QCOMPARE(callNames(h.nubel->calls), QStringList({"automaticPreferences"}));
}

void AppModelUpdatesTest::preferenceChangesSendThePublishedRevision_data()
{
    // action picks which model setter runs. change is the text the fake records for
    // configureAutomatic, with - for fields left alone and pinnedBuild as unchanged, unpin, or pin
    // followed by a build.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("change");
    QTest::newRow("automatic updates off")
        << QStringLiteral("enabled")
        << QStringLiteral("automaticUpdates=false restartPolicy=- "
                          "criticalOverride=- pinnedBuild=unchanged");
    QTest::newRow("restart immediately")
        << QStringLiteral("restart")
        << QStringLiteral("automaticUpdates=- restartPolicy=immediate "
                          "criticalOverride=- pinnedBuild=unchanged");
    QTest::newRow("critical priority on")
        << QStringLiteral("critical")
        << QStringLiteral("automaticUpdates=- restartPolicy=- "
                          "criticalOverride=true pinnedBuild=unchanged");
    QTest::newRow("unpin") << QStringLiteral("unpin")
                           << QStringLiteral("automaticUpdates=- restartPolicy=- "
                                             "criticalOverride=- pinnedBuild=unpin");
}

void AppModelUpdatesTest::preferenceChangesSendThePublishedRevision()
{
    QFETCH(QString, action);
    QFETCH(QString, change);
    AppModelHarness h;
    h.nubel->configureAutomaticScript.setStanding([] { return preferences(8, false); });
    h.make();
    // Revision 7 is published so it appears as the first argument. The save error line is set
    // beforehand to show that a successful write clears it.
    h.probe().setNubelAutomaticPreferences(preferences(7));
    h.probe().setNubelAutomaticPreferencesError(saveFailureLine);

    if (action == QLatin1String("enabled")) {
        test::await(h.model().setNubelAutomaticUpdatesEnabled(false));
    } else if (action == QLatin1String("restart")) {
        test::await(
            h.model().setNubelAutomaticRestartPolicy(NubelAutomaticRestartPolicy::immediate));
    } else if (action == QLatin1String("critical")) {
        test::await(h.model().setNubelAutomaticCriticalPriority(true));
    } else {
        test::await(h.model().unpinNubelAutomaticUpdates());
    }
    // Exactly one configureAutomatic call, carrying revision 7 as text and only the field the
    // action changes.
    const QList<RecordedCall> expected = {
        {QStringLiteral("configureAutomatic"), {QStringLiteral("7"), change}}};
    QCOMPARE(h.nubel->calls, expected);
    // The reply replaces the published preferences whole, with revision 8 and automatic updates
    // off, whatever the action was.
    QCOMPARE(h.model().nubelAutomaticPreferences(), preferences(8, false));
    QVERIFY(!h.model().nubelAutomaticPreferencesError());
    QCOMPARE(h.model().message(), QStringLiteral("Automatic update settings saved."));
    QVERIFY(!h.model().isLoadingNubelAutomaticPreferences());
}

void AppModelUpdatesTest::failedPreferenceWriteReloads_data()
{
    QTest::addColumn<bool>("reloadWorks");
    QTest::newRow("reload works") << true;
    QTest::newRow("reload fails too") << false;
}

void AppModelUpdatesTest::failedPreferenceWriteReloads()
{
    QFETCH(bool, reloadWorks);
    AppModelHarness h;
    // A stale revision is a failure of the command.
    h.nubel->configureAutomaticScript.setFailure(
        NubelUpdateError(NubelUpdateError::Kind::commandFailed, QStringLiteral("stale revision")));
    // The reload either succeeds with revision 9 or fails with an invalid response. In both rows
    // the message stays the write's commandFailed sentence and the error line stays the save line.
    if (reloadWorks) {
        h.nubel->automaticPreferencesScript.setStanding([] { return preferences(9, false); });
    } else {
        h.nubel->automaticPreferencesScript.setFailure(
            NubelUpdateError(NubelUpdateError::Kind::invalidResponse));
    }
    h.make();
    h.probe().setNubelAutomaticPreferences(preferences(7));

    // The write fails, so the model follows it with a reload, as the two recorded calls show in
    // that order.
    test::await(h.model().setNubelAutomaticRestartPolicy(NubelAutomaticRestartPolicy::whenIdle));
    QCOMPARE(callNames(h.nubel->calls),
             QStringList({"configureAutomatic", "automaticPreferences"}));
    QCOMPARE(h.model().nubelAutomaticPreferencesError(), saveFailureLine);
    QCOMPARE(h.model().message(), commandFailedSentence);
    // A failed reload leaves the revision 7 preferences on show.
    QCOMPARE(h.model().nubelAutomaticPreferences(),
             reloadWorks ? preferences(9, false) : preferences(7));
    QVERIFY(!h.model().isLoadingNubelAutomaticPreferences());
}

void AppModelUpdatesTest::pinUsesTheBuildOfAFreshCheck()
{
    AppModelHarness h;
    NubelCheckedUpdate checked = checkedUpdate(QStringLiteral("current"), false, false, false);
    // A pin needs the installed build, so it first runs a check. 57 differs from the default 42 to
    // show that the pinned value comes from that fresh check.
    checked.display.installed.build = 57;
    h.nubel->checkScript.setStanding([checked] { return checked; });
    h.nubel->configureAutomaticScript.setStanding([] { return preferences(8); });
    h.make();
    h.probe().setNubelAutomaticPreferences(preferences(7));

    test::await(h.model().pinNubelAutomaticUpdatesToInstalledBuild());
    // The check takes no arguments. The write then sends the published revision 7 with
    // pinnedBuild=pin 57.
    const QList<RecordedCall> expected = {
        {QStringLiteral("check"), {}},
        {QStringLiteral("configureAutomatic"),
         {QStringLiteral("7"), QStringLiteral("automaticUpdates=- restartPolicy=- "
                                              "criticalOverride=- pinnedBuild=pin 57")}}};
    QCOMPARE(h.nubel->calls, expected);
    QCOMPARE(h.model().message(),
             QStringLiteral("Automatic updates are pinned to installed build 57."));
    QCOMPARE(h.model().nubelAutomaticPreferences(), preferences(8));
    // The pin's check is not an update check.
    QCOMPARE(h.model().nubelUpdateState(), NubelUpdateState::idle());
    QVERIFY(!h.model().isLoadingNubelAutomaticPreferences());
}

void AppModelUpdatesTest::pinWithoutAnInstalledBuildFails()
{
    AppModelHarness h;
    NubelCheckedUpdate checked = checkedUpdate(QStringLiteral("current"), false, false, false);
    // An installed build of 0 counts as no installed build. No write is sent; the model reloads
    // preferences instead and shows the save error line with the invalid-response sentence.
    checked.display.installed.build = 0;
    h.nubel->checkScript.setStanding([checked] { return checked; });
    h.nubel->automaticPreferencesScript.setStanding([] { return preferences(7); });
    h.make();
    h.probe().setNubelAutomaticPreferences(preferences(7));

    test::await(h.model().pinNubelAutomaticUpdatesToInstalledBuild());
    QCOMPARE(callNames(h.nubel->calls), QStringList({"check", "automaticPreferences"}));
    QCOMPARE(h.model().nubelAutomaticPreferencesError(), saveFailureLine);
    QCOMPARE(h.model().message(), invalidResponseSentence);
    QVERIFY(!h.model().isLoadingNubelAutomaticPreferences());
}

// Runs the tests under a non-GUI QCoreApplication. The moc include supplies the Q_OBJECT code for
// this class, which is defined in a .cpp file.
QTEST_GUILESS_MAIN(AppModelUpdatesTest)
#include "tst_appmodelupdates.moc"
