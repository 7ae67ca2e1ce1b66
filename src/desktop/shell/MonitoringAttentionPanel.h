#pragma once

#include "core/local/MonitoringRecords.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QPushButton;

namespace varrow {

class VarrowAppModel;

// One monitoring observation that needs a look: its summary, "Investigate with Varrow" (which
// acknowledges it and then opens the published GPT link) and "Not now" (which only acknowledges
// it). The panel leaves the column once the coordinator no longer reports the observation.
class MonitoringAttentionPanel : public QWidget {
    Q_OBJECT
public:
    MonitoringAttentionPanel(VarrowAppModel& model, MonitoringObservation observation,
                             std::function<void(const QUrl&)> openURL, QWidget* parent = nullptr);

    QPushButton* investigateButton() const { return m_investigate; }
    QPushButton* notNowButton() const { return m_notNow; }

private:
    QPushButton* m_investigate;
    QPushButton* m_notNow;
};

} // namespace varrow
