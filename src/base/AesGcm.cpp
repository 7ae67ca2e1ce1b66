/*
 * Seals and opens AES-256-GCM boxes through OpenSSL's EVP interface, the box laid out as a 12-byte
 * nonce, the ciphertext, then a 16-byte tag. seal builds the whole box in one buffer: it copies in
 * the nonce, encrypts the plaintext just after it, then has the context write the tag into the
 * last 16 bytes. open takes the nonce from the front of the box to start decryption and sets the
 * expected tag before the final step, where authentication is checked. A bad box gives nullopt;
 * only a key of the wrong size throws. Each call owns its cipher context through a unique_ptr that
 * frees it on every exit, thrown or returned.
 */
#include "base/AesGcm.h"

#include "base/Crypto.h"
#include "base/CryptoError.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace varrow::crypto::aesGcm {

namespace {

// Lets the unique_ptr release the OpenSSL context on any throw or return below.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

void requireKey(const QByteArray& key)
{
    if (key.size() != keySize) {
        throw CryptoError(QStringLiteral("AES-256-GCM with a key that is not 32 bytes"));
    }
}

// OpenSSL counts lengths in int.
bool fitsInt(const QByteArray& data)
{
    return data.size() <= INT_MAX;
}

} // namespace

QByteArray seal(const QByteArray& key, const QByteArray& plaintext,
                const QByteArray& additionalData, const QByteArray& nonce)
{
    requireKey(key);
    // An empty nonce asks for a fresh random one; a nonce that is given must still be 12 bytes.
    const QByteArray iv = nonce.isEmpty() ? randomBytes(nonceSize) : nonce;
    if (iv.size() != nonceSize) {
        throw CryptoError(QStringLiteral("AES-256-GCM with a nonce that is not 12 bytes"));
    }
    if (!fitsInt(plaintext) || !fitsInt(additionalData)) {
        throw CryptoError(QStringLiteral("AES-256-GCM of more than 2 GiB"));
    }
    const CipherContext context(EVP_CIPHER_CTX_new());
    // GCM's ciphertext is as long as its plaintext, so a 5-byte plaintext gives 12 + 5 + 16 = 33
    // bytes.
    QByteArray combined(nonceSize + plaintext.size() + tagSize, Qt::Uninitialized);
    int length = 0;
    // Additional data is fed with a null output buffer, so it is authenticated but not encrypted;
    // an empty one is skipped.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(iv)) != 1 ||
        (!additionalData.isEmpty() &&
         EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(additionalData),
                           int(additionalData.size())) != 1)) {
        throw CryptoError(QStringLiteral("AES-256-GCM sealing"));
    }
    unsigned char* out = bytes(combined);
    std::copy(iv.cbegin(), iv.cend(), out);
    int written = 0;
    // With an empty plaintext, written stays 0 and the tag still covers the additional data.
    if (!plaintext.isEmpty()) {
        if (EVP_EncryptUpdate(context.get(), out + nonceSize, &length, bytes(plaintext),
                              int(plaintext.size())) != 1) {
            throw CryptoError(QStringLiteral("AES-256-GCM sealing"));
        }
        written = length;
    }
    // The length check makes sure the ciphertext fills exactly the space before the tag, which is
    // written at offset 12 plus the plaintext's size.
    if (EVP_EncryptFinal_ex(context.get(), out + nonceSize + written, &length) != 1 ||
        written + length != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize),
                            out + nonceSize + plaintext.size()) != 1) {
        throw CryptoError(QStringLiteral("AES-256-GCM sealing"));
    }
    return combined;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& combined,
                               const QByteArray& additionalData)
{
    requireKey(key);
    // Under 28 bytes there is no room for nonce and tag, so nothing is decrypted.
    if (combined.size() < nonceSize + tagSize || !fitsInt(combined) || !fitsInt(additionalData)) {
        return std::nullopt;
    }
    const qsizetype ciphertextSize = combined.size() - nonceSize - tagSize;
    const unsigned char* in = bytes(combined);
    // A copy, since the tag control call takes a writable buffer.
    QByteArray tag = combined.right(tagSize);
    QByteArray plaintext(ciphertextSize, Qt::Uninitialized);
    const CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), in) != 1 ||
        (!additionalData.isEmpty() &&
         EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(additionalData),
                           int(additionalData.size())) != 1)) {
        return std::nullopt;
    }
    int written = 0;
    if (ciphertextSize > 0) {
        if (EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, in + nonceSize,
                              int(ciphertextSize)) != 1) {
            return std::nullopt;
        }
        written = length;
    }
    // The tag must be set before the final step; a mismatch makes EVP_DecryptFinal_ex fail.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize), bytes(tag)) != 1 ||
        EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + written, &length) != 1 ||
        written + length != ciphertextSize) {
        // Nothing of an unauthenticated plaintext leaves this function.
        plaintext.fill('\0');
        return std::nullopt;
    }
    return plaintext;
}

} // namespace varrow::crypto::aesGcm
