#pragma once

#include <QByteArray>

namespace varrow::crypto {

// HKDF with SHA-256 (extract and expand, RFC 5869), `length` bytes of output. Throws CryptoError.
QByteArray hkdfSha256(const QByteArray& inputKeyMaterial, const QByteArray& salt,
                      const QByteArray& info, qsizetype length);

} // namespace varrow::crypto
