/*
 * Reads and writes the permission store records as JSON: capabilities, policies with their rules,
 * default and folder bindings, the three list replies, and the reply to a write. The records nest.
 * A policy list holds policies, and a policy holds rules. A rule holds a selector and an optional
 * resource and constraints. A folder binding list holds the default binding and the folder
 * bindings, which hold escalations and a folder identity. Every fromJson reads keys in member
 * order into a braced return, and every toJson writes required keys first and adds optional ones
 * with insertIfPresent. Dates pass through the date helpers in both directions.
 */
#include "core/permissions/PermissionStoreRecords.h"

#include "core/permissions/PermissionJson.h"

namespace varrow {

using namespace permissionjson;

PermissionCapability PermissionCapability::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission capability"));
    // Eleven values fill the members by position. risk is the only optional one; the three string
    // lists and consentFloor are required.
    return {
        reader.string(QStringLiteral("id")),
        reader.string(QStringLiteral("title")),
        reader.string(QStringLiteral("category")),
        reader.string(QStringLiteral("kind")),
        reader.optionalString(QStringLiteral("risk")),
        reader.stringList(QStringLiteral("resourceKinds")),
        reader.enumeration<PermissionDecision>(QStringLiteral("consentFloor")),
        reader.string(QStringLiteral("delegation")),
        reader.string(QStringLiteral("confinement")),
        reader.stringList(QStringLiteral("allowedProfiles")),
        reader.stringList(QStringLiteral("consequences")),
    };
}

QJsonObject PermissionCapability::toJson() const
{
    // risk is left out of the initializer and inserted only when present, so a capability without
    // a risk writes no "risk" key.
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("category"), category},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("resourceKinds"), array(resourceKinds)},
        {QStringLiteral("consentFloor"), rawValue(consentFloor)},
        {QStringLiteral("delegation"), delegation},
        {QStringLiteral("confinement"), confinement},
        {QStringLiteral("allowedProfiles"), array(allowedProfiles)},
        {QStringLiteral("consequences"), array(consequences)},
    };
    insertIfPresent(object, QStringLiteral("risk"), risk);
    return object;
}

PermissionRuleSelector PermissionRuleSelector::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission rule selector"));
    // PermissionRuleSelector declares constructors, so this braced return calls
    // PermissionRuleSelector(kind, id). A missing "id" gives std::nullopt, as a selector of kind
    // all needs.
    return {
        reader.enumeration<PermissionSelectorKind>(QStringLiteral("kind")),
        reader.optionalString(QStringLiteral("id")),
    };
}

QJsonObject PermissionRuleSelector::toJson() const
{
    // kind is always written, and id only when present; a selector of kind all with no id encodes
    // as an object holding only "kind".
    QJsonObject object{{QStringLiteral("kind"), rawValue(kind)}};
    insertIfPresent(object, QStringLiteral("id"), id);
    return object;
}

PermissionRuleResource PermissionRuleResource::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission rule resource"));
    // Both keys are required; an empty subpaths list is written and read as [].
    return {
        reader.string(QStringLiteral("scope")),
        reader.stringList(QStringLiteral("subpaths")),
    };
}

QJsonObject PermissionRuleResource::toJson() const
{
    return {
        {QStringLiteral("scope"), scope},
        {QStringLiteral("subpaths"), array(subpaths)},
    };
}

PermissionRuleConstraints PermissionRuleConstraints::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission rule constraints"));
    // Both limits are optional, so the empty object {} decodes to a constraints record with
    // neither limit set.
    return {
        reader.optionalInteger(QStringLiteral("maxActions")),
        reader.optionalInteger(QStringLiteral("maxRuntimeSeconds")),
    };
}

QJsonObject PermissionRuleConstraints::toJson() const
{
    // The object starts empty because neither key is required. Each limit is added only when it is
    // set.
    QJsonObject object;
    insertIfPresent(object, QStringLiteral("maxActions"), maxActions);
    insertIfPresent(object, QStringLiteral("maxRuntimeSeconds"), maxRuntimeSeconds);
    return object;
}

PermissionRule PermissionRule::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission rule"));
    // PermissionRule declares a constructor, so the five values go to it by position. selector
    // must be an object. resource and constraints become std::nullopt when their keys are missing.
    return {
        reader.string(QStringLiteral("ruleId")),
        PermissionRuleSelector::fromJson(reader.object(QStringLiteral("selector"))),
        reader.enumeration<PermissionDecision>(QStringLiteral("decision")),
        optionalRecord<PermissionRuleResource>(reader, QStringLiteral("resource")),
        optionalRecord<PermissionRuleConstraints>(reader, QStringLiteral("constraints")),
    };
}

