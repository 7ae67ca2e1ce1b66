/*
 * Converts the successor restart intent between its record and a JSON object with the same seven
 * keys, so a record written by toJson and read back by fromJson compares equal.
 */
#include "core/runner/VarrowNativeRestartIntent.h"

#include "base/Json.h"

namespace varrow {

VarrowNativeRestartIntent VarrowNativeRestartIntent::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("native restart intent"));
    VarrowNativeRestartIntent intent;
    intent.type = reader.string(QStringLiteral("type"));
    intent.schemaVersion = reader.integer(QStringLiteral("schemaVersion"));
    intent.transactionID = reader.string(QStringLiteral("transactionId"));
    intent.installedBuild = reader.integer(QStringLiteral("installedBuild"));
    intent.candidateBuild = reader.integer(QStringLiteral("candidateBuild"));
    intent.acceptedAt = reader.string(QStringLiteral("acceptedAt"));
    intent.requestExpiresAt = reader.string(QStringLiteral("requestExpiresAt"));
    return intent;
}

QJsonObject VarrowNativeRestartIntent::toJson() const
{
    // These keys must match the ones fromJson reads, including the spelling "transactionId" for
    // the member transactionID; otherwise a written intent would no longer decode.
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("transactionId"), transactionID},
        {QStringLiteral("installedBuild"), installedBuild},
        {QStringLiteral("candidateBuild"), candidateBuild},
        {QStringLiteral("acceptedAt"), acceptedAt},
        {QStringLiteral("requestExpiresAt"), requestExpiresAt},
    };
}

} // namespace varrow
