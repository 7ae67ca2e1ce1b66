#pragma once

#include "core/domain/ExecutionPolicy.h"

#include <QList>
#include <QString>

// How the legacy editor's controls read and write its draft policy.
namespace varrow::panels {

// An identifier list as one text: the entries joined with ", ".
QString ruleListText(const QList<QString>& entries);
// The list a text stands for: the pieces between commas, trimmed of white space and line breaks,
// empty ones dropped; order and duplicates kept, nothing else changed.
QList<QString> parseRuleList(const QString& text);

// The first rule of `location` in the draft, or (without adding it) "**", deny, read, write and
// execute.
ExecutionPathRule ruleFor(const ExecutionPolicy& draft, ExecutionPolicyLocation location);
// Replaces the first rule of the rule's location in place, or appends it when there is none.
void writeRule(ExecutionPolicy& draft, const ExecutionPathRule& rule);

bool grants(const ExecutionPathRule& rule, ExecutionPolicyAccess access);
// Checking appends the access when missing; unchecking removes every occurrence.
void setGranted(ExecutionPathRule& rule, ExecutionPolicyAccess access, bool granted);

} // namespace varrow::panels
