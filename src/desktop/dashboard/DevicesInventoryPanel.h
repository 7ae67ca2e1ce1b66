#pragma once

#include "core/hosted/HostedDevice.h"
#include "desktop/dashboard/DashboardViews.h"
#include "desktop/ui/KeyedRows.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFrame>
#include <QList>

#include <functional>
#include <optional>

class QPushButton;

namespace varrow {

class VarrowAppModel;

// One enrolled device as the hosted service reports it.
class HostedDeviceRow : public QFrame {
    Q_OBJECT
public:
    explicit HostedDeviceRow(const HostedDevice& device, QWidget* parent = nullptr);

    const HostedDevice& device() const { return m_device; }
    QString healthLabel() const;
    QColor healthColor() const;
    QString healthSymbol() const;
    // A service timestamp (with or without fractional seconds) as an abbreviated local date and
    // short time; any other text unchanged.
    static QString short_(const QString& timestamp);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HostedDevice m_device;
};

// The content of the Devices page: every device of the account, from values given at
// construction. It holds no state of its own.
class DevicesInventoryPanel : public QWidget {
    Q_OBJECT
public:
    using Refresh = std::function<QCoro::Task<void>()>;

    DevicesInventoryPanel(QList<HostedDevice> devices, bool degraded,
                          std::optional<QDateTime> loadedAt, bool lifecyclePaired,
                          Refresh onRefresh, QWidget* parent = nullptr);

    QPushButton* refreshButton() const { return m_refresh; }
    // The device rows, in the order shown.
    QList<HostedDeviceRow*> rows() const;
    // Shows a later load time in place (the panel was made with one).
    void setLoadedAt(const QDateTime& loadedAt);
    // Shows a changed list of a paired computer in place: each device keeps its row while it is
    // listed and unchanged. Not for a change between no devices and some.
    void setDevices(const QList<HostedDevice>& devices);

    // "Updated " and the time in the locale's standard time style (with seconds).
    static QString updatedText(const QDateTime& loadedAt);

private:
    QPushButton* m_refresh = nullptr;
    QLabel* m_updated = nullptr;
    std::optional<ui::KeyedRows<HostedDevice>> m_rows;
};

// The Devices page: the panel over the model's published devices, made again when they change. Each
// time the page is made (the section is shown) it asks for an unforced refresh; "Refresh" asks
// for a forced one.
class DevicesPage : public ui::RebuildingView {
    Q_OBJECT
public:
    explicit DevicesPage(VarrowAppModel& model, QWidget* parent = nullptr);

    DevicesInventoryPanel* panel() const { return m_panel; }

protected:
    void build(QBoxLayout* layout) override;

private:
    // What the panel is made from; a later load time and a changed list of devices (some listed
    // before and after) are shown in place.
    struct Shown {
        bool anyDevice = false;
        bool degraded = false;
        bool loaded = false;
        bool paired = false;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    void follow();

    VarrowAppModel& m_model;
    DevicesInventoryPanel* m_panel = nullptr;
    std::optional<Shown> m_shown;
};

} // namespace varrow
