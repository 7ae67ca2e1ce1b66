/*
 * Tests the scheduler that writes a systemd user service and timer for a bundle in the home's
 * Applications folder and drives systemctl, and the SystemctlCommandRunner that runs it. Each test
 * gets a fresh temporary root holding a home, a bundle folder and a fake systemctl copied from a
 * fixture. The fake writes one line per call to fake/calls and its environment to
 * fake/environment. Files that tests create or remove in fake/ steer how it answers. provision()
 * turns installIfAvailable's result or error into a string, and call sequences are compared with
 * the argument-line constants below.
 */
#include "core/update/SystemctlCommandRunner.h"
#include "core/update/VarrowNubelAutomaticScheduler.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace varrow;
using Scheduler = VarrowNubelAutomaticScheduler;
using State = Scheduler::ProvisioningState;
using ErrorKind = Scheduler::ProvisioningError::Kind;

namespace {

const QString timer = QStringLiteral("com.brimfold.varrow.nubel-automatic.timer");
const QString service = QStringLiteral("com.brimfold.varrow.nubel-automatic.service");
// The query that reports Id, ActiveState and Environment of both units; the loaded fingerprint is
// compared through the Environment property.
const QString print =
    QStringLiteral("--user show --property=Id --property=ActiveState --property=Environment ") +
    timer + ' ' + service;
// Stops and disables the timer before new unit files are loaded.
const QString bootout = QStringLiteral("--user disable --now ") + timer;
const QString reload = QStringLiteral("--user daemon-reload");
// Enables and starts the timer, after daemon-reload has picked up the files.
const QString enable = QStringLiteral("--user enable --now ") + timer;
// Starts the service once, outside the timer.
const QString kickstart = QStringLiteral("--user start ") + service;

// lstat reports a symbolic link itself rather than its target. A missing path leaves the zeroed
// struct, so its mode and inode read as 0.
struct stat statusOf(const QString& path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    // "<missing>" keeps an absent file apart from an empty one in comparisons.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestAutomaticScheduler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void otherLocationsAreUnavailable_data();
    void otherLocationsAreUnavailable();
    void firstProvisioningWritesReloadsAndStarts();
    void unchangedAndLoadedMakesThreeRuns();
    void unchangedButUnloadedReloads_data();
    void unchangedButUnloadedReloads();
    void changedFileIsRewrittenAndReloaded();
    void symbolicLinkIsUnsafe_data();
    void symbolicLinkIsUnsafe();
    void failuresMapToTheirErrors_data();
    void failuresMapToTheirErrors();
    void hangingSystemctlIsEndedWithinTheLimit();
    void unitFolderThatCannotBeMadeIsAFileError();

    void fingerprintDependsOnTheHomeOnly();
    void unitFilesAreExact();
    void execArgumentsAreQuoted();

    void runnerStatusAndOutput_data();
    void runnerStatusAndOutput();
    void runnerEndsAHangingProcess_data();
    void runnerEndsAHangingProcess();
    void runnerPassesOnlyItsEnvironment();

private:
    QString home() const { return m_root->filePath("home"); }
    QString bundle() const { return home() + "/Applications/Varrow.app"; }
    // The systemd user unit folder under the temporary home, never the real one.
    QString servicePath() const { return home() + "/.config/systemd/user/" + service; }
    QString timerPath() const { return home() + "/.config/systemd/user/" + timer; }
    QString fake(const QString& name) const { return m_root->filePath("fake/" + name); }
    // Flag files are data that the fake reads, so 0644 is enough; "1" is the default content when
    // only presence matters.
    void script(const QString& name, const QByteArray& content = "1") const
    {
        test::writeFile(fake(name), content, 0644);
    }
    // One entry per systemctl call with empty lines dropped; with no file the list is empty,
    // meaning systemctl never ran.
    QStringList calls() const
    {
        QFile file(fake("calls"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        lines.removeAll(QString());
        return lines;
    }
    // Clears the log so the next provisioning run's calls are compared alone.
    void forgetCalls() const { QFile::remove(fake("calls")); }
    SystemctlCommandRunner runner(std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        SystemctlCommandRunner runner;
        runner.program = fake("systemctl");
        runner.timeLimit = limit;
        return runner;
    }
    // "active", "unavailable" or the error's kind as a number.
    QString provision(const QString& bundleURL = {}) const
    {
        // A null bundleURL stands for the default bundle path in the temporary home.
        try {
            const State state = Scheduler::installIfAvailable(
                bundleURL.isNull() ? bundle() : bundleURL, home(), runner());
            // Any state other than active or unavailable becomes "failed".
            return state == State::active        ? QStringLiteral("active")
                   : state == State::unavailable ? QStringLiteral("unavailable")
                                                 : QStringLiteral("failed");
        } catch (const Scheduler::ProvisioningError& error) {
            // Errors become "error N" so that rows can compare them with errorOf.
            return QStringLiteral("error %1").arg(int(error.kind()));
        }
    }
    static QString errorOf(ErrorKind kind) { return QStringLiteral("error %1").arg(int(kind)); }

    std::unique_ptr<QTemporaryDir> m_root;
};

void TestAutomaticScheduler::init()
{
    // A new root per test, so unit files, flag files and the call log never carry over.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(home() + "/Applications/Varrow.app"));
    QVERIFY(QDir().mkpath(m_root->filePath("fake")));
    // Made executable so the runner can exec it in place of systemctl.
    test::writeFile(fake("systemctl"), contentOf(test::fixturePath("update/fake-systemctl")), 0755);
    // Puts the temporary unit folder's path into fake/unit-dir in the fake's folder.
    test::writeFile(fake("unit-dir"), QFile::encodeName(home() + "/.config/systemd/user"), 0644);
}

void TestAutomaticScheduler::cleanup()
{
    m_root.reset();
}

void TestAutomaticScheduler::otherLocationsAreUnavailable_data()
{
    // Only the exact Applications/<bundle> path in the home is accepted, after "." and ".." are
    // resolved and a trailing slash dropped. Paths in a build folder, under another name, inside
    // the bundle, through a linked folder or relative are unavailable.
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the destination") << "home/Applications/Varrow.app"
                                     << "active";
    QTest::newRow("with a trailing slash") << "home/Applications/Varrow.app/"
                                           << "active";
    QTest::newRow("with . and ..") << "home/./Applications/Other/../Varrow.app"
                                   << "active";
    QTest::newRow("a build folder") << "build/Varrow.app"
                                    << "unavailable";
    QTest::newRow("another name") << "home/Applications/Varrow 2.app"
                                  << "unavailable";
    QTest::newRow("inside the bundle") << "home/Applications/Varrow.app/Contents"
                                       << "unavailable";
    QTest::newRow("through a linked folder") << "linked/Varrow.app"
                                             << "unavailable";
    QTest::newRow("relative") << ""
                              << "unavailable";
}

void TestAutomaticScheduler::otherLocationsAreUnavailable()
{
    QFETCH(QString, location);
    QFETCH(QString, expected);
    // linked points at home/Applications, so linked/<bundle> names the same folder and is still
    // refused.
    QVERIFY(QFile::link(home() + "/Applications", m_root->filePath("linked")));
    // An empty location stands for a relative path, passed as it stands.
    const QString bundleURL = location.isEmpty() ? QStringLiteral("home/Applications/Varrow.app")
                                                 : m_root->filePath(location);
    QCOMPARE(provision(bundleURL), expected);
    // Unavailable means no systemctl call and not even a .config folder.
    if (expected == "unavailable") {
        QVERIFY(calls().isEmpty());
        QVERIFY(!QFileInfo::exists(home() + "/.config"));
    }
}

void TestAutomaticScheduler::firstProvisioningWritesReloadsAndStarts()
{
    QCOMPARE(provision(), QStringLiteral("active"));
    // Four steps: bootout, bootstrap (reload and enable), print, kickstart.
    QCOMPARE(calls(), (QStringList{bootout, reload, enable, print, kickstart}));
    QCOMPARE(contentOf(servicePath()), Scheduler::launchAgentServiceUnit(bundle()));
    QCOMPARE(contentOf(timerPath()), Scheduler::launchAgentTimerUnit());
    QCOMPARE(statusOf(servicePath()).st_mode & 07777, mode_t(0644));
    QCOMPARE(statusOf(timerPath()).st_mode & 07777, mode_t(0644));
    // Only the two unit files are in the folder; no temporary or hidden files are left behind.
    QCOMPARE(QDir(home() + "/.config/systemd/user")
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{service, timer}));
}

void TestAutomaticScheduler::unchangedAndLoadedMakesThreeRuns()
{
    QCOMPARE(provision(), QStringLiteral("active"));
    // Permission bits set by hand stay: an unchanged file is not touched at all.
    QCOMPARE(::chmod(QFile::encodeName(servicePath()).constData(), 0600), 0);
    const struct stat before = statusOf(servicePath());
    forgetCalls();

    QCOMPARE(provision(), QStringLiteral("active"));
    // Unchanged files with the right definition loaded skip the reload: one query to check, one to
    // verify, then start.
    QCOMPARE(calls(), (QStringList{print, print, kickstart}));
    const struct stat after = statusOf(servicePath());
    // Same inode and the 0600 mode kept, so the file was not replaced.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode & 07777, mode_t(0600));
}

void TestAutomaticScheduler::unchangedButUnloadedReloads_data()
{
    QTest::addColumn<QStringList>("forget");
    // Each row spoils one fake condition so the first query fails the check. "stale" makes the
    // loaded Environment carry a different fingerprint, and "exit-once-show" makes that query exit
    // with 4.
    QTest::newRow("nothing loaded") << QStringList{"loaded", "timer-active"};
    QTest::newRow("stale definition loaded") << QStringList{"stale"};
    QTest::newRow("timer stopped") << QStringList{"timer-active"};
    QTest::newRow("print fails") << QStringList{"exit-once-show"};
}

void TestAutomaticScheduler::unchangedButUnloadedReloads()
{
    QFETCH(QStringList, forget);
    QCOMPARE(provision(), QStringLiteral("active"));
    const struct stat before = statusOf(servicePath());
    for (const QString& name : forget) {
        if (name == "stale") {
            script("loaded", "Environment=VARROW_NUBEL_SCHEDULER_DEFINITION=0000\n");
        } else if (name.startsWith("exit-once")) {
            script(name, "4");
        } else {
            QVERIFY(QFile::remove(fake(name)));
        }
    }
    forgetCalls();

    QCOMPARE(provision(), QStringLiteral("active"));
    // The reload path runs even though the files are unchanged, and the same inode below shows
    // they were not rewritten.
    QCOMPARE(calls(), (QStringList{print, bootout, reload, enable, print, kickstart}));
    QCOMPARE(statusOf(servicePath()).st_ino, before.st_ino);
}

void TestAutomaticScheduler::changedFileIsRewrittenAndReloaded()
{
    QCOMPARE(provision(), QStringLiteral("active"));
    for (const QString& path : {servicePath(), timerPath()}) {
        QByteArray changed = contentOf(path);
        // The byte before the trailing newline is changed, so the file differs in content but
        // keeps its shape.
        changed[changed.size() - 2] = 'X';
        test::writeFile(path, changed, 0600);
        forgetCalls();

        // The loaded agent still reports the fingerprint; the rewrite reloads it all the same.
        QCOMPARE(provision(), QStringLiteral("active"));
        // The loaded fingerprint still matches, so only the changed file on disk causes the full
        // reload, which puts back the exact content and 0644.
        QCOMPARE(calls(), (QStringList{bootout, reload, enable, print, kickstart}));
        QCOMPARE(contentOf(servicePath()), Scheduler::launchAgentServiceUnit(bundle()));
        QCOMPARE(contentOf(timerPath()), Scheduler::launchAgentTimerUnit());
        QCOMPARE(statusOf(path).st_mode & 07777, mode_t(0644));
    }
}

void TestAutomaticScheduler::symbolicLinkIsUnsafe_data()
{
    QTest::addColumn<bool>("atService");
    QTest::newRow("service unit") << true;
    QTest::newRow("timer unit") << false;
}

void TestAutomaticScheduler::symbolicLinkIsUnsafe()
{
    QFETCH(bool, atService);
    QVERIFY(QDir().mkpath(home() + "/.config/systemd/user"));
    // Even a link to the right content is refused, and its target is left alone.
    const QString target = m_root->filePath("elsewhere");
    const QByteArray content =
        atService ? Scheduler::launchAgentServiceUnit(bundle()) : Scheduler::launchAgentTimerUnit();
    test::writeFile(target, content, 0600);
    // The link sits at one unit path and points at a file with the expected content.
    QVERIFY(QFile::link(target, atService ? servicePath() : timerPath()));

    // Refused before any systemctl call; the target's content and 0600 mode are untouched, and the
    // other unit is not written.
    QCOMPARE(provision(), errorOf(ErrorKind::unsafeLaunchAgentPath));
    QVERIFY(calls().isEmpty());
    QCOMPARE(contentOf(target), content);
    QCOMPARE(statusOf(target).st_mode & 07777, mode_t(0600));
    QVERIFY(!QFileInfo::exists(atService ? timerPath() : servicePath()));

    // A dangling link is refused as well.
    QVERIFY(QFile::remove(target));
    QCOMPARE(provision(), errorOf(ErrorKind::unsafeLaunchAgentPath));
}

void TestAutomaticScheduler::failuresMapToTheirErrors_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("expectedCalls");
    // A failing disable is ignored and provisioning still ends active; every other failure stops
    // the sequence at its call with the matching error.
    QTest::newRow("bootout fails")
        << "exit-disable"
        << "active" << QStringList{bootout, reload, enable, print, kickstart};
    QTest::newRow("reload fails") << "exit-daemon-reload"
                                  << errorOf(ErrorKind::launchctlBootstrapFailed)
                                  << QStringList{bootout, reload};
    QTest::newRow("enable fails") << "exit-enable" << errorOf(ErrorKind::launchctlBootstrapFailed)
                                  << QStringList{bootout, reload, enable};
    QTest::newRow("print fails") << "exit-show" << errorOf(ErrorKind::launchctlVerificationFailed)
                                 << QStringList{bootout, reload, enable, print};
    // Flooded query output counts as a failed verification; stale and inert rows get a wrong
    // fingerprint or an inactive timer back from a query that succeeds.
    QTest::newRow("print floods") << "flood-show" << errorOf(ErrorKind::launchctlVerificationFailed)
                                  << QStringList{bootout, reload, enable, print};
    QTest::newRow("old definition loaded")
        << "stale-daemon-reload" << errorOf(ErrorKind::launchctlVerificationFailed)
        << QStringList{bootout, reload, enable, print};
    QTest::newRow("timer not started")
        << "inert-enable" << errorOf(ErrorKind::launchctlVerificationFailed)
        << QStringList{bootout, reload, enable, print};
    QTest::newRow("start fails") << "exit-start" << errorOf(ErrorKind::launchctlKickstartFailed)
                                 << QStringList{bootout, reload, enable, print, kickstart};
}

void TestAutomaticScheduler::failuresMapToTheirErrors()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    QFETCH(QStringList, expectedCalls);
    // 70000 bytes is over the 65535-byte output limit that runnerStatusAndOutput tests, so that
    // query gives status -1; other flags exit with 3.
    script(file, file.startsWith("flood") ? "70000" : "3");
    QCOMPARE(provision(), expected);
    QCOMPARE(calls(), expectedCalls);
    // The unit files stay in place whatever failed.
    QCOMPARE(contentOf(servicePath()), Scheduler::launchAgentServiceUnit(bundle()));
}

