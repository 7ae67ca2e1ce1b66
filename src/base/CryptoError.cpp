#include "base/CryptoError.h"

#include <openssl/err.h>

namespace varrow::crypto {

namespace {

// Drains OpenSSL's error queue of this thread so a later failure does not report a stale reason.
QString drainedReason()
{
    QString reason;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!reason.isEmpty()) {
            reason += QStringLiteral("; ");
        }
        reason += QString::fromLatin1(text);
    }
    return reason;
}

} // namespace

CryptoError::CryptoError(const QString& operation)
    : Error(std::nullopt, [&] {
        const QString reason = drainedReason();
        return reason.isEmpty() ? operation + QStringLiteral(" failed")
                                : operation + QStringLiteral(" failed: ") + reason;
    }())
{}

} // namespace varrow::crypto
