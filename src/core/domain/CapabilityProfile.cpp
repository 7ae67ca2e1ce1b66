/*
 * Maps each protection profile and each protection posture to the text shown for it, and maps each
 * posture to the colour class of its indicator. Every function is a pure switch over its
 * enumeration, with no state and no stored data.
 */
#include "core/domain/CapabilityProfile.h"

namespace varrow {

// No switch has a default, so compilers that check switches over enums can flag an enumerator that
// is added without a case.
QString title(CapabilityProfile profile)
{
    switch (profile) {
    case CapabilityProfile::monitoringOnly: return QStringLiteral("Checks only");
    case CapabilityProfile::monitoringAndProbes: return QStringLiteral("Checks + safe probes");
    case CapabilityProfile::activeSecurity: return QStringLiteral("Standard protection");
    case CapabilityProfile::adversarialProbing: return QStringLiteral("Advanced testing");
    }
    // Reached only by a value outside the enumerators. The return after it gives the function a
    // value on every path.
    Q_UNREACHABLE();
    return QString();
}

QString detail(CapabilityProfile profile)
{
    switch (profile) {
    case CapabilityProfile::monitoringOnly:
        return QStringLiteral("Varrow can inspect and explain, but cannot request fixes.");
    case CapabilityProfile::monitoringAndProbes:
        return QStringLiteral("Adds small, bounded tests that do not exploit your computer.");
    case CapabilityProfile::activeSecurity:
        return QStringLiteral(
            "Recommended. Varrow can check, test safely, and propose fixes. Every "
            "change still needs its own approval.");
    case CapabilityProfile::adversarialProbing:
        return QStringLiteral(
            "Separately opted-in adversarial testing. This is unavailable in the alpha.");
    }
    Q_UNREACHABLE();
    return QString();
}

// An overload of title on the posture type, beside the profile one; which one runs is decided by
// the argument's type.
QString title(ProtectionPosture posture)
{
    switch (posture) {
    case ProtectionPosture::monitoringOnly: return QStringLiteral("Monitoring only");
    case ProtectionPosture::interactiveHardening: return QStringLiteral("Interactive hardening");
    case ProtectionPosture::incidentResponse: return QStringLiteral("Incident response");
    case ProtectionPosture::emergencyResponse: return QStringLiteral("Emergency response");
    case ProtectionPosture::fullAccess: return QStringLiteral("Full access");
    }
    Q_UNREACHABLE();
    return QString();
}

// A sentence for each posture saying what is allowed. Only emergencyResponse describes skipping
// per-action prompts.
QString summary(ProtectionPosture posture)
{
    switch (posture) {
    case ProtectionPosture::monitoringOnly:
        return QStringLiteral("Background read-only monitoring. Varrow reports risk but cannot "
                              "change this computer.");
    case ProtectionPosture::interactiveHardening:
        return QStringLiteral("ChatGPT can inspect, probe safely, and propose repairs. Every "
                              "change asks first.");
    case ProtectionPosture::incidentResponse:
        return QStringLiteral("Temporary elevated access during an incident. Every consequential "
                              "action still asks.");
    case ProtectionPosture::emergencyResponse:
        return QStringLiteral("Up to five minutes of containment after one approval. Per-action "
                              "prompts are skipped when speed matters.");
    case ProtectionPosture::fullAccess:
        return QStringLiteral("Standing, user-initiated access. Varrow may renew short sessions, "
                              "but every consequential action still asks.");
    }
    Q_UNREACHABLE();
    return QString();
}

// A shorter statement of the approval each posture requires, for the point where it is confirmed.
QString confirmation(ProtectionPosture posture)
{
    switch (posture) {
    case ProtectionPosture::monitoringOnly: return QStringLiteral("No changes are permitted.");
    case ProtectionPosture::interactiveHardening:
        return QStringLiteral("Approval is required for every change.");
    case ProtectionPosture::incidentResponse:
        return QStringLiteral("Approval is required for the session and every change.");
    case ProtectionPosture::emergencyResponse:
        return QStringLiteral("One approval covers a five-minute containment session.");
    case ProtectionPosture::fullAccess:
        return QStringLiteral("Stays on until you turn it off; every change still asks.");
    }
    Q_UNREACHABLE();
    return QString();
}

// Only the two response postures get their own tone. For example, fullAccess shows the same
// nominal colour as monitoringOnly.
ProtectionPostureIndicatorTone indicatorTone(ProtectionPosture posture)
{
    switch (posture) {
    case ProtectionPosture::incidentResponse: return ProtectionPostureIndicatorTone::incident;
    case ProtectionPosture::emergencyResponse: return ProtectionPostureIndicatorTone::emergency;
    // These three cases fall through to one shared return.
    case ProtectionPosture::monitoringOnly:
    case ProtectionPosture::interactiveHardening:
    case ProtectionPosture::fullAccess: return ProtectionPostureIndicatorTone::nominal;
    }
    Q_UNREACHABLE();
    return ProtectionPostureIndicatorTone::nominal;
}

} // namespace varrow
