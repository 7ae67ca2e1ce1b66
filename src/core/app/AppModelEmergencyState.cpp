// Minimal emergency refresh for the bridge poll: fetches and publishes the three lists and
// announces new requests once. The full refresh (result queue, checks of the records against this
// device, standing full access) replaces this file.
#include "core/app/VarrowAppModel.h"

#include "core/app/ControlRequestNotifying.h"
#include "core/hosted/VarrowBridgeClient.h"

namespace varrow {

QCoro::Task<void>
VarrowAppModel::refreshEmergencyAuthorityState(std::shared_ptr<VarrowBridgeClient> bridge,
                                               DeviceIdentity identity)
{
    const QPointer<VarrowAppModel> alive(this);
    const async::CancellationToken cancellation;
    QCoro::Task<QList<EmergencyAuthorityRequest>> requestsTask =
        bridge->emergencyAuthorityRequests(identity.credential);
    QCoro::Task<QList<EmergencyAuthority>> authoritiesTask =
        bridge->emergencyAuthorities(identity.credential);
    QCoro::Task<QList<EmergencyInvocation>> invocationsTask =
        bridge->emergencyInvocations(identity.credential, 100);
    auto [requests, authorities, invocations] =
        co_await async::whenAllInOrder(cancellation, std::move(requestsTask),
                                       std::move(authoritiesTask), std::move(invocationsTask));
    if (!alive) {
        co_return;
    }
    publish(m_incomingEmergencyRequests, requests);
    publish(m_emergencyAuthorities, authorities);
    publish(m_emergencyInvocations, invocations);
    for (const EmergencyAuthorityRequest& request : requests) {
        if (m_notifiedEmergencyRequestIDs.contains(request.requestID)) {
            continue;
        }
        m_notifiedEmergencyRequestIDs.insert(request.requestID);
        co_await m_controlRequestNotifier->post(request);
        if (!alive) {
            co_return;
        }
    }
}

} // namespace varrow
