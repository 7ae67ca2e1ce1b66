#pragma once

#include "core/domain/EmergencyAuthority.h"
#include "core/hosted/HostedDevice.h"
#include "core/local/MonitoringRecords.h"
#include "core/permissions/PermissionStoreRecords.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The fixed orders in which the coordinator publishes lists, whatever order the runner or the
// control plane delivered them in. Every sort is stable: ties keep the order received.
namespace varrow::PublishedListOrdering {

// By code point of the canonically composed texts (not localized, case-sensitive): negative, zero
// or positive as `a` sorts before, with or after `b`.
int compareCodePoints(const QString& a, const QString& b);

// By display name, then device identifier, both by code point.
QList<HostedDevice> hostedDevices(QList<HostedDevice> devices);
// By title, case-insensitive in the user's current locale.
QList<PermissionCapability> permissionCapabilities(QList<PermissionCapability> capabilities);
// Newest observation first.
QList<MonitoringObservation> newestObservationsFirst(QList<MonitoringObservation> observations);
// Authorities in state active that end strictly after `now`, the one that ends first first.
QList<EmergencyAuthority> activeEmergencyAuthorities(const QList<EmergencyAuthority>& authorities,
                                                     const QDateTime& now);

} // namespace varrow::PublishedListOrdering
