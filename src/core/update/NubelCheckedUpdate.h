#pragma once

#include "core/update/NubelNativeDisplayPlan.h"

#include <QJsonObject>
#include <QString>

namespace varrow {

// The result of an update check: the plan and its digest. Only documents accepted by
// decodeCheckedUpdate (NubelUpdateDocuments.h) reach the rest of the system.
struct NubelCheckedUpdate {
    QString type;
    qint64 schemaVersion = 0;
    QString checkedAt; // as the tool wrote it; never parsed
    QString planDigest;
    NubelNativeDisplayPlan display;

    static inline const QString updateAvailableStatus = QStringLiteral("update_available");
    static inline const QString updateBlockedStatus = QStringLiteral("update_blocked");

    // A candidate that waits for the user's native consent.
    bool hasUpdate() const;
    // A newer release that needs a newer updater first.
    bool isCompatibilityBlocked() const;

    static NubelCheckedUpdate fromJson(const QJsonObject& object);

    friend bool operator==(const NubelCheckedUpdate& a, const NubelCheckedUpdate& b);
};

} // namespace varrow
