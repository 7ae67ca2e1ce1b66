/*
 * Exercises two implementations of one key-value store interface: an in-memory one and one backed
 * by a QSettings file. The data-driven tests run the same checks on both, and make() picks the
 * implementation from the "kind" column. init() gives every test a new temporary folder, so
 * file-backed stores never see files from an earlier test. The file-only tests reopen the file to
 * check persistence. They provoke read and write failures with broken files, paths blocked by a
 * file or folder, and a process file-size limit held for a scope by FileSizeLimit, and expect a
 * UserDefaultsError that leaves both the file and the in-process view unchanged.
 */
#include "platform/InMemoryUserDefaults.h"
#include "platform/QSettingsUserDefaults.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using namespace varrow;
using platform::UserDefaults;
using platform::UserDefaultsError;

namespace {

// Files larger than `bytes` cannot be written while this lives (SIGXFSZ is ignored, so write(2)
// fails with EFBIG): a write failure that also happens as root.
class FileSizeLimit {
public:
    // Saves the current limits and SIGXFSZ handler before changing them, then lowers only the soft
    // limit. The saved hard limit stays in force, so the destructor can raise the soft limit back.
    // With FileSizeLimit(8), any write that would make a file longer than 8 bytes fails.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the handler, so the low limit is never paired with the default
    // SIGXFSZ action, which terminates the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // Copying is deleted so the saved state is restored exactly once.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // Holds both the soft and the hard limit as they were before the constructor ran.
    rlimit m_previous{};
    void (*m_previousHandler)(int) = SIG_DFL;
};

} // namespace

class TestUserDefaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void typesStayApart_data();
    void typesStayApart();
    void keysAreNotInterpreted_data();
    void keysAreNotInterpreted();
    void severalValuesAtOnce_data();
    void severalValuesAtOnce();

    void settingsSurviveReopen();
    void filePathNamesTheBuild_data();
    void filePathNamesTheBuild();
    void unreadableFileIsReportedAndKept();
    void failedWriteKeepsThePreviousValue();
    void failedWriteOfSeveralKeepsNone();
    void handEditedEntryOfTheWrongFormReadsAsAbsent();

private:
    // "memory" yields the in-memory store, and any other kind yields the QSettings store. Its
    // Varrow subfolder does not exist yet, so the writes in these tests rely on the store creating
    // missing folders.
    std::unique_ptr<UserDefaults> make(const QString& kind);

    // Replaced in init(). The previous QTemporaryDir is destroyed then, which by default removes
    // its folder and files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestUserDefaults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

std::unique_ptr<UserDefaults> TestUserDefaults::make(const QString& kind)
{
    if (kind == QLatin1String("memory")) {
        return std::make_unique<platform::InMemoryUserDefaults>();
    }
    return std::make_unique<platform::QSettingsUserDefaults>(
        m_dir->filePath(QStringLiteral("Varrow/x.conf")));
}

void TestUserDefaults::typesStayApart_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("in memory") << QStringLiteral("memory");
    QTest::newRow("QSettings") << QStringLiteral("settings");
}

