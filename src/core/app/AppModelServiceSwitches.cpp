/*
 * Turns three device switches on or off: background monitoring, the ChatGPT connection and
 * standing full access. Each setter returns at once when the stored flag already has the asked
 * value. Turning a switch on goes through adoptMetadata, which leaves m_metadata untouched when
 * the store throws. Turning the connection or full access off first withdraws what the assistant
 * holds, then sets the flag off in memory even when the save fails, and reports that failure
 * instead. The user sees each outcome as one sentence.
 */
#include "core/app/VarrowAppModel.h"

#include "core/domain/DeviceMetadataStoring.h"
#include "core/runner/RunnerSupervisor.h"

namespace varrow {

namespace {

// Fixed sentences for the user; each NotSaved variant goes to setFailureMessage, and the rest go
// to setMessage.
QString monitoringNotSavedMessage()
{
    return QStringLiteral("Varrow could not save the monitoring setting.");
}

QString monitoringMessage(bool enabled)
{
    return enabled ? QStringLiteral("Background read-only monitoring is on.")
                   : QStringLiteral("Background monitoring is off. Varrow will not watch for or "
                                    "record security changes.");
}

QString connectionOnNotSavedMessage()
{
    return QStringLiteral("Varrow could not save the ChatGPT connection setting.");
}

QString connectionOnMessage()
{
    return QStringLiteral("ChatGPT connections are allowed on this computer.");
}

// This is not shown directly: it is the reason handed to invalidateLocalExecutionPolicyRuntime,
// which passes it on to the bridge revocation and the policy controller.
QString connectionOffReason()
{
    return QStringLiteral("ChatGPT connections were turned off on this computer.");
}

QString connectionOffNotSavedMessage()
{
    return QStringLiteral("ChatGPT connections and standing full access are off for now, but "
                          "Varrow could not save that choice. They may come back on the next time "
                          "Varrow starts; check Settings then.");
}

QString connectionOffMessage()
{
    return QStringLiteral("ChatGPT connections and standing full access are off. Pairing is "
                          "retained, but this computer is unreachable from ChatGPT.");
}

QString fullAccessOffNotSavedMessage()
{
    return QStringLiteral("Standing full access is off for now, but Varrow could not save that "
                          "choice. It may come back on the next time Varrow starts; check "
                          "Settings then.");
}

QString fullAccessOffMessage()
{
    return QStringLiteral("Standing full access is off. Existing temporary emergency sessions "
                          "must still be stopped separately.");
}

} // namespace

// On failure the current metadata stays and the sentence says why.
bool VarrowAppModel::adoptMetadata(DeviceMetadata next, const QString& failureMessage)
{
    // The save comes first, so m_metadata changes only after the store has taken the copy; an
    // exception of any type counts as failure.
    try {
        m_metadataStore->save(next);
    } catch (...) {
        setFailureMessage(failureMessage);
        return false;
    }
    m_metadata = std::move(next);
    return true;
}

// What the assistant asked for under the previous connection choice does not carry over.
void VarrowAppModel::forgetRemoteRequests()
{
    // Unlike forgetAccountLists, this keeps m_emergencyAuthorities and m_emergencyInvocations.
    publish(m_incomingControlRequests, QList<IncomingControlRequest>());
    publish(m_capabilityGrants, QList<CapabilityGrantRecord>());
    publish(m_incomingEmergencyRequests, QList<EmergencyAuthorityRequest>());
    m_lastSuccessfulControlChannelPoll.reset();
}

QCoro::Task<void> VarrowAppModel::setMonitoringEnabled(bool enabled)
{
    // An unchanged value publishes no message and starts no reconcile.
    if (m_metadata.monitoringEnabled == enabled) {
        co_return;
    }
    DeviceMetadata next = m_metadata;
    next.monitoringEnabled = enabled;
    if (!adoptMetadata(std::move(next), monitoringNotSavedMessage())) {
        co_return;
    }
    setMessage(monitoringMessage(enabled));
    // Reached only after a successful save; a failed save returns above with the old metadata
    // still in place.
    co_await reconcileServices(true);
}

QCoro::Task<void> VarrowAppModel::setGPTConnectionEnabled(bool enabled)
{
    if (m_metadata.gptConnectionEnabled == enabled) {
        co_return;
    }
    // The lambda captures this, so the change runs as the operation that perform(false, ...)
    // drives.
    std::function<QCoro::Task<void>()> operation = [this, enabled] {
        return changeGPTConnection(enabled);
    };
    co_await perform(false, std::move(operation));
}

QCoro::Task<void> VarrowAppModel::changeGPTConnection(bool enabled)
{
    // The QPointer becomes null if the model is destroyed while suspended; after the off-path
    // awaits it is checked before members are touched again.
    const QPointer<VarrowAppModel> alive(this);
    if (enabled) {
        DeviceMetadata next = m_metadata;
        next.gptConnectionEnabled = true;
        if (!adoptMetadata(std::move(next), connectionOnNotSavedMessage())) {
            co_return;
        }
        // This runs on the way on too, so lists gathered under an earlier connection never
        // reappear.
        forgetRemoteRequests();
        publish(m_controlChannelStatus, ControlChannelStatus::checking());
        setMessage(connectionOnMessage());
        co_await reconcileServices(true);
        co_return;
    }

    // Withdraw what the assistant could use before the choice is even saved.
    endAccess();
    cancelRunnerRecovery();
    co_await invalidateLocalExecutionPolicyRuntime(connectionOffReason());
    if (!alive) {
        co_return;
    }
    // The runner is stopped only once the policy runtime has been invalidated and the model is
    // known to still exist.
    m_runnerSupervisor->emergencyStop();

    DeviceMetadata next = m_metadata;
    next.gptConnectionEnabled = false;
    // Turning the connection off always takes standing full access down with it.
    next.standingFullAccessEnabled = false;
    bool saved = true;
    try {
        m_metadataStore->save(next);
    } catch (...) {
        saved = false;
    }
    // Off in memory whatever the save did: the poll stops talking to the bridge and approving
    // emergency requests by itself, and the runner comes back without the connection.
    m_metadata = std::move(next);
    forgetRemoteRequests();

    // This is a snapshot of the active authorities, stopped one at a time; a destroyed model ends
    // the loop.
    const QList<EmergencyAuthority> active = activeEmergencyAuthorities();
    for (const EmergencyAuthority& authority : active) {
        co_await stopEmergencyAccess(authority);
        if (!alive) {
            co_return;
        }
    }

    publish(m_controlChannelStatus, ControlChannelStatus::disabled());
    if (saved) {
        setMessage(connectionOffMessage());
    } else {
        setFailureMessage(connectionOffNotSavedMessage());
    }
    // Unlike the full-access path, this reconcile runs even when the save failed.
    co_await reconcileServices(true);
}

QCoro::Task<void> VarrowAppModel::setStandingFullAccessEnabled(bool enabled)
{
    if (m_metadata.standingFullAccessEnabled == enabled) {
        co_return;
    }
    // Standing full access follows the Full access preset.
    if (enabled) {
        // The flag is not set here; enabling is entirely the preset change, and it decides what
        // gets stored.
        co_await activateExecutionPolicyPreset(ExecutionPolicyPreset::fullAccess);
        co_return;
    }
    if (m_metadata.executionPolicy.preset() == ExecutionPolicyPreset::fullAccess) {
        const QPointer<VarrowAppModel> alive(this);
        co_await activateExecutionPolicyPreset(ExecutionPolicyPreset::activeSecurity);
        // If the flag is already false, the preset change saved it, and nothing more is needed.
        if (!alive || !m_metadata.standingFullAccessEnabled) {
            co_return;
        }
        // The policy was not saved; automatic approval ends all the same.
        DeviceMetadata off = m_metadata;
        off.standingFullAccessEnabled = false;
        // This is published without a save, so only memory holds the flag off until a later save
        // writes it.
        publish(m_metadata, std::move(off));
        setFailureMessage(fullAccessOffNotSavedMessage());
        co_return;
    }
    DeviceMetadata next = m_metadata;
    next.standingFullAccessEnabled = false;
    bool saved = true;
    try {
        m_metadataStore->save(next);
    } catch (...) {
        saved = false;
    }
    // Off in memory whatever the save did: the next poll approves nothing by itself.
    publish(m_metadata, std::move(next));
    // A failed save returns without a reconcile, and the in-memory flag stays off.
    if (!saved) {
        setFailureMessage(fullAccessOffNotSavedMessage());
        co_return;
    }
    setMessage(fullAccessOffMessage());
    co_await reconcileServices(true);
}

} // namespace varrow
