#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace varrow {

// A short-lived session the control plane issues for this device in exchange for its device
// credential; the runner acts for the device with it.
struct DeviceSession {
    QString value; // "deviceSession"
    QDateTime expiresAt;
    QString deviceID; // "deviceId"

    // Every key required; the expiry in whole seconds, as the control plane writes it.
    static DeviceSession fromJson(const QJsonObject& object);
    // The expiry in whole seconds, so that the result reads back.
    QJsonObject toJson() const;

    friend bool operator==(const DeviceSession& a, const DeviceSession& b);
};

} // namespace varrow
