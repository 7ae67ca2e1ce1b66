#include "base/Crypto.h"
#include "core/app/VarrowAppModel.h"
#include "core/credentials/CredentialStoring.h"
#include "core/hosted/BridgeConfiguration.h"
#include "core/hosted/BridgeConfigurationStoring.h"
#include "core/runner/RunnerSupervisor.h"
#include "desktop/shell/ContentView.h"
#include "desktop/shell/MainWindow.h"
#include "desktop/shell/MainWindowFrame.h"
#include "desktop/shell/VarrowDesktopLauncher.h"
#include "desktop/shell/VarrowDesktopScene.h"
#include "desktop/ui/Tasks.h"
#include "support/FakeIdentityService.h"
#include "support/LoopbackBridge.h"
#include "support/LoopbackPortHolders.h"
#include "support/Processes.h"
#include "support/WidgetLookup.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

using namespace varrow;

namespace {

const QString program = QStringLiteral(VARROW_DESKTOP_PROGRAM);
const QString developmentInfoPlist = QStringLiteral(VARROW_DEVELOPMENT_INFO_PLIST);
const QString fixtures = QStringLiteral(VARROW_TEST_FIXTURES);

// Long enough for a few 5-second poll passes in a sanitizer build on a busy machine.
constexpr int stepTimeout = 30000;

void copyFile(const QString& from, const QString& to, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    QVERIFY2(QFile::copy(from, to), qPrintable(from + QStringLiteral(" -> ") + to));
    QVERIFY(QFile::setPermissions(to, permissions));
}

QString sha256Hex(const QString& text)
{
    return QString::fromLatin1(crypto::sha256(text.toUtf8()).toHex());
}

using test::isAlive;

QCoro::Task<void> signInAsTheButtonDoes(VarrowAppModel* model)
{
    if (const auto url = co_await model->beginSignIn()) {
        QDesktopServices::openUrl(QUrl(*url));
    }
}

} // namespace

// A new user's first day with the program, through its real windows: first start, sign-in in the
// browser, enrolment of the computer, the runner under its session, a connection request approved
// on the approval panel, a permission listed, a request denied, and sign-out. Only where the hosted
// service lives (loopback stand-ins, set in the build's hosted configuration as an administrator
// would) and which runner the bundle carries (a stand-in under its runtime folder) differ from a
// real installation. Each slot is one step and relies on the ones before it.
class NewUserWalkTest : public QObject {
    Q_OBJECT

private:
    QString m_home;
    QString m_bundle;
    platform::BuildIdentity m_identity;
    QString m_runnerStateDirectory;
    std::unique_ptr<test::FakeIdentityService> m_identityService;
    std::unique_ptr<test::LoopbackBridge> m_bridge;
    std::unique_ptr<VarrowDesktopLauncher::RunningProgram> m_program;
    QString m_deviceID;
    qint64 m_localRunner = 0;
    qint64 m_sessionRunner = 0;

    MainWindow* window() const { return m_program->scene().mainWindow(); }
    VarrowAppModel& model() const { return m_program->scene().model(); }

    // Everything the user can read in the main window now.
    QStringList screen() const { return test::visibleLabelTexts(window()); }

    QString eventsFile() const
    {
        return m_runnerStateDirectory + QStringLiteral("/runner-events.jsonl");
    }

