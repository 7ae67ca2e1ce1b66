/*
 * Tests SystemVarrowLaunchServicesRegistrar, which writes and removes one desktop entry for the
 * URL scheme and then runs a database tool. Each test gets a fresh temporary home. settings()
 * points the registrar there, chooses the tool (none by default), and caps it at one second.
 * Entries are read back byte for byte. A fake shell-script tool logs its arguments and environment
 * or fails in chosen ways. The tests check quoting in Exec, that unregister touches only an entry
 * naming the same bundle, and that tool failures and paths it cannot register raise
 * launchServicesRegistrationFailed.
 */
#include "core/update/SystemVarrowLaunchServicesRegistrar.h"
#include "core/update/VarrowNubelError.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace varrow;

namespace {

// Returns an empty array for a missing file, so a test cannot tell "missing" from "empty" through
// this helper; tests use QFile::exists for that.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestLaunchServicesRegistrar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void registerWritesTheEntry();
    void pathsAreQuotedInExec();
    void unregisterRemovesOnlyItsOwnEntry();
    void databaseToolRunsWithAFixedEnvironment();
    void failuresOfTheTool_data();
    void failuresOfTheTool();
    void unregistrablePath();

private:
    // Starts from the registrar's own settings for the temporary home, then overrides the tool.
    // With the default empty tool the tests only check the entry. The one-second limit keeps the
    // hanging-tool rows short.
    platform::DesktopUrlHandlerRegistry::Settings settings(const QString& tool = QString()) const
    {
        auto result = SystemVarrowLaunchServicesRegistrar::settingsFor(m_home->path());
        result.databaseTool = tool;
        result.toolTimeLimit = std::chrono::seconds(1);
        return result;
    }
    QString entryPath() const
    {
        // The entry's fixed location under the temporary home; every test reads or removes this
        // one file.
        return m_home->path() + "/.local/share/applications/com.brimfold.varrow.desktop";
    }
    QString writeTool(const QByteArray& body)
    {
        const QString path = m_home->filePath("fake-update-desktop-database");
        // Written with mode 0755 and a /bin/sh line, so the registrar can run it directly.
        test::writeFile(path, "#!/bin/sh\n" + body, 0755);
        return path;
    }

    // Held by pointer so that init can replace it with a new empty folder before each test
    // function.
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestLaunchServicesRegistrar::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
}

void TestLaunchServicesRegistrar::registerWritesTheEntry()
{
    const SystemVarrowLaunchServicesRegistrar registrar(settings());
    const QString bundle = m_home->path() + "/Applications/Varrow.app";
    // The trailing slash is given on purpose; the expected entry names the bundle without it, so
    // paths are normalised before they are written.
    registrar.registerBundle(bundle + "/");
    QCOMPARE(contentsOf(entryPath()), QByteArray("[Desktop Entry]\n"
                                                 "Type=Application\n"
                                                 "Name=Varrow\n"
                                                 "Exec=\"") +
                                          QFile::encodeName(bundle) +
                                          "/Contents/MacOS/VarrowDesktop\" %u\n"
                                          "MimeType=x-scheme-handler/com.brimfold.varrow;\n"
                                          "Terminal=false\n"
                                          "X-Varrow-Bundle=" +
                                          QFile::encodeName(bundle) + "\n");
    // Registering another bundle replaces the entry.
    registrar.registerBundle(m_home->path() + "/Other/Varrow.app");
    QVERIFY(contentsOf(entryPath())
                .contains("X-Varrow-Bundle=" + QFile::encodeName(m_home->path()) +
                          "/Other/Varrow.app\n"));
    // Exactly one file is left in the folder, hidden files included, so replacing the entry leaves
    // no temporary files behind.
    QCOMPARE(
        QDir(m_home->path() + "/.local/share/applications").entryList(QDir::Files | QDir::Hidden),
        QStringList{"com.brimfold.varrow.desktop"});
}

void TestLaunchServicesRegistrar::pathsAreQuotedInExec()
{
    const SystemVarrowLaunchServicesRegistrar registrar(settings());
    // The folder name holds a space, a double quote, $, a backquote, a backslash and %, each of
    // which needs its own treatment in Exec.
    const QString bundle = m_home->path() + "/a b\"c$d`e\\f%g/Varrow.app";
    registrar.registerBundle(bundle);
    const QByteArray entry = contentsOf(entryPath());
    // Inside the quotes, a double quote, $ and a backquote each get two backslashes, a backslash
    // becomes four, % becomes %% and the space stays. For example, "c becomes \\"c in the file.
    QVERIFY2(entry.contains("Exec=\"" + QFile::encodeName(m_home->path()) +
                            "/a b\\\\\"c\\\\$d\\\\`e\\\\\\\\f%%g/Varrow.app/Contents/MacOS/"
                            "VarrowDesktop\" %u\n"),
             entry.constData());
    // The entry still names the bundle exactly, so it can be unregistered.
    registrar.unregister(bundle);
    QVERIFY(!QFile::exists(entryPath()));
}

