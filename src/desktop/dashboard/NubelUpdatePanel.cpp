/*
 * Shows the software-update card on the dashboard: the model's update state, the automatic-update
 * scheduler state, and whether automatic updates are on. A Shown snapshot of those three values is
 * compared on every model change, and the card is rebuilt only when they differ. Each update kind
 * draws a status line and, for some kinds, a button that runs an action from DashboardActions.
 * Installing goes through a confirmation dialog that m_alert tracks, which allows only one dialog
 * at a time. The panel paints its own rounded background.
 */
#include "desktop/dashboard/NubelUpdatePanel.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/ui/BusyIndicator.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/Faces.h"
#include "desktop/ui/Formatters.h"
#include "desktop/ui/Tasks.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace varrow {

namespace {

namespace colors = ui::colors;
using Scheduler = VarrowNubelAutomaticScheduler::ProvisioningState;

QLabel* caption(const QString& text)
{
    auto* label = ui::makeLabel(text, ui::TextStyle::caption, colors::secondary());
    label->setObjectName(QStringLiteral("nubelUpdatePanel.caption"));
    return label;
}

ui::SymbolLabel* statusLabel(const QString& text, const QString& symbol, const QColor& color,
                             const QFont& font = ui::font(ui::TextStyle::callout, QFont::Medium))
{
    auto* label = new ui::SymbolLabel(text, symbol, color, font);
    label->setObjectName(QStringLiteral("nubelUpdatePanel.label"));
    return label;
}

// Starts an action when there is one.
void start(const std::function<QCoro::Task<void>()>& action)
{
    // An action left empty in DashboardActions makes its button do nothing.
    if (action) {
        ui::startTask(action);
    }
}

QString buildText(qint64 build)
{
    // The value is cast to long long so it matches the %lld format.
    return QString::asprintf("%lld", static_cast<long long>(build));
}

} // namespace

NubelUpdatePanel::NubelUpdatePanel(VarrowAppModel& model, DashboardActions actions, OpenUrl openUrl,
                                   QWidget* parent)
    : RebuildingView(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_openUrl(openUrl ? std::move(openUrl)
                        : OpenUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }))
{
    setObjectName(QStringLiteral("nubelUpdatePanel"));
    contentLayout()->setContentsMargins(16, 16, 16, 16);
    contentLayout()->setSpacing(10);
    // Contents sit at the top left, and the panel keeps at least 150 pixels of height whatever
    // state it shows.
    contentLayout()->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setMinimumHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Made again only for a change it shows: the model publishes many that it does not.
    connect(&model, &VarrowAppModel::changed, this, [this] {
        if (shown() != m_shown) {
            scheduleRebuild();
        }
    });
    rebuild();
}

NubelUpdatePanel::Shown NubelUpdatePanel::shown() const
{
    const auto& preferences = m_model.nubelAutomaticPreferences();
    // Only the automaticUpdates flag is copied from the preferences, so other preference changes
    // do not rebuild. Preferences not yet loaded are stored as nullopt.
    return {m_model.nubelUpdateState(), m_model.nubelAutomaticSchedulerState(),
            preferences ? std::optional(preferences->automaticUpdates) : std::nullopt};
}

NubelUpdatePanel::~NubelUpdatePanel()
{
    // The dialog's parent is the window, not this panel, so the panel deletes a dialog still open
    // when the panel goes.
    delete m_alert;
}

QPushButton* NubelUpdatePanel::addButton(QBoxLayout* layout, const QString& title, bool prominent)
{
    auto* button = ui::makeButton(title, prominent ? ui::ButtonStyle::borderedProminent
                                                   : ui::ButtonStyle::bordered);
    button->setObjectName(QStringLiteral("nubelUpdatePanel.button"));
    layout->addWidget(button, 0, Qt::AlignLeft);
    return button;
}

