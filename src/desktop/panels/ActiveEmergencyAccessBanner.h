#pragma once

#include "core/domain/EmergencyAuthority.h"
#include "desktop/panels/PanelSupport.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;

namespace varrow::panels {

class CoordinatorActions;

// Live temporary emergency authority: what kind, how long it has left, how wide it is and which
// receipt stands behind it, with a stop button. One per active authority; fixed for its life.
class ActiveEmergencyAccessBanner : public QWidget {
    Q_OBJECT
public:
    ActiveEmergencyAccessBanner(std::shared_ptr<CoordinatorActions> actions,
                                EmergencyAuthority authority, Clock clock = systemClock(),
                                QWidget* parent = nullptr);

    const EmergencyAuthority& authority() const { return m_authority; }

    static QString bannerTitle(EmergencyAccessMode mode);
    // "Assisted response on this computer • 29:59 remaining"
    static QString countdownLine(const EmergencyAuthority& authority, const QDateTime& now);
    // "2 exact permissions • receipt 0123456789ab…"
    static QString scopeLine(const EmergencyAuthority& authority);

    QPushButton* stopButton() const { return m_stop; }
    // Redraws the countdown now (the timer does it every second).
    void tick();

private:
    std::shared_ptr<CoordinatorActions> m_actions;
    EmergencyAuthority m_authority;
    Clock m_clock;
    QLabel* m_countdown;
    QPushButton* m_stop;
    QTimer* m_timer;
};

} // namespace varrow::panels
