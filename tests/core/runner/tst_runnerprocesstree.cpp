#include "core/runner/RunnerProcessTree.h"

#include "platform/ChildProcess.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace varrow;

namespace {

using Tree = QMap<qint32, QList<qint32>>;

runnertree::ChildLister lister(const Tree& tree, QList<qint32>* asked = nullptr)
{
    return [tree, asked](qint32 parent) {
        if (asked != nullptr) {
            asked->append(parent);
        }
        return tree.value(parent);
    };
}

struct Signal {
    qint32 pid;
    int signal;
    bool operator==(const Signal&) const = default;
};

QList<Signal> signalsSentFor(qint32 root, const Tree& tree)
{
    QList<Signal> sent;
    runnertree::freezeAndKillTree(root, lister(tree), [&sent](qint32 pid, int signal) {
        sent.append({pid, signal});
    });
    return sent;
}

qint32 readPid(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toInt() : 0;
}

} // namespace

QT_BEGIN_NAMESPACE
namespace QTest {
template <>
char* toString(const Signal& signal)
{
    return qstrdup(QByteArray::number(signal.pid) + ":" + QByteArray::number(signal.signal));
}
} // namespace QTest
QT_END_NAMESPACE

class TestRunnerProcessTree : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesPgrepOutput_data();
    void parsesPgrepOutput();
    void walksDepthFirstAndKillsChildrenBeforeParents();
    void skipsLowIdentifiersAndPaddedLines();
    void signalsEveryProcessOnceAndTheRootLast();
    void findsARealTree_data();
    void findsARealTree();
};

void TestRunnerProcessTree::parsesPgrepOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<qint32>>("expected");
    QTest::newRow("six lines of the example")
        << QByteArray("12\n\n  34\nabc\n1\n56\n") << QList<qint32>{12, 1, 56};
    QTest::newRow("nothing") << QByteArray() << QList<qint32>{};
    QTest::newRow("no final line feed") << QByteArray("7\n8") << QList<qint32>{7, 8};
    QTest::newRow("CRLF, CR, VT, FF")
        << QByteArray("1\r\n2\r3\v4\f5") << QList<qint32>{1, 2, 3, 4, 5};
    QTest::newRow("NEL, LS, PS") << QByteArray("1\xc2\x85"
                                               "2\xe2\x80\xa8"
                                               "3\xe2\x80\xa9"
                                               "4")
                                 << QList<qint32>{1, 2, 3, 4};
    QTest::newRow("signs") << QByteArray("+9\n-3\n+\n-\n") << QList<qint32>{9, -3};
    QTest::newRow("32-bit range") << QByteArray(
                                         "2147483647\n2147483648\n-2147483648\n-2147483649\n")
                                  << QList<qint32>{2147483647, -2147483648};
    QTest::newRow("padding and tabs") << QByteArray("5 \n\t6\n 7\n8\n") << QList<qint32>{8};
    QTest::newRow("invalid UTF-8 and wide digits") << QByteArray("\xff"
                                                                 "1\n\xef\xbc\x91\n2\n")
                                                   << QList<qint32>{2};
    QTest::newRow("leading zeros") << QByteArray("0042\n") << QList<qint32>{42};
}

void TestRunnerProcessTree::parsesPgrepOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QList<qint32>, expected);
    QCOMPARE(runnertree::parseProcessIdentifiers(output), expected);
}

void TestRunnerProcessTree::walksDepthFirstAndKillsChildrenBeforeParents()
{
    // The runner R (100) has the children A (200) and B (300), listed in that order; B has C (400).
    const Tree tree{{100, {200, 300}}, {300, {400}}};
    QList<qint32> asked;
    QCOMPARE(runnertree::descendantProcessIDs(100, lister(tree, &asked)),
             (QList<qint32>{200, 300, 400}));
    QCOMPARE(asked, (QList<qint32>{100, 300, 400, 200})); // depth first from the last pushed
    QCOMPARE(signalsSentFor(100, tree),
             (QList<Signal>{
                 {100, SIGSTOP}, {400, SIGKILL}, {300, SIGKILL}, {200, SIGKILL}, {100, SIGKILL}}));
}

void TestRunnerProcessTree::skipsLowIdentifiersAndPaddedLines()
{
    const Tree tree{{100, runnertree::parseProcessIdentifiers("12\n\n  34\nabc\n1\n56\n")}};
    QCOMPARE(runnertree::descendantProcessIDs(100, lister(tree)), (QList<qint32>{12, 56}));
    const QList<Signal> sent = signalsSentFor(100, tree);
    QCOMPARE(sent, (QList<Signal>{{100, SIGSTOP}, {56, SIGKILL}, {12, SIGKILL}, {100, SIGKILL}}));
}

void TestRunnerProcessTree::signalsEveryProcessOnceAndTheRootLast()
{
    // A listed twice, the root listed as its own descendant, a cycle between A and B, and 0 and -1.
    const Tree tree{{100, {200, 200, 100, 0, -1}}, {200, {100, 300}}, {300, {200, 300}}};
    QCOMPARE(runnertree::descendantProcessIDs(100, lister(tree)), (QList<qint32>{200, 300}));
    QCOMPARE(signalsSentFor(100, tree),
             (QList<Signal>{{100, SIGSTOP}, {300, SIGKILL}, {200, SIGKILL}, {100, SIGKILL}}));
}

void TestRunnerProcessTree::findsARealTree_data()
{
    QTest::addColumn<QString>("pgrep");
    QTest::newRow("pgrep") << "/usr/bin/pgrep";
    QTest::newRow("pgrep missing: read from /proc") << "/nonexistent/pgrep";
}

void TestRunnerProcessTree::findsARealTree()
{
    QFETCH(QString, pgrep);
    if (!QFile::exists("/usr/bin/node") || !QFile::exists("/usr/bin/pgrep")) {
        QSKIP("needs /usr/bin/node and /usr/bin/pgrep");
    }
    QTemporaryDir state;
    platform::ChildProcess::Options options;
    options.program = "/usr/bin/node";
    options.arguments = {test::fixturePath("runner/process-tree.mjs")};
    options.workingDirectory = state.path();
    options.environment = {{"VARROW_STATE_DIR", state.path()}};
    const auto runner = platform::ChildProcess::launch(options, {});
    runner->closeStandardInput();
    // Each process writes its own file once it runs, in no fixed order, and a file can be seen
    // before its content is written: wait for both identifiers.
    QTRY_VERIFY_WITH_TIMEOUT(readPid(state.filePath("child.pid")) != 0 &&
                                 readPid(state.filePath("grandchild.pid")) != 0,
                             30000);
    const qint32 root = runner->processIdentifier();
    const qint32 child = readPid(state.filePath("child.pid"));
    const qint32 grandchild = readPid(state.filePath("grandchild.pid"));

    QCOMPARE(runnertree::directChildProcessIDs(root, pgrep), QList<qint32>{child});
    QCOMPARE(runnertree::directChildProcessIDs(child, pgrep), QList<qint32>{grandchild});
    QCOMPARE(runnertree::directChildProcessIDs(grandchild, pgrep), QList<qint32>{});
    QCOMPARE(runnertree::descendantProcessIDs(root,
                                              [&pgrep](qint32 parent) {
                                                  return runnertree::directChildProcessIDs(parent,
                                                                                           pgrep);
                                              }),
             (QList<qint32>{child, grandchild}));

    ::kill(grandchild, SIGKILL);
    ::kill(child, SIGKILL);
    runner->sendSignal(SIGKILL);
}

QTEST_GUILESS_MAIN(TestRunnerProcessTree)
#include "tst_runnerprocesstree.moc"