QJsonObject PermissionRule::toJson() const
{
    QJsonObject object{
        {QStringLiteral("ruleId"), ruleId},
        {QStringLiteral("selector"), selector.toJson()},
        {QStringLiteral("decision"), rawValue(decision)},
    };
    // The order of insertion does not affect the result, since QJsonObject keeps its keys sorted.
    insertIfPresent(object, QStringLiteral("resource"), resource);
    insertIfPresent(object, QStringLiteral("constraints"), constraints);
    return object;
}

PermissionPolicy PermissionPolicy::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission policy"));
    // Rules are decoded in the runner's order by records<PermissionRule>. The two timestamps go
    // through date(), which rejects a time that is not a whole second.
    return {
        reader.string(QStringLiteral("type")),
        reader.string(QStringLiteral("policyId")),
        reader.integer(QStringLiteral("revision")),
        reader.string(QStringLiteral("title")),
        reader.string(QStringLiteral("summary")),
        reader.enumeration<PermissionDecision>(QStringLiteral("defaultDecision")),
        records<PermissionRule>(reader, QStringLiteral("rules")),
        date(reader, QStringLiteral("createdAt")),
        date(reader, QStringLiteral("updatedAt")),
        reader.string(QStringLiteral("digest")),
    };
}

QJsonObject PermissionPolicy::toJson() const
{
    // Every member of a policy is required, so all ten keys are written in the initializer. date()
    // writes both timestamps in the form that fromJson reads.
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("policyId"), policyId},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("title"), title},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("defaultDecision"), rawValue(defaultDecision)},
        {QStringLiteral("rules"), array(rules)},
        {QStringLiteral("createdAt"), date(createdAt)},
        {QStringLiteral("updatedAt"), date(updatedAt)},
        {QStringLiteral("digest"), digest},
    };
}

PermissionEscalation PermissionEscalation::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission escalation"));
    // entry must be a known PermissionEscalationEntry text; any other text makes decoding fail.
    return {
        reader.string(QStringLiteral("policyId")),
        reader.enumeration<PermissionEscalationEntry>(QStringLiteral("entry")),
    };
}

QJsonObject PermissionEscalation::toJson() const
{
    return {
        {QStringLiteral("policyId"), policyId},
        {QStringLiteral("entry"), rawValue(entry)},
    };
}

PermissionFolderIdentity PermissionFolderIdentity::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission folder identity"));
    // All four strings of a folder identity are required.
    return {
        reader.string(QStringLiteral("displayPath")),
        reader.string(QStringLiteral("canonicalPath")),
        reader.string(QStringLiteral("volumeId")),
        reader.string(QStringLiteral("fileId")),
    };
}

QJsonObject PermissionFolderIdentity::toJson() const
{
    return {
        {QStringLiteral("displayPath"), displayPath},
        {QStringLiteral("canonicalPath"), canonicalPath},
        {QStringLiteral("volumeId"), volumeId},
        {QStringLiteral("fileId"), fileId},
    };
}

PermissionDefaultBinding PermissionDefaultBinding::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission default binding"));
    // The default binding has no bindingId, and here defaultPolicyId is a required string, unlike
    // the optional one of a folder binding.
    return {
        reader.string(QStringLiteral("type")),
        reader.integer(QStringLiteral("revision")),
        reader.string(QStringLiteral("defaultPolicyId")),
        records<PermissionEscalation>(reader, QStringLiteral("escalations")),
        date(reader, QStringLiteral("updatedAt")),
        reader.string(QStringLiteral("digest")),
    };
}

QJsonObject PermissionDefaultBinding::toJson() const
{
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("defaultPolicyId"), defaultPolicyId},
        {QStringLiteral("escalations"), array(escalations)},
        {QStringLiteral("updatedAt"), date(updatedAt)},
        {QStringLiteral("digest"), digest},
    };
}

PermissionFolderBinding PermissionFolderBinding::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission folder binding"));
    // "folder" must be an object and is read by PermissionFolderIdentity::fromJson. A missing
    // defaultPolicyId gives std::nullopt instead of failing.
    return {
        reader.string(QStringLiteral("type")),
        reader.string(QStringLiteral("bindingId")),
        reader.integer(QStringLiteral("revision")),
        PermissionFolderIdentity::fromJson(reader.object(QStringLiteral("folder"))),
        reader.optionalString(QStringLiteral("defaultPolicyId")),
        records<PermissionEscalation>(reader, QStringLiteral("escalations")),
        date(reader, QStringLiteral("updatedAt")),
        reader.string(QStringLiteral("digest")),
    };
}

