/*
 * Shows and edits the default permission policy. While the model lacks either the folder bindings
 * or the policy list, the panel shows a loading view; otherwise it shows a card with a menu of the
 * stored policies, a save button and read-only escalation capsules. The constructor builds both
 * views once and hands refresh to a CoalescedRefresh that watches the model's changed signal.
 * refresh rebuilds the menu only when the policy list changed, and it moves the selection only
 * when the stored default differs from the one last followed. User picks and refreshes both end in
 * showSelection, which places the menu on m_selectedPolicyID and enables saving only for a real
 * change. Saving sends a copy of the stored binding with the new id to the coordinator actions as
 * a background task.
 */
#include "desktop/panels/PermissionDefaultAccessPanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/PanelSupport.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/CapsuleBadge.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Sections.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow::panels {

namespace {

// The loading view draws this symbol at this size, and symbolsDrawn reports the same pair, so both
// read these constants.
const QString loadingSymbol = QStringLiteral("checklist");
constexpr int loadingSymbolSize = 28;

} // namespace

// Reads the same constants the constructor passes to makeSymbolLabel, so the reported pair matches
// what is drawn.
QList<ui::SymbolSize> PermissionDefaultAccessPanel::symbolsDrawn()
{
    return {{loadingSymbol, loadingSymbolSize}};
}

PermissionDefaultAccessPanel::PermissionDefaultAccessPanel(
    VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // The empty state while either list is missing.
    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("loadingView"));
    auto* loading = new QVBoxLayout(m_loading);
    // Centred by stretches, not by the layout's alignment, so the wrapped text keeps the width.
    loading->addStretch(1);
    loading->addWidget(makeSymbolLabel(loadingSymbol, ui::colors::secondary(), loadingSymbolSize),
                       0, Qt::AlignHCenter);
    // Its words follow whether this copy has the runner runtime (refresh).
    m_loadingTitle = ui::makeLabel(QString(), ui::font(ui::TextStyle::title3, QFont::DemiBold));
    m_loadingTitle->setAlignment(Qt::AlignHCenter);
    loading->addWidget(m_loadingTitle);
    m_loadingText = ui::makeLabel(QString(), ui::TextStyle::body, ui::colors::secondary());
    m_loadingText->setAlignment(Qt::AlignHCenter);
    loading->addWidget(m_loadingText);
    loading->addStretch(1);
    outer->addWidget(m_loading);

    auto* card = new ui::Card(ui::CardStyle::neutral(0.045, 0.12, 12, 16), this);
    card->column()->setSpacing(12);
    m_content = card;
    m_content->setObjectName(QStringLiteral("content"));
    outer->addWidget(m_content);
    QVBoxLayout* column = card->column();
    column->addWidget(ui::makeLabel(QStringLiteral("Default policy"),
                                    ui::font(ui::TextStyle::title3, QFont::DemiBold)));
    column->addWidget(ui::makeLabel(
        QStringLiteral("Applies everywhere unless a folder has its own policy. Varrow still checks "
                       "the exact capability, resource, and approval before it acts."),
        ui::TextStyle::body, ui::colors::secondary()));

    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(ui::makeLabel(QStringLiteral("Default policy"), ui::TextStyle::body,
                                       ui::colors::primary(), ui::Wrap::singleLine));
    m_picker = new QComboBox(card);
    ui::styleInput(m_picker);
    m_picker->setObjectName(QStringLiteral("defaultPolicyPicker"));
    m_picker->setAccessibleName(QStringLiteral("Default policy"));
    // m_updating is set while the panel itself clears, fills or moves the menu, so those index
    // changes are not taken as user picks. Index -1 (empty menu or no current item) is ignored.
    // The item data holds the policy id and the visible text is the title.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_updating && index >= 0) {
            selectPolicy(m_picker->itemData(index).toString());
        }
    });
    pickerRow->addWidget(m_picker, 1);
    column->addLayout(pickerRow);

    auto* saveRow = new QHBoxLayout;
    saveRow->setSpacing(8);
    m_save = ui::makeButton(QStringLiteral("Save default"), ui::ButtonStyle::bordered,
                            ui::defaultTint(), card);
    m_save->setObjectName(QStringLiteral("saveDefaultButton"));
    // The button is the only caller of save, and showSelection keeps it disabled unless the
    // selection differs from the stored default.
    connect(m_save, &QPushButton::clicked, this, &PermissionDefaultAccessPanel::save);
    saveRow->addWidget(m_save);
    m_escalationCaption = ui::makeLabel(QStringLiteral("Escalation availability"),
                                        ui::font(ui::TextStyle::caption, QFont::DemiBold),
                                        ui::colors::secondary(), ui::Wrap::singleLine);
    m_escalationCaption->setObjectName(QStringLiteral("escalationCaption"));
    saveRow->addWidget(m_escalationCaption);
    m_escalations = new QWidget(card);
    auto* capsules = new QHBoxLayout(m_escalations);
    capsules->setContentsMargins(0, 0, 0, 0);
    capsules->setSpacing(6);
    saveRow->addWidget(m_escalations);
    saveRow->addStretch(1);
    column->addLayout(saveRow);

    column->addWidget(ui::makeLabel(
        QStringLiteral("Escalation requests are not available in this version of Varrow. They stay "
                       "blocked until the local runner can issue and show a separate approval "
                       "receipt."),
        ui::TextStyle::footnote, ui::colors::secondary()));

    // Each model change reaches refresh through the coalescer, and the direct call below fills the
    // panel at once from what the model already holds.
    auto* refresher = new ui::CoalescedRefresh([this] { refresh(); }, this);
    refresher->watch(&m_model, &VarrowAppModel::changed);
    refresh();
}

