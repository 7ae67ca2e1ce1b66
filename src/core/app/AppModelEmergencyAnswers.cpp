// Answers to emergency-authority requests and the user's stop of an active authority. An approval
// counts only when the bridge granted exactly what this Mac signed.
#include "core/app/VarrowAppModel.h"

#include "core/credentials/CredentialKey.h"
#include "core/credentials/EmergencyAuthoritySigning.h"
#include "core/credentials/EmergencyAuthoritySigningError.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/EmergencyAuthorityResponse.h"
#include "core/hosted/VarrowBridgeClient.h"
#include "core/runner/RunnerSupervisor.h"

#include <QLocale>

#include <algorithm>

namespace varrow {

namespace {

// Built outside the coroutines: GCC 12 cannot compile QStringLiteral inside one.
const QString stopReason = QStringLiteral("Stopped by the user on the authorized Mac.");
const QString deniedSentence = QStringLiteral("Emergency access denied on this computer.");
const QString stoppedSentence =
    QStringLiteral("Response access stopped and revoked. Restarting normal Varrow services.");
const QString folderRefusal = QStringLiteral(
    "Varrow could not approve this request because one of its access folders does not exist or "
    "is not a real directory. Create the folder or ask the assistant to request an existing "
    "folder, then try again.");
const QString scopeRefusal = QStringLiteral(
    "Varrow rejected this access request before approval because its device-bound scope was "
    "invalid. Ask the assistant to create a fresh, corrected request.");

// Any failed expectation throws BridgeError::invalidResponse and ends the calling coroutine at
// that check.
void require(bool condition)
{
    if (!condition) {
        throw BridgeError::invalidResponse();
    }
}

// The expiry as a time of day in the user's locale and time zone.
QString activeSentence(const QDateTime& expiresAt)
{
    return QStringLiteral("Emergency access is active on this computer until ") +
           QLocale().toString(expiresAt.toLocalTime().time(), QLocale::ShortFormat) +
           QLatin1Char('.');
}

// Rethrows the stored failure only to inspect its type. Only a requestedRootUnavailable signing
// error gets the folder sentence; every other kind and any other exception gets the scope
// sentence.
QString refusalSentence(const std::exception_ptr& signingError)
{
    try {
        std::rethrow_exception(signingError);
    } catch (const EmergencyAuthoritySigningError& error) {
        if (error.kind() == EmergencyAuthoritySigningError::Kind::requestedRootUnavailable) {
            return folderRefusal;
        }
    } catch (...) {
        // Any other failure is refused with the general sentence below.
    }
    return scopeRefusal;
}

// The granted authority must be the one this Mac signed, for this request, active and unexpired.
void checkGrantedAuthority(const EmergencyAuthority& authority,
                           const EmergencyAuthorityRequest& request,
                           const EmergencyAuthorityReceipt& signedReceipt, const QString& deviceID,
                           const QDateTime& now)
{
    // Every check below must hold, and the first one that fails throws; they compare the bridge's
    // grant field by field against the request and the receipt this device signed.
    require(authority.deviceID == deviceID);
    require(authority.requestID == request.requestID);
    require(authority.connectionID == request.connectionID);
    require(authority.mode == request.mode);
    require(authority.capabilities == request.capabilities);
    require(authority.authorityID == signedReceipt.payload.authorityID);
    // Both the authority ID and the whole receipt must equal what approvalReceipt produced, so a
    // grant carrying any other receipt is refused.
    require(authority.receipt == signedReceipt);
    require(authority.state == EmergencyAuthorityState::active);
    // The comparison is strict, so an authority that expires exactly at now already counts as
    // expired.
    require(authority.expiresAt > now);
}

// Any entry with the same authorityID is dropped before the new one is appended. A repeated grant
// or a revocation therefore replaces the old record instead of duplicating it, and the updated
// entry moves to the end.
QList<EmergencyAuthority> replacingAuthority(QList<EmergencyAuthority> authorities,
                                             const EmergencyAuthority& authority)
{
    authorities.removeIf([&authority](const EmergencyAuthority& a) {
        return a.authorityID == authority.authorityID;
    });
    authorities.append(authority);
    return authorities;
}

// Removes every request with that ID; an ID that is not listed leaves the list unchanged.
QList<EmergencyAuthorityRequest> withoutRequest(QList<EmergencyAuthorityRequest> requests,
                                                const QString& requestID)
{
    requests.removeIf(
        [&requestID](const EmergencyAuthorityRequest& r) { return r.requestID == requestID; });
    return requests;
}

} // namespace

// Answers only a request that is still listed and addressed to this device; any other request
// returns silently without contacting the bridge.
QCoro::Task<void> VarrowAppModel::respond(EmergencyAuthorityRequest request,
                                          ControlRequestDecision decision)
{
    const bool listed =
        std::any_of(m_incomingEmergencyRequests.cbegin(), m_incomingEmergencyRequests.cend(),
                    [&request](const EmergencyAuthorityRequest& r) {
                        return r.requestID == request.requestID;
                    });
    if (!listed) {
        co_return;
    }
    // A request for another device is not this Mac's to answer.
    if (!m_metadata.deviceID || request.deviceID != *m_metadata.deviceID) {
        co_return;
    }

    std::optional<EmergencyAuthorityReceipt> receipt;
    // Signing happens before the bridge is contacted. If it throws, the request is denied through
    // refuseEmergencyRequest and never reaches answerEmergencyRequest.
    if (decision == ControlRequestDecision::approve) {
        std::exception_ptr signingError;
        try {
            receipt =
                m_emergencyAuthoritySigner->approvalReceipt(request, *m_metadata.deviceID, now());
        } catch (...) {
            signingError = std::current_exception();
        }
        if (signingError) {
            co_await refuseEmergencyRequest(std::move(request), signingError);
            co_return;
        }
    }
    // The lambda captures request, decision and receipt by value, so the answer works from this
    // snapshot even if the incoming list changes before it runs.
    std::function<QCoro::Task<void>()> operation = [this, request, decision, receipt] {
        return answerEmergencyRequest(request, decision, receipt);
    };
    co_await perform(false, std::move(operation));
}

QCoro::Task<void>
VarrowAppModel::answerEmergencyRequest(EmergencyAuthorityRequest request,
                                       ControlRequestDecision decision,
                                       std::optional<EmergencyAuthorityReceipt> receipt)
{
    const QPointer<VarrowAppModel> alive(this);
    // The generation is captured before the bridge call. A change while the call is in flight
    // drops the reply unseen.
    const quint64 access = m_accessGeneration;
    const QString credential = requiredCredential(CredentialKey::deviceCredential);
    // Only approvals and denials reach the bridge.
    require(decision != ControlRequestDecision::dismiss);

    const std::shared_ptr<VarrowBridgeClient> bridge = m_bridgeClientFactory(m_configuration);
    // Named, not a temporary argument: GCC 12 destroys such a temporary twice in a coroutine.
    std::optional<EmergencyAuthorityReceipt> sentReceipt;
    // A denial sends no receipt, even when one was passed in.
    if (decision == ControlRequestDecision::approve) {
        sentReceipt = receipt;
    }
    const EmergencyAuthorityResponse reply = co_await bridge->respondToEmergencyAuthorityRequest(
        credential, request.requestID, decision, sentReceipt);
    // An answer that arrives after access ended is not shown.
    if (!alive || m_accessGeneration != access) {
        co_return;
    }
    // The device ID is read again after the await. The reply must name the same request and the
    // device that is current now.
    const std::optional<QString> deviceID = m_metadata.deviceID;
    require(reply.request.requestID == request.requestID && deviceID &&
            reply.request.deviceID == *deviceID);
    // The request leaves the incoming list as soon as the reply matches it, before the approval
    // checks below, so an approval that then fails those checks has still removed it.
    publish(m_incomingEmergencyRequests,
            withoutRequest(m_incomingEmergencyRequests, request.requestID));

    if (decision == ControlRequestDecision::deny) {
        setMessage(deniedSentence);
        co_return;
    }
    require(reply.authority.has_value());
    require(receipt.has_value());
    const EmergencyAuthority& authority = *reply.authority;
    // now() is read after the reply arrives, so an authority that expired during the round trip is
    // rejected.
    checkGrantedAuthority(authority, request, *receipt, *deviceID, now());
    publish(m_emergencyAuthorities, replacingAuthority(m_emergencyAuthorities, authority));
    setMessage(activeSentence(authority.expiresAt));
}

// The request is refused locally whatever happens. Sending the denial is best effort, and the
// request is still removed and the failure sentence shown when there is no credential or the
// bridge call fails.
QCoro::Task<void> VarrowAppModel::refuseEmergencyRequest(EmergencyAuthorityRequest request,
                                                         std::exception_ptr signingError)
{
    const QPointer<VarrowAppModel> alive(this);
    std::optional<QString> credential;
    try {
        credential = requiredCredential(CredentialKey::deviceCredential);
    } catch (...) {
        // Without the credential nothing can be sent; the request is still refused here.
    }
    if (credential) {
        try {
            const std::shared_ptr<VarrowBridgeClient> bridge =
                m_bridgeClientFactory(m_configuration);
            // Named for the same GCC 12 reason as sentReceipt in answerEmergencyRequest.
            const std::optional<EmergencyAuthorityReceipt> noReceipt;
            co_await bridge->respondToEmergencyAuthorityRequest(
                *credential, request.requestID, ControlRequestDecision::deny, noReceipt);
        } catch (...) {
            // The denial is a courtesy to the bridge; the request expires there anyway.
        }
        // Checked only when a bridge call was awaited; without a credential nothing suspends, so
        // the model is still the one that began.
        if (!alive) {
            co_return;
        }
    }
    publish(m_incomingEmergencyRequests,
            withoutRequest(m_incomingEmergencyRequests, request.requestID));
    setFailureMessage(refusalSentence(signingError));
}

QCoro::Task<void> VarrowAppModel::stopEmergencyAccess(EmergencyAuthority authority)
{
    const QPointer<VarrowAppModel> alive(this);
    cancelRunnerRecovery();
    // The supervisor's stop runs synchronously before the bridge is contacted, and its result is
    // kept to decide on a restart once the revocation has finished.
    const bool stopped = m_runnerSupervisor->emergencyStop();
    std::function<QCoro::Task<void>()> operation = [this, authority] {
        return revokeEmergencyAuthorityAtBridge(authority);
    };
    // The bridge revocation runs even when the local stop reported failure.
    co_await perform(false, std::move(operation));
    if (!alive) {
        co_return;
    }
    // A runner that outlived its stop is tried again there, and the user told.
    if (!stopped || m_runnerSupervisor->health().kind() != RunnerHealth::Kind::running) {
        // A fresh session is started for the verified paired device when the stop failed or the
        // runner is not running afterwards.
        co_await createSessionAndStartRunner(verifiedPairedDeviceID());
    }
}

QCoro::Task<void> VarrowAppModel::revokeEmergencyAuthorityAtBridge(EmergencyAuthority authority)
{
    const QPointer<VarrowAppModel> alive(this);
    const std::optional<QString> deviceID = m_metadata.deviceID;
    // Only an authority of this device is revoked. A mismatch throws before the credential is read
    // or the bridge is called.
    require(deviceID && authority.deviceID == *deviceID);
    const QString credential = requiredCredential(CredentialKey::deviceCredential);
    const std::shared_ptr<VarrowBridgeClient> bridge = m_bridgeClientFactory(m_configuration);
    const EmergencyAuthority revoked =
        co_await bridge->revokeEmergencyAuthority(credential, authority.authorityID, stopReason);
    if (!alive) {
        co_return;
    }
    // The reply must echo the same authority and device and show it revoked; otherwise nothing is
    // published and no message is set.
    require(revoked.authorityID == authority.authorityID && revoked.deviceID == *deviceID &&
            revoked.state == EmergencyAuthorityState::revoked);
    // The revoked record replaces the active one and stays in the list.
    publish(m_emergencyAuthorities, replacingAuthority(m_emergencyAuthorities, revoked));
    setMessage(stoppedSentence);
}

} // namespace varrow
