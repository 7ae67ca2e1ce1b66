#pragma once

#include "core/domain/CapabilityProfile.h"
#include "core/domain/ExecutionPolicy.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace varrow {

// Where the default display name comes from: the host's name, empty when it has none.
using HostNameSource = std::function<QString()>;

// The host's display name as the platform layer reads it.
QString systemHostName();

// This machine's local, non-secret settings. Secrets never go here.
struct DeviceMetadata {
    // Without a policy the preset of `profile` is taken.
    DeviceMetadata(CapabilityProfile profile, std::optional<ExecutionPolicy> executionPolicy,
                   std::optional<QString> deviceID,
                   std::optional<QString> credentialRecoveryDeviceID, QString displayName,
                   bool monitoringEnabled, bool gptConnectionEnabled,
                   bool standingFullAccessEnabled, bool launchAtLoginEnabled);

    CapabilityProfile profile;
    ExecutionPolicy executionPolicy;
    std::optional<QString> deviceID;
    std::optional<QString> credentialRecoveryDeviceID;
    QString displayName;
    bool monitoringEnabled;
    bool gptConnectionEnabled;
    bool standingFullAccessEnabled;
    bool launchAtLoginEnabled;

    // The host's name, or "This computer" when it has none.
    static QString defaultDisplayName(const QString& hostName);
    // What a machine starts with: standard protection and its preset, no identifiers, the
    // default display name, monitoring on, ChatGPT connection on, standing full access off, open
    // at login on.
    static DeviceMetadata defaultMetadata(const HostNameSource& hostName = systemHostName);

    // Every key is optional: missing or null takes its default (the policy defaults to the preset
    // of the decoded profile; the host name is asked for only when the display name is missing).
    // A present value of the wrong JSON type, an unknown profile or a policy that does not decode
    // throws json::DecodingError. The embedded policy is not validated here.
    static DeviceMetadata fromJson(const QJsonObject& object,
                                   const HostNameSource& hostName = systemHostName);
    // Every field; the identifiers are left out when absent.
    QJsonObject toJson() const;

    bool operator==(const DeviceMetadata&) const = default;
};

} // namespace varrow