// Each typed getter is expected to return an empty optional unless the key holds a value of
// exactly that type. Each setter replaces whatever type the key held before.
void TestUserDefaults::typesStayApart()
{
    QFETCH(QString, kind);
    const auto defaults = make(kind);
    const QString key = QStringLiteral("com.brimfold.varrow.desktop.metadata.v0");

    // A key that was never set reads as absent through both the generic and the typed getters.
    QVERIFY(!defaults->value(key));
    QVERIFY(!defaults->data(key));

    // Text that spells JSON is still text, not data.
    defaults->setString(key, QStringLiteral(R"({"profile":"monitoring_only"})"));
    QVERIFY(!defaults->data(key));
    QCOMPARE(defaults->string(key), QStringLiteral(R"({"profile":"monitoring_only"})"));

    // Data with every byte value, including ones that look like the file's own markup.
    QByteArray bytes("@ByteArray(x)\n[data]\nk=v\\/%");
    // Appends all 256 byte values, including NUL and newline, after text shaped like INI markup.
    // The stored bytes must come back unchanged.
    for (int i = 0; i < 256; ++i) {
        bytes.append(char(i));
    }
    defaults->setData(key, bytes);
    // After setData the key holds data only, so the string and Boolean views are absent.
    QVERIFY(!defaults->string(key));
    QVERIFY(!defaults->boolean(key));
    QCOMPARE(defaults->data(key), bytes);

    // "true" as text is not a Boolean, and a Boolean is not text.
    defaults->setString(key, QStringLiteral("true"));
    QVERIFY(!defaults->boolean(key));
    defaults->setBoolean(key, false);
    QCOMPARE(defaults->boolean(key), false);
    QVERIFY(!defaults->string(key));
    defaults->setBoolean(key, true);
    QCOMPARE(defaults->boolean(key), true);

    // Text starting with the markers QSettings uses for its own types stays text.
    defaults->setString(key, QStringLiteral("@ByteArray(abc)"));
    QCOMPARE(defaults->string(key), QStringLiteral("@ByteArray(abc)"));
    QVERIFY(!defaults->data(key));

    // Empty data and empty text are values, not absence.
    defaults->setData(key, QByteArray());
    QCOMPARE(defaults->data(key), QByteArray());
    defaults->setString(key, QString());
    QCOMPARE(defaults->string(key), QString());

    defaults->removeValue(key);
    QVERIFY(!defaults->value(key));
    // Removing a key that is already gone must not throw.
    defaults->removeValue(key);
}

void TestUserDefaults::keysAreNotInterpreted_data()
{
    // Uses the same two rows, so each check runs once per implementation.
    typesStayApart_data();
}

void TestUserDefaults::keysAreNotInterpreted()
{
    QFETCH(QString, kind);
    const auto defaults = make(kind);
    // The keys include slashes, a backslash, percent signs, an empty string, case variants, a
    // space, and names like "data" and "general/x" that resemble groups. Each must map to its own
    // entry.
    const QStringList keys = {
        QStringLiteral("a/b"), QStringLiteral("a%2Fb"),     QStringLiteral("a\\b"),
        QStringLiteral("/a"),  QStringLiteral("a"),         QString(),
        QStringLiteral("%"),   QStringLiteral("A"),         QStringLiteral("data"),
        QStringLiteral("ä ö"), QStringLiteral("general/x"), QStringLiteral("a b=c;d")};
    // Stores index i under keys[i]. Reading every index back proves that no two keys collide, for
    // example "a/b" and "a%2Fb", or "a" and "A".
    for (qsizetype i = 0; i < keys.size(); ++i) {
        defaults->setString(keys[i], QString::number(i));
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        QCOMPARE(defaults->string(keys[i]), QString::number(i));
    }
    // Removing "a/b" must not remove "a" (index 4) or "a%2Fb" (index 1), so a slash is not treated
    // as a group path.
    defaults->removeValue(QStringLiteral("a/b"));
    QVERIFY(!defaults->value(QStringLiteral("a/b")));
    QCOMPARE(defaults->string(QStringLiteral("a%2Fb")), QStringLiteral("1"));
    QCOMPARE(defaults->string(QStringLiteral("a")), QStringLiteral("4"));
}

void TestUserDefaults::severalValuesAtOnce_data()
{
    typesStayApart_data();
}

