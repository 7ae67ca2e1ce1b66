/*
 * Turns a pending restart request into a JSON object and back. fromJson reads five fields through
 * a json::ObjectReader, and toJson writes the same five keys under the same names, so a request
 * that is written and then read back compares equal. The transactionID field is stored under the
 * key "transactionId".
 */
#include "core/update/VarrowNubelRestartRequest.h"

#include "base/Json.h"

namespace varrow {

VarrowNubelRestartRequest VarrowNubelRestartRequest::fromJson(const QJsonObject& object)
{
    // The reader is labelled "restart request" and reads each key as a required string or integer.
    // No binding check is made here: the builds and identifier are taken as they come.
    const json::ObjectReader reader(object, QStringLiteral("restart request"));
    VarrowNubelRestartRequest request;
    request.transactionID = reader.string(QStringLiteral("transactionId"));
    request.installedBuild = reader.integer(QStringLiteral("installedBuild"));
    request.candidateBuild = reader.integer(QStringLiteral("candidateBuild"));
    request.acceptedAt = reader.string(QStringLiteral("acceptedAt"));
    request.expiresAt = reader.string(QStringLiteral("expiresAt"));
    return request;
}

QJsonObject VarrowNubelRestartRequest::toJson() const
{
    return {
        {QStringLiteral("transactionId"), transactionID},
        {QStringLiteral("installedBuild"), installedBuild},
        {QStringLiteral("candidateBuild"), candidateBuild},
        {QStringLiteral("acceptedAt"), acceptedAt},
        {QStringLiteral("expiresAt"), expiresAt},
    };
}

} // namespace varrow
