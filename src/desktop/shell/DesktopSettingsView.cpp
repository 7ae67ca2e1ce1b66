/*
 * Builds the settings window as a scroll area of groups: launch at login, automatic update
 * preferences, the terminal command and, only when the launch arguments enable it, editable
 * support fields for the bridge configuration. Everything shown is read from VarrowAppModel. The
 * constructor and each coalesced model change call refresh(), which picks the visible rows and
 * sets switch positions. User actions start tasks that call the model, and refresh() then shows
 * the stored result rather than the clicked value. showEvent reloads the support fields from the
 * stored configuration and, when this copy has the update tool, asks for the update preferences on
 * a later turn, with m_awaitingLoad covering the gap. save() writes the support fields back only
 * when all four URLs parse.
 */
#include "desktop/shell/DesktopSettingsView.h"

#include "core/app/VarrowAppModel.h"
#include "core/domain/VarrowRuntimeMode.h"
#include "desktop/shell/LaunchAtLoginManager.h"
#include "desktop/ui/BusyIndicator.h"
#include "desktop/ui/Buttons.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/FocusOrder.h"
#include "desktop/ui/Inert.h"
#include "desktop/ui/Tasks.h"
#include "desktop/ui/Theme.h"
#include "desktop/ui/VarrowSwitch.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace varrow {

namespace {

// The support fields in the order shown.
const QStringList supportLabels = {
    QStringLiteral("Control-plane URL"),      QStringLiteral("Marquen authorization URL"),
    QStringLiteral("Marquen token URL"),      QStringLiteral("OAuth client ID"),
    QStringLiteral("OAuth resource"),         QStringLiteral("OAuth audience"),
    QStringLiteral("OAuth scopes"),           QStringLiteral("Loopback runner bridge URL"),
    QStringLiteral("Node executable"),        QStringLiteral("Varrow checkout"),
    QStringLiteral("Runner state directory"),
};

// Runs when the window is gone before showEvent's deferred start comes around, so startTask still
// receives a task.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

// Each wrapper turns one model call into a task that ui::startTask can run. They take the model
// pointer, not the view, so a task keeps going after the window closes.
QCoro::Task<void> loadPreferences(VarrowAppModel* model)
{
    co_await model->loadNubelAutomaticPreferences();
}

QCoro::Task<void> setAutomaticUpdates(VarrowAppModel* model, bool enabled)
{
    co_await model->setNubelAutomaticUpdatesEnabled(enabled);
}

QCoro::Task<void> setRestartPolicy(VarrowAppModel* model, NubelAutomaticRestartPolicy policy)
{
    co_await model->setNubelAutomaticRestartPolicy(policy);
}

QCoro::Task<void> setCriticalPriority(VarrowAppModel* model, bool enabled)
{
    co_await model->setNubelAutomaticCriticalPriority(enabled);
}

QCoro::Task<void> pin(VarrowAppModel* model)
{
    co_await model->pinNubelAutomaticUpdatesToInstalledBuild();
}

QCoro::Task<void> unpin(VarrowAppModel* model)
{
    co_await model->unpinNubelAutomaticUpdates();
}

// A one-pixel rule painted in 12% white to separate the groups.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), ui::withOpacity(ui::colors::white(), 0.12));
    }
};

