/*
 * Drives RunnerSupervisor end to end by launching real Node.js fixture scripts as the runner, then
 * checking health changes and unexpected-exit reports. Each test builds a Checkout in a temporary
 * directory. Fixtures read instructions from its state folder (exit-status) and write records
 * there (launch.json, pid files). An Observer records every published health and every reported
 * status. Helpers read /proc to count node children and to detect reaping, and settle lets a
 * runner's exit come through the event loop before the final checks.
 */
#include "core/runner/RunnerSupervisor.h"

#include "base/Error.h"
#include "core/runner/RunnerLaunchConfiguration.h"
#include "core/runner/RunnerLaunchError.h"
#include "core/runner/RunnerProcessTree.h"
#include "platform/ChildProcess.h"
#include "support/Processes.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace varrow;
using Kind = RunnerLaunchError::Kind;

namespace {

// initTestCase skips every test when this file is not executable, and nodeChildrenOfThisProcess
// matches each child's command line against this prefix.
const QString node = QStringLiteral("/usr/bin/node");
// Goes into the connected configuration as the emergency key; startsTheRunnerWithItsHandoff checks
// that a fragment of it never shows up in argv or the environment.
const QString pem = QStringLiteral("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAsecretkeymaterial\n"
                                   "-----END PUBLIC KEY-----\n");

// A runner checkout whose src/runner.mjs is one of the fixture scripts, and a state folder.
class Checkout {
public:
    // Lays out <tmp>/checkout/src/runner.mjs and <tmp>/state, so the runner finds its script where
    // the supervisor expects it inside the repository.
    explicit Checkout(const QString& fixture)
    {
        QDir(m_dir.path()).mkpath("checkout/src");
        QDir(m_dir.path()).mkpath("state");
        QFile::copy(test::fixturePath("runner/" + fixture), script());
    }
    QString repository() const { return m_dir.filePath("checkout"); }
    QString script() const { return m_dir.filePath("checkout/src/runner.mjs"); }
    // With no name this returns the state folder itself; otherwise it returns a file inside it,
    // e.g. state("exit-status") gives <tmp>/state/exit-status.
    QString state(const QString& name = {}) const
    {
        return name.isEmpty() ? m_dir.filePath("state") : m_dir.filePath("state/" + name);
    }
    // Read by exit-with-status.mjs; tests write a number such as "3" or the word "sleep", and use
    // "sleep" where the runner must stay up until it is stopped or killed.
    void setExitStatus(const QByteArray& status) const
    {
        test::writeFile(state("exit-status"), status);
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Minimal configuration that passes validation: no connection, session, token or key, a
    // signed-out account and a loopback bridge. failedValidationKeepsHealth shows that a
    // non-loopback bridge is refused without a key.
    RunnerLaunchConfiguration localOnly() const
    {
        RunnerLaunchConfiguration configuration;
        configuration.nodeExecutableURL = QUrl::fromLocalFile(node);
        configuration.repositoryURL = QUrl::fromLocalFile(repository());
        configuration.stateDirectoryURL = QUrl::fromLocalFile(state());
        configuration.bridgeURL = QUrl("http://127.0.0.1:4010/bridge");
        configuration.runnerID = "runner-test";
        configuration.deviceID = "varrow-local";
        configuration.profile = CapabilityProfile::monitoringOnly;
        configuration.accountProjection.availability = RunnerNativeAccountAvailability::signedOut;
        configuration.accountProjection.displayName = "Test machine";
        configuration.accountProjection.profile = CapabilityProfile::monitoringOnly;
        return configuration;
    }

    // Extends localOnly with a session, owner token, key and native app instance; the session
    // expiry one hour ahead keeps validation passing, and failedValidationKeepsHealth moves it one
    // second into the past to make start throw.
    RunnerLaunchConfiguration connected() const
    {
        RunnerLaunchConfiguration configuration = localOnly();
        configuration.deviceID = "varrow-macos-5e1f";
        configuration.gptConnectionEnabled = true;
        configuration.deviceSession = "ds_secret_session";
        configuration.deviceSessionExpiresAt = QDateTime::currentDateTimeUtc().addSecs(3600);
        configuration.ownerAccessToken = "owner_secret_token";
        configuration.emergencyAuthorityPublicKeyPEM = pem;
        configuration.accountProjection.availability = RunnerNativeAccountAvailability::available;
        configuration.accountProjection.deviceID = "varrow-macos-5e1f";
        configuration.accountProjection.signedIn = true;
        configuration.accountProjection.paired = true;
        RunnerNativeAppInstance instance;
        instance.build = 7;
        instance.instanceID = "native_instance_0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
        instance.launchedAt = "2026-03-04T05:00:00.125Z";
        instance.bundlePath = "/home/test/Applications/Varrow.app";
        configuration.nativeAppInstance = instance;
        return configuration;
    }

private:
    // Removes the whole tree on destruction. Tests declare the Checkout before the supervisor, so
    // the supervisor and its runner go first.
    QTemporaryDir m_dir;
};

// Every health the supervisor published, and every status it reported.
struct Observer {
    QList<RunnerHealth> published;
    QList<qint32> reported;

