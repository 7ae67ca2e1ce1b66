/*
 * Holds the policy editor's working copy and its rule builder, and turns that copy into a save
 * draft, apart from any widget. beginNew or beginEditing loads the fields, reset empties them, and
 * in between the panel writes the fields directly and calls the rule helpers. setSelectorKind and
 * the selected target feed addRule, which merges into or appends to the rule list. The
 * position-based accessors edit that list, and draft() copies it out with an id. The free
 * functions turn catalogue data and rules into display text.
 */
#include "desktop/panels/PermissionPolicyEditorState.h"

#include "base/Crypto.h"
#include "base/Text.h"

#include <algorithm>

namespace varrow::panels {

// The default generator calls crypto::lowercaseUuid afresh on every call; tests swap it through
// the public field.
PermissionPolicyEditorState::PermissionPolicyEditorState()
    : makeUuid([] { return crypto::lowercaseUuid(); })
{}

void PermissionPolicyEditorState::beginNew()
{
    // The panel compares editingPolicyID with this marker to append a blank editor after the
    // policy rows.
    editingPolicyID = newPolicyMarker;
    title.clear();
    summary.clear();
    selectedSelectorID.clear();
    // Unlike reset, starting a new policy also returns both decision pickers to ask.
    decision = PermissionDecision::ask;
    selectedSelectorKind = PermissionSelectorKind::capability;
    ruleDecision = PermissionDecision::ask;
    rules.clear();
}

void PermissionPolicyEditorState::beginEditing(const PermissionPolicy& policy)
{
    editingPolicyID = policy.policyId;
    title = policy.title;
    summary = policy.summary;
    // A copy: rule edits change only this list until draft() hands it to a save.
    rules = policy.rules;
    decision = policy.defaultDecision;
    // The builder starts over on capability with no target, so a target picked in another policy's
    // editor does not carry over.
    selectedSelectorKind = PermissionSelectorKind::capability;
    selectedSelectorID.clear();
    ruleDecision = PermissionDecision::ask;
}

void PermissionPolicyEditorState::reset()
{
    // With no id, no policy row matches and the marker check fails, so the panel shows no editor.
    editingPolicyID.reset();
    title.clear();
    summary.clear();
    selectedSelectorID.clear();
    rules.clear();
}

void PermissionPolicyEditorState::setSelectorKind(PermissionSelectorKind kind)
{
    // Returning early keeps the chosen target when the same kind is reported again.
    if (kind == selectedSelectorKind) {
        return;
    }
    selectedSelectorKind = kind;
    selectedSelectorID.clear();
}

bool PermissionPolicyEditorState::canAddRule() const
{
    // This mirrors addRule's own guard, so an enabled button never leads to a silent no-op.
    return selectedSelectorKind == PermissionSelectorKind::all || !selectedSelectorID.isEmpty();
}

void PermissionPolicyEditorState::addRule()
{
    // Stays empty for "all"; for example, kind all gives selector (all, no id).
    std::optional<QString> target;
    if (selectedSelectorKind != PermissionSelectorKind::all) {
        if (selectedSelectorID.isEmpty()) {
            return;
        }
        target = selectedSelectorID;
    }
    const PermissionRuleSelector selector(selectedSelectorKind, target);
    // Only rules without a resource scope match. A resource-scoped rule for capability X is left
    // alone, and adding capability X appends a second, unscoped rule.
    auto existing = std::find_if(rules.begin(), rules.end(), [&selector](const PermissionRule& r) {
        return r.selector == selector && !r.resource;
    });
    if (existing != rules.end()) {
        existing->decision = ruleDecision;
    } else {
        // With makeUuid returning "abc", the new rule's id is "rule.abc".
        rules.append(PermissionRule(QStringLiteral("rule.") + makeUuid(), selector, ruleDecision));
    }
    // Clearing the target makes canAddRule false again for every kind except all.
    selectedSelectorID.clear();
    ruleDecision = PermissionDecision::ask;
}

PermissionDecision PermissionPolicyEditorState::ruleDecisionAt(qsizetype position) const
{
    // For example, position 5 in a list of 3 rules gives deny.
    return position >= 0 && position < rules.size() ? rules.at(position).decision
                                                    : PermissionDecision::deny;
}

void PermissionPolicyEditorState::setRuleDecisionAt(qsizetype position, PermissionDecision value)
{
    if (position >= 0 && position < rules.size()) {
        rules[position].decision = value;
    }
}

void PermissionPolicyEditorState::removeRuleAt(qsizetype position)
{
    if (position >= 0 && position < rules.size()) {
        rules.removeAt(position);
    }
}

bool PermissionPolicyEditorState::canSave() const
{
    // A title of only spaces or newlines cannot be saved; the draft still carries the untrimmed
    // text.
    return !text::trimmedWhitespaceAndNewlines(title).isEmpty();
}

PermissionPolicyDraft
PermissionPolicyEditorState::draft(const std::optional<PermissionPolicy>& existing) const
{
    PermissionPolicyDraft draft;
    // For a new policy, each call draws a fresh id, so two drafts of the same unsaved policy
    // differ.
    draft.policyId = existing ? existing->policyId : QStringLiteral("policy.") + makeUuid();
    draft.title = title;
    draft.summary = summary;
    draft.defaultDecision = decision;
    draft.rules = rules;
    return draft;
}

QString categoryLabel(const QString& category)
{
    // For example, "file_system" becomes "file system", then the words "file" and "system", joined
    // as "File System"; "a__b" yields "A  B", since the empty word stays.
    QString spaced = category;
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words = spaced.split(QLatin1Char(' '));
    for (QString& word : words) {
        word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QString ruleLabel(const PermissionRule& rule, const QList<PermissionCapability>& capabilities,
                  const std::optional<NativeToolLibraryPresentation>& toolLibrary)
{
    const std::optional<QString>& id = rule.selector.id;
    switch (rule.selector.kind) {
    case PermissionSelectorKind::all: return QStringLiteral("All capabilities");
    case PermissionSelectorKind::category: return categoryLabel(id.value_or(QString()));
    case PermissionSelectorKind::capability:
        if (id) {
            for (const PermissionCapability& capability : capabilities) {
                if (capability.id == *id) {
                    return capability.title;
                }
            }
        }
        // Reached when the rule has no id or the id is not in the given catalogue.
        return QStringLiteral("A registered capability");
    case PermissionSelectorKind::tool:
        // Tool names need the tool library; without it, every tool rule gets the generic label.
        if (id && toolLibrary) {
            for (const NativeToolModulePresentation& module : toolLibrary->modules) {
                if (module.id == *id) {
                    return module.title;
                }
            }
        }
        return QStringLiteral("A registered tool");
    }
    // Every kind returns inside the switch; the trailing return only satisfies the compiler.
    Q_UNREACHABLE();
    return {};
}

QStringList sortedCategories(const QList<PermissionCapability>& capabilities)
{
    QStringList categories;
    for (const PermissionCapability& capability : capabilities) {
        // The first occurrence of each category is kept, so duplicates across capabilities
        // collapse to one entry.
        if (!categories.contains(capability.category)) {
            categories << capability.category;
        }
    }
    // Plain comparison of the raw values (UTF-16 code units), not a locale's collation.
    std::sort(categories.begin(), categories.end(),
              [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    return categories;
}

QString policyCountLine(const PermissionPolicy& policy)
{
    const qsizetype count = policy.rules.size();
    // A policy whose default is ask with 2 rules gives "Default: " plus the title of ask, then " •
    // 2 specific rules"; with 1 rule the last word is "rule".
    return QStringLiteral("Default: %1 \u2022 %2 specific %3")
        .arg(title(policy.defaultDecision))
        .arg(count)
        .arg(count == 1 ? QStringLiteral("rule") : QStringLiteral("rules"));
}

} // namespace varrow::panels
