#pragma once

#include "base/Error.h"

#include <QByteArray>

#include <memory>

namespace varrow::crypto {

// A key that cannot be read or a signature that cannot be made. Never carries key material.
class Ed25519Error : public Error {
public:
    explicit Ed25519Error(const QString& detail);
};

// An Ed25519 signing key (OpenSSL 3). Move-only; the key material stays inside OpenSSL.
class Ed25519PrivateKey {
public:
    static Ed25519PrivateKey generate();
    // The 32-byte seed (the raw private key).
    static Ed25519PrivateKey fromRaw(const QByteArray& seed);
    // PKCS#8 PEM, as `openssl genpkey -algorithm ed25519` writes it.
    static Ed25519PrivateKey fromPem(const QByteArray& pem);

    Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
    Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
    ~Ed25519PrivateKey();

    QByteArray rawRepresentation() const;
    QByteArray pem() const;
    // The raw 32-byte public key.
    QByteArray publicKey() const;
    // The 64-byte signature of `message`.
    QByteArray sign(const QByteArray& message) const;

private:
    struct State;
    explicit Ed25519PrivateKey(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// True only when `signature` is a valid Ed25519 signature of `message` by the raw 32-byte
// `publicKey`; a malformed key or signature is simply false.
bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature);

// The SubjectPublicKeyInfo of a raw 32-byte public key in PEM (RFC 7468 "PUBLIC KEY", one base64
// line of 60 characters, LF endings), as OpenSSL writes it. Throws Ed25519Error.
QByteArray ed25519PublicKeyPem(const QByteArray& publicKey);

// The raw 32-byte public key of a SubjectPublicKeyInfo PEM. Throws Ed25519Error for anything
// else, another key type included.
QByteArray ed25519PublicKeyFromPem(const QByteArray& pem);

} // namespace varrow::crypto
