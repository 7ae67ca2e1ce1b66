/*
 * Drives the built Nubel helper program as a child process against a fresh temporary home for each
 * test, checking its exit code, its one-line outputs and the files it leaves behind.
 * prepareTransaction seeds that home with a signed predecessor (build 7) at the destination, a
 * signed staged candidate (build 8) and the runner's drain record. The tests then call the
 * helper's verbs in the order an update uses them: verify, install and health, then finalize,
 * rollback or abort-restart. VarrowInstallationPaths is built from the same HOME the helper
 * receives, so the test finds the destination, journal and bundle folders the helper uses. Data
 * rows vary the command line, and where ~/Applications and HOME lie across links and file systems.
 */
#include "base/Ed25519.h"
#include "base/Json.h"
#include "core/update/VarrowBundleFileSteps.h"
#include "core/update/VarrowInstallationPaths.h"
#include "core/update/VarrowNubelTrust.h"
#include "platform/ProcessRunner.h"
#include "support/TestBundles.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varrow;

namespace {

// The accepted shape of a transaction identifier: the nubel_ prefix, then lowercase hexadecimal
// groups joined by hyphens. refusedCommandLines_data varies each part of this shape.
const QString transactionID = QStringLiteral("nubel_0123abcd-0123-4567-89ab-cdef01234567");
// Build of the predecessor that every prepared transaction puts at the destination. Install and
// rollback must name it as the installed build.
constexpr qint64 installed = 7;
// Build of the staged candidate. After a successful install, the destination's brand file reads
// "build 8".
constexpr qint64 candidate = 8;

// The single line the helper writes to standard error on every failure shown here, whatever the
// cause, with nothing on standard output.
const QByteArray failureLine = "Varrow Nubel helper operation failed.\n";
// One success line per verb, written to standard output. The tests compare each line whole,
// trailing line feed included.
const QByteArray verifiedLine =
    "Varrow staged bundle verified and unregistered from LaunchServices.\n";
const QByteArray installedLine = "Varrow bundle installed at the fixed per-user destination.\n";
const QByteArray healthyLine = "Varrow fixed health check passed.\n";
const QByteArray finalizedLine = "Varrow fixed bundle transaction finalized.\n";
const QByteArray rolledBackLine = "Varrow fixed rollback completed.\n";
const QByteArray restoredLine = "Varrow fixed restart recovery restored its predecessor.\n";

// Returns the whole file, or an empty array when the file cannot be opened. A missing file
// therefore makes the callers' comparisons fail instead of stopping the test.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What TestBundles writes into a resource of each bundle: "build N".
QByteArray bundleBuild(const QString& bundle)
{
    // trimmed drops the white space around the text, so the result compares equal to, for example,
    // "build 8".
    return contentOf(bundle + QStringLiteral("/Contents/Resources/brand.txt")).trimmed();
}

} // namespace

// Each test gets a new temporary home in init. The helper runs against that home as a separate
// process, so its state passes between steps only through the files it leaves there.
class TestNubelHelper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void refusedCommandLines_data();
    void refusedCommandLines();
    void acceptedOperandsReachTheInstaller_data();
    void acceptedOperandsReachTheInstaller();
    void verifyInstallHealthAndFinalize_data();
    void verifyInstallHealthAndFinalize();
    void failedHealthCheckRolledBack_data();
    void failedHealthCheckRolledBack();
    void abortRestartWaitsForTheRunningApplication_data();
    void abortRestartWaitsForTheRunningApplication();
    void refusedInstallWritesNothing_data();
    void refusedInstallWritesNothing();
    void installedAppWithNamesThatAreNotText_data();
    void installedAppWithNamesThatAreNotText();

