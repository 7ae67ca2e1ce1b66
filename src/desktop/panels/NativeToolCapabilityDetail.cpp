/*
 * Builds the widget for one tool capability: a heading row that pairs the capability title with a
 * coloured access badge, the summary below it, and an optional notice row with a symbol. The two
 * static helpers pick the badge and the notice from the capability's mode and consent flag. The
 * constructor only lays out what they return, and the choices can be checked without building a
 * widget.
 */
#include "desktop/panels/NativeToolCapabilityDetail.h"

#include "desktop/panels/PanelSupport.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace varrow::panels {

NativeToolCapabilityDetail::Badge NativeToolCapabilityDetail::accessBadge(const QString& mode)
{
    // The mode string must match exactly, so any other value, including an empty or differently
    // cased one, falls through to the controlled-action badge.
    if (mode == QLatin1String("read_only")) {
        return {QStringLiteral("READ ONLY"), ui::colors::green()};
    }
    if (mode == QLatin1String("remediation")) {
        return {QStringLiteral("CHANGES DEVICE"), ui::colors::orange()};
    }
    if (mode == QLatin1String("emergency_authority_only")) {
        return {QStringLiteral("EMERGENCY ACCESS"), ui::colors::red()};
    }
    return {QStringLiteral("CONTROLLED ACTION"), ui::colors::secondary()};
}

std::optional<NativeToolCapabilityDetail::Notice>
NativeToolCapabilityDetail::notice(const NativeToolCapabilityPresentation& capability)
{
    // Consent is checked first, so a capability that both requires consent and is emergency-only
    // shows only the approval notice.
    if (capability.requiresConsent) {
        return Notice{QStringLiteral("Your approval is required before this can run."),
                      QStringLiteral("hand.raised.fill"), ui::colors::orange()};
    }
    if (capability.mode == QLatin1String("emergency_authority_only")) {
        return Notice{
            QStringLiteral("Requires temporary emergency access activated on this computer."),
            QStringLiteral("exclamationmark.shield.fill"), ui::colors::red()};
    }
    return std::nullopt;
}

NativeToolCapabilityDetail::NativeToolCapabilityDetail(NativeToolCapabilityPresentation capability,
                                                       QWidget* parent)
    : QWidget(parent)
    , m_capability(std::move(capability))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    QLabel* title = ui::makeLabel(m_capability.displayTitle(),
                                  ui::font(ui::TextStyle::footnote, QFont::DemiBold));
    title->setObjectName(QStringLiteral("capabilityTitle"));
    heading->addWidget(title, 1, Qt::AlignTop);
    // The badge has stretch 0 and stays on one line, so the title, with stretch 1, takes all
    // remaining width in the heading row.
    const Badge badge = accessBadge(m_capability.mode);
    QLabel* badgeLabel = ui::makeLabel(badge.text, ui::font(ui::TextStyle::caption2, QFont::Bold),
                                       badge.color, ui::Wrap::singleLine);
    badgeLabel->setObjectName(QStringLiteral("accessBadge"));
    heading->addWidget(badgeLabel, 0, Qt::AlignTop);
    column->addLayout(heading);

    QLabel* summary =
        ui::makeLabel(m_capability.summary, ui::TextStyle::footnote, ui::colors::secondary());
    summary->setObjectName(QStringLiteral("capabilitySummary"));
    column->addWidget(summary);

    // When notice() returns none, no row is added and the column holds only the heading and the
    // summary.
    if (const std::optional<Notice> line = notice(m_capability)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        // The symbol is 11 pixels square; a name the symbol set lacks leaves an empty square of
        // that size in front of the text.
        row->addWidget(makeSymbolLabel(line->symbol, line->color, 11));
        QLabel* text = ui::makeLabel(line->text, ui::TextStyle::footnote, line->color);
        text->setObjectName(QStringLiteral("capabilityNotice"));
        row->addWidget(text, 1);
        column->addLayout(row);
    }
}

} // namespace varrow::panels
