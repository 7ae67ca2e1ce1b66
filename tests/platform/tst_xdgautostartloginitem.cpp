/*
 * Tests a login item that starts the program by writing a desktop entry file into an XDG autostart
 * folder. XdgAutostartLoginItem::settingsFor derives the folder, file name and executable from a
 * BuildIdentity. The per-test settingsFor points all three into a temporary folder, with an
 * executable script made by makeProgram. registerItem writes the entry and unregisterItem deletes
 * it. status() reads the entry back and classifies it by whether it names this executable, whether
 * the user has disabled it, and whether the program is present and executable. Refused paths and
 * filesystem failures are expected to throw LoginItemError.
 */
#include "platform/XdgAutostartLoginItem.h"

#include "platform/BuildIdentity.h"
#include "platform/DesktopEntry.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace varrow;
using platform::LoginItemError;
using platform::LoginItemStatus;
using platform::XdgAutostartLoginItem;

// Registers LoginItemStatus with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(LoginItemStatus)

class TestXdgAutostartLoginItem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void settingsFollowTheBuildAndXdgConfigHome();
    void registerWritesAnEntryThatStartsTheProgram_data();
    void registerWritesAnEntryThatStartsTheProgram();
    void unregisterRemovesTheEntry();
    void statusOfEntriesFoundThere_data();
    void statusOfEntriesFoundThere();
    void missingProgramIsNotFound();
    void unsafeProgramPathIsRefusedWithoutWriting();
    void unwritableFolderIsAnError();

private:
    // Every call returns the same folder and file name, so separate calls in one test agree on the
    // entry's path.
    XdgAutostartLoginItem::Settings settingsFor(const QString& executable) const;
    QString makeProgram(const QString& relativePath) const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestXdgAutostartLoginItem::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

XdgAutostartLoginItem::Settings
TestXdgAutostartLoginItem::settingsFor(const QString& executable) const
{
    XdgAutostartLoginItem::Settings settings;
    settings.autostartFolder = m_dir->filePath(QStringLiteral("config/autostart"));
    settings.entryFileName = QStringLiteral("com.brimfold.varrow.desktop");
    settings.executablePath = executable;
    return settings;
}

// Creates the parent folders and writes a shell stub with mode 0755, so status() can find an
// existing executable program.
QString TestXdgAutostartLoginItem::makeProgram(const QString& relativePath) const
{
    const QString path = m_dir->filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    test::writeFile(path, "#!/bin/sh\n", 0755);
    return path;
}

void TestXdgAutostartLoginItem::settingsFollowTheBuildAndXdgConfigHome()
{
    platform::BuildIdentity identity;
    identity.executablePath = QStringLiteral("/opt/Varrow.app/Contents/MacOS/VarrowDesktop");
    identity.bundleIdentifier = QStringLiteral("com.brimfold.varrow.preview");
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The test environment must set XDG_CONFIG_HOME, since the autostart folder is expected
    // beneath it.
    QVERIFY(!configHome.isEmpty());

    auto settings = XdgAutostartLoginItem::settingsFor(identity);
    QCOMPARE(settings.autostartFolder, configHome + QStringLiteral("/autostart"));
    QCOMPARE(settings.entryFileName, QStringLiteral("com.brimfold.varrow.preview.desktop"));
    QCOMPARE(settings.executablePath, identity.executablePath);
    QCOMPARE(XdgAutostartLoginItem(settings).entryPath(),
             configHome + QStringLiteral("/autostart/com.brimfold.varrow.preview.desktop"));

    // Without a bundle identifier, the entry name is expected to fall back to
    // VarrowDesktop.desktop.
    identity.bundleIdentifier.reset();
    settings = XdgAutostartLoginItem::settingsFor(identity);
    QCOMPARE(settings.entryFileName, QStringLiteral("VarrowDesktop.desktop"));
}

