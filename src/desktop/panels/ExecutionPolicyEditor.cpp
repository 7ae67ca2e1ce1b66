/*
 * Implements the legacy advanced settings section, whose controls are built by ensureContent the
 * first time it is opened or any control accessor is called. Each control writes straight into
 * m_draft on user input, while showDraft copies m_draft back into every control with m_updating
 * set so the combo box handlers ignore those programmatic changes. A coalesced refresh calls
 * followSavedPolicy after model changes, and that replaces the draft from the saved policy when
 * its identifier changed and the section is closed. Save hands the draft to the coordinator
 * actions through a task.
 */
#include "desktop/panels/ExecutionPolicyEditor.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/ExecutionPathRuleEditor.h"
#include "desktop/panels/ExecutionPolicyDraft.h"
#include "desktop/panels/PanelSupport.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"
#include "desktop/ui/VarrowSwitch.h"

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

// Combo box order of the protection levels; the profile handler and showDraft both index into this
// array and both hard-code its length of 4.
constexpr CapabilityProfile profiles[] = {
    CapabilityProfile::monitoringOnly,
    CapabilityProfile::monitoringAndProbes,
    CapabilityProfile::activeSecurity,
    CapabilityProfile::adversarialProbing,
};

QLabel* note(const QString& text)
{
    return ui::makeLabel(text, ui::TextStyle::caption, ui::colors::secondary());
}

} // namespace

ExecutionPolicyEditor::ExecutionPolicyEditor(VarrowAppModel& model,
                                             std::shared_ptr<CoordinatorActions> actions,
                                             ExecutionPolicy draft, bool expanded, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_draft(std::move(draft))
    , m_expanded(expanded)
    , m_savedPolicyID(model.executionPolicy().id)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);

    m_disclosure = new QToolButton(this);
    m_disclosure->setObjectName(QStringLiteral("legacyDisclosure"));
    m_disclosure->setText(QStringLiteral("Legacy advanced settings"));
    m_disclosure->setCheckable(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setAutoRaise(true);
    connect(m_disclosure, &QToolButton::toggled, this, [this](bool open) { setExpanded(open); });
    outer->addWidget(m_disclosure);

    // The refresher compares against the identifier taken in the initializer list, so a model
    // change that leaves the saved policy's identifier alone never replaces the draft.
    auto* refresher = new ui::CoalescedRefresh([this] { followSavedPolicy(); }, this);
    refresher->watch(&m_model, &VarrowAppModel::changed);

    // Content is built before the disclosure is checked, so the toggled signal from
    // setChecked(true), which calls setExpanded, finds it already there; when closed nothing is
    // built, and setChecked(false) on an unchecked button emits nothing, which is why the arrow is
    // set directly below.
    if (m_expanded) {
        ensureContent();
    }
    m_disclosure->setChecked(m_expanded);
    m_disclosure->setArrowType(m_expanded ? Qt::DownArrow : Qt::RightArrow);
}

