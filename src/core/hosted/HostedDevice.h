#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace varrow {

// A device's monitoring health as the control plane reports it. Times stay the service's text.
struct HostedDeviceMonitoring {
    std::optional<QString> healthState;
    std::optional<QString> healthCheckedAt;
    std::optional<QString> reportedAt;
    std::optional<qint64> witnessSequence;
    std::optional<QString> observedAt;
    std::optional<QString> release;

    // Exactly "fresh" / exactly "unavailable"; an absent state is neither.
    bool isFresh() const;
    bool isUnavailable() const;

    static HostedDeviceMonitoring fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const HostedDeviceMonitoring& a, const HostedDeviceMonitoring& b);
};

// One device enrolled in the account. The profile is kept as text so that a level this program
// does not know still lists; times stay the service's text and are never parsed here.
struct HostedDevice {
    QString deviceId;
    QString displayName;
    QString profile;
    QString status;
    std::optional<QString> pairedAt;
    std::optional<QString> createdAt;
    std::optional<QString> lastSeenAt;
    std::optional<QString> proRole;
    std::optional<QString> enrollmentId;
    std::optional<bool> displayNameAmbiguous;
    std::optional<QString> displayLabel;
    std::optional<HostedDeviceMonitoring> monitoring;

    const QString& id() const { return deviceId; }

    static HostedDevice fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const HostedDevice& a, const HostedDevice& b);
};

// The reply of the device listing, in the service's order.
struct HostedDeviceList {
    QList<HostedDevice> devices;

    static HostedDeviceList fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const HostedDeviceList& a, const HostedDeviceList& b);
};

} // namespace varrow
