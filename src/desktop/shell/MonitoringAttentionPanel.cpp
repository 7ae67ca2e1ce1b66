/*
 * Builds the orange-tinted card that asks the user about one monitoring observation, and wires its
 * two buttons to the coordinator. Both buttons acknowledge the observation through the model in a
 * task started on click. The investigate button then also hands the GPT link to the supplied
 * openURL callback. The panel keeps no state beyond the two buttons the header exposes, and it
 * never removes itself: the column holding it decides when it goes.
 */
#include "desktop/shell/MonitoringAttentionPanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/shell/SharedAssets.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow {

namespace {

// Only acknowledges. The observation is moved into the model's call because this coroutine holds
// its own copy.
QCoro::Task<void> acknowledge(VarrowAppModel* model, MonitoringObservation observation)
{
    co_await model->acknowledgeMonitoringObservation(std::move(observation));
}

// The link opens once the acknowledgement has finished, whatever its outcome.
QCoro::Task<void> acknowledgeThenOpen(VarrowAppModel* model, MonitoringObservation observation,
                                      std::function<void(const QUrl&)> openURL)
{
    co_await model->acknowledgeMonitoringObservation(std::move(observation));
    openURL(varrowGPTURL());
}

} // namespace

MonitoringAttentionPanel::MonitoringAttentionPanel(VarrowAppModel& model,
                                                   MonitoringObservation observation,
                                                   std::function<void(const QUrl&)> openURL,
                                                   QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("monitoringAttentionPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card =
        new ui::Card(ui::CardStyle::tinted(ui::colors::orange(), 0.09, 0.55, 14, 18), this);
    outer->addWidget(card);

    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    // The warning symbol is aligned to the top of the row, so a long, wrapped summary grows below
    // it instead of pushing it to the middle.
    auto* symbol = new QLabel(card);
    symbol->setPixmap(
        ui::symbolPixmap(QStringLiteral("exclamationmark.shield.fill"), ui::colors::orange(), 26));
    row->addWidget(symbol, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(7);
    column->addWidget(ui::makeLabel(QStringLiteral("Varrow found something to review"),
                                    ui::font(ui::TextStyle::title3, QFont::DemiBold),
                                    ui::colors::primary(), ui::Wrap::wrap, card));
    QLabel* summary = ui::makeLabel(observation.summary, ui::TextStyle::body,
                                    ui::colors::secondary(), ui::Wrap::wrap, card);
    summary->setObjectName(QStringLiteral("observationSummary"));
    // The summary comes from the observation, so it is shown literally. Otherwise Qt would guess
    // the format and could read markup in it as rich text.
    summary->setTextFormat(Qt::PlainText);
    column->addWidget(summary);
    column->addWidget(ui::makeLabel(
        QStringLiteral(
            "The observation is still local to this computer. Start an interactive session "
            "when you are ready for Varrow to investigate and propose a repair."),
        ui::TextStyle::caption, ui::colors::secondary(), ui::Wrap::wrap, card));

    auto* buttons = new QHBoxLayout;
    m_investigate = ui::makeButton(QStringLiteral("Investigate with Varrow"),
                                   ui::ButtonStyle::borderedProminent, ui::defaultTint(), card);
    m_notNow = ui::makeButton(QStringLiteral("Not now"), ui::ButtonStyle::bordered,
                              ui::defaultTint(), card);
    buttons->addWidget(m_investigate);
    buttons->addWidget(m_notNow);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Stretch factor 1 gives the text column all the width the symbol leaves.
    row->addLayout(column, 1);
    card->column()->addLayout(row);

    // The lambdas capture the model by pointer, plus copies of the observation and the callback,
    // because the constructor's arguments are gone by the time a button is clicked. Using this as
    // the context drops the connections together with the panel.
    VarrowAppModel* target = &model;
    connect(m_investigate, &QPushButton::clicked, this, [target, observation, openURL] {
        ui::startTask([target, observation, openURL] {
            return acknowledgeThenOpen(target, observation, openURL);
        });
    });
    connect(m_notNow, &QPushButton::clicked, this, [target, observation] {
        ui::startTask([target, observation] { return acknowledge(target, observation); });
    });
}

} // namespace varrow