bool PermissionDefaultAccessPanel::isLoading() const
{
    // Either optional being empty is enough. Every later read of permissionFolderBindings() or
    // permissionPolicies() is guarded by this test.
    return !m_model.permissionFolderBindings() || !m_model.permissionPolicies();
}

void PermissionDefaultAccessPanel::selectPolicy(const QString& policyID)
{
    // The id is not checked against the menu: findData in showSelection returns -1 for an unknown
    // id, which leaves the menu with no current item.
    m_selectedPolicyID = policyID;
    showSelection();
}

QStringList PermissionDefaultAccessPanel::escalationLabels() const
{
    QStringList labels;
    // Reads the texts back from the badges refresh last built under m_escalations, so it reports
    // what is on screen rather than the model.
    for (const ui::CapsuleBadge* badge : m_escalations->findChildren<ui::CapsuleBadge*>()) {
        labels << badge->text();
    }
    return labels;
}

void PermissionDefaultAccessPanel::refresh()
{
    // Exactly one of the two views is visible at any time.
    const bool loading = isLoading();
    m_loading->setVisible(loading);
    m_content->setVisible(!loading);
    if (loading) {
        // A copy without the runner runtime never loads it: no promise of it then. The support
        // settings can name a runtime while the program runs.
        const bool installed = m_model.hasRunnerRuntime();
        m_loadingTitle->setText(installed ? QStringLiteral("Access is loading")
                                          : QStringLiteral("No local default access"));
        m_loadingText->setText(
            installed
                ? QStringLiteral("Varrow will show the runner-owned default policy when "
                                 "local services are ready.")
                : ui::withoutLocalProtection(QStringLiteral("The default policy belongs to")));
        // With no followed default, the next loaded refresh takes the stored default again and
        // drops any unsaved pick.
        m_followedDefault.reset(); // the picker left the screen
        return;
    }
    const PermissionDefaultBinding& binding = m_model.permissionFolderBindings()->defaultBinding;
    const QList<PermissionPolicy>& policies = m_model.permissionPolicies()->policies;

    // Each policy is keyed as id, newline, title. For example, (a, "Strict") and (b, "Open") give
    // ["a\nStrict", "b\nOpen"]. A renamed, added or reordered policy rebuilds the menu, and an
    // unchanged list leaves the items and the current index alone.
    QStringList shown;
    for (const PermissionPolicy& policy : policies) {
        shown << policy.policyId + QLatin1Char('\n') + policy.title;
    }
    if (shown != m_shownPolicies) {
        // clear drops the index to -1 and the first addItem sets it to 0. Without the guard, that
        // would call selectPolicy with the first policy's id.
        m_updating = true;
        m_picker->clear();
        for (const PermissionPolicy& policy : policies) {
            m_picker->addItem(policy.title, policy.policyId);
        }
        m_updating = false;
        m_shownPolicies = shown;
    }

    // Coming into view, or a new stored default, sets the selection; the same default again
    // leaves an unsaved choice alone.
    if (!m_followedDefault || *m_followedDefault != binding.defaultPolicyId) {
        // Example: the stored default is "a" and the user picks "b" without saving. A model change
        // that keeps "a" leaves "b" selected and Save enabled. Once the stored default becomes
        // "b", the selection follows "b".
        m_followedDefault = binding.defaultPolicyId;
        m_selectedPolicyID = binding.defaultPolicyId;
    }

    QLayout* capsules = m_escalations->layout();
    // On every loaded refresh the capsules are rebuilt from scratch, one per escalation of the
    // default binding, each titled by title(entry).
    clearLayout(capsules);
    for (const PermissionEscalation& escalation : binding.escalations) {
        capsules->addWidget(
            new ui::CapsuleBadge(title(escalation.entry), ui::colors::secondary(), m_escalations));
    }
    // The caption and the capsule row are hidden together when the default binding has no
    // escalations.
    m_escalationCaption->setVisible(!binding.escalations.isEmpty());
    m_escalations->setVisible(!binding.escalations.isEmpty());
    // Runs after any menu rebuild, so the selection is reapplied to the new items.
    showSelection();
}

