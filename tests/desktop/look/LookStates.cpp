/*
 * Builds the desktop's real main and settings windows in fixed states, so that tests can look at
 * them and audit them. Small builders make fake devices, notes, requests, authorities, a
 * monitoring brief and update preferences, each timed as an offset from one shared `now`.
 * applyAccountState pushes these into the model through a probe. MainWindowScreen and
 * SettingsScreen set up the harness first, then make the model, then build the view, set the
 * state, show it and let queued work settle. Their destructors drop the view before they release
 * pending work. The enum lists and `name` functions turn each state into a QTest data row.
 */
#include "LookStates.h"

#include "desktop/dashboard/LifecyclePanel.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/MainWindow.h"
#include "desktop/shell/ShellFixtures.h"
#include "desktop/shell/WindowActions.h"
#include "platform/InMemoryUserDefaults.h"
#include "support/VarrowAppModelProbe.h"

#include <QApplication>
#include <QTest>

namespace varrow::look {

namespace {

// Captured once, when the test binary starts, so every fixture time is an offset from the same
// instant. MainWindowScreen also sets the harness clock to it, so "five minutes ago" stays five
// minutes ago however long a test runs.
const QDateTime now = QDateTime::currentDateTimeUtc();

// Only the id, name and status vary between devices; each one was last seen 300 s (five minutes)
// before `now`, written as ISO text with milliseconds, while pairedAt is a fixed string.
HostedDevice hostedDevice(const QString& id, const QString& name, const QString& status)
{
    HostedDevice device;
    device.deviceId = id;
    device.displayName = name;
    device.profile = QStringLiteral("active_security");
    device.status = status;
    device.pairedAt = QStringLiteral("2026-02-02T10:00:00.000Z");
    device.lastSeenAt = now.addSecs(-300).toString(Qt::ISODateWithMs);
    return device;
}

// One note, created three days and last updated one hour (3600 s) before `now`; the context's own
// updatedAt matches the note's, at revision 3.
DeviceContext notes()
{
    DeviceContext context;
    context.type = QStringLiteral("varrow.device-context.v1");
    context.schemaVersion = 1;
    context.revision = 3;
    context.updatedAt = now.addSecs(-3600);
    context.sync = QStringLiteral("local");
    DeviceContextNote note;
    note.noteID = QStringLiteral("note-1");
    note.title = QStringLiteral("Build server");
    note.body = QStringLiteral("Runs the nightly builds; keep port 8080 open to the office only.");
    note.tags = {QStringLiteral("network"), QStringLiteral("builds")};
    note.createdAt = now.addDays(-3);
    note.updatedAt = now.addSecs(-3600);
    context.notes = {note};
    return context;
}

// A connection request that stays open for 20 × 60 = 1200 s after `now`, long enough that it does
// not lapse while a test looks at it.
IncomingControlRequest controlRequest()
{
    IncomingControlRequest request;
    request.requestID = QStringLiteral("req_1");
    request.kind = ControlRequestKind::connection;
    request.clientLabel = QStringLiteral("ChatGPT");
    request.displayFingerprint = QStringLiteral("4F2A-19C3");
    request.expiresAt = now.addSecs(20 * 60);
    return request;
}

// Built through the type's factory in the pending state with two capabilities; its two timestamps
// lie 300 s after and 10 s before `now`.
EmergencyAuthorityRequest emergencyRequest()
{
    return EmergencyAuthorityRequest::make(
        QStringLiteral("req-e1"), QStringLiteral("conn-1"), QStringLiteral("varrow-local"),
        QStringLiteral("ChatGPT"), QStringLiteral("ABCD-1234"), EmergencyAccessMode::assisted,
        {QStringLiteral("workspace.process_list"), QStringLiteral("network.firewall_rules")},
        QStringLiteral("An unknown process is listening on port 4444."), 900,
        EmergencyAuthorityState::pending, now.addSecs(300), now.addSecs(-10),
        CapabilityProfile::activeSecurity,
        ElevationPurpose{ElevationPurposeKind::offroadProbe,
                         QStringLiteral("Check which program opened the port.")},
        {QStringLiteral("/home/user/Projects")}, ElevationConsentCadence::perAction, 3);
}

// Issued a minute before `now` and expiring 29 minutes after it, so it is active throughout the
// test with a 30-minute span in all.
EmergencyAuthority activeAuthority()
{
    EmergencyAuthority authority;
    authority.authorityID = QStringLiteral("auth-1");
    authority.mode = EmergencyAccessMode::assisted;
    authority.capabilities = {QStringLiteral("workspace.process_list")};
    authority.state = EmergencyAuthorityState::active;
    authority.issuedAt = now.addSecs(-60);
    authority.expiresAt = now.addSecs(29 * 60);
    authority.receiptDigest = QStringLiteral("sha256:4b1f0c2e");
    return authority;
}

// The same observation goes into both the observation list and the unacknowledged actionable list,
// so the brief shows it as a finding that still needs attention.
MonitoringBrief briefWithAFinding()
{
    MonitoringObservation observation;
    observation.observationID = QStringLiteral("o1");
    observation.observedAt = now.addSecs(-120);
    observation.capabilityID = QStringLiteral("persistence_scan");
    observation.kind = QStringLiteral("finding");
    observation.attention = true;
    observation.findingCount = 1;
    observation.summary =
        QStringLiteral("A new autostart entry appeared: ~/.config/autostart/updater.desktop.");
    MonitoringBrief brief;
    brief.type = QStringLiteral("varrow.monitoring-brief.v1");
    brief.generatedAt = now;
    brief.observations = {observation};
    brief.unacknowledgedActionable = {observation};
    return brief;
}

// The standing answer of the fake update tool in SettingsScreen, with automatic updates on and
// restart set to whenIdle.
NubelAutomaticUpdatePreferences updatePreferences()
{
    NubelAutomaticUpdatePreferences value;
    value.type = QStringLiteral("bf.nubel.automatic-preferences.v1");
    value.schemaVersion = 1;
    value.revision = 3;
    value.automaticUpdates = true;
    value.restartPolicy = NubelAutomaticRestartPolicy::whenIdle;
    value.criticalOverride = false;
    value.updatedAt = QStringLiteral("2026-03-14T09:00:00.000Z");
    return value;
}

// Only handed to the view's sign-in link; the opener installed in applyAccountState ignores the
// URL, so nothing is fetched.
const QUrl signInPage(QStringLiteral(
    "https://id.marquen.invalid/oauth/authorize?response_type=code&client_id=varrow-desktop&"
    "state=Qm9vdHN0cmFwcGVkU3RhdGU&code_challenge=Y2hhbGxlbmdlLXZhbHVl&code_challenge_method="
    "S256"));

// Must run after the view exists, because the signing-in states act through the view's sign-in
// link. signedOut changes nothing and leaves the model as the harness made it. paired and requests
// share the paired setup, and requests then adds a failure line, the dangerous-mode policy, an
// emergency request, an authority, a control request and a finding on top.
void applyAccountState(test::AppModelHarness& h, ContentView& view, AccountState state)
{
    VarrowAppModelProbe probe = h.probe();
    switch (state) {
    case AccountState::signedOut: return;
    case AccountState::withoutLocalProtection:
        probe.setMessage(QStringLiteral("Local protection is not installed with this copy of "
                                        "Varrow, so local checks and the command-line tool are "
                                        "not available."));
        return;
    case AccountState::signingIn:
    case AccountState::signingInWithoutBrowser:
        probe.setLifecycle(LifecycleState::signingIn());
        // The opener reports success only for signingIn; for signingInWithoutBrowser it reports
        // that the page could not be opened, so the view shows its fallback for a desktop that
        // cannot open the page.
        view.setSignInLinkOpener([state](const QUrl&, const std::function<void(bool)>& done) {
            done(state == AccountState::signingIn);
        });
        view.signInLink()->open(signInPage);
        return;
    case AccountState::awaitingConnection:
        probe.setLifecycle(LifecycleState::awaitingConnection());
        probe.setControlChannelStatus(ControlChannelStatus::checking());
        probe.setMessage(QStringLiteral("Signed in. Varrow is ready on this computer. Local "
                                        "checks work without ChatGPT; connect it when you want."));
        return;
    case AccountState::paired:
    case AccountState::requests:
        // The paired state is stored in the harness before the lifecycle moves to paired.
        h.storePairedState();
        probe.setLifecycle(LifecycleState::paired());
        probe.setControlChannelStatus(ControlChannelStatus::ready());
        probe.setHostedDevices(
            {hostedDevice(QStringLiteral("varrow-local"), QStringLiteral("Workstation"),
                          QStringLiteral("active")),
             hostedDevice(QStringLiteral("varrow-2"), QStringLiteral("Laptop"),
                          QStringLiteral("active"))},
            false, now);
        probe.setDeviceContext(notes());
        // paired stops here with a success message; only requests goes on to fill every priority
        // panel at once.
        if (state == AccountState::paired) {
            probe.setMessage(QStringLiteral(
                "Connected to ChatGPT. You can now ask Varrow to check this computer."));
            return;
        }
        probe.setFailureMessage(QStringLiteral("The service returned an invalid response."));
        probe.setLocalExecutionPolicyStatus(test::shell::dangerousModeStatus());
        probe.setIncomingEmergencyRequests({emergencyRequest()});
        probe.setEmergencyAuthorities({activeAuthority()});
        probe.setIncomingControlRequests({controlRequest()});
        probe.setMonitoringBrief(briefWithAFinding());
        return;
    case AccountState::revoked:
        probe.setLifecycle(
            LifecycleState::revoked(QStringLiteral("This device was revoked from the web.")));
        probe.setControlChannelStatus(ControlChannelStatus::degraded(
            QStringLiteral("This computer\u2019s Varrow device access was revoked.")));
        probe.setFailureMessage(
            QStringLiteral("This computer\u2019s Varrow device access was revoked."));
        return;
    case AccountState::error:
        probe.setLifecycle(
            LifecycleState::error(QStringLiteral("Varrow could not access its local credential "
                                                 "store.")));
        probe.setCredentialAccessNeedsRetry(true);
        probe.setFailureMessage(
            QStringLiteral("Varrow could not access its local credential store."));
        return;
    }
}

} // namespace

// In enum order, which is also the order of the test data rows, so row names follow the path a new
// user takes.
QList<AccountState> allAccountStates()
{
    return {AccountState::signedOut,
            AccountState::withoutLocalProtection,
            AccountState::signingIn,
            AccountState::signingInWithoutBrowser,
            AccountState::awaitingConnection,
            AccountState::paired,
            AccountState::revoked,
            AccountState::error,
            AccountState::requests};
}

// The strings become QTest row tags. The empty string after the switch is reached only for a value
// outside the listed enumerators.
QString name(AccountState state)
{
    switch (state) {
    case AccountState::signedOut: return QStringLiteral("signed-out");
    case AccountState::withoutLocalProtection: return QStringLiteral("without-local-protection");
    case AccountState::signingIn: return QStringLiteral("signing-in");
    case AccountState::signingInWithoutBrowser: return QStringLiteral("signing-in-no-browser");
    case AccountState::awaitingConnection: return QStringLiteral("awaiting-connection");
    case AccountState::paired: return QStringLiteral("paired");
    case AccountState::revoked: return QStringLiteral("revoked");
    case AccountState::error: return QStringLiteral("error");
    case AccountState::requests: return QStringLiteral("requests");
    }
    return {};
}

QList<Desktop> allDesktops()
{
    return {Desktop::withTray, Desktop::withoutTray};
}

QString name(Desktop desktop)
{
    // Any value other than withTray is named "no-tray".
    return desktop == Desktop::withTray ? QStringLiteral("tray") : QStringLiteral("no-tray");
}

QList<UpdateGroupState> allUpdateGroupStates()
{
    return {UpdateGroupState::loading, UpdateGroupState::unavailable, UpdateGroupState::loaded,
            UpdateGroupState::saveFailed, UpdateGroupState::notInThisCopy};
}

QString name(UpdateGroupState state)
{
    switch (state) {
    case UpdateGroupState::loading: return QStringLiteral("loading");
    case UpdateGroupState::unavailable: return QStringLiteral("unavailable");
    case UpdateGroupState::loaded: return QStringLiteral("loaded");
    case UpdateGroupState::saveFailed: return QStringLiteral("save-failed");
    case UpdateGroupState::notInThisCopy: return QStringLiteral("not-in-this-copy");
    }
    return {};
}

// The first entry is the smallest size the window allows, and tests take first() for their
// smallest case; the second is the large size.
QList<QSize> mainWindowSizes()
{
    return {QSize(MainWindow::minimumWidth, MainWindow::minimumHeight), QSize(1440, 1000)};
}

// A fresh in-memory preference store per screen, so settings saved in one data row never reach the
// next.
MainWindowScreen::MainWindowScreen(AccountState state, QSize size, Desktop desktop)
    : m_preferences(std::make_shared<platform::InMemoryUserDefaults>())
{
    m_harness.currentTime = now;
    // Only withoutLocalProtection runs without the runner runtime and marks the update tool as
    // known unavailable; every other state uses the runner from m_checkout. All of this must
    // happen before make() builds the model.
    if (state == AccountState::withoutLocalProtection) {
        m_harness.useNoRunnerRuntime();
        m_harness.nubel->knownUnavailable = true;
    } else {
        m_harness.useRunner(m_checkout);
    }
    VarrowAppModel& model = m_harness.make();
    // The window's content without its start task, so the state set here stays.
    m_view =
        std::make_unique<ContentView>(model, true, PriorityPanelMakers::standard(), m_preferences);
    // Links the view opens go nowhere, so no browser starts during a test.
    m_view->setOpenURL([](const QUrl&) {});
    m_view->setWindowTitle(QStringLiteral("Varrow"));
    // Resizing below this minimum would be raised to it; tests that need a smaller window lower
    // the minimum themselves first.
    m_view->setMinimumSize(MainWindow::minimumWidth, MainWindow::minimumHeight);
    m_view->resize(size);
    // As the scene sets it up: the tray offers Quit where there is one.
    m_view->windowActions()->setQuitOffered(desktop == Desktop::withoutTray);
    applyAccountState(m_harness, *m_view, state);
    m_view->show();
    // A window that is never exposed only logs a warning, and construction goes on, so the checks
    // still run against the unexposed window.
    if (!QTest::qWaitForWindowExposed(m_view.get())) {
        qWarning("the main window was not shown");
    }
    settle();
}

// The view goes first so it stops using the model, then the harness's pending sleeps are
// cancelled, and the 10 ms wait lets queued events such as deferred deletes run before the harness
// is destroyed.
MainWindowScreen::~MainWindowScreen()
{
    m_view.reset();
    m_harness.sleeper.cancelAll();
    QTest::qWait(10);
}

// Three rounds of a 15 ms wait plus event processing, about 45 ms in all, so work queued by one
// round's handlers also runs.
void MainWindowScreen::settle()
{
    // Coalesced refreshes, queued card moves and layouts, two rounds deep.
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(15);
        QApplication::processEvents();
    }
}

