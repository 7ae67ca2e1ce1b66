#pragma once

#include "base/Enum.h"

#include <QString>

#include <string_view>
#include <utility>

namespace varrow {

// The runner's decision for a capability. Pickers list the cases in table order (allCases).
enum class PermissionDecision {
    allow, // available without asking; the capability's own safeguards still apply
    ask,   // the user sees the exact action first
    deny,
};

template <>
struct EnumTable<PermissionDecision> {
    static constexpr std::pair<PermissionDecision, std::string_view> entries[] = {
        {PermissionDecision::allow, "allow"},
        {PermissionDecision::ask, "ask"},
        {PermissionDecision::deny, "deny"},
    };
};

QString title(PermissionDecision decision);

// What one rule applies to.
enum class PermissionSelectorKind {
    all,
    category,
    capability,
    tool,
};

template <>
struct EnumTable<PermissionSelectorKind> {
    static constexpr std::pair<PermissionSelectorKind, std::string_view> entries[] = {
        {PermissionSelectorKind::all, "all"},
        {PermissionSelectorKind::category, "category"},
        {PermissionSelectorKind::capability, "capability"},
        {PermissionSelectorKind::tool, "tool"},
    };
};

QString title(PermissionSelectorKind kind);

// How a binding's escalation to another policy may be entered.
enum class PermissionEscalationEntry {
    available,
    request,
    blocked,
};

template <>
struct EnumTable<PermissionEscalationEntry> {
    static constexpr std::pair<PermissionEscalationEntry, std::string_view> entries[] = {
        {PermissionEscalationEntry::available, "available"},
        {PermissionEscalationEntry::request, "request"},
        {PermissionEscalationEntry::blocked, "blocked"},
    };
};

// The same texts as the decisions, case for case.
QString title(PermissionEscalationEntry entry);

} // namespace varrow