// One word of a shell command: written as is when the shell leaves it alone, "~/" standing for
// the home folder where it can, else in single quotes.
QString shellWord(const QString& path)
{
    // Characters the shell reads literally; a word made only of these needs no quoting.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%=,-]+$"));
    const QString home = QDir::homePath() + QLatin1Char('/');
    // With home /home/user, '/home/user/bin/node' becomes '~/bin/node'. With a space,
    // '/home/user/My Tools' fails the match and is quoted in full, since ~ does not expand inside
    // quotes.
    if (path.startsWith(home) && plain.match(path.mid(home.size())).hasMatch()) {
        return QStringLiteral("~/") + path.mid(home.size());
    }
    // A plain path outside the home folder, such as /usr/bin/node, is written unchanged.
    if (plain.match(path).hasMatch()) {
        return path;
    }
    QString quoted = path;
    // Each single quote becomes close-quote, escaped quote, reopen. For example, /tmp/it's becomes
    // '/tmp/it'\''s' once wrapped below.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// A vertical layout with zero margins and the given spacing, installed on the widget.
QVBoxLayout* column(QWidget* widget, int spacing)
{
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// Whether support settings are shown is decided once from the launch arguments, so the support
// group is either built for the window's whole life or never built.
DesktopSettingsView::DesktopSettingsView(VarrowAppModel& model,
                                         platform::LoginItemControl& loginItem,
                                         bool isStaticPreview, const QStringList& arguments,
                                         QWidget* parent)
    : QScrollArea(parent)
    , m_model(model)
    , m_loginItem(loginItem)
    , m_isStaticPreview(isStaticPreview)
    , m_supportSettingsEnabled(VarrowRuntimeMode::supportSettingsEnabled(arguments))
    , m_refresh(new ui::CoalescedRefresh([this] { refresh(); }, this))
{
    setObjectName(QStringLiteral("desktopSettingsView"));
    setWindowTitle(QStringLiteral("Varrow Settings"));
    setMinimumSize(minimumWidth, minimumHeight);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Escape and Ctrl+W both close the window.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }

    auto* content = new QWidget;
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(22, 22, 22, 22);
    body->setSpacing(20);

    auto* header = new QWidget(content);
    QVBoxLayout* headerColumn = column(header, 12);
    headerColumn->addWidget(ui::makeLabel(QStringLiteral("Everyday settings"),
                                          ui::font(ui::TextStyle::title3, QFont::DemiBold),
                                          ui::colors::primary(), ui::Wrap::wrap, header));
    headerColumn->addWidget(
        ui::makeLabel(QStringLiteral("Choose how Varrow stays available on this computer."),
                      ui::TextStyle::callout, ui::colors::secondary(), ui::Wrap::wrap, header));
    body->addWidget(header);

    m_launchAtLogin = new ui::LabeledSwitch(QStringLiteral("Open Varrow at login"), content);
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLoginSwitch"));
    // The request goes to LaunchAtLoginManager with the preview flag. The position shown is set by
    // refresh() from the model's launchAtLoginEnabled.
    connect(m_launchAtLogin->toggle(), &ui::VarrowSwitch::flipRequested, this, [this](bool on) {
        LaunchAtLoginManager::sync(on, m_model, m_loginItem, m_isStaticPreview);
    });
    body->addWidget(m_launchAtLogin);

    body->addWidget(new Divider(content));
    body->addWidget(makeAutomaticUpdatePreferences(content));
    body->addWidget(new Divider(content));
    body->addWidget(makeCommandLineGroup(content));
    if (m_supportSettingsEnabled) {
        body->addWidget(makeSupportGroup(content));
    }
    body->addStretch(1);
    // Scroll by the height the text needs at the window's width, not by the taller minimum a
    // wrapped label claims for its narrowest width (a scroll bar with nothing to scroll).
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    setWidget(content);
    // The window itself paints the whole background (the palette's window colour) under the
    // transparent content.
    ui::makeTransparent(this);

    // Applied after every group is built, so a static preview draws everything but takes no input.
    if (m_isStaticPreview) {
        ui::makeInert(content);
    }
    // Model changes are coalesced into refresh. The direct call sets the initial visibility before
    // the window is shown.
    m_refresh->watch(&m_model, &VarrowAppModel::changed);
    refresh();
}

// All four states of the group are built up front: the controls, a loading row, an unavailable row
// with retry, and a note for copies without the update tool. Only refresh() decides which of them
// shows.
QWidget* DesktopSettingsView::makeAutomaticUpdatePreferences(QWidget* parent)
{
    auto* group = new QWidget(parent);
    group->setObjectName(QStringLiteral("automaticUpdatePreferences"));
    QVBoxLayout* layout = column(group, 10);
    layout->addWidget(ui::makeLabel(QStringLiteral("Software updates"), ui::TextStyle::headline,
                                    ui::colors::primary(), ui::Wrap::wrap, group));
    // The handlers below capture this model pointer, so the tasks they start do not depend on the
    // view.
    VarrowAppModel* target = &m_model;

    // Preferences present.
    m_preferencesControls = new QWidget(group);
    QVBoxLayout* controls = column(m_preferencesControls, 10);
    m_automaticUpdates = new ui::LabeledSwitch(
        QStringLiteral("Install signed updates automatically"), m_preferencesControls);
    m_automaticUpdates->setObjectName(QStringLiteral("automaticUpdatesSwitch"));
    // The flip is passed to the model; refresh later sets the switch from the stored preferences.
    connect(m_automaticUpdates->toggle(), &ui::VarrowSwitch::flipRequested, this,
            [target](bool on) {
                ui::startTask([target, on] { return setAutomaticUpdates(target, on); });
            });
    controls->addWidget(m_automaticUpdates);

    auto* pickerRow = new QHBoxLayout;
    QLabel* pickerLabel =
        ui::makeLabel(QStringLiteral("When to restart"), ui::TextStyle::body, ui::colors::primary(),
                      ui::Wrap::singleLine, m_preferencesControls);
    m_restartPolicy = new QComboBox(m_preferencesControls);
    ui::styleInput(m_restartPolicy);
    m_restartPolicy->setObjectName(QStringLiteral("restartPolicyPicker"));
    m_restartPolicy->setAccessibleName(QStringLiteral("When to restart"));
    // Each item stores the enum as an int, which both the activated handler and refresh's findData
    // rely on.
    m_restartPolicy->addItem(QStringLiteral("When Varrow is idle"),
                             int(NubelAutomaticRestartPolicy::whenIdle));
    m_restartPolicy->addItem(QStringLiteral("Immediately"),
                             int(NubelAutomaticRestartPolicy::immediate));
    // Only a choice by the user asks the coordinator; the picker then shows the stored value.
    connect(m_restartPolicy, &QComboBox::activated, this, [this, target](int index) {
        const auto policy = NubelAutomaticRestartPolicy(m_restartPolicy->itemData(index).toInt());
        // Called before the task starts, so the picker returns to the stored policy until the
        // model reports the new one. For example, picking Immediately while whenIdle is stored
        // shows When Varrow is idle again until the save lands.
        refresh();
        ui::startTask([target, policy] { return setRestartPolicy(target, policy); });
    });
    pickerRow->addWidget(pickerLabel);
    pickerRow->addStretch(1);
    pickerRow->addWidget(m_restartPolicy);
    controls->addLayout(pickerRow);

    m_criticalOverride = new ui::LabeledSwitch(
        QStringLiteral("Allow critical security updates to restart Varrow while busy"),
        m_preferencesControls);
    m_criticalOverride->setObjectName(QStringLiteral("criticalOverrideSwitch"));
    connect(m_criticalOverride->toggle(), &ui::VarrowSwitch::flipRequested, this,
            [target](bool on) {
                ui::startTask([target, on] { return setCriticalPriority(target, on); });
            });
    controls->addWidget(m_criticalOverride);

    m_explanation = ui::makeLabel(QString(), ui::TextStyle::caption, ui::colors::secondary(),
                                  ui::Wrap::wrap, m_preferencesControls);
    m_explanation->setObjectName(QStringLiteral("automaticUpdatesExplanation"));
    controls->addWidget(m_explanation);

    m_pinRow = new QWidget(m_preferencesControls);
    auto* pinLayout = new QHBoxLayout(m_pinRow);
    pinLayout->setContentsMargins(0, 0, 0, 0);
    m_pinText = ui::makeLabel(QString(), ui::TextStyle::callout, ui::colors::primary(),
                              ui::Wrap::wrap, m_pinRow);
    m_pinText->setObjectName(QStringLiteral("pinText"));
    m_pinButton = ui::makeButton(QString(), ui::ButtonStyle::bordered, ui::defaultTint(), m_pinRow);
    m_pinButton->setObjectName(QStringLiteral("pinButton"));
    connect(m_pinButton, &QPushButton::clicked, this, [this, target] {
        // Pin or unpin is chosen from the stored preferences at click time, not from the button's
        // text. With no preferences loaded, it pins.
        const std::optional<NubelAutomaticUpdatePreferences>& preferences =
            m_model.nubelAutomaticPreferences();
        if (preferences && preferences->pinnedBuild) {
            ui::startTask([target] { return unpin(target); });
        } else {
            ui::startTask([target] { return pin(target); });
        }
    });
    pinLayout->addWidget(m_pinText, 1);
    pinLayout->addWidget(m_pinButton);
    controls->addWidget(m_pinRow);
    // A failed save after a load, under the controls.
    m_errorLine = ui::makeLabel(QString(), ui::TextStyle::caption, ui::colors::orange(),
                                ui::Wrap::wrap, m_preferencesControls);
    m_errorLine->setObjectName(QStringLiteral("preferencesErrorLine"));
    m_errorLine->hide();
    controls->addWidget(m_errorLine);
    layout->addWidget(m_preferencesControls);

    // Loading, nothing loaded yet.
    m_loadingRow = new QWidget(group);
    m_loadingRow->setObjectName(QStringLiteral("loadingRow"));
    auto* loading = new QHBoxLayout(m_loadingRow);
    loading->setContentsMargins(0, 0, 0, 0);
    loading->setSpacing(8);
    loading->addWidget(new ui::BusyIndicator(16, m_loadingRow));
    loading->addWidget(ui::makeLabel(QStringLiteral("Loading automatic update settings\u2026"),
                                     ui::TextStyle::callout, ui::colors::primary(),
                                     ui::Wrap::singleLine, m_loadingRow));
    loading->addStretch(1);
    layout->addWidget(m_loadingRow);

    // Nothing loaded and nothing loading.
    m_unavailableRow = new QWidget(group);
    QVBoxLayout* unavailable = column(m_unavailableRow, 8);
    m_unavailableText = ui::makeLabel(QString(), ui::TextStyle::callout, ui::colors::orange(),
                                      ui::Wrap::wrap, m_unavailableRow);
    m_unavailableText->setObjectName(QStringLiteral("preferencesUnavailableText"));
    unavailable->addWidget(m_unavailableText);
    QPushButton* retry =
        ui::makeButton(QStringLiteral("Retry loading update settings"), ui::ButtonStyle::bordered,
                       ui::defaultTint(), m_unavailableRow);
    retry->setObjectName(QStringLiteral("retryLoadingButton"));
    connect(retry, &QPushButton::clicked, this,
            [target] { ui::startTask([target] { return loadPreferences(target); }); });
    unavailable->addWidget(retry, 0, Qt::AlignLeft);
    layout->addWidget(m_unavailableRow);

    // A copy without the update tool: nothing loads and nothing can be retried.
    m_notInThisCopy = ui::makeLabel(
        QStringLiteral("Signed updates are not available for this copy of Varrow: it was built "
                       "without the update tool or a release authority. Install a signed release "
                       "to receive updates."),
        ui::TextStyle::callout, ui::colors::secondary(), ui::Wrap::wrap, group);
    m_notInThisCopy->setObjectName(QStringLiteral("updatesNotInThisCopy"));
    layout->addWidget(m_notInThisCopy);

    m_manualChecks = ui::makeLabel(
        QStringLiteral("To check for an update yourself, open Activity and use Check for updates "
                       "under Software updates."),
        ui::TextStyle::caption, ui::colors::secondary(), ui::Wrap::wrap, group);
    m_manualChecks->setObjectName(QStringLiteral("manualChecksNote"));
    layout->addWidget(m_manualChecks);
    return group;
}

QWidget* DesktopSettingsView::makeCommandLineGroup(QWidget* parent)
{
    auto* group = new QWidget(parent);
    QVBoxLayout* layout = column(group, 8);
    auto* row = new QHBoxLayout;
    row->addWidget(ui::makeLabel(QStringLiteral("Use Varrow from Terminal"),
                                 ui::TextStyle::headline, ui::colors::primary(),
                                 ui::Wrap::singleLine, group));
    row->addStretch(1);
    m_copyButton = ui::makeButton(QStringLiteral("Copy command"), ui::ButtonStyle::bordered,
                                  ui::defaultTint(), group);
    m_copyButton->setObjectName(QStringLiteral("copyCommandButton"));
    // The command is recomputed at click time; without a runner runtime, nothing is copied.
    connect(m_copyButton, &QPushButton::clicked, this, [this] {
        const std::optional<QString> command = commandLine();
        if (!command) {
            return;
        }
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(*command);
        // Stays "Copied" while the window lives.
        m_copyButton->setText(QStringLiteral("Copied"));
    });
    row->addWidget(m_copyButton);
    layout->addLayout(row);

    m_commandPath = ui::makeLabel(QString(), ui::monospacedFont(ui::TextStyle::caption),
                                  ui::colors::primary(), ui::Wrap::wrap, group);
    m_commandPath->setObjectName(QStringLiteral("commandPath"));
    // Plain text, so characters in a path are never read as markup. The note below uses Markdown
    // so its backticks render as code.
    m_commandPath->setTextFormat(Qt::PlainText);
    m_commandPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_commandPath);

    m_commandNote = ui::makeLabel(
        QStringLiteral("Add `status`, `assessment --wait`, or `status --json`. This uses the same "
                       "local Varrow service as the app."),
        ui::TextStyle::caption, ui::colors::secondary(), ui::Wrap::wrap, group);
    m_commandNote->setTextFormat(Qt::MarkdownText);
    layout->addWidget(m_commandNote);

    m_commandMissing = ui::makeLabel(
        QStringLiteral("The command-line tool comes with local protection, which is not "
                       "installed with this copy of Varrow."),
        ui::TextStyle::callout, ui::colors::secondary(), ui::Wrap::wrap, group);
    m_commandMissing->setObjectName(QStringLiteral("commandMissing"));
    layout->addWidget(m_commandMissing);
    return group;
}

