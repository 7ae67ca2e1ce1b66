/*
 * Builds the "Protection level" panel inside one card: a heading, a collapsible explanation, a row
 * for each of the five listed presets, the Dangerous Mode card and the policy editor. Dangerous
 * Mode has one path to activation. The card emits confirmationRequested, which goes to
 * setShowDangerousConfirmation(true), and that calls presentConfirmation to build a warning box.
 * Only that box's destructive button hands activateDangerousMode to ui::startTask.
 * m_showDangerousConfirmation records whether a box is up, and the box's finished handler clears
 * it, so the flag and the dialog stay in step.
 */
#include "desktop/panels/ExecutionPolicyPanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/panels/CoordinatorActions.h"
#include "desktop/panels/DangerousModeActivationCard.h"
#include "desktop/panels/ExecutionPolicyEditor.h"
#include "desktop/panels/ExecutionPolicyPresetRow.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/Sections.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace varrow::panels {

namespace {

// Dangerous Mode is reached only through its card.
constexpr ExecutionPolicyPreset listedPresets[] = {
    ExecutionPolicyPreset::monitoringOnly, ExecutionPolicyPreset::monitoringAndProbes,
    ExecutionPolicyPreset::activeSecurity, ExecutionPolicyPreset::adversarialProbing,
    ExecutionPolicyPreset::fullAccess};

} // namespace

// Lists the six symbols the panel draws: one per entry of listedPresets, then Dangerous Mode's,
// each at ExecutionPolicyPresetRow::symbolSize (16).
QList<ui::SymbolSize> ExecutionPolicyPanel::symbolsDrawn()
{
    QList<ui::SymbolSize> symbols;
    for (const ExecutionPolicyPreset preset : listedPresets) {
        symbols.append(
            {ExecutionPolicyPresetRow::symbol(preset), ExecutionPolicyPresetRow::symbolSize});
    }
    // Dangerous Mode is missing from listedPresets but its card still draws a symbol, so it is
    // appended separately.
    symbols.append({ExecutionPolicyPresetRow::symbol(ExecutionPolicyPreset::dangerousMode),
                    ExecutionPolicyPresetRow::symbolSize});
    return symbols;
}

QString ExecutionPolicyPanel::confirmationTitle()
{
    return QStringLiteral("Activate Dangerous Mode?");
}

QString ExecutionPolicyPanel::confirmationMessage()
{
    return QStringLiteral(
        "This lets the connected GPT run arbitrary commands with this computer account's normal "
        "access "
        "without asking before each action, until you press Stop. Selected locations constrain "
        "the executable and working directory; they do not sandbox what a command can access. The "
        "GPT cannot activate Dangerous Mode for itself.");
}

