/*
 * Builds complete control-plane JSON records for bridge client tests. Each record is a fixed
 * literal whose identifiers, scopes and times agree with the others, so a test can change one key
 * with with() and see only that key's effect. The emergency authority and invocation records nest
 * their signed envelopes: the authority document embeds its receipt, the receipt embeds the
 * payload, and the invocation embeds a receipt whose payload outcome repeats the invocation state.
 * Every helper returns a fresh object and none keeps state.
 */
#include "support/ControlPlaneDocuments.h"

#include "support/FakeControlPlane.h"

#include <QJsonArray>

namespace varrow::test {

// Takes the object by value, so the caller's record stays unchanged and calls can be chained. Only
// an undefined value removes the key; a null QJsonValue is inserted as null, so with(doc,
// "revokedAt", QJsonValue()) writes "revokedAt": null while QJsonValue::Undefined leaves the key
// out.
QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    if (value.isUndefined()) {
        object.remove(key);
    } else {
        object.insert(key, value);
    }
    return object;
}

QString digest(char digit)
{
    // For example, digest('a') gives 64 'a' characters; callers that need the "sha256:" prefix add
    // it themselves.
    return QString(64, QLatin1Char(digit));
}

QJsonObject capabilityGrantDocument(const QString& grantID, const QString& state)
{
    return QJsonObject{
        {"grantId", grantID},
        {"connectionId", "conn-1"},
        {"deviceId", "dev-1"},
        {"scopes", QJsonArray{"files.read"}},
        {"bundleId", "com.example.tool"},
        {"duration", "one_hour"},
        {"actionConsentCadence", "per_action"},
        {"usesRemaining", 3},
        {"issuedAt", "2026-01-02T03:04:05Z"},
        {"expiresAt", "2026-01-02T04:04:05Z"},
        {"state", state},
    };
}

QJsonObject localPolicyActivationDocument(const QString& authorityID, const QJsonValue& revokedAt)
{
    // The default undefined revokedAt passes through with() and omits the key, which gives an
    // unrevoked activation. The two digests use different digits so a test can tell them apart.
    return with(QJsonObject{{"authorityId", authorityID},
                            {"runnerSessionId", "session-1"},
                            {"activationReceiptDigest", digest('a')},
                            {"policyDigest", digest('b')}},
                "revokedAt", revokedAt);
}

QJsonObject emergencyAuthorityRequestDocument(const QString& requestID, const QString& state,
                                              const QDateTime& expiresAt)
{
    // Unlike requestedAt, the expiry comes from the caller through FakeControlPlane::timestamp, so
    // the default stays an hour after the real current time while tests run. ttlSeconds 900
    // matches the fifteen minutes between issue and expiry in the authority payload.
    return QJsonObject{
        {"requestId", requestID},
        {"connectionId", "conn-1"},
        {"deviceId", "dev-1"},
        {"clientLabel", "ChatGPT"},
        {"displayFingerprint", "AB12"},
        {"mode", "assisted"},
        {"capabilities", QJsonArray{"process.kill", "files.read"}},
        {"profile", "active_security"},
        {"purpose", QJsonObject{{"kind", "incident_response"}, {"summary", "Contain"}}},
        {"requestedRoots", QJsonArray{"/Users/me"}},
        {"consentCadence", "per_action"},
        {"maxActions", 100},
        {"reason", "Contain"},
        {"ttlSeconds", 900},
        {"state", state},
        {"expiresAt", FakeControlPlane::timestamp(expiresAt)},
        {"requestedAt", "2026-01-02T03:04:05Z"},
    };
}

QJsonObject emergencyAuthorityPayloadDocument(const QString& authorityID, const QString& deviceID)
{
    // The deviceID parameter lets a test build a payload for a device other than the "dev-1" that
    // the surrounding records name.
    return QJsonObject{
        {"type", "varrow.bounded-elevation.v1"},
        {"authorityId", authorityID},
        {"requestId", "er-1"},
        {"connectionId", "conn-1"},
        {"deviceId", deviceID},
        {"mode", "assisted"},
        {"capabilities", QJsonArray{"process.kill"}},
        {"profile", "active_security"},
        {"purpose", QJsonObject{{"kind", "incident_response"}, {"summary", "Contain"}}},
        {"canonicalRoots", QJsonArray{"/Users/me"}},
        {"consentCadence", "per_action"},
        {"maxActions", 100},
        {"issuedAt", "2026-01-02T03:04:05Z"},
        {"expiresAt", "2026-01-02T03:19:05Z"},
        {"nonce", "bm9uY2U"},
    };
}

