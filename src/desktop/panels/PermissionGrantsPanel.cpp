#include "desktop/panels/PermissionGrantsPanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Formatters.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace varrow::panels {

namespace {

const QString readOnlyBundle = QStringLiteral("read_only_security");

bool isReadOnly(const CapabilityGrantRecord& grant)
{
    return grant.bundleID && *grant.bundleID == readOnlyBundle;
}

// Scopes whose tools change something on this computer.
bool makesChanges(const QString& scope)
{
    return scope == QLatin1String("file_mode_owner_only") ||
           scope == QLatin1String("macos_firewall_set");
}

QCoro::Task<void> revoke(VarrowAppModel& model, CapabilityGrantRecord grant)
{
    co_await model.revokeCapabilityGrant(std::move(grant));
}

} // namespace

PermissionGrantsPanel::PermissionGrantsPanel(VarrowAppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("PermissionGrantsPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    QLabel* explanation = ui::makeLabel(
        QStringLiteral(
            "These apply only to this accepted ChatGPT connection and this computer. Revoke "
            "one any time. Each permission shows whether changes ask again."),
        ui::TextStyle::callout, ui::colors::secondary());
    explanation->setObjectName(QStringLiteral("explanation"));
    header->addWidget(explanation, 1, Qt::AlignVCenter);
    m_counter = ui::makeLabel(QString(), ui::font(ui::TextStyle::caption, QFont::DemiBold),
                              ui::colors::secondary(), ui::Wrap::singleLine);
    m_counter->setObjectName(QStringLiteral("counter"));
    header->addWidget(m_counter, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_empty = ui::makeLabel(QStringLiteral("No remembered permissions. Varrow will show a "
                                           "Permission request when it needs a new security-check "
                                           "category."),
                            ui::TextStyle::callout, ui::colors::secondary());
    m_empty->setObjectName(QStringLiteral("emptyState"));
    column->addWidget(m_empty);

    m_rows = new QVBoxLayout;
    m_rows->setSpacing(12);
    column->addLayout(m_rows);

    auto* refresher = new ui::CoalescedRefresh([this] { refresh(); }, this);
    refresher->watch(&m_model, &VarrowAppModel::changed);
    refresh();
}

QList<CapabilityGrantRecord> PermissionGrantsPanel::activeGrants() const
{
    return activeGrants(m_model.capabilityGrants());
}

QList<CapabilityGrantRecord>
PermissionGrantsPanel::activeGrants(const QList<CapabilityGrantRecord>& grants)
{
    QList<CapabilityGrantRecord> active;
    for (const CapabilityGrantRecord& grant : grants) {
        if (grant.state == QLatin1String("active")) {
            active.append(grant);
        }
    }
    return active;
}

QString PermissionGrantsPanel::durationText(const CapabilityGrantRecord& grant)
{
    switch (grant.duration) {
    case CapabilityGrantDuration::once: return QStringLiteral("One check remaining");
    case CapabilityGrantDuration::untilRevoked:
        return QStringLiteral("Allowed until you revoke it");
    case CapabilityGrantDuration::oneHour:
    case CapabilityGrantDuration::timeBound:
        if (grant.expiresAt) {
            return QStringLiteral("Expires ") + ui::format::abbreviatedDateTime(*grant.expiresAt);
        }
        return QStringLiteral("Bounded permission");
    }
    return QStringLiteral("Bounded permission");
}

QString PermissionGrantsPanel::consentText(const CapabilityGrantRecord& grant)
{
    if (grant.actionConsentCadence == CapabilityGrantActionConsentCadence::grantWindow) {
        return QStringLiteral("Changes are covered by this permission");
    }
    if (std::any_of(grant.scopes.cbegin(), grant.scopes.cend(), makesChanges)) {
        return QStringLiteral("Changes ask each time");
    }
    return {};
}

QString PermissionGrantsPanel::scopeCountText(qsizetype count)
{
    return QString::asprintf("%lld", static_cast<long long>(count)) +
           QStringLiteral(" scoped check") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString PermissionGrantsPanel::countText(qsizetype count)
{
    return QString::asprintf("%lld", static_cast<long long>(count)) + QStringLiteral(" active");
}

QWidget* PermissionGrantsPanel::row(const QString& grantID) const
{
    return findChild<QWidget*>(QStringLiteral("grant: ") + grantID);
}

void PermissionGrantsPanel::refresh()
{
    const QList<CapabilityGrantRecord> active = activeGrants();
    m_counter->setText(countText(active.size()));
    ui::styleLabel(m_counter, ui::font(ui::TextStyle::caption, QFont::DemiBold),
                   active.isEmpty() ? ui::colors::secondary() : ui::colors::green());
    m_empty->setVisible(active.isEmpty());
    if (m_rowsBuilt && active == m_shown) {
        return;
    }
    m_rowsBuilt = true;
    m_shown = active;
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Later: a click on this row's button may still be on its way.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const CapabilityGrantRecord& grant : active) {
        m_rows->addWidget(makeRow(grant));
    }
}

QWidget* PermissionGrantsPanel::makeRow(const CapabilityGrantRecord& grant)
{
    ui::CardStyle style = ui::CardStyle::neutral(0.035, 0, 10, 10);
    style.outline.reset();
    style.spacing = 0;
    auto* card = new ui::Card(style);
    card->setObjectName(QStringLiteral("grant: ") + grant.grantID);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    card->column()->addLayout(row);

    const bool readOnly = isReadOnly(grant);
    const QString symbol =
        readOnly ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("key.horizontal");
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("symbol"));
    icon->setProperty("symbol", symbol);
    icon->setPixmap(ui::symbolPixmap(symbol, ui::colors::green(), 16));
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    QLabel* title = ui::makeLabel(readOnly ? QStringLiteral("Read-only security checks")
                                           : QStringLiteral("Approved Varrow permission"),
                                  ui::font(ui::TextStyle::subheadline, QFont::DemiBold));
    title->setObjectName(QStringLiteral("title"));
    texts->addWidget(title);
    QLabel* duration =
        ui::makeLabel(durationText(grant), ui::TextStyle::caption, ui::colors::secondary());
    duration->setObjectName(QStringLiteral("duration"));
    texts->addWidget(duration);
    if (const QString consent = consentText(grant); !consent.isEmpty()) {
        const bool window =
            grant.actionConsentCadence == CapabilityGrantActionConsentCadence::grantWindow;
        QLabel* consentLabel =
            ui::makeLabel(consent, ui::font(ui::TextStyle::caption2, QFont::DemiBold),
                          window ? ui::colors::orange() : ui::colors::secondary());
        consentLabel->setObjectName(QStringLiteral("consent"));
        texts->addWidget(consentLabel);
    }
    QLabel* scopes = ui::makeLabel(scopeCountText(grant.scopes.size()), ui::TextStyle::caption2,
                                   ui::colors::secondary());
    scopes->setObjectName(QStringLiteral("scopeCount"));
    texts->addWidget(scopes);
    row->addLayout(texts, 1);

    QPushButton* revokeButton = ui::makeButton(QStringLiteral("Revoke"));
    revokeButton->setObjectName(QStringLiteral("revoke"));
    // The destructive role: the title in red.
    ui::setTitleColor(revokeButton, ui::colors::red());
    row->addWidget(revokeButton, 0, Qt::AlignTop);
    VarrowAppModel* model = &m_model;
    connect(revokeButton, &QPushButton::clicked, this, [model, grant] {
        auto work = [model, grant] { return revoke(*model, grant); };
        ui::startTask(std::move(work));
    });
    return card;
}

} // namespace varrow::panels