    // healthChanged carries no value, so each emission reads supervisor.health() at that moment.
    // The supervisor is the connection context, so the lambda is dropped together with it. Setting
    // the exit handler replaces any earlier one, which is why exitStatuses appends to reported
    // itself after installing its own.
    explicit Observer(RunnerSupervisor& supervisor)
    {
        QObject::connect(&supervisor, &RunnerSupervisor::healthChanged, &supervisor,
                         [this, &supervisor] { published.append(supervisor.health()); });
        supervisor.setUnexpectedExitHandler([this](qint32 status) { reported.append(status); });
    }
};

using test::isAlive;

// Sets parent variables for the scope of a test and puts the old values back.
class EnvironmentOverride {
public:
    // Saves the value from before this override, or nullopt when unset. If a name is set twice,
    // both entries are kept and the reverse restore in the destructor leaves the oldest value.
    void set(const char* name, const QByteArray& value)
    {
        m_saved.append({name, qEnvironmentVariableIsSet(name)
                                  ? std::optional<QByteArray>(qgetenv(name))
                                  : std::nullopt});
        qputenv(name, value);
    }
    ~EnvironmentOverride()
    {
        // Restores in reverse order of setting, so repeated overrides of one name unwind back to
        // the value the process started with.
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second) {
                qputenv(it->first, *it->second);
            } else {
                qunsetenv(it->first);
            }
        }
    }

private:
    QList<QPair<const char*, std::optional<QByteArray>>> m_saved;
};

// Returns 0 for a missing or unreadable file or for non-numeric text, so 0 stands for "not written
// yet".
qint32 readPid(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toInt() : 0;
}

// The runner's descendants in process-tree.mjs, once all three processes have written their
// identifiers (in no fixed order); absent when they do not in time.
struct ProcessTree {
    qint32 child = 0;
    qint32 grandchild = 0;
};

std::optional<ProcessTree> processTree(const Checkout& checkout)
{
    // Polls the three pid files for up to 30 s. The runner's own pid is only required to exist
    // here; the caller compares it with the supervisor's pid.
    const bool written = QTest::qWaitFor(
        [&] {
            return readPid(checkout.state("runner.pid")) != 0 &&
                   readPid(checkout.state("child.pid")) != 0 &&
                   readPid(checkout.state("grandchild.pid")) != 0;
        },
        30000);
    if (!written) {
        return std::nullopt;
    }
    return ProcessTree{readPid(checkout.state("child.pid")),
                       readPid(checkout.state("grandchild.pid"))};
}

