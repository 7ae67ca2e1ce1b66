#pragma once

#include "core/domain/EmergencyAuthority.h"
#include "core/domain/EmergencyInvocation.h"
#include "core/local/SecurityActivityRecords.h"
#include "desktop/dashboard/DashboardViews.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/KeyedRows.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QTimer;
class QVBoxLayout;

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
// It only reads the model and has no controls. It follows the model in place: each event,
// authority and use keeps its row while it is shown, a change touches only what it changes, and
// the relative dates move on by themselves.
class ActivityPanel : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int maximumEvents = 20;
    static constexpr int maximumAuthorities = 5;
    static constexpr int maximumInvocations = 8;
    static constexpr int summarySymbolSize = 15;
    // The symbols it draws as it is made while the local services are not running, at their
    // sizes.
    static QList<ui::SymbolSize> symbolsDrawn();

    // `now` dates the relative dates (the current time by default).
    explicit ActivityPanel(VarrowAppModel& model, Clock now = {}, QWidget* parent = nullptr);
    ~ActivityPanel() override;

    static QString activitySummary(const VarrowAppModel& model);

    // Shows what the model holds now (otherwise once per turn of the event loop after a change).
    void refresh();
    // Writes the relative dates again for the current time (every 30 seconds by itself).
    void refreshDates();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshNotes(const SecurityEventProjection* activity);

    VarrowAppModel& m_model;
    Clock m_now;
    ui::SymbolView* m_summarySymbol;
    QLabel* m_summary;
    ui::RowsLayout* m_eventLayout;
    QVBoxLayout* m_notes;
    ui::RowsLayout* m_authorityLayout;
    ui::RowsLayout* m_invocationLayout;
    // The coverage note (with its divider) and the truncation note, while shown.
    QWidget* m_coverage = nullptr;
    QLabel* m_truncation = nullptr;
    // Runs while a row shows a date.
    QTimer* m_dateTicker = nullptr;
    ui::KeyedRows<SecurityEvent> m_events;
    ui::KeyedRows<EmergencyAuthority> m_authorities;
    ui::KeyedRows<EmergencyInvocation> m_invocations;
};

} // namespace varrow
