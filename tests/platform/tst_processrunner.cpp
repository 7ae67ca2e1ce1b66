/*
 * Exercises platform::runProcess and runProcessAsync by running small /bin/sh scripts and checking
 * the fields of the returned result: captured output, exit code or signal, timeout, output cap,
 * input failure and start failure. Each test builds its own ProcessRequest, mostly through
 * shell(), and runs it on its own, so no state passes between tests.
 */
#include "platform/ProcessRunner.h"

#include "support/Coroutines.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace varrow;
using platform::ProcessRequest;
using namespace std::chrono_literals;

namespace {

// Runs the script under /bin/sh -c with PATH as the only variable, so common tools are found but
// nothing else from the test's environment reaches the child.
ProcessRequest shell(const QString& script)
{
    ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = {QStringLiteral("-c"), script};
    request.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
    return request;
}

} // namespace

class TestProcessRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exactArgumentsEnvironmentAndDirectory();
    void standardInputWrittenWholeThenClosed();
    void noInputMeansEndOfFile();
    void outputLimit_data();
    void outputLimit();
    void exitStatusAndSignal();
    void timeLimitEscalatesToKill();
    void grandchildHoldingPipesDoesNotBlock();
    void noDescriptorInherited();
    void programThatCannotStart();
    void childClosingInputIsAnInputFailure();
    void asyncFormResumesWithTheResult();
};

