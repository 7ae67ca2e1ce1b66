/*
 * Tests the bundle file steps: copying a tree with its modes and links, flushing a tree's
 * boundary, removing without following links, atomic exchange and rename, a per-scope step hook,
 * names that are raw bytes, and a tree digest. Each test builds a tree in a QTemporaryDir with Qt
 * calls, raw POSIX calls or test::writeFile, runs one bundlesteps call, then checks the result
 * with modeOf, contentsOf or failure. A ScopedStepHook sees each step's name and path before the
 * change is made, and stops seeing them when its scope ends.
 */
#include "core/update/VarrowBundleFileSteps.h"
#include "core/update/VarrowNubelError.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varrow;

namespace {

// Uses lstat so that a link reports its own mode rather than its target's; the status is zeroed
// first, so a path that cannot be read gives 0.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type, so the result compares directly with literals such as 0755.
    return status.st_mode & 07777;
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array, which differs from any non-empty expected
    // contents.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Turns a step's outcome into text so that a refusal can be compared as a string: "ok" when
// nothing is thrown, otherwise the error's message. Exceptions of any other kind are not caught
// and end the test.
QString failure(const std::function<void()>& step)
{
    try {
        step();
        return QStringLiteral("ok");
    } catch (const VarrowNubelError& error) {
        // VarrowNubelError is caught first, so its text() is reported rather than what().
        return error.text();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

} // namespace

class TestBundleFileSteps : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void copyKeepsModesAndLinks();
    void treeBoundarySkipsLinks();
    void treeBoundaryOfAnUnreadableTree();
    void removalNeverFollowsLinks();
    void exchangeAndRename();
    void everyChangeIsAStep();
    void namesThatAreNotText();
    void treeDigestSeesEveryChange_data();
    void treeDigestSeesEveryChange();
};

void TestBundleFileSteps::copyKeepsModesAndLinks()
{
    QTemporaryDir dir;
    const QString from = dir.filePath("from");
    QVERIFY(QDir().mkpath(from + "/bin"));
    test::writeFile(from + "/bin/tool", "#!/bin/sh\n", 0755);
    test::writeFile(from + "/data", "data", 0640);
    // The link target is relative, so in the copy it resolves to the copied tool; the check on 78
    // relies on this.
    QVERIFY(QFile::link("bin/tool", from + "/alias"));
    // The folder is made read-only only after its contents are written. The copy must still fill
    // it and end at 0555, and the removal at the end must still get through it.
    QVERIFY(::chmod(QFile::encodeName(from + "/bin").constData(), 0555) == 0);

    const QString to = dir.filePath("to");
    bundlesteps::copyTree(from, to);
    QCOMPARE(contentsOf(to + "/bin/tool"), QByteArray("#!/bin/sh\n"));
    QCOMPARE(modeOf(to + "/bin/tool"), mode_t(0755));
    QCOMPARE(modeOf(to + "/data"), mode_t(0640));
    QCOMPARE(modeOf(to + "/bin"), mode_t(0555));
    QCOMPARE(QFileInfo(to + "/alias").symLinkTarget(), QFileInfo(to + "/bin/tool").filePath());
    QVERIFY(QFileInfo(to + "/alias").isSymLink());

    // Never over something that is there.
    QVERIFY(failure([&] { bundlesteps::copyTree(from, to); }) != QStringLiteral("ok"));
    // Never a root that is a link: the copy would be that link.
    QVERIFY(QFile::link(from, dir.filePath("linked")));
    // A root reached through a link is refused. Both checks below are needed because exists()
    // follows links and would miss a dangling link left at the destination.
    QVERIFY(failure([&] { bundlesteps::copyTree(dir.filePath("linked"), dir.filePath("copy")); }) !=
            QStringLiteral("ok"));
    QVERIFY(!QFileInfo::exists(dir.filePath("copy")) &&
            !QFileInfo(dir.filePath("copy")).isSymLink());

    // A read-only tree is still removed whole.
    bundlesteps::removeIfExists(to);
    QVERIFY(!QFileInfo::exists(to));
}

void TestBundleFileSteps::treeBoundarySkipsLinks()
{
    QTemporaryDir dir;
    const QString root = dir.filePath("Varrow.app");
    QVERIFY(QDir().mkpath(root + "/Contents/MacOS"));
    test::writeFile(root + "/Contents/MacOS/VarrowDesktop", "x", 0755);
    // A link to something that cannot be opened for flushing: it must not be touched.
    QVERIFY(QFile::link("/nonexistent/target", root + "/Contents/dangling"));
    QVERIFY(QFile::link("/dev/null", root + "/Contents/device"));
    // Passes by not throwing: the dangling link and the link to /dev/null must be skipped, not
    // opened.
    bundlesteps::synchronizeTreeBoundary(root);
}

void TestBundleFileSteps::treeBoundaryOfAnUnreadableTree()
{
    // Root is not bound by the folder's mode, so the enumeration would succeed and the expected
    // failure would not come.
    if (::geteuid() == 0) {
        QSKIP("root reads every folder");
    }
    QTemporaryDir dir;
    const QString root = dir.filePath("Varrow.app");
    QVERIFY(QDir().mkpath(root + "/Contents/Locked"));
    // Mode 0 blocks the enumeration. The mode is restored afterwards so that QTemporaryDir can
    // remove the folder.
    QVERIFY(::chmod(QFile::encodeName(root + "/Contents/Locked").constData(), 0) == 0);
    QCOMPARE(failure([&] { bundlesteps::synchronizeTreeBoundary(root); }),
             QStringLiteral("Varrow could not enumerate a copied candidate tree."));
    ::chmod(QFile::encodeName(root + "/Contents/Locked").constData(), 0700);
}

void TestBundleFileSteps::removalNeverFollowsLinks()
{
    QTemporaryDir dir;
    const QString keep = dir.filePath("keep");
    QVERIFY(QDir().mkpath(keep));
    test::writeFile(keep + "/file", "kept", 0600);
    const QString slot = dir.filePath("slot.app");
    // The slot is a link to keep. Removing it must take the link alone; the file below keep must
    // survive.
    QVERIFY(QFile::link(keep, slot));
    bundlesteps::removeIfExists(slot);
    QVERIFY(!QFileInfo(slot).isSymLink());
    QCOMPARE(contentsOf(keep + "/file"), QByteArray("kept"));

    // A link inside a removed tree goes, its target stays.
    const QString tree = dir.filePath("tree");
    QVERIFY(QDir().mkpath(tree));
    QVERIFY(QFile::link(keep, tree + "/inner"));
    bundlesteps::removeIfExists(tree);
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(contentsOf(keep + "/file"), QByteArray("kept"));

    // A folder that not even its owner may read or enter goes too, with what is inside.
    QVERIFY(QDir().mkpath(tree + "/locked"));
    test::writeFile(tree + "/locked/file", "x", 0600);
    // Not even the owner may list or enter this folder, yet the removal still has to reach the
    // file inside it.
    QCOMPARE(::chmod(QFile::encodeName(tree + "/locked").constData(), 0), 0);
    bundlesteps::removeIfExists(tree);
    QVERIFY(!QFileInfo::exists(tree));

    // Nothing there: nothing happens.
    bundlesteps::removeIfExists(dir.filePath("absent"));
}

void TestBundleFileSteps::exchangeAndRename()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("a/Varrow.app")));
    QVERIFY(QDir().mkpath(dir.filePath("b/.Incoming.app")));
    test::writeFile(dir.filePath("a/Varrow.app/which"), "old", 0600);
    test::writeFile(dir.filePath("b/.Incoming.app/which"), "new", 0600);
    // Both paths stay in place while their contents trade places: "old" and "new" swap between the
    // two.
    bundlesteps::atomicExchange(dir.filePath("a/Varrow.app"), dir.filePath("b/.Incoming.app"));
    QCOMPARE(contentsOf(dir.filePath("a/Varrow.app/which")), QByteArray("new"));
    QCOMPARE(contentsOf(dir.filePath("b/.Incoming.app/which")), QByteArray("old"));

    QCOMPARE(failure([&] {
                 bundlesteps::atomicExchange(dir.filePath("a/Varrow.app"), dir.filePath("missing"));
             }),
             QStringLiteral("Varrow could not atomically exchange the fixed bundle slots."));
    QCOMPARE(
        failure([&] { bundlesteps::atomicRename(dir.filePath("missing"), dir.filePath("other")); }),
        QStringLiteral("Varrow could not atomically move a fixed bundle slot."));
    bundlesteps::atomicRename(dir.filePath("b/.Incoming.app"), dir.filePath("a/Rollback.app"));
    QCOMPARE(contentsOf(dir.filePath("a/Rollback.app/which")), QByteArray("old"));

    QCOMPARE(failure([&] { bundlesteps::syncDirectory(dir.filePath("missing")); }),
             QStringLiteral("Varrow could not open a recovery directory."));
    bundlesteps::createDirectories(dir.filePath("x/y/z"));
    QVERIFY(QFileInfo(dir.filePath("x/y/z")).isDir());
    // A second call on a path that already exists must not throw.
    bundlesteps::createDirectories(dir.filePath("x/y/z"));
}

