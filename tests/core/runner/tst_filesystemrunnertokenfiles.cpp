/*
 * Tests the file-system side of the runner token files: look reads a state folder and reports
 * stamps for the runner token and device context token files, and watch calls back when that
 * folder or those files change. Files are written into temporary folders, the runner token
 * atomically with owner-only mode 0600 as a starting runner writes it.
 */
#include "core/runner/FileSystemRunnerTokenFiles.h"

#include "base/OwnerPrivateFile.h"
#include "core/runner/URLSessionLocalRunnerAppClient.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace varrow;

class TestFileSystemRunnerTokenFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aLookSeesEachFileAsItIs();
    void aWatchHearsARunnerWriteItsFiles();
};

void TestFileSystemRunnerTokenFiles::aLookSeesEachFileAsItIs()
{
    QTemporaryDir state;
    FileSystemRunnerTokenFiles files;
    // An empty folder gives default stamps for both files.
    const LocalRunnerTokenFiles::Look nothing = files.look(state.path());
    QCOMPARE(nothing.seen, RunnerTokenStamps());
    QVERIFY(nothing.sharing);

    const QString runnerToken = state.filePath(runnerTokenFileName);
    test::writeFile(runnerToken, "first");
    const RunnerTokenStamps first = files.look(state.path()).seen;
    QVERIFY(first.runnerToken);
    QVERIFY(!first.deviceContextToken);
    // Looking again with nothing changed gives equal stamps.
    QCOMPARE(files.look(state.path()).seen, first);

    // Written afresh, as a runner that starts writes it: another file.
    files::replaceFileAtomically(runnerToken, "second", 0600);
    test::writeFile(state.filePath(deviceContextTokenFileName), "device");
    const RunnerTokenStamps second = files.look(state.path()).seen;
    QVERIFY(second.runnerToken);
    QVERIFY(second.runnerToken != first.runnerToken);
    QVERIFY(second.deviceContextToken);
}

// A state folder that does not exist yet: the watch hears the folder made, and a new watch hears
// the runner's files written into it.
void TestFileSystemRunnerTokenFiles::aWatchHearsARunnerWriteItsFiles()
{
    QTemporaryDir root;
    const QString state = root.filePath(QStringLiteral("Runner"));
    FileSystemRunnerTokenFiles files;
    int changes = 0;
    // The returned object keeps the watch alive; assigning a new watch below destroys this one.
    std::unique_ptr<QObject> watch = files.watch(state, [&changes] { ++changes; });
    QVERIFY(watch);
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("Runner")));
    // QTRY_COMPARE runs the event loop until the callback has fired or the wait ends.
    QTRY_COMPARE(changes, 1);

    changes = 0;
    watch = files.watch(state, [&changes] { ++changes; });
    QVERIFY(watch);
    files::replaceFileAtomically(state + QLatin1Char('/') + runnerTokenFileName, "token", 0600);
    QTRY_COMPARE(changes, 1);
    test::writeFile(state + QLatin1Char('/') + deviceContextTokenFileName, "token");
    // Each file written is heard as its own change.
    QTRY_COMPARE(changes, 2);
}

QTEST_GUILESS_MAIN(TestFileSystemRunnerTokenFiles)
#include "tst_filesystemrunnertokenfiles.moc"
