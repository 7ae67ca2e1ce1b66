// The user's answers to connection, capability-grant and delegated-approval requests, and the
// revocation of a remembered grant. A reply is believed only after it matches what was asked.
#include "core/app/VarrowAppModel.h"

#include "core/credentials/CredentialStoring.h"
#include "core/domain/DeviceMetadataStoring.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/ControlRequestResponse.h"
#include "core/hosted/VarrowBridgeClient.h"
#include "core/runner/RunnerSupervisor.h"

#include <QSet>

#include <algorithm>

namespace varrow {

namespace {

// Built outside the coroutines: GCC 12 cannot compile QStringLiteral inside one.
const QString grantRevocationReason =
    QStringLiteral("Revoked by the user from Varrow on this Mac.");
// Fixed messages for a deny, a dismiss and a revocation, built once at namespace scope like the
// string above.
const QString deniedSentence = QStringLiteral("Request denied for every device on this account.");
const QString dismissedSentence = QStringLiteral(
    "Request dismissed on this computer. Another signed-in computer may still approve it.");
const QString grantRevokedSentence = QStringLiteral(
    "Permission revoked. Varrow will ask again before it uses that security-check category.");
// State strings as the bridge reports them: a delegated receipt must be active, only an active
// grant is sent for revocation, and a revocation is believed only when the record comes back
// revoked.
const QString activeState = QStringLiteral("active");
const QString revokedState = QStringLiteral("revoked");

// The ending depends on whether a runner was started, e.g. label "Desk app" with launched false
// gives "Connected to Desk app. Start local protection when you are ready."
QString connectedSentence(const QString& clientLabel, bool launched)
{
    return QStringLiteral("Connected to ") + clientLabel +
           (launched ? QStringLiteral(". You can now ask Varrow to check this computer.")
                     : QStringLiteral(". Start local protection when you are ready."));
}

// The target is shown by the device ID taken from the request, not by a name.
QString delegatedSentence(const QString& actionLabel, const QString& targetDeviceID)
{
    return QStringLiteral("Approved one ") + actionLabel + QStringLiteral(" request for ") +
           targetDeviceID +
           QStringLiteral(". It can be used once before it expires; no action has run yet.");
}

// A reply that does not match the request is not believed.
void require(bool condition)
{
    // Each reply check in this file goes through here, so any mismatch ends the answer with the
    // same invalid-response error, and nothing after the failed check runs.
    if (!condition) {
        throw BridgeError::invalidResponse();
    }
}

QString grantPhrase(CapabilityGrantDuration duration)
{
    // oneHour and timeBound share one phrase because the message does not state the end time.
    switch (duration) {
    case CapabilityGrantDuration::once: return QStringLiteral("for this one check");
    case CapabilityGrantDuration::oneHour:
    case CapabilityGrantDuration::timeBound: return QStringLiteral("for the selected time");
    case CapabilityGrantDuration::untilRevoked: return QStringLiteral("until you revoke it");
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an unexpected
    // integer.
    return QStringLiteral("for the selected time");
}

QString grantSentence(const CapabilityGrantReceipt& receipt, const QString& clientLabel)
{
    // Counts the scopes in the receipt, not in the request, e.g. two scopes, untilRevoked and
    // label "Desk app" give "Approved 2 permissions until you revoke it for Desk app."
    const qsizetype count = receipt.scopes.size();
    return QStringLiteral("Approved ") + QString::number(count) + QStringLiteral(" permission") +
           (count == 1 ? QString() : QStringLiteral("s")) + QLatin1Char(' ') +
           grantPhrase(receipt.duration) + QStringLiteral(" for ") + clientLabel + QLatin1Char('.');
}

// Comparing as sets ignores order and repeats, so ["a","b","a"] matches ["b","a"].
QSet<QString> asSet(const QList<QString>& values)
{
    return QSet<QString>(values.cbegin(), values.cend());
}

// The session the bridge handed over with an approval: for this Mac, not empty, not expired.
void requireSession(const ControlRequestResponse& reply, const std::optional<QString>& deviceID,
                    const QDateTime& now)
{
    // The local device ID must exist as well, so a model without one rejects every session-bearing
    // reply; callers rely on this before dereferencing deviceID.
    require(deviceID.has_value() && reply.deviceID.has_value() && *reply.deviceID == *deviceID);
    require(reply.deviceSession.has_value() && !reply.deviceSession->isEmpty());
    // The expiry must be strictly later than now, so a session expiring at this very instant is
    // rejected.
    require(reply.expiresAt.has_value() && *reply.expiresAt > now);
}

// Matches a grant receipt against what was asked for: the device, the connection when one was
// named, the scopes, and the duration and cadence when the user chose them.
void checkGrantReceipt(const IncomingControlRequest& request, const ControlRequestResponse& reply,
                       const QString& deviceID,
                       const std::optional<CapabilityGrantDuration>& grantDuration,
                       const std::optional<CapabilityGrantActionConsentCadence>& cadence,
                       const QDateTime& now)
{
    require(request.requestedGrant.has_value());
    require(reply.grant.has_value());
    const RequestedCapabilityGrant& requested = *request.requestedGrant;
    const CapabilityGrantReceipt& receipt = *reply.grant;
    require(receipt.deviceID == deviceID);
    // A request that names no connection places no constraint on the receipt's connection.
    if (requested.connectionID) {
        require(receipt.connectionID == *requested.connectionID);
    }
    require(asSet(receipt.scopes) == asSet(requested.scopes));
    // Duration and cadence are checked only when the user sent them; when they were left to the
    // bridge, whatever it chose is accepted.
    if (grantDuration) {
        require(receipt.duration == *grantDuration);
    }
    if (cadence) {
        require(receipt.actionConsentCadence == *cadence);
    }
    if (receipt.duration != CapabilityGrantDuration::untilRevoked) {
        // Without an expiry a limited grant has already ended.
        require(receipt.expiresAt.has_value() && *receipt.expiresAt > now);
    }
}

// Ties the delegated receipt to the exact request: this device must be the named approver, the
// reply must show the same request as approved, and every identifying field and digest must match.
void checkDelegatedApproval(const IncomingControlRequest& request,
                            const ControlRequestResponse& reply, const QString& deviceID,
                            const QDateTime& now)
{
    require(request.requestedDelegatedApproval.has_value());
    const RequestedDelegatedApproval& requested = *request.requestedDelegatedApproval;
    require(requested.hasValidExactBinding());
    require(requested.approverDeviceID == deviceID);
    require(reply.delegatedApproval.has_value());
    require(reply.request.requestID == request.requestID &&
            reply.request.kind == ControlRequestKind::delegatedApproval &&
            reply.request.state == ControlRequestState::approved);
    const DelegatedApprovalReceipt& receipt = *reply.delegatedApproval;
    require(receipt.requestID == request.requestID &&
            receipt.targetDeviceID == requested.targetDeviceID &&
            receipt.approverDeviceID == deviceID && receipt.action == requested.action &&
            receipt.subjectID == requested.subjectID &&
            receipt.requestDigest == requested.requestDigest &&
            receipt.parametersDigest == requested.parametersDigest &&
            receipt.capabilityID == requested.capabilityID);
    // The receipt must also be live: active, with a non-empty approval ID and receipt digest, an
    // issue time no later than its expiry, and an expiry still in the future.
    require(receipt.state == activeState && !receipt.approvalID.isEmpty() &&
            !receipt.receiptDigest.isEmpty() && receipt.issuedAt <= receipt.expiresAt &&
            receipt.expiresAt > now);
}

} // namespace

QString VarrowAppModel::delegatedApprovalActionLabel(const QString& action)
{
    // Known action codes get readable labels; any other code, empty included, falls back to
    // "remote action" so the message still reads.
    if (action == QLatin1String("remote_session")) {
        return QStringLiteral("remote session");
    }
    if (action == QLatin1String("remote_capability")) {
        return QStringLiteral("remote capability");
    }
    if (action == QLatin1String("remote_deployment")) {
        return QStringLiteral("remote deployment");
    }
    return QStringLiteral("remote action");
}

QCoro::Task<void>
VarrowAppModel::respond(IncomingControlRequest request, ControlRequestDecision decision,
                        std::optional<CapabilityGrantDuration> grantDuration,
                        std::optional<qint64> grantTtlSeconds,
                        std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence)
{
    // Only a request still in the current list is answered; one already answered or dropped by a
    // later poll is ignored without a message.
    const bool listed = std::any_of(
        m_incomingControlRequests.cbegin(), m_incomingControlRequests.cend(),
        [&request](const IncomingControlRequest& r) { return r.requestID == request.requestID; });
    if (!listed) {
        co_return;
    }
    // Captures the request and options by value, so the operation carries its own copies into
    // perform.
    std::function<QCoro::Task<void>()> operation = [this, request, decision, grantDuration,
                                                    grantTtlSeconds, actionConsentCadence] {
        return answerControlRequest(request, decision, grantDuration, grantTtlSeconds,
                                    actionConsentCadence);
    };
    co_await perform(false, std::move(operation));
}

QCoro::Task<void> VarrowAppModel::answerControlRequest(
    IncomingControlRequest request, ControlRequestDecision decision,
    std::optional<CapabilityGrantDuration> grantDuration, std::optional<qint64> grantTtlSeconds,
    std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence)
{
    // After each suspension, nothing further is written if the model was destroyed or the access
    // generation moved on.
    const QPointer<VarrowAppModel> alive(this);
    // An answer that arrives after access ended changes nothing here.
    const quint64 access = m_accessGeneration;
    const auto ended = [&alive, this, access] { return !alive || m_accessGeneration != access; };
    const QString credential = requiredCredential(CredentialKey::deviceCredential);

    // Grant options belong only to the approval of a grant.
    const bool approvingGrant = request.kind == ControlRequestKind::capabilityGrant &&
                                decision == ControlRequestDecision::approve;
    // The bridge receives grant settings only with the approval of a grant, never with a deny, a
    // dismiss or another kind of approval.
    if (!approvingGrant) {
        grantDuration.reset();
        grantTtlSeconds.reset();
        actionConsentCadence.reset();
    }
    const std::shared_ptr<VarrowBridgeClient> bridge = m_bridgeClientFactory(m_configuration);
    const ControlRequestResponse reply = co_await bridge->respondToControlRequest(
        credential, request.requestID, decision, grantDuration, grantTtlSeconds,
        actionConsentCadence);
    if (ended()) {
        co_return;
    }

    // Accepted: the answered request leaves the list whatever the reply holds.
    QList<IncomingControlRequest> remaining = m_incomingControlRequests;
    // The request is removed before the reply is checked, so a reply that later fails a check
    // still leaves the request answered and gone from the list.
    remaining.removeIf(
        [&request](const IncomingControlRequest& r) { return r.requestID == request.requestID; });
    publish(m_incomingControlRequests, std::move(remaining));
    m_lastSuccessfulControlChannelPoll = now();
    // A successful answer also counts as a fresh poll; the status follows what remains, ready when
    // the list is empty and approval pending otherwise.
    publish(m_controlChannelStatus, m_incomingControlRequests.isEmpty()
                                        ? ControlChannelStatus::ready()
                                        : ControlChannelStatus::approvalPending());

    if (decision == ControlRequestDecision::deny) {
        setMessage(deniedSentence);
        co_return;
    }
    if (decision == ControlRequestDecision::dismiss) {
        setMessage(dismissedSentence);
        co_return;
    }

    const std::optional<QString> deviceID = m_metadata.deviceID;
    switch (request.kind) {
    case ControlRequestKind::connection: {
        requireSession(reply, deviceID, now());
        m_credentials->write(*reply.deviceSession, CredentialKey::deviceSession);
        // The connection must name this device, and only then is the metadata saved.
        require(reply.connection.has_value() && reply.connection->deviceID == *deviceID);
        m_metadataStore->save(m_metadata);
        // Only a device waiting for a connection moves to paired; any other state is republished
        // unchanged.
        if (m_machine.state().kind() == LifecycleState::Kind::awaitingConnection) {
            m_machine = DeviceLifecycle(LifecycleState::paired());
        }
        publish(m_lifecycle, m_machine.state());
        // The old runner must be gone before the new one takes its port: a polite stop can
        // take seconds, and a second runner started meanwhile exits at once.
        bool launched = m_runnerSupervisor->emergencyStop();
        try {
            if (launched) {
                // A runner is started only when emergencyStop returned true, using the session and
                // expiry from the reply.
                launchRunner(*deviceID, reply.deviceSession, reply.expiresAt);
            }
        } catch (...) {
            // The pairing stands; the user starts protection later.
            launched = false;
        }
        // launched is false here when no runner was started or when starting it threw.
        setMessage(connectedSentence(request.clientLabel, launched));
        co_return;
    }
    case ControlRequestKind::capabilityGrant: {
        // A grant approval also carries a new session, which is written only after the receipt
        // passes every check.
        requireSession(reply, deviceID, now());
        checkGrantReceipt(request, reply, *deviceID, grantDuration, actionConsentCadence, now());
        m_credentials->write(*reply.deviceSession, CredentialKey::deviceSession);
        setMessage(grantSentence(*reply.grant, request.clientLabel));
        // The grant list is fetched again with the device credential; a failure here does not undo
        // the approval or its message.
        std::optional<QList<CapabilityGrantRecord>> grants;
        try {
            const std::shared_ptr<VarrowBridgeClient> grantsBridge =
                m_bridgeClientFactory(m_configuration);
            grants = co_await grantsBridge->capabilityGrants(credential);
        } catch (...) {
            // The old list stays until the next poll.
        }
        // Access may have ended during the fetch, so a list is published only for the access that
        // asked for it.
        if (!ended() && grants) {
            publish(m_capabilityGrants, std::move(*grants));
        }
        co_return;
    }
    case ControlRequestKind::delegatedApproval: {
        require(deviceID.has_value());
        checkDelegatedApproval(request, reply, *deviceID, now());
        // A session in a delegated reply is optional, but if any of its three fields is present
        // all must be valid, e.g. a device ID with no session is rejected.
        if (reply.deviceSession || reply.deviceID || reply.expiresAt) {
            requireSession(reply, deviceID, now());
            m_credentials->write(*reply.deviceSession, CredentialKey::deviceSession);
        }
        const RequestedDelegatedApproval& requested = *request.requestedDelegatedApproval;
        setMessage(delegatedSentence(delegatedApprovalActionLabel(requested.action),
                                     requested.targetDeviceID));
        co_return;
    }
    }
}

QCoro::Task<void> VarrowAppModel::revokeCapabilityGrant(CapabilityGrantRecord grant)
{
    // Records already revoked, or in any state other than active, are ignored without a call.
    if (grant.state != activeState) {
        co_return;
    }
    std::function<QCoro::Task<void>()> operation = [this, grant] {
        return revokeCapabilityGrantAtBridge(grant);
    };
    co_await perform(false, std::move(operation));
}

QCoro::Task<void> VarrowAppModel::revokeCapabilityGrantAtBridge(CapabilityGrantRecord grant)
{
    const QPointer<VarrowAppModel> alive(this);
    const QString credential = requiredCredential(CredentialKey::deviceCredential);
    const std::shared_ptr<VarrowBridgeClient> bridge = m_bridgeClientFactory(m_configuration);
    const CapabilityGrantRecord revoked =
        co_await bridge->revokeCapabilityGrant(credential, grant.grantID, grantRevocationReason);
    // Only destruction of the model stops this path; the result is applied even if the access
    // generation changed meanwhile.
    if (!alive) {
        co_return;
    }
    // Believed only when the bridge says this grant has really ended.
    require(revoked.grantID == grant.grantID && revoked.state == revokedState);
    QList<CapabilityGrantRecord> grants = m_capabilityGrants;
    // Every record with this grant ID is replaced by the bridge's revoked record; a grant that is
    // no longer listed is not added back.
    for (CapabilityGrantRecord& record : grants) {
        if (record.grantID == grant.grantID) {
            record = revoked;
        }
    }
    publish(m_capabilityGrants, std::move(grants));
    setMessage(grantRevokedSentence);
}

} // namespace varrow
