/*
 * Tests how BuildIdentity::read works out a program's bundle path, bundle identifier and build
 * number from an executable path and a set of BuildDefaults, and checks that it keeps the
 * arguments and environment it is given. Before every test, init gives it a fresh temporary
 * directory. makeBundle then builds a fake application bundle there (Info.plist, main program,
 * helper), and the test reads an identity from a path inside or outside that bundle. The
 * expectations: a program in Contents/MacOS next to a Contents/Info.plist takes the top-level
 * CFBundleIdentifier and string CFBundleVersion; every other path falls back to the defaults; a
 * property list that cannot be read throws PropertyListError. ofCurrentProcess is checked against
 * QCoreApplication.
 */
#include "platform/BuildIdentity.h"
#include "platform/InfoPropertyList.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace varrow;
using platform::BuildDefaults;
using platform::BuildIdentity;

namespace {

// Wraps the given key/value entries in an XML property list header and a top-level dict, so each
// test writes only its entries. Unbalanced entries yield a broken document on purpose, which the
// damaged-file rows rely on.
QByteArray infoPlist(const QByteArray& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           entries + "</dict>\n</plist>\n";
}

// The URL-types array holds a nested CFBundleIdentifier with a different value, so any test
// expecting the top-level identifier shows that only keys directly under the outer dict count.
// LSUIElement adds a non-string value that the reader has to step over.
const QByteArray standardEntries =
    "  <key>CFBundleExecutable</key><string>VarrowDesktop</string>\n"
    "  <key>CFBundleIdentifier</key><string>com.brimfold.varrow</string>\n"
    "  <key>LSUIElement</key><true/>\n"
    "  <key>CFBundleURLTypes</key><array><dict><key>CFBundleIdentifier</key>"
    "<string>nested.must.not.win</string></dict></array>\n"
    "  <key>CFBundleVersion</key><string>4217</string>\n";

// No identifier and build number "7". Every test that passes these defaults and gets "7" back
// shows the bundle supplied no usable version.
const BuildDefaults defaults{std::nullopt, QStringLiteral("7")};

} // namespace

class TestBuildIdentity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void bundledProgramReadsItsInfoPlist();
    void unbundledProgramUsesTheBuildDefaults();
    void whatIsNotABundleMain_data();
    void whatIsNotABundleMain();
    void linkToTheBundledProgramFindsTheBundle();
    void damagedInfoPlistIsAnError_data();
    void damagedInfoPlistIsAnError();
    void missingVersionFallsBackToTheDefault();
    void externalEntitiesAreNeverFetched();
    void argumentsAndEnvironmentAreKeptAsGiven();
    void compiledDefaults();
    void currentProcess();

private:
    // Lays out Name/Contents with Info.plist (mode 0644), MacOS/VarrowDesktop and
    // Helpers/VarrowNubelHelper (both 0755), and returns the bundle's own path, which the tests
    // compare with bundlePath.
    QString makeBundle(const QByteArray& plist, const QString& name = QStringLiteral("Varrow.app"));

    // Replaced in init before each test, so no test sees files left by another; the previous
    // directory is removed when its QTemporaryDir is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestBuildIdentity::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestBuildIdentity::makeBundle(const QByteArray& plist, const QString& name)
{
    const QString bundle = m_dir->filePath(name);
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/Helpers"));
    test::writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plist, 0644);
    test::writeFile(bundle + QStringLiteral("/Contents/MacOS/VarrowDesktop"), "#!/bin/sh\n", 0755);
    test::writeFile(bundle + QStringLiteral("/Contents/Helpers/VarrowNubelHelper"), "#!/bin/sh\n",
                    0755);
    return bundle;
}

void TestBuildIdentity::bundledProgramReadsItsInfoPlist()
{
    const QString bundle = makeBundle(infoPlist(standardEntries));
    // These defaults carry their own identifier and version, and both are expected to lose to the
    // plist: identifier from the top-level key, build number "4217" rather than "7".
    const BuildIdentity identity =
        BuildIdentity::read(bundle + QStringLiteral("/Contents/MacOS/VarrowDesktop"), {}, {},
                            {QStringLiteral("com.example.fallback"), QStringLiteral("7")});
    QCOMPARE(identity.bundlePath, std::optional<QString>(bundle));
    QCOMPARE(identity.bundleIdentifier,
             std::optional<QString>(QStringLiteral("com.brimfold.varrow")));
    QCOMPARE(identity.buildNumber, QStringLiteral("4217"));
}

