/*
 * Implements the Diffie-Hellman agreement and the AES-128-CBC transfer over OpenSSL. A KeyPair
 * draws or takes a private key and derives its public key as 2 to that power mod p. agree() turns
 * the peer's public key into a shared value, then through HKDF into a 16-byte key held by a
 * SecretServiceTransfer. seal() and open() then encrypt and decrypt each secret under that key
 * with a fresh random IV, or pass the bytes through unchanged when no key is held. OpenSSL
 * failures while making keys or sealing throw CryptoError through fail(), while open() reports any
 * failure as nothing.
 */
#include "platform/SecretServiceTransfer.h"

#include "base/Crypto.h"
#include "base/CryptoError.h"
#include "base/Hkdf.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <climits>
#include <utility>

namespace varrow::platform {

namespace {

constexpr int groupSize = 128; // bytes of the 1024-bit prime
// The AES-128 key length, which is also the HKDF output length.
constexpr qsizetype keySize = 16;
// The AES block size, which is also the IV length that CBC needs.
constexpr qsizetype blockSize = 16;

// BN_clear_free zeroes the number before freeing it, so secret numbers do not linger in freed
// memory.
struct NumberFree {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Number = std::unique_ptr<BIGNUM, NumberFree>;

struct NumberContextFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

[[noreturn]] void fail(const char* step)
{
    throw crypto::CryptoError(QStringLiteral("Secret Service transfer: ") + QLatin1String(step));
}

const BIGNUM* prime()
{
    // A function-local static, built once on first use in a thread-safe way and shared by every
    // call; if OpenSSL returned null it stays null, and every call then fails.
    static const Number prime(BN_get_rfc2409_prime_1024(nullptr));
    if (!prime) {
        fail("the group's prime");
    }
    return prime.get();
}

// A number from big-endian bytes; a secret one in OpenSSL's secure heap, used in constant time.
Number number(QByteArrayView bytes, bool secret)
{
    Number result(secret ? BN_secure_new() : BN_new());
    // An empty view yields zero, which the key constructor rejects as outside the group.
    if (!result || !BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                              int(bytes.size()), result.get())) {
        fail("a number");
    }
    if (secret) {
        BN_set_flags(result.get(), BN_FLG_CONSTTIME);
    }
    return result;
}

// base^exponent mod p, big-endian and padded to the group's size: the form both sides hash.
QByteArray power(const BIGNUM* base, const BIGNUM* exponent)
{
    // The context and the result come from the secure heap because the exponent or the result may
    // be secret.
    const std::unique_ptr<BN_CTX, NumberContextFree> context(BN_CTX_secure_new());
    const Number result(BN_secure_new());
    QByteArray bytes(groupSize, Qt::Uninitialized);
    // The result is below p, so BN_bn2binpad fills exactly 128 bytes, padding with leading zeros;
    // any other count counts as failure.
    if (!context || !result ||
        BN_mod_exp(result.get(), base, exponent, prime(), context.get()) != 1 ||
        BN_bn2binpad(result.get(), reinterpret_cast<unsigned char*>(bytes.data()), groupSize) !=
            groupSize) {
        fail("modular exponentiation");
    }
    return bytes;
}

// Uniform in [1, p - 2].
QByteArray randomPrivateKey()
{
    const Number limit(BN_dup(prime()));
    const Number key(BN_secure_new());
    QByteArray bytes(groupSize, Qt::Uninitialized);
    // BN_priv_rand_range draws from [0, p - 3], and adding 1 shifts that to [1, p - 2].
    if (!limit || !key || BN_sub_word(limit.get(), 2) != 1 ||
        BN_priv_rand_range(key.get(), limit.get()) != 1 || BN_add_word(key.get(), 1) != 1 ||
        BN_bn2binpad(key.get(), reinterpret_cast<unsigned char*>(bytes.data()), groupSize) !=
            groupSize) {
        fail("a private key");
    }
    return bytes;
}

const unsigned char* bytes(const char* data)
{
    return reinterpret_cast<const unsigned char*>(data);
}

unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

} // namespace

// The random bytes live only in the temporary WipedBytes for the delegated call, which builds
// m_private from them.
SecretServiceTransfer::KeyPair::KeyPair()
    : KeyPair(crypto::WipedBytes{randomPrivateKey()}.bytes)
{}

SecretServiceTransfer::KeyPair::KeyPair(QByteArrayView privateKey)
    : m_private(privateKey)
{
    const Number key = number(privateKey, true);
    // Rejects zero, which an empty input also gives, and anything not below p.
    if (BN_is_zero(key.get()) || BN_cmp(key.get(), prime()) >= 0) {
        fail("a private key outside the group");
    }
    Number generator(BN_new());
    if (!generator || BN_set_word(generator.get(), 2) != 1) {
        fail("the generator");
    }
    // The public key is 2^key mod p, padded to 128 bytes.
    m_public = power(generator.get(), key.get());
}

SecretServiceTransfer SecretServiceTransfer::KeyPair::agree(const QByteArray& peerPublicKey) const
{
    // 0, 1 and p - 1 (or anything outside the group) would fix the shared value whatever our key.
    const Number peer = number(peerPublicKey, false);
    const Number upper(BN_dup(prime()));
    // Accepts only 2 through p - 2: a peer key of 1 or less, or of p - 1 or more, fails.
    if (!upper || BN_sub_word(upper.get(), 1) != 1 || BN_cmp(peer.get(), BN_value_one()) <= 0 ||
        BN_cmp(peer.get(), upper.get()) >= 0) {
        fail("the service's public key is outside the group");
    }
    const Number key = number(m_private.view(), true);
    const crypto::WipedBytes shared{power(peer.get(), key.get())};
    // HKDF-SHA256 with empty salt and info reduces the 128-byte shared value to the 16-byte AES
    // key.
    const crypto::WipedBytes derived{crypto::hkdfSha256(shared.bytes, {}, {}, keySize)};
    // Shared ownership lets every copy of the transfer use one key object.
    return SecretServiceTransfer(std::make_shared<const crypto::SecretBytes>(derived.bytes));
}

SecretServiceTransfer::Encoded SecretServiceTransfer::seal(const QByteArray& plaintext) const
{
    // A plain session sends no parameters and the bytes unchanged.
    if (!m_key) {
        return {QByteArray(), plaintext};
    }
    // The output buffer is the plaintext plus one block, and its size must fit OpenSSL's int
    // lengths.
    if (plaintext.size() > INT_MAX - blockSize) {
        fail("a secret of more than 2 GiB");
    }
    const QByteArray iv = crypto::randomBytes(blockSize);
    // PKCS#7 always adds 1 to 16 bytes, so 20 bytes seal to 32 and 32 bytes to 48; one extra block
    // is always enough.
    QByteArray value(plaintext.size() + blockSize, Qt::Uninitialized);
    const CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    // Update is skipped for empty plaintext, and Final then emits one block made only of padding.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, bytes(m_key->view().data()),
                           bytes(iv.constData())) != 1 ||
        (!plaintext.isEmpty() &&
         EVP_EncryptUpdate(context.get(), bytes(value), &written, bytes(plaintext.constData()),
                           int(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(context.get(), bytes(value) + written, &last) != 1) {
        fail("AES-128-CBC sealing");
    }
    value.truncate(written + last);
    return {iv, value};
}

std::optional<QByteArray> SecretServiceTransfer::open(const QByteArray& parameters,
                                                      const QByteArray& value) const
{
    // A plain session returns the value as it came and ignores the parameters.
    if (!m_key) {
        return value;
    }
    // The IV must be one block, and the ciphertext a non-empty whole number of blocks that fits in
    // an int; anything else cannot decode.
    if (parameters.size() != blockSize || value.isEmpty() || value.size() % blockSize != 0 ||
        value.size() > INT_MAX) {
        return std::nullopt;
    }
    // Wiped unless it leaves whole: a wrong key or padding must leave nothing behind.
    crypto::WipedBytes plaintext{QByteArray(value.size(), Qt::Uninitialized)};
    const CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    // DecryptFinal checks and strips the padding, so a wrong key or IV mostly shows up here as a
    // failure.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, bytes(m_key->view().data()),
                           bytes(parameters.constData())) != 1 ||
        EVP_DecryptUpdate(context.get(), bytes(plaintext.bytes), &written, bytes(value.constData()),
                          int(value.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), bytes(plaintext.bytes) + written, &last) != 1) {
        return std::nullopt;
    }
    plaintext.bytes.truncate(written + last);
    // Moves the bytes out, leaving an empty array in the wrapper.
    return std::exchange(plaintext.bytes, QByteArray());
}

} // namespace varrow::platform
