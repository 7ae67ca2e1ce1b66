#pragma once

#include <QString>

namespace varrow {

// A transaction identifier is "nubel_" and 36 characters of lowercase hex digits and hyphens, the
// whole text (a trailing line feed does not pass).
bool isValidTransactionID(const QString& transactionID);

// The identifier is valid and 1 <= installed build < candidate build.
bool isValidTransactionBinding(const QString& transactionID, qint64 installedBuild,
                               qint64 candidateBuild);

} // namespace varrow
