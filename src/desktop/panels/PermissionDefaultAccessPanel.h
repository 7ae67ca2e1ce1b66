#pragma once

#include "desktop/ui/Icons.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

class CoordinatorActions;

// Which permission policy applies wherever no folder has its own: a menu of the stored policies
// and "Save default", with the default binding's escalations shown read-only.
class PermissionDefaultAccessPanel : public QWidget {
    Q_OBJECT
public:
    PermissionDefaultAccessPanel(VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions,
                                 QWidget* parent = nullptr);

    // The symbols it draws as it is made, before the policies are read, at their sizes.
    static QList<ui::SymbolSize> symbolsDrawn();

    const QString& selectedPolicyID() const { return m_selectedPolicyID; }
    // What the user picks in the menu.
    void selectPolicy(const QString& policyID);

    bool isLoading() const;
    QWidget* loadingView() const { return m_loading; }
    QWidget* content() const { return m_content; }
    QComboBox* policyPicker() const { return m_picker; }
    QPushButton* saveButton() const { return m_save; }
    // The escalation capsules' texts, in stored order.
    QStringList escalationLabels() const;
    QLabel* escalationCaption() const { return m_escalationCaption; }

private:
    void refresh();
    void showSelection();
    void save();

    VarrowAppModel& m_model;
    std::shared_ptr<CoordinatorActions> m_actions;
    QString m_selectedPolicyID;
    // The stored default the selection last followed; none while the picker is out of view.
    std::optional<QString> m_followedDefault;
    QStringList m_shownPolicies;
    bool m_updating = false;
    QWidget* m_loading;
    QLabel* m_loadingTitle;
    QLabel* m_loadingText;
    QWidget* m_content;
    QComboBox* m_picker;
    QPushButton* m_save;
    QLabel* m_escalationCaption;
    QWidget* m_escalations;
};

} // namespace varrow::panels
