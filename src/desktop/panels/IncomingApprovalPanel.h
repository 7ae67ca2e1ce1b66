#pragma once

#include "core/domain/ControlRequest.h"
#include "desktop/ui/Card.h"

#include <QDateTime>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

class DelegatedApprovalRequestCard;

// The user's answer to one request the bridge delivered for this computer: who asks, the code to
// compare, what is asked for and until when, and the three answers. The request is a copy taken
// when the panel is built; the panel goes away when the coordinator drops the request.
class IncomingApprovalPanel : public ui::Card {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    IncomingApprovalPanel(VarrowAppModel& model, IncomingControlRequest request,
                          QWidget* parent = nullptr);
    // With the time the countdown reads (tests pass a fixed one).
    IncomingApprovalPanel(VarrowAppModel& model, IncomingControlRequest request, Clock clock,
                          QWidget* parent = nullptr);

    const IncomingControlRequest& request() const { return m_request; }
    CapabilityGrantDuration grantDuration() const { return m_grantDuration; }
    CapabilityGrantActionConsentCadence actionConsentCadence() const
    {
        return m_actionConsentCadence;
    }
    bool delegatedDetailsExpanded() const { return m_delegatedDetailsExpanded; }

    // The controls, for the window and tests; absent ones are null.
    QPushButton* approveButton() const { return m_approve; }
    QPushButton* dismissButton() const { return m_dismiss; }
    QPushButton* denyButton() const { return m_deny; }
    QComboBox* durationPicker() const { return m_durationPicker; }
    QComboBox* cadencePicker() const { return m_cadencePicker; }
    DelegatedApprovalRequestCard* delegatedCard() const { return m_delegatedCard; }

    // Texts, pure functions of the request and the choices.
    static QString title(ControlRequestKind kind);
    static QString symbol(ControlRequestKind kind);
    static QString approveTitle(ControlRequestKind kind);
    static QString detail(const IncomingControlRequest& request);
    static QString capabilityName(const QString& scope);
    static QString durationLabel(CapabilityGrantDuration duration,
                                 const std::optional<RequestedCapabilityGrant>& grant);
    static QString durableGrantLabel(const std::optional<RequestedCapabilityGrant>& grant);
    static QString permissionDurationDetail(CapabilityGrantDuration duration,
                                            const std::optional<RequestedCapabilityGrant>& grant);
    static QString cadenceDetail(CapabilityGrantActionConsentCadence cadence);
    static QString requestedForText(qint64 expiresInSeconds);
    static QString expiryText(const QDateTime& expiresAt, const QDateTime& now);
    static CapabilityGrantDuration initialGrantDuration(const IncomingControlRequest& request);

    // What each answer sends besides the request: decision, duration, lifetime, cadence.
    struct Answer {
        ControlRequestDecision decision;
        std::optional<CapabilityGrantDuration> grantDuration;
        std::optional<qint64> grantTtlSeconds;
        std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence;
        bool operator==(const Answer&) const = default;
    };
    Answer answer(ControlRequestDecision decision) const;

private:
    void buildGrantSection(const RequestedCapabilityGrant& grant);
    void showChoices();
    void tick();
    void send(ControlRequestDecision decision);

    VarrowAppModel& m_model;
    IncomingControlRequest m_request;
    Clock m_clock;
    CapabilityGrantDuration m_grantDuration;
    CapabilityGrantActionConsentCadence m_actionConsentCadence =
        CapabilityGrantActionConsentCadence::perAction;
    bool m_delegatedDetailsExpanded = true;

    DelegatedApprovalRequestCard* m_delegatedCard = nullptr;
    QComboBox* m_durationPicker = nullptr;
    QLabel* m_durationDetail = nullptr;
    QComboBox* m_cadencePicker = nullptr;
    QLabel* m_cadenceDetail = nullptr;
    QLabel* m_expiry = nullptr;
    QPushButton* m_approve = nullptr;
    QPushButton* m_dismiss = nullptr;
    QPushButton* m_deny = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace varrow::panels
