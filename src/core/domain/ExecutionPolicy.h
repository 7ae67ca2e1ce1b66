#pragma once

#include "base/Enum.h"
#include "core/domain/CapabilityProfile.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <string_view>
#include <utility>

namespace varrow {

// The built-in policies. A preset's raw value is also the id of the policy it makes.
enum class ExecutionPolicyPreset {
    monitoringOnly,
    monitoringAndProbes,
    activeSecurity,
    adversarialProbing,
    fullAccess,
    dangerousMode,
};

template <>
struct EnumTable<ExecutionPolicyPreset> {
    static constexpr std::pair<ExecutionPolicyPreset, std::string_view> entries[] = {
        {ExecutionPolicyPreset::monitoringOnly, "monitoring_only"},
        {ExecutionPolicyPreset::monitoringAndProbes, "monitoring_and_probes"},
        {ExecutionPolicyPreset::activeSecurity, "active_security"},
        {ExecutionPolicyPreset::adversarialProbing, "adversarial_probing"},
        {ExecutionPolicyPreset::fullAccess, "full_access"},
        {ExecutionPolicyPreset::dangerousMode, "dangerous_mode"},
    };
};

// When the runner asks the user before acting.
enum class ExecutionAskBehavior {
    always,
    consequential,
    never,
};

template <>
struct EnumTable<ExecutionAskBehavior> {
    static constexpr std::pair<ExecutionAskBehavior, std::string_view> entries[] = {
        {ExecutionAskBehavior::always, "always"},
        {ExecutionAskBehavior::consequential, "consequential"},
        {ExecutionAskBehavior::never, "never"},
    };
};

// The class of location a path rule applies to.
enum class ExecutionPolicyLocation {
    workspace,
    home,
    system,
    toolCache,
};

template <>
struct EnumTable<ExecutionPolicyLocation> {
    static constexpr std::pair<ExecutionPolicyLocation, std::string_view> entries[] = {
        {ExecutionPolicyLocation::workspace, "workspace"},
        {ExecutionPolicyLocation::home, "home"},
        {ExecutionPolicyLocation::system, "system"},
        {ExecutionPolicyLocation::toolCache, "tool_cache"},
    };
};

QString title(ExecutionPolicyLocation location);

enum class ExecutionPolicyEffect {
    allow,
    deny,
};

template <>
struct EnumTable<ExecutionPolicyEffect> {
    static constexpr std::pair<ExecutionPolicyEffect, std::string_view> entries[] = {
        {ExecutionPolicyEffect::allow, "allow"},
        {ExecutionPolicyEffect::deny, "deny"},
    };
};

enum class ExecutionPolicyAccess {
    read,
    write,
    execute,
};

template <>
struct EnumTable<ExecutionPolicyAccess> {
    static constexpr std::pair<ExecutionPolicyAccess, std::string_view> entries[] = {
        {ExecutionPolicyAccess::read, "read"},
        {ExecutionPolicyAccess::write, "write"},
        {ExecutionPolicyAccess::execute, "execute"},
    };
};

// "Read", "Write", "Execute".
QString title(ExecutionPolicyAccess access);

// Which kinds of execution are allowed.
struct ExecutionPolicyExecution {
    bool approvedTools = false;
    bool downloadNewTools = false;
    bool provisionalLocalTools = false;
    bool arbitraryCode = false;

    static ExecutionPolicyExecution fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const ExecutionPolicyExecution&) const = default;
};

// One location rule.
struct ExecutionPathRule {
    ExecutionPolicyLocation location = ExecutionPolicyLocation::workspace;
    QString path; // relative to the location; the built-in rules use "**"
    ExecutionPolicyEffect effect = ExecutionPolicyEffect::deny;
    QList<ExecutionPolicyAccess> access;

    // "location:path:effect:access" with the access raw values sorted and joined by ",", so that
    // rules differing only in the order of `access` are told apart as the same rule.
    QString id() const;

    static ExecutionPathRule fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const ExecutionPathRule&) const = default;
};

// Allow and deny lists of tool names or of tool categories.
struct ExecutionPolicyRules {
    QList<QString> allow;
    QList<QString> deny;

    static ExecutionPolicyRules fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const ExecutionPolicyRules&) const = default;
};

// How the policy is put into force.
struct ExecutionPolicyActivation {
    bool required = false;
    QString duration; // "persistent" or "indefinite_until_stopped" in every policy made here
    bool visibleWarning = false;
    bool stopControlRequired = false;
    bool revocable = false;
    bool auditRequired = false;

    static QString persistent() { return QStringLiteral("persistent"); }
    static QString indefiniteUntilStopped() { return QStringLiteral("indefinite_until_stopped"); }

    static ExecutionPolicyActivation fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const ExecutionPolicyActivation&) const = default;
};

// What the local runner may execute on this machine and where. The document's type tag and
// version are fixed when it is made; every other field may be edited. Decoding requires every key
// but does not validate; validate() runs before a policy is saved or handed to the runner.
class ExecutionPolicy {
public:
    static QString currentType() { return QStringLiteral("varrow.execution-policy.v1"); }
    static constexpr qint64 currentVersion = 1;

    ExecutionPolicy(QString type, qint64 version, QString id, QString title, QString summary,
                    CapabilityProfile baseProfile, ExecutionPolicyExecution execution,
                    ExecutionAskBehavior askBeforeAction, QList<ExecutionPathRule> pathRules,
                    ExecutionPolicyRules tools, ExecutionPolicyRules categories,
                    ExecutionPolicyActivation activation);

    const QString& type() const { return m_type; }
    qint64 version() const { return m_version; }

    QString id; // a preset's raw value, or "custom"
    QString title;
    QString summary;
    CapabilityProfile baseProfile;
    ExecutionPolicyExecution execution;
    ExecutionAskBehavior askBeforeAction;
    QList<ExecutionPathRule> pathRules;
    ExecutionPolicyRules tools;
    ExecutionPolicyRules categories;
    ExecutionPolicyActivation activation;

    // The built-in policy of a preset.
    static ExecutionPolicy preset(ExecutionPolicyPreset preset);
    // The preset named like the profile; fullAccess and dangerousMode are never chosen this way.
    static ExecutionPolicy preset(CapabilityProfile profile);
    // The preset whose raw value is exactly `id`; absent for a custom policy.
    std::optional<ExecutionPolicyPreset> preset() const;

    // The document describes Dangerous Mode: arbitrary code, no prompts, explicit activation.
    // Whether the runner holds such an authority right now is runtime state, not this.
    bool dangerousModeActive() const;

    // An editable copy that can never be a Dangerous Mode policy.
    static ExecutionPolicy custom(const ExecutionPolicy& source);

    // Workspace read/write, home read, system and tool cache denied; each with path "**".
    static const QList<ExecutionPathRule>& baselinePathRules();

    // Throws ExecutionPolicyError for the first rule the policy breaks.
    void validate() const;
    // The compact canonical text handed to the runner; validates first (throws
    // ExecutionPolicyError). Equal policies give identical text.
    QString normalizedJSON() const;

    // Throws json::DecodingError for a missing or null key, a wrong JSON type or an unknown
    // enumeration text anywhere in the document.
    static ExecutionPolicy fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    bool operator==(const ExecutionPolicy&) const = default;

private:
    QString m_type;
    qint64 m_version;
};

} // namespace varrow
