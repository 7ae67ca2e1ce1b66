/*
 * Shows the capability grants whose state is "active", one card each with a Revoke button, under a
 * counter and an empty-state line. refresh runs at construction and through a CoalescedRefresh on
 * the model's changed signal, and it hands the active list to a KeyedRows keyed by grant id. The
 * lambdas given to KeyedRows build a GrantRow from a grant or pass a newer grant to an existing
 * row through showGrant. GrantRow keeps a copy of the grant it last showed and touches a label
 * only when its text or colour differs. Revoke sends that copy to the model's
 * revokeCapabilityGrant in a background task. The static text helpers hold the wording rules and
 * need no panel instance.
 */
#include "desktop/panels/PermissionGrantsPanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Formatters.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/KeyedRows.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace varrow::panels {

namespace {

// The bundle id that marks a grant as the read-only kind and picks the shield symbol and title in
// showGrant.
const QString readOnlyBundle = QStringLiteral("read_only_security");

// A grant without a bundle id is never read-only.
bool isReadOnly(const CapabilityGrantRecord& grant)
{
    return grant.bundleID && *grant.bundleID == readOnlyBundle;
}

// Scopes whose tools change something on this computer.
bool makesChanges(const QString& scope)
{
    // Exactly these two scope names count. Any other scope is treated as not making changes, and
    // consentText relies on this test.
    return scope == QLatin1String("file_mode_owner_only") ||
           scope == QLatin1String("macos_firewall_set");
}

// The grant is taken by value, so the coroutine owns its copy across the co_await. The model is a
// reference and must outlive the task.
QCoro::Task<void> revoke(VarrowAppModel& model, CapabilityGrantRecord grant)
{
    co_await model.revokeCapabilityGrant(std::move(grant));
}

ui::CardStyle rowStyle()
{
    // A neutral fill with the outline removed and no spacing between the card's column items.
    ui::CardStyle style = ui::CardStyle::neutral(0.035, 0, 10, 10);
    style.outline.reset();
    style.spacing = 0;
    return style;
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    // Skips setText, and the relayout it can cause, when a refresh republishes the same text.
    if (label->text() != text) {
        label->setText(text);
    }
}

// One remembered permission. A later publication of the same grant is shown in the same row, so
// the row keeps its place, focus and hover while its texts follow the grant.
class GrantRow : public ui::Card {
public:
    GrantRow(VarrowAppModel& model, const CapabilityGrantRecord& grant)
        : ui::Card(rowStyle())
    {
        // The object name carries the grant id, for example "grant: g1".
        setObjectName(QStringLiteral("grant: ") + grant.grantID);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        column()->addLayout(row);

        m_icon = new QLabel;
        m_icon->setObjectName(QStringLiteral("symbol"));
        row->addWidget(m_icon, 0, Qt::AlignTop);

        m_texts = new QVBoxLayout;
        m_texts->setSpacing(3);
        m_title = ui::makeLabel(QString(), ui::font(ui::TextStyle::subheadline, QFont::DemiBold));
        m_title->setObjectName(QStringLiteral("title"));
        m_texts->addWidget(m_title);
        m_duration = ui::makeLabel(QString(), ui::TextStyle::caption, ui::colors::secondary());
        m_duration->setObjectName(QStringLiteral("duration"));
        m_texts->addWidget(m_duration);
        m_scopes = ui::makeLabel(QString(), ui::TextStyle::caption2, ui::colors::secondary());
        m_scopes->setObjectName(QStringLiteral("scopeCount"));
        m_texts->addWidget(m_scopes);
        row->addLayout(m_texts, 1);

        QPushButton* revokeButton = ui::makeButton(QStringLiteral("Revoke"));
        revokeButton->setObjectName(QStringLiteral("revoke"));
        // The destructive role: the title in red.
        ui::setTitleColor(revokeButton, ui::colors::red());
        row->addWidget(revokeButton, 0, Qt::AlignTop);
        // The grant as the row shows it when the button is pressed.
        connect(revokeButton, &QPushButton::clicked, this, [this, model = &model] {
            // The task captures the model pointer and the copied grant, not this, so it does not
            // read the row after the click.
            auto work = [model, grant = m_grant] { return revoke(*model, grant); };
            ui::startTask(std::move(work));
        });
        showGrant(grant);
    }

