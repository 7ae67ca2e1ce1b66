// The emergency step of the bridge poll: the three lists of the control plane, the delivery of
// the runner's queued results, the announcements and the automatic approvals under standing full
// access.
#include "core/app/VarrowAppModel.h"

#include "core/app/ControlRequestNotifying.h"
#include "core/credentials/EmergencyAuthoritySigning.h"
#include "core/credentials/EmergencyResultQueue.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/VarrowBridgeClient.h"

namespace varrow {

namespace {

constexpr qint64 invocationLimit = 100;

// Every record must belong to this Mac; one that does not spoils the whole reply.
template <typename Record>
void requireDevice(const QList<Record>& records, const QString& deviceID)
{
    for (const Record& record : records) {
        if (record.deviceID != deviceID) {
            throw BridgeError::invalidResponse();
        }
    }
}

// The bridge's copy of a delivered invocation must carry exactly the result this Mac signed.
void checkDeliveredInvocation(const EmergencyInvocation& delivered,
                              const EmergencySignerQueueItem& item,
                              const EmergencyInvocationReceipt& receipt, const QString& deviceID)
{
    if (delivered.deviceID != deviceID || delivered.invocationID != item.invocationID ||
        delivered.authorityID != item.authorityID ||
        delivered.capabilityID != item.receiptPayload.capabilityID || !delivered.receipt ||
        !(*delivered.receipt == receipt)) {
        throw BridgeError::invalidResponse();
    }
}

} // namespace

QCoro::Task<void>
VarrowAppModel::refreshEmergencyAuthorityState(std::shared_ptr<VarrowBridgeClient> bridge,
                                               DeviceIdentity identity)
{
    const QPointer<VarrowAppModel> alive(this);
    // Part of the bridge poll: once access ends, nothing more is published, sent or approved.
    const quint64 access = m_accessGeneration;
    const auto ended = [&alive, this, access] { return !alive || m_accessGeneration != access; };
    const async::CancellationToken cancellation;
    QCoro::Task<QList<EmergencyAuthorityRequest>> requestsTask =
        bridge->emergencyAuthorityRequests(identity.credential);
    QCoro::Task<QList<EmergencyAuthority>> authoritiesTask =
        bridge->emergencyAuthorities(identity.credential);
    QCoro::Task<QList<EmergencyInvocation>> invocationsTask =
        bridge->emergencyInvocations(identity.credential, invocationLimit);
    auto [requests, authorities, invocations] =
        co_await async::whenAllInOrder(cancellation, std::move(requestsTask),
                                       std::move(authoritiesTask), std::move(invocationsTask));
    if (ended()) {
        co_return;
    }
    requireDevice(requests, identity.deviceID);
    requireDevice(authorities, identity.deviceID);
    requireDevice(invocations, identity.deviceID);

    QList<EmergencyInvocation> published = invocations;
    std::exception_ptr deliveryFailure;
    try {
        published =
            co_await processEmergencyResultQueue(bridge, identity, authorities, invocations);
    } catch (...) {
        deliveryFailure = std::current_exception();
    }
    if (ended()) {
        co_return;
    }
    if (deliveryFailure) {
        // Half a delivery is not published; the fetched invocations are.
        setFailureMessage(safeMessage(deliveryFailure));
        published = invocations;
    }

    publish(m_incomingEmergencyRequests, requests);
    publish(m_emergencyAuthorities, authorities);
    publish(m_emergencyInvocations, published);

    for (const EmergencyAuthorityRequest& request : requests) {
        if (m_notifiedEmergencyRequestIDs.contains(request.requestID)) {
            continue;
        }
        // Remembered before posting, so a failed post is not repeated.
        m_notifiedEmergencyRequestIDs.insert(request.requestID);
        co_await m_controlRequestNotifier->post(request);
        if (ended()) {
            co_return;
        }
    }

    // Containment always waits for the user; assisted requests are approved one at a time, each
    // only while standing full access and the connection are still on.
    for (const EmergencyAuthorityRequest& request : requests) {
        if (!m_metadata.standingFullAccessEnabled || !m_metadata.gptConnectionEnabled) {
            co_return;
        }
        if (request.mode != EmergencyAccessMode::assisted) {
            continue;
        }
        co_await respond(request, ControlRequestDecision::approve);
        if (ended()) {
            co_return;
        }
    }
}

QCoro::Task<QList<EmergencyInvocation>> VarrowAppModel::processEmergencyResultQueue(
    std::shared_ptr<VarrowBridgeClient> bridge, DeviceIdentity identity,
    QList<EmergencyAuthority> authorities, QList<EmergencyInvocation> invocations)
{
    const EmergencyResultQueue queue(runnerStateDirectory());
    const QList<PendingEmergencyResult> entries =
        queue.pendingResults(identity.deviceID, authorities, invocations, now());
    if (entries.isEmpty()) {
        co_return invocations;
    }

    const QPointer<VarrowAppModel> alive(this);
    const quint64 access = m_accessGeneration;
    const std::shared_ptr<EmergencyAuthoritySigning> signer = m_emergencyAuthoritySigner;
    QList<EmergencyInvocation> working = invocations;
    for (const PendingEmergencyResult& entry : entries) {
        // No further result goes out once access ended; the queue keeps what is left.
        if (!alive || m_accessGeneration != access) {
            throw async::CancellationError();
        }
        const EmergencySignerQueueItem& item = entry.item;
        const EmergencyInvocationReceipt receipt = signer->invocationReceipt(item.receiptPayload);
        const EmergencyInvocation delivered = co_await bridge->postEmergencyInvocationReceipt(
            identity.credential, item.invocationID, item.claimToken, item.outcome, receipt);
        if (!alive) {
            throw async::CancellationError();
        }
        checkDeliveredInvocation(delivered, item, receipt, identity.deviceID);
        queue.removeAfterSuccessfulPost(entry);
        working.removeIf([&delivered](const EmergencyInvocation& invocation) {
            return invocation.invocationID == delivered.invocationID;
        });
        working.prepend(delivered);
    }
    co_return working;
}

void VarrowAppModel::pruneExpiredEmergencyAccess(const QDateTime& now)
{
    QList<EmergencyAuthority> authorities = m_emergencyAuthorities;
    const qsizetype removed = authorities.removeIf(
        [&now](const EmergencyAuthority& authority) { return !(authority.expiresAt > now); });
    if (removed > 0) {
        publish(m_emergencyAuthorities, std::move(authorities));
    }
}

} // namespace varrow
