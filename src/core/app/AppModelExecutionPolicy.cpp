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

QCoro::Task<quint64> VarrowAppModel::activateExecutionPolicy(ExecutionPolicy policy,
                                                             QString message)
{
    const QPointer<VarrowAppModel> alive(this);
    try {
        policy.validate();
    } catch (...) {
        setFailureMessage(safeMessage(std::current_exception()));
        co_return quint64(0);
    }
    // From here on this is the user's latest choice until another one is made; a choice made
    // while this one waits takes over, and this one saves and restarts nothing more.
    const quint64 choice = ++m_executionPolicyGeneration;
    const auto overtaken = [&alive, this, choice] {
        return !alive || m_executionPolicyGeneration != choice;
    };

    const bool dangerousShaped = policy.dangerousModeActive();
    m_dangerousModeChosen = dangerousShaped;
    // Only a Dangerous Mode policy may keep a local Dangerous Mode authority alive. The status
    // stays as the runner reported it: the authority lives until the restart below ends it.
    std::optional<LocalExecutionPolicyAuthority> droppedAuthority;
    std::optional<LocalPolicyAuthorityToken> droppedToken;
    if (!dangerousShaped) {
        droppedAuthority = activeLocalPolicyAuthority();
        droppedToken = std::exchange(m_localPolicyAuthorityToken, std::nullopt);
        publish(m_localPolicyActivationReceipt, std::nullopt);
        if (droppedToken) {
            // Best effort; the user is not told.
            co_await revokeHostedLocalPolicyActivation(droppedToken->authorityID,
                                                       differentPolicyReason());
            // The later choice ends what this one dropped, with its own restart or as here.
            if (overtaken()) {
                co_return choice;
            }
        }
    }

    if (m_profile != policy.baseProfile) {
        co_await selectProfile(policy.baseProfile);
        if (overtaken()) {
            co_return choice;
        }
        // selectProfile reported its own failure.
        if (m_profile != policy.baseProfile) {
            co_await endDroppedLocalPolicyAuthority(droppedAuthority, droppedToken);
            co_return choice;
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
        co_return choice;
    }
    setMessage(std::move(message));
    // The runner reads the policy at launch.
    co_await reconcileServices(true);
    co_return choice;
}

// The activation stopped before its restart, which would have ended the authority with the old
// runner: the runner is asked what is left, and what it cannot confirm ended ends with its process.
QCoro::Task<void> VarrowAppModel::endDroppedLocalPolicyAuthority(
    std::optional<LocalExecutionPolicyAuthority> authority,
    std::optional<LocalPolicyAuthorityToken> token)
{
    if (!authority && !token) {
        co_return;
    }
    co_await endUnwantedLocalPolicyAuthorities(std::move(token), differentPolicyReason());
}

QCoro::Task<void> VarrowAppModel::refreshLocalExecutionPolicyStatus()
{
    co_await readLocalExecutionPolicyStatus();
}

} // namespace varrow