QJsonObject PermissionFolderBinding::toJson() const
{
    QJsonObject object{
        {QStringLiteral("type"), type},
        {QStringLiteral("bindingId"), bindingId},
        {QStringLiteral("revision"), revision},
        {QStringLiteral("folder"), folder.toJson()},
        {QStringLiteral("escalations"), array(escalations)},
        {QStringLiteral("updatedAt"), date(updatedAt)},
        {QStringLiteral("digest"), digest},
    };
    // A binding with no defaultPolicyId writes no key at all, never an empty string.
    insertIfPresent(object, QStringLiteral("defaultPolicyId"), defaultPolicyId);
    return object;
}

PermissionPolicyList PermissionPolicyList::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission policy list"));
    // The policy list carries the store revision it was read at, beside the policies in the
    // runner's order.
    return {
        reader.string(QStringLiteral("type")),
        reader.integer(QStringLiteral("storeRevision")),
        reader.string(QStringLiteral("enrolledProfile")),
        records<PermissionPolicy>(reader, QStringLiteral("policies")),
    };
}

QJsonObject PermissionPolicyList::toJson() const
{
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("storeRevision"), storeRevision},
        {QStringLiteral("enrolledProfile"), enrolledProfile},
        {QStringLiteral("policies"), array(policies)},
    };
}

PermissionFolderBindingList PermissionFolderBindingList::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission folder binding list"));
    // "defaultBinding" is a required object, so a bindings reply without it fails to decode as a
    // whole.
    return {
        reader.string(QStringLiteral("type")),
        reader.integer(QStringLiteral("storeRevision")),
        PermissionDefaultBinding::fromJson(reader.object(QStringLiteral("defaultBinding"))),
        records<PermissionFolderBinding>(reader, QStringLiteral("folderBindings")),
    };
}

QJsonObject PermissionFolderBindingList::toJson() const
{
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("storeRevision"), storeRevision},
        {QStringLiteral("defaultBinding"), defaultBinding.toJson()},
        {QStringLiteral("folderBindings"), array(folderBindings)},
    };
}

PermissionCapabilitiesList PermissionCapabilitiesList::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission capabilities list"));
    // The capabilities reply has no store revision, unlike the policy and binding lists.
    return {
        reader.string(QStringLiteral("type")),
        records<PermissionCapability>(reader, QStringLiteral("capabilities")),
    };
}

QJsonObject PermissionCapabilitiesList::toJson() const
{
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("capabilities"), array(capabilities)},
    };
}

PermissionPolicyMutation PermissionPolicyMutation::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("permission policy mutation"));
    // Only type, storeRevision and affectedActiveLeases are required, so a reply that fills none
    // of the six optional members still decodes.
    return {
        reader.string(QStringLiteral("type")),
        reader.integer(QStringLiteral("storeRevision")),
        optionalRecord<PermissionPolicy>(reader, QStringLiteral("policy")),
        optionalRecord<PermissionFolderBinding>(reader, QStringLiteral("folderBinding")),
        optionalRecord<PermissionDefaultBinding>(reader, QStringLiteral("defaultBinding")),
        reader.optionalString(QStringLiteral("removedPolicyId")),
        reader.optionalString(QStringLiteral("removedBindingId")),
        reader.optionalStringList(QStringLiteral("compilerWarnings")),
        reader.stringList(QStringLiteral("affectedActiveLeases")),
    };
}

QJsonObject PermissionPolicyMutation::toJson() const
{
    // The three required members go in the initializer. affectedActiveLeases is written even when
    // empty.
    QJsonObject object{
        {QStringLiteral("type"), type},
        {QStringLiteral("storeRevision"), storeRevision},
        {QStringLiteral("affectedActiveLeases"), array(affectedActiveLeases)},
    };
    insertIfPresent(object, QStringLiteral("policy"), policy);
    insertIfPresent(object, QStringLiteral("folderBinding"), folderBinding);
    insertIfPresent(object, QStringLiteral("defaultBinding"), defaultBinding);
    insertIfPresent(object, QStringLiteral("removedPolicyId"), removedPolicyId);
    insertIfPresent(object, QStringLiteral("removedBindingId"), removedBindingId);
    // An engaged but empty compilerWarnings is present and so is inserted; only std::nullopt
    // leaves the key out.
    insertIfPresent(object, QStringLiteral("compilerWarnings"), compilerWarnings);
    return object;
}

} // namespace varrow