void TestAutomaticScheduler::hangingSystemctlIsEndedWithinTheLimit()
{
    // Ignores SIGTERM: the default runner (5 seconds, then SIGKILL a second later) ends it.
    script("hang-show", "ignore");
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        // Built with only the program set, so the default limit and kill grace apply.
        Scheduler::installIfAvailable(bundle(), home(), SystemctlCommandRunner{fake("systemctl")});
        QFAIL("provisioning succeeded");
    } catch (const Scheduler::ProvisioningError& error) {
        QCOMPARE(error.kind(), ErrorKind::launchctlVerificationFailed);
    }
    // Not before the 5-second limit, and well before 60 s, which shows the SIGKILL ended it.
    QVERIFY(elapsed.elapsed() >= 5000);
    QVERIFY2(elapsed.elapsed() < 60000, "the hanging run was not ended");
    QCOMPARE(calls(), (QStringList{bootout, reload, enable, print}));
}

void TestAutomaticScheduler::unitFolderThatCannotBeMadeIsAFileError()
{
    // A plain file at .config keeps the unit folder from being made, which comes up as a
    // PosixError before any systemctl call.
    test::writeFile(home() + "/.config", "a file", 0600);
    try {
        Scheduler::installIfAvailable(bundle(), home(), runner());
        QFAIL("provisioning succeeded");
    } catch (const PosixError&) {
    }
    QVERIFY(calls().isEmpty());
}