void ExecutionPolicyEditor::ensureContent()
{
    // Built when first opened or reached: closed, it is a good part of a window's start.
    if (m_content) {
        // Returning early makes repeated calls cheap, which every accessor relies on since each
        // one calls this first.
        return;
    }
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("legacyContent"));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // Appended to the outer layout after the disclosure button, so the content always sits below
    // it.
    layout()->addWidget(m_content);

    // 1. The note.
    auto* noteRow = new QHBoxLayout;
    noteRow->setSpacing(6);
    noteRow->addWidget(
        makeSymbolLabel(QStringLiteral("exclamationmark.circle"), ui::colors::secondary(), 12), 0,
        Qt::AlignTop);
    noteRow->addWidget(
        note(QStringLiteral(
            "These are temporary compatibility settings for this computer, not folder policies. "
            "Varrow "
            "is replacing them with the Access page: reusable policies, real folder bindings, and "
            "friendly capability selectors. Use a protection level unless you need to preserve an "
            "existing advanced setup.")),
        1);
    column->addLayout(noteRow);

    // 2. Starting protection level.
    auto* profileRow = new QHBoxLayout;
    profileRow->addWidget(ui::makeLabel(QStringLiteral("Starting protection level"),
                                        ui::TextStyle::body, ui::colors::primary(),
                                        ui::Wrap::singleLine));
    profileRow->addStretch(1);
    m_profile = new QComboBox(m_content);
    ui::styleInput(m_profile);
    m_profile->setObjectName(QStringLiteral("startingProtectionLevel"));
    m_profile->setAccessibleName(QStringLiteral("Starting protection level"));
    for (CapabilityProfile profile : profiles) {
        m_profile->addItem(title(profile), rawValue(profile));
    }
    connect(m_profile, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Only indices 0 to 3 map to a profile; -1 from an emptied box is ignored, and m_updating
        // keeps showDraft's setCurrentIndex from writing back into the draft.
        if (!m_updating && index >= 0 && index < 4) {
            m_draft.baseProfile = profiles[index];
        }
    });
    profileRow->addWidget(m_profile);
    column->addLayout(profileRow);

    // 3. The three switches.
    const auto addSwitch = [&](const QString& text, bool ExecutionPolicyExecution::*field) {
        auto* row = new ui::LabeledSwitch(text, m_content);
        ui::VarrowSwitch* toggle = row->toggle();
        // One handler serves all three switches by writing through the member pointer it captured,
        // for example &ExecutionPolicyExecution::approvedTools; the switch is turned only after
        // the draft holds the requested value.
        connect(toggle, &ui::VarrowSwitch::flipRequested, this, [this, toggle, field](bool on) {
            m_draft.execution.*field = on;
            toggle->setOn(on);
        });
        column->addWidget(row);
        return toggle;
    };
    m_approvedTools = addSwitch(QStringLiteral("Let Varrow request registered local tools"),
                                &ExecutionPolicyExecution::approvedTools);
    m_downloadNewTools = addSwitch(QStringLiteral("Let Varrow request downloads of signed tools"),
                                   &ExecutionPolicyExecution::downloadNewTools);
    m_provisionalLocalTools =
        addSwitch(QStringLiteral("Let Varrow request provisional local tools"),
                  &ExecutionPolicyExecution::provisionalLocalTools);

    // 4. The switches' note.
    column->addWidget(note(QStringLiteral(
        "These switches only make a request eligible for the current compatibility policy. They "
        "never pre-approve a tool, download, or action.")));

    // 5. Ask before action: always or before changes; never is not offered.
    auto* askRow = new QHBoxLayout;
    askRow->addWidget(ui::makeLabel(QStringLiteral("Ask before action"), ui::TextStyle::body,
                                    ui::colors::primary(), ui::Wrap::singleLine));
    askRow->addStretch(1);
    m_ask = new QComboBox(m_content);
    ui::styleInput(m_ask);
    m_ask->setObjectName(QStringLiteral("askBeforeAction"));
    m_ask->setAccessibleName(QStringLiteral("Ask before action"));
    // A draft whose ask behaviour is neither of these two is shown as "Before changes" by
    // showDraft, and its value is rewritten only when the user changes the box.
    m_ask->addItem(QStringLiteral("Always"), rawValue(ExecutionAskBehavior::always));
    m_ask->addItem(QStringLiteral("Before changes"), rawValue(ExecutionAskBehavior::consequential));
    m_ask->setFixedWidth(170);
    connect(m_ask, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_updating && index >= 0) {
            m_draft.askBeforeAction =
                index == 0 ? ExecutionAskBehavior::always : ExecutionAskBehavior::consequential;
        }
    });
    askRow->addWidget(m_ask);
    column->addLayout(askRow);

    // 6. Legacy internal rules.
    auto* internal = new QVBoxLayout;
    internal->setSpacing(7);
    internal->addWidget(
        ui::makeLabel(QStringLiteral("Legacy internal rules"), ui::TextStyle::headline));
    internal->addWidget(note(QStringLiteral(
        "These identifiers are technical compatibility inputs. The upcoming Access page will "
        "replace them with searchable names; do not use this section to grant access you cannot "
        "identify.")));
    // Each pair gives the draft list a field edits and the label used as both the field's
    // placeholder and its accessible name.
    const std::pair<RuleList, QString> fields[] = {
        {RuleList::toolsAllow, QStringLiteral("Allow tool ids (comma separated)")},
        {RuleList::toolsDeny, QStringLiteral("Deny tool ids (comma separated)")},
        {RuleList::categoriesAllow, QStringLiteral("Allow categories (comma separated)")},
        {RuleList::categoriesDeny, QStringLiteral("Deny categories (comma separated)")},
    };
    for (const auto& [which, label] : fields) {
        // Typing goes through list(), which returns a reference into m_draft, so "a, ,b" stores
        // {a, b} at once; showDraft's setText does not emit textEdited, so these handlers need no
        // m_updating check.
        auto* field = new QLineEdit(m_content);
        ui::styleInput(field);
        field->setPlaceholderText(label);
        field->setAccessibleName(label);
        // The list is rewritten on every edit; the field keeps what the user is typing.
        connect(field, &QLineEdit::textEdited, this,
                [this, which = which](const QString& text) { list(which) = parseRuleList(text); });
        // The field is kept by list so showDraft and ruleListField can find it.
        m_lists.insert(which, field);
        internal->addWidget(field);
    }
    column->addLayout(internal);

    // 7. Legacy location rules.
    auto* locations = new QVBoxLayout;
    locations->setSpacing(9);
    locations->addWidget(
        ui::makeLabel(QStringLiteral("Legacy location rules"), ui::TextStyle::headline));
    locations->addWidget(note(QStringLiteral(
        "A deny wins. These symbolic locations are not user-selected folders and do not provide "
        "folder inheritance. Paths are relative to each named location; `**` means the entire "
        "location.")));
    for (ExecutionPolicyLocation location :
         {ExecutionPolicyLocation::workspace, ExecutionPolicyLocation::home,
          ExecutionPolicyLocation::system, ExecutionPolicyLocation::toolCache}) {
        auto* editor = new ExecutionPathRuleEditor(location, m_content);
        // Each edited rule replaces the draft's first rule for that location, or is appended when
        // the draft has none yet.
        connect(editor, &ExecutionPathRuleEditor::ruleEdited, this,
                [this](const ExecutionPathRule& rule) { writeRule(m_draft, rule); });
        m_rules.insert(location, editor);
        locations->addWidget(editor);
    }
    column->addLayout(locations);

    // 8. Reset and save.
    auto* buttons = new QHBoxLayout;
    m_reset = ui::makeButton(QStringLiteral("Reset to current policy"), ui::ButtonStyle::bordered,
                             ui::defaultTint(), m_content);
    m_reset->setObjectName(QStringLiteral("resetButton"));
    // Reset rebuilds the draft from the model's current policy through ExecutionPolicy::custom and
    // redraws every control; whether the section is open stays as it is.
    connect(m_reset, &QPushButton::clicked, this,
            [this] { setDraft(ExecutionPolicy::custom(m_model.executionPolicy())); });
    buttons->addWidget(m_reset);
    buttons->addStretch(1);
    m_save = ui::makeButton(QStringLiteral("Save custom policy"),
                            ui::ButtonStyle::borderedProminent, ui::defaultTint(), m_content);
    m_save->setObjectName(QStringLiteral("saveButton"));
    connect(m_save, &QPushButton::clicked, this, [this] {
        // The draft as it is when the task runs, on the next turn of the event loop.
        std::shared_ptr<CoordinatorActions> actions = m_actions;
        QPointer<ExecutionPolicyEditor> self(this);
        // The copied shared pointer keeps the actions object alive for the task; pressed, the
        // draft at click time, is sent only if the editor has been destroyed by the time the task
        // runs, otherwise the live draft is read so later edits are included.
        ExecutionPolicy pressed = m_draft;
        ui::startTask([actions, self, pressed] {
            return actions->saveCustomExecutionPolicy(self ? self->draft() : pressed);
        });
    });
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    // Content built by an accessor while the section is closed stays hidden until it is opened.
    m_content->setVisible(m_expanded);
    // showDraft needs every control to exist, so it runs last and fills them from the current
    // draft.
    showDraft();
}

