#pragma once

#include <QByteArray>

#include <optional>

namespace varrow::crypto::aesGcm {

inline constexpr qsizetype keySize = 32; // AES-256
inline constexpr qsizetype nonceSize = 12;
inline constexpr qsizetype tagSize = 16;

// The combined box: nonce, then ciphertext (as long as the plaintext), then tag. Without a nonce
// a fresh random one is used. A key that is not 32 bytes, a nonce that is not 12 bytes or a
// failure of the library throws CryptoError.
QByteArray seal(const QByteArray& key, const QByteArray& plaintext,
                const QByteArray& additionalData, const QByteArray& nonce = {});

// The plaintext of a combined box, or nothing when the box is shorter than nonce and tag or does
// not authenticate under this key and additional data. A key that is not 32 bytes throws.
std::optional<QByteArray> open(const QByteArray& key, const QByteArray& combined,
                               const QByteArray& additionalData);

} // namespace varrow::crypto::aesGcm