void TestAutomaticScheduler::fingerprintDependsOnTheHomeOnly()
{
    const QString runtime = bundle() + "/Contents/Resources/VarrowRuntime";
    // The fingerprint is the SHA-256 hex of seven fields joined by NUL: the label, the node path,
    // the script path, "900", "true", "Standard" and "60". Only the bundle path, and so the home,
    // varies.
    const QByteArray joined =
        "com.brimfold.varrow.nubel-automatic" + QByteArray(1, '\0') +
        QFile::encodeName(runtime + "/node") + QByteArray(1, '\0') +
        QFile::encodeName(runtime + "/varrow/src/varrow-nubel-automatic-run.mjs") +
        QByteArray(1, '\0') + "900" + QByteArray(1, '\0') + "true" + QByteArray(1, '\0') +
        "Standard" + QByteArray(1, '\0') + "60";
    const QString expected =
        QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex());
    QCOMPARE(Scheduler::launchAgentDefinitionFingerprint(bundle()), expected);
    // The bundle path is normalised first, so "./" and a trailing slash give the same fingerprint.
    QCOMPARE(Scheduler::launchAgentDefinitionFingerprint(home() + "/Applications/./Varrow.app/"),
             expected);
    QVERIFY(Scheduler::launchAgentDefinitionFingerprint("/elsewhere/Varrow.app") != expected);
    // The service unit carries the fingerprint in its Environment line, which the query reads back
    // during verification.
    QVERIFY(Scheduler::launchAgentServiceUnit(bundle()).contains(
        "Environment=VARROW_NUBEL_SCHEDULER_DEFINITION=" + expected.toLatin1() + "\n"));
}