QWidget* ExecutionPolicyEditor::content()
{
    // Every accessor below builds the content first, so it never returns a null control; asking
    // for one does not open the section.
    ensureContent();
    return m_content;
}

QComboBox* ExecutionPolicyEditor::startingProtectionLevel()
{
    ensureContent();
    return m_profile;
}

QComboBox* ExecutionPolicyEditor::askPicker()
{
    ensureContent();
    return m_ask;
}

ui::VarrowSwitch* ExecutionPolicyEditor::approvedToolsSwitch()
{
    ensureContent();
    return m_approvedTools;
}

ui::VarrowSwitch* ExecutionPolicyEditor::downloadNewToolsSwitch()
{
    ensureContent();
    return m_downloadNewTools;
}

ui::VarrowSwitch* ExecutionPolicyEditor::provisionalLocalToolsSwitch()
{
    ensureContent();
    return m_provisionalLocalTools;
}

QLineEdit* ExecutionPolicyEditor::ruleListField(RuleList list)
{
    ensureContent();
    return m_lists.value(list);
}

ExecutionPathRuleEditor* ExecutionPolicyEditor::pathRuleEditor(ExecutionPolicyLocation location)
{
    ensureContent();
    return m_rules.value(location);
}

QPushButton* ExecutionPolicyEditor::resetButton()
{
    ensureContent();
    return m_reset;
}

