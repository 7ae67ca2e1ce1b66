#pragma once

#include "base/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

namespace varrow::crypto {

// The system's random source failed. Never falls back to a weaker source.
class RandomGenerationError : public Error {
public:
    RandomGenerationError();
};

QByteArray sha256(const QByteArray& bytes);

// SHA-256 of data given in pieces. Throws Error when the library fails.
class Sha256 {
public:
    Sha256();
    void add(QByteArrayView bytes);
    // The 32-byte digest of everything added; the object is not used afterwards.
    QByteArray result();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
};

// SHA-256 of what reading `fd` gives, at most `size` bytes (fewer when it ends sooner): a file
// that grows while it is read is never read without end. Throws PosixError when reading fails.
QByteArray sha256Of(int fd, qint64 size);

// Cryptographically secure random bytes; throws RandomGenerationError.
QByteArray randomBytes(qsizetype count);

// A random (version 4) UUID in lowercase, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
QString lowercaseUuid();

} // namespace varrow::crypto
