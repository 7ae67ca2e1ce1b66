#pragma once

#include "core/domain/EmergencyAuthority.h"
#include "core/domain/EmergencyInvocation.h"

#include <QDateTime>
#include <QString>

namespace varrow {

// Signs with this Mac's emergency key: the key registration for the control plane, approvals of
// emergency-authority requests and the results of emergency invocations. Synchronous; called
// one at a time from the coordinator.
class EmergencyAuthoritySigning {
public:
    EmergencyAuthoritySigning() = default;
    EmergencyAuthoritySigning(const EmergencyAuthoritySigning&) = delete;
    EmergencyAuthoritySigning& operator=(const EmergencyAuthoritySigning&) = delete;
    virtual ~EmergencyAuthoritySigning() = default;

    virtual EmergencyAuthorityKeyRegistration registration() = 0;
    virtual EmergencyAuthorityReceipt approvalReceipt(const EmergencyAuthorityRequest& request,
                                                      const QString& deviceID,
                                                      const QDateTime& now) = 0;
    virtual EmergencyInvocationReceipt
    invocationReceipt(const EmergencyInvocationResultPayload& payload) = 0;
};

} // namespace varrow