void TestBuildIdentity::unbundledProgramUsesTheBuildDefaults()
{
    // A program with no Contents/Info.plist around it counts as unbundled.
    test::writeFile(m_dir->filePath(QStringLiteral("VarrowDesktop")), "x", 0755);
    const QString program = m_dir->filePath(QStringLiteral("VarrowDesktop"));

    const BuildIdentity plain = BuildIdentity::read(program, {}, {}, defaults);
    QVERIFY(!plain.bundlePath);
    QVERIFY(!plain.bundleIdentifier);
    QCOMPARE(plain.buildNumber, QStringLiteral("7"));

    // With an unbundled program the identifier in the defaults is taken over as the bundle
    // identifier, unlike the bundled case below where a plist without one yields none.
    const BuildIdentity preview = BuildIdentity::read(
        program, {}, {}, {QStringLiteral("com.brimfold.varrow.preview"), QStringLiteral("9")});
    QCOMPARE(preview.bundleIdentifier,
             std::optional<QString>(QStringLiteral("com.brimfold.varrow.preview")));
    QCOMPARE(preview.buildNumber, QStringLiteral("9"));
}

// Three paths that look partly like a bundle's main program: an executable under Contents/Helpers
// rather than Contents/MacOS, a MacOS folder whose parent is not named Contents, and a Contents
// folder that has no Info.plist.
void TestBuildIdentity::whatIsNotABundleMain_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("helper inside the bundle")
        << QStringLiteral("Varrow.app/Contents/Helpers/VarrowNubelHelper");
    QTest::newRow("MacOS without Contents") << QStringLiteral("Other/MacOS/VarrowDesktop");
    QTest::newRow("Contents without Info.plist")
        << QStringLiteral("Bare.app/Contents/MacOS/VarrowDesktop");
}

void TestBuildIdentity::whatIsNotABundleMain()
{
    QFETCH(QString, relative);
    makeBundle(infoPlist(standardEntries));
    const QString path = m_dir->filePath(relative);
    // Creates whatever folders the row's path needs; the file is written only when absent, so the
    // helper row keeps the helper that makeBundle made.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QFile::exists(path)) {
        test::writeFile(path, "x", 0755);
    }
    const BuildIdentity identity = BuildIdentity::read(path, {}, {}, defaults);
    QVERIFY(!identity.bundlePath);
    QVERIFY(!identity.bundleIdentifier);
    QCOMPARE(identity.buildNumber, QStringLiteral("7"));
}

void TestBuildIdentity::linkToTheBundledProgramFindsTheBundle()
{
    const QString bundle = makeBundle(infoPlist(standardEntries));
    const QString link = m_dir->filePath(QStringLiteral("varrow"));
    // The link lives outside the bundle, so finding the bundle shows the path is resolved to its
    // target before the layout is checked.
    QVERIFY(QFile::link(bundle + QStringLiteral("/Contents/MacOS/VarrowDesktop"), link));
    const BuildIdentity identity = BuildIdentity::read(link, {}, {}, defaults);
    QCOMPARE(identity.bundlePath, std::optional<QString>(bundle));
    QCOMPARE(identity.bundleIdentifier,
             std::optional<QString>(QStringLiteral("com.brimfold.varrow")));
}

// Every row must make read throw rather than fall back to the defaults, because the Info.plist is
// there but unreadable.
void TestBuildIdentity::damagedInfoPlistIsAnError_data()
{
    QTest::addColumn<QByteArray>("plist");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not XML") << QByteArray("CFBundleIdentifier = com.brimfold.varrow;");
    // The first 200 bytes of a valid file, cut off inside the document.
    QTest::newRow("truncated") << infoPlist(standardEntries).left(200);
    QTest::newRow("binary property list") << QByteArray("bplist00\xd1\x01\x02", 11);
    // Well-formed, but the top-level value is an array, not a dict.
    QTest::newRow("array at the top") << QByteArray("<plist version=\"1.0\"><array/></plist>");
    QTest::newRow("value without key") << infoPlist("<string>x</string>");
    QTest::newRow("key without value") << infoPlist("<key>CFBundleIdentifier</key>");
    // The entries are otherwise well formed, so the refusal here comes from the file's size of
    // just over 2 MiB alone.
    QTest::newRow("too large") << infoPlist("<key>Pad</key><string>" +
                                            QByteArray(2 * 1024 * 1024, 'x') + "</string>");
}

void TestBuildIdentity::damagedInfoPlistIsAnError()
{
    QFETCH(QByteArray, plist);
    const QString bundle = makeBundle(plist);
    QVERIFY_THROWS_EXCEPTION(
        platform::PropertyListError,
        BuildIdentity::read(bundle + QStringLiteral("/Contents/MacOS/VarrowDesktop"), {}, {},
                            defaults));
}

