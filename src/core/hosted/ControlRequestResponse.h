#pragma once

#include "core/domain/ControlRequest.h"
#include "core/domain/HostedReceipts.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace varrow {

// The reply of the control-request poll: every request in the service's order. Any request that
// does not read fails the whole list.
struct ControlRequestList {
    QList<IncomingControlRequest> requests;

    static ControlRequestList fromJson(const QJsonObject& object);

    friend bool operator==(const ControlRequestList& a, const ControlRequestList& b);
};

// The reply to an answer: the request as the service now holds it, and what an approval produced.
// Dates in whole seconds. The records inside are only ever read, so this reply is too.
struct ControlRequestResponse {
    IncomingControlRequest request;
    std::optional<ConnectionReceipt> connection;
    std::optional<CapabilityGrantReceipt> grant;
    std::optional<DelegatedApprovalReceipt> delegatedApproval;
    std::optional<QString> deviceSession;
    std::optional<QDateTime> expiresAt;
    std::optional<QString> deviceID;   // "deviceId"
    std::optional<QString> identityID; // "identityId"

    static ControlRequestResponse fromJson(const QJsonObject& object);

    friend bool operator==(const ControlRequestResponse& a, const ControlRequestResponse& b);
};

} // namespace varrow