QWidget* DesktopSettingsView::makeSupportGroup(QWidget* parent)
{
    auto* group = new QWidget(parent);
    group->setObjectName(QStringLiteral("supportSettings"));
    QVBoxLayout* layout = column(group, 0);
    // A checkable tool button acting as a disclosure. Its toggled signal turns the arrow and shows
    // or hides the fields, which start collapsed.
    m_supportDisclosure = new QToolButton(group);
    m_supportDisclosure->setObjectName(QStringLiteral("supportDisclosure"));
    m_supportDisclosure->setText(QStringLiteral("Support and advanced connection settings"));
    m_supportDisclosure->setFont(ui::font(ui::TextStyle::headline));
    m_supportDisclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_supportDisclosure->setArrowType(Qt::RightArrow);
    m_supportDisclosure->setCheckable(true);
    m_supportDisclosure->setAutoRaise(true);
    layout->addWidget(m_supportDisclosure, 0, Qt::AlignLeft);

    m_supportContent = new QWidget(group);
    QVBoxLayout* content = column(m_supportContent, 12);
    content->setContentsMargins(0, 8, 0, 0);
    content->addWidget(ui::makeLabel(
        QStringLiteral("Only change these with a Varrow support instruction. They control how "
                       "this app reaches its signed-in account and local runner."),
        ui::TextStyle::caption, ui::colors::secondary(), ui::Wrap::wrap, m_supportContent));
    // One field per label, appended in order, so m_supportFields[i] always belongs to
    // supportLabels[i].
    for (const QString& label : supportLabels) {
        auto* field = new QLineEdit(m_supportContent);
        ui::styleInput(field);
        field->setPlaceholderText(label);
        field->setAccessibleName(label);
        content->addWidget(field);
        m_supportFields << field;
    }
    QPushButton* saveButton =
        ui::makeButton(QStringLiteral("Save support configuration"), ui::ButtonStyle::bordered,
                       ui::defaultTint(), m_supportContent);
    saveButton->setObjectName(QStringLiteral("saveSupportConfigurationButton"));
    connect(saveButton, &QPushButton::clicked, this, &DesktopSettingsView::save);
    content->addWidget(saveButton, 0, Qt::AlignLeft);
    content->addWidget(ui::makeLabel(
        QStringLiteral("Hosted endpoints require HTTPS except loopback development endpoints. The "
                       "local runner accepts loopback traffic only."),
        ui::TextStyle::caption2, ui::colors::secondary(), ui::Wrap::wrap, m_supportContent));
    layout->addWidget(m_supportContent);
    m_supportContent->setVisible(false);
    connect(m_supportDisclosure, &QToolButton::toggled, this, [this](bool expanded) {
        m_supportDisclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        m_supportContent->setVisible(expanded);
    });
    return group;
}

