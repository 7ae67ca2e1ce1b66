#pragma once

#include "base/Error.h"

#include <QString>

namespace varrow::crypto {

// A failure inside the cryptographic library (not a wrong key or a forged box, which the
// operations report themselves). The detail names the operation and OpenSSL's reason; it never
// carries key material.
class CryptoError : public Error {
public:
    explicit CryptoError(const QString& operation);
};

} // namespace varrow::crypto