void TestUserDefaults::severalValuesAtOnce()
{
    QFETCH(QString, kind);
    const auto defaults = make(kind);
    defaults->setString(QStringLiteral("was text"), QStringLiteral("old"));
    defaults->setString(QStringLiteral("untouched"), QStringLiteral("kept"));
    // The batch changes a type ("was text" becomes data), adds a Boolean, and names "twice" two
    // times. The later pair wins, and keys not in the batch stay as they were.
    defaults->setValues({{QStringLiteral("was text"), QByteArray("now data")},
                         {QStringLiteral("new"), true},
                         {QStringLiteral("twice"), QStringLiteral("first")},
                         {QStringLiteral("twice"), QStringLiteral("last")}});
    QVERIFY(!defaults->string(QStringLiteral("was text")));
    QCOMPARE(defaults->data(QStringLiteral("was text")), QByteArray("now data"));
    QCOMPARE(defaults->boolean(QStringLiteral("new")), true);
    QCOMPARE(defaults->string(QStringLiteral("twice")), QStringLiteral("last"));
    QCOMPARE(defaults->string(QStringLiteral("untouched")), QStringLiteral("kept"));
    // An empty batch leaves the stored values unchanged.
    defaults->setValues({});
    QCOMPARE(defaults->boolean(QStringLiteral("new")), true);
}

void TestUserDefaults::settingsSurviveReopen()
{
    const QString path = m_dir->filePath(QStringLiteral("config/Varrow/com.brimfold.varrow.conf"));
    const QByteArray json = R"({"displayName":"Ada's \/ Mac"})";
    {
        // This block ends before the reopen, so the first instance is destroyed first. Both
        // "config" and "Varrow" are missing folders that the write must create.
        platform::QSettingsUserDefaults defaults(path);
        defaults.setData(QStringLiteral("com.brimfold.varrow.desktop.metadata.v0"), json);
        defaults.setString(QStringLiteral("varrow.home.pinned-components.v1"),
                           QStringLiteral("a,b"));
        defaults.setBoolean(QStringLiteral("varrow.home.component-dashboard-migrated.v1"), true);
        defaults.setString(QStringLiteral("gone"), QStringLiteral("x"));
        defaults.removeValue(QStringLiteral("gone"));
    }
    // The file must exist once the writing instance is gone.
    QVERIFY(QFile::exists(path));

    const platform::QSettingsUserDefaults reopened(path);
    QCOMPARE(reopened.data(QStringLiteral("com.brimfold.varrow.desktop.metadata.v0")), json);
    // After the reopen, data must still read only as data, not as a string.
    QVERIFY(!reopened.string(QStringLiteral("com.brimfold.varrow.desktop.metadata.v0")));
    QCOMPARE(reopened.string(QStringLiteral("varrow.home.pinned-components.v1")),
             QStringLiteral("a,b"));
    QCOMPARE(reopened.boolean(QStringLiteral("varrow.home.component-dashboard-migrated.v1")), true);
    // A key set and then removed before closing is absent from the file.
    QVERIFY(!reopened.value(QStringLiteral("gone")));

    // Two instances on one file see each other's changes.
    platform::QSettingsUserDefaults other(path);
    other.setBoolean(QStringLiteral("varrow.home.component-dashboard-migrated.v1"), false);
    QCOMPARE(reopened.boolean(QStringLiteral("varrow.home.component-dashboard-migrated.v1")),
             false);
}

void TestUserDefaults::filePathNamesTheBuild_data()
{
    QTest::addColumn<std::optional<QString>>("identifier");
    QTest::addColumn<QString>("expected");
    // filePath(base, identifier) is expected to give base/Varrow/<identifier>.conf. A missing or
    // empty identifier falls back to VarrowDesktop.conf.
    QTest::newRow("production") << std::optional<QString>(QStringLiteral("com.brimfold.varrow"))
                                << QStringLiteral("/c/Varrow/com.brimfold.varrow.conf");
    QTest::newRow("preview") << std::optional<QString>(
                                    QStringLiteral("com.brimfold.varrow.preview"))
                             << QStringLiteral("/c/Varrow/com.brimfold.varrow.preview.conf");
    QTest::newRow("unbundled") << std::optional<QString>()
                               << QStringLiteral("/c/Varrow/VarrowDesktop.conf");
    QTest::newRow("empty") << std::optional<QString>(QString())
                           << QStringLiteral("/c/Varrow/VarrowDesktop.conf");
    // Slashes are percent-encoded, so "../../etc/x" becomes "..%2F..%2Fetc%2Fx.conf" inside the
    // Varrow folder.
    QTest::newRow("slash cannot leave the folder")
        << std::optional<QString>(QStringLiteral("../../etc/x"))
        << QStringLiteral("/c/Varrow/..%2F..%2Fetc%2Fx.conf");
}

