/*
 * Tests the device-context notes feature. It covers the free functions parsedTags,
 * notesNewestFirst, exportFileContents and writeExportFile. It also covers DeviceContextPanel,
 * which reads the context from a harness-made app model, sends operations to a
 * RecordingCoordinatorActions, and asks a callback for the export path. Panel tests push new
 * contexts through harness.probe().setDeviceContext, call settle so the panel reacts, then drive
 * buttons and fields by object name and check what the actions recorded. Export-file tests work in
 * a QTemporaryDir and inspect the resulting entry with lstat.
 */
#include "RecordingCoordinatorActions.h"

#include "base/Json.h"
#include "desktop/panels/DeviceContextNotes.h"
#include "desktop/panels/DeviceContextPanel.h"
#include "desktop/ui/Theme.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace varrow;
using namespace varrow::panels;

namespace {

using Actions = test::RecordingCoordinatorActions;

// Every note is created at this time, and its update time is this time plus a number of minutes,
// so that number alone decides newest-first order.
const QDateTime base = QDateTime(QDate(2026, 3, 1), QTime(8, 0, 0), Qt::UTC);

// For example note("b", 5) gives title "Title b", body "Body of b" and updatedAt 08:05 UTC.
DeviceContextNote note(const QString& id, int minutes, QList<QString> tags = {})
{
    DeviceContextNote n;
    n.noteID = id;
    n.title = QStringLiteral("Title ") + id;
    n.body = QStringLiteral("Body of ") + id;
    n.tags = std::move(tags);
    n.createdAt = base;
    n.updatedAt = base.addSecs(60 * minutes);
    return n;
}

DeviceContext context(QList<DeviceContextNote> notes)
{
    DeviceContext c;
    c.type = QStringLiteral("varrow.device-context.v1");
    c.schemaVersion = 1;
    c.revision = 4;
    c.sync = QStringLiteral("local_only");
    c.notes = std::move(notes);
    return c;
}

// Collects the text of every descendant label with the given object name; an empty list means no
// such label exists.
QStringList texts(const QWidget* parent, const QString& name)
{
    QStringList result;
    for (const QLabel* label : parent->findChildren<QLabel*>(name)) {
        result << label->text();
    }
    return result;
}

// One pass of the event loop, so queued reactions to a model change run before the test asserts.
void settle()
{
    QCoreApplication::processEvents();
}

} // namespace

class DeviceContextPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ui::applyApplicationTheme(*qApp); }

    void tagParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tags");
        // Tags are split on commas, trimmed, lowercased, freed of empties and duplicates, and
        // sorted. " Foo, foo ,BAR,, " gives foo, foo, bar, and two empties, which becomes ["bar",
        // "foo"].
        QTest::newRow("trimmed, lowered, unique, sorted")
            << " Foo, foo ,BAR,, " << QStringList{"bar", "foo"};
        QTest::newRow("empty") << "" << QStringList{};
        // Spaces inside a tag are kept; only the ends are trimmed.
        QTest::newRow("no comma") << "  Work Laptop " << QStringList{"work laptop"};
        // A newline counts as whitespace, so this input yields no tags.
        QTest::newRow("only separators") << " , ,\n," << QStringList{};
        // The precomposed é and e plus a combining accent count as one tag, and the result is the
        // precomposed form.
        QTest::newRow("canonically equivalent")
            << QStringLiteral("caf\u00E9, cafe\u0301") << QStringList{QStringLiteral("caf\u00E9")};
        QTest::newRow("scalar order")
            << "b, a, B1, \u00E4" << QStringList{"a", "b", "b1", "\u00E4"};
    }
    void tagParsing()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tags);
        QCOMPARE(QStringList(parsedTags(text)), tags);
    }

    void notesNewestFirstKeepTies()
    {
        const QList<DeviceContextNote> ordered =
            notesNewestFirst({note("a", 1), note("b", 5), note("c", 1), note("d", 3)});
        QStringList ids;
        for (const DeviceContextNote& n : ordered) {
            ids << n.noteID;
        }
        QCOMPARE(ids, (QStringList{"b", "d", "a", "c"}));
    }

    void exportFileFormat()
    {
        DeviceContextExport exported;
        exported.type = QStringLiteral("varrow.device-context-export.v1");
        exported.schemaVersion = 1;
        exported.exportScope = QStringLiteral("this_device");
        exported.cloudSync = false;
        exported.generatedAt = base;
        exported.revision = 4;
        DeviceContextNote n = note("n1", 2, {"net"});
        n.body = QStringLiteral("see /etc/hosts");
        exported.notes = {note("n0", 9), n};
        // Expected output: slashes escaped as "\/", times in ISO form ending in Z, pretty-printed
        // with newlines, and keys in sorted order. It must also round-trip through fromJson
        // unchanged.
        const QByteArray contents = exportFileContents(exported);
        QVERIFY(contents.contains("see \\/etc\\/hosts"));
        QVERIFY(!contents.contains("see /etc"));
        QVERIFY(contents.contains("\"2026-03-01T08:00:00Z\""));
        QVERIFY(contents.contains('\n'));
        // Sorted keys; the runner's note order.
        const QList<QByteArray> keys{"\"cloudSync\"", "\"exportScope\"", "\"generatedAt\"",
                                     "\"notes\"",     "\"revision\"",    "\"schemaVersion\"",
                                     "\"type\""};
        // Each key must be found after the previous one. A missing key gives -1, which fails even
        // for the first check, because -1 > -1 is false.
        qsizetype previous = -1;
        for (const QByteArray& key : keys) {
            const qsizetype at = contents.indexOf(key);
            QVERIFY2(at > previous, key.constData());
            previous = at;
        }
        // Notes keep the order they were given in, n0 before n1.
        QVERIFY(contents.indexOf("\"n0\"") < contents.indexOf("\"n1\""));
        QCOMPARE(DeviceContextExport::fromJson(json::parseObject(contents)), exported);
    }

    void placeholdersAndRows()
    {
        test::AppModelHarness harness;
        test::RunnerCheckout checkout;
        harness.useRunner(checkout);
        auto actions = std::make_shared<Actions>();
        // Before the harness has any device context, the panel shows the first placeholder and has
        // no editor.
        DeviceContextPanel panel(harness.make(), actions, [](QWidget*) { return std::nullopt; });
        QCOMPARE(
            panel.placeholder()->text(),
            QStringLiteral("Local notes are available when Varrow' local service is running."));
        QVERIFY(panel.editor() == nullptr);
        QCOMPARE(panel.exportButton()->text(), QStringLiteral("Export local file\u2026"));

        harness.probe().setDeviceContext(context({}));
        settle();
        QCOMPARE(panel.placeholder()->text(),
                 QStringLiteral("No local context yet. Add a setup fact, preference, or constraint "
                                "that applies specifically to this computer."));
        // An empty context switches to the "No local context yet" placeholder and shows the
        // editor.
        QVERIFY(panel.editor());

        harness.probe().setDeviceContext(
            context({note("a", 1), note("b", 5, {"a", "b"}), note("c", 1)}));
        settle();
        QVERIFY(panel.placeholder()->isHidden());
        const QList<QWidget*> rows = panel.noteRows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0)->property("noteID").toString(), QStringLiteral("b"));
        QCOMPARE(rows.at(1)->property("noteID").toString(), QStringLiteral("a"));
        // Rows come newest first: b (5 min), then a and c in input order. Tags render as "#a  #b"
        // with two spaces between them. An untagged row has no noteTags label at all.
        QCOMPARE(texts(rows.at(0), "noteTags"), QStringList{"#a  #b"});
        QCOMPARE(texts(rows.at(1), "noteTags"), QStringList());

        panel.refreshButton()->click();
        rows.at(2)->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
        // QTRY_COMPARE waits until both tasks have been started. The recorded order matches the
        // click order, and rows.at(2) is note c.
        QTRY_COMPARE(actions->operations.size(), 2);
        QCOMPARE(actions->operations,
                 (QStringList{"refreshDeviceContext", "deleteDeviceContextNote"}));
        QCOMPARE(actions->deletedNotes.at(0).noteID, QStringLiteral("c"));
    }

    void addingANote()
    {
        test::AppModelHarness harness;
        harness.make();
        harness.probe().setDeviceContext(context({}));
        auto actions = std::make_shared<Actions>();
        DeviceContextPanel panel(harness.model(), actions, [](QWidget*) { return std::nullopt; });
        QWidget* editor = panel.editor();
        auto* save = editor->findChild<QPushButton*>(QStringLiteral("saveNoteButton"));
        QCOMPARE(save->text(), QStringLiteral("Add private note"));
        // Adding mode has no cancel button, and saving stays disabled until both title and body
        // contain non-whitespace text.
        QVERIFY(editor->findChild<QPushButton*>(QStringLiteral("cancelButton")) == nullptr);
        QVERIFY(!save->isEnabled());
        QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("titleField")),
                         QStringLiteral(" VPN "));
        QVERIFY(!save->isEnabled());
        editor->findChild<QPlainTextEdit*>(QStringLiteral("bodyField"))
            ->setPlainText(QStringLiteral(" \n "));
        // A whitespace-only body such as " \n " still keeps the button disabled.
        QVERIFY(!save->isEnabled());
        editor->findChild<QPlainTextEdit*>(QStringLiteral("bodyField"))
            ->setPlainText(QStringLiteral("Uses WireGuard"));
        QVERIFY(save->isEnabled());
        QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("tagsField")),
                         QStringLiteral(" Foo, foo ,BAR,, "));

        // The first save is made to fail.
        actions->saveResult = false;
        save->click();
        QTRY_COMPARE(actions->noteWrites.size(), 1);
        // The title is sent exactly as typed, surrounding spaces included. Tags are sent parsed,
        // and no existing note is passed.
        QCOMPARE(actions->noteWrites.at(0).title, QStringLiteral(" VPN "));
        QCOMPARE(actions->noteWrites.at(0).body, QStringLiteral("Uses WireGuard"));
        QCOMPARE(actions->noteWrites.at(0).tags, (QList<QString>{"bar", "foo"}));
        QVERIFY(!actions->noteWrites.at(0).note);
        settle();
        // After a failed save the fields keep their text.
        QCOMPARE(panel.title(), QStringLiteral(" VPN ")); // kept after a failure

        actions->saveResult = true;
        save->click();
        QTRY_COMPARE(actions->noteWrites.size(), 2);
        // After a successful save the title, tags and field text are cleared; QTRY waits for the
        // task's result.
        QTRY_COMPARE(panel.title(), QString());
        QCOMPARE(panel.tags(), QString());
        QCOMPARE(panel.editor()->findChild<QLineEdit*>(QStringLiteral("titleField"))->text(),
                 QString());
    }

    void editingInPlace()
    {
        test::AppModelHarness harness;
        harness.make();
        const DeviceContextNote a = note("a", 1, {"Zed", "alpha"});
        harness.probe().setDeviceContext(context({a, note("b", 2)}));
        auto actions = std::make_shared<Actions>();
        DeviceContextPanel panel(harness.model(), actions, [](QWidget*) { return std::nullopt; });
        // Newest first puts b at row 0 and a at row 1, so this click edits note a.
        panel.noteRows().at(1)->findChild<QPushButton*>(QStringLiteral("editButton"))->click();
        QCOMPARE(panel.editingNoteID(), std::optional<QString>(QStringLiteral("a")));
        // The tags field shows the note's stored tags joined by ", " with their original case and
        // order.
        QCOMPARE(panel.tags(), QStringLiteral("Zed, alpha"));
        // The row being edited is replaced by the editor, leaving b as the only row and a single
        // noteEditor.
        QCOMPARE(panel.noteRows().size(), 1);
        QWidget* editor = panel.editor();
        QCOMPARE(panel.findChildren<QWidget*>(QStringLiteral("noteEditor")).size(), 1);
        auto* save = editor->findChild<QPushButton*>(QStringLiteral("saveNoteButton"));
        QCOMPARE(save->text(), QStringLiteral("Save changes"));
        save->click();
        QTRY_COMPARE(actions->noteWrites.size(), 1);
        // An update passes the original note and the re-parsed tags, lowercased and sorted:
        // ["alpha", "zed"].
        QCOMPARE(actions->noteWrites.at(0).note, std::optional(a));
        QCOMPARE(actions->noteWrites.at(0).tags, (QList<QString>{"alpha", "zed"}));
        QTRY_VERIFY(!panel.editingNoteID());

        // Cancel ends the editing and clears the fields.
        panel.noteRows().at(0)->findChild<QPushButton*>(QStringLiteral("editButton"))->click();
        QCOMPARE(panel.title(), QStringLiteral("Title b"));
        panel.editor()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        QVERIFY(!panel.editingNoteID());
        QCOMPARE(panel.title(), QString());
        QCOMPARE(panel.noteBody(), QString());

        // The edited note disappears elsewhere: neither editor shows.
        panel.noteRows().at(0)->findChild<QPushButton*>(QStringLiteral("editButton"))->click();
        harness.probe().setDeviceContext(context({a}));
        settle();
        QVERIFY(panel.editor() == nullptr);
    }

    void exportFileWriting_data()
    {
        QTest::addColumn<QString>("atPath");
        QTest::addColumn<bool>("written");
        // Counts entries in the folder after the write: the link target plus whatever is at the
        // export path. A folder at the path still counts as 2; a missing parent leaves only the
        // target, 1.
        QTest::addColumn<int>("entriesAfter"); // in the folder, the link's target included
        QTest::newRow("nothing") << "nothing" << true << 2;
        QTest::newRow("a file others may read") << "file 0644" << true << 2;
        QTest::newRow("a symbolic link to another file") << "link" << true << 2;
        QTest::newRow("a folder") << "folder" << false << 2;
        QTest::newRow("a missing folder above it") << "missing parent" << false << 1;
    }
    void exportFileWriting()
    {
        QFETCH(QString, atPath);
        QFETCH(bool, written);
        QFETCH(int, entriesAfter);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere.json"));
        // The link target always exists first. After the test it must hold its original bytes.
        test::writeFile(target, "the link's target", 0644);
        QString path = dir.filePath(QStringLiteral("varrow-device-context.json"));
        if (atPath == QLatin1String("file 0644")) {
            test::writeFile(path, "older export", 0644);
        } else if (atPath == QLatin1String("link")) {
            QVERIFY(QFile::link(target, path));
        } else if (atPath == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("varrow-device-context.json")));
        } else if (atPath == QLatin1String("missing parent")) {
            path = dir.filePath(QStringLiteral("missing/varrow-device-context.json"));
        }
        const QByteArray contents = "{\n  \"notes\" : []\n}";

        // writeExportFile reports success as a bool. Here it must be true for nothing, an existing
        // file or a link at the path, and false for a folder or a missing parent.
        QCOMPARE(writeExportFile(path, contents), written);

        // Never written through the link; no temporary or partial file is left behind.
        QFile other(target);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("the link's target"));
        const QDir folder(dir.path());
        QCOMPARE(
            folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .size(),
            entriesAfter);
        if (!written) {
            return;
        }
        // A regular file only the owner may read, in place of whatever was there.
        struct stat status {};
        // lstat does not follow links, so a regular file here proves a link at the path was
        // replaced rather than written through.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        QVERIFY(S_ISREG(status.st_mode));
        // Permission bits, masked with 07777, must be exactly 0600, even where an older 0644 file
        // stood.
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
    }

    void exportWritesTheChosenFile()
    {
        test::AppModelHarness harness;
        harness.make();
        auto actions = std::make_shared<Actions>();
        QTemporaryDir dir;
        std::optional<QString> answer;
        int asked = 0;
        // The callback stands in for the file dialog: it counts how often it is asked and returns
        // `answer`. nullopt means the dialog was cancelled.
        DeviceContextPanel panel(harness.model(), actions, [&](QWidget*) {
            ++asked;
            return answer;
        });
        // The runner cannot prepare an export: no dialog, no status.
        test::await(panel.exportToLocalFile());
        QCOMPARE(asked, 0);
        // Each exportToLocalFile task is awaited before the checks. With no export from the
        // actions, the dialog is never asked and no status is set.
        QVERIFY(!panel.exportStatus());

        DeviceContextExport exported;
        exported.type = QStringLiteral("export");
        exported.generatedAt = base;
        exported.notes = {note("n", 1)};
        actions->exportResult = exported;
        // Cancelled dialog: nothing changes.
        test::await(panel.exportToLocalFile());
        QCOMPARE(asked, 1);
        QVERIFY(!panel.exportStatus());

        // A folder that does not exist: the failure line.
        answer = dir.filePath(QStringLiteral("missing/varrow-device-context.json"));
        test::await(panel.exportToLocalFile());
        // The status is held both as a value and in the visible status line.
        QCOMPARE(panel.exportStatus(), std::optional<QString>(QStringLiteral(
                                           "Varrow could not save that local export.")));
        QCOMPARE(panel.exportStatusLine()->text(),
                 QStringLiteral("Varrow could not save that local export."));

        // Over an existing file: replaced; the status names only the file.
        answer = dir.filePath(QStringLiteral("notes.json"));
        // The old file is filled first; comparing the whole result below shows none of its bytes
        // remain.
        QFile old(*answer);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents that are longer than nothing");
        old.close();
        test::await(panel.exportToLocalFile());
        // The status names only the file, not its folder.
        QCOMPARE(panel.exportStatus(),
                 std::optional<QString>(QStringLiteral("Saved a local export to notes.json.")));
        QFile written(*answer);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), exportFileContents(exported));
        // All four attempts asked the actions for an export, including the cancelled one and the
        // one without data. The export is requested before the dialog opens.
        QCOMPARE(actions->count(QStringLiteral("exportDeviceContext")), 4);
    }
};

QTEST_MAIN(DeviceContextPanelTest)
#include "tst_device_context_panel.moc"