void TestXdgAutostartLoginItem::registerWritesAnEntryThatStartsTheProgram_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("expectedExec");
    // "%1" in the expected Exec value is filled with the temporary folder path by arg() below.
    QTest::newRow("plain") << QStringLiteral("Varrow.app/Contents/MacOS/VarrowDesktop")
                           << QStringLiteral("\"%1/Varrow.app/Contents/MacOS/VarrowDesktop\"");
    // Shell characters stay inside the quotes, "%" is doubled so it is no field code, and every
    // backslash of the quoting is escaped once more as the file's string escape.
    QTest::newRow("awkward characters")
        << QStringLiteral("My $HOME `x` \"q\" 100% \\ Apps/Varrow.app/Contents/MacOS/VarrowDesktop")
        << QStringLiteral("\"%1/My \\\\$HOME \\\\`x\\\\` \\\\\"q\\\\\" 100%% \\\\\\\\ "
                          "Apps/Varrow.app/Contents/MacOS/VarrowDesktop\"");
}

void TestXdgAutostartLoginItem::registerWritesAnEntryThatStartsTheProgram()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, expectedExec);
    const QString program = makeProgram(relativePath);
    XdgAutostartLoginItem item(settingsFor(program));
    QCOMPARE(item.status(), LoginItemStatus::notRegistered);

    item.registerItem();
    QCOMPARE(item.status(), LoginItemStatus::enabled);

    QFile file(item.entryPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    // Only the main group is parsed. The entry must carry no Hidden key, because that key would
    // mark it as switched off.
    const auto values = platform::desktopentry::mainGroup(contents);
    QCOMPARE(values.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(values.value(QStringLiteral("Name")), QStringLiteral("Varrow"));
    QCOMPARE(values.value(QStringLiteral("X-GNOME-Autostart-enabled")), QStringLiteral("true"));
    QVERIFY(!values.contains(QStringLiteral("Hidden")));
    // The Exec line is taken from the raw text rather than the parsed value, so the escaping
    // itself is compared.
    const QString execLine = QString::fromUtf8(contents)
                                 .split(QLatin1Char('\n'))
                                 .filter(QRegularExpression(QStringLiteral("^Exec=")))
                                 .value(0);
    QCOMPARE(execLine, QStringLiteral("Exec=") + expectedExec.arg(m_dir->path()));

    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(item.entryPath()).constData(), &status), 0);
    // Masking with 07777 keeps the permission and special bits, and the entry must be exactly
    // 0644.
    QCOMPARE(status.st_mode & 07777, mode_t(0644));

    // Registering again rewrites the same entry.
    item.registerItem();
    QCOMPARE(item.status(), LoginItemStatus::enabled);
    // Hidden files are listed too, so a leftover temporary file from the rewrite would make the
    // list differ.
    QCOMPARE(QDir(settingsFor(program).autostartFolder).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("com.brimfold.varrow.desktop")});
}

void TestXdgAutostartLoginItem::unregisterRemovesTheEntry()
{
    const QString program = makeProgram(QStringLiteral("bin/VarrowDesktop"));
    XdgAutostartLoginItem item(settingsFor(program));
    item.unregisterItem(); // nothing there: no error
    item.registerItem();
    QVERIFY(QFile::exists(item.entryPath()));
    // After unregistering, the entry file is gone and status() reports notRegistered again.
    item.unregisterItem();
    QVERIFY(!QFile::exists(item.entryPath()));
    QCOMPARE(item.status(), LoginItemStatus::notRegistered);
}