void TestUserDefaults::filePathNamesTheBuild()
{
    QFETCH(std::optional<QString>, identifier);
    QFETCH(QString, expected);
    QCOMPARE(platform::QSettingsUserDefaults::filePath(QStringLiteral("/c"), identifier), expected);
    // Only the folder prefix under the home directory is checked, since the full name depends on
    // the identifier row.
    QVERIFY(platform::QSettingsUserDefaults::standardFilePath(identifier)
                .startsWith(QDir::homePath() + QStringLiteral("/.config/Varrow/")));
}

void TestUserDefaults::unreadableFileIsReportedAndKept()
{
    const QString path = m_dir->filePath(QStringLiteral("broken.conf"));
    // The contents cannot be parsed as a settings file.
    const QByteArray garbage("[data\nfoo\n=bar\n\xff\xfe");
    test::writeFile(path, garbage);
    platform::QSettingsUserDefaults defaults(path);
    // A read of a broken file must throw with the unreadable kind rather than report the key as
    // absent.
    try {
        defaults.value(QStringLiteral("k"));
        QFAIL("read a broken file");
    } catch (const UserDefaultsError& error) {
        QCOMPARE(error.kind(), UserDefaultsError::Kind::unreadable);
    }
    // A write also throws, and the bytes checked below show the file was not overwritten.
    QVERIFY_THROWS_EXCEPTION(UserDefaultsError,
                             defaults.setString(QStringLiteral("k"), QStringLiteral("v")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);

    // Once the file is mended it reads and writes again.
    test::writeFile(path, "[string]\nk=mended\n");
    QCOMPARE(defaults.string(QStringLiteral("k")), QStringLiteral("mended"));
    defaults.setString(QStringLiteral("k"), QStringLiteral("v"));
    QCOMPARE(platform::QSettingsUserDefaults(path).string(QStringLiteral("k")),
             QStringLiteral("v"));

    // A write that is the first to meet a broken file refuses as well.
    const QString other = m_dir->filePath(QStringLiteral("other.conf"));
    test::writeFile(other, garbage);
    // A new instance whose first call is a write still refuses. The second attempt shows the first
    // one did not rewrite the file.
    QVERIFY_THROWS_EXCEPTION(UserDefaultsError, platform::QSettingsUserDefaults(other).setBoolean(
                                                    QStringLiteral("k"), true));
    QVERIFY_THROWS_EXCEPTION(UserDefaultsError, platform::QSettingsUserDefaults(other).setBoolean(
                                                    QStringLiteral("k"), true));
    QFile otherFile(other);
    QVERIFY(otherFile.open(QIODevice::ReadOnly));
    QCOMPARE(otherFile.readAll(), garbage);

    // A folder where the file should be.
    const QString folder = m_dir->filePath(QStringLiteral("folder.conf"));
    // A folder at the file's path makes reads throw.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY_THROWS_EXCEPTION(UserDefaultsError,
                             platform::QSettingsUserDefaults(folder).value(QStringLiteral("k")));
}

