/*
 * Tests the owner-private file helpers against real files in a temporary folder. The reader must
 * accept only a regular, owner-owned file with private permissions, a single link and a size
 * within the given bounds, and must report each refusal as a distinct Violation. Atomic
 * replacement must give the new content and mode, keep the old file when writing or renaming
 * fails, and leave no temporary behind. The tests also check that private directories are created
 * or tightened to 0700, and that an exclusive lock shuts out a second holder until its last owner,
 * even after a move, goes away.
 */
#include "base/OwnerPrivateFile.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varrow;
using files::Violation;

class TestOwnerPrivateFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readerAcceptsAPrivateFile();
    void readerRefuses_data();
    void readerRefuses();
    void replaceWritesModeAndContent();
    void interruptedWriteKeepsOldFile();
    void failedRenameLeavesNoTemporary();
    void privateDirectoryCreatedAndRepaired();
    void privateDirectoryRefusesLinkAndForeignOwner();
    void exclusiveLockExcludesASecondHolder();

private:
    // Lists hidden files matching ".*.tmp", the pattern the tests expect leftover temporaries to
    // have; QDir::Hidden is needed because the names start with a dot, and an empty result after
    // any replace, even a failed one, shows that the temporary was removed.
    QStringList temporaries(const QString& folder) const
    {
        return QDir(folder).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden);
    }
};

void TestOwnerPrivateFile::readerAcceptsAPrivateFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("state");
    test::writeFile(path, "secret", 0600);
    files::Requirements requirements;
    // The limit equals the six bytes of "secret", so this also shows that the size bound is
    // inclusive.
    requirements.maxSize = 6;
    QCOMPARE(files::readOwnerPrivateFile(path, requirements), QByteArray("secret"));
}

void TestOwnerPrivateFile::readerRefuses_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("violation");
    // Each row pairs a setup keyword, which readerRefuses interprets, with the expected Violation
    // stored as an int so that QFETCH can carry it.
    QTest::newRow("missing") << "missing" << int(Violation::notFound);
    QTest::newRow("symbolic link") << "symlink" << int(Violation::symbolicLink);
    QTest::newRow("second hard link") << "hardlink" << int(Violation::multipleLinks);
    QTest::newRow("foreign owner") << "nobody" << int(Violation::foreignOwner);
    QTest::newRow("group readable") << "0640" << int(Violation::looseMode);
    QTest::newRow("other readable") << "0604" << int(Violation::looseMode);
    QTest::newRow("oversized") << "oversized" << int(Violation::tooLarge);
    QTest::newRow("empty") << "empty" << int(Violation::tooSmall);
    QTest::newRow("folder") << "folder" << int(Violation::wrongType);
}

void TestOwnerPrivateFile::readerRefuses()
{
    QFETCH(QString, setup);
    QFETCH(int, violation);
    QTemporaryDir dir;
    const QString path = dir.filePath("state");
    const QString other = dir.filePath("other");
    if (setup == "symlink") {
        // The real file is "other" and "path" is the link to it, so the reader sees the link
        // itself.
        test::writeFile(other, "data");
        QVERIFY(QFile::link(other, path));
    } else if (setup == "hardlink") {
        test::writeFile(path, "data");
        // A second hard link raises the file's link count to two, while its mode and owner stay
        // acceptable.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()),
                 0);
    } else if (setup == "nobody") {
        test::writeFile(path, "data");
        // When the process may not change ownership, the row is skipped rather than failed.
        if (!test::chownToNobody(path)) {
            QSKIP("needs root to hand a file to another user");
        }
    } else if (setup == "0640" || setup == "0604") {
        // The keyword is parsed as octal, so "0640" becomes 0640, which adds group read, and
        // "0604" adds read for others.
        test::writeFile(path, "data", mode_t(setup.toInt(nullptr, 8)));
    } else if (setup == "oversized") {
        // Eleven bytes is one more than the maxSize of 10 set below.
        test::writeFile(path, QByteArray(11, 'x'));
    } else if (setup == "empty") {
        // An empty file is refused only because nonEmpty is set below; without it, zero bytes
        // would fall within the size bound.
        test::writeFile(path, QByteArray());
    } else if (setup == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("state"));
    }
    files::Requirements requirements;
    requirements.maxSize = 10;
    requirements.nonEmpty = true;
    // Any other exception type is not caught, so it escapes and fails the test instead of counting
    // as a refusal.
    try {
        files::readOwnerPrivateFile(path, requirements);
        QFAIL("the reader accepted an unsafe file");
    } catch (const files::UnsafeFileError& error) {
        QCOMPARE(int(error.violation()), violation);
    }
}

