/*
 * Draws one built-in protection level as a row. The row shows the level's symbol in a circle, its
 * title, its description and a one-line summary derived from the preset's policy. It shows either
 * a "CURRENT" badge or a "Use" button. Which one is decided by refresh, which compares the model's
 * saved policy id with rawValue of the row's preset. refresh runs once at construction and again
 * through a CoalescedRefresh on the model's changed signal. Pressing Use only starts
 * activateExecutionPolicyPreset; the row changes state when the model later reports the new
 * policy. paintEvent reads the same m_current flag to draw a green or faint frame.
 */
#include "desktop/panels/ExecutionPolicyPresetRow.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/PanelSupport.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/TextLabel.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow::panels {

// Derives the caption from the preset's built-in policy, not the saved one. For example,
// approvedTools true with askBeforeAction consequential gives "registered local tools may be
// requested • Varrow asks before changes".
QString ExecutionPolicyPresetRow::summary(ExecutionPolicyPreset preset)
{
    const ExecutionPolicy policy = ExecutionPolicy::preset(preset);
    const QString tools = policy.execution.approvedTools
                              ? QStringLiteral("registered local tools may be requested")
                              : QStringLiteral("registered local tools are blocked");
    QString ask;
    // Covers all three ask behaviours. Any other value leaves ask empty, so the text ends with the
    // separator.
    switch (policy.askBeforeAction) {
    case ExecutionAskBehavior::always: ask = QStringLiteral("Varrow asks every time"); break;
    case ExecutionAskBehavior::consequential:
        ask = QStringLiteral("Varrow asks before changes");
        break;
    case ExecutionAskBehavior::never: ask = QStringLiteral("Varrow does not ask"); break;
    }
    return tools + QStringLiteral(" \u2022 ") + ask;
}

// Maps each preset, Dangerous Mode included, to a symbol name. ExecutionPolicyPanel::symbolsDrawn
// uses the same names.
QString ExecutionPolicyPresetRow::symbol(ExecutionPolicyPreset preset)
{
    switch (preset) {
    case ExecutionPolicyPreset::monitoringOnly: return QStringLiteral("eye");
    case ExecutionPolicyPreset::monitoringAndProbes: return QStringLiteral("scope");
    case ExecutionPolicyPreset::activeSecurity: return QStringLiteral("hand.raised");
    case ExecutionPolicyPreset::adversarialProbing: return QStringLiteral("target");
    case ExecutionPolicyPreset::fullAccess: return QStringLiteral("key.horizontal");
    case ExecutionPolicyPreset::dangerousMode:
        return QStringLiteral("exclamationmark.triangle.fill");
    }
    // Reached only for a value outside the enum. The empty return keeps the function returning a
    // value on every path.
    Q_UNREACHABLE();
    return {};
}

