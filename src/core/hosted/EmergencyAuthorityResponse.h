#pragma once

#include "core/domain/EmergencyAuthority.h"

#include <QJsonObject>
#include <QList>

#include <optional>

namespace varrow {

// The reply of the emergency-authority request list, in the service's order. Any request that does
// not read (a fractional second included) fails the whole list.
struct EmergencyAuthorityRequestList {
    QList<EmergencyAuthorityRequest> requests;

    static EmergencyAuthorityRequestList fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyAuthorityRequestList& a,
                           const EmergencyAuthorityRequestList& b);
};

// The reply to an answer to an emergency-authority request: the request as it stands now and,
// after an approval, the authority it created. Dates in whole seconds.
struct EmergencyAuthorityResponse {
    EmergencyAuthorityRequest request;
    std::optional<EmergencyAuthority> authority;

    static EmergencyAuthorityResponse fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyAuthorityResponse& a,
                           const EmergencyAuthorityResponse& b);
};

// The reply of the authority list, in the service's order; the dates inside each authority's
// receipt are read in whole seconds too.
struct EmergencyAuthorityList {
    QList<EmergencyAuthority> authorities;

    static EmergencyAuthorityList fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    friend bool operator==(const EmergencyAuthorityList& a, const EmergencyAuthorityList& b);
};

} // namespace varrow
