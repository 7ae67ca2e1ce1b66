#pragma once

#include "desktop/dashboard/DashboardViews.h"

#include <QColor>
#include <QDateTime>
#include <QString>

#include <functional>

namespace varrow {

class VarrowAppModel;

// The symbol and colour of an emergency invocation's state (exact comparison).
QString invocationStateIcon(const QString& state);
QColor invocationStateColor(const QString& state);
// "network.block_ip" -> "Network Block Ip": dots and underscores become single spaces between
// words capitalised one by one.
QString emergencyCapabilityName(const QString& capabilityID);

// The body of the "Activity" component: one card with a one-sentence summary of the local
// services, the most recent security events, the emergency authorities and their recent uses.
// It only reads the model and has no controls.
class ActivityPanel : public ui::RebuildingView {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int maximumEvents = 20;
    static constexpr int maximumAuthorities = 5;
    static constexpr int maximumInvocations = 8;

    // `now` dates the relative dates (the current time by default).
    explicit ActivityPanel(VarrowAppModel& model, Clock now = {}, QWidget* parent = nullptr);

    static QString activitySummary(const VarrowAppModel& model);

protected:
    void build(QBoxLayout* layout) override;
    void paintEvent(QPaintEvent* event) override;

private:
    VarrowAppModel& m_model;
    Clock m_now;
};

} // namespace varrow
