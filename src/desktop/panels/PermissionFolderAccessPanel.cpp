/*
 * Lists the folders that have a permission binding of their own and lets the user add a folder or
 * remove a binding. Adding goes through the injected FolderChooser (the system folder dialog by
 * default); the answer is normalised with folderPath and sent to the coordinator actions as a
 * background task with no policy. Each Remove button sends its row's binding to
 * deletePermissionFolder. The panel never edits its list itself. refresh runs at construction and
 * through a CoalescedRefresh on the model's changed signal, and it rebuilds all rows from the
 * model's bindings and policies, skipping the rebuild when both match what was last shown. A
 * placeholder line covers the no-row cases: runner absent, bindings not yet loaded, or an empty
 * list.
 */
#include "desktop/panels/PermissionFolderAccessPanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/PanelSupport.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Sections.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow::panels {

PermissionFolderAccessPanel::FolderChooser PermissionFolderAccessPanel::systemFolderChooser()
{
    // The callback only configures the dialog handed to it. What the chooser returns comes from
    // chooseFile.
    return [](QWidget* parent) {
        return chooseFile(parent, [](QFileDialog& dialog) {
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
            dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Add folder policy"));
        });
    };
}

// absolutePath anchors a relative answer on the current directory, and cleanPath folds "." and
// ".." parts. For example, "/tmp/a/../b/" is sent as "/tmp/b".
QString PermissionFolderAccessPanel::folderPath(const QString& chosen)
{
    // cleanPath drops a trailing slash (the root stays "/").
    return QDir::cleanPath(QDir(chosen).absolutePath());
}

PermissionFolderAccessPanel::PermissionFolderAccessPanel(
    VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions, FolderChooser chooser,
    QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_chooser(std::move(chooser))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ui::Card(ui::CardStyle::filled(ui::colors::white(), 0.045, 12, 16, 12), this);
    outer->addWidget(card);

    // refresh enables this button only when the policy list is loaded and not empty.
    m_add = ui::makeButton(QStringLiteral("Add folder\u2026"), ui::ButtonStyle::bordered,
                           ui::defaultTint(), card);
    m_add->setObjectName(QStringLiteral("addFolderButton"));
    connect(m_add, &QPushButton::clicked, this, &PermissionFolderAccessPanel::chooseFolder);
    ui::addCardHeading(
        card->column(), QStringLiteral("Folder policies"),
        QStringLiteral("A folder inherits the default policy until you assign a more-specific "
                       "policy here. Varrow records the folder identity, not just its path."),
        ui::TextStyle::callout, {m_add});

    // refresh sets the text according to why there are no rows, and hides the placeholder while
    // rows are shown.
    m_placeholder = ui::makeLabel(QString(), ui::TextStyle::callout, ui::colors::secondary());
    m_placeholder->setObjectName(QStringLiteral("placeholder"));
    card->column()->addWidget(m_placeholder);
    m_rows = new QWidget(card);
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    card->column()->addWidget(m_rows);

    // Model changes reach refresh through the coalescer, and the direct call below draws the
    // current state at once.
    auto* refresher = new ui::CoalescedRefresh([this] { refresh(); }, this);
    refresher->watch(&m_model, &VarrowAppModel::changed);
    refresh();
}

void PermissionFolderAccessPanel::chooseFolder()
{
    // The chooser may run its own event loop, during which the panel can go.
    const QPointer<PermissionFolderAccessPanel> self(this);
    // The actions and the chooser are copied before the chooser runs, so nothing after it reads
    // members of a panel that may be gone. self then tells whether the panel survived.
    std::shared_ptr<CoordinatorActions> actions = m_actions;
    const FolderChooser chooser = m_chooser;
    const std::optional<QString> chosen = chooser(this);
    // Three stops: a destroyed panel, a cancelled chooser (nullopt), or an empty answer.
    if (!self || !chosen || chosen->isEmpty()) {
        return;
    }
    const QString path = folderPath(*chosen);
    // The task captures only the copied pointer and path. std::nullopt as the policy adds the
    // folder without a policy of its own.
    ui::startTask([actions, path] {
        return discardingResult(actions->addPermissionFolder(path, std::nullopt));
    });
}

QString PermissionFolderAccessPanel::policyTitle(const QString& policyID) const
{
    // Linear search of the published list. When the list is absent or lacks the id, the raw id is
    // returned, so an id "p9" not in the list is displayed as "p9".
    if (const auto& list = m_model.permissionPolicies()) {
        for (const PermissionPolicy& policy : list->policies) {
            if (policy.policyId == policyID) {
                return policy.title;
            }
        }
    }
    return policyID;
}