void TestAutomaticScheduler::unitFilesAreExact()
{
    const QByteArray runtime = "/home/u/Applications/Varrow.app/Contents/Resources/VarrowRuntime";
    const QString fingerprint =
        Scheduler::launchAgentDefinitionFingerprint("/home/u/Applications/Varrow.app");
    QCOMPARE(Scheduler::launchAgentServiceUnit("/home/u/Applications/Varrow.app"),
             "[Unit]\n"
             "Description=Varrow automatic update check\n"
             "StartLimitIntervalSec=60\n"
             "StartLimitBurst=5\n"
             "\n"
             "[Service]\n"
             "Type=simple\n"
             "Environment=VARROW_NUBEL_SCHEDULER_DEFINITION=" +
                 fingerprint.toLatin1() +
                 "\n"
                 "ExecStart=\"" +
                 runtime + "/node\" \"" + runtime +
                 "/varrow/src/varrow-nubel-automatic-run.mjs\"\n");
    // OnActiveSec=0 runs the service as soon as the timer is activated, and OnUnitActiveSec=900
    // repeats it every 900 s, the 15 minutes in the description.
    QCOMPARE(Scheduler::launchAgentTimerUnit(),
             QByteArray("[Unit]\n"
                        "Description=Varrow automatic update check every 15 minutes\n"
                        "\n"
                        "[Timer]\n"
                        "OnActiveSec=0\n"
                        "OnUnitActiveSec=900\n"
                        "Unit=com.brimfold.varrow.nubel-automatic.service\n"
                        "\n"
                        "[Install]\n"
                        "WantedBy=timers.target\n"));
    // A trailing slash on the home does not double the separator.
    QCOMPARE(
        Scheduler::launchAgentURL("/home/u/"),
        QStringLiteral("/home/u/.config/systemd/user/com.brimfold.varrow.nubel-automatic.service"));
    QCOMPARE(
        Scheduler::launchAgentTimerURL("/home/u"),
        QStringLiteral("/home/u/.config/systemd/user/com.brimfold.varrow.nubel-automatic.timer"));
}

