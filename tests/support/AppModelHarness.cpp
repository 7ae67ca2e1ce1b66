/*
 * Builds the test world around the app model. RunnerCheckout lays out a temporary checkout and
 * state directory for a scripted runner and reads back the files the runner leaves there.
 * AppModelHarness wires every fake into the collaborators and into environment callbacks that read
 * harness fields at call time, then builds the model lazily. RunnerLocalAuthority plays the
 * runner's side of local execution policy: standing scripts on the execution policy fake grant,
 * list, stop and invalidate one authority tied to the supervisor's running process ID.
 */
#include "support/AppModelHarness.h"

#include "base/Url.h"
#include "core/runner/LocalExecutionPolicyControlError.h"
#include "support/Processes.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QTcpServer>
#include <QTest>

namespace varrow::test {

// Creates checkout/src and state inside the temporary directory and copies the named fixture in as
// checkout/src/runner.mjs. It then writes sleep as the initial exit-status file.
RunnerCheckout::RunnerCheckout(const QString& fixture)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("checkout/src"));
    QDir(m_dir.path()).mkpath(QStringLiteral("state"));
    QFile::copy(fixturePath(QStringLiteral("runner/") + fixture),
                m_dir.filePath(QStringLiteral("checkout/src/runner.mjs")));
    setExitStatus(QStringLiteral("sleep"));
}

QString RunnerCheckout::repositoryPath() const
{
    return m_dir.filePath(QStringLiteral("checkout"));
}

QString RunnerCheckout::stateDirectoryPath() const
{
    return m_dir.filePath(QStringLiteral("state"));
}

void RunnerCheckout::setExitStatus(const QString& status) const
{
    writeFile(stateDirectoryPath() + QStringLiteral("/exit-status"), status.toUtf8());
}

