/*
 * Builds the single error type of the update transaction. Every constructor funnels into the
 * private one, which stores the kind, status and text and fixes the message through describe.
 * Equality compares all three fields, so payload-less kinds compare by kind alone.
 */
#include "core/update/VarrowNubelError.h"

namespace varrow {

// Status 0 and an empty text fill the unused fields, so two payload-less errors of the same kind
// compare equal.
VarrowNubelError::VarrowNubelError(Kind kind)
    : VarrowNubelError(kind, 0, QString())
{}

VarrowNubelError::VarrowNubelError(Kind kind, std::int32_t status, const QString& text)
    : Error(describe(kind, status, text))
    , m_kind(kind)
    , m_status(status)
    , m_text(text)
{}

VarrowNubelError VarrowNubelError::signatureInvalid(std::int32_t status)
{
    return VarrowNubelError(Kind::signatureInvalid, status, QString());
}

VarrowNubelError VarrowNubelError::installFailed(const QString& text)
{
    return VarrowNubelError(Kind::installFailed, 0, text);
}

QString VarrowNubelError::describe(Kind kind, std::int32_t status, const QString& text)
{
    switch (kind) {
    case Kind::signatureInvalid:
        // For example, status 3 gives "Varrow bundle signature validation failed (status 3).".
        return QStringLiteral("Varrow bundle signature validation failed (status %1).")
            .arg(qint64(status));
    // The text is returned unchanged, so installFailed with an empty text gives an empty message.
    case Kind::installFailed: return text;
    case Kind::notVarrowBundle: return QStringLiteral("The staged bundle is not Varrow.app.");
    case Kind::missingExecutable:
        return QStringLiteral("The signed Varrow bundle has no VarrowDesktop executable.");
    case Kind::missingNubelHelper:
        return QStringLiteral("The signed Varrow bundle has no VarrowNubelHelper executable.");
    case Kind::invalidStagedBundle:
        return QStringLiteral("The staged bundle is not a local Varrow.app directory.");
    case Kind::missingRollbackBundle:
        return QStringLiteral("No fixed Varrow rollback bundle is available.");
    case Kind::healthCheckFailed:
        return QStringLiteral("The installed Varrow bundle did not pass its fixed health check.");
    case Kind::launchServicesRegistrationFailed:
        return QStringLiteral("Varrow could not update its desktop URL-handler registration.");
    case Kind::applicationStillRunning:
        return QStringLiteral(
            "Varrow must be stopped before restart recovery can restore its predecessor.");
    }
    // Reached only for a value outside the listed kinds, such as an integer cast to Kind.
    return QString();
}

} // namespace varrow
