#pragma once

#include "core/permissions/PermissionStoreRecords.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace varrow {

// What the app asks the runner's store to become. Drafts carry no revision, dates, digest or type
// tag; the client wraps them with an expected revision where a write needs one. JSON form and
// equality as for the store records.

// What a policy should become: a new policy under an id the caller chose, or an existing one.
struct PermissionPolicyDraft {
    QString policyId;
    QString title;
    QString summary; // may be empty; still sent
    PermissionDecision defaultDecision = PermissionDecision::ask;
    QList<PermissionRule> rules; // sent in this order

    static PermissionPolicyDraft fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionPolicyDraft&) const = default;
};

// What the default binding should become; expectedRevision is the revision the edit started from.
struct PermissionDefaultBindingDraft {
    qint64 expectedRevision = 0;
    QString defaultPolicyId;
    QList<PermissionEscalation> escalations;

    static PermissionDefaultBindingDraft fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionDefaultBindingDraft&) const = default;
};

// A folder as the user named it; the runner derives its identity from the path.
struct PermissionFolderDraft {
    QString path;

    static PermissionFolderDraft fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionFolderDraft&) const = default;
};

// What a folder binding should become. A new binding has no bindingId (the runner assigns one);
// no defaultPolicyId asks for a folder that inherits the default policy.
struct PermissionFolderBindingDraft {
    std::optional<QString> bindingId;
    PermissionFolderDraft folder;
    std::optional<QString> defaultPolicyId;
    QList<PermissionEscalation> escalations;

    static PermissionFolderBindingDraft fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PermissionFolderBindingDraft&) const = default;
};

} // namespace varrow
