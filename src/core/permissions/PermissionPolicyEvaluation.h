#pragma once

#include "core/permissions/PermissionStoreRecords.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace varrow {

// An operation the runner is asked to judge, and its judgement. Every text here (the operation's
// type, resource kinds, reason, digests, posture) is the runner's and is only carried. JSON form
// and equality as for the store records.

// One resource the operation would touch.
struct PermissionPolicyOperationResource {
    QString kind;
    QString path;

    static PermissionPolicyOperationResource fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionPolicyOperationResource&) const = default;
};

// Sent as the evaluation request and echoed in its reply.
struct PermissionPolicyOperation {
    std::optional<QString> type;
    QList<QString> capabilityIds; // sent even when empty
    std::optional<QString> toolId;
    std::optional<QString> posturePolicyId;
    QList<PermissionPolicyOperationResource> resources; // sent even when empty

    static PermissionPolicyOperation fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionPolicyOperation&) const = default;
};

// A policy the evaluation consulted. Identity: policyId.
struct PermissionPolicyReference {
    QString policyId;
    qint64 revision = 0;
    QString digest;

    const QString& id() const noexcept { return policyId; }

    static PermissionPolicyReference fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionPolicyReference&) const = default;
};

// A binding the evaluation consulted; only a folder binding has a folder. Identity: bindingId.
struct PermissionBindingReference {
    QString bindingId;
    QString type;
    qint64 revision = 0;
    QString digest;
    std::optional<PermissionFolderIdentity> folder;

    const QString& id() const noexcept { return bindingId; }

    static PermissionBindingReference fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionBindingReference&) const = default;
};

// A rule that matched for one capability. `resource` is a folder identity, not a rule resource.
struct PermissionMatchedRule {
    QString ruleId;
    QString capabilityId;
    PermissionDecision decision = PermissionDecision::ask;
    QString policyId;
    std::optional<PermissionFolderIdentity> resource;

    // "<policyId>:<ruleId>:<capabilityId>", joined without escaping: one rule that matched for
    // several capabilities gives one identity per capability; decision and resource take no part.
    QString id() const;

    static PermissionMatchedRule fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionMatchedRule&) const = default;
};

// The runner's judgement of an operation and what it rests on.
struct PermissionPolicyEvaluation {
    QString type;
    PermissionDecision decision = PermissionDecision::ask;
    QString reason;
    qint64 storeRevision = 0;
    QString operationDigest;
    PermissionPolicyOperation operation; // as the runner read it
    QList<PermissionPolicyReference> policies;
    QList<PermissionBindingReference> bindings;
    QList<PermissionMatchedRule> matchedRules;
    std::optional<QString> requiredPosture;
    QList<QString> hardRequirements; // required, unlike requiredPosture

    static PermissionPolicyEvaluation fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionPolicyEvaluation&) const = default;
};

} // namespace varrow
