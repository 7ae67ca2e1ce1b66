/*
 * Gives the user-facing titles for the permission enumerations; escalation entries reuse the
 * decision titles instead of holding their own.
 */
#include "core/permissions/PermissionEnumerations.h"

namespace varrow {

QString title(PermissionDecision decision)
{
    switch (decision) {
    case PermissionDecision::allow: return QStringLiteral("Always available");
    case PermissionDecision::ask: return QStringLiteral("Ask first");
    case PermissionDecision::deny: return QStringLiteral("Never");
    }
    // Reached only for a value outside the listed cases, which a cast can create; the return after
    // it gives the function a value on every path.
    Q_UNREACHABLE();
    return QString();
}

QString title(PermissionSelectorKind kind)
{
    switch (kind) {
    case PermissionSelectorKind::all: return QStringLiteral("All capabilities");
    case PermissionSelectorKind::category: return QStringLiteral("A category");
    case PermissionSelectorKind::capability: return QStringLiteral("A capability");
    case PermissionSelectorKind::tool: return QStringLiteral("A tool");
    }
    Q_UNREACHABLE();
    return QString();
}

QString title(PermissionEscalationEntry entry)
{
    switch (entry) {
    // Mapping case for case to the decisions keeps both pickers' texts the same: request shows
    // "Ask first".
    case PermissionEscalationEntry::available: return title(PermissionDecision::allow);
    case PermissionEscalationEntry::request: return title(PermissionDecision::ask);
    case PermissionEscalationEntry::blocked: return title(PermissionDecision::deny);
    }
    Q_UNREACHABLE();
    return QString();
}

} // namespace varrow
