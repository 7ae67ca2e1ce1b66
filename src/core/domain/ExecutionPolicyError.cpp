/*
 * Maps each refusal kind to the sentence that becomes the Error's message, so a thrown
 * ExecutionPolicyError carries both readable text and a kind that callers can switch on.
 */
#include "core/domain/ExecutionPolicyError.h"

namespace varrow {

ExecutionPolicyError::ExecutionPolicyError(Kind kind)
    : Error(sentence(kind))
    , m_kind(kind)
{}

QString ExecutionPolicyError::sentence(Kind kind)
{
    switch (kind) {
    case Kind::invalidContract:
        return QStringLiteral("Varrow could not recognize this local execution-policy version.");
    case Kind::invalidID: return QStringLiteral("The policy name is invalid.");
    case Kind::invalidText: return QStringLiteral("The policy needs a short title and summary.");
    case Kind::invalidPathRules:
        return QStringLiteral(
            "Each location rule needs a safe relative path and at least one access type.");
    case Kind::invalidRules:
        return QStringLiteral(
            "Tool and category allow/deny lists must be valid and cannot overlap.");
    case Kind::missingDangerousSafeguards:
        return QStringLiteral("Arbitrary code or no prompts requires Dangerous Mode safeguards.");
    case Kind::invalidDangerousDuration:
        return QStringLiteral("Dangerous Mode must remain active only until you stop it.");
    }
    // Reached only for a value outside the enumerators, such as a cast integer, and gives an empty
    // message instead of falling off the end of the function.
    return {};
}

} // namespace varrow
