#pragma once

#include "core/credentials/CredentialCiphering.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace varrow {

namespace platform {
class DeviceKeyring;
}

// Seals with a device key-agreement key: each seal makes an ephemeral P-256 key, agrees a secret
// with the device key, derives an AES-256 key with HKDF-SHA256 (shared info = the authenticated
// data) and seals with AES-GCM under the authenticated data bound to the device key's
// identifier. The device key's wrapped data representation travels in the payload. Keeps no
// state between calls, so any number of calls may run at once.
class SecureEnclaveCredentialCipher final : public CredentialCiphering {
public:
    static constexpr char algorithmTag[] = "p256-secure-enclave-hkdf-sha256-aes-gcm.v1";
    static constexpr char hkdfSalt[] = "com.brimfold.varrow.desktop.credential-seal.v1";
    static constexpr char keyBindingSeparator[] = "|key-id=";
    static constexpr qsizetype maxDeviceKeyRepresentationSize = 4096;
    static constexpr qsizetype maxCombinedBoxSize = 786432; // 768 KiB

    // Over the user's Secret Service device keyring, shared by the whole process.
    SecureEnclaveCredentialCipher();
    explicit SecureEnclaveCredentialCipher(std::shared_ptr<const platform::DeviceKeyring> keyring);

    // Throws CredentialStoreError: protectedStorageInvalid for a prior payload whose device key
    // is not base64 of at most 4096 bytes; protectedStorageUnavailable when the device key cannot
    // be made or restored; credentialTooLarge when the box would exceed 786432 bytes. A failure
    // of key agreement or AES-GCM passes on as crypto::CryptoError.
    SealedCredentialPayload
    seal(const QByteArray& plaintext, const QByteArray& authenticatedData,
         const std::optional<SealedCredentialPayload>& prior) const override;

    // Throws CredentialStoreError: protectedStorageInvalid for any malformed, oversized, foreign
    // or forged payload; protectedStorageUnavailable when the device key cannot be restored.
    QByteArray open(const SealedCredentialPayload& payload,
                    const QByteArray& authenticatedData) const override;

    // The authenticated data followed by "|key-id=" and the key identifier: what AES-GCM
    // authenticates.
    static QByteArray boundAAD(const QByteArray& authenticatedData, const QString& keyID);
    // Lowercase hex SHA-256 of a 65-byte X9.63 public key.
    static QString keyID(const QByteArray& publicKeyX963);

private:
    std::shared_ptr<const platform::DeviceKeyring> m_keyring;
};

} // namespace varrow
