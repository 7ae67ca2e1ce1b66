/*
 * Puts lists that arrive in any order into fixed published orders; each function takes its list by
 * value, or copies the matches, sorts that copy and returns it. Hosted devices compare by code
 * point through compareCodePoints, first by name and then by identifier. Capabilities use the
 * current locale's collation. Observations and emergency authorities sort by their timestamps, and
 * authorities are filtered before sorting.
 */
#include "core/app/PublishedListOrdering.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace varrow::PublishedListOrdering {

int compareCodePoints(const QString& a, const QString& b)
{
    // Composing both texts first makes a precomposed "é" equal to "e" followed by a combining
    // acute, so the only differences left are real code-point ones.
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    const auto [l, r] = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
    // A prefix sorts first: for "ab" against "abc", left runs out while right still has "c", so
    // the result is -1.
    if (l == left.end()) {
        return r == right.end() ? 0 : -1;
    }
    if (r == right.end()) {
        return 1;
    }
    return *l < *r ? -1 : 1;
}

QList<HostedDevice> hostedDevices(QList<HostedDevice> devices)
{
    std::stable_sort(devices.begin(), devices.end(),
                     [](const HostedDevice& a, const HostedDevice& b) {
                         const int byName = compareCodePoints(a.displayName, b.displayName);
                         if (byName != 0) {
                             return byName < 0;
                         }
                         // Equal names fall back to the identifier, so devices sharing a display
                         // name still get a fixed order.
                         return compareCodePoints(a.deviceId, b.deviceId) < 0;
                     });
    return devices;
}

QList<PermissionCapability> permissionCapabilities(QList<PermissionCapability> capabilities)
{
    // Built on each call from the default locale, so a locale change takes effect on the next
    // call.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(capabilities.begin(), capabilities.end(),
                     [&collator](const PermissionCapability& a, const PermissionCapability& b) {
                         return collator.compare(a.title, b.title) < 0;
                     });
    return capabilities;
}

QList<MonitoringObservation> newestObservationsFirst(QList<MonitoringObservation> observations)
{
    std::stable_sort(observations.begin(), observations.end(),
                     [](const MonitoringObservation& a, const MonitoringObservation& b) {
                         // Greater-than gives a descending order. Equal timestamps keep the order
                         // they were received in.
                         return a.observedAt > b.observedAt;
                     });
    return observations;
}

QList<EmergencyAuthority> activeEmergencyAuthorities(const QList<EmergencyAuthority>& authorities,
                                                     const QDateTime& now)
{
    QList<EmergencyAuthority> active;
    for (const EmergencyAuthority& authority : authorities) {
        // Strictly after: an authority expiring exactly at `now` is left out.
        if (authority.state == EmergencyAuthorityState::active && authority.expiresAt > now) {
            active.append(authority);
        }
    }
    std::stable_sort(active.begin(), active.end(),
                     [](const EmergencyAuthority& a, const EmergencyAuthority& b) {
                         return a.expiresAt < b.expiresAt;
                     });
    return active;
}

} // namespace varrow::PublishedListOrdering