private:
    platform::ProcessResult helper(const QStringList& arguments) const;
    QStringList homeEntries() const;
    QString journalPhase() const;
    // Seals the bundle with the build's signing key, as the build seals its own bundle.
    // With `realHelper` the bundle carries this build's helper program, as a release does.
    void makeSignedBundle(const QString& path, const test::TestBundle& bundle,
                          bool realHelper = false);
    // The predecessor installed at the destination, the candidate staged for the transaction and
    // the runner's drain record for it.
    void prepareTransaction(const test::TestBundle& candidateBundle, bool realHelper = false);
    // The rows of a test run where ~/Applications lies beside the update folder, on a file system
    // mounted there, or as a link to a folder on another file system.
    static void layoutRows();
    // Places ~/Applications as the row says; why it cannot be made here, if it cannot.
    std::optional<QString> placeApplicationsFolder();

    // Set only when the build's trust accepts the key the build signs with. makeSignedBundle seals
    // with this key.
    std::optional<crypto::Ed25519PrivateKey> m_signingKey;
    // The real home folder. homeEntries, cleanup and the raw-name checks use its own path even
    // when HOME names a link.
    std::unique_ptr<QTemporaryDir> m_home;
    // The HOME the helper is given: the home itself, or a link to it.
    QString m_homePath;
    // Used only by the "linked home" layout, where it holds the link that HOME names. It is reset
    // in cleanup after the home is removed.
    std::unique_ptr<QTemporaryDir> m_homeLinkFolder;
    // Derived from m_homePath, just as the helper derives its paths from HOME, so both name the
    // same files. It is emplaced again when HOME becomes a link.
    std::optional<VarrowInstallationPaths> m_paths;
    // Set by placeApplicationsFolder for the layouts other than "linked home". Reset first in
    // cleanup.
    std::unique_ptr<test::FolderOnAnotherFileSystem> m_applicationsElsewhere;
};

void TestNubelHelper::initTestCase()
{
    // The key path is fixed at build time, like the helper's own path.
    QFile keyFile(QStringLiteral(VARROW_BUNDLE_SIGNING_KEY_FILE));
    QVERIFY2(keyFile.open(QIODevice::ReadOnly), qPrintable(keyFile.fileName()));
    crypto::Ed25519PrivateKey key = crypto::Ed25519PrivateKey::fromPem(keyFile.readAll());
    // A build whose trust lists other keys than the one it signs with cannot make bundles its
    // own helper accepts; the transaction tests are skipped there.
    if (VarrowNubelTrust::trustedReleaseKeys().contains(key.publicKey())) {
        m_signingKey.emplace(std::move(key));
    }
}

void TestNubelHelper::init()
{
    // A fresh folder per test, so homeEntries and the tree listings see only what this test and
    // the helper did.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_homePath = m_home->path();
    m_paths.emplace(m_homePath);
}

void TestNubelHelper::cleanup()
{
    // Unmounted first, whatever the test did: the home can then be removed.
    m_applicationsElsewhere.reset();
    // By raw names: QTemporaryDir cannot remove a name that is not UTF-8.
    bundlesteps::removeIfExists(m_home->path());
    // The folder holding the HOME link is removed last, and the link goes with it.
    m_homeLinkFolder.reset();
}

