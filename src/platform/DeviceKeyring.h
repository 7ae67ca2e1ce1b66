#pragma once

#include "base/Error.h"
#include "base/P256.h"

#include <QByteArray>

namespace varrow::platform {

// The device-key store refused: no, a locked or an unreachable Secret Service, no key-encryption
// key, or a data representation that does not unwrap. Stands for a refusing Secure Enclave.
class DeviceKeyUnavailableError : public Error {
public:
    explicit DeviceKeyUnavailableError(const QString& detail);
};

// A P-256 key-agreement key of this user, usable in memory, with the opaque data representation
// from which its keyring can restore it. Copies share the key.
class DeviceKey {
public:
    DeviceKey(crypto::P256PrivateKey key, QByteArray dataRepresentation)
        : m_key(std::move(key))
        , m_publicKey(m_key.publicKey())
        , m_publicKeyX963(m_publicKey.x963())
        , m_dataRepresentation(std::move(dataRepresentation))
    {}

    const QByteArray& dataRepresentation() const { return m_dataRepresentation; }
    const crypto::P256PublicKey& publicKey() const { return m_publicKey; }
    // X9.63 uncompressed, 65 bytes.
    const QByteArray& publicKeyX963() const { return m_publicKeyX963; }
    // ECDH with a peer key. Throws crypto::CryptoError.
    QByteArray sharedSecret(const crypto::P256PublicKey& peer) const
    {
        return m_key.sharedSecret(peer);
    }

private:
    crypto::P256PrivateKey m_key;
    crypto::P256PublicKey m_publicKey;
    QByteArray m_publicKeyX963;
    QByteArray m_dataRepresentation;
};

// Where device keys are made and restored; the stand-in for the Secure Enclave. Never prompts.
class DeviceKeyring {
public:
    DeviceKeyring() = default;
    DeviceKeyring(const DeviceKeyring&) = delete;
    DeviceKeyring& operator=(const DeviceKeyring&) = delete;
    virtual ~DeviceKeyring() = default;

    // A new key. Throws DeviceKeyUnavailableError.
    virtual DeviceKey createKey() const = 0;
    // The key a data representation stands for. Throws DeviceKeyUnavailableError.
    virtual DeviceKey restoreKey(const QByteArray& dataRepresentation) const = 0;
};

} // namespace varrow::platform
