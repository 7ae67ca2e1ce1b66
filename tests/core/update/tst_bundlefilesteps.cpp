#include "core/update/VarrowBundleFileSteps.h"
#include "core/update/VarrowNubelError.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace varrow;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString failure(const std::function<void()>& step)
{
    try {
        step();
        return QStringLiteral("ok");
    } catch (const VarrowNubelError& error) {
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
};

void TestBundleFileSteps::copyKeepsModesAndLinks()
{
    QTemporaryDir dir;
    const QString from = dir.filePath("from");
    QVERIFY(QDir().mkpath(from + "/bin"));
    test::writeFile(from + "/bin/tool", "#!/bin/sh\n", 0755);
    test::writeFile(from + "/data", "data", 0640);
    QVERIFY(QFile::link("bin/tool", from + "/alias"));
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
    bundlesteps::synchronizeTreeBoundary(root);
}

void TestBundleFileSteps::treeBoundaryOfAnUnreadableTree()
{
    if (::geteuid() == 0) {
        QSKIP("root reads every folder");
    }
    QTemporaryDir dir;
    const QString root = dir.filePath("Varrow.app");
    QVERIFY(QDir().mkpath(root + "/Contents/Locked"));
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
        const bundlesteps::ScopedStepHook hook([&](std::string_view step, const QString& path) {
            steps.append(QString::fromLatin1(step.data(), qsizetype(step.size())) + ' ' +
                         QDir(dir.path()).relativeFilePath(path));
        });
        bundlesteps::copyTree(from, to);
        bundlesteps::atomicRename(to, dir.filePath("moved"));
        bundlesteps::removeIfExists(dir.filePath("moved"));
    }
    QCOMPARE(steps,
             QStringList({"mkdir to", "mkdir to/sub", "create to/sub/file", "write to/sub/file",
                          "chmod to/sub/file", "chmod to/sub", "chmod to", "rename moved",
                          "unlink moved/sub/file", "rmdir moved/sub", "rmdir moved"}));

    // Stopped at the copy's last step, the copy is still private: its final modes come last.
    int count = 0;
    try {
        const bundlesteps::ScopedStepHook hook([&](std::string_view, const QString&) {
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

QTEST_GUILESS_MAIN(TestBundleFileSteps)
#include "tst_bundlefilesteps.moc"
