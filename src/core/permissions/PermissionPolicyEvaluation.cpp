/*
 * Converts the evaluation request and the runner's judgement of it to and from JSON, with one
 * fromJson/toJson pair per record. Each fromJson makes a json::ObjectReader named after its record
 * and reads the keys in the struct's member order, because the braced return fills members by
 * position. Nested records are read with records<> for lists, optionalRecord<> for optional
 * objects, and the nested type's own fromJson for a required object. Each toJson puts required
 * keys in one initializer list and adds optional ones afterwards with insertIfPresent, so an
 * absent optional writes no key.
 */
#include "core/permissions/PermissionPolicyEvaluation.h"

#include "core/permissions/PermissionJson.h"

namespace varrow {

using namespace permissionjson;

PermissionPolicyOperationResource
PermissionPolicyOperationResource::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission operation resource"));
    // Fills kind, then path, by position; both are QString, so swapping the two reads would still
    // compile but would store the path in kind.
    return {
        reader.string(QStringLiteral("kind")),
        reader.string(QStringLiteral("path")),
    };
}

QJsonObject PermissionPolicyOperationResource::toJson() const
{
    return {
        {QStringLiteral("kind"), kind},
        {QStringLiteral("path"), path},
    };
}

PermissionPolicyOperation PermissionPolicyOperation::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission operation"));
    // Fills type, capabilityIds, toolId, posturePolicyId and resources in that order. The two
    // lists are read as required keys, while the three strings may be missing and then stay
    // std::nullopt.
    return {
        reader.optionalString(QStringLiteral("type")),
        reader.stringList(QStringLiteral("capabilityIds")),
        reader.optionalString(QStringLiteral("toolId")),
        reader.optionalString(QStringLiteral("posturePolicyId")),
        records<PermissionPolicyOperationResource>(reader, QStringLiteral("resources")),
    };
}

QJsonObject PermissionPolicyOperation::toJson() const
{
    // Both lists go in the initializer so they are written even when empty, for example
    // "capabilityIds": [], which the required reads in fromJson accept when the record is decoded
    // again.
    QJsonObject object{
        {QStringLiteral("capabilityIds"), array(capabilityIds)},
        {QStringLiteral("resources"), array(resources)},
    };
    insertIfPresent(object, QStringLiteral("type"), type);
    insertIfPresent(object, QStringLiteral("toolId"), toolId);
    insertIfPresent(object, QStringLiteral("posturePolicyId"), posturePolicyId);
    return object;
}

PermissionPolicyReference PermissionPolicyReference::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission policy reference"));
    // The revision is read as a signed 64-bit integer into the qint64 member.
    return {
        reader.string(QStringLiteral("policyId")),
        reader.integer(QStringLiteral("revision")),
        reader.string(QStringLiteral("digest")),
    };
}

QJsonObject PermissionPolicyReference::toJson() const
{
    return {
        {QStringLiteral("policyId"), policyId},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("digest"), digest},
    };
}

PermissionBindingReference PermissionBindingReference::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission binding reference"));
    // The folder is read with optionalRecord, so a reference without a "folder" key decodes with
    // folder empty, and toJson then writes no "folder" key either.
    return {
        reader.string(QStringLiteral("bindingId")),
        reader.string(QStringLiteral("type")),
        reader.integer(QStringLiteral("revision")),
        reader.string(QStringLiteral("digest")),
        optionalRecord<PermissionFolderIdentity>(reader, QStringLiteral("folder")),
    };
}

QJsonObject PermissionBindingReference::toJson() const
{
    QJsonObject object{
        {QStringLiteral("bindingId"), bindingId},
        {QStringLiteral("type"), type},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("digest"), digest},
    };
    insertIfPresent(object, QStringLiteral("folder"), folder);
    return object;
}

QString PermissionMatchedRule::id() const
{
    // Worked example: policyId "p1", ruleId "r2" and capabilityId "read" give "p1:r2:read".
    return policyId + QLatin1Char(':') + ruleId + QLatin1Char(':') + capabilityId;
}

PermissionMatchedRule PermissionMatchedRule::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission matched rule"));
    // An unknown decision text fails the whole rule, and with it any evaluation that lists the
    // rule in matchedRules.
    return {
        reader.string(QStringLiteral("ruleId")),
        reader.string(QStringLiteral("capabilityId")),
        reader.enumeration<PermissionDecision>(QStringLiteral("decision")),
        reader.string(QStringLiteral("policyId")),
        optionalRecord<PermissionFolderIdentity>(reader, QStringLiteral("resource")),
    };
}

QJsonObject PermissionMatchedRule::toJson() const
{
    // rawValue gives the decision's JSON value under the same "decision" key that fromJson reads
    // with enumeration<>.
    QJsonObject object{
        {QStringLiteral("ruleId"), ruleId},
        {QStringLiteral("capabilityId"), capabilityId},
        {QStringLiteral("decision"), rawValue(decision)},
        {QStringLiteral("policyId"), policyId},
    };
    insertIfPresent(object, QStringLiteral("resource"), resource);
    return object;
}

PermissionPolicyEvaluation PermissionPolicyEvaluation::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission policy evaluation"));
    // "operation" must be an object and is decoded by PermissionPolicyOperation::fromJson, which
    // applies that record's own rule of which keys are optional. hardRequirements is a required
    // list, while requiredPosture may be missing.
    return {
        reader.string(QStringLiteral("type")),
        reader.enumeration<PermissionDecision>(QStringLiteral("decision")),
        reader.string(QStringLiteral("reason")),
        reader.integer(QStringLiteral("storeRevision")),
        reader.string(QStringLiteral("operationDigest")),
        PermissionPolicyOperation::fromJson(reader.object(QStringLiteral("operation"))),
        records<PermissionPolicyReference>(reader, QStringLiteral("policies")),
        records<PermissionBindingReference>(reader, QStringLiteral("bindings")),
        records<PermissionMatchedRule>(reader, QStringLiteral("matchedRules")),
        reader.optionalString(QStringLiteral("requiredPosture")),
        reader.stringList(QStringLiteral("hardRequirements")),
    };
}

QJsonObject PermissionPolicyEvaluation::toJson() const
{
    // All four lists, including hardRequirements, are written here even when empty. Only
    // requiredPosture, the one optional member, is added afterwards.
    QJsonObject object{
        {QStringLiteral("type"), type},
        {QStringLiteral("decision"), rawValue(decision)},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("storeRevision"), storeRevision},
        {QStringLiteral("operationDigest"), operationDigest},
        {QStringLiteral("operation"), operation.toJson()},
        {QStringLiteral("policies"), array(policies)},
        {QStringLiteral("bindings"), array(bindings)},
        {QStringLiteral("matchedRules"), array(matchedRules)},
        {QStringLiteral("hardRequirements"), array(hardRequirements)},
    };
    insertIfPresent(object, QStringLiteral("requiredPosture"), requiredPosture);
    return object;
}

} // namespace varrow