void NubelUpdatePanel::addProgressRow(QBoxLayout* layout, const QString& text)
{
    auto* row = new QWidget;
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    box->addWidget(new ui::BusyIndicator(16));
    auto* label = ui::makeLabel(text, ui::TextStyle::callout);
    label->setObjectName(QStringLiteral("nubelUpdatePanel.progress"));
    box->addWidget(label, 1);
    layout->addWidget(row);
}

void NubelUpdatePanel::build(QBoxLayout* layout)
{
    // The snapshot is taken before building, so the next comparison is against what is drawn now.
    m_shown = shown();
    layout->addWidget(statusLabel(QStringLiteral("Software updates"),
                                  QStringLiteral("arrow.triangle.2.circlepath"), colors::primary(),
                                  ui::font(ui::TextStyle::headline)));
    const NubelUpdateState& state = m_model.nubelUpdateState();
    using K = NubelUpdateState::Kind;
    switch (state.kind()) {
    case K::idle:
    // Failed and idle draw the same card: scheduler status plus a manual check.
    case K::failed: {
        addAutomaticUpdateStatus(layout);
        connect(addButton(layout, QStringLiteral("Check for updates")), &QPushButton::clicked, this,
                [check = m_actions.checkForUpdates] { start(check); });
        break;
    }
    case K::checking:
        addProgressRow(layout, QStringLiteral("Checking for a trusted update\u2026"));
        break;
    case K::current: {
        // For the current kind, the state is read as always carrying a plan with the installed
        // version.
        const auto& installed = state.plan()->installed;
        layout->addWidget(statusLabel(QStringLiteral("Current: ") + installed.version +
                                          QStringLiteral(" (build ") + buildText(installed.build) +
                                          QStringLiteral(")"),
                                      QStringLiteral("checkmark.circle.fill"), colors::green(),
                                      ui::font(ui::TextStyle::body)));
        connect(addButton(layout, QStringLiteral("Check again")), &QPushButton::clicked, this,
                [check = m_actions.checkForUpdates] { start(check); });
        break;
    }
    // available and updateBlocked dereference checkedUpdate, so both kinds are read as always
    // carrying one.
    case K::available: addUpdateAvailable(layout, *state.checkedUpdate()); break;
    case K::updateBlocked: addUpdateBlocked(layout, *state.checkedUpdate()); break;
    case K::applying: {
        const auto& candidate = state.checkedUpdate()->display.candidate;
        // Without a candidate, the progress text names Varrow instead of a version.
        addProgressRow(layout, QStringLiteral("Applying the exact checked plan for ") +
                                   (candidate ? candidate->version : QStringLiteral("Varrow")) +
                                   QStringLiteral("\u2026"));
        break;
    }
    case K::applied:
        layout->addWidget(statusLabel(QStringLiteral("Update active"),
                                      QStringLiteral("checkmark.shield.fill"), colors::green(),
                                      ui::font(ui::TextStyle::body)));
        layout->addWidget(
            caption(QStringLiteral("The update was verified and passed its local health check.")));
        break;
    case K::relaunchRequired:
        layout->addWidget(statusLabel(QStringLiteral("Update installed; relaunch required"),
                                      QStringLiteral("arrow.triangle.2.circlepath.circle.fill"),
                                      colors::orange(), ui::font(ui::TextStyle::body)));
        layout->addWidget(
            caption(QStringLiteral("Varrow could not start the verified replacement. "
                                   "Local services were restored; retry when ready.")));
        connect(addButton(layout, QStringLiteral("Retry relaunch")), &QPushButton::clicked, this,
                [retry = m_actions.retryRelaunchAfterUpdate] {
                    if (retry) {
                        retry();
                    }
                });
        break;
    case K::unavailable:
        layout->addWidget(statusLabel(
            QStringLiteral("Updates are not configured for this alpha build"),
            QStringLiteral("lock.fill"), colors::secondary(), ui::font(ui::TextStyle::body)));
        layout->addWidget(caption(QStringLiteral(
            "Varrow will not fetch a release until a signed build embeds its fixed update address "
            "and public publisher key.")));
        break;
    }
}

