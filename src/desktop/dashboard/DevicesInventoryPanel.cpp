/*
 * Shows the hosted service's list of enrolled devices in three layers. HostedDeviceRow draws one
 * device as a rounded face with its name, health, role line, release and times.
 * DevicesInventoryPanel lays out the heading, a Refresh button, the load time, a failure notice
 * and the rows, which a KeyedRows keyed by deviceId keeps so that setDevices can change the list
 * in place. DevicesPage is a RebuildingView over VarrowAppModel: on each model change it compares
 * four flags with those taken at the last build and either rebuilds the panel or hands it the new
 * list and load time.
 */
#include "desktop/dashboard/DevicesInventoryPanel.h"

#include "base/Iso8601.h"
#include "core/app/VarrowAppModel.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Formatters.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Tasks.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace varrow {

namespace {

namespace colors = ui::colors;

// Gives each secondary text an object name, so that a label can be found by name once the panel is
// built.
QLabel* secondary(const QString& text, ui::TextStyle style, const QString& name)
{
    auto* label = ui::makeLabel(text, style, colors::secondary());
    label->setObjectName(name);
    return label;
}

// The model is held through a QPointer: if it is gone by the time the task runs, nothing is
// requested and the task simply ends.
QCoro::Task<void> refreshDevices(QPointer<VarrowAppModel> model, bool force)
{
    if (model) {
        co_await model->refreshDevices(force);
    }
}

} // namespace

// ---- Row ---------------------------------------------------------------------------------------