void TestAutomaticScheduler::execArgumentsAreQuoted()
{
    // Quotes, backslashes, specifiers, variables and line breaks in the home path stay data.
    const QByteArray unit =
        Scheduler::launchAgentServiceUnit("/home/a \"b\"\\c%h$HOME\nd/Applications/Varrow.app");
    const QByteArray prefix = R"("/home/a \"b\"\\c%%h$$HOME\x0ad/Applications/Varrow.app)";
    QVERIFY2(unit.contains("ExecStart=" + prefix + "/Contents/Resources/VarrowRuntime/node\" " +
                           prefix +
                           "/Contents/Resources/VarrowRuntime/varrow/src/"
                           "varrow-nubel-automatic-run.mjs\"\n"),
             unit.constData());
    // The normal service unit has nine lines, so nine newlines show the escaped line break added
    // none.
    QCOMPARE(unit.count('\n'), 9);
}

void TestAutomaticScheduler::runnerStatusAndOutput_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("outputSize");
    // Output is capped at 65535 bytes: at the cap it is kept whole, and one byte more gives status
    // -1 with empty output. Non-UTF-8 output is dropped with status kept at 0. "Environment=é\n"
    // is 14 UTF-16 units: 12 for the prefix, 1 for é and 1 for the newline.
    QTest::newRow("65535 bytes") << "flood-show" << QByteArray("65535") << 0 << 65535;
    QTest::newRow("65536 bytes") << "flood-show" << QByteArray("65536") << -1 << 0;
    QTest::newRow("a megabyte") << "flood-show" << QByteArray("1048576") << -1 << 0;
    QTest::newRow("exit status 3") << "exit-show" << QByteArray("3") << 3 << 0;
    QTest::newRow("not UTF-8") << "output-show" << QByteArray("ok \xff\xfe") << 0 << 0;
    QTest::newRow("UTF-8") << "output-show" << QByteArray("Environment=\xc3\xa9\n") << 0 << 14;
}

