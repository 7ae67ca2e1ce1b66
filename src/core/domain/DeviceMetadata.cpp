/*
 * Converts this machine's settings record to and from JSON and supplies its defaults. fromJson
 * reads each key through a json::ObjectReader and puts a default in place of each missing one. It
 * then passes the values to the constructor, which takes the profile's preset policy when none was
 * decoded. defaultMetadata decodes an empty object, so the defaults are written in one place. The
 * display name is the only value that asks the host, through the HostNameSource callable.
 */
#include "core/domain/DeviceMetadata.h"

#include "base/Json.h"
#include "platform/HostName.h"

namespace varrow {

QString systemHostName()
{
    return platform::hostDisplayName();
}

// The preset is picked from the profile parameter rather than the member, so it does not depend on
// the order in which members are initialized.
DeviceMetadata::DeviceMetadata(CapabilityProfile profile,
                               std::optional<ExecutionPolicy> executionPolicy,
                               std::optional<QString> deviceID,
                               std::optional<QString> credentialRecoveryDeviceID,
                               QString displayName, bool monitoringEnabled,
                               bool gptConnectionEnabled, bool standingFullAccessEnabled,
                               bool launchAtLoginEnabled)
    : profile(profile)
    , executionPolicy(executionPolicy ? std::move(*executionPolicy)
                                      : ExecutionPolicy::preset(profile))
    , deviceID(std::move(deviceID))
    , credentialRecoveryDeviceID(std::move(credentialRecoveryDeviceID))
    , displayName(std::move(displayName))
    , monitoringEnabled(monitoringEnabled)
    , gptConnectionEnabled(gptConnectionEnabled)
    , standingFullAccessEnabled(standingFullAccessEnabled)
    , launchAtLoginEnabled(launchAtLoginEnabled)
{}

// Only an empty name is replaced: "" becomes "This computer", while a name made of spaces is kept
// as given.
QString DeviceMetadata::defaultDisplayName(const QString& hostName)
{
    return hostName.isEmpty() ? QStringLiteral("This computer") : hostName;
}

DeviceMetadata DeviceMetadata::defaultMetadata(const HostNameSource& hostName)
{
    return fromJson(QJsonObject(), hostName);
}

DeviceMetadata DeviceMetadata::fromJson(const QJsonObject& object, const HostNameSource& hostName)
{
    const json::ObjectReader reader(object, QStringLiteral("metadata"));
    const CapabilityProfile profile =
        reader.optionalEnumeration<CapabilityProfile>(QStringLiteral("profile"))
            .value_or(CapabilityProfile::activeSecurity);
    // Stays empty when the key is absent, so the constructor later takes the preset of the profile
    // decoded just above.
    std::optional<ExecutionPolicy> policy;
    if (const auto document = reader.optionalObject(QStringLiteral("executionPolicy"))) {
        policy = ExecutionPolicy::fromJson(*document);
    }
    std::optional<QString> displayName = reader.optionalString(QStringLiteral("displayName"));
    const auto deviceID = reader.optionalString(QStringLiteral("deviceID"));
    const auto recoveryID = reader.optionalString(QStringLiteral("credentialRecoveryDeviceID"));
    const bool monitoring =
        reader.optionalBoolean(QStringLiteral("monitoringEnabled")).value_or(true);
    const bool gptConnection =
        reader.optionalBoolean(QStringLiteral("gptConnectionEnabled")).value_or(true);
    const bool standingFullAccess =
        reader.optionalBoolean(QStringLiteral("standingFullAccessEnabled")).value_or(false);
    const bool launchAtLogin =
        reader.optionalBoolean(QStringLiteral("launchAtLoginEnabled")).value_or(true);
    // Asked last, so that a document that fails to decode never consults the host.
    if (!displayName) {
        // An empty HostNameSource is treated like a host with no name, giving "This computer"
        // instead of calling an empty std::function.
        displayName = defaultDisplayName(hostName ? hostName() : QString());
    }
    return DeviceMetadata(profile, std::move(policy), deviceID, recoveryID, *displayName,
                          monitoring, gptConnection, standingFullAccess, launchAtLogin);
}

QJsonObject DeviceMetadata::toJson() const
{
    // Policy and display name are always written, so decoding this object again neither asks the
    // host nor falls back to a preset.
    QJsonObject object{
        {QStringLiteral("profile"), rawValue(profile)},
        {QStringLiteral("executionPolicy"), executionPolicy.toJson()},
        {QStringLiteral("displayName"), displayName},
        {QStringLiteral("monitoringEnabled"), monitoringEnabled},
        {QStringLiteral("gptConnectionEnabled"), gptConnectionEnabled},
        {QStringLiteral("standingFullAccessEnabled"), standingFullAccessEnabled},
        {QStringLiteral("launchAtLoginEnabled"), launchAtLoginEnabled},
    };
    // Absent identifiers are left out rather than written as null, and fromJson reads a missing
    // key back as empty.
    if (deviceID) {
        object.insert(QStringLiteral("deviceID"), *deviceID);
    }
    if (credentialRecoveryDeviceID) {
        object.insert(QStringLiteral("credentialRecoveryDeviceID"), *credentialRecoveryDeviceID);
    }
    return object;
}

} // namespace varrow