// Lists direct children of this test process and counts those whose NUL-separated /proc cmdline
// starts with the node path. Tests use it to prove that a second start spawned nothing and that
// failed launches leave no process.
int nodeChildrenOfThisProcess()
{
    int count = 0;
    for (const qint32 pid : runnertree::directChildProcessIDs(::getpid())) {
        QFile exe(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (exe.open(QIODevice::ReadOnly) && exe.readAll().startsWith(QFile::encodeName(node))) {
            ++count;
        }
    }
    return count;
}

bool isReaped(qint32 pid)
{
    // /proc/<pid> stays while the process is a zombie and disappears only after it has been waited
    // for, so true means its exit has been collected.
    return !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Lets the exit of a runner arrive: it is reaped (its exit is then on its way to the main thread),
// then the event loop runs a while.
void settle(qint32 pid)
{
    // Waits up to 30 s for the reap; the 200 ms after it gives the queued exit notification time
    // to be handled, so later checks see its effect.
    QTRY_VERIFY_WITH_TIMEOUT(isReaped(pid), 30000);
    QTest::qWait(200);
}

} // namespace

class TestRunnerSupervisor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void healthWording_data();
    void healthWording();
    void startsTheRunnerWithItsHandoff();
    void exitStatuses_data();
    void exitStatuses();
    void startWhileRunningThrowsAlreadyRunning();
    void failedValidationKeepsHealth();
    void launchFailureLeavesFailedAndNoProcess();
    void exitOfAStoppedRunnerIsIgnored();
    void startAfterAnUnprocessedExitGoesAhead();
    void emergencyStopKillsTheWholeTree();
    void treeThatOutlivesTheBoundIsNotStopped_data();
    void treeThatOutlivesTheBoundIsNotStopped();
    void stopsWithoutARunnerOnlyPublish();
    void releasingTheSupervisorSignalsNothing();
};