std::optional<QString> DesktopSettingsView::commandLine() const
{
    // Without a runner runtime there is no command, and refresh shows the missing-tool note
    // instead.
    if (!m_model.hasRunnerRuntime()) {
        return std::nullopt;
    }
    const BridgeConfiguration& configuration = m_model.configuration();
    QString checkout = configuration.varrowRepositoryPath;
    // Strips trailing slashes but keeps a lone '/'. For example, node '/usr/local/bin/node' and
    // checkout '/home/user/varrow/' with home '/home/user' give '/usr/local/bin/node
    // ~/varrow/src/runner.mjs'.
    while (checkout.size() > 1 && checkout.endsWith(QLatin1Char('/'))) {
        checkout.chop(1);
    }
    return shellWord(configuration.nodeExecutablePath) + QLatin1Char(' ') +
           shellWord(checkout + QStringLiteral("/src/runner.mjs"));
}

QLineEdit* DesktopSettingsView::supportField(const QString& label) const
{
    // An unknown label gives nullptr, and so does any label when the support group was never built
    // and the field list is empty.
    const qsizetype index = supportLabels.indexOf(label);
    return index >= 0 && index < m_supportFields.size() ? m_supportFields.at(index) : nullptr;
}

void DesktopSettingsView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // Each time the window is shown: the stored configuration overwrites what was typed, and
    // the update preferences are asked for again (unless this copy has no update tool).
    load();
    // Without the update tool, refresh hides every row of the update group, so nothing is loaded.
    if (!m_model.nubelUpdatesAvailable()) {
        refresh();
        return;
    }
    // Asked for on the next turn, and only while this window still exists. Until the answer the
    // group reads "Loading", so the window is not first drawn as if loading had failed.
    m_awaitingLoad = true;
    refresh();
    const QPointer<DesktopSettingsView> self(this);
    // The lambda runs later, so self is checked only then; a window already destroyed gets an
    // empty task instead of a load.
    ui::startTask([self] { return self ? self->loadPreferencesWhenShown() : nothingToDo(); });
}

