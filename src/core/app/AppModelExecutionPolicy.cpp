#include "core/app/VarrowAppModel.h"

#include "core/domain/DeviceMetadataStoring.h"
#include "core/runner/LocalExecutionPolicyControlling.h"

namespace varrow {

namespace {

QString dangerousPresetNeedsConfirmation()
{
    return QStringLiteral("Dangerous Mode needs the explicit red local confirmation below.");
}

QString presetSavedMessage(const ExecutionPolicy& policy)
{
    return policy.title + QStringLiteral(" is now the saved local policy on this computer.");
}

QString customPolicySavedMessage()
{
    return QStringLiteral("Custom execution policy saved on this computer.");
}

QString differentPolicyReason()
{
    return QStringLiteral("The user selected a different Varrow execution policy.");
}

QString policyNotSavedMessage()
{
    return QStringLiteral("Varrow could not save this local execution policy.");
}

// The user's own policy: never Dangerous-shaped, whatever the editor handed over. Title, summary,
// base profile, rules and lists stay as given.
ExecutionPolicy customCopy(ExecutionPolicy policy)
{
    policy.id = QStringLiteral("custom");
    policy.execution.arbitraryCode = false;
    if (policy.askBeforeAction == ExecutionAskBehavior::never) {
        policy.askBeforeAction = ExecutionAskBehavior::consequential;
    }
    policy.activation = ExecutionPolicyActivation{
        false, ExecutionPolicyActivation::persistent(), false, false, true, true};
    return policy;
}

bool stillHolds(const VarrowAppModel::LocalPolicyAuthorityToken& token,
                const LocalExecutionPolicyStatus& status)
{
    if (token.runnerSessionID != status.runnerSessionID || !status.appBindingActive) {
        return false;
    }
    for (const LocalExecutionPolicyAuthority& authority : status.authorities) {
        if (authority.authorityID == token.authorityID &&
            authority.status == QLatin1String("active")) {
            return true;
        }
    }
    return false;
}

} // namespace

QCoro::Task<void> VarrowAppModel::activateExecutionPolicyPreset(ExecutionPolicyPreset preset)
{
    // Dangerous Mode is reached only through its own confirmation and activation.
    if (preset == ExecutionPolicyPreset::dangerousMode) {
        setFailureMessage(dangerousPresetNeedsConfirmation());
        co_return;
    }
    ExecutionPolicy policy = ExecutionPolicy::preset(preset);
    QString message = presetSavedMessage(policy);
    co_await activateExecutionPolicy(std::move(policy), std::move(message));
}

QCoro::Task<void> VarrowAppModel::saveCustomExecutionPolicy(ExecutionPolicy policy)
{
    ExecutionPolicy custom = customCopy(std::move(policy));
    QString message = customPolicySavedMessage();
    co_await activateExecutionPolicy(std::move(custom), std::move(message));
}

QCoro::Task<void> VarrowAppModel::activateExecutionPolicy(ExecutionPolicy policy, QString message)
{
    const QPointer<VarrowAppModel> alive(this);
    try {
        policy.validate();
    } catch (...) {
        setFailureMessage(safeMessage(std::current_exception()));
        co_return;
    }

    const bool dangerousShaped = policy.dangerousModeActive();
    // Only a Dangerous Mode policy may keep a local Dangerous Mode authority alive.
    std::optional<LocalExecutionPolicyAuthority> droppedAuthority;
    std::optional<LocalPolicyAuthorityToken> droppedToken;
    if (!dangerousShaped) {
        droppedAuthority = activeLocalPolicyAuthority();
        droppedToken = std::exchange(m_localPolicyAuthorityToken, std::nullopt);
        publish(m_localPolicyActivationReceipt, std::nullopt);
        publish(m_localExecutionPolicyStatus, std::nullopt);
        if (droppedToken) {
            // Best effort; the user is not told.
            co_await revokeHostedLocalPolicyActivation(droppedToken->authorityID,
                                                       differentPolicyReason());
            if (!alive) {
                co_return;
            }
        }
    }

    if (m_profile != policy.baseProfile) {
        co_await selectProfile(policy.baseProfile);
        if (!alive) {
            co_return;
        }
        // selectProfile reported its own failure.
        if (m_profile != policy.baseProfile) {
            co_await endDroppedLocalPolicyAuthority(droppedAuthority, droppedToken);
            co_return;
        }
    }

    // Read after the profile step, which may have changed the metadata.
    DeviceMetadata next = m_metadata;
    next.standingFullAccessEnabled = policy.preset() == ExecutionPolicyPreset::fullAccess;
    if (dangerousShaped) {
        next.gptConnectionEnabled = true;
    }
    next.executionPolicy = std::move(policy);
    if (!adoptMetadata(std::move(next), policyNotSavedMessage())) {
        co_await endDroppedLocalPolicyAuthority(droppedAuthority, droppedToken);
        co_return;
    }
    setMessage(std::move(message));
    // The runner reads the policy at launch.
    co_await reconcileServices(true);
}

// The activation stopped before its restart, which would have ended the authority with the old
// runner: stop it on the runner instead. The fresh status decides the banner, so an authority the
// runner still reports keeps its Stop on screen.
QCoro::Task<void> VarrowAppModel::endDroppedLocalPolicyAuthority(
    std::optional<LocalExecutionPolicyAuthority> authority,
    std::optional<LocalPolicyAuthorityToken> token)
{
    if (!authority && !token) {
        co_return;
    }
    const QPointer<VarrowAppModel> alive(this);
    co_await stopLocalPolicyAuthority(std::move(authority), std::move(token),
                                      differentPolicyReason());
    if (!alive) {
        co_return;
    }
    co_await refreshLocalExecutionPolicyStatus();
}

QCoro::Task<void> VarrowAppModel::refreshLocalExecutionPolicyStatus()
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalExecutionPolicyControlling> controller =
        m_localExecutionPolicyController;
    std::optional<LocalExecutionPolicyStatus> status;
    try {
        status = co_await controller->status(runnerStateDirectory());
    } catch (...) {
    }
    if (!alive) {
        co_return;
    }
    if (!status) {
        publish(m_localExecutionPolicyStatus, std::nullopt);
        m_localPolicyAuthorityToken.reset();
        publish(m_localPolicyActivationReceipt, std::nullopt);
        co_return;
    }
    publish(m_localExecutionPolicyStatus, status);
    if (m_localPolicyAuthorityToken && !stillHolds(*m_localPolicyAuthorityToken, *status)) {
        m_localPolicyAuthorityToken.reset();
        publish(m_localPolicyActivationReceipt, std::nullopt);
    }
}

} // namespace varrow
