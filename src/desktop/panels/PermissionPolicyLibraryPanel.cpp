/*
 * Shows the model's permission policies as cards and lets one be edited inline, holding the edit
 * in a PermissionPolicyEditorState. Every change that alters the layout updates that state first,
 * then calls rebuild, which snapshots the model and recreates all rows and the editor from the
 * snapshot and the state. Text and picker edits write into the state without rebuilding. Model
 * changes reach refreshFromModel through a CoalescedRefresh, and it rebuilds only when a shown
 * snapshot differs. Saving runs as a coroutine through CoordinatorActions and closes the editor on
 * success; deleting starts its task straight from the row's button.
 */
#include "desktop/panels/PermissionPolicyLibraryPanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/PanelSupport.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Sections.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace varrow::panels {

namespace {

// Combo index equals position in this array: 0 allow, 1 ask, 2 deny. decisionAt relies on the same
// order, so reordering changes what every picker writes.
constexpr PermissionDecision decisions[] = {PermissionDecision::allow, PermissionDecision::ask,
                                            PermissionDecision::deny};
// The kind picker's indexes follow this order, and the handler in makeEditor checks index < 4
// against it.
constexpr PermissionSelectorKind kinds[] = {
    PermissionSelectorKind::all, PermissionSelectorKind::category,
    PermissionSelectorKind::capability, PermissionSelectorKind::tool};

QComboBox* decisionPicker(const QString& name, PermissionDecision current, QWidget* parent)
{
    auto* picker = new QComboBox(parent);
    ui::styleInput(picker);
    picker->setAccessibleName(name);
    for (PermissionDecision decision : decisions) {
        picker->addItem(title(decision), rawValue(decision));
    }
    // The item is found by raw value, not by position, so the displayed order and the lookup stay
    // independent.
    picker->setCurrentIndex(picker->findData(rawValue(current)));
    return picker;
}

PermissionDecision decisionAt(int index)
{
    // Any index outside 0–2, such as -1 for a cleared combo, maps to ask; ruleDecisionAt's
    // out-of-range value is deny instead.
    return index >= 0 && index < 3 ? decisions[index] : PermissionDecision::ask;
}

// Takes a QPointer and a shared_ptr by value, so the coroutine keeps the actions alive across the
// await and can tell whether the panel was destroyed meanwhile.
QCoro::Task<void> saveAndClose(QPointer<PermissionPolicyLibraryPanel> panel,
                               std::shared_ptr<CoordinatorActions> actions,
                               PermissionPolicyDraft draft,
                               std::optional<PermissionPolicy> existing)
{
    const bool saved =
        co_await actions->savePermissionPolicy(std::move(draft), std::move(existing));
    // A successful save closes the editor, even one opened meanwhile for another policy.
    if (saved && panel) {
        panel->reset();
    }
}

} // namespace

// The constructor builds the fixed frame: the outer card, its heading with the "New policy"
// button, the waiting line, and an empty list container whose contents rebuild replaces.
PermissionPolicyLibraryPanel::PermissionPolicyLibraryPanel(
    VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ui::Card(ui::CardStyle::filled(ui::colors::white(), 0.045, 12, 16, 12), this);
    outer->addWidget(card);

    m_new = ui::makeButton(QStringLiteral("New policy"), ui::ButtonStyle::bordered,
                           ui::defaultTint(), card);
    m_new->setObjectName(QStringLiteral("newPolicyButton"));
    connect(m_new, &QPushButton::clicked, this, &PermissionPolicyLibraryPanel::beginNew);
    ui::addCardHeading(
        card->column(), QStringLiteral("Policies"),
        QStringLiteral("Policies say what Varrow may request. \u201CAlways available\u201D still "
                       "respects capability safeguards; \u201CAsk first\u201D shows the exact "
                       "action; \u201CNever\u201D blocks it."),
        ui::TextStyle::callout, {m_new});

    m_waiting = ui::makeLabel(QString(), ui::TextStyle::callout, ui::colors::secondary());
    m_waiting->setObjectName(QStringLiteral("waitingLine"));
    card->column()->addWidget(m_waiting);
    m_list = new QWidget(card);
    auto* list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    card->column()->addWidget(m_list);

    // The refresher is parented to the panel, so it stops watching when the panel is destroyed.
    auto* refresher = new ui::CoalescedRefresh([this] { refreshFromModel(); }, this);
    refresher->watch(&m_model, &VarrowAppModel::changed);
    // This first rebuild fills the snapshots that refreshFromModel compares against.
    rebuild();
}

