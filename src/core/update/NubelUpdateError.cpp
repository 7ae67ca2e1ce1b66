/*
 * Builds the update channel's error from a kind, passing the kind's fixed sentence and the
 * caller's detail to the Error base and keeping the kind for comparison and hashing.
 */
#include "core/update/NubelUpdateError.h"

namespace varrow {

NubelUpdateError::NubelUpdateError(Kind kind, const QString& detail)
    : Error(sentence(kind), detail)
    , m_kind(kind)
{}

QString NubelUpdateError::sentence(Kind kind)
{
    switch (kind) {
    case Kind::runtimeUnavailable:
        return QStringLiteral(
            "The signed Varrow Nubel runtime is not available in this app bundle.");
    case Kind::releaseAuthorityUnavailable:
        return QStringLiteral("This alpha build has no embedded Varrow release authority, so no "
                              "update check was performed.");
    case Kind::invalidPlan:
        return QStringLiteral("The checked update plan is not a canonical Varrow plan.");
    case Kind::invalidResponse:
        return QStringLiteral(
            "The local Nubel runtime returned an invalid bounded update response.");
    case Kind::commandFailed:
        return QStringLiteral("The local Nubel update operation did not complete.");
    }
    // Reached only for a value outside the listed kinds, such as an integer cast to Kind; it
    // yields an empty sentence.
    return QString();
}

} // namespace varrow
