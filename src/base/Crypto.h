#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QString>

namespace varrow::crypto {

// The system's random source failed. Never falls back to a weaker source.
class RandomGenerationError : public Error {
public:
    RandomGenerationError();
};

QByteArray sha256(const QByteArray& bytes);

// Cryptographically secure random bytes; throws RandomGenerationError.
QByteArray randomBytes(qsizetype count);

// A random (version 4) UUID in lowercase, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
QString lowercaseUuid();

} // namespace varrow::crypto