void TestBuildIdentity::missingVersionFallsBackToTheDefault()
{
    // CFBundleVersion is an integer here, not a string, so it is treated as absent and the build
    // number comes from the defaults ("7"), while the identifier is still read.
    const QString bundle =
        makeBundle(infoPlist("<key>CFBundleIdentifier</key><string>com.example.other</string>"
                             "<key>CFBundleVersion</key><integer>12</integer>"));
    const BuildIdentity identity = BuildIdentity::read(
        bundle + QStringLiteral("/Contents/MacOS/VarrowDesktop"), {}, {}, defaults);
    QCOMPARE(identity.bundleIdentifier,
             std::optional<QString>(QStringLiteral("com.example.other")));
    QCOMPARE(identity.buildNumber, QStringLiteral("7"));

    // A bundle without an identifier has none, whatever the build defaults say.
    const QString anonymous = makeBundle(infoPlist("<key>CFBundleVersion</key><string>5</string>"),
                                         QStringLiteral("Anonymous.app"));
    // Defaults with an identifier, yet the result has none: a bundle's identity comes only from
    // its plist, whereas its string version "5" wins over the default "7".
    const BuildIdentity unnamed =
        BuildIdentity::read(anonymous + QStringLiteral("/Contents/MacOS/VarrowDesktop"), {}, {},
                            {QStringLiteral("com.brimfold.varrow.preview"), QStringLiteral("7")});
    QVERIFY(!unnamed.bundleIdentifier);
    QCOMPARE(unnamed.buildNumber, QStringLiteral("5"));
}

void TestBuildIdentity::externalEntitiesAreNeverFetched()
{
    // The file the entity points to; its contents must never show up in the result.
    const QString secret = m_dir->filePath(QStringLiteral("secret"));
    test::writeFile(secret, "leaked");
    // An internal DTD declares an external entity naming that file. The expected "ab" shows the
    // reference &x; expands to nothing and the file is never read.
    const QString bundle = makeBundle(
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" + secret.toUtf8() +
        "\">]><plist><dict><key>CFBundleIdentifier</key><string>a&x;b</string></dict></plist>");
    const BuildIdentity identity = BuildIdentity::read(
        bundle + QStringLiteral("/Contents/MacOS/VarrowDesktop"), {}, {}, defaults);
    QCOMPARE(identity.bundleIdentifier, std::optional<QString>(QStringLiteral("ab")));
}

void TestBuildIdentity::argumentsAndEnvironmentAreKeptAsGiven()
{
    const QStringList arguments = {QStringLiteral("/opt/VarrowDesktop"),
                                   QStringLiteral("--support-settings")};
    const QMap<QString, QString> environment = {
        {QStringLiteral("VARROW_UI_PREVIEW"), QStringLiteral("signed-out")}};
    // The path does not exist; read still returns an identity with that path kept as given, and
    // finds no bundle.
    const BuildIdentity identity = BuildIdentity::read(m_dir->filePath(QStringLiteral("nowhere")),
                                                       arguments, environment, defaults);
    QCOMPARE(identity.arguments, arguments);
    QCOMPARE(identity.environment, environment);
    QCOMPARE(identity.executablePath, m_dir->filePath(QStringLiteral("nowhere")));
}

void TestBuildIdentity::compiledDefaults()
{
    // The defaults compiled into the program always have a build number, and an identifier is
    // either absent or non-empty.
    const BuildDefaults compiled = BuildDefaults::compiled();
    QVERIFY(!compiled.buildNumber.isEmpty());
    QVERIFY(!compiled.bundleIdentifier || !compiled.bundleIdentifier->isEmpty());
}

void TestBuildIdentity::currentProcess()
{
    // Set before reading, so the identity's environment snapshot has to include it.
    qputenv("VARROW_IDENTITY_PROBE", "1");
    const BuildIdentity identity = BuildIdentity::ofCurrentProcess();
    QCOMPARE(identity.executablePath, QCoreApplication::applicationFilePath());
    QCOMPARE(identity.arguments, QCoreApplication::arguments());
    QCOMPARE(identity.environment.value(QStringLiteral("VARROW_IDENTITY_PROBE")),
             QStringLiteral("1"));
    // The test binary is not inside a bundle, so its identifier is whatever the compiled defaults
    // hold.
    QVERIFY(!identity.bundlePath);
    QCOMPARE(identity.bundleIdentifier, BuildDefaults::compiled().bundleIdentifier);
}

QTEST_GUILESS_MAIN(TestBuildIdentity)
#include "tst_buildidentity.moc"
