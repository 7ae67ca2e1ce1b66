/*
 * Maps the device records the hosted service lists, with their optional monitoring block, to and
 * from JSON, and compares them. The dates here stay as strings, read and written unchanged, and
 * profile and status are plain strings too. The four required fields are read with string and
 * always written. Every optional field is read with an optional reader and written back only when
 * present through insertIfPresent, so an absent key stays absent on the way out. HostedDeviceList
 * wraps the array under "devices".
 */
#include "core/hosted/HostedDevice.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

#include <QJsonArray>

namespace varrow {

namespace {

// T must convert to a QJsonValue for insert (here QString, bool and the type of witnessSequence);
// an empty optional writes nothing, never null.
template <typename T>
void insertIfPresent(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (value) {
        object.insert(key, *value);
    }
}

} // namespace

bool HostedDeviceMonitoring::isFresh() const
{
    // Comparing an optional with a string is false when healthState is absent, so a device with no
    // reported state is neither fresh nor unavailable.
    return healthState == QLatin1String("fresh");
}

bool HostedDeviceMonitoring::isUnavailable() const
{
    return healthState == QLatin1String("unavailable");
}

HostedDeviceMonitoring HostedDeviceMonitoring::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("monitoring"));
    HostedDeviceMonitoring monitoring;
    monitoring.healthState = reader.optionalString(QStringLiteral("healthState"));
    monitoring.healthCheckedAt = reader.optionalString(QStringLiteral("healthCheckedAt"));
    monitoring.reportedAt = reader.optionalString(QStringLiteral("reportedAt"));
    // witnessSequence is the only numeric member; the rest of the monitoring block is text, its
    // times included.
    monitoring.witnessSequence = reader.optionalInteger(QStringLiteral("witnessSequence"));
    monitoring.observedAt = reader.optionalString(QStringLiteral("observedAt"));
    monitoring.release = reader.optionalString(QStringLiteral("release"));
    return monitoring;
}

QJsonObject HostedDeviceMonitoring::toJson() const
{
    QJsonObject object;
    insertIfPresent(object, QStringLiteral("healthState"), healthState);
    insertIfPresent(object, QStringLiteral("healthCheckedAt"), healthCheckedAt);
    insertIfPresent(object, QStringLiteral("reportedAt"), reportedAt);
    insertIfPresent(object, QStringLiteral("witnessSequence"), witnessSequence);
    insertIfPresent(object, QStringLiteral("observedAt"), observedAt);
    insertIfPresent(object, QStringLiteral("release"), release);
    return object;
}

bool operator==(const HostedDeviceMonitoring& a, const HostedDeviceMonitoring& b)
{
    // witnessSequence is compared with the optional's own ==; the text members go through
    // record::equal.
    return record::equal(a.healthState, b.healthState) &&
           record::equal(a.healthCheckedAt, b.healthCheckedAt) &&
           record::equal(a.reportedAt, b.reportedAt) && a.witnessSequence == b.witnessSequence &&
           record::equal(a.observedAt, b.observedAt) && record::equal(a.release, b.release);
}

HostedDevice HostedDevice::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("device"));
    HostedDevice device;
    device.deviceId = reader.string(QStringLiteral("deviceId"));
    device.displayName = reader.string(QStringLiteral("displayName"));
    device.profile = reader.string(QStringLiteral("profile"));
    device.status = reader.string(QStringLiteral("status"));
    device.pairedAt = reader.optionalString(QStringLiteral("pairedAt"));
    device.createdAt = reader.optionalString(QStringLiteral("createdAt"));
    device.lastSeenAt = reader.optionalString(QStringLiteral("lastSeenAt"));
    device.proRole = reader.optionalString(QStringLiteral("proRole"));
    device.enrollmentId = reader.optionalString(QStringLiteral("enrollmentId"));
    // Three states: absent, true or false; absent is kept distinct from false both in == and in
    // toJson.
    device.displayNameAmbiguous = reader.optionalBoolean(QStringLiteral("displayNameAmbiguous"));
    device.displayLabel = reader.optionalString(QStringLiteral("displayLabel"));
    // The monitoring block is decoded only when its key is present, by its own reader labelled
    // "monitoring".
    if (const auto monitoring = reader.optionalObject(QStringLiteral("monitoring"))) {
        device.monitoring = HostedDeviceMonitoring::fromJson(*monitoring);
    }
    return device;
}

QJsonObject HostedDevice::toJson() const
{
    // The required members are always written, even when empty, so fromJson can read them back.
    QJsonObject object{
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("displayName"), displayName},
        {QStringLiteral("profile"), profile},
        {QStringLiteral("status"), status},
    };
    insertIfPresent(object, QStringLiteral("pairedAt"), pairedAt);
    insertIfPresent(object, QStringLiteral("createdAt"), createdAt);
    insertIfPresent(object, QStringLiteral("lastSeenAt"), lastSeenAt);
    insertIfPresent(object, QStringLiteral("proRole"), proRole);
    insertIfPresent(object, QStringLiteral("enrollmentId"), enrollmentId);
    insertIfPresent(object, QStringLiteral("displayNameAmbiguous"), displayNameAmbiguous);
    insertIfPresent(object, QStringLiteral("displayLabel"), displayLabel);
    // Monitoring is written as a nested object, the same shape fromJson reads.
    if (monitoring) {
        object.insert(QStringLiteral("monitoring"), monitoring->toJson());
    }
    return object;
}

bool operator==(const HostedDevice& a, const HostedDevice& b)
{
    // Every member takes part, so two devices that differ only in an optional field being absent
    // versus present are unequal.
    return record::equal(a.deviceId, b.deviceId) && record::equal(a.displayName, b.displayName) &&
           record::equal(a.profile, b.profile) && record::equal(a.status, b.status) &&
           record::equal(a.pairedAt, b.pairedAt) && record::equal(a.createdAt, b.createdAt) &&
           record::equal(a.lastSeenAt, b.lastSeenAt) && record::equal(a.proRole, b.proRole) &&
           record::equal(a.enrollmentId, b.enrollmentId) &&
           a.displayNameAmbiguous == b.displayNameAmbiguous &&
           record::equal(a.displayLabel, b.displayLabel) &&
           record::equal(a.monitoring, b.monitoring);
}

HostedDeviceList HostedDeviceList::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("devices"));
    return HostedDeviceList{
        reader.list<HostedDevice>(QStringLiteral("devices"), [](const QJsonValue& element) {
            // Each element must be an object, labelled "devices[]"; one bad device fails the whole
            // list, and the order is kept.
            return HostedDevice::fromJson(json::toObject(element, QStringLiteral("devices[]")));
        })};
}

QJsonObject HostedDeviceList::toJson() const
{
    // An empty device list writes an empty array under "devices".
    QJsonArray array;
    for (const HostedDevice& device : devices) {
        array.append(device.toJson());
    }
    return QJsonObject{{QStringLiteral("devices"), array}};
}

bool operator==(const HostedDeviceList& a, const HostedDeviceList& b)
{
    // Lists are equal only with the same devices in the same order, as far as record::equal
    // compares lists element by element.
    return record::equal(a.devices, b.devices);
}

} // namespace varrow
