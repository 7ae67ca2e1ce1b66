/*
 * Drives update checks, update application and the automatic-update preferences through a shared
 * command runner, publishing each outcome into the update state, the working flag and user
 * messages. Coroutines copy the runner and restart controller into local shared pointers and hold
 * a QPointer, so after each await they can stop if the model is gone while the copies stay usable.
 * Applying needs the available state a check leaves. The relaunch handlers move between the
 * applied and relaunchRequired states. Preference writes carry the revision from the last load, so
 * a write needs a prior load, and a failed write reloads the stored preferences.
 */
#include "core/app/VarrowAppModel.h"

#include "core/update/LocalNubelRestartControlling.h"
#include "core/update/NubelCommandRunning.h"
#include "core/update/NubelUpdateError.h"
#include "core/update/VarrowNubelNativeConsent.h"

// The user's side of the signed update channel: check, apply with native consent, hand the
// restart to the runner, and the automatic-update preferences the update runtime keeps. The shell
// relaunches when `shouldRelaunchAfterUpdate` turns true.

namespace varrow {

namespace {

const QString updateBlockedMessage = QStringLiteral(
    "A signed Varrow update requires a newer updater. Download the current app to continue.");
const QString updateAvailableMessage =
    QStringLiteral("A signed Varrow update is ready for native review.");
const QString updateCurrentMessage =
    QStringLiteral("Varrow is current for this signed update channel.");
const QString updateAppliedMessage =
    QStringLiteral("The signed Varrow update passed its local health check. Varrow is relaunching "
                   "the installed version now.");
const QString automaticRelaunchFailedMessage =
    QStringLiteral("The automatic update is installed, but Varrow could not relaunch it. The "
                   "pending Nubel transaction will retry safely.");
const QString manualRelaunchFailedMessage =
    QStringLiteral("The signed update is installed, but Varrow could not relaunch it. Varrow "
                   "attempted to restore local services; try relaunching again.");
const QString retryingRelaunchMessage = QStringLiteral("Retrying the verified Varrow relaunch.");
const QString preferencesLoadFailure =
    QStringLiteral("Varrow could not load automatic update settings. Try again.");
const QString preferencesSaveFailure =
    QStringLiteral("Varrow could not save automatic update settings. The latest settings were "
                   "reloaded when available.");
const QString preferencesSavedMessage = QStringLiteral("Automatic update settings saved.");

// Example: build 42 gives "Automatic updates are pinned to installed build 42."; a failed pin
// still passes 0 here, but the message is then unused.
QString pinnedMessage(qint64 build)
{
    return QStringLiteral("Automatic updates are pinned to installed build ") +
           QString::number(build) + QLatin1Char('.');
}

// A build without the updater runtime says the same as one without a release authority: in
// both no check could be made.
bool isUnavailableUpdater(const std::exception_ptr& error)
{
    // Rethrowing is how the exception's type is tested; any exception other than NubelUpdateError,
    // or a NubelUpdateError of another kind, counts as a real failure.
    try {
        std::rethrow_exception(error);
    } catch (const NubelUpdateError& updateError) {
        return updateError.kind() == NubelUpdateError::Kind::runtimeUnavailable ||
               updateError.kind() == NubelUpdateError::Kind::releaseAuthorityUnavailable;
    } catch (...) {
        return false;
    }
}

// Thrown inside the callers' try blocks, so local validation errors take the same failure path as
// runner errors.
[[noreturn]] void failUpdate(NubelUpdateError::Kind kind, const char* detail)
{
    throw NubelUpdateError(kind, QString::fromLatin1(detail));
}

// A change of one preference; the others stay as they are.
template <typename Field, typename Value>
NubelAutomaticUpdatePreferenceChange
preferenceChange(Field NubelAutomaticUpdatePreferenceChange::*field, Value value)
{
    // Field is deduced from the member pointer, so the value must be assignable to that field once
    // moved.
    NubelAutomaticUpdatePreferenceChange change;
    change.*field = std::move(value);
    return change;
}

} // namespace

QCoro::Task<void> VarrowAppModel::checkForUpdates()
{
    // Skipped while m_isWorking is held or once updates are known unavailable. The flag is shared
    // with the local-only runner start and with applying, so a check cannot overlap them.
    if (m_isWorking || m_nubelUpdatesKnownUnavailable) {
        co_return;
    }
    const QPointer<VarrowAppModel> alive(this);
    // Copied before the await, so replacing m_nubelCommandRunner during the check does not affect
    // this call.
    const std::shared_ptr<NubelCommandRunning> runner = m_nubelCommandRunner;
    publish(m_isWorking, true);
    publish(m_nubelUpdateState, NubelUpdateState::checking());
    std::optional<NubelCheckedUpdate> checked;
    std::exception_ptr failure;
    try {
        checked = co_await runner->check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    // A compatibility block takes precedence over hasUpdate, so a blocked update never shows as
    // available.
    if (checked) {
        if (checked->isCompatibilityBlocked()) {
            publish(m_nubelUpdateState, NubelUpdateState::updateBlocked(*checked));
            setMessage(updateBlockedMessage);
        } else if (checked->hasUpdate()) {
            publish(m_nubelUpdateState, NubelUpdateState::available(*checked));
            setMessage(updateAvailableMessage);
        } else {
            publish(m_nubelUpdateState, NubelUpdateState::current(checked->display));
            setMessage(updateCurrentMessage);
        }
    } else if (isUnavailableUpdater(failure)) {
        publish(m_nubelUpdateState, NubelUpdateState::unavailable());
        setMessage(NubelUpdateError::sentence(NubelUpdateError::Kind::releaseAuthorityUnavailable));
    } else {
        publish(m_nubelUpdateState, NubelUpdateState::failed());
        setFailureMessage(safeMessage(failure));
    }
    // Cleared on every path that reaches here; the early return for a destroyed model leaves
    // nothing to clear.
    publish(m_isWorking, false);
}

QCoro::Task<void> VarrowAppModel::applyCheckedUpdate()
{
    // Only an available state carries the checked update dereferenced below.
    if (m_nubelUpdateState.kind() != NubelUpdateState::Kind::available) {
        co_return;
    }
    // Copied out before the state is replaced by applying, which would otherwise be the only
    // holder.
    const NubelCheckedUpdate checked = *m_nubelUpdateState.checkedUpdate();
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<NubelCommandRunning> runner = m_nubelCommandRunner;
    const std::shared_ptr<LocalNubelRestartControlling> restart = m_localNubelRestartController;
    publish(m_isWorking, true);
    publish(m_nubelUpdateState, NubelUpdateState::applying(checked));
    std::optional<NubelExecutionReceipt> receipt;
    std::exception_ptr failure;
    try {
        // Checked before anything runs, so a malformed digest never reaches the updater.
        if (!isNubelPlanDigest(checked.planDigest)) {
            failUpdate(NubelUpdateError::Kind::invalidPlan, "plan digest is not canonical");
        }
        // The consent is built from the plan digest and the current time.
        const VarrowNubelNativeConsent consent(checked.planDigest, now());
        const NubelExecutionReceipt applied = co_await runner->apply(checked.planDigest, consent);
        if (!alive) {
            co_return;
        }
        // A receipt for another installation must not seed a restart of this one.
        if (applied.installedBuild != m_installedAppBuild) {
            failUpdate(NubelUpdateError::Kind::invalidResponse,
                       "receipt names another installed build");
        }
        // Seeded only after the build check, so the runner is told this installation's transaction
        // and both builds.
        co_await restart->seedRestartIntent(runnerStateDirectory(), applied.transactionID,
                                            applied.installedBuild, applied.candidateBuild);
        // Set only after seeding succeeds, so a failed seed reports the whole apply as failed.
        receipt = applied;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (receipt) {
        publish(m_nubelUpdateState, NubelUpdateState::applied(*receipt));
        publish(m_shouldRelaunchAfterUpdate, true);
        setMessage(updateAppliedMessage);
    } else {
        publish(m_nubelUpdateState, NubelUpdateState::failed());
        setFailureMessage(safeMessage(failure));
    }
    publish(m_isWorking, false);
}

// Handles two cases: an automatic restart whose transaction ID is set, or a manual apply whose
// receipt sits in the update state. Neither case touches m_isWorking.
QCoro::Task<void> VarrowAppModel::relaunchFailedAfterUpdate()
{
    const QPointer<VarrowAppModel> alive(this);
    if (m_automaticRestartTransactionID) {
        // The update runtime still holds the transaction and retries it on its own.
        m_automaticRestartTransactionID.reset();
        publish(m_shouldRelaunchAfterUpdate, false);
        co_await reconcileServices(false);
        if (alive) {
            setFailureMessage(automaticRelaunchFailedMessage);
        }
        co_return;
    }
    // Without a receipt in the current state there is no manual relaunch to report, so nothing
    // changes.
    const NubelExecutionReceipt* receipt = m_nubelUpdateState.receipt();
    if (!receipt) {
        co_return;
    }
    const NubelExecutionReceipt installed = *receipt;
    publish(m_shouldRelaunchAfterUpdate, false);
    // relaunchRequired keeps the receipt, so retryRelaunchAfterUpdate can raise the relaunch flag
    // again.
    publish(m_nubelUpdateState, NubelUpdateState::relaunchRequired(installed));
    // Restores services without forcing a restart; a session starts only if no runner is running.
    co_await reconcileServices(false);
    if (alive) {
        setFailureMessage(manualRelaunchFailedMessage);
    }
}

// Acts only from relaunchRequired, and only raises the relaunch flag again without any new update
// work.
void VarrowAppModel::retryRelaunchAfterUpdate()
{
    if (m_nubelUpdateState.kind() != NubelUpdateState::Kind::relaunchRequired) {
        return;
    }
    publish(m_shouldRelaunchAfterUpdate, true);
    setMessage(retryingRelaunchMessage);
}

QCoro::Task<void> VarrowAppModel::loadNubelAutomaticPreferences()
{
    // Without the update tool there is nothing to read; the settings window says so.
    if (m_isLoadingNubelAutomaticPreferences || m_nubelUpdatesKnownUnavailable) {
        co_return;
    }
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<NubelCommandRunning> runner = m_nubelCommandRunner;
    // The loading flag also guards against overlapping reads and writes, for the configure and pin
    // paths as well.
    publish(m_isLoadingNubelAutomaticPreferences, true);
    std::optional<NubelAutomaticUpdatePreferences> preferences;
    std::exception_ptr failure;
    try {
        preferences = co_await runner->automaticPreferences();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (preferences) {
        // A successful load also clears any earlier load or save error.
        publish(m_nubelAutomaticPreferences, std::move(preferences));
        publish(m_nubelAutomaticPreferencesError, std::nullopt);
    } else {
        publish(m_nubelAutomaticPreferencesError, preferencesLoadFailure);
        setFailureMessage(safeMessage(failure));
    }
    publish(m_isLoadingNubelAutomaticPreferences, false);
}

// A change made before any preferences were read only reads them: without a revision there is
// nothing to guard the write with.
QCoro::Task<void>
VarrowAppModel::configureNubelAutomaticPreferences(NubelAutomaticUpdatePreferenceChange change)
{
    if (!m_nubelAutomaticPreferences) {
        co_await loadNubelAutomaticPreferences();
        co_return;
    }
    // While a load or write is already in flight, the change is dropped rather than queued.
    if (m_isLoadingNubelAutomaticPreferences) {
        co_return;
    }
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<NubelCommandRunning> runner = m_nubelCommandRunner;
    // The revision from the last load goes with the change.
    const qint64 expectedRevision = m_nubelAutomaticPreferences->revision;
    publish(m_isLoadingNubelAutomaticPreferences, true);
    std::optional<NubelAutomaticUpdatePreferences> stored;
    std::exception_ptr failure;
    try {
        stored = co_await runner->configureAutomatic(expectedRevision, change);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    // Clears the loading flag set above, except when the model is destroyed during a reload.
    co_await finishNubelAutomaticPreferenceWrite(std::move(stored), failure,
                                                 preferencesSavedMessage);
}

QCoro::Task<void> VarrowAppModel::setNubelAutomaticUpdatesEnabled(bool enabled)
{
    // The four setters differ only in the field they set, and all go through the same
    // revision-carrying write.
    return configureNubelAutomaticPreferences(
        preferenceChange(&NubelAutomaticUpdatePreferenceChange::automaticUpdates, enabled));
}

QCoro::Task<void> VarrowAppModel::setNubelAutomaticRestartPolicy(NubelAutomaticRestartPolicy policy)
{
    return configureNubelAutomaticPreferences(
        preferenceChange(&NubelAutomaticUpdatePreferenceChange::restartPolicy, policy));
}

QCoro::Task<void> VarrowAppModel::setNubelAutomaticCriticalPriority(bool enabled)
{
    return configureNubelAutomaticPreferences(
        preferenceChange(&NubelAutomaticUpdatePreferenceChange::criticalOverride, enabled));
}

QCoro::Task<void> VarrowAppModel::unpinNubelAutomaticUpdates()
{
    return configureNubelAutomaticPreferences(preferenceChange(
        &NubelAutomaticUpdatePreferenceChange::pinnedBuild, NubelPinnedBuildChange::unpin()));
}

// The pin names the build the update runtime itself sees installed, from a fresh check that
// leaves the published update state alone.
QCoro::Task<void> VarrowAppModel::pinNubelAutomaticUpdatesToInstalledBuild()
{
    // Follows the same load-first and in-flight rules as configureNubelAutomaticPreferences.
    if (!m_nubelAutomaticPreferences) {
        co_await loadNubelAutomaticPreferences();
        co_return;
    }
    if (m_isLoadingNubelAutomaticPreferences) {
        co_return;
    }
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<NubelCommandRunning> runner = m_nubelCommandRunner;
    const qint64 expectedRevision = m_nubelAutomaticPreferences->revision;
    publish(m_isLoadingNubelAutomaticPreferences, true);
    std::optional<NubelAutomaticUpdatePreferences> stored;
    qint64 build = 0;
    std::exception_ptr failure;
    try {
        const NubelCheckedUpdate checked = co_await runner->check();
        build = checked.display.installed.build;
        // A build below 1 means the check named no installed build; for example, 0 fails here
        // before any write is sent.
        if (build < 1) {
            failUpdate(NubelUpdateError::Kind::invalidResponse, "check reports no installed build");
        }
        stored = co_await runner->configureAutomatic(
            expectedRevision, preferenceChange(&NubelAutomaticUpdatePreferenceChange::pinnedBuild,
                                               NubelPinnedBuildChange::pin(build)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    co_await finishNubelAutomaticPreferenceWrite(std::move(stored), failure, pinnedMessage(build));
}

// Clears the loading flag the write set, unless the model went away while it reloaded.
QCoro::Task<void> VarrowAppModel::finishNubelAutomaticPreferenceWrite(
    std::optional<NubelAutomaticUpdatePreferences> stored, std::exception_ptr failure,
    QString savedMessage)
{
    // On success, the new preferences replace the shown ones and the caller's message is shown; on
    // failure, the handler reports the error and reloads.
    if (stored) {
        publish(m_nubelAutomaticPreferences, std::move(stored));
        publish(m_nubelAutomaticPreferencesError, std::nullopt);
        setMessage(savedMessage);
    } else {
        const QPointer<VarrowAppModel> alive(this);
        co_await handleNubelAutomaticPreferenceFailure(failure);
        if (!alive) {
            co_return;
        }
    }
    publish(m_isLoadingNubelAutomaticPreferences, false);
}

// The caller clears the loading flag afterwards.
QCoro::Task<void> VarrowAppModel::handleNubelAutomaticPreferenceFailure(std::exception_ptr error)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<NubelCommandRunning> runner = m_nubelCommandRunner;
    // The save error is published before the reload begins, so it shows whether or not the reload
    // succeeds.
    publish(m_nubelAutomaticPreferencesError, preferencesSaveFailure);
    setFailureMessage(safeMessage(error));
    std::optional<NubelAutomaticUpdatePreferences> reloaded;
    try {
        reloaded = co_await runner->automaticPreferences();
    } catch (...) {
        // The save's own failure is already shown; an unreadable reload keeps what was shown.
    }
    // A successful reload replaces the shown preferences, and with them the revision the next
    // write sends; the save error text stays.
    if (alive && reloaded) {
        publish(m_nubelAutomaticPreferences, std::move(reloaded));
    }
}

} // namespace varrow
