#pragma once

#include "core/domain/HostedReceipts.h"
#include "desktop/ui/KeyedRows.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

// The remembered permissions of this computer that are in force, what each covers and for how long,
// with a "Revoke" button each. Shows the coordinator's list as it is published; keeps nothing but
// its rows, which follow the list in place.
class PermissionGrantsPanel : public QWidget {
    Q_OBJECT
public:
    explicit PermissionGrantsPanel(VarrowAppModel& model, QWidget* parent = nullptr);

    // The grants whose state is exactly "active", in the coordinator's order.
    QList<CapabilityGrantRecord> activeGrants() const;
    static QList<CapabilityGrantRecord> activeGrants(const QList<CapabilityGrantRecord>& grants);

    static QString durationText(const CapabilityGrantRecord& grant);
    // The consent line; empty when the row has none.
    static QString consentText(const CapabilityGrantRecord& grant);
    static QString scopeCountText(qsizetype count);
    static QString countText(qsizetype count);

    QLabel* counter() const { return m_counter; }
    QLabel* emptyState() const { return m_empty; }
    // The row of `grantID`; null when it is not shown.
    QWidget* row(const QString& grantID) const;

private:
    void refresh();

    VarrowAppModel& m_model;
    QLabel* m_counter;
    QLabel* m_empty;
    ui::RowsLayout* m_rowLayout;
    // One row per active grant, kept by its identifier: a change touches only its own row.
    ui::KeyedRows<CapabilityGrantRecord> m_rows;
};

} // namespace varrow::panels