    void showGrant(const CapabilityGrantRecord& grant)
    {
        m_grant = grant;
        const bool readOnly = isReadOnly(grant);
        const QString symbol =
            readOnly ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("key.horizontal");
        // The symbol name is stored as a dynamic property, so the pixmap is redrawn only when the
        // grant switches between the two kinds.
        if (m_icon->property("symbol").toString() != symbol) {
            m_icon->setProperty("symbol", symbol);
            m_icon->setPixmap(ui::symbolPixmap(symbol, ui::colors::green(), 16));
        }
        setTextIfChanged(m_title, readOnly ? QStringLiteral("Read-only security checks")
                                           : QStringLiteral("Approved Varrow permission"));
        setTextIfChanged(m_duration, PermissionGrantsPanel::durationText(grant));
        setTextIfChanged(m_scopes, PermissionGrantsPanel::scopeCountText(grant.scopes.size()));

        const QString consent = PermissionGrantsPanel::consentText(grant);
        // Deleting the label also removes it from m_texts. Deleting a null pointer does nothing.
        // Resetting to null lets a later grant recreate the line.
        if (consent.isEmpty()) {
            delete m_consent;
            m_consent = nullptr;
            return;
        }
        // The grantWindow cadence is shown in orange, and "ask each time" in the secondary colour.
        const bool window =
            grant.actionConsentCadence == CapabilityGrantActionConsentCadence::grantWindow;
        const QFont font = ui::font(ui::TextStyle::caption2, QFont::DemiBold);
        const QColor color = window ? ui::colors::orange() : ui::colors::secondary();
        if (!m_consent) {
            m_consent = ui::makeLabel(consent, font, color);
            m_consent->setObjectName(QStringLiteral("consent"));
            // Index 2 places the line after the title and duration and before the scope count,
            // where the constructor left no slot.
            m_texts->insertWidget(2, m_consent);
        } else {
            setTextIfChanged(m_consent, consent);
            // The colour is compared through the label's WindowText palette entry, and styleLabel
            // runs only when that differs.
            if (m_consent->palette().color(QPalette::WindowText) != color) {
                ui::styleLabel(m_consent, font, color);
            }
        }
    }

private:
    // The grant last passed to showGrant, and the one Revoke sends.
    CapabilityGrantRecord m_grant;
    QLabel* m_icon;
    QVBoxLayout* m_texts;
    QLabel* m_title;
    QLabel* m_duration;
    // Null while the shown grant has no consent line. The code tests it before every use.
    QLabel* m_consent = nullptr;
    QLabel* m_scopes;
};

} // namespace

PermissionGrantsPanel::PermissionGrantsPanel(VarrowAppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_rowLayout(new ui::RowsLayout(12))
    , m_rows(
          m_rowLayout, [](const CapabilityGrantRecord& grant) { return grant.grantID; },
          [&model](const CapabilityGrantRecord& grant) { return new GrantRow(model, grant); },
          [](QWidget* row, const CapabilityGrantRecord& grant) {
              // The static_cast holds only because the factory above builds every row as a
              // GrantRow.
              static_cast<GrantRow*>(row)->showGrant(grant);
          })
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

    // The row layout, created without a parent in the initialiser list, is adopted here below the
    // empty-state line.
    column->addLayout(m_rowLayout);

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
        // The comparison is exact and case-sensitive, and the coordinator's order is kept.
        if (grant.state == QLatin1String("active")) {
            active.append(grant);
        }
    }
    return active;
}

QString PermissionGrantsPanel::durationText(const CapabilityGrantRecord& grant)
{
    // oneHour and timeBound share one wording: "Expires " plus the formatted time when expiresAt
    // is set, otherwise "Bounded permission".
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
    // Reached only for a duration value outside the listed enumerators.
    return QStringLiteral("Bounded permission");
}

QString PermissionGrantsPanel::consentText(const CapabilityGrantRecord& grant)
{
    // grantWindow takes precedence even when scopes make changes. Otherwise any changing scope
    // gives "Changes ask each time", so scopes {"file_mode_owner_only"} give that. With neither,
    // the text is empty and showGrant removes the line.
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
    // Casting to long long matches %lld for any qsizetype width. 1 gives "1 scoped check", while 0
    // and 3 give "0 scoped checks" and "3 scoped checks".
    return QString::asprintf("%lld", static_cast<long long>(count)) +
           QStringLiteral(" scoped check") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString PermissionGrantsPanel::countText(qsizetype count)
{
    // For example, 2 gives "2 active", and 0 gives "0 active".
    return QString::asprintf("%lld", static_cast<long long>(count)) + QStringLiteral(" active");
}

QWidget* PermissionGrantsPanel::row(const QString& grantID) const
{
    return m_rows.row(grantID);
}

void PermissionGrantsPanel::refresh()
{
    const QList<CapabilityGrantRecord> active = activeGrants();
    m_counter->setText(countText(active.size()));
    // Green when any grant is active, and the secondary colour when none is.
    ui::styleLabel(m_counter, ui::font(ui::TextStyle::caption, QFont::DemiBold),
                   active.isEmpty() ? ui::colors::secondary() : ui::colors::green());
    m_empty->setVisible(active.isEmpty());
    // The counter, the empty state and the rows are all computed from this one list, so they agree
    // after each refresh.
    m_rows.show(active);
}

} // namespace varrow::panels
