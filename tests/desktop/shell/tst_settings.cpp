/*
 * Checks the open-at-login decision and the settings view against fakes.
 * LaunchAtLoginManager::sync is tested as a table over the switch, the login item's status and a
 * failing item, with FakeLoginItem recording the calls. DesktopSettingsView is built from the
 * model, a login item, a static-preview flag and an argument list; tests drive its switches and
 * buttons, then call refresh or load before reading widgets. Updater replies come from the harness
 * scripts, which can answer with a fixed value, fail, or hold calls behind a Gate, so the loading,
 * unavailable, loaded and save-failed states can each be staged.
 */
#include "desktop/shell/DesktopSettingsView.h"
#include "desktop/shell/LaunchAtLoginManager.h"
#include "desktop/ui/Theme.h"
#include "desktop/ui/VarrowSwitch.h"
#include "platform/LoginItemControl.h"
#include "support/AppModelHarness.h"
#include "support/WindowDrawing.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace varrow;
using varrow::test::AppModelHarness;
using varrow::test::Gate;
using varrow::test::RunnerCheckout;

// Registers the status type with the meta-type system so QTest data columns and QFETCH can carry
// it.
Q_DECLARE_METATYPE(varrow::platform::LoginItemStatus)

namespace {

// Records every register and unregister call before deciding its outcome, so a failing call still
// appears in calls. On failure it throws LoginItemError and leaves current as it was; otherwise it
// moves current to enabled or notRegistered.
class FakeLoginItem final : public platform::LoginItemControl {
public:
    platform::LoginItemStatus current = platform::LoginItemStatus::notRegistered;
    bool fail = false;
    QStringList calls;

    platform::LoginItemStatus status() const override { return current; }
    void registerItem() override
    {
        calls << QStringLiteral("register");
        if (fail) {
            throw platform::LoginItemError(QStringLiteral("read-only folder"));
        }
        current = platform::LoginItemStatus::enabled;
    }
    void unregisterItem() override
    {
        calls << QStringLiteral("unregister");
        if (fail) {
            throw platform::LoginItemError(QStringLiteral("read-only folder"));
        }
        current = platform::LoginItemStatus::notRegistered;
    }
};

// Builds loaded preferences in which only the four arguments vary. The type tag, schema version 1,
// revision 3 and timestamp are fixed, and switchSendsTheChangeToTheUpdater raises the revision to
// 4 for its reply.
NubelAutomaticUpdatePreferences preferences(bool automatic, NubelAutomaticRestartPolicy policy,
                                            bool critical, std::optional<qint64> pinned)
{
    NubelAutomaticUpdatePreferences value;
    value.type = QStringLiteral("bf.nubel.automatic-preferences.v1");
    value.schemaVersion = 1;
    value.revision = 3;
    value.automaticUpdates = automatic;
    value.restartPolicy = policy;
    value.criticalOverride = critical;
    value.pinnedBuild = pinned;
    value.updatedAt = QStringLiteral("2026-03-14T09:00:00.000Z");
    return value;
}

// Shows the view, which loads the preferences from the fake updater, and waits for the load.
void showAndLoad(DesktopSettingsView& view, VarrowAppModel& model)
{
    view.show();
    // Waits until loading has finished with either a value or an error, since the updater answers
    // asynchronously.
    QTRY_VERIFY(!model.isLoadingNubelAutomaticPreferences() &&
                (model.nubelAutomaticPreferences() || model.nubelAutomaticPreferencesError()));
    // Redraws the controls from the settled model state before the caller reads them.
    view.refresh();
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    // Each row gives the wanted switch, the item's status, whether its calls throw, the calls
    // expected and the value stored afterwards. For example, "on, register fails" starts from
    // notRegistered, makes one register call that throws, and ends with the switch stored false.
    // "on, switched off by the user" with requiresApproval makes no call but still stores true.
    void loginItemFollowsTheSwitch_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<platform::LoginItemStatus>("status");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("stored");
        using S = platform::LoginItemStatus;
        QTest::newRow("on, not registered")
            << true << S::notRegistered << false << QStringList{"register"} << true;
        QTest::newRow("on, switched off by the user")
            << true << S::requiresApproval << false << QStringList{} << true;
        QTest::newRow("on, already") << true << S::enabled << false << QStringList{} << true;
        QTest::newRow("on, program not found")
            << true << S::notFound << false << QStringList{} << true;
        QTest::newRow("on, register fails")
            << true << S::notRegistered << true << QStringList{"register"} << false;
        QTest::newRow("off, enabled")
            << false << S::enabled << false << QStringList{"unregister"} << false;
        QTest::newRow("off, not registered")
            << false << S::notRegistered << false << QStringList{} << false;
        QTest::newRow("off, unregister fails")
            << false << S::enabled << true << QStringList{"unregister"} << false;
    }

