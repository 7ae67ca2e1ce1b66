#pragma once

#include <QJsonObject>
#include <QString>

namespace varrow {

// The sealed form of a credential snapshot: everything needed to open it again on this device
// and nothing that opens it anywhere else. All base64 is standard with padding.
struct SealedCredentialPayload {
    QString algorithm;                // the cipher's algorithm tag
    QString keyID;                    // lowercase hex SHA-256 of the device key's X9.63 public key
    QString secureEnclaveKeyBase64;   // the device key's wrapped data representation
    QString ephemeralPublicKeyBase64; // this seal's ephemeral public key, X9.63 uncompressed
    QString ciphertextBase64;         // AES-GCM combined box: nonce, ciphertext, tag

    // All five keys required, each a string. Throws json::DecodingError.
    static SealedCredentialPayload fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    bool operator==(const SealedCredentialPayload&) const = default;
};

} // namespace varrow
