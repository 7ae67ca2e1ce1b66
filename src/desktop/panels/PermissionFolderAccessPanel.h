#pragma once

#include "core/permissions/PermissionStoreRecords.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

class CoordinatorActions;

// The folders with a binding of their own, as the runner reports them: add a folder (without a
// policy) or remove a binding.
class PermissionFolderAccessPanel : public QWidget {
    Q_OBJECT
public:
    // Asks the user for one folder; none when cancelled. The program shows the system's folder
    // dialog; tests answer directly.
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent)>;

    PermissionFolderAccessPanel(VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions,
                                FolderChooser chooser = systemFolderChooser(),
                                QWidget* parent = nullptr);

    // Asks for a folder and, when one was chosen, asks the coordinator to add it.
    void chooseFolder();
    // The title of the first published policy with this id, else the id itself.
    QString policyTitle(const QString& policyID) const;

    // The folder dialog: folders only, one of them, confirmed with "Add folder policy".
    static FolderChooser systemFolderChooser();
    // The chosen location as sent: absolute, without a trailing slash.
    static QString folderPath(const QString& chosen);

    QPushButton* addFolderButton() const { return m_add; }
    QLabel* placeholder() const { return m_placeholder; }
    // One widget per shown binding, in list order (object name "folderRow").
    QList<QWidget*> rows() const;

private:
    void refresh();

    VarrowAppModel& m_model;
    std::shared_ptr<CoordinatorActions> m_actions;
    FolderChooser m_chooser;
    QPushButton* m_add;
    QLabel* m_placeholder;
    QWidget* m_rows;
    std::optional<QList<PermissionFolderBinding>> m_shownBindings;
    std::optional<PermissionPolicyList> m_shownPolicies;
};

} // namespace varrow::panels
