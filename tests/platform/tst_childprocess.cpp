/*
 * Tests ChildProcess::launch and the handle it returns: a child started exactly from Options
 * (program, arguments, working directory, environment), fed through a standard-input pipe, with
 * stdout and stderr on /dev/null. When the child ends, a TerminationHandler runs on the exit
 * watcher's own thread. Reports gathers those calls under a mutex, and the tests poll reported()
 * until it reaches 1. Most tests run Node.js fixture scripts that record what they saw into
 * VARROW_STATE_DIR. The tests cover that record, how the end is reported, writes after the child
 * ended, and launch failures surfacing as PosixError with an errno and no report.
 */
#include "platform/ChildProcess.h"

#include "base/Error.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace varrow;
using platform::ChildProcess;
using platform::ChildTermination;

namespace {

// initTestCase skips every test when this path is not executable.
const QString node = QStringLiteral("/usr/bin/node");

// Collects what the exit watcher reports from its own thread.
struct Reports {
    // Guards the three fields below, which the watcher thread writes while the test thread reads
    // them.
    QMutex mutex;
    int count = 0;
    std::optional<ChildTermination> termination;
    const ChildProcess* handle = nullptr;

    // The handler captures this, so each Reports is declared before its launch and outlives the
    // wait for the child's end.
    ChildProcess::TerminationHandler handler()
    {
        return [this](const std::shared_ptr<ChildProcess>& child, ChildTermination termination) {
            QMutexLocker lock(&mutex);
            ++count;
            this->termination = termination;
            // Kept only to compare identity with the shared_ptr that launch returned.
            handle = child.get();
        };
    }
    int reported()
    {
        QMutexLocker lock(&mutex);
        return count;
    }
};

// Gives an empty object when the fixture wrote no file, so a missing record shows as failed
// comparisons.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestChildProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void startsExactlyAsAsked();
    void reportsHowTheChildEnded_data();
    void reportsHowTheChildEnded();
    void writingToAnEndedChildFailsWithoutSigpipe();
    void launchFailures_data();
    void launchFailures();
};

