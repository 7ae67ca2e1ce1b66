/*
 * Checks that `requireStopped` refuses, with the `applicationStillRunning` error, exactly while
 * some process started from the destination bundle is alive. Each test copies `/bin/sleep` into
 * temporary bundle folders and runs it with a 60-second argument, so the process outlives the
 * checks made against it. The parameterised test covers reaching the installed program through a
 * symbolic link or a bind mount, and replacing its file while it runs. The last test checks the
 * platform process helpers: the ancestry chain, and the current user's process list with its
 * executable paths and file identities.
 */
#include "core/update/SystemVarrowInstalledApplicationQuiescenceChecker.h"
#include "core/update/VarrowNubelError.h"
#include "platform/UserProcesses.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace varrow;

namespace {

// Copies a real program into `folder` under `name`, so that a process runs from there.
QString placeProgram(const QString& folder, const QString& name)
{
    // Any failing step returns an empty string, which every caller checks with `isEmpty()`. The
    // owner-only execute permission is what lets `QProcess` start the copy.
    const QString path = folder + "/" + name;
    if (!QDir().mkpath(folder) || !QFile::copy("/bin/sleep", path) ||
        !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return QString();
    }
    return path;
}

// True only for the `applicationStillRunning` kind. A `VarrowNubelError` of any other kind also
// gives false, and other exception types propagate and fail the test.
bool refuses(const QString& destination)
{
    try {
        SystemVarrowInstalledApplicationQuiescenceChecker().requireStopped(destination);
        return false;
    } catch (const VarrowNubelError& error) {
        return error.kind() == VarrowNubelError::Kind::applicationStillRunning;
    }
}

} // namespace

class TestQuiescenceChecker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void processFromTheDestinationCounts();
    void programReachedAnotherWay_data();
    void programReachedAnotherWay();
    void ownAncestryIsKnown();
};

void TestQuiescenceChecker::processFromTheDestinationCounts()
{
    QTemporaryDir home;
    const QString destination = home.filePath("Applications/Varrow.app");
    // The destination folder does not exist yet, and the check still passes.
    QVERIFY(!refuses(destination));

    // Both copies have the same file name, so only the folder they run from can tell them apart.
    const QString inside = placeProgram(destination + "/Contents/MacOS", "VarrowDesktop");
    const QString elsewhere =
        placeProgram(home.filePath("Copy/Varrow.app/Contents/MacOS"), "VarrowDesktop");
    QVERIFY(!inside.isEmpty() && !elsewhere.isEmpty());

    // An instance started from another folder does not count.
    QProcess copy;
    copy.start(elsewhere, {"60"});
    QVERIFY(copy.waitForStarted());
    QVERIFY(!refuses(destination));

    // One started from the destination does, whatever runs inside the bundle.
    QProcess installed;
    installed.start(inside, {"60"});
    QVERIFY(installed.waitForStarted());
    QVERIFY(refuses(destination));
    // A trailing slash on the destination must still match the running program.
    QVERIFY(refuses(destination + "/"));

    // Once it has ended it no longer counts.
    installed.kill();
    // Waiting for the kill to complete matters: the check right after must not see a dying
    // process.
    QVERIFY(installed.waitForFinished());
    QVERIFY(!refuses(destination));
    copy.kill();
    QVERIFY(copy.waitForFinished());
}

void TestQuiescenceChecker::programReachedAnotherWay_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("replaced");
    // In the `folder` column, "linked" makes Applications a symbolic link, "bind-mounted" starts
    // the program through a second mount of it, and "plain" uses the folder as it is. `replaced`
    // deletes and recopies the program after it starts.
    QTest::newRow("~/Applications a link") << "linked" << false;
    QTest::newRow("~/Applications bind-mounted elsewhere") << "bind-mounted" << false;
    QTest::newRow("program replaced while it runs") << "plain" << true;
    QTest::newRow("~/Applications a link, program replaced while it runs") << "linked" << true;
}

// The installed program runs, started through another name for its folder than the one the
// destination is given by, or its file replaced since it started: it still counts.
void TestQuiescenceChecker::programReachedAnotherWay()
{
    QFETCH(QString, folder);
    QFETCH(bool, replaced);
    QTemporaryDir home;
    const QString applications = home.filePath("Applications");
    const QString destination = applications + "/Varrow.app";
    // The folder a user would start the program from.
    QString startedFrom = applications;
    if (folder == QLatin1String("linked")) {
        QVERIFY(QDir().mkpath(home.filePath("Disk/Applications")));
        // The real files then live under Disk/Applications, while the destination still names them
        // through the link.
        QVERIFY(QFile::link(home.filePath("Disk/Applications"), applications));
    }
    QVERIFY(!placeProgram(destination + "/Contents/MacOS", "VarrowDesktop").isEmpty());
    std::optional<test::BindMount> view;
    if (folder == QLatin1String("bind-mounted")) {
        startedFrom = home.filePath("View");
        // `unavailable()` holds a reason when the mount cannot be made, for example without the
        // needed privilege, and the row is skipped instead of failing.
        if (const auto unavailable = view.emplace(applications, startedFrom).unavailable()) {
            QSKIP(qPrintable(*unavailable));
        }
    }

    QProcess application;
    application.start(startedFrom + "/Varrow.app/Contents/MacOS/VarrowDesktop", {"60"});
    QVERIFY(application.waitForStarted());
    // The guard stops the process and then drops the mount on every exit path, including an early
    // return from a failed `QVERIFY`. The mount goes last because the running program lives inside
    // it.
    const auto stop = qScopeGuard([&] {
        application.kill();
        application.waitForFinished();
        view.reset();
    });
    if (replaced) {
        const QString program = destination + "/Contents/MacOS/VarrowDesktop";
        // `QFile::copy` does not overwrite an existing file, so the old program is removed first.
        // The running process keeps the old file, and the destination now holds a different one.
        QVERIFY(QFile::remove(program));
        QVERIFY(!placeProgram(destination + "/Contents/MacOS", "VarrowDesktop").isEmpty());
    }
    QVERIFY(refuses(destination));

    application.kill();
    QVERIFY(application.waitForFinished());
    QVERIFY(!refuses(destination));
}

void TestQuiescenceChecker::ownAncestryIsKnown()
{
    // The chain starts at this process and continues with its parent.
    const QList<pid_t> chain = platform::processAncestry(::getpid());
    QVERIFY(chain.size() >= 2);
    QCOMPARE(chain[0], ::getpid());
    QCOMPARE(chain[1], ::getppid());

    bool foundSelf = false;
    for (const platform::UserProcess& process : platform::currentUserProcesses()) {
        if (process.pid == ::getpid()) {
            foundSelf = true;
            // The compared path is canonical, with symbolic links resolved.
            QCOMPARE(process.executable.value_or(QString()),
                     QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
            // The identity must be present and equal the one computed from the binary's path.
            QVERIFY(process.executableIdentity);
            QCOMPARE(process.executableIdentity,
                     platform::fileIdentity(QCoreApplication::applicationFilePath()));
        }
    }
    QVERIFY(foundSelf);
}

QTEST_GUILESS_MAIN(TestQuiescenceChecker)
#include "tst_quiescencechecker.moc"