void TestUserDefaults::failedWriteKeepsThePreviousValue()
{
    const QString path = m_dir->filePath(QStringLiteral("Varrow/limited.conf"));
    platform::QSettingsUserDefaults defaults(path);
    defaults.setString(QStringLiteral("kept"), QStringLiteral("old"));
    {
        // 8 bytes is far below the 4096-byte value, so the write fails with EFBIG inside this
        // scope only.
        const FileSizeLimit limit(8);
        try {
            defaults.setData(QStringLiteral("kept"), QByteArray(4096, 'x'));
            QFAIL("a write over the file size limit was reported as kept");
        } catch (const UserDefaultsError& error) {
            QCOMPARE(error.kind(), UserDefaultsError::Kind::unwritable);
        }
        // This process does not go on seeing the change that was never written.
        QCOMPARE(defaults.string(QStringLiteral("kept")), QStringLiteral("old"));
        QVERIFY(!defaults.data(QStringLiteral("kept")));
    }
    QCOMPARE(platform::QSettingsUserDefaults(path).string(QStringLiteral("kept")),
             QStringLiteral("old"));
    // Once the limit is gone, the same write succeeds and persists.
    defaults.setData(QStringLiteral("kept"), QByteArray(4096, 'x'));
    QCOMPARE(platform::QSettingsUserDefaults(path).data(QStringLiteral("kept")),
             QByteArray(4096, 'x'));

    // A folder that cannot be made.
    test::writeFile(m_dir->filePath(QStringLiteral("file")), "x");
    // "file" is a regular file, so the Varrow folder under it cannot be created, and the write
    // must throw.
    platform::QSettingsUserDefaults blocked(m_dir->filePath(QStringLiteral("file/Varrow/x.conf")));
    QVERIFY_THROWS_EXCEPTION(UserDefaultsError, blocked.setBoolean(QStringLiteral("k"), true));
}

void TestUserDefaults::failedWriteOfSeveralKeepsNone()
{
    const QString path = m_dir->filePath(QStringLiteral("Varrow/limited.conf"));
    platform::QSettingsUserDefaults defaults(path);
    defaults.setString(QStringLiteral("a"), QStringLiteral("old"));
    {
        // 16 bytes allows no room for the 4096-byte value. The batch must be applied
        // all-or-nothing, so keys "a" and "c", which would fit alone, are not kept either.
        const FileSizeLimit limit(16);
        QVERIFY_THROWS_EXCEPTION(UserDefaultsError,
                                 defaults.setValues({{QStringLiteral("a"), QStringLiteral("new")},
                                                     {QStringLiteral("b"), QByteArray(4096, 'x')},
                                                     {QStringLiteral("c"), true}}));
        // Neither this process nor the file holds any part of it.
        QCOMPARE(defaults.string(QStringLiteral("a")), QStringLiteral("old"));
        QVERIFY(!defaults.value(QStringLiteral("b")));
        QVERIFY(!defaults.value(QStringLiteral("c")));
    }
    // A new instance reading the file confirms that none of the batch reached disk.
    const platform::QSettingsUserDefaults reopened(path);
    QCOMPARE(reopened.string(QStringLiteral("a")), QStringLiteral("old"));
    QVERIFY(!reopened.value(QStringLiteral("b")));
    QVERIFY(!reopened.value(QStringLiteral("c")));
}

void TestUserDefaults::handEditedEntryOfTheWrongFormReadsAsAbsent()
{
    const QString path = m_dir->filePath(QStringLiteral("edited.conf"));
    // Each group holds values of one type, as the mended file above also shows. Entries the test
    // treats as the wrong form are "not data" under [data] and "yes" under [bool].
    test::writeFile(path, "[data]\nplain=not data\n[bool]\nyes=yes\nno=false\n[string]\ns=text\n");
    // Unlike the unparseable file, entries of the wrong form do not throw. Only those entries read
    // as absent, and valid neighbours still read normally.
    const platform::QSettingsUserDefaults defaults(path);
    QVERIFY(!defaults.value(QStringLiteral("plain")));
    QVERIFY(!defaults.value(QStringLiteral("yes")));
    QCOMPARE(defaults.boolean(QStringLiteral("no")), false);
    QCOMPARE(defaults.string(QStringLiteral("s")), QStringLiteral("text"));
}

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
