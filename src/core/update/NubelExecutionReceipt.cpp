/*
 * Reads the updater tool's apply receipt into NubelExecutionReceipt by shape alone and compares
 * two receipts field by field; decodeExecutionReceipt decides whether a receipt is accepted.
 */
#include "core/update/NubelExecutionReceipt.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

namespace varrow {

NubelExecutionReceipt NubelExecutionReceipt::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("executionReceipt"));
    NubelExecutionReceipt receipt;
    receipt.type = reader.string(QStringLiteral("type"));
    receipt.transactionID = reader.string(QStringLiteral("transactionId"));
    receipt.productID = reader.string(QStringLiteral("productId"));
    receipt.planDigest = reader.string(QStringLiteral("planDigest"));
    receipt.state = reader.string(QStringLiteral("state"));
    // Both builds are read as plain integers here; the rule 1 <= installed < candidate is applied
    // by decodeExecutionReceipt, not by this reader.
    receipt.installedBuild = reader.integer(QStringLiteral("installedBuild"));
    receipt.candidateBuild = reader.integer(QStringLiteral("candidateBuild"));
    return receipt;
}

bool operator==(const NubelExecutionReceipt& a, const NubelExecutionReceipt& b)
{
    // Every field counts, the transaction identifier included.
    return record::equal(a.type, b.type) && record::equal(a.transactionID, b.transactionID) &&
           record::equal(a.productID, b.productID) && record::equal(a.planDigest, b.planDigest) &&
           record::equal(a.state, b.state) && a.installedBuild == b.installedBuild &&
           a.candidateBuild == b.candidateBuild;
}

} // namespace varrow
