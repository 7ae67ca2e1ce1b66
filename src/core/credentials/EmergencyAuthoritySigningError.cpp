/*
 * Builds the signer's errors. The message is always the case's fixed sentence, so the random
 * source's status is kept in the error but never shown in its text.
 */
#include "core/credentials/EmergencyAuthoritySigningError.h"

namespace varrow {

// The status is kept only for randomGenerationFailed and is zeroed for the other cases, so
// equality of those cases rests on kind.
EmergencyAuthoritySigningError::EmergencyAuthoritySigningError(Kind kind, qint32 status)
    : Error(sentence(kind))
    , m_kind(kind)
    , m_status(kind == Kind::randomGenerationFailed ? status : 0)
{}

QString EmergencyAuthoritySigningError::sentence(Kind kind)
{
    switch (kind) {
    case Kind::randomGenerationFailed:
        return QStringLiteral("Varrow could not create a secure emergency-access receipt.");
    case Kind::invalidPrivateKey:
        return QStringLiteral("Varrow could not use its emergency-access signing key.");
    case Kind::invalidRequest:
        return QStringLiteral("This emergency-access request is invalid or expired.");
    case Kind::requestedRootUnavailable:
        return QStringLiteral(
            "Every requested access folder must already exist as a real directory.");
    }
    Q_UNREACHABLE();
}

} // namespace varrow