QPushButton* ExecutionPolicyEditor::saveButton()
{
    ensureContent();
    return m_save;
}

QList<QString>& ExecutionPolicyEditor::list(RuleList which)
{
    // The reference points into m_draft, so it is valid only until setDraft replaces the draft;
    // the lambdas call this afresh on each edit.
    switch (which) {
    case RuleList::toolsAllow: return m_draft.tools.allow;
    case RuleList::toolsDeny: return m_draft.tools.deny;
    case RuleList::categoriesAllow: return m_draft.categories.allow;
    case RuleList::categoriesDeny: return m_draft.categories.deny;
    }
    Q_UNREACHABLE();
    return m_draft.tools.allow;
}

void ExecutionPolicyEditor::setDraft(ExecutionPolicy draft)
{
    // Works whether or not the content exists: showDraft returns at once when it does not, and
    // ensureContent calls showDraft later, so the controls first show the newest draft.
    m_draft = std::move(draft);
    showDraft();
}

void ExecutionPolicyEditor::setExpanded(bool expanded)
{
    m_expanded = expanded;
    // The comparison ends the loop: setChecked emits toggled, which calls setExpanded again, and
    // that second call finds the button already matching.
    if (m_disclosure->isChecked() != expanded) {
        m_disclosure->setChecked(expanded);
    }
    m_disclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    // Only opening builds the content; closing a section that was never opened leaves it unbuilt.
    if (expanded) {
        ensureContent();
    }
    if (m_content) {
        m_content->setVisible(expanded);
    }
}

void ExecutionPolicyEditor::showDraft()
{
    if (!m_content) {
        return;
    }
    m_updating = true;
    // There is no break and no default; if baseProfile is not among the four, the box keeps its
    // previous index and the draft keeps its value.
    for (int i = 0; i < 4; ++i) {
        if (profiles[i] == m_draft.baseProfile) {
            m_profile->setCurrentIndex(i);
        }
    }
    m_approvedTools->setOn(m_draft.execution.approvedTools);
    m_downloadNewTools->setOn(m_draft.execution.downloadNewTools);
    m_provisionalLocalTools->setOn(m_draft.execution.provisionalLocalTools);
    m_ask->setCurrentIndex(m_draft.askBeforeAction == ExecutionAskBehavior::always ? 0 : 1);
    for (auto it = m_lists.cbegin(); it != m_lists.cend(); ++it) {
        // Each field gets its list joined with ", ", so {a, b} shows as "a, b".
        it.value()->setText(ruleListText(list(it.key())));
    }
    for (auto it = m_rules.cbegin(); it != m_rules.cend(); ++it) {
        // ruleFor supplies a fallback rule for a location missing from the draft without adding
        // it, so showing the draft never changes it.
        it.value()->setRule(ruleFor(m_draft, it.key()));
    }
    m_updating = false;
}

void ExecutionPolicyEditor::followSavedPolicy()
{
    const ExecutionPolicy saved = m_model.executionPolicy();
    if (saved.id == m_savedPolicyID) {
        return;
    }
    // The identifier is recorded even while the section is open, so a change seen while open is
    // not applied later when the section is closed.
    m_savedPolicyID = saved.id;
    if (!m_expanded) {
        setDraft(ExecutionPolicy::custom(saved));
    }
}

} // namespace varrow::panels
