/*
 * Builds refusal errors of three kinds, each with a fixed prefix before the developer detail.
 */
#include "core/local/VarrowPresentationError.h"

namespace varrow {

VarrowPresentationError::VarrowPresentationError(Kind kind, QString key, const QString& detail)
    : Error(std::nullopt, detail)
    , m_kind(kind)
    , m_key(std::move(key))
{}

VarrowPresentationError VarrowPresentationError::invalidProperty(const QString& key)
{
    // The key is quoted in the detail: key "title" gives invalid property "title".
    return {Kind::invalidProperty, key, QStringLiteral("invalid property \"%1\"").arg(key)};
}

VarrowPresentationError VarrowPresentationError::incompatibleContract(const QString& detail)
{
    // Only invalidProperty carries a key; the other kinds keep it empty.
    return {Kind::incompatibleContract,
            {},
            QStringLiteral("incompatible presentation contract: %1").arg(detail)};
}

VarrowPresentationError VarrowPresentationError::unsupportedDocument(const QString& detail)
{
    return {Kind::unsupportedDocument,
            {},
            QStringLiteral("unsupported presentation document: %1").arg(detail)};
}

bool VarrowPresentationError::operator==(const VarrowPresentationError& other) const
{
    // For example, two unsupportedDocument errors with different details compare equal, and
    // differing keys matter only when the kind is invalidProperty.
    return m_kind == other.m_kind && (m_kind != Kind::invalidProperty || m_key == other.m_key);
}

} // namespace varrow