bool DesktopSettingsView::focusNextPrevChild(bool next)
{
    return ui::moveFocusInLayoutOrder(this, next);
}

QCoro::Task<void> DesktopSettingsView::loadPreferencesWhenShown()
{
    // Taken before the await because the view may be deleted while suspended. The model is held
    // through a local reference so the call does not touch this.
    const QPointer<DesktopSettingsView> self(this);
    VarrowAppModel& model = m_model;
    co_await model.loadNubelAutomaticPreferences();
    // The window may have been closed meanwhile.
    if (self) {
        self->m_awaitingLoad = false;
        self->refresh();
    }
}

void DesktopSettingsView::load()
{
    // Without the support group there are no fields, so load and save both return at once.
    if (m_supportFields.isEmpty()) {
        return;
    }
    const BridgeConfiguration& configuration = m_model.configuration();
    // Listed in supportLabels order, since the loop below pairs fields and values by index.
    const QStringList values = {
        configuration.controlPlaneURL.text(),
        configuration.marquenAuthorizationURL.text(),
        configuration.marquenTokenURL.text(),
        configuration.marquenClientID,
        configuration.marquenResource,
        configuration.marquenAudience,
        configuration.marquenScope,
        configuration.runnerBridgeURL.text(),
        configuration.nodeExecutablePath,
        configuration.varrowRepositoryPath,
        configuration.runnerStateDirectoryPath,
    };
    for (qsizetype i = 0; i < m_supportFields.size(); ++i) {
        m_supportFields.at(i)->setText(values.at(i));
    }
}