// Every test launches node, so without it the whole class is skipped rather than failing.
void TestRunnerSupervisor::initTestCase()
{
    if (!QFileInfo(node).isExecutable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
}

// Columns: the health, the text expected from both label() and shortLabel(), the activity message,
// and isRunning(). For failed, the activity message is the failure reason word for word.
void TestRunnerSupervisor::healthWording_data()
{
    QTest::addColumn<RunnerHealth>("health");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("activity");
    QTest::addColumn<bool>("running");
    QTest::newRow("stopped") << RunnerHealth::stopped() << "Stopped"
                             << "Varrow services are stopped. Choose Restart services to restore "
                                "the CLI, monitoring, and allowed connections."
                             << false;
    QTest::newRow("starting") << RunnerHealth::starting() << "Starting"
                              << "Starting Varrow services\u2026" << false;
    QTest::newRow("running") << RunnerHealth::running(42) << "Running"
                             << "Local Varrow services are available according to your "
                                "monitoring and ChatGPT switches."
                             << true;
    QTest::newRow("failed") << RunnerHealth::failed("Runner exited with status 3.")
                            << "Needs attention"
                            << "Runner exited with status 3." << false;
}

void TestRunnerSupervisor::healthWording()
{
    QFETCH(RunnerHealth, health);
    QFETCH(QString, label);
    QFETCH(QString, activity);
    QFETCH(bool, running);
    QCOMPARE(health.label(), label);
    QCOMPARE(health.shortLabel(), label);
    QCOMPARE(health.activityMessage(), activity);
    QCOMPARE(health.isRunning(), running);

    // A default-constructed health equals stopped. Equality takes in the pid for running and the
    // message for failed, so running(42) differs from running(43).
    QVERIFY(RunnerHealth() == RunnerHealth::stopped());
    QVERIFY(RunnerHealth::running(42) == RunnerHealth::running(42));
    QVERIFY(!(RunnerHealth::running(42) == RunnerHealth::running(43)));
    QVERIFY(RunnerHealth::failed("a") == RunnerHealth::failed("a"));
    QVERIFY(!(RunnerHealth::failed("a") == RunnerHealth::failed("b")));
    QVERIFY(!(RunnerHealth::stopped() == RunnerHealth::starting()));
}

void TestRunnerSupervisor::startsTheRunnerWithItsHandoff()
{
    // record-launch.mjs writes argv, cwd, env, base64 stdin and its descriptors into
    // state/launch.json, then exits 0.
    Checkout checkout("record-launch.mjs");
    // Parent variables the runner must never see, and ones it must.
    EnvironmentOverride parent;
    // NODE_OPTIONS, HTTPS_PROXY and the extra variable must not reach the runner, while TMPDIR and
    // LANG must, as the exact env comparison below shows.
    parent.set("NODE_OPTIONS", "--title=leaked");
    parent.set("HTTPS_PROXY", "http://proxy.invalid:3128");
    parent.set("VARROW_EXTRA", "1");
    parent.set("TMPDIR", QFile::encodeName(checkout.path("tmp")));
    parent.set("LANG", "C.UTF-8");
    const RunnerLaunchConfiguration configuration = checkout.connected();

    RunnerSupervisor supervisor;
    Observer observer(supervisor);
    supervisor.start(configuration);
    // start returns only after both starting and running have been published, so the pid is there
    // at once.
    QCOMPARE(supervisor.health().kind(), RunnerHealth::Kind::running);
    const qint32 pid = *supervisor.health().pid();
    QCOMPARE(observer.published,
             (QList<RunnerHealth>{RunnerHealth::starting(), RunnerHealth::running(pid)}));

    // The recorder exits with 0: stopped, and nothing reported.
    QTRY_COMPARE_WITH_TIMEOUT(supervisor.health(), RunnerHealth::stopped(), 30000);
    QCOMPARE(observer.reported, QList<qint32>{});

    QFile file(checkout.state("launch.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(record.value("argv").toArray(), QJsonArray({node, checkout.script()}));
    QCOMPARE(record.value("cwd").toString(), checkout.repository());

    // Compared exactly, so any variable beyond these and the passed-through ones fails. The
    // enrolled profile is written in snake case as monitoring_only.
    QJsonObject expected{
        {"TMPDIR", checkout.path("tmp")},
        {"LANG", "C.UTF-8"},
        {"VARROW_RUNNER_MODE", "hosted"},
        {"VARROW_HOSTED_BRIDGE_URL", "http://127.0.0.1:4010/bridge"},
        {"VARROW_RUNNER_SESSION_STDIN", "1"},
        {"VARROW_STATE_DIR", checkout.state()},
        {"VARROW_WORKSPACE_ROOT", checkout.repository()},
        {"VARROW_RUNNER_ID", "runner-test"},
        {"VARROW_DEVICE_ID", "varrow-macos-5e1f"},
        {"VARROW_ENROLLED_PROFILE", "monitoring_only"},
        {"VARROW_MONITORING_ENABLED", "0"},
        {"VARROW_GPT_CONNECTION_ENABLED", "1"},
        {"VARROW_LOCAL_API_ENABLED", "1"},
        {"VARROW_NATIVE_ACCOUNT_PROJECTION", "1"},
    };
    // PATH, HOME and LC_ALL are passed through only when set in this test's own environment, so
    // the expectation follows the machine.
    for (const char* name : {"PATH", "HOME", "LC_ALL"}) {
        if (qEnvironmentVariableIsSet(name)) {
            expected.insert(name, qEnvironmentVariable(name));
        }
    }
    QCOMPARE(record.value("env").toObject(), expected);

    // The recorder saves stdin as base64; once decoded it must equal privateSessionInput() byte
    // for byte.
    const QByteArray handoff = QByteArray::fromBase64(record.value("stdin").toString().toLatin1());
    QCOMPARE(handoff, configuration.privateSessionInput());
    QVERIFY(handoff.startsWith("{\"account\":"));
    QVERIFY(handoff.contains("\"ownerAuthorization\":\"Bearer owner_secret_token\""));

    // Secrets travel in the handoff only.
    const QByteArray visible = QJsonDocument(record.value("argv").toArray()).toJson() +
                               QJsonDocument(record.value("env").toObject()).toJson();
    // The argv and env JSON are searched for the session, the owner token and the key fragment, so
    // these reach the runner only through stdin.
    for (const char* secret : {"ds_secret_session", "owner_secret_token", "secretkeymaterial"}) {
        QVERIFY2(!visible.contains(secret), secret);
    }
    const QJsonObject descriptors = record.value("descriptors").toObject();
    // The runner's stdout and stderr are bound to /dev/null.
    QCOMPARE(descriptors.value("1").toString(), QStringLiteral("/dev/null"));
    QCOMPARE(descriptors.value("2").toString(), QStringLiteral("/dev/null"));
}

void TestRunnerSupervisor::exitStatuses_data()
{
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<int>("signal"); // sent from outside while it runs; 0 for none
    QTest::addColumn<RunnerHealth>("health");
    QTest::addColumn<QList<qint32>>("reported");
    // Rows: a clean exit gives stopped with nothing reported; exit 3 gives failed and reports 3;
    // SIGKILL from outside gives failed and reports 9, the signal number standing in as the
    // status.
    QTest::newRow("exit 0") << QByteArray("0") << 0 << RunnerHealth::stopped() << QList<qint32>{};
    QTest::newRow("exit 3") << QByteArray("3") << 0
                            << RunnerHealth::failed("Runner exited with status 3.")
                            << QList<qint32>{3};
    QTest::newRow("killed from outside")
        << QByteArray("sleep") << SIGKILL << RunnerHealth::failed("Runner exited with status 9.")
        << QList<qint32>{9};
}

void TestRunnerSupervisor::exitStatuses()
{
    QFETCH(QByteArray, behaviour);
    QFETCH(int, signal);
    QFETCH(RunnerHealth, health);
    QFETCH(QList<qint32>, reported);
    Checkout checkout("exit-with-status.mjs");
    checkout.setExitStatus(behaviour);
    RunnerSupervisor supervisor;
    Observer observer(supervisor);
    // The handler sees the new health already published.
    std::optional<RunnerHealth> healthInHandler;
    // Replaces the Observer's handler, so it appends to observer.reported itself to keep that list
    // complete.
    supervisor.setUnexpectedExitHandler([&](qint32 status) {
        observer.reported.append(status);
        healthInHandler = supervisor.health();
    });
    supervisor.start(checkout.localOnly());
    const qint32 pid = *supervisor.health().pid();
    // Only the "sleep" row is signalled; the other fixtures exit by themselves.
    if (signal != 0) {
        ::kill(pid, signal);
    }
    // Waits for the health, then settle makes sure nothing later (such as a second delivery of the
    // same exit) changes it or reports again.
    QTRY_COMPARE_WITH_TIMEOUT(supervisor.health(), health, 30000);
    settle(pid);
    QCOMPARE(supervisor.health(), health);
    QCOMPARE(observer.reported, reported);
    if (!reported.isEmpty()) {
        // Shows that the new health is published before the handler is called.
        QCOMPARE(*healthInHandler, health);
    }
    QCOMPARE(observer.published.last(), health);
}

void TestRunnerSupervisor::startWhileRunningThrowsAlreadyRunning()
{
    Checkout checkout("exit-with-status.mjs");
    checkout.setExitStatus("sleep");
    RunnerSupervisor supervisor;
    Observer observer(supervisor);
    supervisor.start(checkout.localOnly());
    const RunnerHealth running = supervisor.health();
    QCOMPARE(nodeChildrenOfThisProcess(), 1);
    // Cleared so the comparison after the refused start covers only what that call published.
    observer.published.clear();

    try {
        supervisor.start(checkout.localOnly());
        QFAIL("a second runner was started");
    } catch (const RunnerLaunchError& error) {
        QCOMPARE(error.kind(), Kind::alreadyRunning);
        QCOMPARE(error.description(),
                 std::optional<QString>("The Varrow runner is already running."));
    }
    QCOMPARE(supervisor.health(), running);
    QCOMPARE(observer.published, QList<RunnerHealth>{});
    QCOMPARE(nodeChildrenOfThisProcess(), 1);

    // stop publishes stopped at once; the runner's later exit from SIGTERM, let through by settle,
    // must neither change it nor be reported.
    supervisor.stop();
    QCOMPARE(supervisor.health(), RunnerHealth::stopped());
    settle(*running.pid());
    QCOMPARE(supervisor.health(), RunnerHealth::stopped());
    QCOMPARE(observer.reported, QList<qint32>{});
}

// A start refused by validation leaves the earlier failed health in place, publishes nothing and
// spawns no process.
void TestRunnerSupervisor::failedValidationKeepsHealth()
{
    Checkout checkout("exit-with-status.mjs");
    checkout.setExitStatus("3");
    RunnerSupervisor supervisor;
    Observer observer(supervisor);
    supervisor.start(checkout.localOnly());
    const RunnerHealth failed = RunnerHealth::failed("Runner exited with status 3.");
    QTRY_COMPARE_WITH_TIMEOUT(supervisor.health(), failed, 30000);
    observer.published.clear();

    RunnerLaunchConfiguration invalid = checkout.connected();
    // Expired by one second, which is enough for validation to refuse it.
    invalid.deviceSessionExpiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY_THROWS_EXCEPTION(RunnerLaunchError, supervisor.start(invalid));
    RunnerLaunchConfiguration noKey = checkout.localOnly();
    // A non-loopback bridge with a configuration that carries no public key is refused as well.
    noKey.bridgeURL = QUrl("http://10.1.2.3/");
    QVERIFY_THROWS_EXCEPTION(RunnerLaunchError, supervisor.start(noKey));
    QCOMPARE(supervisor.health(), failed);
    QCOMPARE(observer.published, QList<RunnerHealth>{});
    // Zero shows that both refusals happened before any process was spawned.
    QCOMPARE(nodeChildrenOfThisProcess(), 0);
}

void TestRunnerSupervisor::launchFailureLeavesFailedAndNoProcess()
{
    Checkout checkout("exit-with-status.mjs");
    checkout.setExitStatus("sleep");
    // Executable for validation, yet the kernel cannot start it.
    const QString broken = checkout.path("node");
    // Mode 0755 passes the executable check, but exec fails with ENOENT because the named
    // interpreter does not exist.
    test::writeFile(broken, "#!/nonexistent/interpreter\n", 0755);
    RunnerLaunchConfiguration configuration = checkout.localOnly();
    configuration.nodeExecutableURL = QUrl::fromLocalFile(broken);

    RunnerSupervisor supervisor;
    Observer observer(supervisor);
    try {
        supervisor.start(configuration);
        QFAIL("the broken executable started");
    } catch (const PosixError& error) {
        // The exec error leaves start as a PosixError carrying its errno, after health has already
        // moved to failed.
        QCOMPARE(error.errorNumber(), ENOENT);
    }
    QCOMPARE(supervisor.health(), RunnerHealth::failed("Could not launch the Varrow runner."));
    QCOMPARE(observer.published,
             (QList<RunnerHealth>{RunnerHealth::starting(),
                                  RunnerHealth::failed("Could not launch the Varrow runner.")}));
    QCOMPARE(nodeChildrenOfThisProcess(), 0);

    // Nothing is left that blocks the next start.
    supervisor.start(checkout.localOnly());
    // A failed launch leaves no half-started state, so the next start with the real node runs.
    QVERIFY(supervisor.health().isRunning());
    // Ends the runner so it does not outlive the test; nothing was reported for the failed launch
    // either.
    supervisor.emergencyStop();
    QCOMPARE(observer.reported, QList<qint32>{});
}

void TestRunnerSupervisor::exitOfAStoppedRunnerIsIgnored()
{
    Checkout checkout("exit-with-status.mjs");
    checkout.setExitStatus("sleep");
    RunnerSupervisor supervisor;
    Observer observer(supervisor);
    supervisor.start(checkout.localOnly());
    // Kept so the exit delivered later can be matched to the old process.
    const qint32 first = *supervisor.health().pid();

    // Stop and start at once: the old runner's SIGTERM exit must not touch the new one.
    supervisor.stop();
    supervisor.start(checkout.localOnly());
    const qint32 second = *supervisor.health().pid();
    // A new process, so the old one's exit can only be told apart by its pid.
    QVERIFY(second != first);
    // The first runner's SIGTERM exit is delivered here; the supervisor ties it to the stopped
    // process and leaves running(second) alone.
    settle(first);
    QCOMPARE(supervisor.health(), RunnerHealth::running(second));
    QCOMPARE(observer.reported, QList<qint32>{});

    supervisor.stop();
    settle(second);
    QCOMPARE(supervisor.health(), RunnerHealth::stopped());
    QCOMPARE(observer.reported, QList<qint32>{});
}

void TestRunnerSupervisor::startAfterAnUnprocessedExitGoesAhead()
{
    Checkout checkout("exit-with-status.mjs");
    checkout.setExitStatus("3");
    RunnerSupervisor supervisor;
    Observer observer(supervisor);
    supervisor.start(checkout.localOnly());
    const qint32 first = *supervisor.health().pid();
    // Wait until the runner is reaped, without letting the event loop deliver its exit.
    QDeadlineTimer deadline(30000);
    // Sleeps in 10 ms steps for up to 30 s instead of qWait, so the event loop cannot deliver the
    // first runner's exit before the next start.
    while (!isReaped(first) && !deadline.hasExpired()) {
        ::usleep(10000);
    }
    QVERIFY(isReaped(first));
    // Still running(first), because the exit has been reaped but not yet handled.
    QCOMPARE(supervisor.health(), RunnerHealth::running(first));

    // The second runner sleeps, so only the stale exit of the first could change its health.
    checkout.setExitStatus("sleep");
    supervisor.start(checkout.localOnly());
    const qint32 second = *supervisor.health().pid();
    // Lets the stale exit with status 3 be handled; it must not mark the new runner failed or be
    // reported.
    QTest::qWait(200);
    QCOMPARE(supervisor.health(), RunnerHealth::running(second));
    QCOMPARE(observer.reported, QList<qint32>{});
    supervisor.emergencyStop();
    settle(second);
}

void TestRunnerSupervisor::emergencyStopKillsTheWholeTree()
{
    // process-tree.mjs starts a child that starts a grandchild, and each writes its pid into the
    // state folder.
    Checkout checkout("process-tree.mjs");
    RunnerSupervisor supervisor;
    Observer observer(supervisor);
    supervisor.start(checkout.localOnly());
    const qint32 runner = *supervisor.health().pid();
    const std::optional<ProcessTree> tree = processTree(checkout);
    QVERIFY(tree);
    const auto [child, grandchild] = *tree;
    QCOMPARE(readPid(checkout.state("runner.pid")), runner);
    QVERIFY(isAlive(child) && isAlive(grandchild));

    // true means the stopper saw the whole tree end within its bound.
    QVERIFY(supervisor.emergencyStop());
    QCOMPARE(supervisor.health(), RunnerHealth::stopped());
    // The whole tree has ended by the time the call returns, so the runner's port is free for
    // the next. The orphaned descendants may stay zombies if nothing reaps them; dead is dead.
    for (const qint32 pid : {runner, child, grandchild}) {
        QVERIFY(!isAlive(pid));
    }
    settle(runner);
    QCOMPARE(supervisor.health(), RunnerHealth::stopped());
    QCOMPARE(observer.reported, QList<qint32>{});
}

void TestRunnerSupervisor::treeThatOutlivesTheBoundIsNotStopped_data()
{
    // false: the stopper sends nothing the first time, so the tree lives on. true: the first call
    // sends the kill but still reports failure, so the tree ends after the bound.
    QTest::addColumn<bool>("endsLate");
    QTest::newRow("still alive until the next stop") << false;
    QTest::newRow("ends after the bound") << true;
}

void TestRunnerSupervisor::treeThatOutlivesTheBoundIsNotStopped()
{
    QFETCH(bool, endsLate);

    Checkout checkout("process-tree.mjs");
    // The process layer reports the tree still alive after the first stop: with nothing sent, or
    // with the kill on its way.
    int attempts = 0;
    // Injected stopper, called with the runner process and a bound. Trace with endsLate true:
    // attempts becomes 1, stopTree kills the tree, and the return is 1 > 1 && ended, i.e. false.
    // With endsLate false the first call returns false without stopping anything, and the second
    // runs stopTree and returns its result.
    RunnerSupervisor supervisor(
        [&attempts, endsLate](platform::ChildProcess& runner, std::chrono::milliseconds bound) {
            if (++attempts > 1 || endsLate) {
                const bool ended = RunnerSupervisor::stopTree(runner, bound);
                return attempts > 1 && ended;
            }
            return false;
        });
    Observer observer(supervisor);
    supervisor.start(checkout.localOnly());
    const qint32 runner = *supervisor.health().pid();
    const std::optional<ProcessTree> tree = processTree(checkout);
    QVERIFY(tree);
    const auto [child, grandchild] = *tree;
    // Snapshot, so a refused emergency stop can be shown to publish nothing.
    const qsizetype published = observer.published.size();

    // Not shown as stopped, and still the one runner: no second one starts beside it.
    QVERIFY(!supervisor.emergencyStop());
    QCOMPARE(supervisor.health(), RunnerHealth::running(runner));
    QCOMPARE(observer.published.size(), published);

    if (endsLate) {
        // Its end, when it comes, is the stop's: stopped, never an unexpected exit.
        settle(runner);
        QCOMPARE(supervisor.health(), RunnerHealth::stopped());
        // With no runner left this returns true without calling the stopper again, which is why
        // attempts stays 1.
        QVERIFY(supervisor.emergencyStop());
        QCOMPARE(attempts, 1);
    } else {
        QVERIFY(isAlive(runner) && isAlive(child) && isAlive(grandchild));
        // start is refused because the supervisor still holds the live runner.
        QVERIFY_THROWS_EXCEPTION(RunnerLaunchError, supervisor.start(checkout.localOnly()));
        // Tried again, and this time seen to end.
        QVERIFY(supervisor.emergencyStop());
        QCOMPARE(attempts, 2);
        QCOMPARE(supervisor.health(), RunnerHealth::stopped());
        for (const qint32 pid : {runner, child, grandchild}) {
            QVERIFY(!isAlive(pid));
        }
        settle(runner);
    }
    QCOMPARE(supervisor.health(), RunnerHealth::stopped());
    QCOMPARE(observer.reported, QList<qint32>{});
}

void TestRunnerSupervisor::stopsWithoutARunnerOnlyPublish()
{
    Checkout checkout("exit-with-status.mjs");
    checkout.setExitStatus("5");
    RunnerSupervisor supervisor;
    Observer observer(supervisor);
    // With no runner, stop and emergencyStop each publish stopped once, even though the value does
    // not change.
    supervisor.stop();
    supervisor.emergencyStop();
    // Every assignment notifies, also one that keeps the value.
    QCOMPARE(observer.published,
             (QList<RunnerHealth>{RunnerHealth::stopped(), RunnerHealth::stopped()}));

    // The runner exits with 5: failed, and 5 reported once. A later emergencyStop turns failed
    // into stopped without reporting again.
    supervisor.start(checkout.localOnly());
    QTRY_COMPARE_WITH_TIMEOUT(supervisor.health(),
                              RunnerHealth::failed("Runner exited with status 5."), 30000);
    supervisor.emergencyStop();
    QCOMPARE(supervisor.health(), RunnerHealth::stopped());
    QCOMPARE(observer.reported, QList<qint32>{5});
}

void TestRunnerSupervisor::releasingTheSupervisorSignalsNothing()
{
    Checkout checkout("exit-with-status.mjs");
    checkout.setExitStatus("sleep");
    int reported = 0;
    qint32 pid = 0;
    {
        // Held in a unique_ptr inside its own block, so the supervisor is destroyed while the
        // runner is still alive.
        auto supervisor = std::make_unique<RunnerSupervisor>();
        supervisor->setUnexpectedExitHandler([&reported](qint32) { ++reported; });
        supervisor->start(checkout.localOnly());
        pid = *supervisor->health().pid();
    }
    QTest::qWait(200);
    // Destroying the supervisor did not end the runner.
    QVERIFY(isAlive(pid));
    ::kill(pid, SIGKILL);
    // The runner's exit after the supervisor is gone calls no handler, so reported stays 0.
    settle(pid);
    QCOMPARE(reported, 0);
}

// Runs the tests with a QCoreApplication, whose event loop carries runner exits to the supervisor
// during waits.
QTEST_GUILESS_MAIN(TestRunnerSupervisor)
#include "tst_runnersupervisor.moc"
