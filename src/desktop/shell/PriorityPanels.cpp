#include "desktop/shell/PriorityPanels.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/shell/MonitoringAttentionPanel.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace varrow {

namespace {

// A card that names a pending item whose own panel is not part of the program yet.
QWidget* itemCard(const QString& title, const QString& detail, const QColor& tint)
{
    auto* card = new ui::Card(ui::CardStyle::tinted(tint, 0.09, 0.55, 14, 18));
    card->column()->setSpacing(7);
    card->column()->addWidget(ui::makeLabel(title, ui::font(ui::TextStyle::title3, QFont::DemiBold),
                                            ui::colors::primary(), ui::Wrap::wrap, card));
    if (!detail.isEmpty()) {
        QLabel* label = ui::makeLabel(detail, ui::TextStyle::body, ui::colors::secondary(),
                                      ui::Wrap::wrap, card);
        label->setTextFormat(Qt::PlainText);
        card->column()->addWidget(label);
    }
    return card;
}

} // namespace

PriorityPanelMakers PriorityPanelMakers::standard()
{
    PriorityPanelMakers makers;
    makers.dangerousModeBanner = [](VarrowAppModel&) {
        return itemCard(QStringLiteral("Dangerous Mode is on"), QString(), ui::colors::red());
    };
    makers.emergencyConsent = [](VarrowAppModel&, const EmergencyAuthorityRequest& request) {
        return itemCard(QStringLiteral("Emergency access requested"), request.clientLabel,
                        ui::colors::red());
    };
    makers.activeEmergencyBanner = [](VarrowAppModel&, const EmergencyAuthority& authority) {
        return itemCard(title(authority.mode), QString(), ui::colors::red());
    };
    makers.incomingApproval = [](VarrowAppModel&, const IncomingControlRequest& request) {
        return itemCard(QStringLiteral("Request from ") + request.clientLabel, QString(),
                        ui::colors::orange());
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
    if (model.dangerousModeActive()) {
        wanted.append({QStringLiteral("dangerous-mode"),
                       [this] { return m_makers.dangerousModeBanner(m_model); }});
    }
    if (const std::optional<EmergencyAuthorityRequest> request = model.pendingEmergencyRequest()) {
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
            if (!m_interactionsEnabled) {
                // Drawn as usual, but clicks pass through.
                widget->setAttribute(Qt::WA_TransparentForMouseEvents);
                widget->setFocusPolicy(Qt::NoFocus);
            }
        }
        next.append({item.key, widget});
    }
    for (const Slot& slot : m_slots) {
        delete slot.widget.data(); // left the column
    }
    m_slots = next;
    for (const Slot& slot : m_slots) {
        m_column->removeWidget(slot.widget);
    }
    for (const Slot& slot : m_slots) {
        m_column->addWidget(slot.widget);
        slot.widget->show();
    }
    setVisible(!m_slots.isEmpty());
}

} // namespace varrow