platform::ProcessResult TestNubelHelper::helper(const QStringList& arguments) const
{
    platform::ProcessRequest request;
    // The program under test is the helper the build produced, named by a build-time path.
    request.program = QStringLiteral(VARROW_NUBEL_HELPER);
    request.arguments = arguments;
    const QString& home = m_homePath;
    // HOME names the test home or its link. The XDG folders are placed under it as well, so
    // nothing the helper resolves from these variables lies outside the test home.
    request.environment = {
        {QStringLiteral("HOME"), home},
        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
        {QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")},
        {QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share")},
        {QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config")},
    };
    // Sanitizer settings of the test run are added to the list only when set, so an instrumented
    // helper runs with the same options.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name)) {
            request.environment.append({QString::fromLatin1(name), qEnvironmentVariable(name)});
        }
    }
    request.captureStandardError = true;
    // Only so that a hanging helper fails the test instead of blocking it.
    request.timeLimit = std::chrono::minutes(2);
    const platform::ProcessResult result = platform::runProcess(request);
    // A failed start or a timeout only produces a warning here. The result still goes back, and
    // the caller's comparisons report the failure.
    if (!result.started || result.timedOut) {
        qWarning("the helper did not start or did not end");
    }
    return result;
}

QStringList TestNubelHelper::homeEntries() const
{
    // Lists hidden and system entries too, so a dot folder such as .local created by the helper is
    // seen.
    return QDir(m_home->path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString TestNubelHelper::journalPhase() const
{
    // The journal's phase field. The tests expect "active" after install, "finalized" after
    // finalize, and "rolled_back" after rollback or a successful abort-restart.
    const QJsonObject journal = json::parseObject(contentOf(m_paths->installJournalURL));
    return journal.value(QStringLiteral("phase")).toString();
}

void TestNubelHelper::makeSignedBundle(const QString& path, const test::TestBundle& bundle,
                                       bool realHelper)
{
    QVERIFY(m_signingKey);
    // makeBundle places its own helper program in the bundle. With realHelper, that program is
    // swapped for the built one below.
    test::makeBundle(path, bundle);
    if (realHelper) {
        const QString helperPath = path + QStringLiteral("/Contents/Helpers/VarrowNubelHelper");
        // QFile::copy does not overwrite an existing file, so the placed helper is removed first.
        QVERIFY(QFile::remove(helperPath));
        QVERIFY(QFile::copy(QStringLiteral(VARROW_NUBEL_HELPER), helperPath));
    }
    // Sealing comes last, so the seal also covers the swapped-in helper.
    test::sealBundle(path, *m_signingKey, VarrowNubelTrust::developerIDTeam(),
                     bundle.bundleIdentifier);
}

void TestNubelHelper::prepareTransaction(const test::TestBundle& candidateBundle, bool realHelper)
{
    test::TestBundle predecessor;
    predecessor.build = installed;
    // The predecessor is always made with the helper that makeBundle places, never with the real
    // one.
    makeSignedBundle(m_paths->destinationBundleURL, predecessor);
    // A QVERIFY inside makeSignedBundle returns only from that function. This check stops the
    // preparation as well, and the callers check again for the same reason.
    if (QTest::currentTestFailed()) {
        return;
    }
    makeSignedBundle(m_paths->stagedCandidatePath(transactionID), candidateBundle, realHelper);

    // The runner has drained for this transaction: the successor intent may be seeded.
    const QString runner = m_paths->runnerStateDirectoryURL;
    QVERIFY(QDir().mkpath(runner));
    // Owner-only permissions: read, write and search for the owner alone.
    QVERIFY(QFile::setPermissions(runner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The drain record carries this test's transaction identifier, which ties the drain to the
    // transaction the tests then run.
    const QByteArray drain = R"({"begunAt":"2026-03-04T05:05:00.123Z","planDigest":")" +
                             QByteArray(64, 'a') + R"(","transactionId":")" +
                             transactionID.toUtf8() +
                             R"(","type":"varrow.update-drain-binding.v1"})";
    // Written with mode 0600, so only the owner can read and write it.
    test::writeFile(runner + QStringLiteral("/update-drain.json"), drain, 0600);
}

void TestNubelHelper::refusedCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");

    // An absolute path that never needs to exist. These rows are refused before any file is looked
    // at.
    const QString staged = QStringLiteral("/tmp/staging/Varrow.app");
    const QString id = transactionID;
    const auto row = [](const char* name, const QStringList& arguments) {
        QTest::newRow(name) << arguments;
    };

    // Shapes: the operand count selects the verb.
    row("no command", {});
    // The accepted rows show the expected counts: verify takes one operand, install four, health
    // and finalize two, rollback and abort-restart three. Each row here is off by an operand or
    // uses a wrong verb.
    row("verify without operand", {QStringLiteral("verify")});
    row("verify with two operands", {QStringLiteral("verify"), staged, staged});
    row("install with three operands",
        {QStringLiteral("install"), staged, id, QStringLiteral("7")});
    row("install with five operands", {QStringLiteral("install"), staged, id, QStringLiteral("7"),
                                       QStringLiteral("8"), QStringLiteral("9")});
    row("health with one operand", {QStringLiteral("health"), id});
    row("finalize with three operands",
        {QStringLiteral("finalize"), id, QStringLiteral("7"), QStringLiteral("8")});
    row("rollback with two operands", {QStringLiteral("rollback"), id, QStringLiteral("8")});
    row("abort-restart with four operands",
        {QStringLiteral("abort-restart"), id, QStringLiteral("7"), QStringLiteral("8"),
         QStringLiteral("9")});
    // This is the right operand count for rollback but the wrong verb, so the count alone does not
    // decide.
    row("health shaped like rollback",
        {QStringLiteral("health"), id, QStringLiteral("7"), QStringLiteral("8")});
    row("unknown verb", {QStringLiteral("remove"), id, QStringLiteral("8")});
    // Verbs match exactly. There is no case folding and no trimming, and an empty string is no
    // verb.
    row("verb in capitals", {QStringLiteral("Verify"), staged});
    row("verb with a trailing line feed", {QStringLiteral("health\n"), id, QStringLiteral("8")});
    row("empty verb", {QString(), id, QStringLiteral("8")});

    // Staged bundle paths.
    row("relative path", {QStringLiteral("verify"), QStringLiteral("staging/Varrow.app")});
    row("empty path", {QStringLiteral("verify"), QString()});
    // Every operand is wrong here, yet the refusal is the same single line.
    row("relative path before a bad transaction",
        {QStringLiteral("install"), QStringLiteral("Varrow.app"), QStringLiteral("NUBEL"),
         QStringLiteral("0"), QStringLiteral("0")});

    // Transaction identifiers.
    const auto transactionRow = [&](const char* name, const QString& transaction) {
        QTest::newRow(name) << QStringList{QStringLiteral("health"), transaction,
                                           QStringLiteral("8")};
    };
    transactionRow("transaction in upper case",
                   QStringLiteral("nubel_0123ABCD-0123-4567-89AB-CDEF01234567"));
    transactionRow("transaction with a trailing line feed", id + QLatin1Char('\n'));
    transactionRow("transaction with a leading space", QLatin1Char(' ') + id);
    // chopped(1) drops the last character, and the row below appends a 0. Each therefore misses
    // the accepted length by one.
    transactionRow("transaction of 35 characters", id.chopped(1));
    transactionRow("transaction of 37 characters", id + QLatin1Char('0'));
    transactionRow("transaction with another prefix",
                   QStringLiteral("nubil_0123abcd-0123-4567-89ab-cdef01234567"));
    transactionRow("empty transaction", QString());
    // The path is valid and only the transaction is wrong, so operands after the path are checked
    // too. toUpper capitalizes both the prefix and the hexadecimal digits.
    row("bad transaction of install after a good path",
        {QStringLiteral("install"), staged, id.toUpper(), QStringLiteral("7"),
         QStringLiteral("8")});

    // Build numbers, as candidate of "health" and as installed build of "rollback".
    const QStringList builds = {QStringLiteral("0"),
                                QStringLiteral("01"),
                                QStringLiteral("-1"),
                                QStringLiteral("+1"),
                                QStringLiteral(" 1"),
                                QStringLiteral("1.0"),
                                QStringLiteral("1\n"),
                                QString(),
                                QStringLiteral("9223372036854775808"),
                                QStringLiteral("18446744073709551615"),
                                QStringLiteral("18446744073709551616")};
    // Each build value is tried in two positions: health's candidate build and rollback's
    // installed build.
    for (const QString& build : builds) {
        // The line feed is spelled \n in the row name, so the tag stays on one line and differs
        // from the "1" row.
        const QByteArray shown = build.toUtf8().replace('\n', "\\n");
        QTest::addRow("health build \"%s\"", shown.constData())
            << QStringList{QStringLiteral("health"), id, build};
        QTest::addRow("rollback installed build \"%s\"", shown.constData())
            << QStringList{QStringLiteral("rollback"), id, build, QStringLiteral("8")};
    }
    // The same rules hold for install's candidate build and abort-restart's candidate build.
    row("install candidate build 0",
        {QStringLiteral("install"), staged, id, QStringLiteral("7"), QStringLiteral("0")});
    row("abort-restart candidate build with a leading zero",
        {QStringLiteral("abort-restart"), id, QStringLiteral("7"), QStringLiteral("08")});
}

// Every refusal reads the same, and the command line alone never touches a file.
void TestNubelHelper::refusedCommandLines()
{
    QFETCH(QStringList, arguments);

    const platform::ProcessResult result = helper(arguments);
    // The start is checked apart from the exit code, so a helper that never ran is not taken for a
    // refusal.
    QVERIFY(result.started);
    QCOMPARE(result.exitCode, std::optional<int>(1));
    QCOMPARE(result.standardOutput, QByteArray());
    QCOMPARE(result.standardError, failureLine);
    // The home is fresh from init, so any entry here would have come from this refused run.
    QCOMPARE(homeEntries(), QStringList());
}

void TestNubelHelper::acceptedOperandsReachTheInstaller_data()
{
    QTest::addColumn<QStringList>("arguments");

    const QString id = transactionID;
    // The path is absolute but not standardized, and it does not exist. The argument checks pass,
    // and the failure comes later, inside the installer.
    QTest::newRow("verify of an absent bundle")
        << QStringList{QStringLiteral("verify"), QStringLiteral("/nowhere/./x/../Varrow.app")};
    QTest::newRow("health of build 1")
        << QStringList{QStringLiteral("health"), id, QStringLiteral("1")};
    // The largest signed 64-bit value, one below the refused row of the same shape.
    QTest::newRow("health of the largest build")
        << QStringList{QStringLiteral("health"), id, QStringLiteral("9223372036854775807")};
    QTest::newRow("finalize") << QStringList{QStringLiteral("finalize"), id, QStringLiteral("8")};
    QTest::newRow("rollback") << QStringList{QStringLiteral("rollback"), id, QStringLiteral("7"),
                                             QStringLiteral("8")};
    QTest::newRow("abort-restart") << QStringList{QStringLiteral("abort-restart"), id,
                                                  QStringLiteral("7"), QStringLiteral("8")};
}

// Valid operands pass to the installer, which takes its transaction lock and then fails for want
// of a transaction: the same failure line, but the installer did run.
void TestNubelHelper::acceptedOperandsReachTheInstaller()
{
    QFETCH(QStringList, arguments);

    const platform::ProcessResult result = helper(arguments);
    QCOMPARE(result.exitCode, std::optional<int>(1));
    QCOMPARE(result.standardOutput, QByteArray());
    QCOMPARE(result.standardError, failureLine);
    // The lock file beside the journal shows the installer ran and took its lock before failing.
    QVERIFY(QFileInfo::exists(QFileInfo(m_paths->installJournalURL).path() +
                              QStringLiteral("/bundle-transaction.lock")));
    // No journal is written, since this test prepared no transaction.
    QVERIFY(!QFileInfo::exists(m_paths->installJournalURL));
}

void TestNubelHelper::layoutRows()
{
    // The tag that placeApplicationsFolder reads. Only
    // abortRestartWaitsForTheRunningApplication_data adds "linked home" on top of these rows.
    QTest::addColumn<QString>("layout");
    QTest::newRow("one file system") << "one file system";
    QTest::newRow("~/Applications mounted from another file system") << "mounted";
    QTest::newRow("~/Applications a link to a folder on another file system") << "linked";
}

std::optional<QString> TestNubelHelper::placeApplicationsFolder()
{
    QFETCH(QString, layout);
    // Only HOME changes in this layout. m_home keeps the real folder, and m_paths is rebuilt
    // through the link, so the test reaches every file by the same names as the helper.
    if (layout == QLatin1String("linked home")) {
        // HOME names a link to the home, as a home on a second disk is often reached.
        m_homeLinkFolder = std::make_unique<QTemporaryDir>();
        m_homePath = m_homeLinkFolder->filePath(QStringLiteral("home"));
        if (!QFile::link(m_home->path(), m_homePath)) {
            return QStringLiteral("cannot link %1").arg(m_homePath);
        }
        m_paths.emplace(m_homePath);
        return std::nullopt;
    }
    // forLayout receives the layout tag and the ~/Applications path under the real home.
    m_applicationsElsewhere = test::FolderOnAnotherFileSystem::forLayout(
        layout, m_home->filePath(QStringLiteral("Applications")));
    // A null result leaves nothing placed and nothing to report. Otherwise unavailable() gives the
    // reason, if any, for the caller to skip.
    return m_applicationsElsewhere ? m_applicationsElsewhere->unavailable() : std::nullopt;
}

void TestNubelHelper::verifyInstallHealthAndFinalize_data()
{
    layoutRows();
}

void TestNubelHelper::verifyInstallHealthAndFinalize()
{
    // A layout this machine cannot provide skips the row rather than failing it.
    if (const auto unavailable = placeApplicationsFolder()) {
        QSKIP(qPrintable(*unavailable));
    }
    test::TestBundle candidateBundle;
    candidateBundle.build = candidate;
    // Only this test puts the real helper into the candidate.
    prepareTransaction(candidateBundle, /*realHelper=*/true);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString staged = m_paths->stagedCandidatePath(transactionID);
    const QString candidateText = QString::number(candidate);

    // The staged path is standardized: "." and ".." and a trailing slash do not matter.
    const QString unclean =
        QFileInfo(staged).path() + QStringLiteral("/./../candidate/Varrow.app/");
    platform::ProcessResult result = helper({QStringLiteral("verify"), unclean});
    QCOMPARE(result.standardError, QByteArray());
    QCOMPARE(result.standardOutput, verifiedLine);
    QCOMPARE(result.exitCode, std::optional<int>(0));

    // A trailing slash on the install path is accepted too. The installed build named is 7, the
    // predecessor's build.
    result = helper({QStringLiteral("install"), staged + QLatin1Char('/'), transactionID,
                     QString::number(installed), candidateText});
    QCOMPARE(result.standardError, QByteArray());
    QCOMPARE(result.standardOutput, installedLine);
    QCOMPARE(result.exitCode, std::optional<int>(0));
    // Install puts the candidate at the destination at once. The journal stays "active" until a
    // later verb ends the transaction.
    QCOMPARE(bundleBuild(m_paths->destinationBundleURL), QByteArray("build 8"));
    QCOMPARE(journalPhase(), QStringLiteral("active"));

    result = helper({QStringLiteral("health"), transactionID, candidateText});
    QCOMPARE(result.standardError, QByteArray());
    QCOMPARE(result.standardOutput, healthyLine);
    QCOMPARE(result.exitCode, std::optional<int>(0));

    result = helper({QStringLiteral("finalize"), transactionID, candidateText});
    QCOMPARE(result.standardError, QByteArray());
    QCOMPARE(result.standardOutput, finalizedLine);
    QCOMPARE(result.exitCode, std::optional<int>(0));

    // Finalize keeps build 8 and leaves neither the incoming nor the rollback bundle behind.
    QCOMPARE(bundleBuild(m_paths->destinationBundleURL), QByteArray("build 8"));
    QCOMPARE(journalPhase(), QStringLiteral("finalized"));
    QVERIFY(!QFileInfo::exists(m_paths->incomingBundleURL));
    QVERIFY(!QFileInfo::exists(m_paths->rollbackBundleURL));
    // The successor restart intent was seeded for this transaction.
    const QJsonObject intent = json::parseObject(contentOf(
        m_paths->runnerStateDirectoryURL + QStringLiteral("/native-restart-intent.json")));
    QCOMPARE(intent.value(QStringLiteral("transactionId")).toString(), transactionID);
    // toInteger reads the stored build as a 64-bit integer, which is compared with candidate (8).
    QCOMPARE(intent.value(QStringLiteral("candidateBuild")).toInteger(), candidate);

    // A finished step may be repeated; another candidate build may not be finalized.
    result = helper({QStringLiteral("finalize"), transactionID, candidateText});
    QCOMPARE(result.exitCode, std::optional<int>(0));
    // Build 9 does not match the transaction's candidate 8, so finalize is refused with the usual
    // failure line.
    result = helper({QStringLiteral("finalize"), transactionID, QStringLiteral("9")});
    QCOMPARE(result.exitCode, std::optional<int>(1));
    QCOMPARE(result.standardOutput, QByteArray());
    QCOMPARE(result.standardError, failureLine);
}

void TestNubelHelper::failedHealthCheckRolledBack_data()
{
    layoutRows();
}

void TestNubelHelper::failedHealthCheckRolledBack()
{
    if (const auto unavailable = placeApplicationsFolder()) {
        QSKIP(qPrintable(*unavailable));
    }
    test::TestBundle candidateBundle;
    candidateBundle.build = candidate;
    // The candidate's executable writes to standard error and exits with status 3, so the health
    // check fails.
    candidateBundle.desktopExecutable = "#!/bin/sh\necho broken >&2\nexit 3\n";
    prepareTransaction(candidateBundle);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString candidateText = QString::number(candidate);
    const QString installedText = QString::number(installed);

    platform::ProcessResult result =
        helper({QStringLiteral("install"), m_paths->stagedCandidatePath(transactionID),
                transactionID, installedText, candidateText});
    // The broken executable does not stop the install.
    QCOMPARE(result.standardOutput, installedLine);
    QCOMPARE(result.exitCode, std::optional<int>(0));

    // The application's own complaint is not passed on.
    result = helper({QStringLiteral("health"), transactionID, candidateText});
    // Standard error holds only the failure line, not the word the script printed.
    QCOMPARE(result.standardOutput, QByteArray());
    QCOMPARE(result.standardError, failureLine);
    QCOMPARE(result.exitCode, std::optional<int>(1));

    // Rollback names the predecessor's build 7 and the candidate 8, in that order.
    result = helper({QStringLiteral("rollback"), transactionID, installedText, candidateText});
    QCOMPARE(result.standardError, QByteArray());
    QCOMPARE(result.standardOutput, rolledBackLine);
    QCOMPARE(result.exitCode, std::optional<int>(0));

    // The predecessor is back at the destination, and neither the incoming nor the rollback bundle
    // is left.
    QCOMPARE(bundleBuild(m_paths->destinationBundleURL), QByteArray("build 7"));
    QCOMPARE(journalPhase(), QStringLiteral("rolled_back"));
    QVERIFY(!QFileInfo::exists(m_paths->incomingBundleURL));
    QVERIFY(!QFileInfo::exists(m_paths->rollbackBundleURL));

    // A rolled-back transaction does not pass the health check any more.
    result = helper({QStringLiteral("health"), transactionID, candidateText});
    QCOMPARE(result.exitCode, std::optional<int>(1));
}

void TestNubelHelper::abortRestartWaitsForTheRunningApplication_data()
{
    layoutRows();
    // An extra row where HOME names a link to the home, handled by placeApplicationsFolder.
    QTest::newRow("HOME a link to the home") << "linked home";
}

// The installed application runs (started as the user starts it, through the names HOME gives):
// restart recovery refuses, whatever links or disks lie under those names, until it has ended.
void TestNubelHelper::abortRestartWaitsForTheRunningApplication()
{
    if (const auto unavailable = placeApplicationsFolder()) {
        QSKIP(qPrintable(*unavailable));
    }
    // The bytes of /bin/sleep become the candidate's executable, so the installed application can
    // be kept running for a while.
    QFile sleepProgram(QStringLiteral("/bin/sleep"));
    QVERIFY(sleepProgram.open(QIODevice::ReadOnly));
    test::TestBundle candidateBundle;
    candidateBundle.build = candidate;
    candidateBundle.desktopExecutable = sleepProgram.readAll();
    prepareTransaction(candidateBundle);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString candidateText = QString::number(candidate);
    const QString installedText = QString::number(installed);

    platform::ProcessResult result =
        helper({QStringLiteral("install"), m_paths->stagedCandidatePath(transactionID),
                transactionID, installedText, candidateText});
    QCOMPARE(result.standardOutput, installedLine);
    QCOMPARE(result.exitCode, std::optional<int>(0));

    // The installed candidate runs (it is a copy of sleep).
    QProcess application;
    // Started through m_paths, which in the linked and mounted rows goes through the link or the
    // other file system, as a user would start it.
    application.setProgram(m_paths->destinationBundleURL +
                           QStringLiteral("/Contents/MacOS/VarrowDesktop"));
    application.setArguments({QStringLiteral("600")});
    application.start();
    QVERIFY(application.waitForStarted());
    // Kills and reaps the application if a comparison below returns from the test early.
    const auto stopApplication = qScopeGuard([&application] {
        application.kill();
        application.waitForFinished();
    });

    // While the application runs, abort-restart fails and leaves build 8 and the "active" journal
    // as they were.
    result = helper({QStringLiteral("abort-restart"), transactionID, installedText, candidateText});
    QCOMPARE(result.standardOutput, QByteArray());
    QCOMPARE(result.standardError, failureLine);
    QCOMPARE(result.exitCode, std::optional<int>(1));
    QCOMPARE(bundleBuild(m_paths->destinationBundleURL), QByteArray("build 8"));
    QCOMPARE(journalPhase(), QStringLiteral("active"));

    // Killed and waited for, so the process has ended before the next call.
    application.kill();
    QVERIFY(application.waitForFinished());

    // Once the application has ended, the same call restores build 7 and marks the journal
    // "rolled_back".
    result = helper({QStringLiteral("abort-restart"), transactionID, installedText, candidateText});
    QCOMPARE(result.standardError, QByteArray());
    QCOMPARE(result.standardOutput, restoredLine);
    QCOMPARE(result.exitCode, std::optional<int>(0));
    QCOMPARE(bundleBuild(m_paths->destinationBundleURL), QByteArray("build 7"));
    QCOMPARE(journalPhase(), QStringLiteral("rolled_back"));
}

void TestNubelHelper::refusedInstallWritesNothing_data()
{
    // Two ways an install is refused: the staged candidate is a symbolic link, or the named
    // installed build (6) does not match the predecessor's build 7.
    QTest::addColumn<bool>("linkedCandidate");
    QTest::addColumn<qint64>("namedBuild");
    QTest::newRow("staged candidate is a link") << true << installed;
    QTest::newRow("installed build 6 named over build 7") << false << qint64(6);
}

// Installs that could never be ended or would install a link are refused whole: the failure line,
// and nothing in the home folder changes but the lock file of the helper's steps.
void TestNubelHelper::refusedInstallWritesNothing()
{
    QFETCH(bool, linkedCandidate);
    QFETCH(qint64, namedBuild);
    test::TestBundle candidateBundle;
    candidateBundle.build = candidate;
    prepareTransaction(candidateBundle);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QString staged = m_paths->stagedCandidatePath(transactionID);
    if (linkedCandidate) {
        // The staged bundle moves under ~/Downloads and a symbolic link takes its place, so the
        // staged path leads to a signed bundle elsewhere.
        const QString elsewhere = m_home->filePath(QStringLiteral("Downloads/Varrow.app"));
        QVERIFY(QDir().mkpath(QFileInfo(elsewhere).path()));
        QVERIFY(QDir().rename(staged, elsewhere));
        QVERIFY(QFile::link(elsewhere, staged));
    }
    // The lock file of the helper's steps aside, nothing may change.
    const auto listing = [this] {
        return test::treeListing(m_home->path(), {QStringLiteral("bundle-transaction.lock")});
    };
    const QStringList before = listing();

    platform::ProcessResult result =
        helper({QStringLiteral("install"), staged, transactionID, QString::number(namedBuild),
                QString::number(candidate)});
    QCOMPARE(result.exitCode, std::optional<int>(1));
    QCOMPARE(result.standardOutput, QByteArray());
    QCOMPARE(result.standardError, failureLine);
    QCOMPARE(listing(), before);

    // With the right installed build named, the same prepared state still installs. This shows the
    // refused attempt left the state usable.
    if (!linkedCandidate) {
        // The install that names the installed build goes through.
        result = helper({QStringLiteral("install"), staged, transactionID,
                         QString::number(installed), QString::number(candidate)});
        QCOMPARE(result.standardOutput, installedLine);
        QCOMPARE(bundleBuild(m_paths->destinationBundleURL), QByteArray("build 8"));
    }
}

void TestNubelHelper::installedAppWithNamesThatAreNotText_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("finalized") << "finalize";
    QTest::newRow("rolled back") << "rollback";
}

