#pragma once

#include "core/domain/ControlRequest.h"

#include "desktop/ui/Card.h"
#include <QDateTime>

#include <functional>

class QAbstractButton;
class QLabel;
class QTimer;

namespace varrow::panels {

// The exact binding of a remote (delegated) approval, collapsible, inside the incoming approval
// panel. Whether the details show belongs to the panel: the card starts as the panel says and
// asks the panel to flip it (expandedToggled); the panel answers with setExpanded.
class DelegatedApprovalRequestCard : public ui::Card {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    DelegatedApprovalRequestCard(RequestedDelegatedApproval request, QDateTime requestExpiresAt,
                                 bool isExpanded, Clock clock, QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    QAbstractButton* headerButton() const { return m_header; }
    QWidget* details() const { return m_details; }
    // The value line of the detail row titled `title`; none when the row is not there.
    QLabel* detailValue(const QString& title) const;

    static QString actionTitle(const QString& action);
    // A verification code as shown: whole up to 20 characters, else the first 12, "…" and the
    // last 8.
    static QString shownVerificationCode(const QString& code);
    static QString approvalLifetimeText(qint64 seconds);
    static QString expiryText(const QDateTime& requestExpiresAt, const QDateTime& now);

Q_SIGNALS:
    // The header was clicked: the owner should flip the state to `expanded`.
    void expandedToggled(bool expanded);

private:
    enum class ValueStyle { plain, code, verificationCode };
    void addDetailRow(const QString& title, const QString& value, ValueStyle style);
    void showState();
    void tick();

    RequestedDelegatedApproval m_request;
    QDateTime m_requestExpiresAt;
    bool m_expanded;
    Clock m_clock;
    QAbstractButton* m_header;
    QLabel* m_headerDetail;
    QLabel* m_headerAction;
    QLabel* m_chevron;
    QWidget* m_details;
    QLabel* m_expiry = nullptr;
    QTimer* m_timer;
};

} // namespace varrow::panels
