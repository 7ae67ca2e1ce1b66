#pragma once

#include "support/FakeControlPlane.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace varrow::test {

// A stand-in for the hosted control plane that keeps state the way the service does, on a
// FakeControlPlane (which records every request): devices register with an access token and
// their device credential, a device session is granted only once a connection request of that
// device was approved, control requests wait until the device answers them, and each approval
// comes back with its receipt (connection or grant) and a fresh device session. The emergency
// lists hold what the test adds to them. Requests are answered in the test's thread while it runs
// an event loop.
class LoopbackBridge {
public:
    // `isAccessTokenValid` tells which bearer tokens the identity service issued.
    explicit LoopbackBridge(std::function<bool(const QString&)> isAccessTokenValid);

    FakeControlPlane& plane() { return m_plane; }
    QString baseURLText() const { return m_plane.baseURLText(); }

    struct Device {
        QString deviceID;
        QString credential;
        QString displayName;
        QString profile;
        bool hasEmergencyAuthorityKey = false;
        std::optional<QString> connectionID; // once a connection was approved
        QStringList sessions;                // every session granted, oldest first
    };
    const QList<Device>& devices() const { return m_devices; }
    const Device* device(const QString& deviceID) const;

    // A pending request for `deviceID` from `clientLabel`, expiring in ten minutes; returns its
    // identifier. A connection request carries the code the user compares.
    QString requestConnection(const QString& deviceID, const QString& clientLabel,
                              const QString& displayFingerprint);
    QString requestCapabilityGrant(const QString& deviceID, const QString& clientLabel,
                                   const QStringList& scopes);
    // "pending", or the state the device's answer left.
    QString requestState(const QString& requestID) const;
    // The body of the device's answer to `requestID`, if it answered.
    std::optional<QJsonObject> answer(const QString& requestID) const;
    // Grants as the service lists them.
    const QList<QJsonObject>& grants() const { return m_grants; }

    // Records the service holds for the device their "deviceId" names, listed to that device
    // from now on, as they are given.
    void addCapabilityGrant(const QJsonObject& grant) { m_grants.append(grant); }
    void addEmergencyRequest(const QJsonObject& request) { m_emergencyRequests.append(request); }
    void addEmergencyAuthority(const QJsonObject& authority)
    {
        m_emergencyAuthorities.append(authority);
    }

private:
    struct ControlRequest {
        QJsonObject document;
        QString deviceID;
        std::optional<QJsonObject> answer;
    };

    std::optional<QString> bearer(const RecordedRequest& request, const QByteArray& scheme) const;
    Device* deviceWithCredential(const RecordedRequest& request);
    QString addRequest(QJsonObject document, const QString& deviceID);
    QJsonObject newSession(Device& device);

    ScriptedReply registration(const RecordedRequest& request);
    ScriptedReply session(const RecordedRequest& request);
    ScriptedReply controlRequests(const RecordedRequest& request);
    ScriptedReply respond(const QString& requestID, const RecordedRequest& request);
    // The records of `records` that belong to the device presenting its credential, under `key`.
    ScriptedReply deviceList(const RecordedRequest& request, const QString& key,
                             const QList<QJsonObject>& records);
    ScriptedReply hostedDevices(const RecordedRequest& request);

    FakeControlPlane m_plane;
    std::function<bool(const QString&)> m_isAccessTokenValid;
    QList<Device> m_devices;
    QList<ControlRequest> m_requests;
    QList<QJsonObject> m_grants;
    QList<QJsonObject> m_emergencyRequests;
    QList<QJsonObject> m_emergencyAuthorities;
    int m_serial = 0;
};

} // namespace varrow::test
