/*
 * Shows one tool as a card: a title with a delivery badge, a summary, a capability count, and a
 * disclosure button that expands a list of NativeToolCapabilityDetail widgets. The constructor
 * builds the fixed widgets once, then rebuild() fills every text from the module and the expanded
 * flag. setModule() and setCapabilitiesExpanded() both end in rebuild(), so the shown state
 * follows those two values. Each rebuild recreates the disclosure's trailing label and chevron as
 * well as the whole capability list.
 */
#include "desktop/panels/NativeToolModuleCard.h"

#include "desktop/panels/NativeToolCapabilityDetail.h"
#include "desktop/panels/PanelSupport.h"
#include "desktop/ui/Accessibility.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/TextLabel.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow::panels {

QString NativeToolModuleCard::deliveryBadge(const QString& delivery)
{
    // Only the exact string "embedded" counts as built in; any other delivery value, including an
    // empty one, shows as on demand.
    return delivery == QLatin1String("embedded") ? QStringLiteral("BUILT IN")
                                                 : QStringLiteral("ON DEMAND");
}

QString NativeToolModuleCard::moduleSummary() const
{
    const qsizetype count = m_module.capabilities.size();
    // The count is pluralised unless it is exactly one, so zero also takes the plural form.
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("capability")
                                                             : QStringLiteral("capabilities"));
}

NativeToolModuleCard::NativeToolModuleCard(NativeToolModulePresentation module, QWidget* parent)
    : QWidget(parent)
    , m_module(std::move(module))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    auto* header = new QHBoxLayout;
    m_title = ui::makeLabel(QString(), ui::TextStyle::headline);
    m_title->setObjectName(QStringLiteral("moduleTitle"));
    header->addWidget(m_title, 1);
    QFont badgeFont = ui::font(ui::TextStyle::caption2, QFont::Bold);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    m_badge = new ui::BadgeLabel(QString(), ui::withOpacity(ui::colors::white(), 0.1), 7,
                                 QMargins(10, 2, 10, 2));
    // Plain text format keeps the badge string from being interpreted as markup.
    m_badge->setTextFormat(Qt::PlainText);
    ui::styleLabel(m_badge, badgeFont, ui::colors::secondary());
    m_badge->setObjectName(QStringLiteral("deliveryBadge"));
    header->addWidget(m_badge, 0, Qt::AlignTop);
    column->addLayout(header);

    m_summary = ui::makeLabel(QString(), ui::TextStyle::body, ui::colors::secondary());
    m_summary->setObjectName(QStringLiteral("moduleSummaryText"));
    column->addWidget(m_summary);
    m_count = ui::makeLabel(QString(), ui::TextStyle::footnote, ui::colors::secondary());
    m_count->setObjectName(QStringLiteral("moduleCount"));
    column->addWidget(m_count);

    m_disclosure = new QPushButton(this);
    m_disclosure->setObjectName(QStringLiteral("capabilitiesDisclosure"));
    ui::styleButton(m_disclosure, ui::ButtonStyle::plain);
    m_disclosure->setAccessibleDescription(
        QStringLiteral("Shows what this tool can check and whether approval is needed."));
    // This layout lives inside the button itself. Its first two items, the Capabilities label and
    // the stretch, are fixed, and rebuild() replaces everything after them.
    auto* disclosureRow = new QHBoxLayout(m_disclosure);
    disclosureRow->setContentsMargins(0, 0, 0, 0);
    disclosureRow->setSpacing(8);
    disclosureRow->addWidget(ui::makeLabel(QStringLiteral("Capabilities"), ui::TextStyle::callout,
                                           ui::colors::primary(), ui::Wrap::singleLine));
    disclosureRow->addStretch(1);
    m_disclosure->setMinimumHeight(20);
    // The click goes through setCapabilitiesExpanded(), which rebuilds the card, including the
    // labels inside this same button.
    connect(m_disclosure, &QPushButton::clicked, this,
            [this] { setCapabilitiesExpanded(!m_expanded); });
    column->addWidget(m_disclosure);

    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("capabilityList"));
    auto* listColumn = new QVBoxLayout(m_list);
    listColumn->setContentsMargins(0, 1, 0, 0);
    listColumn->setSpacing(10);
    column->addWidget(m_list);

    // rebuild() fills the empty labels and applies the collapsed state, since m_expanded starts
    // false.
    rebuild();
}

void NativeToolModuleCard::setModule(NativeToolModulePresentation module)
{
    // An equal module keeps the current widgets; otherwise the whole card is rebuilt while
    // m_expanded stays as it was.
    if (module == m_module) {
        return;
    }
    m_module = std::move(module);
    rebuild();
}

void NativeToolModuleCard::setCapabilitiesExpanded(bool expanded)
{
    // There is no early return for an unchanged value, so setting the same state still rebuilds
    // the labels and the list.
    m_expanded = expanded;
    rebuild();
}

void NativeToolModuleCard::rebuild()
{
    m_title->setText(m_module.title);
    m_badge->setText(deliveryBadge(m_module.delivery));
    m_summary->setText(m_module.summary);
    m_count->setText(moduleSummary());

    // The disclosure's trailing part: "Hide" with chevron.up, or "Show" with chevron.down.
    auto* row = static_cast<QHBoxLayout*>(m_disclosure->layout());
    // The items at index 0 and 1 are the fixed label and stretch. Anything after them is the
    // previous Hide/Show label and chevron, which are removed so that rebuilds don't stack new
    // ones beside the old.
    while (row->count() > 2) {
        QLayoutItem* item = row->takeAt(2);
        if (QWidget* widget = item->widget()) {
            // The widget is detached at once and freed by deleteLater rather than during the
            // current event, because rebuild() can run from this button's own clicked signal.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const QString action = m_expanded ? QStringLiteral("Hide") : QStringLiteral("Show");
    QLabel* actionLabel = ui::makeLabel(action, ui::TextStyle::callout, ui::colors::secondary(),
                                        ui::Wrap::singleLine);
    actionLabel->setObjectName(QStringLiteral("disclosureAction"));
    row->addWidget(actionLabel);
    row->addWidget(
        makeSymbolLabel(m_expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                        ui::colors::secondary(), 10));
    // The accessible name is built from the module title, and the accessible value reports
    // Expanded or Collapsed, so the state is readable without the chevron.
    m_disclosure->setAccessibleName(m_module.title + QStringLiteral(" capabilities"));
    ui::accessibility::setValue(m_disclosure, m_expanded ? QStringLiteral("Expanded")
                                                         : QStringLiteral("Collapsed"));

    // The list is emptied on every rebuild, so collapsing frees the capability widgets and
    // expanding creates them fresh from the current module.
    clearLayout(m_list->layout());
    if (m_expanded) {
        // A module with no capabilities still shows the closing note when it is expanded.
        for (const NativeToolCapabilityPresentation& capability : m_module.capabilities) {
            m_list->layout()->addWidget(new NativeToolCapabilityDetail(capability, m_list));
        }
        QLabel* note = ui::makeLabel(
            QStringLiteral("Varrow shows the requested scope when a check requires it and asks "
                           "for your approval when an action can change this computer."),
            ui::TextStyle::footnote, ui::colors::secondary());
        note->setObjectName(QStringLiteral("capabilitiesNote"));
        m_list->layout()->addWidget(note);
    }
    // The list's visibility follows m_expanded, so the emptied list is hidden whenever the card is
    // collapsed.
    m_list->setVisible(m_expanded);
}

} // namespace varrow::panels
