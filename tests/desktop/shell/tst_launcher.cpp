#include "base/Async.h"
#include "core/hosted/BridgeConfiguration.h"
#include "desktop/shell/VarrowDesktopLauncher.h"

#include "support/LocalRunnerFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/LoopbackPortHolders.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>

#include <optional>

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
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(program, {});
        QVERIFY(first.waitForStarted());
        // The running instance listens once it is up.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket) || first.state() == QProcess::NotRunning,
                                 60000);
        QCOMPARE(first.state(), QProcess::Running);

        QProcess second;
        second.start(program,
                     {QStringLiteral("com.brimfold.varrow://oauth/callback?code=c&state=s")});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // SIGTERM (logout) ends the application in order, as "Quit" does.
        first.terminate();
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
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
