/*
 * Wraps OpenSSL's digest and random generator, and Qt's system generator, to give hashing, random
 * bytes and random identifiers. sha256 hashes one buffer in a single call, while a Sha256 object
 * holds an EVP context that is initialised once, fed by add and finalised by result; sha256Of
 * drives one with the pieces files::readPieces reads from a descriptor. Each library failure
 * surfaces as a thrown Error, except in randomBytes, which throws RandomGenerationError.
 */
#include "base/Crypto.h"

#include "base/OwnerPrivateFile.h"

#include <QRandomGenerator>

#include <array>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace varrow::crypto {

RandomGenerationError::RandomGenerationError()
    : Error(std::nullopt, QStringLiteral("secure random generation failed"))
{}

QByteArray sha256(const QByteArray& bytes)
{
    // The buffer is sized to the digest up front so OpenSSL writes straight into it; the length
    // check rejects any run that wrote other than 32 bytes.
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), std::size_t(bytes.size()),
                   reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(),
                   nullptr) != 1 ||
        length != 32) {
        throw Error(std::nullopt, QStringLiteral("SHA-256 failed"));
    }
    return digest;
}

void Sha256::Free::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    // Throwing here still frees a context that was created but failed to initialise, because
    // m_context already owns it.
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
        throw Error(std::nullopt, QStringLiteral("SHA-256 failed"));
    }
}

void Sha256::add(QByteArrayView bytes)
{
    if (EVP_DigestUpdate(m_context.get(), bytes.data(), std::size_t(bytes.size())) != 1) {
        throw Error(std::nullopt, QStringLiteral("SHA-256 failed"));
    }
}

QByteArray Sha256::result()
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(digest.data()),
                           &length) != 1 ||
        length != 32) {
        throw Error(std::nullopt, QStringLiteral("SHA-256 failed"));
    }
    return digest;
}

QByteArray sha256Of(int fd, qint64 size)
{
    Sha256 hash;
    // Each piece is hashed as it arrives.
    files::readPieces(fd, size, [&hash](QByteArrayView piece) { hash.add(piece); });
    return hash.result();
}

QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // A count of zero skips the library and returns an empty array.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) != 1) {
        throw RandomGenerationError();
    }
    return bytes;
}

QString lowercaseUuid()
{
    // From the kernel's generator: an identifier is the first random thing most starts need, and
    // OpenSSL's own generator would first set itself up (about 20 ms before the first window).
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray bytes(reinterpret_cast<const char*>(words.data()), sizeof words);
    // Forces the version nibble to 4: for example 0xA7 & 0x0f is 0x07, and | 0x40 gives 0x47,
    // shown as "47". The next line keeps the top two bits of byte 8 at 10, so 0xF3 becomes 0xB3
    // and the fourth group starts with 8, 9, a or b.
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    const QString h = QString::fromLatin1(bytes.toHex());
    // The 32 hex digits are split 8-4-4-4-12.
    return h.mid(0, 8) + QLatin1Char('-') + h.mid(8, 4) + QLatin1Char('-') + h.mid(12, 4) +
           QLatin1Char('-') + h.mid(16, 4) + QLatin1Char('-') + h.mid(20, 12);
}

} // namespace varrow::crypto