ExecutionPolicyPresetRow::ExecutionPolicyPresetRow(VarrowAppModel& model,
                                                   std::shared_ptr<CoordinatorActions> actions,
                                                   ExecutionPolicyPreset preset, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_preset(preset)
{
    // Gives each row a distinct object name built from the preset's raw value, so the five rows
    // can be told apart by name.
    setObjectName(QStringLiteral("presetRow.") + rawValue(preset));
    const ExecutionPolicy policy = ExecutionPolicy::preset(preset);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(13, 13, 13, 13);
    row->setSpacing(13);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(7);
    QLabel* title = ui::makeLabel(policy.title, ui::TextStyle::headline, ui::colors::primary(),
                                  ui::Wrap::singleLine);
    title->setObjectName(QStringLiteral("presetTitle"));
    titleLine->addWidget(title);
    QFont badgeFont = ui::font(ui::TextStyle::caption2, QFont::Bold);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    m_badge = new ui::BadgeLabel(QStringLiteral("CURRENT"), ui::colors::green(), 8,
                                 QMargins(10, 3, 10, 3));
    m_badge->setTextFormat(Qt::PlainText);
    ui::styleLabel(m_badge, badgeFont, ui::colors::black());
    m_badge->setObjectName(QStringLiteral("currentBadge"));
    titleLine->addWidget(m_badge);
    titleLine->addStretch(1);
    lines->addLayout(titleLine);
    QLabel* description =
        ui::makeLabel(policy.summary, ui::TextStyle::callout, ui::colors::secondary());
    description->setObjectName(QStringLiteral("presetDescription"));
    lines->addWidget(description);
    QLabel* rowSummary =
        ui::makeLabel(summary(preset), ui::font(ui::TextStyle::caption, QFont::Medium),
                      ui::withOpacity(ui::colors::white(), 0.82));
    rowSummary->setObjectName(QStringLiteral("presetSummary"));
    lines->addWidget(rowSummary);

    // The circle is rebuilt with the state (filled green with a black symbol when current). Its
    // place is a spacer, which the row's spacing does not follow, so the gap is added to it.
    row->addSpacing(32 + row->spacing());
    row->addLayout(lines, 1);

    m_use =
        ui::makeButton(QStringLiteral("Use"), ui::ButtonStyle::bordered, ui::defaultTint(), this);
    m_use->setObjectName(QStringLiteral("useButton"));
    // Copies the actions pointer and the preset into the task, so the task does not depend on the
    // row staying alive.
    connect(m_use, &QPushButton::clicked, this, [this] {
        std::shared_ptr<CoordinatorActions> actions = m_actions;
        const ExecutionPolicyPreset chosen = m_preset;
        ui::startTask([actions, chosen] { return actions->activateExecutionPolicyPreset(chosen); });
    });
    row->addWidget(m_use, 0, Qt::AlignTop);

    // Model changes reach refresh through this object rather than by connecting to changed
    // directly. It is parented to the row, so it is deleted with it.
    auto* refresher = new ui::CoalescedRefresh([this] { refresh(); }, this);
    refresher->watch(&m_model, &VarrowAppModel::changed);
    // This first call always builds the circle, because m_circle is still null.
    refresh();
}

void ExecutionPolicyPresetRow::refresh()
{
    // Current means the saved policy's id equals this preset's raw value. A saved policy whose id
    // matches no preset leaves every row not current.
    const bool current = m_model.executionPolicy().id == rawValue(m_preset);
    // Skips the rebuild when the state is unchanged and the circle already exists, so repeated
    // model changes do not recreate the circle.
    if (m_circle && current == m_current) {
        return;
    }
    m_current = current;
    // The old circle is deleted and a new one made because its colours are fixed when it is made:
    // black on green when current, white on a faint white fill otherwise.
    delete m_circle;
    m_circle = makeSymbolCircle(
        symbol(m_preset), current ? ui::colors::black() : ui::colors::white(), symbolSize,
        current ? ui::colors::green() : ui::withOpacity(ui::colors::white(), 0.08), 32, this);
    m_circle->setObjectName(QStringLiteral("presetSymbol"));
    m_circle->move(13, 13);
    m_circle->show();
    // The badge and the Use button are always opposite, so a current level cannot be chosen again
    // from its own row.
    m_badge->setVisible(current);
    m_use->setVisible(!current);
    // Schedules a repaint, because paintEvent draws the frame from m_current.
    update();
}

void ExecutionPolicyPresetRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Current rows get a 10% green fill with a 55% green border. The others get no fill and an 8%
    // white border, both with a radius of 12.
    if (m_current) {
        ui::paintRoundedFace(&painter, rect(), 12, ui::withOpacity(ui::colors::green(), 0.10),
                             ui::withOpacity(ui::colors::green(), 0.55));
    } else {
        ui::paintRoundedFace(&painter, rect(), 12, Qt::transparent,
                             ui::withOpacity(ui::colors::white(), 0.08));
    }
}

} // namespace varrow::panels