void DesktopSettingsView::save()
{
    if (m_supportFields.isEmpty()) {
        return;
    }
    // Reads a field by its label through supportField, so the label strings here must match
    // supportLabels exactly.
    const auto text = [this](const QString& label) { return supportField(label)->text(); };
    // The exact text, untrimmed; an empty field never parses.
    const std::optional<Url> controlPlane = Url::parse(text(QStringLiteral("Control-plane URL")));
    const std::optional<Url> runnerBridge =
        Url::parse(text(QStringLiteral("Loopback runner bridge URL")));
    const std::optional<Url> authorize =
        Url::parse(text(QStringLiteral("Marquen authorization URL")));
    const std::optional<Url> token = Url::parse(text(QStringLiteral("Marquen token URL")));
    // If any one of the four URLs fails to parse, nothing is saved, including the plain text
    // fields.
    if (!controlPlane || !runnerBridge || !authorize || !token) {
        return;
    }
    // Starts from the stored configuration, so values not edited here are kept. The redirect URI
    // is always reset to BridgeConfiguration::redirectURI whatever was stored.
    BridgeConfiguration configuration = m_model.configuration();
    configuration.controlPlaneURL = *controlPlane;
    configuration.runnerBridgeURL = *runnerBridge;
    configuration.marquenAuthorizationURL = *authorize;
    configuration.marquenTokenURL = *token;
    configuration.marquenClientID = text(QStringLiteral("OAuth client ID"));
    configuration.marquenResource = text(QStringLiteral("OAuth resource"));
    configuration.marquenAudience = text(QStringLiteral("OAuth audience"));
    configuration.marquenScope = text(QStringLiteral("OAuth scopes"));
    configuration.marquenRedirectURI = BridgeConfiguration::redirectURI;
    configuration.nodeExecutablePath = text(QStringLiteral("Node executable"));
    configuration.varrowRepositoryPath = text(QStringLiteral("Varrow checkout"));
    configuration.runnerStateDirectoryPath = text(QStringLiteral("Runner state directory"));
    m_model.saveConfiguration(std::move(configuration));
}

