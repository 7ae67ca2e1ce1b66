/*
 * Builds the red Dangerous Mode card and keeps its status line and single button in step with the
 * model. refresh reads whether Dangerous Mode is active and whether a runner runtime exists. From
 * that it picks one of three status texts, labels the button Stop or Activate…, and hides the
 * button when activation is not offered. refresh runs once at construction and again whenever the
 * model emits changed. A press while inactive only emits confirmationRequested for the owner; a
 * press while active starts stopDangerousMode.
 */
#include "desktop/panels/DangerousModeActivationCard.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/ExecutionPolicyPresetRow.h"
#include "desktop/panels/PanelSupport.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Sections.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow::panels {

QString DangerousModeActivationCard::inactiveStatus()
{
    return QStringLiteral("The executor is installed, but has no authority until you activate it "
                          "here.");
}

QString DangerousModeActivationCard::activeStatus()
{
    return QStringLiteral("Active now: command launches are checked and locally audited, but "
                          "child processes are not sandboxed.");
}

DangerousModeActivationCard::DangerousModeActivationCard(
    VarrowAppModel& model, std::shared_ptr<CoordinatorActions> actions, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ui::Card(ui::CardStyle::tinted(ui::colors::red(), 0.08, 0.60, 12, 14), this);
    card->setObjectName(QStringLiteral("dangerousModeCard"));
    outer->addWidget(card);

    auto* row = new QHBoxLayout;
    row->setSpacing(13);
    // The symbol of the Dangerous Mode level.
    row->addWidget(
        makeSymbolCircle(ExecutionPolicyPresetRow::symbol(ExecutionPolicyPreset::dangerousMode),
                         ui::colors::red(), ExecutionPolicyPresetRow::symbolSize,
                         ui::withOpacity(ui::colors::red(), 0.15), 32),
        0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    lines->addWidget(ui::makeLabel(QStringLiteral("Dangerous Mode"), ui::TextStyle::headline));
    lines->addWidget(ui::makeLabel(
        QStringLiteral("Lets the connected GPT run arbitrary commands when registered tools do not "
                       "cover the task. You activate it locally; it stays on until you press "
                       "Stop."),
        ui::TextStyle::callout, ui::colors::secondary()));
    // The text colour is chosen to read on red at 0.08 opacity over the window background, the
    // same tint the card uses. If either value changes, the other must follow.
    m_status = ui::makeLabel(
        QString(), ui::font(ui::TextStyle::caption, QFont::Medium),
        ui::readableOn(ui::colors::red(), ui::over(ui::withOpacity(ui::colors::red(), 0.08),
                                                   ui::colors::windowBackground())));
    m_status->setObjectName(QStringLiteral("dangerousModeStatus"));
    lines->addWidget(m_status);
    row->addLayout(lines, 1);

    m_button = ui::makeButton(QString(), ui::ButtonStyle::bordered, ui::defaultTint(), card);
    m_button->setObjectName(QStringLiteral("dangerousModeButton"));
    ui::setTitleColor(m_button, ui::colors::red());
    connect(m_button, &QPushButton::clicked, this, [this] {
        // m_active holds the value from the last refresh, so a press acts on what the button
        // currently shows.
        if (!m_active) {
            Q_EMIT confirmationRequested();
            return;
        }
        // Copies the shared pointer so the task holds the actions rather than this.
        std::shared_ptr<CoordinatorActions> actions = m_actions;
        ui::startTask([actions] { return actions->stopDangerousMode(); });
    });
    row->addWidget(m_button, 0, Qt::AlignTop);
    card->column()->addLayout(row);

    auto* refresher = new ui::CoalescedRefresh([this] { refresh(); }, this);
    refresher->watch(&m_model, &VarrowAppModel::changed);
    // This first refresh fills the empty status and button text before any model change arrives.
    refresh();
}

QString DangerousModeActivationCard::notInstalledStatus()
{
    return ui::withoutLocalProtection(QStringLiteral("The executor belongs to"));
}

void DangerousModeActivationCard::refresh()
{
    m_active = m_model.dangerousModeActive();
    // The runner holds the activation: a copy without it can never activate, so it offers no
    // "Activate…" and says why. The support settings can name a runtime while the program runs.
    const bool offered = m_active || m_model.hasRunnerRuntime();
    // Three cases: active shows activeStatus; inactive with a runner runtime shows inactiveStatus;
    // inactive without one shows notInstalledStatus. Being active wins even when hasRunnerRuntime
    // is false.
    m_status->setText(m_active  ? activeStatus()
                      : offered ? inactiveStatus()
                                : notInstalledStatus());
    m_button->setText(m_active ? QStringLiteral("Stop") : QStringLiteral("Activate\u2026"));
    // Changes visibility only when it is wrong. Hidden while offered (true == true) shows the
    // button; visible while not offered (false == false) hides it; in every other case setHidden
    // is not called.
    if (m_button->isHidden() == offered) {
        m_button->setHidden(!offered);
    }
}

} // namespace varrow::panels