void TestXdgAutostartLoginItem::statusOfEntriesFoundThere_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<LoginItemStatus>("expected");
    // "@PROGRAM@" is replaced by the real program path in the test. An entry counts as this
    // program's own only when X-Varrow-Executable in the main group names that path.
    const QByteArray ours = "X-Varrow-Executable=@PROGRAM@\n";
    QTest::newRow("ours") << QByteArray("[Desktop Entry]\nType=Application\n" + ours)
                          << LoginItemStatus::enabled;
    // A Hidden or disabled entry reports requiresApproval even when another program wrote it.
    QTest::newRow("hidden by the user")
        << QByteArray("[Desktop Entry]\nType=Application\n" + ours + "Hidden=true\n")
        << LoginItemStatus::requiresApproval;
    QTest::newRow("switched off in GNOME")
        << QByteArray("[Desktop Entry]\n" + ours + "X-GNOME-Autostart-enabled=false\n")
        << LoginItemStatus::requiresApproval;
    QTest::newRow("hidden, written by someone else")
        << QByteArray("[Desktop Entry]\nExec=other\nHidden=true\n")
        << LoginItemStatus::requiresApproval;
    // An entry naming another location of the program, a plain Exec line, the key outside the main
    // group, and an empty file all read as notRegistered.
    QTest::newRow("another location of the program")
        << QByteArray("[Desktop Entry]\nX-Varrow-Executable=/old/place/VarrowDesktop\n")
        << LoginItemStatus::notRegistered;
    QTest::newRow("written by someone else")
        << QByteArray("[Desktop Entry]\nType=Application\nExec=@PROGRAM@\n")
        << LoginItemStatus::notRegistered;
    QTest::newRow("key outside the main group")
        << QByteArray("[Desktop Action x]\n" + ours) << LoginItemStatus::notRegistered;
    QTest::newRow("empty file") << QByteArray() << LoginItemStatus::notRegistered;
}

void TestXdgAutostartLoginItem::statusOfEntriesFoundThere()
{
    QFETCH(QByteArray, contents);
    QFETCH(LoginItemStatus, expected);
    const QString program = makeProgram(QStringLiteral("bin/VarrowDesktop"));
    XdgAutostartLoginItem item(settingsFor(program));
    QVERIFY(QDir().mkpath(settingsFor(program).autostartFolder));
    test::writeFile(item.entryPath(), contents.replace("@PROGRAM@", program.toUtf8()), 0644);
    QCOMPARE(item.status(), expected);

    // registerItem must overwrite a foreign or empty entry in place, after which the item reports
    // enabled.
    if (expected == LoginItemStatus::notRegistered) {
        item.registerItem();
        QCOMPARE(item.status(), LoginItemStatus::enabled);
    }
}

void TestXdgAutostartLoginItem::missingProgramIsNotFound()
{
    const QString program = makeProgram(QStringLiteral("bin/VarrowDesktop"));
    XdgAutostartLoginItem item(settingsFor(program));
    item.registerItem();
    // The entry is still this program's own, but once the program is deleted the status is
    // notFound.
    QVERIFY(QFile::remove(program));
    QCOMPARE(item.status(), LoginItemStatus::notFound);

    // A file without execute permission also counts as not found, as does an empty executable
    // path.
    test::writeFile(program, "not a program", 0644);
    QCOMPARE(item.status(), LoginItemStatus::notFound);
    QCOMPARE(XdgAutostartLoginItem(settingsFor(QString())).status(), LoginItemStatus::notFound);
}

void TestXdgAutostartLoginItem::unsafeProgramPathIsRefusedWithoutWriting()
{
    // A path with newlines would add lines and groups to the entry, and a relative path is also
    // rejected. Both must throw before any file is written.
    for (const QString& path : {QStringLiteral("/opt/Varrow\n[Desktop Entry]\nExec=evil"),
                                QStringLiteral("relative/VarrowDesktop")}) {
        XdgAutostartLoginItem item(settingsFor(path));
        QVERIFY_THROWS_EXCEPTION(LoginItemError, item.registerItem());
        QVERIFY(!QFile::exists(item.entryPath()));
    }
}

void TestXdgAutostartLoginItem::unwritableFolderIsAnError()
{
    const QString program = makeProgram(QStringLiteral("bin/VarrowDesktop"));
    auto settings = settingsFor(program);
    // A file where the folder should be.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("config"))));
    // A regular file where the autostart folder should be.
    test::writeFile(settings.autostartFolder, "", 0644);
    XdgAutostartLoginItem item(settings);
    QVERIFY_THROWS_EXCEPTION(LoginItemError, item.registerItem());
    QVERIFY_THROWS_EXCEPTION(LoginItemError, item.unregisterItem());
    // Both changes throw, but status() does not; it reports notRegistered.
    QCOMPARE(item.status(), LoginItemStatus::notRegistered);
}

// Provides main() with a QCoreApplication, since these tests need no GUI.
QTEST_GUILESS_MAIN(TestXdgAutostartLoginItem)
#include "tst_xdgautostartloginitem.moc"