QList<QWidget*> PermissionFolderAccessPanel::rows() const
{
    // Only direct children named "folderRow" count, so the labels and buttons inside each card are
    // not returned.
    return m_rows->findChildren<QWidget*>(QStringLiteral("folderRow"), Qt::FindDirectChildrenOnly);
}

void PermissionFolderAccessPanel::refresh()
{
    const std::optional<PermissionPolicyList>& policies = m_model.permissionPolicies();
    // The button is disabled while policies are absent, and also when the loaded list is empty.
    m_add->setEnabled(policies && !policies->policies.isEmpty());

    const std::optional<PermissionFolderBindingList>& bindings = m_model.permissionFolderBindings();
    std::optional<QList<PermissionFolderBinding>> shown;
    if (bindings) {
        shown = bindings->folderBindings;
    }
    // The rebuild is skipped only when rows exist. With no bindings or an empty list, the
    // placeholder text is recomputed on every refresh, so a runner runtime appearing while
    // bindings are still absent changes the message.
    if (shown == m_shownBindings && policies == m_shownPolicies && !rows().isEmpty()) {
        return;
    }
    // Recorded before the rebuild. Policies are compared as well, because row texts use policy
    // titles through policyTitle.
    m_shownBindings = shown;
    m_shownPolicies = policies;

    // Every rebuild starts from an empty row list and then adds one card per binding.
    clearLayout(m_rows->layout());
    // The branches are checked in order: no bindings and no runtime, then no bindings, then an
    // empty list. With bindings present, the text is left as it was but hidden.
    if (!bindings && !m_model.hasRunnerRuntime()) {
        // A copy without the runner never gets them: no promise of them then.
        m_placeholder->setText(
            ui::withoutLocalProtection(QStringLiteral("Folder policies belong to")));
    } else if (!bindings) {
        m_placeholder->setText(
            QStringLiteral("Varrow will show folder policies when local services are ready."));
    } else if (bindings->folderBindings.isEmpty()) {
        m_placeholder->setText(QStringLiteral(
            "No folder-specific policies. The default policy applies to this computer's folders."));
    }
    // The placeholder is visible exactly when no rows will follow.
    m_placeholder->setVisible(!bindings || bindings->folderBindings.isEmpty());
    if (!bindings) {
        return;
    }
    for (const PermissionFolderBinding& binding : bindings->folderBindings) {
        auto* row =
            new ui::Card(ui::CardStyle::filled(ui::colors::black(), 0.15, 9, 10, 10), m_rows);
        row->setObjectName(QStringLiteral("folderRow"));
        auto* line = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        QLabel* path = ui::makeLabel(binding.folder.displayPath, ui::TextStyle::headline);
        path->setObjectName(QStringLiteral("folderPath"));
        // Mouse selection lets the user copy the displayed path.
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(path);
        // Shows the bound policy's title, or the inherit wording when the binding has no
        // defaultPolicyId.
        QLabel* policy =
            ui::makeLabel(binding.defaultPolicyId ? policyTitle(*binding.defaultPolicyId)
                                                  : QStringLiteral("Inherits the default policy"),
                          ui::TextStyle::callout, ui::colors::secondary());
        policy->setObjectName(QStringLiteral("folderPolicy"));
        texts->addWidget(policy);
        // This line is added only when the binding has escalations. For example, entries titled X
        // and Y give "Escalations: X, Y".
        if (!binding.escalations.isEmpty()) {
            QStringList entries;
            for (const PermissionEscalation& escalation : binding.escalations) {
                entries << title(escalation.entry);
            }
            QLabel* escalations =
                ui::makeLabel(QStringLiteral("Escalations: ") + entries.join(QStringLiteral(", ")),
                              ui::TextStyle::caption, ui::colors::secondary());
            escalations->setObjectName(QStringLiteral("folderEscalations"));
            texts->addWidget(escalations);
        }
        line->addLayout(texts, 1);
        QPushButton* remove = ui::makeButton(QStringLiteral("Remove"), ui::ButtonStyle::bordered,
                                             ui::defaultTint(), row);
        remove->setObjectName(QStringLiteral("removeButton"));
        ui::setTitleColor(remove, ui::colors::red());
        std::shared_ptr<CoordinatorActions> actions = m_actions;
        // The row is the connection's context, so the connection ends when the row is cleared. The
        // lambda holds its own copy of the binding as drawn, and that copy is what a click sends.
        connect(remove, &QPushButton::clicked, row, [actions, binding] {
            ui::startTask([actions, binding] { return actions->deletePermissionFolder(binding); });
        });
        line->addWidget(remove, 0, Qt::AlignTop);
        row->column()->addLayout(line);
        m_rows->layout()->addWidget(row);
    }
}

} // namespace varrow::panels
