#include "core/update/SystemVarrowInstalledApplicationQuiescenceChecker.h"
#include "core/update/VarrowNubelError.h"
#include "platform/UserProcesses.h"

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
    const QString path = folder + "/" + name;
    if (!QDir().mkpath(folder) || !QFile::copy("/bin/sleep", path) ||
        !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return QString();
    }
    return path;
}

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
    void ownAncestryIsKnown();
};

void TestQuiescenceChecker::processFromTheDestinationCounts()
{
    QTemporaryDir home;
    const QString destination = home.filePath("Applications/Varrow.app");
    QVERIFY(!refuses(destination));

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
    QVERIFY(refuses(destination + "/"));

    // Once it has ended it no longer counts.
    installed.kill();
    QVERIFY(installed.waitForFinished());
    QVERIFY(!refuses(destination));
    copy.kill();
    QVERIFY(copy.waitForFinished());
}

void TestQuiescenceChecker::ownAncestryIsKnown()
{
    const QList<pid_t> chain = platform::processAncestry(::getpid());
    QVERIFY(chain.size() >= 2);
    QCOMPARE(chain[0], ::getpid());
    QCOMPARE(chain[1], ::getppid());

    bool foundSelf = false;
    for (const platform::UserProcess& process : platform::currentUserProcesses()) {
        if (process.pid == ::getpid()) {
            foundSelf = true;
            QCOMPARE(process.executable.value_or(QString()),
                     QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        }
    }
    QVERIFY(foundSelf);
}

QTEST_GUILESS_MAIN(TestQuiescenceChecker)
#include "tst_quiescencechecker.moc"
