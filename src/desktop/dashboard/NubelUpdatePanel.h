#pragma once

#include "core/update/NubelUpdateState.h"
#include "core/update/VarrowNubelAutomaticScheduler.h"
#include "desktop/dashboard/DashboardActions.h"
#include "desktop/dashboard/DashboardViews.h"

#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QPushButton;

namespace varrow {

class VarrowAppModel;
struct NubelCheckedUpdate;

// The "Software updates" card: where the signed update channel stands, a manual check, the
// review and native consent for a checked release, and the retry of a relaunch that did not
// happen. A projection of the model's update state; its one state of its own is whether the
// consent alert is shown.
class NubelUpdatePanel : public ui::RebuildingView {
    Q_OBJECT
public:
    using OpenUrl = std::function<void(const QUrl&)>;

    // `openUrl` opens the download page of a blocked update in the user's browser.
    // `actions` supplies the check, the install and the relaunch retry.
    NubelUpdatePanel(VarrowAppModel& model, DashboardActions actions, OpenUrl openUrl = {},
                     QWidget* parent = nullptr);
    ~NubelUpdatePanel() override;

    bool showsConsent() const { return m_showsConsent; }
    // The consent alert while it is shown.
    QMessageBox* consentAlert() const { return m_alert; }
    QPushButton* button(const QString& title) const;

protected:
    void build(QBoxLayout* layout) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void addAutomaticUpdateStatus(QBoxLayout* layout);
    void addUpdateAvailable(QBoxLayout* layout, const NubelCheckedUpdate& checked);
    void addUpdateBlocked(QBoxLayout* layout, const NubelCheckedUpdate& checked);
    void addProgressRow(QBoxLayout* layout, const QString& text);
    QPushButton* addButton(QBoxLayout* layout, const QString& title, bool prominent = false);
    void presentConsent();

    // What the card is made from: it is made again only when this changes.
    struct Shown {
        NubelUpdateState state;
        VarrowNubelAutomaticScheduler::ProvisioningState scheduler;
        std::optional<bool> automaticUpdates; // the preferences, when loaded
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;

    VarrowAppModel& m_model;
    DashboardActions m_actions;
    OpenUrl m_openUrl;
    bool m_showsConsent = false;
    QPointer<QMessageBox> m_alert;
    std::optional<Shown> m_shown;
};

} // namespace varrow