HostedDeviceRow::HostedDeviceRow(const HostedDevice& device, QWidget* parent)
    : QFrame(parent)
    , m_device(device)
{
    setObjectName(QStringLiteral("hostedDeviceRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);

    auto* top = new QHBoxLayout;
    top->addWidget(
        new ui::SymbolView(QStringLiteral("desktopcomputer"), colors::secondary(), 15, this));
    // A device without a display label shows its display name instead.
    auto* name = ui::makeLabel(device.displayLabel.value_or(device.displayName),
                               ui::TextStyle::headline, colors::primary(), ui::Wrap::wrap, this);
    name->setObjectName(QStringLiteral("hostedDeviceRow.name"));
    top->addWidget(name, 1);
    auto* health = new ui::SymbolLabel(healthLabel(), healthSymbol(), healthColor(),
                                       ui::font(ui::TextStyle::caption, QFont::Medium), this);
    health->setObjectName(QStringLiteral("hostedDeviceRow.health"));
    top->addWidget(health);
    column->addLayout(top);

    const QString separator = QStringLiteral(" \u00B7 ");
    // Joins three parts with a middle dot; a device with no proRole reads as "managed", e.g.
    // profile "standard" and status "active" give "standard · managed · active".
    column->addWidget(secondary(device.profile + separator +
                                    device.proRole.value_or(QStringLiteral("managed")) + separator +
                                    device.status,
                                ui::TextStyle::caption, QStringLiteral("hostedDeviceRow.role")));
    // Release and last evidence need a monitoring report that carries them; each line is left out
    // otherwise.
    if (device.monitoring && device.monitoring->release) {
        column->addWidget(secondary(QStringLiteral("Release ") + *device.monitoring->release,
                                    ui::TextStyle::caption,
                                    QStringLiteral("hostedDeviceRow.release")));
    }
    if (device.monitoring && device.monitoring->observedAt) {
        column->addWidget(
            secondary(QStringLiteral("Last evidence ") + short_(*device.monitoring->observedAt),
                      ui::TextStyle::caption2, QStringLiteral("hostedDeviceRow.evidence")));
    }
    if (device.lastSeenAt) {
        column->addWidget(secondary(QStringLiteral("Last contact ") + short_(*device.lastSeenAt),
                                    ui::TextStyle::caption2,
                                    QStringLiteral("hostedDeviceRow.contact")));
    }
}

// Only the three known health states get their own wording; any other state, the empty one
// included, reads "Unknown". A device with no monitoring report at all gets a separate label.
QString HostedDeviceRow::healthLabel() const
{
    if (!m_device.monitoring) {
        return QStringLiteral("No monitoring reported");
    }
    const auto& state = m_device.monitoring->healthState;
    if (state == QStringLiteral("fresh")) {
        return QStringLiteral("Monitoring current");
    }
    if (state == QStringLiteral("stale")) {
        return QStringLiteral("Monitoring stale");
    }
    if (state == QStringLiteral("unavailable")) {
        return QStringLiteral("Not reporting");
    }
    return QStringLiteral("Unknown");
}

// Only "fresh" is green; every other reported state, unknown ones included, is orange, and no
// report at all is the secondary colour.
QColor HostedDeviceRow::healthColor() const
{
    if (!m_device.monitoring) {
        return colors::secondary();
    }
    return m_device.monitoring->healthState == QStringLiteral("fresh") ? colors::green()
                                                                       : colors::orange();
}

QString HostedDeviceRow::healthSymbol() const
{
    // Unlike the colour, the symbol has only two cases: a device without monitoring gets the same
    // warning shield as a stale one.
    return m_device.monitoring && m_device.monitoring->healthState == QStringLiteral("fresh")
               ? QStringLiteral("checkmark.shield.fill")
               : QStringLiteral("exclamationmark.shield");
}

QString HostedDeviceRow::short_(const QString& timestamp)
{
    // Fractional seconds are accepted, so both "…T10:00:00Z" and "…T10:00:00.123Z" parse; text
    // that does not parse is shown as it came.
    const auto date = iso8601::parse(timestamp, iso8601::Fraction::allowed);
    return date ? ui::format::abbreviatedDateTime(*date) : timestamp;
}

void HostedDeviceRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The row paints only this face (radius 10, primary at 4 % opacity) and no base-class frame.
    ui::paintRoundedFace(&painter, rect(), 10, ui::withOpacity(colors::primary(), 0.04));
}

// ---- Panel -------------------------------------------------------------------------------------

DevicesInventoryPanel::DevicesInventoryPanel(QList<HostedDevice> devices, bool degraded,
                                             std::optional<QDateTime> loadedAt,
                                             bool lifecyclePaired, Refresh onRefresh,
                                             QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("devicesInventoryPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* title =
        ui::makeLabel(QStringLiteral("Devices"), ui::font(ui::TextStyle::title2, QFont::DemiBold));
    title->setObjectName(QStringLiteral("devices.title"));
    header->addWidget(title);
    header->addWidget(secondary(
        QStringLiteral("See every enrolled machine in your Varrow account, whether its monitoring "
                       "is current, and what it is running. The hosted service is the only source "
                       "for this list."),
        ui::TextStyle::callout, QStringLiteral("devices.detail")));
    column->addLayout(header);

    // An unpaired computer gets only the sign-in prompt: the early return leaves m_refresh and
    // m_updated null and m_rows empty, so setDevices and setLoadedAt then do nothing.
    if (!lifecyclePaired) {
        auto* signIn = new ui::SymbolLabel(
            QStringLiteral("Sign in and pair this computer to see your account's devices."),
            QStringLiteral("person.crop.circle.badge.exclamationmark"), colors::secondary(),
            ui::font(ui::TextStyle::callout), this);
        signIn->setObjectName(QStringLiteral("devices.signIn"));
        column->addWidget(signIn);
        column->addStretch(1);
        return;
    }

    auto* status = new QHBoxLayout;
    m_refresh =
        new QPushButton(ui::symbolIcon(QStringLiteral("arrow.clockwise"), colors::primary(), 14, 5),
                        QStringLiteral("Refresh"), this);
    ui::styleButton(m_refresh, ui::ButtonStyle::bordered);
    m_refresh->setIconSize(QSize(19, 14));
    m_refresh->setObjectName(QStringLiteral("devices.refresh"));
    // onRefresh is copied into the slot and started as a task on each click, so a second click
    // while one refresh runs starts another.
    connect(m_refresh, &QPushButton::clicked, this,
            [onRefresh] { ui::startTask([onRefresh] { return onRefresh(); }); });
    status->addWidget(m_refresh);
    // The load-time label exists only when a time was given; setLoadedAt can change it but never
    // add it, which is why the page rebuilds when the time first appears.
    if (loadedAt) {
        m_updated = secondary(updatedText(*loadedAt), ui::TextStyle::caption,
                              QStringLiteral("devices.updated"));
        status->addWidget(m_updated);
    }
    if (degraded) {
        auto* failure = new ui::SymbolLabel(
            QStringLiteral("Last refresh failed; showing the previous projection"),
            QStringLiteral("exclamationmark.triangle"), colors::orange(),
            ui::font(ui::TextStyle::caption), this);
        failure->setObjectName(QStringLiteral("devices.degraded"));
        status->addWidget(failure);
    }
    status->addStretch(1);
    column->addLayout(status);

    // With no devices there is no KeyedRows, so a later setDevices shows nothing; the page
    // rebuilds instead when the list turns non-empty.
    if (devices.isEmpty()) {
        auto* empty =
            new ui::SymbolLabel(QStringLiteral("No paired devices are visible yet."),
                                QStringLiteral("questionmark.circle"), colors::secondary(),
                                ui::font(ui::TextStyle::callout), this);
        empty->setObjectName(QStringLiteral("devices.empty"));
        column->addWidget(empty);
    } else {
        auto* rows = new ui::RowsLayout(column->spacing());
        column->addLayout(rows);
        // Rows are matched by deviceId: show() keeps the row of each listed id and builds the
        // others with HostedDeviceRow.
        m_rows.emplace(
            rows, [](const HostedDevice& device) { return device.deviceId; },
            [](const HostedDevice& device) { return new HostedDeviceRow(device); });
        m_rows->show(devices);
    }
    column->addWidget(secondary(QStringLiteral("Absence from this list means a device never "
                                               "enrolled in this account \u2014 not that it is "
                                               "protected or unhealthy."),
                                ui::TextStyle::caption, QStringLiteral("devices.absence")));
    column->addStretch(1);
}

// The cast holds because the factory above makes nothing but HostedDeviceRow; an empty or unpaired
// panel returns an empty list.
QList<HostedDeviceRow*> DevicesInventoryPanel::rows() const
{
    QList<HostedDeviceRow*> shown;
    if (m_rows) {
        for (QWidget* row : m_rows->rows()) {
            shown.append(static_cast<HostedDeviceRow*>(row));
        }
    }
    return shown;
}

void DevicesInventoryPanel::setDevices(const QList<HostedDevice>& devices)
{
    if (m_rows) {
        m_rows->show(devices);
    }
}

void DevicesInventoryPanel::setLoadedAt(const QDateTime& loadedAt)
{
    if (m_updated) {
        m_updated->setText(updatedText(loadedAt));
    }
}

QString DevicesInventoryPanel::updatedText(const QDateTime& loadedAt)
{
    const QLocale locale;
    // The standard time style: hours, minutes and seconds, without a time zone.
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Removes every run of "t" (the time-zone field) with the whitespace before it, e.g. "HH:mm:ss
    // t" becomes "HH:mm:ss".
    format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    return QStringLiteral("Updated ") +
           locale.toString(loadedAt.toLocalTime().time(), format.trimmed());
}

// ---- Page --------------------------------------------------------------------------------------

DevicesPage::DevicesPage(VarrowAppModel& model, QWidget* parent)
    : RebuildingView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("devicesContent"));
    // Both signals go to follow(), which decides between a rebuild and an in-place update.
    connect(&model, &VarrowAppModel::changed, this, &DevicesPage::follow);
    connect(&model, &VarrowAppModel::hostedDevicesLoadedAtChanged, this, &DevicesPage::follow);
    // Built synchronously, so m_shown and m_panel are set before any signal reaches follow().
    rebuild();
    // The page's own refresh, each time it is made; it does not start once the page is gone.
    QPointer<DevicesPage> page(this);
    QPointer<VarrowAppModel> target(&model);
    ui::startTask([page, target]() -> QCoro::Task<void> {
        if (!page) {
            // An already finished task is returned because startTask expects a task either way.
            return []() -> QCoro::Task<void> { co_return; }();
        }
        return refreshDevices(target, false);
    });
}