void TestAutomaticScheduler::runnerStatusAndOutput()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(int, outputSize);
    script(file, content);
    const auto result = runner()({"--user", "show"});
    QCOMPARE(result.status, status);
    QCOMPARE(result.output.size(), outputSize);
    if (file == "output-show" && outputSize > 0) {
        QCOMPARE(result.output, QString::fromUtf8(content));
    }
}

void TestAutomaticScheduler::runnerEndsAHangingProcess_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("status");
    QTest::newRow("ends on SIGTERM") << QByteArray("obey") << int(SIGTERM);
    QTest::newRow("ignores SIGTERM") << QByteArray("ignore") << int(SIGKILL);
}

void TestAutomaticScheduler::runnerEndsAHangingProcess()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, status);
    script("hang-show", mode);
    // Long enough for the script to reach its trap on a loaded machine, or SIGTERM would end it.
    SystemctlCommandRunner shortLimit = runner(std::chrono::seconds(2));
    shortLimit.killGrace = std::chrono::milliseconds(300);
    const auto result = shortLimit({"--user", "show"});
    QCOMPARE(result.status, status);
    QCOMPARE(result.output, QString());
}

void TestAutomaticScheduler::runnerPassesOnlyItsEnvironment()
{
    // Set in this process to check that the runner does not pass its own environment through.
    qputenv("VARROW_SECRET_SETTING", "must not leak");
    qputenv("XDG_RUNTIME_DIR", "/run/user/test-runtime");
    QCOMPARE(runner()({"--user", "daemon-reload"}).status, 1); // no unit to read: fails
    QStringList environment = QString::fromUtf8(contentOf(fake("environment"))).split('\n');
    environment.removeAll(QString());
    // PWD lines are dropped before comparing, so only what the runner set is checked: HOME, a
    // fixed PATH and XDG_RUNTIME_DIR.
    environment.removeIf([](const QString& line) { return line.startsWith("PWD="); });
    environment.sort();
    QCOMPARE(environment, (QStringList{"HOME=" + QDir::homePath(), "PATH=/usr/bin:/bin",
                                       "XDG_RUNTIME_DIR=/run/user/test-runtime"}));

    // Without XDG_RUNTIME_DIR in this process, the runner supplies /run/user/<uid> itself.
    qunsetenv("XDG_RUNTIME_DIR");
    runner()({"--user", "start", service});
    QVERIFY(
        contentOf(fake("environment"))
            .contains(QStringLiteral("XDG_RUNTIME_DIR=/run/user/%1\n").arg(::getuid()).toUtf8()));
    qunsetenv("VARROW_SECRET_SETTING");

    // A program that cannot start gives -1.
    SystemctlCommandRunner missing;
    // A program that cannot start yields status -1 and empty output rather than an exception.
    missing.program = m_root->filePath("no-such-systemctl");
    QCOMPARE(missing({"--user", "show"}), (Scheduler::LaunchctlResult{-1, QString()}));
}

QTEST_GUILESS_MAIN(TestAutomaticScheduler)
#include "tst_automaticscheduler.moc"
