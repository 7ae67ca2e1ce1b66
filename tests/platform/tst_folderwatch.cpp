/*
 * Tests a watcher that reports changes to chosen entry names in a folder, or to any entry when no
 * names are given, and that falls back to the nearest existing ancestor while the folder does not
 * exist yet. Each test starts a watch with FolderWatch::start, attaches a QSignalSpy to its
 * changed signal, alters the file system, and then waits with the QTRY macros for the event loop
 * to deliver the signal. A watch is never moved along the path by itself here: when an ancestor
 * step appears, the test starts a fresh watch, which lands one level deeper.
 */
#include "platform/FolderWatch.h"

#include "base/OwnerPrivateFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace varrow;
using platform::FolderWatch;

class TestFolderWatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changesOfANamedEntry_data();
    void changesOfANamedEntry();
    void otherEntriesAreNotChanges();
    void aFolderNotMadeYetIsFollowedStepByStep();
    void theFolderGoingAwayEndsTheWatch();
};

// Each row names one way the entry "runner-token" can change; existsBefore says whether the file
// is written before the watch starts, and only "made" starts with no entry.
void TestFolderWatch::changesOfANamedEntry_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("existsBefore");
    QTest::newRow("made") << "made" << false;
    QTest::newRow("written in place") << "written in place" << true;
    QTest::newRow("replaced by a rename") << "replaced" << true;
    QTest::newRow("removed") << "removed" << true;
    QTest::newRow("mode changed") << "mode changed" << true;
    QTest::newRow("renamed away") << "renamed away" << true;
}

void TestFolderWatch::changesOfANamedEntry()
{
    QFETCH(QString, change);
    QFETCH(bool, existsBefore);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("runner-token"));
    if (existsBefore) {
        test::writeFile(path, "first");
    }
    const std::unique_ptr<FolderWatch> watch =
        FolderWatch::start(folder.path(), {QStringLiteral("runner-token")});
    QVERIFY(watch);
    // The folder exists, so the watch is expected to sit on the folder itself, reported in its
    // cleaned form, rather than on an ancestor.
    QCOMPARE(watch->watchedFolder(), QDir::cleanPath(folder.path()));
    // The spy is attached only after start, so the file written above never counts as a change.
    QSignalSpy changed(watch.get(), &FolderWatch::changed);

    if (change == QLatin1String("made")) {
        test::writeFile(path, "made");
    } else if (change == QLatin1String("written in place")) {
        // Truncating and writing keeps the same file in place, unlike the "replaced" row, where a
        // new file is renamed over the name.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("again");
    } else if (change == QLatin1String("replaced")) {
        files::replaceFileAtomically(path, "second", 0600);
    } else if (change == QLatin1String("removed")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("mode changed")) {
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    } else if (change == QLatin1String("renamed away")) {
        QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    }
    // The check accepts one or more signals, so no row depends on how many notifications a single
    // file operation yields.
    QTRY_VERIFY(changed.count() >= 1);
}

// Entries of other names come and go without a word: the watch of the whole folder beside it sees
// each change at once, in the same turn of the event loop.
void TestFolderWatch::otherEntriesAreNotChanges()
{
    QTemporaryDir folder;
    const std::unique_ptr<FolderWatch> named =
        FolderWatch::start(folder.path(), {QStringLiteral("runner-token")});
    // With no names, this second watch hears every entry, so its signal proves the three
    // operations below really reached the watcher.
    const std::unique_ptr<FolderWatch> everything = FolderWatch::start(folder.path());
    QVERIFY(named && everything);
    QSignalSpy namedChanged(named.get(), &FolderWatch::changed);
    QSignalSpy anyChanged(everything.get(), &FolderWatch::changed);

    test::writeFile(folder.filePath(QStringLiteral("runner-events.jsonl")), "{}\n");
    // "runner-token.next" begins with the watched name, so this checks that names are matched
    // whole and not by prefix.
    files::replaceFileAtomically(folder.filePath(QStringLiteral("runner-token.next")), "x", 0600);
    QVERIFY(QFile::remove(folder.filePath(QStringLiteral("runner-events.jsonl"))));
    QTRY_VERIFY(anyChanged.count() >= 1);
    QCoreApplication::processEvents();
    QCOMPARE(namedChanged.count(), 0);

    // The same watch hears its own name.
    QVERIFY(QFile::rename(folder.filePath(QStringLiteral("runner-token.next")),
                          folder.filePath(QStringLiteral("runner-token"))));
    // Renaming onto the watched name is how an atomic replace lands, and it must give exactly one
    // signal.
    QTRY_COMPARE(namedChanged.count(), 1);
}

// The state folder of a runner that never ran: its nearest existing ancestor is watched for the
// next step only, and each new watch follows the path one step further.
void TestFolderWatch::aFolderNotMadeYetIsFollowedStepByStep()
{
    QTemporaryDir root;
    // Three levels below the temporary root, none of which exists yet.
    const QString state = root.filePath(QStringLiteral("share/Varrow/state"));
    std::unique_ptr<FolderWatch> watch =
        FolderWatch::start(state, {QStringLiteral("runner-token")});
    QVERIFY(watch);
    QCOMPARE(watch->watchedFolder(), QDir::cleanPath(root.path()));
    QSignalSpy changed(watch.get(), &FolderWatch::changed);

    // Another entry beside the way is no change.
    test::writeFile(root.filePath(QStringLiteral("other")), "x");
    // mkpath creates share and share/Varrow in one call; the root watch is expected to report this
    // once, and the "other" file written just before adds nothing.
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("share/Varrow")));
    QTRY_COMPARE(changed.count(), 1);

    // Reassigning the unique_ptr destroys the old watch; start now walks down to share/Varrow, the
    // nearest folder that exists.
    watch = FolderWatch::start(state, {QStringLiteral("runner-token")});
    QVERIFY(watch);
    QCOMPARE(watch->watchedFolder(), root.filePath(QStringLiteral("share/Varrow")));
    QSignalSpy changedAgain(watch.get(), &FolderWatch::changed);
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("share/Varrow/state")));
    QTRY_COMPARE(changedAgain.count(), 1);

    watch = FolderWatch::start(state, {QStringLiteral("runner-token")});
    QVERIFY(watch);
    QCOMPARE(watch->watchedFolder(), state);
    QSignalSpy tokenChanged(watch.get(), &FolderWatch::changed);
    // Only now, with the watch on state itself, does the named entry produce a signal.
    test::writeFile(state + QStringLiteral("/runner-token"), "token");
    QTRY_COMPARE(tokenChanged.count(), 1);
}

// No entry named runner-token is touched here; renaming the watched folder away must still produce
// at least one signal.
void TestFolderWatch::theFolderGoingAwayEndsTheWatch()
{
    QTemporaryDir root;
    const QString state = root.filePath(QStringLiteral("state"));
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("state")));
    const std::unique_ptr<FolderWatch> watch =
        FolderWatch::start(state, {QStringLiteral("runner-token")});
    QVERIFY(watch);
    QSignalSpy changed(watch.get(), &FolderWatch::changed);
    QVERIFY(QDir(root.path()).rename(QStringLiteral("state"), QStringLiteral("moved")));
    QTRY_VERIFY(changed.count() >= 1);
}

QTEST_GUILESS_MAIN(TestFolderWatch)
#include "tst_folderwatch.moc"
