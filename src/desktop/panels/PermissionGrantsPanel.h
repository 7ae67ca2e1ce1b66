#pragma once

#include "core/domain/HostedReceipts.h"

#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace varrow {
class VarrowAppModel;
}

namespace varrow::panels {

// The remembered permissions of this computer that are in force, what each covers and for how long,
// with a "Revoke" button each. Shows the coordinator's list as it is published; keeps nothing.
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
    QWidget* makeRow(const CapabilityGrantRecord& grant);

    VarrowAppModel& m_model;
    QLabel* m_counter;
    QLabel* m_empty;
    QVBoxLayout* m_rows;
    // The rows shown, so that an unrelated change of the coordinator keeps them.
    QList<CapabilityGrantRecord> m_shown;
    bool m_rowsBuilt = false;
};

} // namespace varrow::panels
