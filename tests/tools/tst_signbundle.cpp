/*
 * Runs the varrow-sign-bundle tool as a separate process and checks it from outside: its exit
 * codes, what it prints, the key file it writes and the seal it leaves on a bundle. runTool starts
 * the binary under VARROW_BINARY_DIR and collects its exit code and both output streams into a
 * Run, which each test then inspects. Keys are made by the tool itself in a temporary folder.
 * Signed bundles are checked with FixedVarrowBundleVerifier, trusting only the public key the tool
 * printed. Exit code 0 means done, 1 a refused input and 2 a usage error.
 */
#include "core/update/FixedVarrowBundleVerifier.h"
#include "core/update/VarrowNubelError.h"
#include "support/TestBundles.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace varrow;

namespace {

// One finished run of the tool; exitCode stays -1 when the process did not end normally, such as
// when a signal ended it.
struct Run {
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

Run runTool(const QStringList& arguments)
{
    QProcess process;
    process.start(qEnvironmentVariable("VARROW_BINARY_DIR") + "/tools/varrow-sign-bundle",
                  arguments);
    // Waits at most sixty seconds; both streams are read whole only afterwards.
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

class TestSignBundle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void generatesAndSigns();
    void refusesWhatItCannotUse();
};

void TestSignBundle::generatesAndSigns()
{
    QTemporaryDir dir;
    const QString keyPath = dir.filePath("release.pem");
    const Run generated = runTool({"generate-key", keyPath});
    QCOMPARE(generated.exitCode, 0);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(keyPath).constData(), &status), 0);
    // Only permission bits are compared: owner read and write, nothing for group or others.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    const QByteArray publicKeyHex = generated.standardOutput.trimmed();
    // 64 hex digits are the 32 bytes of the raw Ed25519 public key.
    QCOMPARE(publicKeyHex.size(), 64);
    QCOMPARE(runTool({"public-key", keyPath}).standardOutput.trimmed(), publicKeyHex);
    // Never over an existing key.
    QCOMPARE(runTool({"generate-key", keyPath}).exitCode, 1);

    const QString bundle = dir.filePath("Varrow.app");
    test::makeBundle(bundle);
    const Run signedRun = runTool({"--team", test::testTeamIdentifier, "--key", keyPath, bundle});
    QCOMPARE(signedRun.exitCode, 0);
    FixedVarrowBundleVerifier({test::testTeamIdentifier, {QByteArray::fromHex(publicKeyHex)}})
        .verify(bundle);
    // Signing again replaces the seal.
    test::writeFile(bundle + "/Contents/Resources/late.txt", "late", 0644);
    // The options come in the other order here, so the parser must not depend on their order.
    QCOMPARE(runTool({"--key", keyPath, "--team", test::testTeamIdentifier, bundle}).exitCode, 0);
    FixedVarrowBundleVerifier({test::testTeamIdentifier, {QByteArray::fromHex(publicKeyHex)}})
        .verify(bundle);
}

void TestSignBundle::refusesWhatItCannotUse()
{
    QTemporaryDir dir;
    const QString keyPath = dir.filePath("release.pem");
    QCOMPARE(runTool({"generate-key", keyPath}).exitCode, 0);

    // A bundle with a symbolic link cannot be sealed.
    const QString linked = dir.filePath("linked/Varrow.app");
    test::makeBundle(linked);
    QVERIFY(QFile::link("/etc/hostname", linked + "/Contents/Resources/outside"));
    const Run linkRun = runTool({"--key", keyPath, linked});
    QCOMPARE(linkRun.exitCode, 1);
    QVERIFY(linkRun.standardError.contains("symbolic link"));
    // A refused bundle keeps no partial seal.
    QVERIFY(!QFileInfo::exists(linked + "/Contents/CodeSignature"));

    // Without a bundle identifier there is nothing to seal the bundle as.
    const QString anonymous = dir.filePath("anonymous/Varrow.app");
    test::makeBundle(anonymous);
    test::writeFile(anonymous + "/Contents/Info.plist", "<plist><dict/></plist>", 0644);
    QCOMPARE(runTool({"--key", keyPath, anonymous}).exitCode, 1);

    // A key others can read is not used.
    const QString bundle = dir.filePath("plain/Varrow.app");
    test::makeBundle(bundle);
    // Adding read for others is enough for the key to be refused.
    QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QCOMPARE(runTool({"--key", keyPath, bundle}).exitCode, 1);

    QCOMPARE(runTool({}).exitCode, 2);
    // --key with no value is a usage error (2), not a refusal (1).
    QCOMPARE(runTool({"--key"}).exitCode, 2);
}

QTEST_GUILESS_MAIN(TestSignBundle)
#include "tst_signbundle.moc"