// The four flags that shape the panel's layout: any device, degraded, a load time present, and
// paired.
DevicesPage::Shown DevicesPage::shown() const
{
    return {!m_model.hostedDevices().isEmpty(), m_model.hostedDevicesDegraded(),
            m_model.hostedDevicesLoadedAt().has_value(),
            m_model.lifecycle().kind() == LifecycleState::Kind::paired};
}

// A change in any flag rebuilds, e.g. the list going from empty to one device flips anyDevice;
// otherwise the list and time are passed to the existing panel so rows keep their widgets.
void DevicesPage::follow()
{
    if (shown() != m_shown) {
        scheduleRebuild();
        return;
    }
    if (m_panel) {
        m_panel->setDevices(m_model.hostedDevices());
        // The flags matched, so a load time is present here exactly when the panel was built with
        // one.
        if (m_model.hostedDevicesLoadedAt()) {
            m_panel->setLoadedAt(*m_model.hostedDevicesLoadedAt());
        }
    }
}

void DevicesPage::build(QBoxLayout* layout)
{
    // Recorded before the panel is made, so follow() compares against what this panel was built
    // from.
    m_shown = shown();
    QPointer<VarrowAppModel> model(&m_model);
    m_panel = new DevicesInventoryPanel(m_model.hostedDevices(), m_model.hostedDevicesDegraded(),
                                        m_model.hostedDevicesLoadedAt(),
                                        m_model.lifecycle().kind() == LifecycleState::Kind::paired,
                                        [model] { return refreshDevices(model, true); });
    layout->addWidget(m_panel);
}

} // namespace varrow
