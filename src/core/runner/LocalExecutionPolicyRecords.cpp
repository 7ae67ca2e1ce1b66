/*
 * Maps the execution-policy records to and from the runner's JSON member names, whose identifiers
 * end in "Id". Each fromJson reads through a json::ObjectReader labelled with the record's name,
 * and nested records decode through their own fromJson. Each toJson writes the same names back, so
 * a decoded record encodes to the members it was read from, apart from unknown ones.
 */
#include "core/runner/LocalExecutionPolicyRecords.h"

#include "base/Json.h"

#include <QJsonArray>

namespace varrow {

LocalExecutionPolicyAuthority LocalExecutionPolicyAuthority::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("authority"));
    // Members are read in field order into the aggregate: authorityId, mode and status are
    // required, and only policyDigest is optional.
    return {
        reader.string(QStringLiteral("authorityId")),
        reader.string(QStringLiteral("mode")),
        reader.string(QStringLiteral("status")),
        reader.optionalString(QStringLiteral("policyDigest")),
    };
}

QJsonObject LocalExecutionPolicyAuthority::toJson() const
{
    QJsonObject object{
        {QStringLiteral("authorityId"), authorityID},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("status"), status},
    };
    // An absent digest leaves the member out, so encoding and then decoding keeps it absent; a
    // present empty digest is still written.
    if (policyDigest) {
        object.insert(QStringLiteral("policyDigest"), *policyDigest);
    }
    return object;
}

LocalExecutionPolicyStatus LocalExecutionPolicyStatus::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("execution-policy status"));
    return {
        reader.string(QStringLiteral("type")),
        reader.string(QStringLiteral("deviceId")),
        reader.string(QStringLiteral("runnerSessionId")),
        reader.boolean(QStringLiteral("appBindingActive")),
        reader.list<LocalExecutionPolicyAuthority>(
            QStringLiteral("authorities"),
            [](const QJsonValue& value) {
                return LocalExecutionPolicyAuthority::fromJson(
                    json::toObject(value, QStringLiteral("authorities")));
            }),
    };
}

QJsonObject LocalExecutionPolicyStatus::toJson() const
{
    // An empty list still writes "authorities" as an empty array, because decoding requires the
    // member.
    QJsonArray authorityArray;
    for (const LocalExecutionPolicyAuthority& authority : authorities) {
        authorityArray.append(authority.toJson());
    }
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("runnerSessionId"), runnerSessionID},
        {QStringLiteral("appBindingActive"), appBindingActive},
        {QStringLiteral("authorities"), authorityArray},
    };
}

LocalExecutionPolicyActivationReceipt
LocalExecutionPolicyActivationReceipt::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("activation receipt"));
    // Only receiptDigest is read; any other member of the receipt is ignored.
    return {reader.string(QStringLiteral("receiptDigest"))};
}

QJsonObject LocalExecutionPolicyActivationReceipt::toJson() const
{
    return {{QStringLiteral("receiptDigest"), receiptDigest}};
}

LocalExecutionPolicyActivation LocalExecutionPolicyActivation::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("activation"));
    // authority and activationReceipt must be objects and decode with their own fromJson, so a
    // fault inside either throws from there.
    return {
        reader.string(QStringLiteral("type")),
        LocalExecutionPolicyAuthority::fromJson(reader.object(QStringLiteral("authority"))),
        reader.string(QStringLiteral("authorityToken")),
        LocalExecutionPolicyActivationReceipt::fromJson(
            reader.object(QStringLiteral("activationReceipt"))),
    };
}

QJsonObject LocalExecutionPolicyActivation::toJson() const
{
    // The authority token is part of this encoding, so the resulting object carries the secret.
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("authority"), authority.toJson()},
        {QStringLiteral("authorityToken"), authorityToken},
        {QStringLiteral("activationReceipt"), activationReceipt.toJson()},
    };
}

LocalExecutionPolicyApproval::LocalExecutionPolicyApproval(bool approved, QString approvedBy,
                                                           QString approvalID, bool warningVisible,
                                                           bool stopControlPresent,
                                                           bool revocationControlPresent)
    : approved(approved)
    , approvedBy(std::move(approvedBy))
    , approvalID(std::move(approvalID))
    , warningVisible(warningVisible)
    , stopControlPresent(stopControlPresent)
    , revocationControlPresent(revocationControlPresent)
{}

// Delegates to the full constructor with approved, warningVisible, stopControlPresent and
// revocationControlPresent all true; only approvalID comes from the caller.
LocalExecutionPolicyApproval::LocalExecutionPolicyApproval(QString approvalID)
    : LocalExecutionPolicyApproval(true, QStringLiteral("macos-native-user"), std::move(approvalID),
                                   true, true, true)
{}

LocalExecutionPolicyApproval LocalExecutionPolicyApproval::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("approval"));
    // Every member is required here, unlike the single-argument constructor, which fills five of
    // them itself. A constructor call is needed because user-declared constructors keep the struct
    // from being an aggregate.
    return LocalExecutionPolicyApproval(reader.boolean(QStringLiteral("approved")),
                                        reader.string(QStringLiteral("approvedBy")),
                                        reader.string(QStringLiteral("approvalId")),
                                        reader.boolean(QStringLiteral("warningVisible")),
                                        reader.boolean(QStringLiteral("stopControlPresent")),
                                        reader.boolean(QStringLiteral("revocationControlPresent")));
}

QJsonObject LocalExecutionPolicyApproval::toJson() const
{
    // approvalID is written as "approvalId", the name fromJson reads.
    return {
        {QStringLiteral("approved"), approved},
        {QStringLiteral("approvedBy"), approvedBy},
        {QStringLiteral("approvalId"), approvalID},
        {QStringLiteral("warningVisible"), warningVisible},
        {QStringLiteral("stopControlPresent"), stopControlPresent},
        {QStringLiteral("revocationControlPresent"), revocationControlPresent},
    };
}

} // namespace varrow
