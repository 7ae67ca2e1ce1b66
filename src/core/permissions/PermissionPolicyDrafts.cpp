/*
 * Converts the permission drafts to and from the JSON the runner's store expects. Required members
 * are read strictly; optional ids go through insertIfPresent on the way out, so an absent id sends
 * no member at all.
 */
#include "core/permissions/PermissionPolicyDrafts.h"

#include "core/permissions/PermissionJson.h"

namespace varrow {

using namespace permissionjson;

PermissionPolicyDraft PermissionPolicyDraft::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission policy draft"));
    // The braces follow the struct's member order; defaultDecision is read from its table string,
    // so "deny" decodes to PermissionDecision::deny, and rules keep the array's order.
    return {
        reader.string(QStringLiteral("policyId")),
        reader.string(QStringLiteral("title")),
        reader.string(QStringLiteral("summary")),
        reader.enumeration<PermissionDecision>(QStringLiteral("defaultDecision")),
        records<PermissionRule>(reader, QStringLiteral("rules")),
    };
}

QJsonObject PermissionPolicyDraft::toJson() const
{
    return {
        {QStringLiteral("policyId"), policyId},
        {QStringLiteral("title"), title},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("defaultDecision"), rawValue(defaultDecision)},
        {QStringLiteral("rules"), array(rules)},
    };
}

PermissionDefaultBindingDraft PermissionDefaultBindingDraft::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission default binding draft"));
    return {
        reader.integer(QStringLiteral("expectedRevision")),
        reader.string(QStringLiteral("defaultPolicyId")),
        records<PermissionEscalation>(reader, QStringLiteral("escalations")),
    };
}

QJsonObject PermissionDefaultBindingDraft::toJson() const
{
    return {
        {QStringLiteral("expectedRevision"), expectedRevision},
        {QStringLiteral("defaultPolicyId"), defaultPolicyId},
        {QStringLiteral("escalations"), array(escalations)},
    };
}

PermissionFolderDraft PermissionFolderDraft::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission folder draft"));
    return {reader.string(QStringLiteral("path"))};
}

QJsonObject PermissionFolderDraft::toJson() const
{
    return {{QStringLiteral("path"), path}};
}

PermissionFolderBindingDraft PermissionFolderBindingDraft::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission folder binding draft"));
    // Of the objects, only folder is required; a missing bindingId or defaultPolicyId reads back
    // as nullopt, matching what toJson leaves out.
    return {
        reader.optionalString(QStringLiteral("bindingId")),
        PermissionFolderDraft::fromJson(reader.object(QStringLiteral("folder"))),
        reader.optionalString(QStringLiteral("defaultPolicyId")),
        records<PermissionEscalation>(reader, QStringLiteral("escalations")),
    };
}

QJsonObject PermissionFolderBindingDraft::toJson() const
{
    QJsonObject object{
        {QStringLiteral("folder"), folder.toJson()},
        {QStringLiteral("escalations"), array(escalations)},
    };
    // Added after the required members; insertIfPresent skips both when absent, so a new binding
    // that inherits the default sends only folder and escalations.
    insertIfPresent(object, QStringLiteral("bindingId"), bindingId);
    insertIfPresent(object, QStringLiteral("defaultPolicyId"), defaultPolicyId);
    return object;
}

} // namespace varrow
