#pragma once

#include "core/permissions/PermissionEnumerations.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace varrow {

// The records in which the app reads the runner's version-2 permission store. The runner is the
// authority on every value: strings are kept exactly as received (type tags included, which are
// read and never compared), integers as signed 64-bit, lists in the runner's order. Decoding is
// strict (a missing, null or mistyped required key, or an unknown enumeration text, throws
// json::DecodingError; unknown keys are ignored; dates must have whole seconds). Encoding leaves
// absent optionals out and writes dates in whole seconds, so a record reads back as itself.
// Equality is field by field: text by value, dates by instant.

// One capability of the runner's registry. Identity: id.
struct PermissionCapability {
    QString id;
    QString title;
    QString category; // what a rule of kind `category` names
    QString kind;
    std::optional<QString> risk;
    QList<QString> resourceKinds;
    PermissionDecision consentFloor = PermissionDecision::ask;
    QString delegation;
    QString confinement;
    QList<QString> allowedProfiles;
    QList<QString> consequences;

    static PermissionCapability fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionCapability&) const = default;
};

// What one rule applies to; a selector of kind `all` needs no id. The rule editor finds an
// existing rule for the same selector by ==, where an absent id equals only an absent id.
struct PermissionRuleSelector {
    PermissionSelectorKind kind = PermissionSelectorKind::all;
    std::optional<QString> id;

    PermissionRuleSelector() = default;
    PermissionRuleSelector(PermissionSelectorKind kind, std::optional<QString> id = std::nullopt)
        : kind(kind)
        , id(std::move(id))
    {}

    static PermissionRuleSelector fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionRuleSelector&) const = default;
};

struct PermissionRuleResource {
    QString scope;
    QList<QString> subpaths;

    static PermissionRuleResource fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionRuleResource&) const = default;
};

// Both limits absent is the empty object {}, which still differs from a rule without constraints.
struct PermissionRuleConstraints {
    std::optional<qint64> maxActions;
    std::optional<qint64> maxRuntimeSeconds;

    static PermissionRuleConstraints fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionRuleConstraints&) const = default;
};

// One rule of a policy, read inside policies and sent inside policy drafts. Identity: ruleId.
struct PermissionRule {
    QString ruleId;
    PermissionRuleSelector selector;
    PermissionDecision decision = PermissionDecision::ask;
    std::optional<PermissionRuleResource> resource;
    std::optional<PermissionRuleConstraints> constraints;

    PermissionRule() = default;
    PermissionRule(QString ruleId, PermissionRuleSelector selector, PermissionDecision decision,
                   std::optional<PermissionRuleResource> resource = std::nullopt,
                   std::optional<PermissionRuleConstraints> constraints = std::nullopt)
        : ruleId(std::move(ruleId))
        , selector(std::move(selector))
        , decision(decision)
        , resource(std::move(resource))
        , constraints(std::move(constraints))
    {}

    const QString& id() const noexcept { return ruleId; }

    static PermissionRule fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionRule&) const = default;
};

// One named policy. An update or deletion sends `revision` back as the expected revision.
// Identity: policyId.
struct PermissionPolicy {
    QString type;
    QString policyId;
    qint64 revision = 0;
    QString title;
    QString summary;
    PermissionDecision defaultDecision = PermissionDecision::ask;
    QList<PermissionRule> rules; // the runner's order
    QDateTime createdAt;
    QDateTime updatedAt;
    QString digest; // opaque

    const QString& id() const noexcept { return policyId; }

    static PermissionPolicy fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionPolicy&) const = default;
};

// A policy a binding can escalate to, and how. Identity: policyId.
struct PermissionEscalation {
    QString policyId;
    PermissionEscalationEntry entry = PermissionEscalationEntry::request;

    const QString& id() const noexcept { return policyId; }

    static PermissionEscalation fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionEscalation&) const = default;
};

// How the runner identifies a bound folder: more than its path.
struct PermissionFolderIdentity {
    QString displayPath;
    QString canonicalPath;
    QString volumeId;
    QString fileId;

    static PermissionFolderIdentity fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionFolderIdentity&) const = default;
};

// The binding that applies wherever no folder has its own; one per store. The default-access
// panel saves a copy of the stored one with another defaultPolicyId.
struct PermissionDefaultBinding {
    QString type;
    qint64 revision = 0;
    QString defaultPolicyId;
    QList<PermissionEscalation> escalations;
    QDateTime updatedAt;
    QString digest;

    static PermissionDefaultBinding fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionDefaultBinding&) const = default;
};

// The binding of one folder; without defaultPolicyId the folder inherits the default binding's
// policy. Identity: bindingId.
struct PermissionFolderBinding {
    QString type;
    QString bindingId;
    qint64 revision = 0;
    PermissionFolderIdentity folder;
    std::optional<QString> defaultPolicyId;
    QList<PermissionEscalation> escalations;
    QDateTime updatedAt;
    QString digest;

    const QString& id() const noexcept { return bindingId; }

    static PermissionFolderBinding fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionFolderBinding&) const = default;
};

struct PermissionPolicyList {
    QString type;
    qint64 storeRevision = 0;
    QString enrolledProfile; // as the runner reports it, never matched against known profiles
    QList<PermissionPolicy> policies;

    static PermissionPolicyList fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionPolicyList&) const = default;
};

struct PermissionFolderBindingList {
    QString type;
    qint64 storeRevision = 0;
    PermissionDefaultBinding defaultBinding;
    QList<PermissionFolderBinding> folderBindings;

    static PermissionFolderBindingList fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionFolderBindingList&) const = default;
};

struct PermissionCapabilitiesList {
    QString type;
    QList<PermissionCapability> capabilities;

    static PermissionCapabilitiesList fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionCapabilitiesList&) const = default;
};

// The runner's reply to every write: the store revision after it, what it created or changed and
// what it removed.
struct PermissionPolicyMutation {
    QString type;
    qint64 storeRevision = 0;
    std::optional<PermissionPolicy> policy;
    std::optional<PermissionFolderBinding> folderBinding;
    std::optional<PermissionDefaultBinding> defaultBinding;
    std::optional<QString> removedPolicyId;
    std::optional<QString> removedBindingId;
    std::optional<QList<QString>> compilerWarnings;
    QList<QString> affectedActiveLeases; // required, unlike compilerWarnings

    static PermissionPolicyMutation fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionPolicyMutation&) const = default;
};

} // namespace varrow
