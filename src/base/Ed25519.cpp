/*
 * Ed25519 keys, signatures and PEM conversion built on OpenSSL's EVP_PKEY interface. A private key
 * hides its EVP_PKEY inside a State object. The factories generate, fromRaw and fromPem each build
 * a State and hand it to the private constructor, and the exports and sign read the key back out
 * of it. The free functions verify signatures and convert public keys between 32 raw bytes and PEM
 * through memory BIOs. Failures throw Ed25519Error with fixed messages, except in ed25519Verify,
 * which answers false.
 */
#include "base/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace varrow::crypto {

namespace {

// These deleters let unique_ptr release each OpenSSL object on every return and throw path.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Gives OpenSSL its unsigned char view of the array's data; the pointer is valid only while the
// array lives unchanged.
const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

} // namespace

// Defining State only here keeps OpenSSL types out of the header, which just declares it.
struct Ed25519PrivateKey::State {
    Pkey key;
};

Ed25519Error::Ed25519Error(const QString& detail)
    : Error(std::nullopt, detail)
{}

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<State> state)
    : m_state(std::move(state))
{}

// These are defaulted here, where State is complete, because destroying a unique_ptr<State> needs
// the complete type.
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey::~Ed25519PrivateKey() = default;

Ed25519PrivateKey Ed25519PrivateKey::generate()
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    // The generated key passes to a Pkey only after both calls succeed; the context's deleter
    // frees the context either way.
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
        throw Ed25519Error(QStringLiteral("Ed25519 key generation failed"));
    }
    return Ed25519PrivateKey(std::make_unique<State>(State{Pkey(key)}));
}

Ed25519PrivateKey Ed25519PrivateKey::fromRaw(const QByteArray& seed)
{
    // The size is checked before OpenSSL so a wrong length, for example a 64-byte
    // seed-plus-public-key blob, gets its own message.
    if (seed.size() != 32) {
        throw Ed25519Error(QStringLiteral("an Ed25519 private key has 32 bytes"));
    }
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), 32));
    if (!key) {
        throw Ed25519Error(QStringLiteral("the Ed25519 private key is not usable"));
    }
    return Ed25519PrivateKey(std::make_unique<State>(State{std::move(key)}));
}

Ed25519PrivateKey Ed25519PrivateKey::fromPem(const QByteArray& pem)
{
    // The memory BIO reads pem in place, which stays alive until the function returns.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A PEM holding another key type parses, but is rejected by the id check, and Pkey frees it.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        throw Ed25519Error(QStringLiteral("not an Ed25519 private key in PEM form"));
    }
    return Ed25519PrivateKey(std::make_unique<State>(State{std::move(key)}));
}

QByteArray Ed25519PrivateKey::rawRepresentation() const
{
    // length goes in as the buffer size and comes out as the count written, so anything but 32 is
    // refused.
    QByteArray seed(32, Qt::Uninitialized);
    std::size_t length = 32;
    if (EVP_PKEY_get_raw_private_key(m_state->key.get(),
                                     reinterpret_cast<unsigned char*>(seed.data()), &length) != 1 ||
        length != 32) {
        throw Ed25519Error(QStringLiteral("the Ed25519 private key cannot be exported"));
    }
    return seed;
}

QByteArray Ed25519PrivateKey::pem() const
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), m_state->key.get(), nullptr, nullptr, 0,
                                         nullptr, nullptr) != 1) {
        throw Ed25519Error(QStringLiteral("the Ed25519 private key cannot be written"));
    }
    // The data points into the BIO's buffer; the QByteArray copies it before the BIO is freed at
    // return.
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(length));
}

QByteArray Ed25519PrivateKey::publicKey() const
{
    QByteArray key(32, Qt::Uninitialized);
    std::size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(m_state->key.get(),
                                    reinterpret_cast<unsigned char*>(key.data()), &length) != 1 ||
        length != 32) {
        throw Ed25519Error(QStringLiteral("the Ed25519 public key cannot be derived"));
    }
    return key;
}

QByteArray Ed25519PrivateKey::sign(const QByteArray& message) const
{
    // Ed25519 signs in one shot: the digest is null at init, and the whole message goes to a
    // single EVP_DigestSign call.
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    QByteArray signature(64, Qt::Uninitialized);
    std::size_t length = 64;
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_state->key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytes(message), std::size_t(message.size())) != 1 ||
        length != 64) {
        throw Ed25519Error(QStringLiteral("Ed25519 signing failed"));
    }
    return signature;
}

bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature)
{
    // Wrong sizes are answered before any OpenSSL call, so a malformed input is false, never an
    // exception.
    if (publicKey.size() != 32 || signature.size() != 64) {
        return false;
    }
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), 32));
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    // The && chain stops at the first failure, so a key OpenSSL refuses to build also gives false.
    return key && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), bytes(signature), 64, bytes(message),
                            std::size_t(message.size())) == 1;
}

QByteArray ed25519PublicKeyPem(const QByteArray& publicKey)
{
    // A wrong size yields a null key, which reaches the same throw below.
    Pkey key(publicKey.size() == 32
                 ? EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), 32)
                 : nullptr);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) {
        throw Ed25519Error(QStringLiteral("not an Ed25519 public key"));
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(length));
}

QByteArray ed25519PublicKeyFromPem(const QByteArray& pem)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Pkey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // The type id is checked before the raw bytes are read, so, for example, an X25519 key in PEM
    // form is refused.
    QByteArray raw(32, Qt::Uninitialized);
    std::size_t length = 32;
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519 ||
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                    &length) != 1 ||
        length != 32) {
        throw Ed25519Error(QStringLiteral("not an Ed25519 public key in PEM form"));
    }
    return raw;
}

} // namespace varrow::crypto
