/*
 * Tests FixedVarrowBundleVerifier against bundles built and changed on disk. Each verifies_data
 * row names one change. verifies builds a fresh bundle, applies the part of the change that must
 * come before sealing, seals it or leaves it unsigned, applies the rest, then calls verify and
 * compares the thrown kind and status with the row. Every bundle lives in its own numbered folder
 * under one QTemporaryDir that exists for the whole test case, so no row sees another row's
 * leftovers. Further tests cover locations that are not bundles, which failure is reported first,
 * and what a seal's manifest names.
 */
#include "core/update/FixedVarrowBundleVerifier.h"
#include "core/update/VarrowNubelError.h"
#include "platform/BundleCodeSignature.h"
#include "support/TestBundles.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace varrow;
using Kind = VarrowNubelError::Kind;

namespace {

// The team identifier that both the verifier's requirement and the normal seals use; a seal made
// under any other identifier must fail.
QString teamKeyOwner()
{
    return QString::fromLatin1(test::testTeamIdentifier);
}

// Appends bytes to an existing file without reading it. Used to change the sealed manifest by one
// trailing space.
void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(bytes);
}

} // namespace

class TestBundleVerifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void verifies_data();
    void verifies();
    void locationsThatAreNoBundle_data();
    void locationsThatAreNoBundle();
    void signatureCheckedBeforeIdentifier();
    void sealedBySigningToolForm();

private:
    // A fresh key pair is generated for each test object, so no signature from another run can
    // match. Only this key's public half is trusted by verifier().
    crypto::Ed25519PrivateKey m_teamKey = crypto::Ed25519PrivateKey::generate();
    // Signs with the right team identifier but an untrusted key, for the "other key" row.
    crypto::Ed25519PrivateKey m_otherKey = crypto::Ed25519PrivateKey::generate();
    QTemporaryDir m_dir;
    // Numbers the bundle folders; only freshBundlePath changes it.
    int m_counter = 0;

    // Built anew for each call from the fixed team identifier and a single trusted public key.
    FixedVarrowBundleVerifier verifier() const
    {
        return FixedVarrowBundleVerifier({teamKeyOwner(), {m_teamKey.publicKey()}});
    }
    QString freshBundlePath()
    {
        // Pre-increments, so the first call gives b1/Varrow.app and the second gives
        // b2/Varrow.app. The bundle keeps the same name while its folder differs.
        return m_dir.filePath(QStringLiteral("b%1/Varrow.app").arg(++m_counter));
    }
};

void TestBundleVerifier::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestBundleVerifier::verifies_data()
{
    QTest::addColumn<QString>("change");
    // -1 means verify must return normally. status is compared only when an error is thrown, and
    // it is 0 for kinds that carry no signature status.
    QTest::addColumn<int>("kind"); // -1: passes
    QTest::addColumn<int>("status");

    // The status numbers below are compared exactly as listed. Rows that fail the same way share
    // one number, for example every content change expects -67054.
    const int signature = int(Kind::signatureInvalid);
    QTest::newRow("intact") << "none" << -1 << 0;
    QTest::newRow("unsigned") << "unsigned" << signature << -67062;
    QTest::newRow("manifest without signature") << "no signature file" << signature << -67062;
    QTest::newRow("changed byte") << "changed byte" << signature << -67054;
    QTest::newRow("added file") << "added file" << signature << -67054;
    QTest::newRow("added file at the root") << "added root file" << signature << -67054;
    QTest::newRow("added file in the seal") << "added seal file" << signature << -67054;
    QTest::newRow("removed file") << "removed file" << signature << -67054;
    QTest::newRow("symbolic link") << "symbolic link" << signature << -67054;
    QTest::newRow("executable bit added") << "chmod" << signature << -67054;
    QTest::newRow("manifest changed") << "manifest changed" << signature << -67061;
    QTest::newRow("signature damaged") << "signature damaged" << signature << -67061;
    QTest::newRow("another team's key") << "other key" << signature << -67050;
    QTest::newRow("another team identifier") << "other team" << signature << -67050;
    // A wrong identifier written into the bundle layout is reported as notVarrowBundle with status
    // 0, not as a signature failure.
    QTest::newRow("wrong bundle identifier")
        << "wrong identifier" << int(Kind::notVarrowBundle) << 0;
    QTest::newRow("seal names another identifier")
        << "sealed identifier" << int(Kind::notVarrowBundle) << 0;
    QTest::newRow("missing main executable")
        << "no executable" << int(Kind::missingExecutable) << 0;
    QTest::newRow("main executable not executable")
        << "executable not executable" << int(Kind::missingExecutable) << 0;
    QTest::newRow("missing helper") << "no helper" << int(Kind::missingNubelHelper) << 0;
}

