#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

struct evp_pkey_st;

namespace varrow::crypto {

// A public key on the NIST P-256 curve.
class P256PublicKey {
public:
    // From the X9.63 uncompressed form (65 bytes: 0x04, X, Y); nothing unless the bytes have that
    // form and name a point on the curve.
    static std::optional<P256PublicKey> fromX963(const QByteArray& bytes);

    // The X9.63 uncompressed form, 65 bytes.
    QByteArray x963() const;

private:
    friend class P256PrivateKey;
    explicit P256PublicKey(std::shared_ptr<evp_pkey_st> key)
        : m_key(std::move(key))
    {}
    std::shared_ptr<evp_pkey_st> m_key;
};

// A P-256 key-agreement (ECDH) key pair held in memory.
class P256PrivateKey {
public:
    // A new random key. Throws CryptoError.
    static P256PrivateKey generate();

    // From the DER form that `der()` gives; nothing unless it is a consistent P-256 key pair.
    static std::optional<P256PrivateKey> fromDer(const QByteArray& der);

    // The private key as DER (the EC private key structure with its curve and public key). This
    // is key material: callers wrap it before it goes anywhere.
    QByteArray der() const;

    P256PublicKey publicKey() const;

    // The ECDH shared secret with `peer`: the 32-byte X coordinate. Throws CryptoError.
    QByteArray sharedSecret(const P256PublicKey& peer) const;

private:
    explicit P256PrivateKey(std::shared_ptr<evp_pkey_st> key)
        : m_key(std::move(key))
    {}
    std::shared_ptr<evp_pkey_st> m_key;
};

} // namespace varrow::crypto
