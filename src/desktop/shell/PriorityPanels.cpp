/*
 * Keeps a column of urgent panels in step with the coordinator. On every change, refresh builds
 * the ordered list of items that should show. It reuses the existing panel for each item whose key
 * is unchanged, makes new panels through the injected makers, and deletes panels whose items left.
 * Keys pair the kind with the item's ID, so a panel lasts as long as its item. The makers are
 * passed in, so a caller can swap in other widgets; standard() supplies the program's own.
 */
#include "desktop/shell/PriorityPanels.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/panels/ActiveEmergencyAccessBanner.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/DangerousModeBanner.h"
#include "desktop/panels/EmergencyAccessConsentPanel.h"
#include "desktop/panels/IncomingApprovalPanel.h"
#include "desktop/shell/MonitoringAttentionPanel.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Inert.h"
#include "desktop/ui/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace varrow {

PriorityPanelMakers PriorityPanelMakers::standard()
{
    PriorityPanelMakers makers;
    // Each maker returns a widget with no parent; refresh gives it one.
    makers.dangerousModeBanner = [](VarrowAppModel& model) -> QWidget* {
        return new panels::DangerousModeBanner(panels::coordinatorActions(model));
    };
    makers.emergencyConsent = [](VarrowAppModel& model,
                                 const EmergencyAuthorityRequest& request) -> QWidget* {
        return new panels::EmergencyAccessConsentPanel(model, panels::coordinatorActions(model),
                                                       request);
    };
    makers.activeEmergencyBanner = [](VarrowAppModel& model,
                                      const EmergencyAuthority& authority) -> QWidget* {
        return new panels::ActiveEmergencyAccessBanner(panels::coordinatorActions(model),
                                                       authority);
    };
    makers.incomingApproval = [](VarrowAppModel& model,
                                 const IncomingControlRequest& request) -> QWidget* {
        return new panels::IncomingApprovalPanel(model, request);
    };
    makers.monitoringAttention = [](VarrowAppModel& model, const MonitoringObservation& observation,
                                    OpenURL openURL) -> QWidget* {
        return new MonitoringAttentionPanel(model, observation, std::move(openURL));
    };
    return makers;
}

PriorityPanels::PriorityPanels(VarrowAppModel& model, bool interactionsEnabled,
                               PriorityPanelMakers makers, PriorityPanelMakers::OpenURL openURL,
                               QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_interactionsEnabled(interactionsEnabled)
    , m_makers(std::move(makers))
    , m_openURL(std::move(openURL))
    , m_refresh(new ui::CoalescedRefresh([this] { refresh(); }, this))
{
    setObjectName(QStringLiteral("priorityPanels"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(22);
    // Every changed signal from the model reaches refresh through m_refresh. The direct call below
    // fills the column at once, before any signal arrives.
    m_refresh->watch(&m_model, &VarrowAppModel::changed);
    refresh();
}

QStringList PriorityPanels::panelKeys() const
{
    QStringList keys;
    for (const Slot& slot : m_slots) {
        keys << slot.key;
    }
    return keys;
}

QList<QWidget*> PriorityPanels::panels() const
{
    QList<QWidget*> widgets;
    for (const Slot& slot : m_slots) {
        widgets << slot.widget.data();
    }
    return widgets;
}

void PriorityPanels::refresh()
{
    // What should be shown, in order, each with a maker for when it is new.
    struct Wanted {
        QString key;
        std::function<QWidget*()> make;
    };
    QList<Wanted> wanted;
    VarrowAppModel& model = m_model;
    // The order of these checks is the top-to-bottom order of the column.
    if (model.dangerousModeActive()) {
        wanted.append({QStringLiteral("dangerous-mode"),
                       [this] { return m_makers.dangerousModeBanner(m_model); }});
    }
    if (const std::optional<EmergencyAuthorityRequest> request = model.pendingEmergencyRequest()) {
        // A new request ID gives a new key, so a different request gets a fresh consent panel
        // instead of reusing the previous request's panel.
        wanted.append(
            {QStringLiteral("emergency-request:") + request->requestID,
             [this, request = *request] { return m_makers.emergencyConsent(m_model, request); }});
    }
    for (const EmergencyAuthority& authority : model.activeEmergencyAuthorities()) {
        wanted.append(
            {QStringLiteral("emergency-authority:") + authority.authorityID,
             [this, authority] { return m_makers.activeEmergencyBanner(m_model, authority); }});
    }
    if (const std::optional<IncomingControlRequest> request = model.pendingControlRequest()) {
        wanted.append(
            {QStringLiteral("control-request:") + request->requestID,
             [this, request = *request] { return m_makers.incomingApproval(m_model, request); }});
    }
    if (const std::optional<MonitoringObservation> observation =
            model.pendingMonitoringObservation()) {
        wanted.append({QStringLiteral("monitoring:") + observation->observationID,
                       [this, observation = *observation] {
                           return m_makers.monitoringAttention(m_model, observation, m_openURL);
                       }});
    }

    QList<Slot> next;
    for (const Wanted& item : wanted) {
        QPointer<QWidget> widget;
        // The first slot with the same key and a live widget is claimed and its pointer cleared.
        // So a key listed twice gets a second panel rather than the same widget twice, and a panel
        // destroyed elsewhere (a null QPointer) is made again.
        for (Slot& slot : m_slots) {
            if (slot.key == item.key && slot.widget) {
                widget = slot.widget;
                slot.widget = nullptr; // kept
                break;
            }
        }
        if (!widget) {
            widget = item.make();
            widget->setParent(this);
            // Only new panels are made inert here; a kept panel was made inert when it was
            // created.
            if (!m_interactionsEnabled) {
                // Drawn as usual, but neither clicks nor keys reach it.
                ui::makeInert(widget);
            }
        }
        next.append({item.key, widget});
    }
    // Only unclaimed widgets are still set here, and delete on a cleared slot does nothing.
    // Example: old keys dangerous-mode and control-request:A, new state control-request:B. The
    // banner is kept, B gets a new panel and A's panel is deleted.
    for (const Slot& slot : m_slots) {
        delete slot.widget.data(); // left the column
    }
    m_slots = next;
    // Taking every widget out and adding all of them back in wanted order is what reorders the
    // column. New widgets are not in the layout yet, so removing them changes nothing.
    for (const Slot& slot : m_slots) {
        m_column->removeWidget(slot.widget);
    }
    for (const Slot& slot : m_slots) {
        m_column->addWidget(slot.widget);
        // Qt hides a widget when it gets a new parent, until it is shown again, so each new panel
        // needs this call.
        slot.widget->show();
    }
    // With no items the whole column hides, so it takes no space or spacing on the page.
    setVisible(!m_slots.isEmpty());
}

} // namespace varrow