void NubelUpdatePanel::addAutomaticUpdateStatus(QBoxLayout* layout)
{
    // Only an active scheduler goes on to the preference-based text. Unavailable and failed show
    // their own line and return.
    switch (m_model.nubelAutomaticSchedulerState()) {
    case Scheduler::unavailable:
        layout->addWidget(
            caption(QStringLiteral("Automatic updating is not active for this copy of "
                                   "Varrow. Manual checks remain available.")));
        return;
    case Scheduler::failed:
        layout->addWidget(statusLabel(QStringLiteral("Automatic update checks need attention"),
                                      QStringLiteral("exclamationmark.triangle.fill"),
                                      colors::orange()));
        layout->addWidget(caption(QStringLiteral(
            "Manual checks still work. Restart Varrow to retry automatic-update setup.")));
        return;
    case Scheduler::active: break;
    }
    const auto& preferences = m_model.nubelAutomaticPreferences();
    // Preferences not loaded yet: the scheduler is reported ready, and the user is pointed to
    // Settings.
    if (!preferences) {
        layout->addWidget(statusLabel(QStringLiteral("Automatic update scheduler ready"),
                                      QStringLiteral("checkmark.circle.fill"), colors::green()));
        layout->addWidget(
            caption(QStringLiteral("Open Settings to load and change automatic update "
                                   "choices. You can still check manually at any time.")));
    } else if (preferences->automaticUpdates) {
        layout->addWidget(statusLabel(QStringLiteral("Automatic updates on"),
                                      QStringLiteral("checkmark.circle.fill"), colors::green()));
        layout->addWidget(
            caption(QStringLiteral("Signed updates follow your restart and priority "
                                   "choices. You can still check manually at any time.")));
    } else {
        layout->addWidget(statusLabel(QStringLiteral("Automatic updates off"),
                                      QStringLiteral("pause.circle.fill"), colors::secondary()));
        layout->addWidget(caption(QStringLiteral(
            "The signed update scheduler is ready, but it will not install updates until you turn "
            "automatic updates back on in Settings.")));
    }
}

void NubelUpdatePanel::addUpdateAvailable(QBoxLayout* layout, const NubelCheckedUpdate& checked)
{
    const auto& candidate = checked.display.candidate;
    // Without a candidate, the offer reads "unknown" with build 0, and the details and notes are
    // left out.
    auto* offer = ui::makeLabel(
        QStringLiteral("Version ") + (candidate ? candidate->version : QStringLiteral("unknown")) +
            QStringLiteral(" (build ") + buildText(candidate ? candidate->build : 0) +
            QStringLiteral(") is available."),
        ui::font(ui::TextStyle::callout, QFont::Medium));
    offer->setObjectName(QStringLiteral("nubelUpdatePanel.offer"));
    layout->addWidget(offer);
    if (candidate) {
        auto* details = caption(ui::format::capitalizedWords(candidate->artifactKind) +
                                QStringLiteral(" \u2022 ") +
                                ui::format::byteCount(candidate->artifactSizeBytes));
        details->setObjectName(QStringLiteral("nubelUpdatePanel.details"));
        layout->addWidget(details);
        if (candidate->releaseNotes && !candidate->releaseNotes->isEmpty()) {
            // At most five lines.
            auto* notes = caption(*candidate->releaseNotes);
            notes->setObjectName(QStringLiteral("nubelUpdatePanel.releaseNotes"));
            // The height cap is five line spacings plus 2 pixels; longer notes are cut off at that
            // height.
            notes->setMaximumHeight(notes->fontMetrics().lineSpacing() * 5 + 2);
            notes->setAlignment(Qt::AlignTop | Qt::AlignLeft);
            layout->addWidget(notes);
        }
    }
    connect(addButton(layout, QStringLiteral("Review and install\u2026"), true),
            &QPushButton::clicked, this, &NubelUpdatePanel::presentConsent);
}

