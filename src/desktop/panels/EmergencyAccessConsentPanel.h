#pragma once

#include "core/domain/EmergencyAuthority.h"
#include "desktop/panels/PanelSupport.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

class CoordinatorActions;

// The user's answer to one pending request for temporary emergency authority: every term of the
// request, its expiry with a live countdown, an explicit acknowledgement, then approve or deny.
// Built by the main window for the pending request; the request is fixed for its life.
class EmergencyAccessConsentPanel : public QWidget {
    Q_OBJECT
public:
    EmergencyAccessConsentPanel(VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions,
                                EmergencyAuthorityRequest request, Clock clock = systemClock(),
                                QWidget* parent = nullptr);

    const EmergencyAuthorityRequest& request() const { return m_request; }
    bool understands() const { return m_understands; }

    // "At most 3 actions over 15 minutes."
    static QString boundariesSentence(const EmergencyAuthorityRequest& request);
    static QString acknowledgementText(ElevationConsentCadence cadence);
    static QString approveLabel(EmergencyAccessMode mode);
    // "This approval request expires in 5 minutes (5:00).", or once past, "This approval request
    // expired 2 minutes ago."
    static QString expiryText(const QDateTime& expiresAt, const QDateTime& now);

    QPushButton* approveButton() const { return m_approve; }
    QPushButton* denyButton() const { return m_deny; }
    QCheckBox* acknowledgement() const { return m_acknowledgement; }

    // Redraws the countdown line now (the timer does it every second).
    void tick();

private:
    void refresh();

    VarrowAppModel& m_model;
    std::shared_ptr<CoordinatorActions> m_actions;
    EmergencyAuthorityRequest m_request;
    Clock m_clock;
    bool m_understands = false;
    QLabel* m_expiry;
    QCheckBox* m_acknowledgement;
    QPushButton* m_approve;
    QPushButton* m_deny;
    QTimer* m_timer;
};

} // namespace varrow::panels