    QList<QJsonObject> runnerEvents() const
    {
        QList<QJsonObject> events;
        QFile file(eventsFile());
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    events << QJsonDocument::fromJson(line).object();
                }
            }
        }
        return events;
    }

    QList<QJsonObject> runnerEvents(const QString& kind) const
    {
        QList<QJsonObject> matching;
        for (const QJsonObject& event : runnerEvents()) {
            if (event.value(QStringLiteral("event")).toString() == kind) {
                matching << event;
            }
        }
        return matching;
    }

    bool runnerListens(qint64 pid) const
    {
        for (const QJsonObject& event : runnerEvents(QStringLiteral("listening"))) {
            if (event.value(QStringLiteral("pid")).toInteger() == pid) {
                return true;
            }
        }
        return false;
    }

    QList<qint64> runnerProcesses() const
    {
        QList<qint64> pids;
        for (const QJsonObject& event : runnerEvents(QStringLiteral("started"))) {
            pids << event.value(QStringLiteral("pid")).toInteger();
        }
        return pids;
    }

    QStringList openedURLs() const
    {
        QFile file(m_home + QStringLiteral("/opened-urls.log"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void clickSection(VarrowDesktopSection section)
    {
        MainWindowFrame* frame = window()->findChild<MainWindowFrame*>();
        QVERIFY(frame);
        QAbstractButton* button = reinterpret_cast<QAbstractButton*>(
            frame->navigationButton(section, frame->isCompact()));
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(frame->selectedSection(), section);
    }

    // The approval panel in the main window's priority column, once one is shown.
    QWidget* approvalPanel() const
    {
        for (QWidget* panel :
             window()->findChildren<QWidget*>(QStringLiteral("IncomingApprovalPanel"))) {
            if (panel->isVisible()) {
                return panel;
            }
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The runner the bundle carries listens on its fixed port.
        const QString holders = test::loopbackPortHolders(8787);
        QVERIFY2(holders.isEmpty(),
                 qPrintable(QStringLiteral("the runner's port 8787 is taken by ") + holders));
        m_home = QDir::homePath();
        // The program as a user unpacks the development bundle: its executable, its property list
        // and the runner runtime (node and the runner checkout).
        m_bundle = m_home + QStringLiteral("/Downloads/Varrow.app");
        const QString executable = m_bundle + QStringLiteral("/Contents/MacOS/VarrowDesktop");
        copyFile(program, executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        copyFile(developmentInfoPlist, m_bundle + QStringLiteral("/Contents/Info.plist"),
                 QFile::ReadOwner | QFile::WriteOwner);
        const QString runtime = m_bundle + QStringLiteral("/Contents/Resources/VarrowRuntime");
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        QVERIFY(!node.isEmpty());
        QVERIFY(QDir().mkpath(runtime + QStringLiteral("/varrow/src")));
        QVERIFY(QFile::link(node, runtime + QStringLiteral("/node")));
        copyFile(fixtures + QStringLiteral("/runner/loopback-runner.mjs"),
                 runtime + QStringLiteral("/varrow/src/runner.mjs"),
                 QFile::ReadOwner | QFile::WriteOwner);

        // The desktop's URL opener, as a browser that signs straight in.
        const QString bin = m_home + QStringLiteral("/bin");
        copyFile(fixtures + QStringLiteral("/desktop/xdg-open"), bin + QStringLiteral("/xdg-open"),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());

        QMap<QString, QString> environment;
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString& name : system.keys()) {
            environment.insert(name, system.value(name));
        }
        m_identity = platform::BuildIdentity::read(executable, {executable}, environment);
        QCOMPARE(m_identity.bundlePath, std::optional(m_bundle));
        QCOMPARE(m_identity.bundleIdentifier,
                 std::optional(QStringLiteral("com.brimfold.varrow.development")));

        // The service location, set where this build reads its hosted configuration; the runner
        // paths stay what the build finds in its bundle.
        m_identityService = std::make_unique<test::FakeIdentityService>();
        test::FakeIdentityService* identityService = m_identityService.get();
        m_bridge = std::make_unique<test::LoopbackBridge>([identityService](const QString& token) {
            return identityService->isValidAccessToken(token);
        });
        VarrowAppModelCollaborators production =
            VarrowAppModelCollaborators::standard(m_identity, nullptr);
        BridgeConfiguration configuration = production.configurationStore->load();
        QCOMPARE(configuration.nodeExecutablePath, runtime + QStringLiteral("/node"));
        QCOMPARE(configuration.varrowRepositoryPath, runtime + QStringLiteral("/varrow"));
        m_runnerStateDirectory = configuration.runnerStateDirectoryPath;
        QVERIFY(m_runnerStateDirectory.startsWith(m_home + QLatin1Char('/')));
        const QString base = m_bridge->baseURLText();
        configuration.controlPlaneURL = *Url::parse(base);
        configuration.runnerBridgeURL = *Url::parse(base);
        configuration.marquenAuthorizationURL =
            *Url::parse(m_identityService->authorizationURLText());
        configuration.marquenTokenURL = *Url::parse(m_identityService->tokenURLText());
        configuration.marquenResource = base;
        configuration.marquenAudience = base;
        configuration.validate();
        production.configurationStore->save(configuration);
    }

    void firstStartShowsSetUpAndStartsTheLocalRunner()
    {
        auto started = VarrowDesktopLauncher::start(m_identity);
        QVERIFY(std::holds_alternative<std::unique_ptr<VarrowDesktopLauncher::RunningProgram>>(
            started));
        m_program =
            std::move(std::get<std::unique_ptr<VarrowDesktopLauncher::RunningProgram>>(started));
        QVERIFY(window());
        QTRY_VERIFY(window()->isVisible());

        // The runner the bundle carries starts local-only, its handoff on standard input.
        QTRY_COMPARE_WITH_TIMEOUT(runnerEvents(QStringLiteral("started")).size(), 1, stepTimeout);
        const QJsonObject start = runnerEvents(QStringLiteral("started")).first();
        m_localRunner = start.value(QStringLiteral("pid")).toInteger();
        const QJsonObject handoff = start.value(QStringLiteral("handoff")).toObject();
        QCOMPARE(handoff.value(QStringLiteral("type")).toString(),
                 QStringLiteral("varrow.runner-bootstrap.v3"));
        QCOMPARE(
            handoff.value(QStringLiteral("account"))[QStringLiteral("availability")].toString(),
            QStringLiteral("signed_out"));
        QVERIFY(!handoff.contains(QStringLiteral("session")));
        const QJsonObject environment = start.value(QStringLiteral("environment")).toObject();
        QCOMPARE(environment.value(QStringLiteral("VARROW_DEVICE_ID")).toString(),
                 QStringLiteral("varrow-local"));
        QCOMPARE(environment.value(QStringLiteral("VARROW_HOSTED_BRIDGE_URL")).toString(),
                 m_bridge->baseURLText());
        QTRY_VERIFY_WITH_TIMEOUT(runnerListens(m_localRunner), stepTimeout);
        QTRY_VERIFY(model().runnerSupervisor().health().isRunning());

        // What a new user sees on Home: the set-up card with its one action, and it stays there
        // while the program goes on publishing (the runner's start, the first poll passes).
        // Nobody is signed in: nothing goes to the identity service or the bridge.
        QTest::qWait(6000); // more than one 5-second poll pass
        QVERIFY(m_identityService->requests().isEmpty());
        QVERIFY(m_bridge->plane().requests().isEmpty());

        // What a new user sees on Home: the set-up card with its one action, still there after
        // the program went on publishing (the runner's start, the first poll passes).
        QVERIFY2(test::visibleButton(window(), QStringLiteral("Sign in and continue setup")),
                 qPrintable(screen().join(QStringLiteral(" | "))));
        QVERIFY2(screen().contains(QStringLiteral("Set up Varrow on this computer")),
                 qPrintable(screen().join(QStringLiteral(" | "))));
    }

    void signInThroughTheBrowserAndTheLinkHandler()
    {
        QAbstractButton* signIn =
            test::visibleButton(window(), QStringLiteral("Sign in and continue setup"));
        if (signIn) {
            QTest::mouseClick(signIn, Qt::LeftButton);
        } else {
            // The previous step has failed already; what the button does, so that the steps
            // after this one still show what they check.
            VarrowAppModel* coordinator = &model();
            ui::startTask([coordinator] { return signInAsTheButtonDoes(coordinator); });
        }

        // The browser opened the authorization page, which sent it on to the sign-in link; the
        // desktop ran the registered handler (a second start of the program), which handed the
        // link to this instance through the single-instance channel and ended with status 0.
        QTRY_VERIFY_WITH_TIMEOUT(m_identityService->exchangedCodes() == 1, stepTimeout);
        // The stand-in writes its "handled" line once the handler has ended, which may be after
        // the link it handed over was already used.
        QTRY_VERIFY_WITH_TIMEOUT(openedURLs().size() >= 2, stepTimeout);
        const QStringList opened = openedURLs();
        QVERIFY2(opened.size() >= 2, qPrintable(opened.join(QLatin1Char('\n'))));
        QVERIFY(opened.at(0).startsWith(QStringLiteral("open ") +
                                        m_identityService->authorizationURLText() +
                                        QLatin1Char('?')));
        QVERIFY(opened.at(1).startsWith(
            QStringLiteral("handled 0 com.brimfold.varrow://oauth/callback?code=")));

        // The sign-in is kept in the vault, and the link's one-time values are gone.
        QTRY_COMPARE_WITH_TIMEOUT(model().lifecycle().kind(),
                                  LifecycleState::Kind::awaitingConnection, stepTimeout);
        std::shared_ptr<CredentialStoring> vault =
            VarrowAppModelCollaborators::standard(m_identity, nullptr).credentials;
        QCOMPARE(vault->read(CredentialKey::marquenAccessToken),
                 std::optional(m_identityService->issuedAccessTokens().last()));
        QTRY_COMPARE(vault->read(CredentialKey::oauthState), std::optional<QString>());
        QTRY_COMPARE(vault->read(CredentialKey::oauthVerifier), std::optional<QString>());
        QVERIFY(test::visibleButton(window(), QStringLiteral("Sign out")));

        // Signed in, not yet paired: the set-up card says so and offers the next step, and the
        // message tells the user.
        QTRY_VERIFY2(test::visibleButton(window(), QStringLiteral("Check for a request")),
                     qPrintable(screen().join(QStringLiteral(" | "))));
        QTRY_VERIFY2(screen().contains(QStringLiteral("Varrow is ready on this computer")),
                     qPrintable(screen().join(QStringLiteral(" | "))));
        QTRY_VERIFY2(screen().contains(QStringLiteral(
                         "Signed in. Varrow is ready on this computer. Local checks work without "
                         "ChatGPT; connect ChatGPT later if you want a guide or remote "
                         "conversation.")),
                     qPrintable(screen().join(QStringLiteral(" | "))));
    }

    void theNextPollEnrolsTheComputer()
    {
        // Registered with the access token, its device credential and its emergency key.
        QTRY_COMPARE_WITH_TIMEOUT(m_bridge->devices().size(), qsizetype(1), stepTimeout);
        const test::LoopbackBridge::Device device = m_bridge->devices().first();
        m_deviceID = device.deviceID;
        QVERIFY2(m_deviceID.startsWith(QStringLiteral("varrow-macos-")), qPrintable(m_deviceID));
        QVERIFY(device.hasEmergencyAuthorityKey);
        QCOMPARE(device.profile, QStringLiteral("active_security"));
        std::shared_ptr<CredentialStoring> vault =
            VarrowAppModelCollaborators::standard(m_identity, nullptr).credentials;
        QCOMPARE(vault->read(CredentialKey::deviceCredential), std::optional(device.credential));
        // No connection yet: the bridge holds no approval, so the computer waits for one.
        QTRY_COMPARE_WITH_TIMEOUT(model().controlChannelStatus().kind(),
                                  ControlChannelStatus::Kind::ready, stepTimeout);
        QCOMPARE(model().lifecycle().kind(), LifecycleState::Kind::awaitingConnection);
    }

    void aConnectionRequestIsApprovedOnThePanel()
    {
        const QString requestID = m_bridge->requestConnection(m_deviceID, QStringLiteral("ChatGPT"),
                                                              QStringLiteral("K7Q-42P"));
        // The user asked ChatGPT to connect and checks at once rather than waiting for the poll
        // (where the card is missing, a failure of the step before, the poll brings it).
        if (QAbstractButton* check =
                test::visibleButton(window(), QStringLiteral("Check for a request"))) {
            QTest::mouseClick(check, Qt::LeftButton);
        }

        QTRY_VERIFY_WITH_TIMEOUT(approvalPanel(), stepTimeout);
        QWidget* panel = approvalPanel();
        QCOMPARE(test::labelText(panel, QStringLiteral("title")),
                 QStringLiteral("Incoming connection"));
        QCOMPARE(test::labelText(panel, QStringLiteral("clientLabel")), QStringLiteral("ChatGPT"));
        QCOMPARE(test::labelText(panel, QStringLiteral("verificationCode")),
                 QStringLiteral("K7Q-42P"));
        const qsizetype startsBefore = runnerEvents(QStringLiteral("started")).size();
        auto* approve = panel->findChild<QAbstractButton*>(QStringLiteral("approve"));
        QVERIFY(approve && approve->isVisible());
        QTest::mouseClick(approve, Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(m_bridge->requestState(requestID), QStringLiteral("approved"),
                                  stepTimeout);
        QCOMPARE(m_bridge->answer(requestID)->value(QStringLiteral("decision")).toString(),
                 QStringLiteral("approve"));
        QTRY_COMPARE_WITH_TIMEOUT(model().lifecycle().kind(), LifecycleState::Kind::paired,
                                  stepTimeout);
        QTRY_VERIFY(!approvalPanel());

        // The runner was started again, once, with the session the answer carried on standard
        // input, and it took the port: the one before it was gone first.
        QTRY_VERIFY_WITH_TIMEOUT(runnerEvents(QStringLiteral("started")).size() > startsBefore,
                                 stepTimeout);
        const QJsonObject start = runnerEvents(QStringLiteral("started")).at(startsBefore);
        m_sessionRunner = start.value(QStringLiteral("pid")).toInteger();
        QVERIFY(m_sessionRunner != m_localRunner);
        const QJsonObject handoff = start.value(QStringLiteral("handoff")).toObject();
        QCOMPARE(handoff.value(QStringLiteral("type")).toString(),
                 QStringLiteral("varrow.runner-bootstrap.v4"));
        const QJsonObject session = handoff.value(QStringLiteral("session")).toObject();
        const test::LoopbackBridge::Device* device = m_bridge->device(m_deviceID);
        QVERIFY(device && !device->sessions.isEmpty());
        QCOMPARE(session[QStringLiteral("deviceSession")][QStringLiteral("sha256")].toString(),
                 sha256Hex(device->sessions.last()));
        QCOMPARE(
            session[QStringLiteral("ownerAuthorization")][QStringLiteral("sha256")].toString(),
            sha256Hex(QStringLiteral("Bearer ") + m_identityService->issuedAccessTokens().last()));
        const QJsonObject account = handoff.value(QStringLiteral("account")).toObject();
        QCOMPARE(account.value(QStringLiteral("deviceId")).toString(), m_deviceID);
        QCOMPARE(account.value(QStringLiteral("paired")).toBool(), true);
        QCOMPARE(
            start[QStringLiteral("environment")][QStringLiteral("VARROW_DEVICE_ID")].toString(),
            m_deviceID);
        QTRY_VERIFY_WITH_TIMEOUT(!isAlive(m_localRunner), stepTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(runnerListens(m_sessionRunner), stepTimeout);
        QTest::qWait(3000); // a recovery would restart within a second or five
        QCOMPARE(runnerEvents(QStringLiteral("listen-failed")), QList<QJsonObject>());
        QCOMPARE(runnerEvents(QStringLiteral("started")).size(), startsBefore + 1);
        QVERIFY(isAlive(m_sessionRunner));
        // The outcome stays on the message line.
        QVERIFY2(screen().contains(QStringLiteral(
                     "Connected to ChatGPT. You can now ask Varrow to check this computer.")),
                 qPrintable(screen().join(QStringLiteral(" | "))));
    }

    void anApprovedPermissionIsListed()
    {
        const QString requestID = m_bridge->requestCapabilityGrant(
            m_deviceID, QStringLiteral("ChatGPT"), {QStringLiteral("macos_security_posture")});
        QTRY_VERIFY_WITH_TIMEOUT(approvalPanel(), stepTimeout);
        QWidget* panel = approvalPanel();
        QCOMPARE(test::labelText(panel, QStringLiteral("title")),
                 QStringLiteral("Permission request"));
        QVERIFY(panel->findChild<QWidget*>(QStringLiteral("scope: macos_security_posture")));
        QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("approve")),
                          Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(m_bridge->requestState(requestID), QStringLiteral("approved"),
                                  stepTimeout);
        QCOMPARE(m_bridge->answer(requestID)->value(QStringLiteral("grantDuration")).toString(),
                 QStringLiteral("one_hour"));

        // The remembered permission is on the Access page, with a way to revoke it.
        QCOMPARE(m_bridge->grants().size(), qsizetype(1));
        const QString grantID =
            m_bridge->grants().first().value(QStringLiteral("grantId")).toString();
        clickSection(VarrowDesktopSection::access);
        QTRY_VERIFY_WITH_TIMEOUT(window()->findChild<QWidget*>(QStringLiteral("grant: ") + grantID),
                                 stepTimeout);
        QWidget* card = window()->findChild<QWidget*>(QStringLiteral("grant: ") + grantID);
        QTRY_VERIFY(card->isVisible());
        auto* revoke = card->findChild<QAbstractButton*>(QStringLiteral("revoke"));
        QVERIFY(revoke && revoke->isVisible());
        QTRY_VERIFY2(screen().contains(QStringLiteral(
                         "Approved 1 permission for the selected time for ChatGPT.")),
                     qPrintable(screen().join(QStringLiteral(" | "))));
    }

    void aControlRequestIsDenied()
    {
        const QString requestID = m_bridge->requestCapabilityGrant(
            m_deviceID, QStringLiteral("ChatGPT"), {QStringLiteral("macos_security_posture")});
        QTRY_VERIFY_WITH_TIMEOUT(approvalPanel(), stepTimeout);
        QTest::mouseClick(approvalPanel()->findChild<QAbstractButton*>(QStringLiteral("deny")),
                          Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_bridge->requestState(requestID), QStringLiteral("denied"),
                                  stepTimeout);
        QTRY_VERIFY(!approvalPanel());
        QCOMPARE(m_bridge->grants().size(), qsizetype(1));
        QTRY_VERIFY2(
            screen().contains(QStringLiteral("Request denied for every device on this account.")),
            qPrintable(screen().join(QStringLiteral(" | "))));
    }

    void signOutLeavesNothingBehind()
    {
        QAbstractButton* signOut = test::visibleButton(window(), QStringLiteral("Sign out"));
        QVERIFY(signOut);
        const qsizetype startsBefore = runnerEvents(QStringLiteral("started")).size();
        QTest::mouseClick(signOut, Qt::LeftButton);
        // It asks before it removes the account's credentials.
        QMessageBox* question = nullptr;
        QTRY_VERIFY((question = window()->findChild<QMessageBox*>()));
        QTRY_VERIFY(question->isVisible());
        QAbstractButton* confirm = test::visibleButton(question, QStringLiteral("Sign out"));
        QVERIFY(confirm);
        QTest::mouseClick(confirm, Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(model().lifecycle().kind(), LifecycleState::Kind::signedOut,
                                  stepTimeout);
        // Every runner that held a session is gone; the one that follows holds none.
        for (const QJsonObject& start : runnerEvents(QStringLiteral("started"))) {
            if (start.value(QStringLiteral("handoff"))
                    .toObject()
                    .contains(QStringLiteral("session"))) {
                const qint64 pid = start.value(QStringLiteral("pid")).toInteger();
                QTRY_VERIFY2_WITH_TIMEOUT(!isAlive(pid), qPrintable(QString::number(pid)),
                                          stepTimeout);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(runnerEvents(QStringLiteral("started")).size() > startsBefore,
                                 stepTimeout);
        const QJsonObject last = runnerEvents(QStringLiteral("started")).last();
        QCOMPARE(last[QStringLiteral("handoff")][QStringLiteral("account")]
                     [QStringLiteral("availability")]
                         .toString(),
                 QStringLiteral("signed_out"));
        QVERIFY(
            !last.value(QStringLiteral("handoff")).toObject().contains(QStringLiteral("session")));
        QCOMPARE(last[QStringLiteral("environment")][QStringLiteral("VARROW_DEVICE_ID")].toString(),
                 QStringLiteral("varrow-local"));
        QTRY_VERIFY_WITH_TIMEOUT(runnerListens(last.value(QStringLiteral("pid")).toInteger()),
                                 stepTimeout);

        // No secret of the account is left in the vault.
        std::shared_ptr<CredentialStoring> vault =
            VarrowAppModelCollaborators::standard(m_identity, nullptr).credentials;
        for (const CredentialKey key :
             {CredentialKey::marquenAccessToken, CredentialKey::marquenRefreshToken,
              CredentialKey::oauthState, CredentialKey::oauthVerifier,
              CredentialKey::deviceCredential, CredentialKey::deviceSession,
              CredentialKey::emergencyAuthorityPrivateKey}) {
            QVERIFY2(!vault->read(key).has_value(), qPrintable(rawValue(key)));
        }

        // Home offers the set-up again.
        clickSection(VarrowDesktopSection::home);
        QTRY_VERIFY(test::visibleButton(window(), QStringLiteral("Sign in and continue setup")));
        QVERIFY(!approvalPanel());

        // Nothing is shown that can no longer be managed: no permission, no request.
        clickSection(VarrowDesktopSection::access);
        QTRY_VERIFY(!window()->findChild<QWidget*>(
            QStringLiteral("grant: ") +
            m_bridge->grants().first().value(QStringLiteral("grantId")).toString()));
        QCOMPARE(model().capabilityGrants().size(), qsizetype(0));
        QCOMPARE(model().incomingControlRequests().size(), qsizetype(0));
    }

    void quittingLeavesNoRunner()
    {
        QVERIFY(m_program);
        // The way logout ends the program.
        ::raise(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!model().runnerSupervisor().health().isRunning(), stepTimeout);
        for (const qint64 pid : runnerProcesses()) {
            QTRY_VERIFY2_WITH_TIMEOUT(!isAlive(pid), qPrintable(QString::number(pid)), stepTimeout);
        }
    }

    void cleanupTestCase()
    {
        m_program.reset();
        for (const qint64 pid : runnerProcesses()) {
            if (isAlive(pid)) {
                ::kill(pid_t(pid), SIGKILL);
            }
        }
    }
};

QTEST_MAIN(NewUserWalkTest)
#include "tst_newuserwalk.moc"