// The installed application holds a read-only folder and a file whose names are not UTF-8, which
// its seal cannot cover: the update goes through, and ends either way.
void TestNubelHelper::installedAppWithNamesThatAreNotText()
{
    QFETCH(QString, ending);
    test::TestBundle candidateBundle;
    candidateBundle.build = candidate;
    prepareTransaction(candidateBundle);
    if (QTest::currentTestFailed()) {
        return;
    }
    // Built as bytes, since these names cannot pass through a QString unchanged. QFile::encodeName
    // gives the destination path as bytes.
    const QByteArray folder =
        QFile::encodeName(m_paths->destinationBundleURL) + "/Contents/Resources/\xff\xfe";
    // The POSIX calls take the raw bytes as they are.
    QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    // O_EXCL makes the call fail if the file already exists. The file is created while the folder
    // can still be written.
    const int fd =
        ::open((folder + "/caf\xe9").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    // The folder is made read-only (0555) only after the file exists, since creating the file
    // needs write permission on it.
    QCOMPARE(::chmod(folder.constData(), 0555), 0);
    // The predecessor's tree as it stands, unusual names included. It is compared with the
    // rollback bundle, and after rollback with the destination.
    const QStringList before = test::treeListing(m_paths->destinationBundleURL);
    const QString candidateText = QString::number(candidate);
    const QString installedText = QString::number(installed);

    platform::ProcessResult result =
        helper({QStringLiteral("install"), m_paths->stagedCandidatePath(transactionID),
                transactionID, installedText, candidateText});
    QCOMPARE(result.standardError, QByteArray());
    QCOMPARE(result.standardOutput, installedLine);
    // Install moved the predecessor aside unchanged, into the rollback bundle.
    QCOMPARE(test::treeListing(m_paths->rollbackBundleURL), before);

    if (ending == QLatin1String("finalize")) {
        result = helper({QStringLiteral("finalize"), transactionID, candidateText});
        QCOMPARE(result.standardError, QByteArray());
        QCOMPARE(result.standardOutput, finalizedLine);
        QCOMPARE(journalPhase(), QStringLiteral("finalized"));
        // Finalize removes the rollback bundle, read-only folder included.
        QVERIFY(!QFileInfo::exists(m_paths->rollbackBundleURL));
        return;
    }
    // Rollback runs twice. The second run repeats a finished step, succeeds with the same line and
    // leaves the restored tree unchanged.
    for (int attempt = 0; attempt < 2; ++attempt) {
        result = helper({QStringLiteral("rollback"), transactionID, installedText, candidateText});
        QCOMPARE(result.standardError, QByteArray());
        QCOMPARE(result.standardOutput, rolledBackLine);
        QCOMPARE(journalPhase(), QStringLiteral("rolled_back"));
        QCOMPARE(test::treeListing(m_paths->destinationBundleURL), before);
    }
}

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestNubelHelper)
#include "tst_nubelhelper.moc"
