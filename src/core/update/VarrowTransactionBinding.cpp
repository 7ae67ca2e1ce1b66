/*
 * Checks the shape of a transaction identifier and of the build pair it binds. The parked
 * predecessor reader uses these checks before it trusts a record.
 */
#include "core/update/VarrowTransactionBinding.h"

#include <QRegularExpression>

namespace varrow {

bool isValidTransactionID(const QString& transactionID)
{
    // The pattern is static, so it is compiled once and shared by every call.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("nubel_[0-9a-f-]{36}")));
    return pattern.match(transactionID).hasMatch();
}

bool isValidTransactionBinding(const QString& transactionID, qint64 installedBuild,
                               qint64 candidateBuild)
{
    // Example: installed 1 with candidate 2 passes; installed 3 with candidate 3, or installed 0,
    // fails.
    return isValidTransactionID(transactionID) && installedBuild >= 1 &&
           candidateBuild > installedBuild;
}

} // namespace varrow