// Each entry point changes the state, then rebuilds, because the widgets are recreated rather than
// patched.
void PermissionPolicyLibraryPanel::beginNew()
{
    m_state.beginNew();
    rebuild();
}

void PermissionPolicyLibraryPanel::beginEditing(const PermissionPolicy& policy)
{
    m_state.beginEditing(policy);
    rebuild();
}

void PermissionPolicyLibraryPanel::reset()
{
    m_state.reset();
    rebuild();
}

void PermissionPolicyLibraryPanel::save(const std::optional<PermissionPolicy>& existing)
{
    // The task captures copies and a guarded pointer rather than this, so it may outlive the
    // panel.
    std::shared_ptr<CoordinatorActions> actions = m_actions;
    QPointer<PermissionPolicyLibraryPanel> self(this);
    // The draft is taken now; edits typed while the save is in flight do not change what is sent.
    const PermissionPolicyDraft draft = m_state.draft(existing);
    ui::startTask(
        [self, actions, draft, existing] { return saveAndClose(self, actions, draft, existing); });
}

QString PermissionPolicyLibraryPanel::ruleLabel(const PermissionRule& rule) const
{
    return panels::ruleLabel(rule, m_model.permissionCapabilities(),
                             m_model.toolLibraryPresentation());
}

QWidget* PermissionPolicyLibraryPanel::editor() const
{
    // Searches only direct children of the list by object name, and returns null when no editor is
    // shown.
    return m_list->findChild<QWidget*>(QStringLiteral("policyEditor"), Qt::FindDirectChildrenOnly);
}

QList<QWidget*> PermissionPolicyLibraryPanel::policyRows() const
{
    return m_list->findChildren<QWidget*>(QStringLiteral("policyRow"), Qt::FindDirectChildrenOnly);
}

void PermissionPolicyLibraryPanel::refreshFromModel()
{
    // Skipping identical snapshots keeps unrelated model changes from destroying the open editor,
    // including the line edit being typed into.
    if (m_model.permissionPolicies() == m_shownPolicies &&
        m_model.permissionCapabilities() == m_shownCapabilities &&
        m_model.toolLibraryPresentation() == m_shownTools &&
        m_model.hasRunnerRuntime() == m_shownWithRuntime) {
        return;
    }
    rebuild();
}

void PermissionPolicyLibraryPanel::rebuild()
{
    // These snapshots are what rows and the editor are built from and what refreshFromModel
    // compares next time.
    m_shownPolicies = m_model.permissionPolicies();
    m_shownCapabilities = m_model.permissionCapabilities();
    m_shownTools = m_model.toolLibraryPresentation();
    // The support settings can name a runtime while the program runs.
    m_shownWithRuntime = m_model.hasRunnerRuntime();

    // Drops every previous row and editor before the new ones are added.
    clearLayout(m_list->layout());
    m_waiting->setVisible(!m_shownPolicies);
    // "New policy" before the list comes opens the editor once it is there; a copy without the
    // runner never gets the list, so it offers neither the promise nor the button.
    const bool neverComing = !m_shownPolicies && !m_shownWithRuntime;
    // For example, with no policy list and no runtime the button is disabled; with a runtime it
    // stays enabled while waiting.
    m_new->setEnabled(!neverComing);
    // While the list is absent, nothing else is built, even when the state says an editor is open;
    // it appears on the rebuild after the list arrives.
    if (!m_shownPolicies) {
        m_waiting->setText(
            neverComing
                ? ui::withoutLocalProtection(QStringLiteral("Policies belong to"))
                : QStringLiteral("Varrow will show policies when local services are ready."));
        return;
    }
    for (const PermissionPolicy& policy : m_shownPolicies->policies) {
        // The policy being edited shows its editor in place of its row, keeping its position in
        // the list.
        m_list->layout()->addWidget(m_state.editingPolicyID == policy.policyId ? makeEditor(policy)
                                                                               : makeRow(policy));
    }
    // A new policy's editor goes after all the rows.
    if (m_state.editingPolicyID == PermissionPolicyEditorState::newPolicyMarker) {
        m_list->layout()->addWidget(makeEditor(std::nullopt));
    }
}