    void loginItemFollowsTheSwitch()
    {
        QFETCH(bool, enabled);
        QFETCH(platform::LoginItemStatus, status);
        QFETCH(bool, failing);
        QFETCH(QStringList, calls);
        QFETCH(bool, stored);
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        // The model starts with the opposite of the expected value, so the final check proves sync
        // wrote it rather than it being left over.
        model.setLaunchAtLoginEnabled(!stored);
        FakeLoginItem item;
        item.current = status;
        item.fail = failing;
        // The last argument is the static-preview flag: false here, true in the next test.
        LaunchAtLoginManager::sync(enabled, model, item, false);
        QCOMPARE(item.calls, calls);
        QCOMPARE(model.launchAtLoginEnabled(), stored);
    }

    void staticPreviewNeverTouchesTheLoginItem()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        FakeLoginItem item;
        // Snapshots taken before the call, so an unchanged save count and value show that sync did
        // nothing at all.
        const int saves = h.metadataStore->saves;
        const bool stored = model.launchAtLoginEnabled();
        LaunchAtLoginManager::sync(!stored, model, item, true);
        QVERIFY(item.calls.isEmpty());
        QCOMPARE(h.metadataStore->saves, saves);
        QCOMPARE(model.launchAtLoginEnabled(), stored);
    }

    void loginSwitchRegistersAndShowsTheStoredValue()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        model.setLaunchAtLoginEnabled(false);
        FakeLoginItem item;
        DesktopSettingsView view(model, item, false, {"VarrowDesktop"});
        view.refresh();
        // The named widget is a container; the clickable VarrowSwitch is its child.
        auto* toggle =
            view.findChild<QWidget*>("launchAtLoginSwitch")->findChild<ui::VarrowSwitch*>();
        QVERIFY(!toggle->isOn());
        // Clicking registers at once, but the switch shows the stored value only after refresh
        // reads the model again.
        toggle->click();
        QCOMPARE(item.calls, QStringList{"register"});
        view.refresh();
        QVERIFY(toggle->isOn());
    }

    void supportGroupOnlyWithTheSwitch()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        FakeLoginItem item;
        // Only an argument exactly equal to --support-settings turns the group on. The =1 form
        // does not, and then no supportSettings widget is created.
        DesktopSettingsView plain(model, item, false, {"VarrowDesktop", "--support-settings=1"});
        QVERIFY(!plain.supportSettingsEnabled());
        QVERIFY(!plain.findChild<QWidget*>("supportSettings"));

        DesktopSettingsView support(model, item, false,
                                    {"VarrowDesktop", "--verbose", "--support-settings"});
        QVERIFY(support.supportSettingsEnabled());
        // Shown first, since isVisible is false for every widget of an unshown window, and the
        // collapsed check below would otherwise prove nothing.
        support.show();
        auto* disclosure = support.findChild<QToolButton*>("supportDisclosure");
        QCOMPARE(disclosure->text(), QStringLiteral("Support and advanced connection settings"));
        QLineEdit* controlPlane = support.supportField("Control-plane URL");
        QVERIFY(!controlPlane->isVisible()); // collapsed at first
        disclosure->click();
        // Expanding shows the fields, each filled from the model's configuration; the
        // control-plane field also uses its label as placeholder.
        QVERIFY(controlPlane->isVisible());
        const BridgeConfiguration& configuration = model.configuration();
        QCOMPARE(controlPlane->text(), configuration.controlPlaneURL.text());
        QCOMPARE(support.supportField("Loopback runner bridge URL")->text(),
                 configuration.runnerBridgeURL.text());
        QCOMPARE(support.supportField("OAuth scopes")->text(), configuration.marquenScope);
        QCOMPARE(support.supportField("Runner state directory")->text(),
                 configuration.runnerStateDirectoryPath);
        QCOMPARE(controlPlane->placeholderText(), QStringLiteral("Control-plane URL"));
    }

    void saveWithAnEmptyURLDoesNothing()
    {
        AppModelHarness h;
        VarrowAppModel& model = h.make();
        FakeLoginItem item;
        DesktopSettingsView view(model, item, false, {"VarrowDesktop", "--support-settings"});
        view.load();
        view.supportField("Control-plane URL")->clear();
        // Snapshot of the message, so the checks show that save neither stored the configuration
        // nor reported anything.
        const std::optional<QString> message = model.message();
        view.save();
        QCOMPARE(h.configurationStore->saves, 0);
        QCOMPARE(model.message(), message);
    }

    void saveAlwaysCarriesTheFixedRedirect()
    {
        AppModelHarness h;
        BridgeConfiguration stored =
            BridgeConfiguration::defaultConfiguration(h.environment.identity);
        // A stored configuration with a different redirect, to show that save replaces it with the
        // fixed callback rather than keeping what was loaded.
        stored.marquenRedirectURI = QStringLiteral("com.example.other://callback");
        h.configurationStore->stored = stored;
        VarrowAppModel& model = h.make();
        FakeLoginItem item;
        DesktopSettingsView view(model, item, false, {"VarrowDesktop", "--support-settings"});
        view.load();
        view.supportField("Varrow checkout")->setText(QStringLiteral("/opt/varrow-checkout"));
        view.save();
        QCOMPARE(h.configurationStore->saves, 1);
        QCOMPARE(h.configurationStore->stored->marquenRedirectURI,
                 QStringLiteral("com.brimfold.varrow://oauth/callback"));
        // The edited checkout path is written both to the store and to the model's live
        // configuration.
        QCOMPARE(h.configurationStore->stored->varrowRepositoryPath,
                 QStringLiteral("/opt/varrow-checkout"));
        QCOMPARE(model.configuration().varrowRepositoryPath,
                 QStringLiteral("/opt/varrow-checkout"));
    }

    void copyCommandPutsThePathOnTheClipboard()
    {
        AppModelHarness h;
        RunnerCheckout checkout;
        h.useRunner(checkout);
        FakeLoginItem item;
        VarrowAppModel& model = h.make();
        DesktopSettingsView view(model, item, false, {"VarrowDesktop"});
        // The node executable and runner script this copy runs, as configured.
        const QString command = model.configuration().nodeExecutablePath + QLatin1Char(' ') +
                                model.configuration().varrowRepositoryPath +
                                QStringLiteral("/src/runner.mjs");
        // Clicking copies the same string the commandPath label shows, and the button text changes
        // to confirm it.
        auto* copy = view.findChild<QPushButton*>("copyCommandButton");
        QCOMPARE(copy->text(), QStringLiteral("Copy command"));
        copy->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), command);
        QCOMPARE(copy->text(), QStringLiteral("Copied"));
        QCOMPARE(view.findChild<QLabel*>("commandPath")->text(), command);
    }

    void unavailableWithRetry()
    {
        AppModelHarness h;
        // Every load of the automatic preferences fails, so the view reaches its unavailable
        // state.
        h.nubel->automaticPreferencesScript.setFailure(std::runtime_error("no updater"));
        VarrowAppModel& model = h.make();
        FakeLoginItem item;
        DesktopSettingsView view(model, item, false, {"VarrowDesktop"});
        showAndLoad(view, model);
        QVERIFY(view.findChild<QWidget*>("loadingRow")->isHidden());
        auto* text = view.findChild<QLabel*>("preferencesUnavailableText");
        QVERIFY(text->isVisible());
        QCOMPARE(text->text(),
                 QStringLiteral("Varrow could not load automatic update settings. Try again."));
        // Count taken before the retry; the reload is asynchronous, hence QTRY waiting for exactly
        // one more call.
        const int loads = h.nubel->automaticPreferencesScript.calls();
        view.findChild<QPushButton*>("retryLoadingButton")->click();
        QTRY_COMPARE(h.nubel->automaticPreferencesScript.calls(), loads + 1);
    }

    // The policy is carried as int and cast back, and a pinned build of 0 stands for none. When
    // switched off, the picker and critical switch are disabled. Immediate restart takes the
    // explanation over the critical override. Idle with critical on and build 1234 pinned gives
    // the critical wording, the build number in the pin text and the resume button.
    void preferencesDriveTheControls_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("policy");
        QTest::addColumn<bool>("critical");
        QTest::addColumn<qint64>("pinned");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<QString>("pinText");
        QTest::addColumn<QString>("pinButton");
        const int idle = int(NubelAutomaticRestartPolicy::whenIdle);
        const int immediate = int(NubelAutomaticRestartPolicy::immediate);
        QTest::newRow("off") << false << idle << false << qint64(0)
                             << "All updates wait until Varrow is idle. A blocked safety state is "
                                "never overridden."
                             << "Automatic updates can install newer versions"
                             << "Stay on this version";
        QTest::newRow("immediate wins over critical")
            << true << immediate << true << qint64(0)
            << "Updates may restart Varrow as soon as they are ready, which can interrupt active "
               "work. A blocked safety state is never overridden."
            << "Automatic updates can install newer versions"
            << "Stay on this version";
        QTest::newRow("critical, pinned")
            << true << idle << true << qint64(1234)
            << "Ordinary updates wait until Varrow is idle. Critical security updates may restart "
               "Varrow while work is active. A blocked safety state is never overridden."
            << "Staying on this version (build 1234)"
            << "Resume automatic updates";
    }

    void preferencesDriveTheControls()
    {
        QFETCH(bool, automatic);
        QFETCH(int, policy);
        QFETCH(bool, critical);
        QFETCH(qint64, pinned);
        QFETCH(QString, explanation);
        QFETCH(QString, pinText);
        QFETCH(QString, pinButton);
        AppModelHarness h;
        // A pinned value of 0 maps to no pinned build, so this table cannot express a pin at build
        // 0.
        const NubelAutomaticUpdatePreferences loaded =
            preferences(automatic, NubelAutomaticRestartPolicy(policy), critical,
                        pinned ? std::optional<qint64>(pinned) : std::nullopt);
        h.nubel->automaticPreferencesScript.setStanding([loaded] { return loaded; });
        VarrowAppModel& model = h.make();
        FakeLoginItem item;
        DesktopSettingsView view(model, item, false, {"VarrowDesktop"});
        showAndLoad(view, model);
        // The automatic switch stays enabled in every row, while the restart picker and critical
        // switch follow the automatic setting.
        QVERIFY(view.findChild<QWidget*>("automaticUpdatesSwitch")->isEnabled());
        QCOMPARE(view.findChild<QComboBox*>("restartPolicyPicker")->isEnabled(), automatic);
        QCOMPARE(view.findChild<QWidget*>("criticalOverrideSwitch")->isEnabled(), automatic);
        QCOMPARE(view.findChild<QLabel*>("automaticUpdatesExplanation")->text(), explanation);
        QCOMPARE(view.findChild<QLabel*>("pinText")->text(), pinText);
        QCOMPARE(view.findChild<QPushButton*>("pinButton")->text(), pinButton);
        QVERIFY(view.findChild<QPushButton*>("pinButton")->isEnabled());
        // A successful load leaves the pin button usable and the error line hidden.
        QVERIFY(view.findChild<QLabel*>("preferencesErrorLine")->isHidden());
    }

    void switchSendsTheChangeToTheUpdater()
    {
        AppModelHarness h;
        const NubelAutomaticUpdatePreferences loaded =
            preferences(false, NubelAutomaticRestartPolicy::whenIdle, false, std::nullopt);
        h.nubel->automaticPreferencesScript.setStanding([loaded] { return loaded; });
        // The reply the updater gives to the change: the loaded value with automatic updates on
        // and the revision raised.
        NubelAutomaticUpdatePreferences changed = loaded;
        changed.automaticUpdates = true;
        changed.revision = 4;
        h.nubel->configureAutomaticScript.setStanding([changed] { return changed; });
        VarrowAppModel& model = h.make();
        FakeLoginItem item;
        DesktopSettingsView view(model, item, false, {"VarrowDesktop"});
        showAndLoad(view, model);
        auto* toggle =
            view.findChild<QWidget*>("automaticUpdatesSwitch")->findChild<ui::VarrowSwitch*>();
        toggle->click();
        // One configure call reaches the updater, and the model adopts its reply before the view
        // is refreshed.
        QTRY_COMPARE(h.nubel->configureAutomaticScript.calls(), 1);
        QTRY_VERIFY(model.nubelAutomaticPreferences()->automaticUpdates);
        view.refresh();
        QVERIFY(toggle->isOn());
    }

    // Each state of the update group is drawn right when the window is first shown: what the
    // window shows once it settled equals a full repaint of it.
    void everyStateIsDrawnRightAtOnce_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("loading") << "loading";
        QTest::newRow("unavailable") << "unavailable";
        QTest::newRow("loaded") << "loaded";
        QTest::newRow("loaded, save failed") << "save failed";
    }

    void everyStateIsDrawnRightAtOnce()
    {
        QFETCH(QString, state);
        AppModelHarness h;
        // Shared, because both the held calls and the test keep the gate; while it is closed, a
        // held load stays in progress.
        const auto gate = std::make_shared<Gate>();
        const NubelAutomaticUpdatePreferences loaded =
            preferences(true, NubelAutomaticRestartPolicy::whenIdle, false, std::nullopt);
        if (state == QLatin1String("loading")) {
            // The loading row holds the load call at the gate and also falls into the else branch
            // below, so once the gate opens the call answers with the loaded value.
            h.nubel->automaticPreferencesScript.holdCalls(gate);
        }
        if (state == QLatin1String("unavailable")) {
            h.nubel->automaticPreferencesScript.setFailure(std::runtime_error("no updater"));
        } else {
            h.nubel->automaticPreferencesScript.setStanding([loaded] { return loaded; });
        }
        // Configure always fails, so the save-failed row gets its error line by clicking the
        // critical switch.
        h.nubel->configureAutomaticScript.setFailure(std::runtime_error("read-only"));
        VarrowAppModel& model = h.make();
        FakeLoginItem item;
        DesktopSettingsView view(model, item, false, {"VarrowDesktop"});
        // A fixed size keeps each row's layout the same between the two captures.
        view.resize(660, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        if (state == QLatin1String("loading")) {
            QTRY_VERIFY(model.isLoadingNubelAutomaticPreferences());
        } else {
            QTRY_VERIFY(
                !model.isLoadingNubelAutomaticPreferences() &&
                (model.nubelAutomaticPreferences() || model.nubelAutomaticPreferencesError()));
        }
        if (state == QLatin1String("save failed")) {
            view.findChild<QWidget*>("criticalOverrideSwitch")
                ->findChild<ui::VarrowSwitch*>()
                ->click();
            QTRY_VERIFY(model.nubelAutomaticPreferencesError().has_value() &&
                        !model.isLoadingNubelAutomaticPreferences());
            QTRY_VERIFY(view.findChild<QLabel*>("preferencesErrorLine")->isVisible());
        }
        const QImage drawn = test::drawnWindow(&view);
        const QImage repainted = test::repaintedWindow(&view);
        // Opened only after both captures, so the loading row is drawn in progress; the wait after
        // it lets the held call finish within the test.
        gate->open();
        QTRY_VERIFY(!model.isLoadingNubelAutomaticPreferences());
        // With VARROW_DUMP set, both images are saved for inspection; this does not affect the
        // comparison.
        if (qEnvironmentVariableIsSet("VARROW_DUMP")) {
            drawn.save(QStringLiteral("/tmp/x/drawn-%1.png").arg(state));
            repainted.save(QStringLiteral("/tmp/x/repainted-%1.png").arg(state));
        }
        QCOMPARE(drawn, repainted);
    }
};

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