void TestOwnerPrivateFile::replaceWritesModeAndContent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    test::writeFile(path, "old", 0644);
    ::umask(022);
    files::replaceFileAtomically(path, "new", 0600);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new"));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits from st_mode.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    QVERIFY(temporaries(dir.path()).isEmpty());
}

void TestOwnerPrivateFile::interruptedWriteKeepsOldFile()
{
    // A file size limit makes write(2) fail half way, as a full disk would.
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    test::writeFile(path, "old content", 0600);
    struct rlimit previous {};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // While SIGXFSZ is ignored, exceeding the size limit makes write fail with EFBIG instead of
    // killing the test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    // A soft limit of 4096 bytes against a 100000-byte payload makes the write stop part way
    // through.
    small.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool failed = false;
    try {
        files::replaceFileAtomically(path, QByteArray(100000, 'x'));
    } catch (const PosixError& error) {
        // Only EFBIG counts, so a failure from any other cause leaves failed false.
        failed = error.errorNumber() == EFBIG;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(failed);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old content"));
    QVERIFY(temporaries(dir.path()).isEmpty());
}

void TestOwnerPrivateFile::failedRenameLeavesNoTemporary()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    // A non-empty folder at the target path makes the final rename fail after the temporary has
    // been written.
    QVERIFY(QDir(dir.path()).mkpath("state.json/occupied"));
    QVERIFY_THROWS_EXCEPTION(PosixError, files::replaceFileAtomically(path, "data"));
    QVERIFY(temporaries(dir.path()).isEmpty());
    // The folder is still in place, so the failed replace did not remove what occupied the target.
    QVERIFY(QFileInfo(path).isDir());
}

void TestOwnerPrivateFile::privateDirectoryCreatedAndRepaired()
{
    QTemporaryDir dir;
    const QString nested = dir.filePath("a/b/c");
    files::ensureOwnerPrivateDirectory(nested);
    // Every folder that had to be created, not only the last one, must end up at 0700.
    for (const QString& path : {dir.filePath("a"), dir.filePath("a/b"), nested}) {
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
    }
    ::chmod(QFile::encodeName(nested).constData(), 0755);
    files::ensureOwnerPrivateDirectory(nested);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(nested).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
}

void TestOwnerPrivateFile::privateDirectoryRefusesLinkAndForeignOwner()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("real"));
    // The link points to a real folder, so the refusal can only come from the path being a link.
    QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("link")));
    try {
        files::ensureOwnerPrivateDirectory(dir.filePath("link"));
        QFAIL("a symbolic link was accepted as the folder");
    } catch (const files::UnsafeFileError& error) {
        QCOMPARE(error.violation(), Violation::symbolicLink);
    }
    // The foreign-owner check runs after the link check, so without root only the link part is
    // tested.
    if (!test::chownToNobody(dir.filePath("real"))) {
        QSKIP("needs root to hand a folder to another user");
    }
    try {
        files::ensureOwnerPrivateDirectory(dir.filePath("real"));
        QFAIL("a foreign folder was accepted");
    } catch (const files::UnsafeFileError& error) {
        QCOMPARE(error.violation(), Violation::foreignOwner);
    }
}

void TestOwnerPrivateFile::exclusiveLockExcludesASecondHolder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(".lock");
    // The file is created here and locked, and each tryLock below opens it again and must get an
    // empty optional while a holder exists.
    files::ExclusiveFileLock first(files::openFile(path, O_RDWR | O_CREAT));
    QVERIFY(!files::ExclusiveFileLock::tryLock(files::openFile(path, O_RDWR)).has_value());
    {
        // The lock moves into "moved"; the refusal inside this block shows that it is still held
        // after the move, and the success after the block shows that the moved-from "first" no
        // longer holds it.
        files::ExclusiveFileLock moved = std::move(first);
        QVERIFY(!files::ExclusiveFileLock::tryLock(files::openFile(path, O_RDWR)).has_value());
    }
    QVERIFY(files::ExclusiveFileLock::tryLock(files::openFile(path, O_RDWR)).has_value());
}

QTEST_GUILESS_MAIN(TestOwnerPrivateFile)
#include "tst_ownerprivatefile.moc"