void DesktopSettingsView::refresh()
{
    // The launch switch always follows the model, which also puts it back after a sync the model
    // did not accept.
    m_launchAtLogin->toggle()->setOn(m_model.launchAtLoginEnabled());

    const std::optional<QString> command = commandLine();
    m_commandPath->setText(command.value_or(QString()));
    // Each part's visibility changes only when it differs from the target, so repeated refreshes
    // do not call setVisible again.
    for (QWidget* part :
         std::initializer_list<QWidget*>{m_copyButton, m_commandPath, m_commandNote}) {
        // Equality means the part is wrong: hidden while a command exists, or shown while there is
        // none.
        if (part->isHidden() == command.has_value()) {
            part->setVisible(command.has_value());
        }
    }
    if (m_commandMissing->isHidden() != command.has_value()) {
        m_commandMissing->setVisible(!command.has_value());
    }

    const bool available = m_model.nubelUpdatesAvailable();
    // The not-in-this-copy note shows only without the update tool; the manual-checks note shows
    // only with it.
    if (m_notInThisCopy->isHidden() == !available) {
        m_notInThisCopy->setVisible(!available);
    }
    if (m_manualChecks->isHidden() == available) {
        m_manualChecks->setVisible(available);
    }
    if (!available) {
        // Without the update tool all three state rows hide, and the preferences are not read at
        // all.
        for (QWidget* row : {m_preferencesControls, m_loadingRow, m_unavailableRow}) {
            if (!row->isHidden()) {
                row->hide();
            }
        }
        return;
    }

    const std::optional<NubelAutomaticUpdatePreferences>& preferences =
        m_model.nubelAutomaticPreferences();
    const bool loading = m_model.isLoadingNubelAutomaticPreferences();
    const std::optional<QString>& error = m_model.nubelAutomaticPreferencesError();

    if (loading) {
        m_awaitingLoad = false; // the flag of the coordinator tells from now on
    }
    // Loaded preferences win even while a reload runs. Otherwise loading, or the pending deferred
    // load, shows the loading row, and anything else shows the unavailable row. For example, on
    // first show m_awaitingLoad gives the loading row; if the load then fails, the unavailable row
    // appears with the error.
    const QWidget* state = preferences                 ? m_preferencesControls
                           : loading || m_awaitingLoad ? m_loadingRow
                                                       : m_unavailableRow;
    for (QWidget* row : {m_preferencesControls, m_loadingRow, m_unavailableRow}) {
        if (row->isHidden() != (row != state)) {
            row->setVisible(row == state);
        }
    }
    // Falls back to a general sentence when the model gives no error.
    m_unavailableText->setText(
        error.value_or(QStringLiteral("Automatic update settings are unavailable.")));
    m_errorLine->setText(error.value_or(QString()));
    // Shown only when both preferences and an error exist, which is a failed save after an earlier
    // successful load.
    if (m_errorLine->isHidden() == (preferences && error)) {
        m_errorLine->setVisible(preferences && error);
    }
    if (!preferences) {
        return;
    }
    const NubelAutomaticUpdatePreferences& p = *preferences;
    m_automaticUpdates->toggle()->setOn(p.automaticUpdates);
    // Everything is disabled while a load runs. The restart picker and the critical override also
    // need automatic updates turned on.
    m_automaticUpdates->setEnabled(!loading);
    m_restartPolicy->setCurrentIndex(m_restartPolicy->findData(int(p.restartPolicy)));
    m_restartPolicy->setEnabled(p.automaticUpdates && !loading);
    m_criticalOverride->toggle()->setOn(p.criticalOverride);
    m_criticalOverride->setEnabled(p.automaticUpdates && !loading);
    // The immediate policy's text wins whatever criticalOverride says; criticalOverride chooses
    // the text only under whenIdle.
    if (p.restartPolicy == NubelAutomaticRestartPolicy::immediate) {
        m_explanation->setText(QStringLiteral(
            "Updates may restart Varrow as soon as they are ready, which can interrupt active "
            "work. A blocked safety state is never overridden."));
    } else if (p.criticalOverride) {
        m_explanation->setText(QStringLiteral(
            "Ordinary updates wait until Varrow is idle. Critical security updates may restart "
            "Varrow while work is active. A blocked safety state is never overridden."));
    } else {
        m_explanation->setText(QStringLiteral(
            "All updates wait until Varrow is idle. A blocked safety state is never overridden."));
    }
    // The pinned build number goes into the text, and the button offers to resume.
    if (p.pinnedBuild) {
        m_pinText->setText(QStringLiteral("Staying on this version (build ") +
                           QString::number(*p.pinnedBuild) + QStringLiteral(")"));
        m_pinButton->setText(QStringLiteral("Resume automatic updates"));
    } else {
        m_pinText->setText(QStringLiteral("Automatic updates can install newer versions"));
        m_pinButton->setText(QStringLiteral("Stay on this version"));
    }
    // The whole pin row is disabled while the preferences are loading.
    m_pinRow->setEnabled(!loading);
}

} // namespace varrow
