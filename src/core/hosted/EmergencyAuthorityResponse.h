#pragma once

#include "core/domain/EmergencyAuthority.h"

#include <QJsonObject>

#include <optional>

namespace varrow {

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

} // namespace varrow
