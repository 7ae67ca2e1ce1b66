/*
 * Builds the Dangerous Mode warning banner: a strongly red card with a shield symbol, three lines
 * of fixed white text and a Stop button. The banner holds no mode state and never reads the model.
 * Each press of Stop starts stopDangerousMode on the shared actions.
 */
#include "desktop/panels/DangerousModeBanner.h"

#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/PanelSupport.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow::panels {

DangerousModeBanner::DangerousModeBanner(std::shared_ptr<CoordinatorActions> actions,
                                         QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Card colours are set field by field: a red fill at 0.82 opacity, a 1.5-wide white outline at
    // 0.70 opacity, corner radius 16 and inset 18.
    ui::CardStyle style;
    style.fill = ui::withOpacity(ui::colors::red(), 0.82);
    style.outline = ui::withOpacity(ui::colors::white(), 0.70);
    style.outlineWidth = 1.5;
    style.cornerRadius = 16;
    style.inset = 18;
    auto* card = new ui::Card(style, this);
    card->setObjectName(QStringLiteral("dangerousModeBannerCard"));
    outer->addWidget(card);

    // The symbol and all text share one white so they read on the red fill.
    const QColor white = ui::colors::white();
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(makeSymbolLabel(QStringLiteral("exclamationmark.shield.fill"), white, 22), 0,
                   Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(5);
    lines->addWidget(ui::makeLabel(QStringLiteral("Dangerous Mode policy is selected"),
                                   ui::TextStyle::headline, white));
    lines->addWidget(ui::makeLabel(
        QStringLiteral("The connected GPT may run arbitrary commands with this computer account's "
                       "normal access until you press Stop. Selected locations constrain the "
                       "executable and working directory; they do not sandbox what the command "
                       "can access."),
        ui::TextStyle::body, white));
    lines->addWidget(ui::makeLabel(
        QStringLiteral("The executor is installed locally. The GPT cannot activate it for itself "
                       "or operate outside the policy you approved."),
        ui::TextStyle::caption, white));
    row->addLayout(lines, 1);

    m_stop = ui::makeButton(QStringLiteral("Stop Dangerous Mode"),
                            ui::ButtonStyle::borderedProminent, white, card);
    m_stop->setObjectName(QStringLiteral("stopDangerousModeButton"));
    // A white button face with a red title, the inverse of the card around it.
    ui::setTitleColor(m_stop, ui::colors::red());
    m_stop->setAccessibleDescription(
        QStringLiteral("Immediately returns Varrow to its normal local execution policy."));
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // The task captures a copy of the shared pointer rather than this, so the actions stay
        // alive while the stop runs.
        std::shared_ptr<CoordinatorActions> actions = m_actions;
        ui::startTask([actions] { return actions->stopDangerousMode(); });
    });
    row->addWidget(m_stop, 0, Qt::AlignTop);
    card->column()->addLayout(row);
}

} // namespace varrow::panels
