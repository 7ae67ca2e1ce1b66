#pragma once

#include "base/Enum.h"

#include <QString>

#include <string_view>
#include <utility>

namespace varrow {

// The protection level the user chooses for this Mac. Stored, sent at registration and handed to
// the runner as its raw value. Records that need a default use `activeSecurity` themselves.
enum class CapabilityProfile {
    monitoringOnly,
    monitoringAndProbes,
    activeSecurity,
    adversarialProbing,
};

template <>
struct EnumTable<CapabilityProfile> {
    static constexpr std::pair<CapabilityProfile, std::string_view> entries[] = {
        {CapabilityProfile::monitoringOnly, "monitoring_only"},
        {CapabilityProfile::monitoringAndProbes, "monitoring_and_probes"},
        {CapabilityProfile::activeSecurity, "active_security"},
        {CapabilityProfile::adversarialProbing, "adversarial_probing"},
    };
};

QString title(CapabilityProfile profile);
QString detail(CapabilityProfile profile);

// Colour class of the posture indicator; the status display maps each tone to its colour.
enum class ProtectionPostureIndicatorTone {
    nominal,
    incident,
    emergency,
};

template <>
struct EnumTable<ProtectionPostureIndicatorTone> {
    static constexpr std::pair<ProtectionPostureIndicatorTone, std::string_view> entries[] = {
        {ProtectionPostureIndicatorTone::nominal, "nominal"},
        {ProtectionPostureIndicatorTone::incident, "incident"},
        {ProtectionPostureIndicatorTone::emergency, "emergency"},
    };
};

// How far the Mac is currently opened up, as shown to the user. Computed and discarded, never
// stored or exchanged.
enum class ProtectionPosture {
    monitoringOnly,
    interactiveHardening,
    incidentResponse,
    emergencyResponse,
    fullAccess,
};

template <>
struct EnumTable<ProtectionPosture> {
    static constexpr std::pair<ProtectionPosture, std::string_view> entries[] = {
        {ProtectionPosture::monitoringOnly, "monitoring_only"},
        {ProtectionPosture::interactiveHardening, "interactive_hardening"},
        {ProtectionPosture::incidentResponse, "incident_response"},
        {ProtectionPosture::emergencyResponse, "emergency_response"},
        {ProtectionPosture::fullAccess, "full_access"},
    };
};

QString title(ProtectionPosture posture);
QString summary(ProtectionPosture posture);
QString confirmation(ProtectionPosture posture);
ProtectionPostureIndicatorTone indicatorTone(ProtectionPosture posture);

} // namespace varrow