void TestLaunchServicesRegistrar::unregisterRemovesOnlyItsOwnEntry()
{
    const SystemVarrowLaunchServicesRegistrar registrar(settings());
    const QString installed = m_home->path() + "/Applications/Varrow.app";
    // Nothing registered: already unregistered.
    registrar.unregister(installed);

    registrar.registerBundle(installed);
    const QByteArray entry = contentsOf(entryPath());
    // An unregister for another bundle path leaves the entry byte-identical.
    registrar.unregister(m_home->path() + "/Applications/.Varrow-Nubel-Incoming.app");
    QCOMPARE(contentsOf(entryPath()), entry);

    // "./" in the path still matches, so paths are normalised before they are compared with
    // X-Varrow-Bundle.
    registrar.unregister(m_home->path() + "/Applications/./Varrow.app");
    QVERIFY(!QFile::exists(entryPath()));
    // Unregistering again when no entry exists must not throw.
    registrar.unregister(installed);

    // An entry someone else wrote without our key is left alone.
    test::writeFile(entryPath(), "[Desktop Entry]\nExec=/usr/bin/other %u\n", 0644);
    registrar.unregister(installed);
    QVERIFY(QFile::exists(entryPath()));
}

void TestLaunchServicesRegistrar::databaseToolRunsWithAFixedEnvironment()
{
    const QString log = m_home->filePath("tool.log");
    // The fake tool appends to the log: each argument followed by "|", a line break, then its
    // environment sorted line by line.
    const QString tool = writeTool("{ printf '%s|' \"$@\"; echo; env | sort; } >>'" +
                                   QFile::encodeName(log) + "'\n");
    const SystemVarrowLaunchServicesRegistrar registrar(settings(tool));
    const QString bundle = m_home->path() + "/Applications/Varrow.app";
    registrar.registerBundle(bundle);
    const QString folder = m_home->path() + "/.local/share/applications";
    QStringList lines = QString::fromUtf8(contentsOf(log)).split('\n', Qt::SkipEmptyParts);
    // These three lines come from the shell and env themselves, not from the registrar.
    lines.removeAll("PWD=" + QDir::currentPath()); // the shell adds its own
    lines.removeAll("SHLVL=1");
    lines.removeAll("_=/usr/bin/env");
    // One argument, the applications folder, plus only HOME and PATH. Any other variable from the
    // test's own environment would show up here.
    QCOMPARE(lines, QStringList({folder + "|", "HOME=" + m_home->path(), "PATH=/usr/bin:/bin"}));

    // Unregistering another bundle changes nothing and runs nothing.
    QFile::remove(log);
    // The log does not exist after this call, so the tool is not run when the entry names another
    // bundle.
    registrar.unregister(m_home->path() + "/Elsewhere/Varrow.app");
    QVERIFY(!QFile::exists(log));
    registrar.unregister(bundle);
    // Unregistering the registered bundle runs the tool again with the same folder argument.
    QVERIFY(contentsOf(log).startsWith(QFile::encodeName(folder) + "|\n"));
}

void TestLaunchServicesRegistrar::failuresOfTheTool_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("exit status 1") << QByteArray("exit 1\n");
    // Each row fails differently: a non-zero exit, death by signal, an endless sleep, and a loop
    // that ignores SIGTERM.
    QTest::newRow("killed by a signal") << QByteArray("kill -9 $$\n");
    QTest::newRow("hangs") << QByteArray("exec sleep 60\n");
    QTest::newRow("hangs ignoring SIGTERM")
        << QByteArray("trap '' TERM\nwhile :; do sleep 1; done\n");
}

void TestLaunchServicesRegistrar::failuresOfTheTool()
{
    QFETCH(QByteArray, body);
    const SystemVarrowLaunchServicesRegistrar registrar(settings(writeTool(body)));
    QElapsedTimer timer;
    timer.start();
    try {
        registrar.registerBundle(m_home->path() + "/Applications/Varrow.app");
        QFAIL("registered");
    } catch (const VarrowNubelError& error) {
        QCOMPARE(error.kind(), VarrowNubelError::Kind::launchServicesRegistrationFailed);
    }
    // It did not wait for the tool forever.
    QVERIFY(timer.elapsed() < 30000);
}

void TestLaunchServicesRegistrar::unregistrablePath()
{
    const SystemVarrowLaunchServicesRegistrar registrar(settings());
    try {
        registrar.registerBundle(m_home->path() + "/a\nExec=/bin/evil/Varrow.app");
        QFAIL("registered");
    } catch (const VarrowNubelError& error) {
        QCOMPARE(error.kind(), VarrowNubelError::Kind::launchServicesRegistrationFailed);
    }
    QVERIFY(!QFile::exists(entryPath()));
}

QTEST_GUILESS_MAIN(TestLaunchServicesRegistrar)
#include "tst_launchservicesregistrar.moc"
