/*
 * Builds the what() text of each error from its detail when that is non-empty, else from its
 * description, else the word "error"; a POSIX error puts its errno message in both.
 */
#include "base/Error.h"

#include <cstring>

namespace varrow {

Error::Error(std::optional<QString> description, const QString& detail)
    : m_description(std::move(description))
    , m_what((detail.isEmpty() ? m_description.value_or(QStringLiteral("error")) : detail).toUtf8())
{}

PosixError::PosixError(int errorNumber, const QString& operation)
    : Error(QString::fromLocal8Bit(std::strerror(errorNumber)),
            QStringLiteral("%1: %2").arg(operation,
                                         QString::fromLocal8Bit(std::strerror(errorNumber))))
    , m_errorNumber(errorNumber)
{}

} // namespace varrow
