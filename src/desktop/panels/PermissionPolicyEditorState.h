#pragma once

#include "core/local/NativeToolLibraryPresentation.h"
#include "core/permissions/PermissionPolicyDrafts.h"
#include "core/permissions/PermissionStoreRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace varrow::panels {

// The editing state of the policy library: which policy is open (its id, or "new"), the fields
// being edited, and the rule builder's next rule. Lives as long as its panel; never stored.
struct PermissionPolicyEditorState {
    static inline const QString newPolicyMarker = QStringLiteral("new");

    std::optional<QString> editingPolicyID;
    QString title;
    QString summary;
    PermissionDecision decision = PermissionDecision::ask;
    PermissionSelectorKind selectedSelectorKind = PermissionSelectorKind::capability;
    QString selectedSelectorID;
    PermissionDecision ruleDecision = PermissionDecision::ask;
    QList<PermissionRule> rules;

    // Makes the identifiers of new rules and policies ("rule."/"policy." and a lower-case UUID);
    // tests replace it.
    std::function<QString()> makeUuid;

    PermissionPolicyEditorState();

    void beginNew();
    void beginEditing(const PermissionPolicy& policy);
    // Closes the editor; the decision pickers keep their values.
    void reset();

    // A later change of the kind empties the chosen target.
    void setSelectorKind(PermissionSelectorKind kind);
    // "Add rule" is enabled.
    bool canAddRule() const;
    // Sets the decision of the first rule for the same selector without a resource scope, or
    // appends a new rule; then clears the target and resets the rule decision to ask. Does
    // nothing without a target (except for "all").
    void addRule();

    // The decision of the rule at `position`, deny outside the list; writing outside does nothing.
    PermissionDecision ruleDecisionAt(qsizetype position) const;
    void setRuleDecisionAt(qsizetype position, PermissionDecision decision);
    void removeRuleAt(qsizetype position);

    // The save button is enabled: the name is not blank.
    bool canSave() const;
    // The draft to save: the existing policy's id, or a new "policy." id at every call; title and
    // summary exactly as typed.
    PermissionPolicyDraft draft(const std::optional<PermissionPolicy>& existing) const;
};

// Readable names of what a rule applies to.
QString categoryLabel(const QString& category);
QString ruleLabel(const PermissionRule& rule, const QList<PermissionCapability>& capabilities,
                  const std::optional<NativeToolLibraryPresentation>& toolLibrary);
// The distinct categories of the catalogue, sorted by their raw values.
QStringList sortedCategories(const QList<PermissionCapability>& capabilities);
// "Default: Ask first • 2 specific rules"
QString policyCountLine(const PermissionPolicy& policy);

} // namespace varrow::panels
