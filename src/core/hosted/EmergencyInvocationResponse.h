#pragma once

#include "core/domain/EmergencyInvocation.h"

#include <QJsonObject>
#include <QList>

namespace varrow {

// The reply of the invocation list, in the service's order. Dates, those inside a receipt
// included, are read in whole seconds; any invocation that does not read fails the whole list.
struct EmergencyInvocationList {
    QList<EmergencyInvocation> invocations;

    static EmergencyInvocationList fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyInvocationList& a, const EmergencyInvocationList& b);
};

// The reply of a receipt post: the invocation as the service records it afterwards.
struct EmergencyInvocationResponse {
    EmergencyInvocation invocation;

    static EmergencyInvocationResponse fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyInvocationResponse& a,
                           const EmergencyInvocationResponse& b);
};

} // namespace varrow
