/*
 * Seals and opens a credential snapshot with a device key from the platform keyring. seal restores
 * the prior payload's key or creates a new one, agrees a secret between a fresh ephemeral P-256
 * key and the device key, derives an AES-GCM key with HKDF, and encrypts under the authenticated
 * data joined to the key identifier. open rebuilds the same key from the payload alone and checks
 * every field before decrypting. The shared secret and derived key are held in crypto::WipedBytes,
 * and a keyring that cannot give a key becomes protectedStorageUnavailable.
 */
#include "core/credentials/SecureEnclaveCredentialCipher.h"

#include "base/AesGcm.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Hkdf.h"
#include "base/P256.h"
#include "base/SecretBytes.h"
#include "core/credentials/CredentialStoreError.h"
#include "platform/SecretServiceDeviceKeyring.h"

namespace varrow {

namespace {

using platform::DeviceKey;
using platform::DeviceKeyUnavailableError;

// The authenticated data is HKDF's info, so a payload opened under a different namespace,
// generation or migration outcome derives a different key, and AES-GCM refuses it.
QByteArray derivedKey(const QByteArray& sharedSecret, const QByteArray& authenticatedData)
{
    return crypto::hkdfSha256(sharedSecret, QByteArray(SecureEnclaveCredentialCipher::hkdfSalt),
                              authenticatedData, crypto::aesGcm::keySize);
}

// Base64 of at most `limit` bytes, or nothing.
std::optional<QByteArray> decodedWithin(const QString& base64, qsizetype limit)
{
    // Text that is not base64 and text that decodes to more than `limit` bytes both give nothing,
    // so callers treat the two alike.
    auto bytes = encoding::fromBase64(base64);
    if (!bytes || bytes->size() > limit) {
        return std::nullopt;
    }
    return bytes;
}

// Only DeviceKeyUnavailableError is translated; any other keyring error passes on as thrown.
template <typename Operation>
DeviceKey deviceKey(Operation operation)
{
    try {
        return operation();
    } catch (const DeviceKeyUnavailableError&) {
        throw CredentialStoreError::protectedStorageUnavailable();
    }
}

} // namespace

SecureEnclaveCredentialCipher::SecureEnclaveCredentialCipher()
    : SecureEnclaveCredentialCipher(platform::SecretServiceDeviceKeyring::shared())
{}

SecureEnclaveCredentialCipher::SecureEnclaveCredentialCipher(
    std::shared_ptr<const platform::DeviceKeyring> keyring)
    : m_keyring(std::move(keyring))
{}

SealedCredentialPayload
SecureEnclaveCredentialCipher::seal(const QByteArray& plaintext,
                                    const QByteArray& authenticatedData,
                                    const std::optional<SealedCredentialPayload>& prior) const
{
    // A box that open would refuse for its size must not be written in the first place.
    if (plaintext.size() >
        maxCombinedBoxSize - crypto::aesGcm::nonceSize - crypto::aesGcm::tagSize) {
        // A combined box is nonce, ciphertext and tag, and AES-GCM ciphertext is as long as its
        // plaintext, so the plaintext may be at most the box limit less the nonce and tag sizes.
        throw CredentialStoreError::credentialTooLarge();
    }

    // The prior payload's key is always reused; its stored identifier is not consulted.
    std::optional<DeviceKey> key;
    // With a prior payload its wrapped key is restored, so successive seals keep one device key;
    // without one a new key is created.
    if (prior) {
        const auto representation =
            decodedWithin(prior->secureEnclaveKeyBase64, maxDeviceKeyRepresentationSize);
        if (!representation) {
            throw CredentialStoreError::protectedStorageInvalid();
        }
        key = deviceKey([&] { return m_keyring->restoreKey(*representation); });
    } else {
        key = deviceKey([&] { return m_keyring->createKey(); });
    }

    // The identifier is computed from the key actually in use, never copied from prior->keyID.
    const QString identifier = keyID(key->publicKeyX963());
    // A new ephemeral key for each seal gives each payload its own shared secret and symmetric
    // key, even under the same device key and authenticated data.
    const auto ephemeral = crypto::P256PrivateKey::generate();
    const crypto::WipedBytes sharedSecret{ephemeral.sharedSecret(key->publicKey())};
    const crypto::WipedBytes symmetricKey{derivedKey(sharedSecret.bytes, authenticatedData)};
    const QByteArray box = crypto::aesGcm::seal(symmetricKey.bytes, plaintext,
                                                boundAAD(authenticatedData, identifier));

    return {
        QString::fromLatin1(algorithmTag),
        identifier,
        encoding::base64(key->dataRepresentation()),
        encoding::base64(ephemeral.publicKey().x963()),
        encoding::base64(box),
    };
}

QByteArray SecureEnclaveCredentialCipher::open(const SealedCredentialPayload& payload,
                                               const QByteArray& authenticatedData) const
{
    // The checks run in this order; the first that fails decides.
    if (payload.algorithm != QLatin1String(algorithmTag)) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    // Only the base64 is checked here; whether the bytes form a valid P-256 point is checked by
    // fromX963 below.
    const auto ephemeralBytes = encoding::fromBase64(payload.ephemeralPublicKeyBase64);
    if (!ephemeralBytes) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    const auto box = decodedWithin(payload.ciphertextBase64, maxCombinedBoxSize);
    if (!box) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    const auto representation =
        decodedWithin(payload.secureEnclaveKeyBase64, maxDeviceKeyRepresentationSize);
    if (!representation) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    // The payload's keyID must equal the hash of the restored key's public key, so a payload whose
    // key field was replaced fails here before any decryption.
    const DeviceKey key = deviceKey([&] { return m_keyring->restoreKey(*representation); });
    const QString identifier = keyID(key.publicKeyX963());
    if (identifier != payload.keyID) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    const auto ephemeral = crypto::P256PublicKey::fromX963(*ephemeralBytes);
    if (!ephemeral) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    const crypto::WipedBytes sharedSecret{key.sharedSecret(*ephemeral)};
    const crypto::WipedBytes symmetricKey{derivedKey(sharedSecret.bytes, authenticatedData)};
    // A box shorter than a nonce plus a tag cannot hold both, so it is refused before
    // aesGcm::open.
    if (box->size() < crypto::aesGcm::nonceSize + crypto::aesGcm::tagSize) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    auto plaintext =
        crypto::aesGcm::open(symmetricKey.bytes, *box, boundAAD(authenticatedData, identifier));
    // A failed authentication, from a wrong key, an altered box or other authenticated data, gives
    // nothing and is reported just like a malformed field.
    if (!plaintext) {
        throw CredentialStoreError::protectedStorageInvalid();
    }
    return std::move(*plaintext); // no copy left behind: the caller wipes it
}

QByteArray SecureEnclaveCredentialCipher::boundAAD(const QByteArray& authenticatedData,
                                                   const QString& keyID)
{
    // For example, data "X" and identifier "ab" give "X|key-id=ab".
    return authenticatedData + QByteArray(keyBindingSeparator) + keyID.toUtf8();
}

QString SecureEnclaveCredentialCipher::keyID(const QByteArray& publicKeyX963)
{
    // SHA-256 gives 32 bytes, so the identifier is 64 hex characters.
    return encoding::hex(crypto::sha256(publicKeyX963));
}

} // namespace varrow
