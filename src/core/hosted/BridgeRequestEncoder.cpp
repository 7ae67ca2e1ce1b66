/*
 * Produces the request bodies sent to the hosted bridge, each built as a JSON object and
 * serialised by json::canonical. Enumerations go out as their raw values and nested records
 * through their own toJson. Optional fields are left out entirely when absent rather than sent as
 * null.
 */
#include "core/hosted/BridgeRequestEncoder.h"

#include "base/JsonWriter.h"

#include <QJsonObject>

namespace varrow {

namespace {

// Shared by the three revocation bodies, which therefore all have the shape {"reason": ...}; an
// empty reason is sent as an empty string.
QByteArray reasonBody(const QString& reason)
{
    return json::canonical(QJsonObject{{QStringLiteral("reason"), reason}});
}

} // namespace

QByteArray BridgeRequestEncoder::deviceRegistration(
    const QString& deviceID, const QString& deviceName, CapabilityProfile profile,
    const std::optional<EmergencyAuthorityKeyRegistration>& emergencyAuthorityKey)
{
    QJsonObject body{
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("displayName"), deviceName},
        {QStringLiteral("profile"), rawValue(profile)},
    };
    // Without a key the body has exactly three members; with one it gains an emergencyAuthorityKey
    // object.
    if (emergencyAuthorityKey) {
        body.insert(QStringLiteral("emergencyAuthorityKey"), emergencyAuthorityKey->toJson());
    }
    return json::canonical(body);
}

QByteArray BridgeRequestEncoder::emergencyAuthorityResponse(
    ControlRequestDecision decision,
    const std::optional<EmergencyAuthorityReceipt>& authorityReceipt)
{
    QJsonObject body{{QStringLiteral("decision"), rawValue(decision)}};
    // A decision with no receipt sends only {"decision": ...}.
    if (authorityReceipt) {
        body.insert(QStringLiteral("authorityReceipt"), authorityReceipt->toJson());
    }
    return json::canonical(body);
}

QByteArray BridgeRequestEncoder::emergencyAuthorityRevocation(const QString& reason)
{
    return reasonBody(reason);
}

QByteArray
BridgeRequestEncoder::emergencyInvocationReceipt(const QString& claimToken, const QString& outcome,
                                                 const EmergencyInvocationReceipt& receipt)
{
    // All three members are always present, and the receipt is nested as an object.
    return json::canonical(QJsonObject{
        {QStringLiteral("claimToken"), claimToken},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("receipt"), receipt.toJson()},
    });
}

QByteArray BridgeRequestEncoder::capabilityGrantRevocation(const QString& reason)
{
    return reasonBody(reason);
}

QByteArray BridgeRequestEncoder::localPolicyActivation(const QString& authorityID,
                                                       const QString& runnerSessionID,
                                                       const QString& activationReceiptDigest,
                                                       const QString& policyDigest)
{
    // The four identifiers and digests are copied as given, with no check on format or emptiness.
    return json::canonical(QJsonObject{
        {QStringLiteral("authorityId"), authorityID},
        {QStringLiteral("runnerSessionId"), runnerSessionID},
        {QStringLiteral("activationReceiptDigest"), activationReceiptDigest},
        {QStringLiteral("policyDigest"), policyDigest},
    });
}

QByteArray BridgeRequestEncoder::localPolicyRevocation(const QString& reason)
{
    return reasonBody(reason);
}

QByteArray BridgeRequestEncoder::controlRequestResponse(
    ControlRequestDecision decision, std::optional<CapabilityGrantDuration> grantDuration,
    std::optional<qint64> grantTtlSeconds,
    std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence)
{
    // The three grant settings are independent: passing only a TTL of 3600 yields {"decision":
    // ..., "grantTtlSeconds": 3600}, with no duration or cadence.
    QJsonObject body{{QStringLiteral("decision"), rawValue(decision)}};
    if (grantDuration) {
        body.insert(QStringLiteral("grantDuration"), rawValue(*grantDuration));
    }
    if (grantTtlSeconds) {
        body.insert(QStringLiteral("grantTtlSeconds"), *grantTtlSeconds);
    }
    if (actionConsentCadence) {
        body.insert(QStringLiteral("actionConsentCadence"), rawValue(*actionConsentCadence));
    }
    return json::canonical(body);
}

QByteArray BridgeRequestEncoder::deviceSession(const QString& deviceID)
{
    // Uses the same "deviceId" key as deviceRegistration.
    return json::canonical(QJsonObject{{QStringLiteral("deviceId"), deviceID}});
}

QByteArray BridgeRequestEncoder::profileUpdate(CapabilityProfile profile)
{
    // Uses the same profile encoding as deviceRegistration.
    return json::canonical(QJsonObject{{QStringLiteral("profile"), rawValue(profile)}});
}

} // namespace varrow