// The model is held by reference, so it must outlive the panel. The shared CoordinatorActions is
// passed on to every row, the card and the editor.
ExecutionPolicyPanel::ExecutionPolicyPanel(VarrowAppModel& model,
                                           std::shared_ptr<CoordinatorActions> actions,
                                           QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
{
    // Zero outer margins, so all padding comes from the card's own style.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Every section below is added to this card's column, so their top-to-bottom order is the
    // order of the numbered steps.
    auto* card = new ui::Card(ui::CardStyle::neutral(0.045, 0.12, 14, 20), this);
    card->column()->setSpacing(14);
    outer->addWidget(card);
    QVBoxLayout* column = card->column();

    // 1. Header.
    ui::addCardHeading(
        column, QStringLiteral("Protection level"),
        QStringLiteral(
            "Choose the current device-wide starting point for Varrow on this computer. A "
            "level does not grant a tool permission by itself: the exact request, this "
            "computer\u2019s safeguards, and any system prompt still apply."),
        ui::TextStyle::body);

    // 2. What these levels mean (closed each time the panel is built).
    m_levelsDisclosure = new QToolButton(card);
    // The object names given here and below let the widgets be found by name. The accessors in the
    // header return the same pointers.
    m_levelsDisclosure->setObjectName(QStringLiteral("levelsDisclosure"));
    m_levelsDisclosure->setText(QStringLiteral("What these levels mean"));
    // Checkable, so its toggled(bool) signal carries open or closed state for the handler below.
    m_levelsDisclosure->setCheckable(true);
    m_levelsDisclosure->setAutoRaise(true);
    m_levelsDisclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_levelsDisclosure->setArrowType(Qt::RightArrow);
    m_levelsDisclosure->setAccessibleDescription(
        QStringLiteral("Explains the current protection levels and why a registered tool is not "
                       "automatically permitted."));
    column->addWidget(m_levelsDisclosure);
    m_levelsExplanation = new QWidget(card);
    m_levelsExplanation->setObjectName(QStringLiteral("levelsExplanation"));
    auto* explanation = new QVBoxLayout(m_levelsExplanation);
    explanation->setContentsMargins(0, 0, 0, 0);
    explanation->setSpacing(8);
    explanation->addWidget(ui::makeLabel(
        QStringLiteral("Known or embedded means Varrow can identify a tool. It does not mean you "
                       "approved that tool or that it can act without a prompt."),
        ui::TextStyle::caption, ui::colors::secondary()));
    explanation->addWidget(ui::makeLabel(
        QStringLiteral("\u201CAsk\u201D means Varrow shows you the exact action before it "
                       "proceeds. Linux, account, and source or deployment approvals can still be "
                       "required."),
        ui::TextStyle::caption, ui::colors::secondary()));
    // Starts hidden. It only appears when the disclosure is toggled on, and the arrow is kept
    // pointing right to match.
    m_levelsExplanation->setVisible(false);
    // One handler keeps the arrow and the explanation's visibility in step with the checked state:
    // down and shown when open, right and hidden when closed.
    connect(m_levelsDisclosure, &QToolButton::toggled, this, [this](bool open) {
        m_levelsDisclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_levelsExplanation->setVisible(open);
    });
    column->addWidget(m_levelsExplanation);

    // 3. The five listed presets.
    for (const ExecutionPolicyPreset preset : listedPresets) {
        // Each row watches the model itself and decides whether it is current. The panel only
        // keeps the pointers in m_rows.
        auto* row = new ExecutionPolicyPresetRow(m_model, m_actions, preset, card);
        m_rows << row;
        column->addWidget(row);
    }

    // 4. The Dangerous Mode card.
    m_card = new DangerousModeActivationCard(m_model, m_actions, card);
    // The card only asks for a confirmation. Activation happens in presentConfirmation's handler,
    // never directly from the card.
    connect(m_card, &DangerousModeActivationCard::confirmationRequested, this,
            [this] { setShowDangerousConfirmation(true); });
    column->addWidget(m_card);

    // 5. The legacy editor, starting from the saved policy as it is now.
    m_editor = new ExecutionPolicyEditor(
        m_model, m_actions, ExecutionPolicy::custom(m_model.executionPolicy()), false, card);
    column->addWidget(m_editor);
}

// Setting the value the flag already has does nothing. A second request while a box is open
// therefore opens no second box, and hiding when nothing is shown touches nothing.
void ExecutionPolicyPanel::setShowDangerousConfirmation(bool show)
{
    if (show == m_showDangerousConfirmation) {
        return;
    }
    m_showDangerousConfirmation = show;
    // Showing builds a new box. Hiding closes the box through its QPointer, which is null once a
    // closed box has been deleted. Closing it then also runs the finished handler, which clears
    // the flag again.
    if (show) {
        presentConfirmation();
    } else if (m_confirmation) {
        m_confirmation->close();
    }
}

// Builds a window-modal warning box and returns at once. The answer arrives later through the
// finished signal, not from a return value.
void ExecutionPolicyPanel::presentConfirmation()
{
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("dangerousModeConfirmation"));
    // The box deletes itself when closed. m_confirmation is a QPointer, so it becomes null rather
    // than dangling.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(confirmationTitle());
    alert->setText(confirmationTitle());
    alert->setInformativeText(confirmationMessage());
    QPushButton* activate =
        alert->addButton(QStringLiteral("Activate Dangerous Mode"), QMessageBox::DestructiveRole);
    activate->setObjectName(QStringLiteral("activateDangerousModeButton"));
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Cancel is both the default and the escape button, so Enter or Escape never activates
    // Dangerous Mode.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // Any way of closing it clears the flag; only the destructive button activates.
    connect(alert, &QMessageBox::finished, this, [this, alert, activate] {
        const bool activated = alert->clickedButton() == activate;
        m_showDangerousConfirmation = false;
        if (activated) {
            // The task takes its own copy of the shared pointer, so it keeps CoordinatorActions
            // alive without referring back to this panel.
            std::shared_ptr<CoordinatorActions> actions = m_actions;
            ui::startTask([actions] { return actions->activateDangerousMode(); });
        }
    });
    // Stored before open() so that dangerousConfirmation() already returns the box while it is on
    // screen.
    m_confirmation = alert;
    alert->open();
}

} // namespace varrow::panels
