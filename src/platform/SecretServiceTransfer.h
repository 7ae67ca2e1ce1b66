#pragma once

#include "base/SecretBytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

namespace varrow::platform {

// How secrets travel between this process and the Secret Service within one session.
//
// The agreement, which libsecret uses by default: a Diffie-Hellman key agreement in the 1024-bit
// MODP group of RFC 2409 (generator 2), whose shared value, big-endian and padded to the group's
// 128 bytes, gives through HKDF-SHA256 without salt or info a 16-byte key; every secret is then
// AES-128-CBC with PKCS#7 padding under a random initialisation vector, sent as the parameters.
// "plain" carries the bytes as they are, for a service that offers nothing else.
//
// Key material lives in locked memory and is wiped when it goes. A failure of the cryptographic
// library, or a peer key outside the group, throws crypto::CryptoError; a failing random source
// throws crypto::RandomGenerationError.
class SecretServiceTransfer {
public:
    static constexpr char agreementAlgorithm[] = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
    static constexpr char plainAlgorithm[] = "plain";

    // Our side of the agreement: a random private key and its public key for OpenSession.
    class KeyPair {
    public:
        KeyPair();
        // From a known private key (big-endian), for tests with known answers.
        explicit KeyPair(QByteArrayView privateKey);

        // Big-endian, 128 bytes.
        const QByteArray& publicKey() const { return m_public; }
        // The transfer keyed by agreement with the service's public key (big-endian).
        SecretServiceTransfer agree(const QByteArray& peerPublicKey) const;

    private:
        crypto::SecretBytes m_private;
        QByteArray m_public;
    };

    struct Encoded {
        QByteArray parameters;
        QByteArray value;
    };

    static SecretServiceTransfer plain() { return SecretServiceTransfer(nullptr); }

    bool isPlain() const { return !m_key; }
    Encoded seal(const QByteArray& plaintext) const;
    // Nothing when the value does not decode under this session's key.
    std::optional<QByteArray> open(const QByteArray& parameters, const QByteArray& value) const;

private:
    explicit SecretServiceTransfer(std::shared_ptr<const crypto::SecretBytes> key)
        : m_key(std::move(key))
    {}

    std::shared_ptr<const crypto::SecretBytes> m_key;
};

} // namespace varrow::platform