void TestChildProcess::initTestCase()
{
    if (!QFileInfo(node).isExecutable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
}

void TestChildProcess::startsExactlyAsAsked()
{
    QTemporaryDir state;
    QTemporaryDir work;
    // A descriptor this process leaves open across exec must still not reach the child.
    const QString marker = state.filePath("leak-marker");
    // Opened without O_CLOEXEC, so it would survive exec unless launch closes every other
    // descriptor in the child.
    test::writeFile(marker, "x");
    const int leaked = ::open(QFile::encodeName(marker).constData(), O_RDONLY);
    QVERIFY(leaked >= 0);

    const QString script = test::fixturePath("runner/record-launch.mjs");
    ChildProcess::Options options;
    options.program = node;
    // An argument with a space and one with non-ASCII letters must each arrive as one argv
    // element, byte for byte. The record expects argv[0] to be the program path.
    options.arguments = {script, QStringLiteral("two words"), QStringLiteral("\u00fcn\u00efcode")};
    options.workingDirectory = work.path();
    options.environment = {
        {"VARROW_STATE_DIR", state.path()}, {"EMPTY", ""}, {"WITH_EQUALS", "a=b"}};
    Reports reports;
    const auto child = ChildProcess::launch(options, reports.handler());
    ::close(leaked);
    QVERIFY(child->processIdentifier() > 1);

    // More than a pipe holds, so the write has to wait for the child to read.
    QByteArray input(300 * 1024, 'x');
    // Gives the fixture a last line after the bulk.
    input.append("\nend\n");
    // The record's stdin must equal the whole buffer, so all of it has to reach the child. Closing
    // afterwards gives the child end-of-file.
    child->writeStandardInput(input);
    child->closeStandardInput();
    // Waits up to 30 seconds for the single report from the watcher thread.
    QTRY_COMPARE_WITH_TIMEOUT(reports.reported(), 1, 30000);
    QCOMPARE(int(reports.termination->reason), int(ChildTermination::Reason::exited));
    QCOMPARE(reports.termination->status, 0);
    QCOMPARE(reports.handle, child.get());
    QVERIFY(!child->isRunning());

    const QJsonObject record = readJson(state.filePath("launch.json"));
    QCOMPARE(record.value("argv").toArray(),
             QJsonArray({node, script, "two words", "\u00fcn\u00efcode"}));
    QCOMPARE(record.value("cwd").toString(), work.path());
    QCOMPARE(
        record.value("env").toObject(),
        QJsonObject({{"VARROW_STATE_DIR", state.path()}, {"EMPTY", ""}, {"WITH_EQUALS", "a=b"}}));
    // The fixture stores what it read as base64.
    QCOMPARE(QByteArray::fromBase64(record.value("stdin").toString().toLatin1()), input);

    const QJsonObject descriptors = record.value("descriptors").toObject();
    // Descriptor 0 is the pipe; 1 and 2 are /dev/null. The loop then checks that no descriptor
    // points at the marker file.
    QVERIFY(descriptors.value("0").toString().startsWith("pipe:["));
    QCOMPARE(descriptors.value("1").toString(), QStringLiteral("/dev/null"));
    QCOMPARE(descriptors.value("2").toString(), QStringLiteral("/dev/null"));
    for (auto it = descriptors.begin(); it != descriptors.end(); ++it) {
        QVERIFY2(it.value().toString() != marker, qPrintable(it.key()));
    }
}

// The fixture reads the exit-status file: a number makes it exit with that status, and "sleep"
// keeps it running until the test signals it.
void TestChildProcess::reportsHowTheChildEnded_data()
{
    QTest::addColumn<QString>("behaviour"); // what the fixture does after reading its input
    QTest::addColumn<int>("signal");        // sent by the test once input is closed; 0 for none
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("status");
    QTest::newRow("exit 0") << "0" << 0 << int(ChildTermination::Reason::exited) << 0;
    QTest::newRow("exit 3") << "3" << 0 << int(ChildTermination::Reason::exited) << 3;
    QTest::newRow("exit 255") << "255" << 0 << int(ChildTermination::Reason::exited) << 255;
    // For a signalled end, status holds the signal number rather than an exit code.
    QTest::newRow("terminated") << "sleep" << SIGTERM << int(ChildTermination::Reason::signalled)
                                << SIGTERM;
    QTest::newRow("killed") << "sleep" << SIGKILL << int(ChildTermination::Reason::signalled)
                            << SIGKILL;
}

void TestChildProcess::reportsHowTheChildEnded()
{
    QFETCH(QString, behaviour);
    QFETCH(int, signal);
    QFETCH(int, reason);
    QFETCH(int, status);
    QTemporaryDir state;
    test::writeFile(state.filePath("exit-status"), behaviour.toUtf8());
    ChildProcess::Options options;
    options.program = node;
    options.arguments = {test::fixturePath("runner/exit-with-status.mjs")};
    options.workingDirectory = state.path();
    options.environment = {{"VARROW_STATE_DIR", state.path()}};
    Reports reports;
    const auto child = ChildProcess::launch(options, reports.handler());
    child->closeStandardInput();
    if (signal != 0) {
        QVERIFY(child->isRunning());
        // The SIGTERM row goes through terminate(), the SIGKILL row through sendSignal; both must
        // report that the signal was sent.
        QVERIFY(signal == SIGTERM ? child->terminate() : child->sendSignal(signal));
    }
    QTRY_COMPARE_WITH_TIMEOUT(reports.reported(), 1, 30000);
    QCOMPARE(int(reports.termination->reason), reason);
    QCOMPARE(reports.termination->status, status);
    QVERIFY(!child->isRunning());
    // Once reaped, nothing is delivered any more, whoever got the identifier meanwhile.
    QVERIFY(!child->sendSignal(SIGKILL));
}

// /bin/true exits without reading, so once its end is reported the pipe has no reader and the
// write fails with EPIPE.
void TestChildProcess::writingToAnEndedChildFailsWithoutSigpipe()
{
    ChildProcess::Options options;
    options.program = QStringLiteral("/bin/true");
    Reports reports;
    const auto child = ChildProcess::launch(options, reports.handler());
    QTRY_COMPARE_WITH_TIMEOUT(reports.reported(), 1, 30000);
    try {
        child->writeStandardInput("handoff\n");
        QFAIL("a write to an ended child succeeded");
    } catch (const PosixError& error) {
        QCOMPARE(error.errorNumber(), EPIPE);
    }
    // Had SIGPIPE been raised while blocked it would be pending here; none is.
    sigset_t pending;
    ::sigpending(&pending);
    QVERIFY(!::sigismember(&pending, SIGPIPE));
    // The first close succeeds; after it, closing again or writing throws PosixError.
    child->closeStandardInput();
    QVERIFY_THROWS_EXCEPTION(PosixError, child->closeStandardInput());
    QVERIFY_THROWS_EXCEPTION(PosixError, child->writeStandardInput("late"));
}

// Each row breaks one part of the launch and names the errno the thrown PosixError must carry.
void TestChildProcess::launchFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("errorNumber");
    QTest::newRow("missing program") << "missing" << ENOENT;
    QTest::newRow("program without execute permission") << "not-executable" << EACCES;
    QTest::newRow("program is a folder") << "folder" << EACCES;
    QTest::newRow("missing working directory") << "no-cwd" << ENOENT;
    // A QString with an embedded NUL cannot become a C string argument, so launch refuses it with
    // EINVAL.
    QTest::newRow("NUL in an argument") << "nul" << EINVAL;
    QTest::newRow("'=' in a variable name") << "bad-name" << EINVAL;
}

void TestChildProcess::launchFailures()
{
    QFETCH(QString, setup);
    QFETCH(int, errorNumber);
    QTemporaryDir dir;
    ChildProcess::Options options;
    options.program = QStringLiteral("/bin/true");
    if (setup == "missing") {
        options.program = dir.filePath("nothing-here");
    } else if (setup == "not-executable") {
        options.program = dir.filePath("plain");
        test::writeFile(options.program, "#!/bin/sh\n", 0644);
    } else if (setup == "folder") {
        options.program = dir.path();
    } else if (setup == "no-cwd") {
        options.workingDirectory = dir.filePath("gone");
    } else if (setup == "nul") {
        options.arguments = {QString::fromUtf8("a\0b", 3)};
    } else if (setup == "bad-name") {
        options.environment = {{"A=B", "c"}};
    }
    Reports reports;
    try {
        ChildProcess::launch(options, reports.handler());
        QFAIL("the launch succeeded");
    } catch (const PosixError& error) {
        QCOMPARE(error.errorNumber(), errorNumber);
    }
    // A launch that throws must never call the termination handler.
    QCOMPARE(reports.reported(), 0);
}

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