void TestProcessRunner::exactArgumentsEnvironmentAndDirectory()
{
    QTemporaryDir dir;
    ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    // Arguments after the script become $0 ("name") and then $1 onward. "$HOME" must arrive
    // literally, unexpanded, and the UTF-8 é must arrive as the same bytes, giving the second line
    // "a b|$HOME|é|".
    request.arguments = {
        QStringLiteral("-c"),    QStringLiteral("pwd; printf '%s|' \"$@\"; echo; env | sort"),
        QStringLiteral("name"),  QStringLiteral("a b"),
        QStringLiteral("$HOME"), QString::fromUtf8("\xc3\xa9")};
    request.environment = {{QStringLiteral("ONLY"), QStringLiteral("this")},
                           {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
    request.workingDirectory = dir.path();
    const auto result = platform::runProcess(request);
    QVERIFY(result.succeeded());
    const QStringList lines = QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'));
    // Compared canonically because pwd may report a resolved directory while the temporary
    // folder's path can go through a symlink.
    QCOMPARE(lines[0], QDir(dir.path()).canonicalPath());
    QCOMPARE(lines[1], QString::fromUtf8("a b|$HOME|\xc3\xa9|"));
    // sh adds PWD (and may add SHLVL and _) itself; nothing else may come from our environment.
    QStringList variables;
    // mid(2) skips the pwd line and the argument line. The empty string left after the final
    // newline is dropped by the isEmpty check.
    for (const QString& line : lines.mid(2)) {
        const QString name = line.section(QLatin1Char('='), 0, 0);
        if (!line.isEmpty() && name != "PWD" && name != "SHLVL" && name != "_" &&
            name != "OLDPWD") {
            variables << line;
        }
    }
    // env | sort puts ONLY before PATH, so the order is fixed.
    QCOMPARE(variables, QStringList({"ONLY=this", "PATH=/usr/bin:/bin"}));
}

void TestProcessRunner::standardInputWrittenWholeThenClosed()
{
    // More than a pipe holds, so writing and reading must interleave.
    QByteArray input;
    // 300000 bytes cycling through a to z.
    for (int i = 0; i < 300000; ++i) {
        input += char('a' + i % 26);
    }
    ProcessRequest request = shell(QStringLiteral("cat"));
    request.standardInput = input;
    // Raised to 1 MiB (1 << 20 = 1048576) so all 300000 echoed bytes fit under the cap.
    request.outputLimit = 1 << 20;
    const auto result = platform::runProcess(request);
    QVERIFY(result.succeeded());
    QCOMPARE(result.standardOutput, input);
}

void TestProcessRunner::noInputMeansEndOfFile()
{
    // wc -c prints 0 only if its input ends at once; with no standardInput, the child must see end
    // of file rather than wait.
    const auto result = platform::runProcess(shell(QStringLiteral("wc -c")));
    QVERIFY(result.succeeded());
    QCOMPARE(result.standardOutput.trimmed(), QByteArray("0"));
}

void TestProcessRunner::outputLimit_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("exceeded");
    // 131072 bytes (128 KiB) equals the limit set below and does not count as exceeded; 131073
    // does.
    QTest::newRow("at the limit") << 131072 << false;
    QTest::newRow("one past") << 131073 << true;
}

void TestProcessRunner::outputLimit()
{
    QFETCH(int, bytes);
    QFETCH(bool, exceeded);
    // In both rows the script must still exit with 0. Its 500000 bytes on stderr must leave
    // standardError empty.
    ProcessRequest request =
        shell(QStringLiteral("head -c %1 /dev/zero; head -c 500000 /dev/zero >&2").arg(bytes));
    request.outputLimit = 131072;
    const auto result = platform::runProcess(request);
    QCOMPARE(result.outputExceeded, exceeded);
    QCOMPARE(result.exitCode, std::optional(0));
    QCOMPARE(result.standardOutput.size(), std::min(bytes, 131072));
    QVERIFY(result.standardError.isEmpty());
}

void TestProcessRunner::exitStatusAndSignal()
{
    const auto exited = platform::runProcess(shell(QStringLiteral("exit 3")));
    QCOMPARE(exited.exitCode, std::optional(3));
    QVERIFY(!exited.succeeded());
    // The shell sends SIGKILL to itself ($$). The result then carries a signal and no exit code.
    const auto killed = platform::runProcess(shell(QStringLiteral("kill -KILL $$")));
    QCOMPARE(killed.exitSignal, std::optional(int(SIGKILL)));
    QCOMPARE(killed.exitCode, std::nullopt);
}

void TestProcessRunner::timeLimitEscalatesToKill()
{
    // sleep 30 under a 100 ms limit: the runner ends it with SIGTERM and marks it timedOut.
    ProcessRequest polite = shell(QStringLiteral("sleep 30"));
    polite.timeLimit = 100ms;
    const auto terminated = platform::runProcess(polite);
    QVERIFY(terminated.timedOut);
    QCOMPARE(terminated.exitSignal, std::optional(int(SIGTERM)));

    // trap '' TERM ignores SIGTERM, so only SIGKILL sent after the 200 ms killGrace can stop the
    // endless loop. The 20 s bound shows that escalation happened.
    ProcessRequest stubborn = shell(QStringLiteral("trap '' TERM; while :; do sleep 0.05; done"));
    stubborn.timeLimit = 100ms;
    stubborn.killGrace = 200ms;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto killed = platform::runProcess(stubborn);
    QVERIFY(killed.timedOut);
    QCOMPARE(killed.exitSignal, std::optional(int(SIGKILL)));
    QVERIFY(elapsed.elapsed() < 20'000);
}

void TestProcessRunner::grandchildHoldingPipesDoesNotBlock()
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The background sleep keeps the inherited output pipe open for 30 s, yet the result must come
    // back once sh itself exits.
    const auto result = platform::runProcess(shell(QStringLiteral("sleep 30 & echo started")));
    QVERIFY(result.succeeded());
    QCOMPARE(result.standardOutput, QByteArray("started\n"));
    QVERIFY(elapsed.elapsed() < 20'000);
}

void TestProcessRunner::noDescriptorInherited()
{
    // $$ is the shell's own pid, so ls lists the descriptors the shell received.
    const auto result = platform::runProcess(shell(QStringLiteral("ls /proc/$$/fd")));
    QVERIFY(result.succeeded());
    QStringList fds =
        QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    fds.removeAll(QStringLiteral("3")); // ls's own handle on the folder, or sh's
    QCOMPARE(fds, QStringList({"0", "1", "2"}));
}

void TestProcessRunner::programThatCannotStart()
{
    ProcessRequest request;
    request.program = QStringLiteral("/nonexistent/program");
    const auto result = platform::runProcess(request);
    QVERIFY(!result.started);
    // The failed start is reported through started and startErrno, with no exit code or signal.
    QCOMPARE(result.startErrno, ENOENT);
    QVERIFY(!result.succeeded());
}

void TestProcessRunner::childClosingInputIsAnInputFailure()
{
    // exec 0<&- closes the shell's standard input before anything is read, so the 1 MiB of input
    // cannot be delivered. inputFailed makes succeeded() false even though the exit code is 0.
    ProcessRequest request = shell(QStringLiteral("exec 0<&-; sleep 0.2; echo done"));
    request.standardInput = QByteArray(1 << 20, 'x');
    const auto result = platform::runProcess(request);
    QVERIFY(result.inputFailed);
    QCOMPARE(result.exitCode, std::optional(0));
    QVERIFY(!result.succeeded());
}

void TestProcessRunner::asyncFormResumesWithTheResult()
{
    ProcessRequest request = shell(QStringLiteral("printf ok"));
    // test::await runs the coroutine until it finishes and hands back its result.
    const auto result = test::await(platform::runProcessAsync(request));
    QCOMPARE(result.standardOutput, QByteArray("ok"));
}

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
