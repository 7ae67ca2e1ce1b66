/*
 * Helpers that move values between the legacy editor's controls and its draft policy: comma lists
 * to and from text, one path rule per location read or written back, and single access grants
 * tested and toggled.
 */
#include "desktop/panels/ExecutionPolicyDraft.h"

#include "base/Text.h"

namespace varrow::panels {

QString ruleListText(const QList<QString>& entries)
{
    return QStringList(entries).join(QStringLiteral(", "));
}

QList<QString> parseRuleList(const QString& text)
{
    QList<QString> entries;
    // SkipEmptyParts drops only zero-length pieces; pieces made only of blanks are dropped after
    // trimming, so "a, ,b" gives a and b.
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = text::trimmedWhitespaceAndNewlines(piece);
        if (!trimmed.isEmpty()) {
            entries << trimmed;
        }
    }
    return entries;
}

ExecutionPathRule ruleFor(const ExecutionPolicy& draft, ExecutionPolicyLocation location)
{
    for (const ExecutionPathRule& rule : draft.pathRules) {
        if (rule.location == location) {
            return rule;
        }
    }
    // The fallback is returned without touching the draft; it is stored only once an edit of that
    // location reaches writeRule.
    return ExecutionPathRule{location,
                             QStringLiteral("**"),
                             ExecutionPolicyEffect::deny,
                             {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write,
                              ExecutionPolicyAccess::execute}};
}

void writeRule(ExecutionPolicy& draft, const ExecutionPathRule& rule)
{
    for (ExecutionPathRule& existing : draft.pathRules) {
        if (existing.location == rule.location) {
            existing = rule;
            return;
        }
    }
    draft.pathRules.append(rule);
}

bool grants(const ExecutionPathRule& rule, ExecutionPolicyAccess access)
{
    return rule.access.contains(access);
}

void setGranted(ExecutionPathRule& rule, ExecutionPolicyAccess access, bool granted)
{
    if (granted) {
        if (!rule.access.contains(access)) {
            rule.access.append(access);
        }
    } else {
        rule.access.removeAll(access);
    }
}

} // namespace varrow::panels
