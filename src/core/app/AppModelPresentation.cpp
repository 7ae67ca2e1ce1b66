/*
 * Read-only accessors that turn the model's device metadata, bridge configuration, local policy
 * status, emergency authorities and pending queues into values for display. Most return a stored
 * field as it is. The rest derive a value: the identifier label keeps only the tail of the device
 * ID, the delivery status puts runner health ahead of the control channel state, and the posture
 * ranks active emergency authorities above the standing access switch and the profile. The pending
 * getters return the front of a queue, or the newest unacknowledged observation, and return
 * nothing when it is empty. Every method is const and changes no state.
 */
#include "core/app/PublishedListOrdering.h"
#include "core/app/VarrowAppModel.h"
#include "core/runner/RunnerSupervisor.h"

#include "base/Text.h"

namespace varrow {

namespace {

// The last `count` user-perceived characters of `text`, or nothing when it has `count` or fewer.
std::optional<QString> lastGraphemes(const QString& text, int count)
{
    // Each end closes one grapheme; the text has ends.size() of them.
    const QList<qsizetype> ends = text::graphemeEnds(text);
    // When the grapheme count equals `count`, the whole text would be the tail, so nothing is
    // returned; for example, 8 graphemes with a count of 8 give nullopt.
    if (ends.size() <= count) {
        return std::nullopt;
    }
    // The index is the end of the grapheme just before the last `count`. For example, 10 graphemes
    // and a count of 8 give index 1, the end of the second grapheme, so mid keeps graphemes 3 to
    // 10.
    return text.mid(ends[ends.size() - count - 1]);
}

} // namespace

QString VarrowAppModel::deviceDisplayName() const
{
    return m_metadata.displayName;
}

QString VarrowAppModel::deviceIdentifierLabel() const
{
    if (m_metadata.deviceID) {
        // Only an ID longer than eight graphemes gets the ellipsis and tail. An ID of eight or
        // fewer graphemes falls through to "not paired", the same as no ID.
        if (const auto tail = lastGraphemes(*m_metadata.deviceID, 8)) {
            return QString(QChar(0x2026)) + *tail;
        }
    }
    return QStringLiteral("not paired");
}

QString VarrowAppModel::bridgeHost() const
{
    // An absent host and an empty host both fall back to the generic bridge name.
    const std::optional<QString>& host = m_configuration.controlPlaneURL.host();
    if (host && !host->isEmpty()) {
        return *host;
    }
    return QStringLiteral("Varrow bridge");
}

bool VarrowAppModel::monitoringEnabled() const
{
    return m_metadata.monitoringEnabled;
}

bool VarrowAppModel::gptConnectionEnabled() const
{
    return m_metadata.gptConnectionEnabled;
}

bool VarrowAppModel::standingFullAccessEnabled() const
{
    return m_metadata.standingFullAccessEnabled;
}

bool VarrowAppModel::launchAtLoginEnabled() const
{
    return m_metadata.launchAtLoginEnabled;
}

ExecutionPolicy VarrowAppModel::executionPolicy() const
{
    return m_metadata.executionPolicy;
}

bool VarrowAppModel::dangerousModePolicySelected() const
{
    const ExecutionPolicy& policy = m_metadata.executionPolicy;
    // Counts as selected only when all three hold: arbitrary code is allowed, the policy never
    // asks before acting, and activation is required.
    return policy.execution.arbitraryCode &&
           policy.askBeforeAction == ExecutionAskBehavior::never && policy.activation.required;
}

std::optional<LocalExecutionPolicyAuthority> VarrowAppModel::activeLocalPolicyAuthority() const
{
    // With no status read yet, or with the app binding inactive, there is no authority, whatever
    // the list holds.
    if (!m_localExecutionPolicyStatus || !m_localExecutionPolicyStatus->appBindingActive) {
        return std::nullopt;
    }
    for (const LocalExecutionPolicyAuthority& authority :
         m_localExecutionPolicyStatus->authorities) {
        // The first authority in list order that matches both the mode and the status string is
        // returned; later matches are ignored.
        if (authority.mode == QLatin1String("dangerous_policy") &&
            authority.status == QLatin1String("active")) {
            return authority;
        }
    }
    return std::nullopt;
}

bool VarrowAppModel::dangerousModeActive() const
{
    // Reflects the runner-reported local status, not the policy selected in metadata, so it can
    // differ from dangerousModePolicySelected.
    return activeLocalPolicyAuthority().has_value();
}

QString VarrowAppModel::localDeliveryStatus() const
{
    // A stopped runner outranks every control channel state.
    if (!m_runnerSupervisor->health().isRunning()) {
        return QStringLiteral("Local services stopped");
    }
    switch (m_controlChannelStatus.kind()) {
    case ControlChannelStatus::Kind::disabled: return QStringLiteral("Cloud delivery turned off");
    case ControlChannelStatus::Kind::signInRequired:
        return QStringLiteral("Cloud delivery needs sign-in");
    case ControlChannelStatus::Kind::checking: return QStringLiteral("Checking cloud delivery");
    case ControlChannelStatus::Kind::ready:
    // A pending approval is shown as connected, the same as ready.
    case ControlChannelStatus::Kind::approvalPending:
        return QStringLiteral("Cloud delivery connected");
    case ControlChannelStatus::Kind::degraded:
        return QStringLiteral("Cloud delivery needs attention");
    }
    // Reached only if kind() returns a value outside the listed cases.
    Q_UNREACHABLE();
    return {};
}

ProtectionPosture VarrowAppModel::currentPosture() const
{
    // Computed once against the current time and shared by both mode checks below.
    const QList<EmergencyAuthority> active = activeEmergencyAuthorities();
    const auto anyWithMode = [&active](EmergencyAccessMode mode) {
        return std::any_of(active.begin(), active.end(),
                           [mode](const EmergencyAuthority& a) { return a.mode == mode; });
    };
    // Checks run from strongest to weakest: autonomous containment, then assisted, then the
    // standing full access switch, then any profile other than monitoringOnly.
    if (anyWithMode(EmergencyAccessMode::autonomousContainment)) {
        return ProtectionPosture::emergencyResponse;
    }
    if (anyWithMode(EmergencyAccessMode::assisted)) {
        return ProtectionPosture::incidentResponse;
    }
    if (m_metadata.standingFullAccessEnabled) {
        return ProtectionPosture::fullAccess;
    }
    if (m_profile != CapabilityProfile::monitoringOnly) {
        return ProtectionPosture::interactiveHardening;
    }
    return ProtectionPosture::monitoringOnly;
}

QList<EmergencyAuthority> VarrowAppModel::activeEmergencyAuthorities() const
{
    // Filtered against now() on every call, so the result can change over time without any stored
    // update.
    return PublishedListOrdering::activeEmergencyAuthorities(m_emergencyAuthorities, now());
}

std::optional<IncomingControlRequest> VarrowAppModel::pendingControlRequest() const
{
    if (m_incomingControlRequests.isEmpty()) {
        return std::nullopt;
    }
    return m_incomingControlRequests.first();
}

std::optional<EmergencyAuthorityRequest> VarrowAppModel::pendingEmergencyRequest() const
{
    if (m_incomingEmergencyRequests.isEmpty()) {
        return std::nullopt;
    }
    return m_incomingEmergencyRequests.first();
}

std::optional<MonitoringObservation> VarrowAppModel::pendingMonitoringObservation() const
{
    if (!m_monitoringBrief) {
        return std::nullopt;
    }
    // Sorted newest first so the most recent unacknowledged actionable observation is offered.
    const QList<MonitoringObservation> newestFirst =
        PublishedListOrdering::newestObservationsFirst(m_monitoringBrief->unacknowledgedActionable);
    if (newestFirst.isEmpty()) {
        return std::nullopt;
    }
    return newestFirst.first();
}

} // namespace varrow