void PermissionDefaultAccessPanel::showSelection()
{
    // Guarded so that setCurrentIndex does not feed back into selectPolicy.
    m_updating = true;
    m_picker->setCurrentIndex(m_picker->findData(m_selectedPolicyID));
    m_updating = false;
    // showSelection is also reached from the public selectPolicy while loading. Because loaded
    // comes first in the && chain, the bindings are dereferenced only when present.
    const bool loaded = !isLoading();
    // Stored "a" and selected "a" disables Save. Selected "b" enables it. An empty selection
    // disables it, such as a stored default with no matching menu entry before any pick.
    const bool changed =
        loaded && !m_selectedPolicyID.isEmpty() &&
        m_selectedPolicyID != m_model.permissionFolderBindings()->defaultBinding.defaultPolicyId;
    m_save->setEnabled(changed);
}

void PermissionDefaultAccessPanel::save()
{
    // Repeats the loading and no-change checks, so a click that finds nothing to save does
    // nothing.
    if (isLoading()) {
        return;
    }
    // A copy of the whole stored binding, so its escalations and other fields are sent back
    // unchanged and only defaultPolicyId differs.
    PermissionDefaultBinding binding = m_model.permissionFolderBindings()->defaultBinding;
    if (m_selectedPolicyID == binding.defaultPolicyId) {
        return;
    }
    binding.defaultPolicyId = m_selectedPolicyID;
    // The task captures its own shared_ptr to the actions and the binding by value, and not this,
    // so it does not depend on the panel after it starts.
    std::shared_ptr<CoordinatorActions> actions = m_actions;
    ui::startTask([actions, binding] {
        // The result is dropped. The panel learns of the new default only when the model changes
        // and refresh follows the new defaultPolicyId.
        return discardingResult(actions->saveDefaultPermissionBinding(binding));
    });
}

} // namespace varrow::panels