QWidget* PermissionPolicyLibraryPanel::makeRow(const PermissionPolicy& policy)
{
    auto* row = new ui::Card(ui::CardStyle::filled(ui::colors::black(), 0.15, 9, 10, 6), m_list);
    row->setObjectName(QStringLiteral("policyRow"));
    // policyRows callers can identify which policy a row shows through this property.
    row->setProperty("policyId", policy.policyId);

    auto* top = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* name = ui::makeLabel(policy.title, ui::TextStyle::headline);
    name->setObjectName(QStringLiteral("policyTitle"));
    texts->addWidget(name);
    // An empty summary falls back to the title of the policy's default decision.
    QLabel* summary =
        ui::makeLabel(policy.summary.isEmpty() ? title(policy.defaultDecision) : policy.summary,
                      ui::TextStyle::callout, ui::colors::secondary());
    summary->setObjectName(QStringLiteral("policySummary"));
    texts->addWidget(summary);
    top->addLayout(texts, 1);
    QPushButton* edit =
        ui::makeButton(QStringLiteral("Edit"), ui::ButtonStyle::bordered, ui::defaultTint(), row);
    edit->setObjectName(QStringLiteral("editButton"));
    // The policy is captured by value, so Edit opens the version shown in this rebuild.
    connect(edit, &QPushButton::clicked, this, [this, policy] { beginEditing(policy); });
    top->addWidget(edit, 0, Qt::AlignTop);
    QPushButton* remove =
        ui::makeButton(QStringLiteral("Delete"), ui::ButtonStyle::bordered, ui::defaultTint(), row);
    remove->setObjectName(QStringLiteral("deleteButton"));
    ui::setTitleColor(remove, ui::colors::red());
    std::shared_ptr<CoordinatorActions> actions = m_actions;
    // The connection lives as long as the row, and the task captures the actions rather than the
    // panel. No confirmation is asked and no rebuild follows; the list changes only when the model
    // reports the deletion.
    connect(remove, &QPushButton::clicked, row, [actions, policy] {
        ui::startTask([actions, policy] { return actions->deletePermissionPolicy(policy); });
    });
    top->addWidget(remove, 0, Qt::AlignTop);
    row->column()->addLayout(top);

    QLabel* count =
        ui::makeLabel(policyCountLine(policy), ui::TextStyle::caption, ui::colors::secondary());
    count->setObjectName(QStringLiteral("policyCount"));
    row->column()->addWidget(count);
    // At most three rule lines are listed; the count line above gives the full number.
    for (qsizetype i = 0; i < qMin<qsizetype>(3, policy.rules.size()); ++i) {
        const PermissionRule& rule = policy.rules.at(i);
        QLabel* line = ui::makeLabel(QStringLiteral("\u2022 ") + ruleLabel(rule) +
                                         QStringLiteral(": ") + title(rule.decision),
                                     ui::TextStyle::caption, ui::colors::secondary());
        line->setObjectName(QStringLiteral("policyRuleLine"));
        row->column()->addWidget(line);
    }
    return row;
}

