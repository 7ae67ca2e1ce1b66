#include "base/Async.h"
#include "base/OwnerPrivateFile.h"
#include "core/hosted/BridgeConfiguration.h"
#include "desktop/shell/VarrowDesktopLauncher.h"

#include "support/LocalRunnerFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackPortHolders.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>

#include <optional>

#include <fcntl.h>

using namespace varrow;

namespace {

const QString program = QStringLiteral(VARROW_DESKTOP_PROGRAM);

// The socket the one running instance listens on, in an owner-only $XDG_RUNTIME_DIR (made
// here); empty without one.
QString channelSocket()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return {};
    }
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return runtime + QStringLiteral("/Varrow/VarrowDesktop.socket");
}

// The names of the threads of process `pid`, as the kernel keeps them (their first 15 bytes).
QStringList threadsOf(qint64 pid)
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly)) {
            names << QString::fromUtf8(comm.readAll().trimmed());
        }
    }
    return names;
}

// Starts the one instance that runs and waits until it listens on `socket`.
void startRunningInstance(QProcess& process, const QString& socket)
{
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket) || process.state() == QProcess::NotRunning,
                             60000);
    QCOMPARE(process.state(), QProcess::Running);
}

// Ends the instance that runs as a logout does (SIGTERM), which it takes as "Quit": in order.
void endInOrder(QProcess& process)
{
    QCOMPARE(process.state(), QProcess::Running);
    process.terminate();
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// Starts `path` with `arguments` `count` times, one after another, and describes each start that
// did not end by itself with `status`.
QStringList startsNotEndingWith(const QString& path, const QStringList& arguments, int count,
                                int status)
{
    QStringList failures;
    for (int started = 0; started < count; ++started) {
        QProcess start;
        start.start(path, arguments);
        const bool ended = start.waitForFinished(60000);
        if (!ended || start.exitStatus() != QProcess::NormalExit || start.exitCode() != status) {
            failures << QStringLiteral("%1 %2: %3")
                            .arg(ended && start.exitStatus() == QProcess::NormalExit
                                     ? QStringLiteral("exit status")
                                     : QStringLiteral("signal or no end"))
                            .arg(start.exitCode())
                            .arg(QString::fromLocal8Bit(start.readAllStandardError()));
        }
    }
    return failures;
}

// A step of work on the thread pool, then the end.
QCoro::Task<void> afterPoolWork(bool* ended)
{
    auto work = [] {};
    // Named: g++ 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<void> pooled = async::runOnThreadPool(std::move(work));
    co_await pooled;
    *ended = true;
}

} // namespace

