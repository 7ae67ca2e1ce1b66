#pragma once

#include "core/domain/ControlRequest.h"
#include "core/domain/EmergencyAuthority.h"
#include "core/local/MonitoringRecords.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace varrow {

class VarrowAppModel;

namespace ui {
class CoalescedRefresh;
}

// The panels the column of priority panels is made of, one maker per kind. Each panel reads the
// coordinator and calls its actions itself.
struct PriorityPanelMakers {
    using OpenURL = std::function<void(const QUrl&)>;

    std::function<QWidget*(VarrowAppModel&)> dangerousModeBanner;
    std::function<QWidget*(VarrowAppModel&, const EmergencyAuthorityRequest&)> emergencyConsent;
    std::function<QWidget*(VarrowAppModel&, const EmergencyAuthority&)> activeEmergencyBanner;
    std::function<QWidget*(VarrowAppModel&, const IncomingControlRequest&)> incomingApproval;
    std::function<QWidget*(VarrowAppModel&, const MonitoringObservation&, OpenURL)>
        monitoringAttention;

    // The program's own panels. The banner, consent, authority and approval panels are the
    // desktop panels' own; where one is not part of the program yet, a plain card names the item
    // so that it is never silently missing.
    static PriorityPanelMakers standard();
};

// Everything that needs the user now, above the page of every section, top to bottom: the
// Dangerous Mode banner, the first pending emergency request, one banner per active emergency
// authority (soonest expiry first), the first pending control request and the first pending
// monitoring observation. Each panel stays while its item does; a new item gets a fresh panel.
// Hidden while empty. In a static preview the panels are drawn but take no pointer events.
class PriorityPanels : public QWidget {
    Q_OBJECT
public:
    PriorityPanels(VarrowAppModel& model, bool interactionsEnabled, PriorityPanelMakers makers,
                   PriorityPanelMakers::OpenURL openURL, QWidget* parent = nullptr);

    // The identities of the shown panels, in order ("dangerous-mode", "emergency-request:<id>",
    // "emergency-authority:<id>", "control-request:<id>", "monitoring:<id>").
    QStringList panelKeys() const;
    QList<QWidget*> panels() const;

    // Runs a pending refresh now (tests).
    void refresh();

private:
    struct Slot {
        QString key;
        QPointer<QWidget> widget;
    };

    VarrowAppModel& m_model;
    bool m_interactionsEnabled;
    PriorityPanelMakers m_makers;
    PriorityPanelMakers::OpenURL m_openURL;
    ui::CoalescedRefresh* m_refresh;
    QVBoxLayout* m_column;
    QList<Slot> m_slots;
};

} // namespace varrow