// The fake update tool is scripted before the model is made, since the model asks it for
// preferences as it loads.
SettingsScreen::SettingsScreen(UpdateGroupState state)
    : m_gate(std::make_shared<test::Gate>())
{
    const NubelAutomaticUpdatePreferences loaded = updatePreferences();
    auto& preferences = m_harness.nubel->automaticPreferencesScript;
    switch (state) {
    case UpdateGroupState::loading:
        // Calls are held on the gate and stay pending until the destructor opens it, which keeps
        // the group loading.
        preferences.holdCalls(m_gate);
        preferences.setStanding([loaded] { return loaded; });
        break;
    case UpdateGroupState::unavailable:
        preferences.setFailure(std::runtime_error("no updater runtime"));
        break;
    case UpdateGroupState::loaded:
    case UpdateGroupState::saveFailed: preferences.setStanding([loaded] { return loaded; }); break;
    case UpdateGroupState::notInThisCopy: m_harness.nubel->knownUnavailable = true; break;
    }
    // notInThisCopy gets no runner at all, like a copy built without the update tool.
    if (state != UpdateGroupState::notInThisCopy) {
        m_harness.useRunner(m_checkout);
    }
    VarrowAppModel& model = m_harness.make();
    m_view = std::make_unique<DesktopSettingsView>(model, m_loginItem, false,
                                                   QStringList{QStringLiteral("VarrowDesktop")});
    m_view->resize(DesktopSettingsView::minimumWidth + 40, DesktopSettingsView::minimumHeight + 60);
    m_view->show();
    // The wait ends when the group reaches its state. For loading, that is when a load is in
    // flight. For the other states, the load must have finished with either preferences or an
    // error. notInThisCopy never waits.
    const bool settled = QTest::qWaitFor([&] {
        if (state == UpdateGroupState::notInThisCopy) {
            return true;
        }
        return state == UpdateGroupState::loading ? model.isLoadingNubelAutomaticPreferences()
                                                  : !model.isLoadingNubelAutomaticPreferences() &&
                                                        (model.nubelAutomaticPreferences() ||
                                                         model.nubelAutomaticPreferencesError());
    });
    // As in the main window, a timeout only warns.
    if (!settled) {
        qWarning("the settings window did not reach its state");
    }
    // The error is set after a successful load, so the model holds both the preferences and the
    // error at once.
    if (state == UpdateGroupState::saveFailed) {
        // A change the updater refuses: the controls stay, with the error line under them.
        VarrowAppModelProbe(model).setNubelAutomaticPreferencesError(QStringLiteral(
            "Varrow could not save automatic update settings. The latest settings were reloaded "
            "when available."));
    }
    MainWindowScreen::settle();
}

// The view is dropped first, then the gate opens so a held call can finish against no view, and
// the short wait lets it complete.
SettingsScreen::~SettingsScreen()
{
    m_view.reset();
    m_gate->open();
    QTest::qWait(10);
}

void addAccountStateRows()
{
    QTest::addColumn<AccountState>("state");
    for (const AccountState state : allAccountStates()) {
        // Row tags come from name(), for example "paired".
        QTest::newRow(qPrintable(name(state))) << state;
    }
}

void addAccountStateAndDesktopRows()
{
    QTest::addColumn<AccountState>("state");
    QTest::addColumn<Desktop>("desktop");
    for (const AccountState state : allAccountStates()) {
        for (const Desktop desktop : allDesktops()) {
            // One row per pair, 9 states × 2 desktops = 18 rows, tagged for example "paired tray"
            // or "error no-tray".
            QTest::newRow(qPrintable(name(state) + QLatin1Char(' ') + name(desktop)))
                << state << desktop;
        }
    }
}

void addUpdateGroupStateRows()
{
    QTest::addColumn<UpdateGroupState>("state");
    for (const UpdateGroupState state : allUpdateGroupStates()) {
        QTest::newRow(qPrintable(name(state))) << state;
    }
}

} // namespace varrow::look