// The order matters: layout changes are made before sealing so that the seal covers them, and
// content changes are made after sealing so that the seal no longer matches.
void TestBundleVerifier::verifies()
{
    QFETCH(QString, change);
    QFETCH(int, kind);
    QFETCH(int, status);

    const QString bundle = freshBundlePath();
    const QString contents = bundle + QStringLiteral("/Contents");
    test::TestBundle layout;
    // Only these two changes are made through the layout that makeBundle receives; every other row
    // starts from the default layout.
    if (change == QLatin1String("wrong identifier")) {
        layout.bundleIdentifier = QStringLiteral("com.brimfold.other");
    } else if (change == QLatin1String("no helper")) {
        layout.withHelper = false;
    }
    test::makeBundle(bundle, layout);
    if (change == QLatin1String("no executable")) {
        QVERIFY(QFile::remove(contents + QStringLiteral("/MacOS/VarrowDesktop")));
    } else if (change == QLatin1String("executable not executable")) {
        // Mode 0644 clears every execute bit, so the main executable exists but cannot run. The
        // row expects missingExecutable, not a signature failure.
        QVERIFY(::chmod(QFile::encodeName(contents + "/MacOS/VarrowDesktop").constData(), 0644) ==
                0);
    }

    if (change == QLatin1String("other key")) {
        // The right team identifier with a key the verifier does not trust. The row expects the
        // same status as "other team".
        test::sealBundle(bundle, m_otherKey, teamKeyOwner(), layout.bundleIdentifier);
    } else if (change == QLatin1String("other team")) {
        test::sealBundle(bundle, m_teamKey, QStringLiteral("OTHERTEAM9"), layout.bundleIdentifier);
    } else if (change == QLatin1String("sealed identifier")) {
        // The files carry the right identifier, but the seal names another one. This is reported
        // as notVarrowBundle.
        test::sealBundle(bundle, m_teamKey, teamKeyOwner(), QStringLiteral("com.brimfold.other"));
    } else if (change != QLatin1String("unsigned")) {
        test::sealBundle(bundle, m_teamKey, teamKeyOwner(), layout.bundleIdentifier);
    }

    const QString seal = contents + QStringLiteral("/CodeSignature");
    if (change == QLatin1String("no signature file")) {
        QVERIFY(QFile::remove(seal + QStringLiteral("/manifest.sig")));
    } else if (change == QLatin1String("changed byte")) {
        const QString path = contents + QStringLiteral("/Resources/brand.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // Flipping the lowest bit of the first byte keeps the file's size and changes its content.
        // The seek back to 0 makes the write replace the bytes in place instead of appending them.
        bytes[0] = char(bytes[0] ^ 1);
        file.seek(0);
        file.write(bytes);
    } else if (change == QLatin1String("added file")) {
        test::writeFile(contents + QStringLiteral("/Resources/extra.txt"), "extra", 0644);
    } else if (change == QLatin1String("added root file")) {
        test::writeFile(bundle + QStringLiteral("/README"), "extra", 0644);
    } else if (change == QLatin1String("added seal file")) {
        test::writeFile(seal + QStringLiteral("/notes"), "extra", 0644);
    } else if (change == QLatin1String("removed file")) {
        QVERIFY(QFile::remove(contents + QStringLiteral("/Resources/brand.txt")));
    } else if (change == QLatin1String("symbolic link")) {
        // A relative link next to the real file. The row expects the verifier to refuse it, even
        // though it points inside the bundle.
        QVERIFY(QFile::link(QStringLiteral("brand.txt"), contents + "/Resources/alias.txt"));
    } else if (change == QLatin1String("chmod")) {
        // Only the mode changes, from plain to executable. The row expects a signature failure, so
        // file modes count as part of what is sealed.
        QVERIFY(::chmod(QFile::encodeName(contents + "/Resources/brand.txt").constData(), 0755) ==
                0);
    } else if (change == QLatin1String("manifest changed")) {
        // A single added space is enough to change the manifest. The row expects the status of a
        // broken signature, not of a changed file.
        append(seal + QStringLiteral("/manifest.json"), " ");
    } else if (change == QLatin1String("signature damaged")) {
        QFile file(seal + QStringLiteral("/manifest.sig"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // Flips one bit of byte 10 and keeps the length, so the signature file still exists but no
        // longer verifies.
        bytes[10] = char(bytes[10] ^ 0x40);
        file.seek(0);
        file.write(bytes);
    }

    // A row expecting success fails at the QCOMPARE if verify returns normally while kind is not
    // -1. If verify throws, the kind and status must both match the row.
    try {
        verifier().verify(bundle);
        QCOMPARE(kind, -1);
    } catch (const VarrowNubelError& error) {
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(error.status(), status);
    }
}

// The location is handed to verify exactly as given, so the URL and relative path rows are never
// resolved against the working directory.
void TestBundleVerifier::locationsThatAreNoBundle_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("kind");
    QTest::newRow("web URL") << "https://example.com/Varrow.app" << int(Kind::notVarrowBundle);
    QTest::newRow("relative path") << "Varrow.app" << int(Kind::notVarrowBundle);
    // A path that does not exist and a path to a regular file are both invalidStagedBundle. A URL
    // or a relative path is notVarrowBundle.
    QTest::newRow("nothing there") << "/nonexistent/Varrow.app" << int(Kind::invalidStagedBundle);
    QTest::newRow("regular file") << "FILE" << int(Kind::invalidStagedBundle);
}

void TestBundleVerifier::locationsThatAreNoBundle()
{
    QFETCH(QString, location);
    QFETCH(int, kind);
    // The "FILE" placeholder becomes a real regular file inside the temporary folder, created when
    // the row runs.
    if (location == QLatin1String("FILE")) {
        location = m_dir.filePath(QStringLiteral("plain-file"));
        test::writeFile(location, "x", 0644);
    }
    try {
        verifier().verify(location);
        QFAIL("verified");
    } catch (const VarrowNubelError& error) {
        QCOMPARE(int(error.kind()), kind);
    }
}

void TestBundleVerifier::signatureCheckedBeforeIdentifier()
{
    // A bundle of another product that is also unsigned reports the signature first.
    const QString bundle = freshBundlePath();
    test::TestBundle layout;
    layout.bundleIdentifier = QStringLiteral("com.example.other");
    test::makeBundle(bundle, layout);
    try {
        verifier().verify(bundle);
        QFAIL("verified");
    } catch (const VarrowNubelError& error) {
        // The other bundle identifier would give notVarrowBundle. Expecting signatureInvalid with
        // the unsigned status shows that the signature is checked first.
        QCOMPARE(error.kind(), Kind::signatureInvalid);
        QCOMPARE(error.description().value(),
                 QStringLiteral("Varrow bundle signature validation failed (status -67062)."));
    }
}

// Signs through the helper that matches the signing tool's output, then checks both that path
// spellings are cleaned before checking and what the manifest lists.
void TestBundleVerifier::sealedBySigningToolForm()
{
    // The path given with "." and ".." components is standardised first.
    const QString bundle = freshBundlePath();
    test::makeSignedBundle(bundle, m_teamKey);
    // No folder x exists beside the bundle, so resolving "x/.." component by component on disk
    // would fail. Verification passing means the "." and ".." parts are cleaned from the path
    // text.
    const QString detour = QFileInfo(bundle).path() + QStringLiteral("/./x/../Varrow.app");
    verifier().verify(detour);

    // The seal names every file under Contents/ but the seal itself.
    QFile manifest(bundle + QStringLiteral("/Contents/CodeSignature/manifest.json"));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    const QByteArray text = manifest.readAll();
    QVERIFY(text.contains("\"MacOS/VarrowDesktop\""));
    QVERIFY(text.contains("\"Helpers/VarrowNubelHelper\""));
    // No entry mentions CodeSignature, so the seal lists neither itself nor the signature file.
    QVERIFY(!text.contains("CodeSignature"));
}

QTEST_GUILESS_MAIN(TestBundleVerifier)
#include "tst_bundleverifier.moc"