QJsonObject emergencyAuthorityReceiptDocument(const QString& authorityID, const QString& deviceID)
{
    return QJsonObject{
        {"type", "varrow.device-signed-envelope.v1"},
        {"algorithm", "Ed25519"},
        {"keyId", "ed25519:ab"},
        {"payload", emergencyAuthorityPayloadDocument(authorityID, deviceID)},
        {"signatureBase64url", "c2lnbmF0dXJl"},
    };
}

QJsonObject emergencyAuthorityDocument(const QString& authorityID, const QString& state)
{
    // The embedded receipt gets the same authorityID and the default device, so its payload agrees
    // with this record's authorityId and deviceId. Issue and expiry are fifteen minutes apart.
    return QJsonObject{
        {"authorityId", authorityID},
        {"requestId", "er-1"},
        {"connectionId", "conn-1"},
        {"deviceId", "dev-1"},
        {"mode", "assisted"},
        {"capabilities", QJsonArray{"process.kill"}},
        {"profile", "active_security"},
        {"purpose", QJsonObject{{"kind", "incident_response"}, {"summary", "Contain"}}},
        {"canonicalRoots", QJsonArray{"/Users/me"}},
        {"consentCadence", "per_action"},
        {"maxActions", 100},
        {"issuedAt", "2026-01-02T03:04:05Z"},
        {"expiresAt", "2026-01-02T03:19:05Z"},
        {"state", state},
        {"receiptDigest", "sha256:" + digest('c')},
        {"receipt", emergencyAuthorityReceiptDocument(authorityID)},
    };
}

QJsonObject invocationResultPayloadDocument(const QString& outcome)
{
    return QJsonObject{
        {"type", "varrow.emergency-invocation-result.v1"},
        {"invocationId", "inv-1"},
        {"authorityId", "auth-1"},
        {"deviceId", "dev-1"},
        {"capabilityId", "process.kill"},
        {"outcome", outcome},
        {"completedAt", "2026-01-02T12:00:05Z"},
        {"opaqueResult", QJsonObject{{"killed", QJsonArray{412}}, {"note", "/usr/bin/beacon"}}},
    };
}

QJsonObject invocationReceiptDocument(const QString& outcome)
{
    return QJsonObject{
        {"type", "varrow.device-signed-envelope.v1"},
        {"algorithm", "Ed25519"},
        {"keyId", "ed25519:ab"},
        {"payload", invocationResultPayloadDocument(outcome)},
        {"signatureBase64url", "c2lnbmF0dXJl"},
    };
}

QJsonObject emergencyInvocationDocument(const QString& state, bool withReceipt)
{
    // The claim starts one second after creation and lasts sixty seconds. The invocation expires
    // five minutes after creation.
    QJsonObject invocation{
        {"invocationId", "inv-1"},
        {"authorityId", "auth-1"},
        {"deviceId", "dev-1"},
        {"capabilityId", "process.kill"},
        {"parameters", QJsonObject{{"pid", 412}, {"signal", "TERM"}}},
        {"state", state},
        {"expiresAt", "2026-01-02T12:05:00Z"},
        {"createdAt", "2026-01-02T12:00:00Z"},
        {"claimedAt", "2026-01-02T12:00:01Z"},
        {"claimExpiresAt", "2026-01-02T12:01:01Z"},
    };
    // Completion five seconds after creation falls inside the claim window. The receipt's outcome
    // is the state itself, so emergencyInvocationDocument("failed") carries a "failed" result.
    if (withReceipt) {
        invocation.insert("completedAt", "2026-01-02T12:00:05Z");
        invocation.insert("receiptDigest", "sha256:" + digest('d'));
        invocation.insert("receipt", invocationReceiptDocument(state));
    }
    return invocation;
}

} // namespace varrow::test