// Each change on disk is announced before it is made, so a hook can stop the work between any
// two changes; the hook is only in force while its scope lasts.
void TestBundleFileSteps::everyChangeIsAStep()
{
    QTemporaryDir dir;
    const QString from = dir.filePath("from");
    QVERIFY(QDir().mkpath(from + "/sub"));
    test::writeFile(from + "/sub/file", "data", 0640);
    const QString to = dir.filePath("to");

    QStringList steps;
    {
        // Records each step as "name path", with the path relative to the temporary folder, so the
        // expected list below does not depend on where the folder lies.
        const bundlesteps::ScopedStepHook hook([&](std::string_view step, const QString& path) {
            steps.append(QString::fromLatin1(step.data(), qsizetype(step.size())) + ' ' +
                         QDir(dir.path()).relativeFilePath(path));
        });
        bundlesteps::copyTree(from, to);
        bundlesteps::atomicRename(to, dir.filePath("moved"));
        bundlesteps::removeIfExists(dir.filePath("moved"));
    }
    // Contents come first and modes last, deepest first: file, then sub, then the root. Until its
    // final chmod, the copy keeps the 0700 it was created with.
    QCOMPARE(steps,
             QStringList({"mkdir to", "mkdir to/sub", "create to/sub/file", "write to/sub/file",
                          "chmod to/sub/file", "chmod to/sub", "chmod to", "rename moved",
                          "unlink moved/sub/file", "rmdir moved/sub", "rmdir moved"}));

    // Stopped at the copy's last step, the copy is still private: its final modes come last.
    int count = 0;
    try {
        const bundlesteps::ScopedStepHook hook([&](std::string_view, const QString&) {
            // The seventh announced step is "chmod to" (mkdir to, mkdir to/sub, create, write,
            // chmod file, chmod sub, chmod to). Throwing before it leaves the root at 0700, which
            // 217 checks.
            if (++count == 7) {
                throw std::runtime_error("stopped");
            }
        });
        bundlesteps::copyTree(from, to);
        QFAIL("not stopped");
    } catch (const std::runtime_error&) {
    }
    QCOMPARE(modeOf(to), mode_t(0700));
    // Out of scope the hook is gone.
    bundlesteps::removeIfExists(to);
    QVERIFY(!QFileInfo::exists(to));
}

