#pragma once

#include "core/domain/EmergencyInvocation.h"

#include <QDateTime>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

namespace varrow {

inline constexpr QLatin1StringView emergencySignerQueueItemType{
    "varrow.emergency-signer-queue-item.v1"};

// One result the runner leaves in the emergency result queue for this Mac to sign and post.
// Every date of the document, the payload's included, is written in whole seconds; a fraction
// makes the document unreadable.
struct EmergencySignerQueueItem {
    QString type; // "varrow.emergency-signer-queue-item.v1"
    QString invocationID;
    QString authorityID;
    QString deviceID;
    QString claimToken; // posted with the receipt
    QString outcome;    // "succeeded", "failed" or "cancelled"
    EmergencyInvocationResultPayload receiptPayload;
    QDateTime createdAt;

    // All eight keys are required; throws json::DecodingError.
    static EmergencySignerQueueItem fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const EmergencySignerQueueItem& a, const EmergencySignerQueueItem& b);
};

} // namespace varrow