QWidget* PermissionPolicyLibraryPanel::makeEditor(const std::optional<PermissionPolicy>& existing)
{
    // Builds the editor from m_state, not from the policy; existing only picks the heading, the
    // button text and the id passed to save.
    auto* editor =
        new ui::Card(ui::CardStyle::filled(ui::colors::green(), 0.07, 10, 12, 9), m_list);
    editor->setObjectName(QStringLiteral("policyEditor"));
    QVBoxLayout* column = editor->column();

    QLabel* heading =
        ui::makeLabel(existing ? QStringLiteral("Edit policy") : QStringLiteral("New policy"),
                      ui::TextStyle::headline);
    heading->setObjectName(QStringLiteral("editorHeading"));
    column->addWidget(heading);

    QPushButton* saveButton =
        ui::makeButton(existing ? QStringLiteral("Save policy") : QStringLiteral("Create policy"),
                       ui::ButtonStyle::borderedProminent, ui::defaultTint(), editor);
    saveButton->setObjectName(QStringLiteral("savePolicyButton"));
    // Set from the state now and updated on each keystroke below.
    saveButton->setEnabled(m_state.canSave());

    auto* name = new QLineEdit(m_state.title, editor);
    ui::styleInput(name);
    name->setObjectName(QStringLiteral("policyNameField"));
    name->setPlaceholderText(QStringLiteral("Policy name"));
    // textEdited fires only for user edits, so filling in the initial text does not write back.
    // The state changes without a rebuild, which keeps the field and its focus.
    connect(name, &QLineEdit::textEdited, this, [this, saveButton](const QString& text) {
        m_state.title = text;
        saveButton->setEnabled(m_state.canSave());
    });
    column->addWidget(name);
    auto* summary = new QLineEdit(m_state.summary, editor);
    ui::styleInput(summary);
    summary->setObjectName(QStringLiteral("policySummaryField"));
    summary->setPlaceholderText(QStringLiteral("What this policy is for (optional)"));
    connect(summary, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.summary = text; });
    column->addWidget(summary);

    auto* defaultRow = new QHBoxLayout;
    defaultRow->addWidget(ui::makeLabel(QStringLiteral("Default access"), ui::TextStyle::body,
                                        ui::colors::primary(), ui::Wrap::singleLine));
    QComboBox* defaultAccess =
        decisionPicker(QStringLiteral("Default access"), m_state.decision, editor);
    defaultAccess->setObjectName(QStringLiteral("defaultAccessPicker"));
    // The picker already shows the state's value when connected, so building it triggers no write.
    connect(defaultAccess, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_state.decision = decisionAt(index); });
    defaultRow->addWidget(defaultAccess, 1);
    column->addLayout(defaultRow);

    // The rule builder, while the runner's catalogue is known.
    if (!m_shownCapabilities.isEmpty()) {
        auto* builder = new QHBoxLayout;
        builder->setSpacing(6);
        auto* kind = new QComboBox(editor);
        ui::styleInput(kind);
        kind->setObjectName(QStringLiteral("ruleKindPicker"));
        kind->setAccessibleName(QStringLiteral("Rule applies to"));
        for (PermissionSelectorKind k : kinds) {
            kind->addItem(title(k), rawValue(k));
        }
        // Selected before the connection is made, so setting it does not cause a rebuild that
        // would recurse.
        kind->setCurrentIndex(kind->findData(rawValue(m_state.selectedSelectorKind)));
        // A rebuild follows, because the target picker's items and the "all" text depend on the
        // kind.
        connect(kind, &QComboBox::currentIndexChanged, this, [this](int index) {
            if (index >= 0 && index < 4) {
                m_state.setSelectorKind(kinds[index]);
                rebuild();
            }
        });
        builder->addWidget(kind);

        QPushButton* add = ui::makeButton(QStringLiteral("Add rule"), ui::ButtonStyle::bordered,
                                          ui::defaultTint(), editor);
        add->setObjectName(QStringLiteral("addRuleButton"));
        add->setEnabled(m_state.canAddRule());

        if (m_state.selectedSelectorKind == PermissionSelectorKind::all) {
            QLabel* every =
                ui::makeLabel(QStringLiteral("Every registered capability"), ui::TextStyle::callout,
                              ui::colors::secondary(), ui::Wrap::singleLine);
            every->setObjectName(QStringLiteral("everyCapabilityText"));
            builder->addWidget(every, 1);
        } else {
            auto* target = new QComboBox(editor);
            ui::styleInput(target);
            target->setObjectName(QStringLiteral("ruleTargetPicker"));
            switch (m_state.selectedSelectorKind) {
            case PermissionSelectorKind::category:
                target->setAccessibleName(QStringLiteral("Category"));
                // The placeholder's data is an empty string, so picking it clears the target and
                // disables "Add rule".
                target->addItem(QStringLiteral("Choose category"), QString());
                for (const QString& category : sortedCategories(m_shownCapabilities)) {
                    target->addItem(categoryLabel(category), category);
                }
                break;
            case PermissionSelectorKind::capability:
                target->setAccessibleName(QStringLiteral("Capability"));
                target->addItem(QStringLiteral("Choose capability"), QString());
                for (const PermissionCapability& capability : m_shownCapabilities) {
                    target->addItem(capability.title, capability.id);
                }
                break;
            case PermissionSelectorKind::tool:
                target->setAccessibleName(QStringLiteral("Tool"));
                target->addItem(QStringLiteral("Choose tool"), QString());
                // Without a tool library, the tool picker offers only the placeholder, so no tool
                // rule can be added.
                if (m_shownTools) {
                    for (const NativeToolModulePresentation& module : m_shownTools->modules) {
                        target->addItem(module.title, module.id);
                    }
                }
                break;
            // All is handled by the label branch above; this case only completes the switch.
            case PermissionSelectorKind::all: break;
            }
            // An id not among the items gives -1, shown as the placeholder at index 0.
            const int selected = target->findData(m_state.selectedSelectorID);
            target->setCurrentIndex(selected < 0 ? 0 : selected);
            // Writes the item's data, not its text, and updates the Add button without a rebuild.
            connect(target, &QComboBox::currentIndexChanged, this, [this, target, add](int index) {
                m_state.selectedSelectorID =
                    index >= 0 ? target->itemData(index).toString() : QString();
                add->setEnabled(m_state.canAddRule());
            });
            builder->addWidget(target, 1);
        }

        QComboBox* access = decisionPicker(QStringLiteral("Access"), m_state.ruleDecision, editor);
        access->setObjectName(QStringLiteral("ruleAccessPicker"));
        connect(access, &QComboBox::currentIndexChanged, this,
                [this](int index) { m_state.ruleDecision = decisionAt(index); });
        builder->addWidget(access);
        // Rebuilding after addRule shows the added or updated rule and resets the builder's
        // pickers to the cleared state.
        connect(add, &QPushButton::clicked, this, [this] {
            m_state.addRule();
            rebuild();
        });
        builder->addWidget(add);
        column->addLayout(builder);
    }

    // The rules being edited.
    if (m_state.rules.isEmpty()) {
        QLabel* none = ui::makeLabel(QStringLiteral("No specific rules. This policy's default "
                                                    "access applies to every registered "
                                                    "capability."),
                                     ui::TextStyle::caption, ui::colors::secondary());
        none->setObjectName(QStringLiteral("noRulesLine"));
        column->addWidget(none);
    }
    for (qsizetype position = 0; position < m_state.rules.size(); ++position) {
        const QString label = ruleLabel(m_state.rules.at(position));
        auto* line = new QWidget(editor);
        line->setObjectName(QStringLiteral("ruleLine"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 2, 0, 2);
        QLabel* text = ui::makeLabel(label, ui::TextStyle::callout);
        text->setObjectName(QStringLiteral("ruleLabel"));
        row->addWidget(text, 1);
        QComboBox* picker = decisionPicker(QStringLiteral("Access for ") + label,
                                           m_state.ruleDecisionAt(position), line);
        picker->setObjectName(QStringLiteral("ruleDecisionPicker"));
        // Captured positions stay valid because every removal rebuilds and recaptures them.
        connect(picker, &QComboBox::currentIndexChanged, this, [this, position](int index) {
            m_state.setRuleDecisionAt(position, decisionAt(index));
        });
        row->addWidget(picker);
        auto* remove = new QToolButton(line);
        remove->setObjectName(QStringLiteral("removeRuleButton"));
        remove->setAutoRaise(true);
        remove->setIcon(ui::symbolIcon(QStringLiteral("trash"), ui::colors::red(), 14));
        remove->setToolTip(QStringLiteral("Remove this rule"));
        remove->setAccessibleName(QStringLiteral("Remove ") + label + QStringLiteral(" rule"));
        // Removing rebuilds at once, so no other line keeps a position that now points at a
        // different rule.
        connect(remove, &QToolButton::clicked, this, [this, position] {
            m_state.removeRuleAt(position);
            rebuild();
        });
        row->addWidget(remove);
        column->addWidget(line);
    }

    column->addWidget(ui::makeLabel(QStringLiteral("Capability and tool names come from the runner "
                                                   "registry. Internal identifiers are never "
                                                   "required to use this editor."),
                                    ui::TextStyle::caption, ui::colors::secondary()));

    auto* buttons = new QHBoxLayout;
    // existing is captured by value, so save keeps the policy's id, or draws a new one for a new
    // policy.
    connect(saveButton, &QPushButton::clicked, this, [this, existing] { save(existing); });
    buttons->addWidget(saveButton);
    QPushButton* cancel = ui::makeButton(QStringLiteral("Cancel"), ui::ButtonStyle::bordered,
                                         ui::defaultTint(), editor);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Cancel drops all unsaved edits held in the state.
    connect(cancel, &QPushButton::clicked, this, &PermissionPolicyLibraryPanel::reset);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    column->addLayout(buttons);
    return editor;
}

} // namespace varrow::panels