// Names are bytes: one that is not UTF-8 (and so cannot become text and back) is copied, flushed,
// digested and removed like any other, inside read-only folders too.
void TestBundleFileSteps::namesThatAreNotText()
{
    QTemporaryDir dir;
    const QByteArray from = QFile::encodeName(dir.filePath("from"));
    QCOMPARE(::mkdir(from.constData(), 0755), 0);
    // The folder and file names are raw bytes that are not valid UTF-8.
    QCOMPARE(::mkdir((from + "/\xff\xfe").constData(), 0755), 0);
    for (const QByteArray& name : {QByteArray("/caf\xe9"), QByteArray("/\xff\xfe/\x80")}) {
        const int fd =
            ::open((from + name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        // Each file holds its own relative name as contents, so the hash on 244 is the digest of
        // that one file's bytes.
        QCOMPARE(::write(fd, name.constData(), std::size_t(name.size())), ssize_t(name.size()));
        ::close(fd);
    }
    // Both the link's name and its target are non-UTF-8 bytes.
    QCOMPARE(::symlink("caf\xe9", (from + "/\xc3").constData()), 0);
    // The folder is made read-only after its file is written, so both the copy and the removal
    // meet a read-only folder.
    QCOMPARE(::chmod((from + "/\xff\xfe").constData(), 0555), 0);

    const QString to = dir.filePath("to");
    bundlesteps::copyTree(QFile::decodeName(from), to);
    QCOMPARE(test::treeListing(to), test::treeListing(QFile::decodeName(from)));
    const QByteArray digest =
        QCryptographicHash::hash("/\xff\xfe/\x80", QCryptographicHash::Sha256).toHex();
    // The listing writes non-text bytes as \x escapes, followed by the kind, the content digest
    // and the mode.
    QVERIFY(test::treeListing(to).contains(
        QString::fromLatin1("\\xff\\xfe/\\x80 file " + digest + " 0644")));
    bundlesteps::synchronizeTreeBoundary(to);
    // The same tree wherever it lies.
    QCOMPARE(bundlesteps::treeDigest(to), bundlesteps::treeDigest(QFile::decodeName(from)));

    // A FIFO is counted, never opened; and removed like the rest.
    QCOMPARE(::mkfifo((QFile::encodeName(to) + "/p\xfe").constData(), 0600), 0);
    // The FIFO is added to the copy only, so the two digests now differ.
    QVERIFY(bundlesteps::treeDigest(to) != bundlesteps::treeDigest(QFile::decodeName(from)));
    bundlesteps::removeIfExists(to);
    QVERIFY(!QFileInfo::exists(to));
    // The source still contains the read-only folder and must be removed whole as well.
    bundlesteps::removeIfExists(QFile::decodeName(from));
    QVERIFY(!QFileInfo::exists(QFile::decodeName(from)));
}

// Each row names one change; the test below applies exactly that change and nothing else.
void TestBundleFileSteps::treeDigestSeesEveryChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("one byte of a file") << "content";
    QTest::newRow("a file's mode") << "mode";
    QTest::newRow("a folder's mode") << "folder mode";
    QTest::newRow("an entry renamed") << "rename";
    QTest::newRow("a file moved into a folder") << "move";
    QTest::newRow("an empty file added") << "add";
    QTest::newRow("an empty folder added") << "add folder";
    QTest::newRow("a file removed") << "remove";
    QTest::newRow("a link's target") << "link";
    QTest::newRow("a file turned into a FIFO") << "fifo";
}

void TestBundleFileSteps::treeDigestSeesEveryChange()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    const QString root = dir.filePath("Varrow.app");
    QVERIFY(QDir().mkpath(root + "/Contents/MacOS"));
    test::writeFile(root + "/Contents/MacOS/VarrowDesktop", "#!/bin/sh\n", 0755);
    test::writeFile(root + "/Contents/Info.plist", "plist", 0644);
    QVERIFY(QFile::link("MacOS/VarrowDesktop", root + "/Contents/alias"));
    const QByteArray before = bundlesteps::treeDigest(root);
    // Digesting the same untouched tree twice must give the same value, or the inequality on 312
    // would prove nothing.
    QCOMPARE(bundlesteps::treeDigest(root), before);

    // Encoded once for the raw POSIX calls in the branches that need it.
    const QByteArray plist = QFile::encodeName(root + "/Contents/Info.plist");
    if (change == QLatin1String("content")) {
        test::writeFile(root + "/Contents/Info.plist", "plisT", 0644);
    } else if (change == QLatin1String("mode")) {
        QCOMPARE(::chmod(plist.constData(), 0600), 0);
    } else if (change == QLatin1String("folder mode")) {
        QCOMPARE(::chmod(QFile::encodeName(root + "/Contents/MacOS").constData(), 0700), 0);
    } else if (change == QLatin1String("rename")) {
        QVERIFY(QFile::rename(root + "/Contents/Info.plist", root + "/Contents/Info.plisu"));
    } else if (change == QLatin1String("move")) {
        QVERIFY(QFile::rename(root + "/Contents/Info.plist", root + "/Contents/MacOS/Info.plist"));
    } else if (change == QLatin1String("add")) {
        test::writeFile(root + "/Contents/empty", "", 0644);
    } else if (change == QLatin1String("add folder")) {
        QVERIFY(QDir().mkdir(root + "/Contents/empty"));
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(root + "/Contents/Info.plist"));
    } else if (change == QLatin1String("link")) {
        QVERIFY(QFile::remove(root + "/Contents/alias"));
        // The new target differs from the old one by its last character only.
        QVERIFY(QFile::link("MacOS/VarrowDesktoq", root + "/Contents/alias"));
    } else {
        // The FIFO takes the file's name and its 0644 mode, so only the kind of entry changes.
        QVERIFY(QFile::remove(root + "/Contents/Info.plist"));
        QCOMPARE(::mkfifo(plist.constData(), 0644), 0);
    }
    QVERIFY(bundlesteps::treeDigest(root) != before);
}

QTEST_GUILESS_MAIN(TestBundleFileSteps)
#include "tst_bundlefilesteps.moc"