// The built program, run as a child process; its orderly end also in this one.
class LauncherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void healthCheckExitsAtOnceWithoutAnything()
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // No display at all: the short cut must not need one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        process.setProcessEnvironment(environment);
        process.start(program, {QStringLiteral("--nubel-health-check")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(process.readAllStandardError(), QByteArray());
        // Nothing was written: no settings file, no runtime folder.
        QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/.config/Varrow")));
        QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/.local/share/Varrow")));
    }

    void otherArgumentListsStartTheApplication_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("switch with more") << QStringList{QStringLiteral("--nubel-health-check"),
                                                         QStringLiteral("--support-settings")};
        QTest::newRow("switch second") << QStringList{QStringLiteral("--support-settings"),
                                                      QStringLiteral("--nubel-health-check")};
        QTest::newRow("misspelled") << QStringList{QStringLiteral("--nubel-health-check=1")};
    }

    void otherArgumentListsStartTheApplication()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without a display platform the application cannot start and says so: proof that the
        // short cut was not taken.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        QVERIFY(process.waitForFinished(60000));
        QVERIFY(process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0);
        QVERIFY(process.readAllStandardError().contains("no-such-platform"));
    }

    void aSecondStartHandsItsLinkToTheFirstAndEnds()
    {
        const QString socket = channelSocket();
        QVERIFY(!socket.isEmpty());

        QProcess first;
        startRunningInstance(first, socket);
        if (QTest::currentTestFailed()) {
            return;
        }

        QProcess second;
        second.start(program,
                     {QStringLiteral("com.brimfold.varrow://oauth/callback?code=c&state=s")});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        endInOrder(first);
    }

    // A start that hands its link over sets nothing going that could outlive it: while it waits
    // for the answer of the instance that runs (played here: the lock held, the socket listened
    // on) it has no thread but its main one, no work on the thread pool.
    void aStartHandingItsLinkOverHasNoOtherThread()
    {
        const QString socket = channelSocket();
        QVERIFY(!socket.isEmpty());
        const QString folder = QFileInfo(socket).absolutePath();
        files::ensureOwnerPrivateDirectory(folder);
        const auto lock = files::ExclusiveFileLock::tryLock(files::openFile(
            folder + QStringLiteral("/VarrowDesktop.lock"), O_RDWR | O_CREAT | O_NOFOLLOW, 0600));
        QVERIFY(lock);
        QLocalServer server;
        QVERIFY2(server.listen(socket), qPrintable(server.errorString()));

        const QByteArray link = "com.brimfold.varrow://oauth/callback?code=x";
        QProcess start;
        start.setProcessChannelMode(QProcess::ForwardedChannels);
        start.start(program, {QString::fromLatin1(link)});
        QVERIFY(start.waitForStarted());
        QVERIFY(server.waitForNewConnection(60000));
        QLocalSocket* connection = server.nextPendingConnection();
        QVERIFY(connection);
        const QStringList threads = threadsOf(start.processId());

        QByteArray message;
        while (!message.endsWith("\n\n") && connection->waitForReadyRead(60000)) {
            message += connection->readAll();
        }
        QCOMPARE(message, link + "\n\n");
        connection->write("ok\n");
        QVERIFY(connection->waitForBytesWritten(60000));
        QVERIFY(start.waitForFinished(60000));
        QCOMPARE(start.exitStatus(), QProcess::NormalExit);
        QCOMPARE(start.exitCode(), 0);
        QVERIFY2(threads == QStringList{QStringLiteral("VarrowDesktop")},
                 qPrintable(threads.join(QStringLiteral(", "))));
    }

    // A start that ends before it has a window (it handed its link to the instance that runs, or
    // its bundle is damaged) ends with its own status however the timing falls, never by a
    // signal: nothing it set going outlives its application object. Work left running would be
    // caught only now and then, hence many starts, one after another (the path of every sign-in
    // redirect the most).
    void aStartThatEndsAtOnceEndsWithItsOwnStatus_data()
    {
        QTest::addColumn<bool>("handingOver");
        QTest::addColumn<int>("starts");
        QTest::addColumn<int>("status");
        QTest::newRow("handing its link to the instance that runs") << true << 40 << 0;
        QTest::newRow("from a damaged bundle") << false << 8 << 1;
    }

    void aStartThatEndsAtOnceEndsWithItsOwnStatus()
    {
        QFETCH(bool, handingOver);
        QFETCH(int, starts);
        QFETCH(int, status);
        const QString socket = channelSocket();
        QVERIFY(!socket.isEmpty());

        QString path = program;
        QProcess first;
        if (handingOver) {
            startRunningInstance(first, socket);
            if (QTest::currentTestFailed()) {
                return;
            }
        } else {
            // The program in a bundle whose property list cannot be read.
            const QString contents = QDir::homePath() + QStringLiteral("/Broken.app/Contents");
            path = contents + QStringLiteral("/MacOS/VarrowDesktop");
            QVERIFY(QDir().mkpath(contents + QStringLiteral("/MacOS")));
            QVERIFY(QFile::copy(program, path));
            test::writeFile(contents + QStringLiteral("/Info.plist"), "<plist", 0644);
        }

        const QStringList failures = startsNotEndingWith(
            path, {QStringLiteral("com.brimfold.varrow://oauth/callback?code=x")}, starts, status);
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 of %2 starts:\n%3")
                                                    .arg(failures.size())
                                                    .arg(starts)
                                                    .arg(failures.join(QLatin1Char('\n')))));

        if (handingOver) {
            endInOrder(first);
        }
    }

    // A task let go starts work on the thread pool as the orderly end delivers its events, and
    // the round's later events keep the thread busy until that work is over (as the first
    // window's layout does): the pool is idle and no request is under way, yet the task's
    // resumption is still to come. The orderly end delivers it, so the task ends.
    void theOrderlyEndLetsEveryTaskLetGoEnd()
    {
        bool ended = false;
        QMetaObject::invokeMethod(
            qApp, [&ended] { async::letGo(afterPoolWork(&ended)); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            qApp, [] { QThreadPool::globalInstance()->waitForDone(); }, Qt::QueuedConnection);
        VarrowDesktopLauncher::endWorkUnderWay();
        QVERIFY(ended);
        QCOMPARE(async::tasksLetGoOnThisThread(), 0);
    }

    // Quit in the first moments, while the start-up still waits for the local runner or a runner
    // request is under way: the orderly end cancels those waits and requests and lets every task
    // they held up run to its end, so nothing is left suspended (the sanitizer build reports any
    // coroutine left so as a leak) and the exit status is 0.
    void quittingInTheFirstMomentsLeavesNothingBehind_data()
    {
        // Milliseconds after the program listens on its channel, which it does just before it
        // takes over termination signals; or after a stand-in runner on the fixed port received
        // the request to `held`, which it never answers (the other requests it refuses).
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("held");
        QTest::newRow("as the window opens") << 200 << QString();
        QTest::newRow("during the first poll pass") << 450 << QString();
        QTest::newRow("a moment later") << 1000 << QString();
        QTest::newRow("while waiting for the runner") << 2500 << QString();
        QTest::newRow("while the tool library is asked")
            << 0 << QStringLiteral("/api/v1/app/presentation/tool-library");
    }

    void quittingInTheFirstMomentsLeavesNothingBehind()
    {
        QFETCH(int, after);
        QFETCH(QString, held);
        const QString socket = channelSocket();
        QVERIFY(!socket.isEmpty());

        std::optional<test::LoopbackHttpServer> runner;
        const QString stateDirectory = BridgeConfiguration::defaultRunnerStateDirectoryPath();
        const QString token = stateDirectory + QStringLiteral("/runner-token");
        const auto removeToken = qScopeGuard([&token] { QFile::remove(token); });
        if (!held.isEmpty()) {
            runner.emplace(quint16(8787));
            QVERIFY2(runner->port() == 8787,
                     qPrintable(QStringLiteral("the runner's port 8787 is taken by ") +
                                test::loopbackPortHolders(8787)));
            test::ScriptedReply never;
            never.hang = true;
            runner->setReply("GET", held, never);
            // The token the runner would have written for the program.
            QVERIFY(QDir().mkpath(stateDirectory));
            QVERIFY(QFile::setPermissions(stateDirectory,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            test::writeFile(token, test::LocalRunnerFixture::token(QStringLiteral("runner-token")));
            QVERIFY(!QTest::currentTestFailed());
        }
        const auto heldArrived = [&runner, &held] {
            for (const test::RecordedRequest& request : runner->requests()) {
                if (request.path == held) {
                    return true;
                }
            }
            return false;
        };

        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, {});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(socket) || process.state() == QProcess::NotRunning, 60000);
        if (runner) {
            QTRY_VERIFY_WITH_TIMEOUT(heldArrived() || process.state() == QProcess::NotRunning,
                                     60000);
        }
        QTest::qWait(after);
        process.terminate();
        QVERIFY(process.waitForFinished(60000));
        const QByteArray errors = process.readAllStandardError();
        QVERIFY2(!errors.contains("LeakSanitizer") && !errors.contains("AddressSanitizer"),
                 errors.constData());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
};

QTEST_MAIN(LauncherTest)
#include "tst_launcher.moc"