// Returns an empty object when launch.json is absent or cannot be opened. Malformed JSON also
// gives an empty object, because fromJson then returns a null document.
QJsonObject RunnerCheckout::launchRecord() const
{
    QFile file(stateDirectoryPath() + QStringLiteral("/launch.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The launch record's stdin field holds base64 text. Decoded and trimmed of surrounding
// whitespace, it parses as one JSON object. With no launch record the result is an empty object.
QJsonObject RunnerCheckout::handoff() const
{
    const QByteArray line =
        QByteArray::fromBase64(launchRecord().value(QStringLiteral("stdin")).toString().toLatin1());
    return QJsonDocument::fromJson(line.trimmed()).object();
}

// Listening on port 0 makes the system pick a free port. The probe is closed again and the number
// is written to the port file for the runner to read.
quint16 RunnerCheckout::serveOnFreePort() const
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    writeFile(stateDirectoryPath() + QStringLiteral("/port"), QByteArray::number(port));
    return port;
}

void RunnerCheckout::setFaults(const QJsonObject& faults) const
{
    writeFile(stateDirectoryPath() + QStringLiteral("/faults.json"),
              QJsonDocument(faults).toJson(QJsonDocument::Compact));
}

// Parses runner-events.jsonl line by line; blank or unparsable lines give empty objects and are
// skipped. An empty event name returns every event; otherwise only events whose event field
// matches are returned.
QList<QJsonObject> RunnerCheckout::runnerEvents(const QString& event) const
{
    QFile file(stateDirectoryPath() + QStringLiteral("/runner-events.jsonl"));
    QList<QJsonObject> events;
    if (!file.open(QIODevice::ReadOnly)) {
        return events;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (!object.isEmpty() &&
            (event.isEmpty() || object.value(QStringLiteral("event")).toString() == event)) {
            events.append(object);
        }
    }
    return events;
}

// Keeps a granted authority if no authority-ended event names it and the pid recorded with its
// grant is still alive. For example, granting a and b, ending a, with b's process alive, gives
// [b]. Order follows the grant events, and an ID granted twice and never ended appears twice.
QStringList RunnerCheckout::liveAuthorities() const
{
    QSet<QString> ended;
    for (const QJsonObject& event : runnerEvents(QStringLiteral("authority-ended"))) {
        ended.insert(event.value(QStringLiteral("authorityId")).toString());
    }
    QStringList live;
    for (const QJsonObject& event : runnerEvents(QStringLiteral("authority-granted"))) {
        const QString authorityID = event.value(QStringLiteral("authorityId")).toString();
        if (!ended.contains(authorityID) &&
            isAlive(event.value(QStringLiteral("pid")).toInteger())) {
            live.append(authorityID);
        }
    }
    return live;
}

// True only when nodePath names an executable file.
bool RunnerCheckout::nodeAvailable()
{
    return QFileInfo(nodePath()).isExecutable();
}

// The vault kind decides which forwarding store the model gets. All three forward to this->vault,
// so tests inspect the same state whichever kind was chosen.
AppModelHarness::AppModelHarness(VaultKind vault)
{
    switch (vault) {
    case VaultKind::plain: credentials = std::make_shared<PlainCredentialStore>(this->vault); break;
    case VaultKind::atomic:
        credentials = std::make_shared<AtomicCredentialStore>(this->vault);
        break;
    case VaultKind::retiring:
        credentials = std::make_shared<RetiringCredentialStore>(this->vault);
        break;
    }
    homeDirectory = m_home.path();
    // Standing answers let the model start without per-test scripting: the runner counts as ready,
    // no restart request is pending and invalidation succeeds.
    restart->runnerIsReadyScript.setStanding([] { return true; });
    restart->takeRestartRequestScript.setStanding(
        [] { return std::optional<VarrowNubelRestartRequest>(); });
    executionPolicy->invalidateScript.setStanding([] {});

    collaborators.credentials = credentials;
    collaborators.metadataStore = metadataStore;
    collaborators.configurationStore = configurationStore;
    // Each request records its configuration and returns the one bridge fake, so every client the
    // model builds shares one call log and one set of scripts.
    collaborators.bridgeClientFactory = [this](const BridgeConfiguration& configuration) {
        bridgeFactoryCalls.append(configuration);
        return std::shared_ptr<VarrowBridgeClient>(bridge);
    };
    collaborators.marquenAuthenticatorFactory = [this](const BridgeConfiguration&) {
        ++authenticatorFactoryCalls;
        return std::shared_ptr<MarquenAuthenticating>(authenticator);
    };
    collaborators.runnerSupervisor = supervisor;
    collaborators.nubelCommandRunner = nubel;
    collaborators.controlRequestNotifier = notifier;
    collaborators.emergencyAuthoritySigner = signer;
    collaborators.localExecutionPolicyController = executionPolicy;
    collaborators.localMonitoringController = monitoring;
    collaborators.localSecurityActivityController = activity;
    collaborators.localDeviceContextController = deviceContext;
    collaborators.localPermissionPolicyV2Controller = permissions;
    collaborators.localPresentationController = presentation;
    collaborators.localNubelRestartController = restart;
    collaborators.runnerTokenFiles = runnerTokens;
    // Matches the build number "42" given to the build identity below.
    collaborators.installedAppBuild = 42;
    collaborators.controlChannelFreshnessInterval = 20;

    platform::BuildIdentity identity;
    identity.executablePath = m_home.filePath(QStringLiteral("bin/VarrowDesktop"));
    identity.buildNumber = QStringLiteral("42");
    identity.arguments = {identity.executablePath};
    environment.identity = identity;
    environment.homeDirectory = homeDirectory;
    // These lambdas capture this and read hostName, currentTime and the sleeper when called, so a
    // test can change them after the model exists.
    environment.hostName = [this] { return hostName; };
    environment.currentTime = [this] { return currentTime; };
    environment.monotonicNow = [this] { return sleeper.monotonicNow(); };
    environment.sleep = [this](std::chrono::milliseconds duration, async::CancellationToken token) {
        return sleeper.sleep(duration, std::move(token));
    };
    // Counts each installation attempt and returns whatever installationResult holds at that
    // moment.
    environment.installAutomaticUpdates = [this](const QString&, const QString&) {
        ++automaticUpdateInstallations;
        return installationResult;
    };
}

// Destroys the model first, while the fakes, sleeper and supervisor its callbacks reach are still
// intact. Pending sleeps are cancelled and the supervisor stopped after that, and the health
// logger is disconnected last.
AppModelHarness::~AppModelHarness()
{
    release();
    sleeper.cancelAll();
    supervisor->emergencyStop();
    QObject::disconnect(m_healthLog);
}

// Default configuration pointed at this checkout, its state directory and the node from nodePath,
// with a fixed loopback runner bridge URL.
BridgeConfiguration AppModelHarness::runnerConfiguration(const RunnerCheckout& checkout)
{
    BridgeConfiguration configuration =
        BridgeConfiguration::makeDefault(std::nullopt, QStringLiteral("/"));
    configuration.nodeExecutablePath = RunnerCheckout::nodePath();
    configuration.varrowRepositoryPath = checkout.repositoryPath();
    configuration.runnerStateDirectoryPath = checkout.stateDirectoryPath();
    configuration.runnerBridgeURL = *Url::parse(QStringLiteral("http://127.0.0.1:9/runner"));
    return configuration;
}

void AppModelHarness::useRunner(const RunnerCheckout& checkout)
{
    configurationStore->stored = runnerConfiguration(checkout);
}

// Every path lies under /nonexistent, so the model finds neither node nor a repository.
void AppModelHarness::useNoRunnerRuntime()
{
    BridgeConfiguration configuration =
        BridgeConfiguration::makeDefault(std::nullopt, QStringLiteral("/"));
    configuration.nodeExecutablePath = QStringLiteral("/nonexistent/node");
    configuration.varrowRepositoryPath = QStringLiteral("/nonexistent/varrow");
    configurationStore->stored = configuration;
}

void AppModelHarness::useRunnerRuntime(bool present, const RunnerCheckout& checkout)
{
    if (present) {
        useRunner(checkout);
    } else {
        useNoRunnerRuntime();
    }
}

// Seeds all four credentials and the device ID as a paired device would hold them. loads is reset
// after this function's own load so that the counter shows only the model's loads.
void AppModelHarness::storePairedState(const QString& deviceID)
{
    vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("access-token");
    vault->values[CredentialKey::marquenRefreshToken] = QStringLiteral("refresh-token");
    vault->values[CredentialKey::deviceCredential] = QStringLiteral("device-credential");
    vault->values[CredentialKey::deviceSession] = QStringLiteral("device-session");
    DeviceMetadata metadata = metadataStore->load();
    metadata.deviceID = deviceID;
    metadataStore->stored = metadata;
    metadataStore->loads = 0;
}

// Sessions expire 900 seconds after the real UTC clock, not after the harness's currentTime.
void AppModelHarness::answerDeviceSessions(const QString& deviceID)
{
    bridge->createDeviceSessionScript.setStanding([deviceID] {
        DeviceSession session;
        session.value = QStringLiteral("fresh-session");
        session.deviceID = deviceID;
        session.expiresAt = QDateTime::currentDateTimeUtc().addSecs(900);
        return session;
    });
}

// Maps the health kind's integer value through names, so kind 2 logs runner:running. The
// connection is kept in m_healthLog so the destructor can break it.
void AppModelHarness::logRunnerHealth()
{
    m_healthLog = QObject::connect(
        supervisor.get(), &RunnerSupervisor::healthChanged, supervisor.get(), [this] {
            static const char* const names[] = {"stopped", "starting", "running", "failed"};
            timeline.append(QStringLiteral("runner:") +
                            QLatin1String(names[int(supervisor->health().kind())]));
        });
}

void AppModelHarness::logMetadataSaves()
{
    metadataStore->onSave = [this](const DeviceMetadata&) {
        timeline.append(QStringLiteral("save"));
    };
}

// Drops a health line only when it equals the last health line, even if other steps come between.
// For example, runner:starting, save, runner:starting, runner:running gives runner:starting, save,
// runner:running.
QStringList AppModelHarness::timelineSteps() const
{
    QStringList steps;
    QString lastHealth;
    for (const QString& line : timeline) {
        if (line.startsWith(QLatin1String("runner:"))) {
            if (line == lastHealth) {
                continue;
            }
            lastHealth = line;
        }
        steps.append(line);
    }
    return steps;
}

// Built once; repeated calls return the same model until release, and the next call after release
// builds a fresh one.
VarrowAppModel& AppModelHarness::make()
{
    if (!m_model) {
        m_model = std::make_unique<VarrowAppModel>(collaborators, environment);
    }
    return *m_model;
}

void AppModelHarness::release()
{
    m_model.reset();
}

// Returns std::nullopt for a key with no entry, which is a different answer from an entry holding
// an empty string.
std::optional<QString> AppModelHarness::stored(CredentialKey key) const
{
    const auto it = vault->values.find(key);
    if (it == vault->values.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The scripts capture this, so the object must outlive every call the model makes to the execution
// policy controller.
RunnerLocalAuthority::RunnerLocalAuthority(AppModelHarness& harness, QString deviceID)
    : h(harness)
    , m_deviceID(std::move(deviceID))
{
    granted.authorityID = QStringLiteral("authority-1");
    granted.mode = QStringLiteral("dangerous_policy");
    granted.status = QStringLiteral("active");
    granted.policyDigest = QStringLiteral("policy-digest");

    FakeLocalExecutionPolicyController& controller = *h.executionPolicy;
    controller.statusScript.setStanding([this] { return status(); });
    controller.activateScript.setStanding([this] {
        LocalExecutionPolicyActivation activation;
        activation.type = QStringLiteral("varrow.local-execution-policy-activation.v1");
        activation.authority = granted;
        activation.authorityToken = grant().token;
        activation.activationReceipt.receiptDigest = QString(64, QLatin1Char('d'));
        return activation;
    });
    // Index 2 of the recorded stop is the token. Anything but the token grant hands out is
    // rejected before end runs.
    controller.stopScript.setStanding([this] {
        const QStringList arguments = h.executionPolicy->calls.last().arguments;
        if (arguments.at(2) != QLatin1String("authority-token")) {
            throw LocalExecutionPolicyControlError::rejected(QStringLiteral("TOKEN_MISMATCH"),
                                                             QStringLiteral("wrong token"));
        }
        return end(arguments.at(1));
    });
    controller.stopActiveScript.setStanding(
        [this] { return end(h.executionPolicy->calls.last().arguments.at(1)); });
    // Refused when no runner is running or refusesInvalidation is set. Otherwise it marks the
    // authority ended but keeps m_grantedTo, so status still lists the authority, as revoked.
    controller.invalidateScript.setStanding([this] {
        if (!runningPid() || refusesInvalidation) {
            throw LocalExecutionPolicyControlError::rejected(QStringLiteral("INVALIDATE_REFUSED"),
                                                             QStringLiteral("not now"));
        }
        m_ended = true;
    });
}

// Binds the authority to the current pid and clears any earlier end. The session ID is
// session-<pid>, or session-0 when nothing runs, and the token is always authority-token.
VarrowAppModel::LocalPolicyAuthorityToken RunnerLocalAuthority::grant()
{
    m_grantedTo = runningPid();
    m_ended = false;
    return {granted.authorityID, QStringLiteral("session-%1").arg(m_grantedTo.value_or(0)),
            QStringLiteral("authority-token")};
}

// Live only for the process it was granted to. For example, granted to pid 100, with the runner
// restarted as pid 200, it is no longer live.
bool RunnerLocalAuthority::live() const
{
    return m_grantedTo && !m_ended && runningPid() == m_grantedTo;
}

// Throws RUNNER_DOWN when no runner is running. The authority is listed only while the current pid
// is the one it was granted to, and shows as revoked once ended.
LocalExecutionPolicyStatus RunnerLocalAuthority::status() const
{
    const std::optional<qint32> pid = runningPid();
    if (!pid) {
        throw LocalExecutionPolicyControlError::rejected(QStringLiteral("RUNNER_DOWN"),
                                                         QStringLiteral("not running"));
    }
    LocalExecutionPolicyStatus status;
    status.type = QStringLiteral("varrow.local-execution-policy-status.v1");
    status.deviceID = m_deviceID;
    status.runnerSessionID = QStringLiteral("session-%1").arg(*pid);
    status.appBindingActive = true;
    if (m_grantedTo == pid) {
        LocalExecutionPolicyAuthority listed = granted;
        if (m_ended) {
            listed.status = QStringLiteral("revoked");
        }
        status.authorities.append(listed);
    }
    return status;
}

// Empty unless the supervisor's health is running; then it is the pid that health reports.
std::optional<qint32> RunnerLocalAuthority::runningPid() const
{
    return h.supervisor->health().isRunning() ? h.supervisor->health().pid() : std::nullopt;
}

// Refused when refusesStops is set, the authority is not live or the ID differs from the granted
// one. A second stop is refused as well, since the first one ends the authority.
LocalExecutionPolicyAuthority RunnerLocalAuthority::end(const QString& authorityID)
{
    if (refusesStops || !live() || authorityID != granted.authorityID) {
        throw LocalExecutionPolicyControlError::rejected(QStringLiteral("STOP_REFUSED"),
                                                         QStringLiteral("not stopped"));
    }
    m_ended = true;
    LocalExecutionPolicyAuthority stopped = granted;
    stopped.status = QStringLiteral("revoked");
    return stopped;
}

} // namespace varrow::test
