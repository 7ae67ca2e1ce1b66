#include "base/P256.h"

#include "base/CryptoError.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <cstring>

namespace varrow::crypto {

namespace {

constexpr char curveName[] = "prime256v1";
constexpr qsizetype x963Size = 65;
constexpr qsizetype sharedSecretSize = 32;

struct ContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

std::shared_ptr<EVP_PKEY> adopt(EVP_PKEY* key)
{
    return std::shared_ptr<EVP_PKEY>(key, [](EVP_PKEY* k) { EVP_PKEY_free(k); });
}

bool isP256(const EVP_PKEY* key)
{
    char name[64] = {};
    std::size_t length = 0;
    return EVP_PKEY_is_a(key, "EC") &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name,
                                          &length) == 1 &&
           std::strcmp(name, curveName) == 0;
}

// The P-256 domain parameters without a key, made once.
EVP_PKEY* curveParameters()
{
    static const std::shared_ptr<EVP_PKEY> parameters = [] {
        char group[] = "prime256v1";
        const OSSL_PARAM description[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
            OSSL_PARAM_construct_end(),
        };
        const Context context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        EVP_PKEY* key = nullptr;
        if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
            EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEY_PARAMETERS,
                              const_cast<OSSL_PARAM*>(description)) != 1) {
            throw CryptoError(QStringLiteral("P-256 domain parameters"));
        }
        return adopt(key);
    }();
    return parameters.get();
}

QByteArray uncompressedPoint(EVP_PKEY* key)
{
    QByteArray point(x963Size, Qt::Uninitialized);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                        reinterpret_cast<unsigned char*>(point.data()),
                                        std::size_t(point.size()), &length) != 1 ||
        length != std::size_t(x963Size) || point.at(0) != 0x04) {
        throw CryptoError(QStringLiteral("P-256 public key encoding"));
    }
    return point;
}

} // namespace

std::optional<P256PublicKey> P256PublicKey::fromX963(const QByteArray& bytes)
{
    // Uncompressed points only; the compressed and hybrid forms and the point at infinity are
    // not X9.63 uncompressed.
    if (bytes.size() != x963Size || bytes.at(0) != 0x04) {
        return std::nullopt;
    }
    // A copy of the curve parameters takes the point: making the curve anew for every key would
    // cost more than the key agreement the key is made for.
    EVP_PKEY* key = EVP_PKEY_dup(curveParameters());
    if (!key) {
        ERR_clear_error();
        return std::nullopt;
    }
    auto owned = adopt(key);
    if (EVP_PKEY_set1_encoded_public_key(key,
                                         reinterpret_cast<const unsigned char*>(bytes.constData()),
                                         std::size_t(bytes.size())) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Not the point at infinity, coordinates in range, on the curve. P-256 has cofactor 1, so
    // that is a point of prime order already; the full check would multiply by the order again.
    const Context check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return P256PublicKey(std::move(owned));
}

QByteArray P256PublicKey::x963() const
{
    return uncompressedPoint(m_key.get());
}

P256PrivateKey P256PrivateKey::generate()
{
    const Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, curveParameters(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
        throw CryptoError(QStringLiteral("P-256 key generation"));
    }
    return P256PrivateKey(adopt(key));
}

std::optional<P256PrivateKey> P256PrivateKey::fromDer(const QByteArray& der)
{
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, long(der.size()));
    if (!key) {
        ERR_clear_error();
        return std::nullopt;
    }
    auto owned = adopt(key);
    const auto consumed = cursor - reinterpret_cast<const unsigned char*>(der.constData());
    const Context check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (consumed != der.size() || !isP256(key) || !check || EVP_PKEY_check(check.get()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return P256PrivateKey(std::move(owned));
}

QByteArray P256PrivateKey::der() const
{
    unsigned char* buffer = nullptr;
    const int length = i2d_PrivateKey(m_key.get(), &buffer);
    if (length <= 0) {
        throw CryptoError(QStringLiteral("P-256 private key encoding"));
    }
    QByteArray der(reinterpret_cast<const char*>(buffer), length);
    OPENSSL_clear_free(buffer, std::size_t(length));
    return der;
}

P256PublicKey P256PrivateKey::publicKey() const
{
    // The public half alone, so a public key never carries the private scalar.
    const auto point = uncompressedPoint(m_key.get());
    auto key = P256PublicKey::fromX963(point);
    if (!key) {
        throw CryptoError(QStringLiteral("P-256 public key"));
    }
    return *key;
}

QByteArray P256PrivateKey::sharedSecret(const P256PublicKey& peer) const
{
    const Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    QByteArray secret(sharedSecretSize, Qt::Uninitialized);
    std::size_t length = std::size_t(secret.size());
    // Every P256PublicKey was checked when it was made, so the peer is not checked again here.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(context.get(), peer.m_key.get(), 0) != 1 ||
        EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) !=
            1 ||
        length != std::size_t(sharedSecretSize)) {
        throw CryptoError(QStringLiteral("P-256 key agreement"));
    }
    return secret;
}

} // namespace varrow::crypto
