#pragma once

#include "core/credentials/CredentialStoring.h"
#include "core/credentials/EmergencyAuthoritySigning.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace varrow {

namespace crypto {
class Ed25519PrivateKey;
}

// Signs with this Mac's Ed25519 emergency key, kept in the credential store as base64 of its
// 32-byte raw form under `emergencyAuthorityPrivateKey`. The key is made on first need, read
// again for every operation and never replaced when the stored value is unusable. Signatures
// cover the canonical JSON of the payload. Holds no lock: the coordinator calls it one operation
// at a time, which the create-on-first-need relies on.
class KeychainEmergencyAuthoritySigner final : public EmergencyAuthoritySigning {
public:
    using UUIDSource = std::function<QUuid()>;
    // `count` bytes, or an exception that the signer passes on unchanged.
    using RandomSource = std::function<QByteArray(qsizetype count)>;

    static constexpr qsizetype nonceByteCount = 24;
    static constexpr qint64 minimumTTLSeconds = 60;
    static constexpr qint64 maximumTTLSeconds = 900;
    static constexpr qint64 maximumContainmentTTLSeconds = 300;
    static constexpr qint64 maximumContainmentActions = 20;
    static constexpr qint64 maximumAssistedActions = 100;
    static constexpr qsizetype maximumRequestedRoots = 16;

    // Empty sources stand for the defaults: a random UUID and secureRandomBytes.
    explicit KeychainEmergencyAuthoritySigner(std::shared_ptr<CredentialStoring> credentials,
                                              UUIDSource makeUUID = {},
                                              RandomSource randomBytes = {});

    // Throws EmergencyAuthoritySigningError::invalidPrivateKey, or the store's error unchanged.
    EmergencyAuthorityKeyRegistration registration() override;

    // Checks the request in a fixed order (device, state, request expiry, lifetime, containment
    // limits, connection, capabilities, action limit, duplicates, folders), then signs an approval
    // that starts at `now` cut to whole seconds: the control plane echoes receipts in whole
    // seconds and the echo must equal what was signed. Throws EmergencyAuthoritySigningError
    // (invalidRequest, requestedRootUnavailable, invalidPrivateKey, randomGenerationFailed), or
    // the error of the store, the encoder or the signature unchanged. A refused request never
    // reads or creates the key.
    EmergencyAuthorityReceipt approvalReceipt(const EmergencyAuthorityRequest& request,
                                              const QString& deviceID,
                                              const QDateTime& now) override;

    // Refuses (invalidRequest) another payload type, an empty identifier or an outcome other
    // than "succeeded", "failed" or "cancelled"; signs the payload unchanged otherwise.
    EmergencyInvocationReceipt
    invocationReceipt(const EmergencyInvocationResultPayload& payload) override;

    // `count` bytes from the system's secure random source; its failure is
    // randomGenerationFailed.
    static QByteArray secureRandomBytes(qsizetype count);

    static QByteArray canonicalJSON(const QJsonObject& object);
    // "ed25519:" and the lowercase hex SHA-256 of the raw public key.
    static QString keyID(const QByteArray& rawPublicKey);
    // The SubjectPublicKeyInfo PEM: three lines, each ended by a line feed.
    static QString subjectPublicKeyInfoPEM(const QByteArray& rawPublicKey);
    // 1 to 16 absolute paths without control characters, each an existing directory once its
    // "." and ".." are folded and its symbolic links resolved; the resolved paths once each, in
    // ascending order. Throws invalidRequest or requestedRootUnavailable.
    static QList<QString> canonicalRoots(const QList<QString>& requestedRoots);

private:
    crypto::Ed25519PrivateKey loadDeviceKey();
    template <typename Payload>
    DeviceSignedEnvelope<Payload> signedEnvelope(const Payload& payload);

    const std::shared_ptr<CredentialStoring> m_credentials;
    const UUIDSource m_makeUUID;
    const RandomSource m_randomBytes;
};

} // namespace varrow