void NubelUpdatePanel::presentConsent()
{
    // At most one consent dialog exists at a time; another click while it is open does nothing.
    if (m_alert) {
        return;
    }
    m_showsConsent = true;
    // The dialog is parented to the window, so it is modal to the whole window and not only to
    // this panel.
    auto* alert = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Install signed Varrow update?"),
        QStringLiteral("Install signed Varrow update?"), QMessageBox::NoButton, window());
    alert->setObjectName(QStringLiteral("nubelUpdatePanel.consent"));
    alert->setInformativeText(QStringLiteral(
        "Varrow will download and verify this update, install it in Applications, test it, and "
        "restore your current version if anything fails."));
    // Destructive, so never the default button.
    auto* install =
        alert->addButton(QStringLiteral("Install update"), QMessageBox::DestructiveRole);
    auto* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // The dialog is deleted when closed and also after finished, so it goes away however it ends.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::buttonClicked, this,
            [install, apply = m_actions.applyCheckedUpdate](QAbstractButton* b) {
                // Only the install button, matched by pointer, starts applyCheckedUpdate. Cancel
                // and Escape do nothing more.
                if (b == install) {
                    start(apply);
                }
            });
    // Clears the dialog pointer and flag when the dialog is destroyed, which allows the next click
    // to open a new one.
    connect(alert, &QObject::destroyed, this, [this] {
        m_showsConsent = false;
        m_alert = nullptr;
    });
    connect(alert, &QDialog::finished, alert, &QObject::deleteLater);
    m_alert = alert;
    // open() shows the dialog window-modal and returns at once; the result arrives through
    // buttonClicked.
    alert->open();
}

void NubelUpdatePanel::addUpdateBlocked(QBoxLayout* layout, const NubelCheckedUpdate& checked)
{
    layout->addWidget(statusLabel(QStringLiteral("A newer updater is required"),
                                  QStringLiteral("exclamationmark.shield.fill"), colors::orange()));
    const auto& candidate = checked.display.candidate;
    const auto& block = checked.display.compatibilityBlock;
    // Without both a candidate and a compatibility block, the panel shows only a caption that
    // nothing will be installed, and no download link.
    if (!candidate || !block) {
        layout->addWidget(
            caption(QStringLiteral("Varrow could not verify the updater compatibility "
                                   "details. No update will be installed.")));
        return;
    }
    layout->addWidget(caption(QStringLiteral("Varrow ") + candidate->version +
                              QStringLiteral(" (build ") + buildText(candidate->build) +
                              QStringLiteral(") is available, but updater ") +
                              block->installedUpdaterVersion +
                              QStringLiteral(" cannot install releases that require updater ") +
                              block->minimumUpdaterVersion + QStringLiteral(".")));
    // The download button appears only when the block provides a page URL.
    if (const auto url = block->downloadPageURL()) {
        auto* link = ui::makeButton(QStringLiteral("Download the current Varrow app"),
                                    ui::ButtonStyle::plain);
        link->setObjectName(QStringLiteral("nubelUpdatePanel.download"));
        const QUrl target = url->toQUrl();
        const OpenUrl open = m_openUrl;
        connect(link, &QPushButton::clicked, this, [open, target] { open(target); });
        layout->addWidget(link, 0, Qt::AlignLeft);
    }
}

QPushButton* NubelUpdatePanel::button(const QString& title) const
{
    // Returns the first descendant with this exact text, or nullptr.
    for (auto* button : findChildren<QPushButton*>()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

void NubelUpdatePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Draws a rounded face with radius 14 over the whole rect. It is painted behind the child
    // widgets in place of a plain background.
    ui::paintRoundedFace(&painter, rect(), 14, ui::withOpacity(colors::quaternary(), 0.55));
}

} // namespace varrow
