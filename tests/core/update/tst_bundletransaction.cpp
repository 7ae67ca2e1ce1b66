#include "core/update/FixedVarrowBundleInstaller.h"
#include "core/update/FixedVarrowBundleVerifier.h"
#include "core/update/SystemVarrowLaunchServicesRegistrar.h"
#include "core/update/VarrowBundleFileSteps.h"
#include "core/update/VarrowBundleTransactionJournal.h"
#include "core/update/VarrowEmbeddedBundleIdentity.h"
#include "core/update/VarrowInstalledApplicationQuiescenceChecking.h"
#include "core/update/VarrowNativeRestartIntentSeeding.h"
#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowParkedPredecessor.h"
#include "platform/DesktopUrlHandlerRegistry.h"
#include "support/TestBundles.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <future>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

using namespace varrow;
using Kind = VarrowNubelError::Kind;
using Phase = VarrowBundleTransactionPhase;
using Hook = VarrowBundleInstallerPhase;

namespace {

const QString transactionID = QStringLiteral("nubel_0123abcd-0123-4567-89ab-cdef01234567");
const QString otherTransactionID = QStringLiteral("nubel_99999999-0123-4567-89ab-cdef01234567");
const QString laterTransactionID = QStringLiteral("nubel_88888888-0123-4567-89ab-cdef01234567");
constexpr qint64 installed = 7;
constexpr qint64 candidate = 8;

struct SeedCall {
    QString transactionID;
    qint64 installedBuild;
    qint64 candidateBuild;
    std::optional<QString> expectedPlanDigest;
    bool requireDrainValidation;
    bool operator==(const SeedCall&) const = default;
};

class RecordingSeeder : public VarrowNativeRestartIntentSeeding {
public:
    void seed(const QString& id, qint64 installedBuild, qint64 candidateBuild,
              const std::optional<QString>& expectedPlanDigest,
              bool requireDrainValidation) const override
    {
        calls.append(
            {id, installedBuild, candidateBuild, expectedPlanDigest, requireDrainValidation});
    }
    mutable QList<SeedCall> calls;
};

class ScriptedQuiescence : public VarrowInstalledApplicationQuiescenceChecking {
public:
    void requireStopped(const QString&) const override
    {
        if (running) {
            throw VarrowNubelError(Kind::applicationStillRunning);
        }
    }
    bool running = false;
};

// A hook that records what it sees and can stop the operation at one point.
struct HookError : std::exception {
    const char* what() const noexcept override { return "stopped by the test hook"; }
};

// Thrown by the file-step hook: the operation stops before that step, as a kill would stop it.
// Not a std::exception, so that nothing on the way can take it for an ordinary failure.
struct Crash {};

QString describe(const std::exception& error)
{
    if (const auto* nubel = dynamic_cast<const VarrowNubelError*>(&error)) {
        return nubel->description().value_or(QString());
    }
    return QString::fromUtf8(error.what());
}

} // namespace

class TestBundleTransaction : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void fullInstallHealthCheckAndFinalize();
    void installRepeatedAfterActive();
    void argumentsCheckedBeforeAnyFile_data();
    void argumentsCheckedBeforeAnyFile();
    void stagedBundleOfAnotherBuild();
    void anotherTransactionInTheJournal();
    void incomingSlotReusedOrRefused();
    void rolledBackTransactionStaysRolledBack();
    void healthCheckFailures_data();
    void healthCheckFailures();
    void hangingHealthCheckIsKilled();
    void finalizeOnlyAfterActive();
    void rollbackAfterCompleteInstall();
    void rollbackOfAnotherTransaction();
    void rollbackWithoutPredecessor();
    void interruptedInstall_data();
    void interruptedInstall();
    void interruptedRollback_data();
    void interruptedRollback();
    void corruptIncomingSlotRebuiltBeforeSwap();
    void corruptIncomingSlotKeptAfterActive();
    void destinationOfAThirdBuild();
    void missingDestinationRestoredFromIncoming();
    void rebuildOnlyFromOwnStagingPath();
    void secondStepWhileOneRuns();
    void abortRestartRequiresQuiescence();
    void linkedCandidateRefused_data();
    void linkedCandidateRefused();
    void wrongInstalledBuildRefused_data();
    void wrongInstalledBuildRefused();
    void unreadableSlotDiscardedByRollback_data();
    void unreadableSlotDiscardedByRollback();
    void halfRemovedPredecessorNeverSwappedIn();
    void interruptedAtEveryFileStep_data();
    void interruptedAtEveryFileStep();
    void interruptedWithForeignEntries_data();
    void interruptedWithForeignEntries();
    void interruptedOnAnotherFileSystem_data();
    void interruptedOnAnotherFileSystem();
    void interruptedAgainWhileEnding_data();
    void interruptedAgainWhileEnding();
    void diskFillsDuringTheCopy_data();
    void diskFillsDuringTheCopy();
    void stagedFileSwappedAtTheCopy_data();
    void stagedFileSwappedAtTheCopy();
    void foreignEntriesInTheInstalledApp_data();
    void foreignEntriesInTheInstalledApp();
    void installedAppThatCannotBeRead();
    void updatesAcrossFileSystems_data();
    void updatesAcrossFileSystems();
    void transactionsLeftByEarlierBuilds_data();
    void transactionsLeftByEarlierBuilds();

private:
    QString slotDestination() const { return m_paths->destinationBundleURL; }
    QString slotIncoming() const { return m_paths->incomingBundleURL; }
    QString slotRollback() const { return m_paths->rollbackBundleURL; }
    QString staged(const QString& id = transactionID) const
    {
        return m_paths->stagedCandidatePath(id);
    }

    std::shared_ptr<FixedVarrowBundleVerifier> verifier() const
    {
        return std::make_shared<FixedVarrowBundleVerifier>(VarrowCodeRequirement{
            QString::fromLatin1(test::testTeamIdentifier), {m_key.publicKey()}});
    }

    std::unique_ptr<FixedVarrowBundleInstaller> installer()
    {
        auto result = std::make_unique<FixedVarrowBundleInstaller>(
            *m_paths, verifier(), m_registrar, m_quiescence, m_seeder, [this](Hook phase) {
                m_hooks.append(phase);
                if (m_stopAt == phase) {
                    throw HookError();
                }
            });
        result->setHealthCheckTimeLimit(std::chrono::seconds(2));
        return result;
    }

    void makeSignedBundle(const QString& path, qint64 build, const QByteArray& executable = {})
    {
        test::TestBundle layout;
        layout.build = build;
        if (!executable.isEmpty()) {
            layout.desktopExecutable = executable;
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        test::makeSignedBundle(path, m_key, layout);
    }

    // The predecessor installed and the candidate staged.
    void prepareUpdate(const QByteArray& candidateExecutable = {})
    {
        makeSignedBundle(slotDestination(), installed);
        makeSignedBundle(staged(), candidate, candidateExecutable);
    }

    std::optional<qint64> buildOf(const QString& slot) const
    {
        if (!QFileInfo::exists(slot)) {
            return std::nullopt;
        }
        return VarrowEmbeddedBundleIdentity::read(slot).build;
    }

    std::optional<VarrowBundleTransactionJournal> journal() const
    {
        return VarrowBundleTransactionJournal::load(m_paths->installJournalURL);
    }

    void writeJournal(Phase phase, const QString& id = transactionID,
                      const QString& stagedPath = QString())
    {
        VarrowBundleTransactionJournal record;
        record.transactionID = id;
        record.installedBuild = installed;
        record.candidateBuild = candidate;
        record.stagedBundlePath = stagedPath.isEmpty() ? staged(id) : stagedPath;
        record = record.atPhase(phase, QDateTime::currentDateTimeUtc());
        record.write(m_paths->installJournalURL);
    }

    std::optional<QString> registeredBundle() const
    {
        return platform::DesktopUrlHandlerRegistry(
                   SystemVarrowLaunchServicesRegistrar::settingsFor(m_home->path()))
            .registeredBundle();
    }

    // Runs `operation` and returns the description of what it threw, or "ok".
    template <typename Operation>
    QString outcome(Operation operation)
    {
        try {
            operation();
            return QStringLiteral("ok");
        } catch (const HookError&) {
            return QStringLiteral("hook");
        } catch (const Crash&) {
            return QStringLiteral("crash");
        } catch (const std::exception& error) {
            return describe(error);
        }
    }

    void verifyCompleteInstall()
    {
        QCOMPARE(buildOf(slotDestination()), candidate);
        QCOMPARE(buildOf(slotRollback()), installed);
        QVERIFY(!QFileInfo::exists(slotIncoming()));
        QCOMPARE(journal()->phase, Phase::active);
        QCOMPARE(registeredBundle(), slotDestination());
    }

    void verifyRolledBack()
    {
        QCOMPARE(buildOf(slotDestination()), installed);
        QVERIFY(!QFileInfo::exists(slotIncoming()));
        QVERIFY(!QFileInfo::exists(slotRollback()));
        QCOMPARE(journal()->phase, Phase::rolledBack);
        QCOMPARE(registeredBundle(), slotDestination());
    }

    // A sealed bundle of the build, made once: what every installed copy must equal.
    QString reference(qint64 build) const
    {
        return m_references.filePath(QStringLiteral("%1/Varrow.app").arg(build));
    }

    void placeBundle(qint64 build, const QString& slot)
    {
        QVERIFY(QDir().mkpath(QFileInfo(slot).path()));
        bundlesteps::copyTree(reference(build), slot);
    }

    // One step of the transaction, as the updater tool runs the helper.
    void run(const QString& step);

    struct Interruption {
        QString outcome;
        QStringList fileSteps;
    };
    // Runs the step and stops it right before its file step number `stopAt` (0: never).
    Interruption interrupt(const QString& step, int stopAt);
    // Where each interrupted step starts: the predecessor installed and the candidate staged, with
    // the rollback slot of an earlier update left over; every step but install finds the candidate
    // installed.
    void prepareInterruption(const QString& step);
    QStringList fileStepsOf(const QString& step, bool foreign = false);
    // The rows of interruptedAtEveryFileStep, over a predecessor with foreign entries or without.
    void interruptionTable(bool foreign);
    // What the user or the program may leave in an installed application that its seal does not
    // cover: a read-only folder and a file named in Latin-1, a FIFO.
    static void addForeignEntries(const QString& bundle);
    // Runs the steps in order until the transaction is over. Each must succeed, except that with no
    // transaction begun only an install has something to do, and that `rollbackMayRefuse`.
    void endTransaction(const QStringList& steps, bool rollbackMayRefuse = false);
    // The destination holds one of the two builds, whole: the sealed reference, modes included.
    void verifyInstalledWhole();
    // That, and the transaction is over: finalized or rolled back with the recovery slots gone, or
    // never begun.
    void verifyEnded();
    // Where ~/Applications lies, as a row's "layout" names it: beside the update folder ("one file
    // system"), on a file system mounted there ("mounted"), or a link to a folder on another file
    // system ("linked"). Why it cannot be made here, if it cannot.
    std::optional<QString> placeApplicationsFolder(const QString& layout);
    // A transaction an earlier build left, as a row of transactionsLeftByEarlierBuilds names it.
    void placeEarlierTransaction(const QString& state);
    // After a transaction has ended, the next update goes through from install to finalize.
    void verifyLaterUpdateAccepted();

    crypto::Ed25519PrivateKey m_key = crypto::Ed25519PrivateKey::generate();
    QTemporaryDir m_references;
    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<VarrowInstallationPaths> m_paths;
    std::shared_ptr<SystemVarrowLaunchServicesRegistrar> m_registrar;
    std::shared_ptr<ScriptedQuiescence> m_quiescence;
    std::shared_ptr<RecordingSeeder> m_seeder;
    QList<Hook> m_hooks;
    std::optional<Hook> m_stopAt;
    // The predecessor installed by prepareInterruption holds foreign entries: installed whole, it
    // lists as m_foreignListing.
    bool m_foreign = false;
    QStringList m_foreignListing;
    // ~/Applications on another file system, until the home goes.
    std::unique_ptr<test::FolderOnAnotherFileSystem> m_applicationsElsewhere;
};

void TestBundleTransaction::initTestCase()
{
    QVERIFY(m_references.isValid());
    for (const qint64 build : {installed - 1, installed, candidate, candidate + 1}) {
        test::TestBundle layout;
        layout.build = build;
        test::makeSignedBundle(reference(build), m_key, layout);
        // Folders as a release has them, so that a copy left at its private 0700 shows.
        QDirIterator folders(reference(build), QDir::Dirs | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (folders.hasNext()) {
            QCOMPARE(::chmod(QFile::encodeName(folders.next()).constData(), 0755), 0);
        }
    }
    const QString foreign = m_references.filePath(QStringLiteral("foreign/Varrow.app"));
    QVERIFY(QDir().mkpath(QFileInfo(foreign).path()));
    bundlesteps::copyTree(reference(installed), foreign);
    addForeignEntries(foreign);
    m_foreignListing = test::treeListing(foreign);
}

void TestBundleTransaction::init()
{
    m_applicationsElsewhere.reset();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_paths.emplace(m_home->path());
    auto settings = SystemVarrowLaunchServicesRegistrar::settingsFor(m_home->path());
    settings.databaseTool.clear();
    m_registrar = std::make_shared<SystemVarrowLaunchServicesRegistrar>(settings);
    m_quiescence = std::make_shared<ScriptedQuiescence>();
    m_seeder = std::make_shared<RecordingSeeder>();
    m_hooks.clear();
    m_stopAt.reset();
    m_foreign = false;
}

void TestBundleTransaction::cleanup()
{
    // Unmounted first, whatever the test did: the home can then be removed.
    m_applicationsElsewhere.reset();
    // By raw names: QTemporaryDir cannot remove a name that is not UTF-8.
    if (m_home) {
        bundlesteps::removeIfExists(m_home->path());
    }
    m_home.reset();
}

void TestBundleTransaction::cleanupTestCase()
{
    bundlesteps::removeIfExists(m_references.path());
}

void TestBundleTransaction::fullInstallHealthCheckAndFinalize()
{
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);

    QCOMPARE(m_hooks,
             (QList<Hook>{Hook::installJournalPrepared, Hook::installCandidateCopied,
                          Hook::installIncomingCandidatePrepared, Hook::installPriorRollbackRemoved,
                          Hook::installDestinationUnregistered, Hook::installAtomicSwapCompleted,
                          Hook::installExistingDestinationSafeguarded,
                          Hook::installCandidateVerified, Hook::installCandidateRegistered}));
    verifyCompleteInstall();
    QCOMPARE(journal()->stagedBundlePath, staged());
    QCOMPARE(m_seeder->calls,
             QList<SeedCall>({{transactionID, installed, candidate, std::nullopt, true}}));
    // The journal and the record of what was parked are all that is left in the update folder
    // besides the lock and the slots.
    QCOMPARE(QDir(QFileInfo(m_paths->installJournalURL).path())
                 .entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"bundle-transaction.json", "bundle-transaction.lock",
                          "parked-predecessor.json"}));

    m_seeder->calls.clear();
    installer()->healthCheck(transactionID, candidate);
    QCOMPARE(m_seeder->calls,
             QList<SeedCall>({{transactionID, installed, candidate, std::nullopt, false}}));

    installer()->finalize(transactionID, candidate);
    QCOMPARE(buildOf(slotDestination()), candidate);
    QVERIFY(!QFileInfo::exists(slotRollback()));
    QVERIFY(!QFileInfo::exists(slotIncoming()));
    QCOMPARE(journal()->phase, Phase::finalized);
    // Finalize is repeatable: it only verifies the destination.
    const auto finalized = journal();
    installer()->finalize(transactionID, candidate);
    QCOMPARE(journal(), finalized);
    // After finalize nothing more is seeded.
    m_seeder->calls.clear();
    installer()->healthCheck(transactionID, candidate);
    QVERIFY(m_seeder->calls.isEmpty());
}

void TestBundleTransaction::installRepeatedAfterActive()
{
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);
    m_hooks.clear();
    m_seeder->calls.clear();
    const QString before = journal()->updatedAt;
    QTest::qWait(5);

    installer()->install(staged(), transactionID, installed, candidate);
    QVERIFY(m_hooks.isEmpty());
    QCOMPARE(m_seeder->calls,
             QList<SeedCall>({{transactionID, installed, candidate, std::nullopt, false}}));
    verifyCompleteInstall();
    QVERIFY(journal()->updatedAt != before);
}

void TestBundleTransaction::argumentsCheckedBeforeAnyFile_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("installedBuild");
    QTest::addColumn<qint64>("candidateBuild");
    QTest::addColumn<QString>("stagedPath");
    QTest::addColumn<QString>("expected");
    const QString binding = QStringLiteral("Varrow bundle transaction binding is invalid.");
    const QString location =
        QStringLiteral("The staged bundle is not a local Varrow.app directory.");
    QTest::newRow("equal builds") << transactionID << qint64(7) << qint64(7) << "" << binding;
    QTest::newRow("installed build 0") << transactionID << qint64(0) << qint64(7) << "" << binding;
    QTest::newRow("identifier of 35")
        << transactionID.chopped(1) << qint64(7) << qint64(8) << "" << binding;
    QTest::newRow("staged elsewhere")
        << transactionID << qint64(7) << qint64(8) << "/tmp/Varrow.app" << location;
    QTest::newRow("staged for another transaction")
        << transactionID << qint64(7) << qint64(8) << "OTHER" << location;
    QTest::newRow("relative staged path")
        << transactionID << qint64(7) << qint64(8) << "Varrow.app" << location;
}

void TestBundleTransaction::argumentsCheckedBeforeAnyFile()
{
    QFETCH(QString, id);
    QFETCH(qint64, installedBuild);
    QFETCH(qint64, candidateBuild);
    QFETCH(QString, stagedPath);
    QFETCH(QString, expected);
    if (stagedPath.isEmpty()) {
        stagedPath = staged();
    } else if (stagedPath == QLatin1String("OTHER")) {
        stagedPath = staged(otherTransactionID);
    }
    QCOMPARE(outcome([&] { installer()->install(stagedPath, id, installedBuild, candidateBuild); }),
             expected);
    QVERIFY(!QFileInfo::exists(m_home->filePath(".local")));
    QVERIFY(!QFileInfo::exists(m_home->filePath("Applications")));
}

void TestBundleTransaction::stagedBundleOfAnotherBuild()
{
    makeSignedBundle(slotDestination(), installed);
    makeSignedBundle(staged(), candidate + 1);
    QCOMPARE(
        outcome([&] { installer()->install(staged(), transactionID, installed, candidate); }),
        QStringLiteral("Varrow bundle embedded identity does not match the exact transaction."));
    QVERIFY(!journal());
    QCOMPARE(buildOf(slotDestination()), installed);
}

void TestBundleTransaction::anotherTransactionInTheJournal()
{
    prepareUpdate();
    writeJournal(Phase::active, otherTransactionID);
    QCOMPARE(outcome([&] { installer()->install(staged(), transactionID, installed, candidate); }),
             QStringLiteral("Another exact Varrow bundle transaction requires recovery."));
    QCOMPARE(journal()->transactionID, otherTransactionID);

    // A finished one is replaced, and its leftover slots go.
    writeJournal(Phase::finalized, otherTransactionID);
    makeSignedBundle(slotIncoming(), 3);
    makeSignedBundle(slotRollback(), 2);
    installer()->install(staged(), transactionID, installed, candidate);
    verifyCompleteInstall();
    QCOMPARE(journal()->transactionID, transactionID);
}

void TestBundleTransaction::incomingSlotReusedOrRefused()
{
    prepareUpdate();
    makeSignedBundle(slotIncoming(), candidate);
    installer()->install(staged(), transactionID, installed, candidate);
    QVERIFY(!m_hooks.contains(Hook::installCandidateCopied));
    verifyCompleteInstall();

    init();
    prepareUpdate();
    makeSignedBundle(slotIncoming(), candidate + 5);
    QCOMPARE(outcome([&] { installer()->install(staged(), transactionID, installed, candidate); }),
             QStringLiteral("The Varrow incoming recovery slot contains another exact build."));
    QCOMPARE(buildOf(slotDestination()), installed);
    QCOMPARE(buildOf(slotIncoming()), candidate + 5);
}

void TestBundleTransaction::rolledBackTransactionStaysRolledBack()
{
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);
    installer()->rollback(transactionID, installed, candidate);
    QCOMPARE(outcome([&] { installer()->install(staged(), transactionID, installed, candidate); }),
             QStringLiteral("A rolled-back Varrow transaction cannot be reactivated."));
    QCOMPARE(outcome([&] { installer()->healthCheck(transactionID, candidate); }),
             QStringLiteral("The installed Varrow bundle did not pass its fixed health check."));
    verifyRolledBack();
}

void TestBundleTransaction::healthCheckFailures_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("no journal") << "no journal";
    QTest::newRow("another transaction") << "other transaction";
    QTest::newRow("another candidate build") << "other build";
    QTest::newRow("executable exits 1") << "exit 1";
    QTest::newRow("executable killed by a signal") << "signal";
}

void TestBundleTransaction::healthCheckFailures()
{
    QFETCH(QString, situation);
    QByteArray executable;
    if (situation == QLatin1String("exit 1")) {
        executable = "#!/bin/sh\nexit 1\n";
    } else if (situation == QLatin1String("signal")) {
        executable = "#!/bin/sh\nkill -9 $$\n";
    }
    prepareUpdate(executable);
    if (situation != QLatin1String("no journal")) {
        installer()->install(staged(), transactionID, installed, candidate);
    }
    const QString id =
        situation == QLatin1String("other transaction") ? otherTransactionID : transactionID;
    const qint64 build = situation == QLatin1String("other build") ? candidate + 1 : candidate;
    QCOMPARE(outcome([&] { installer()->healthCheck(id, build); }),
             QStringLiteral("The installed Varrow bundle did not pass its fixed health check."));
    // A failed check changes nothing: the caller decides to roll back.
    if (situation != QLatin1String("no journal")) {
        verifyCompleteInstall();
    }
}

void TestBundleTransaction::hangingHealthCheckIsKilled()
{
    prepareUpdate("#!/bin/sh\nsleep 300\n");
    installer()->install(staged(), transactionID, installed, candidate);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(outcome([&] { installer()->healthCheck(transactionID, candidate); }),
             QStringLiteral("The installed Varrow bundle did not pass its fixed health check."));
    QVERIFY(timer.elapsed() < 60000);
    installer()->rollback(transactionID, installed, candidate);
    verifyRolledBack();
}

void TestBundleTransaction::finalizeOnlyAfterActive()
{
    prepareUpdate();
    m_stopAt = Hook::installExistingDestinationSafeguarded;
    QCOMPARE(outcome([&] { installer()->install(staged(), transactionID, installed, candidate); }),
             QStringLiteral("hook"));
    QCOMPARE(journal()->phase, Phase::candidateInstalled);
    const QString cannot = QStringLiteral("Varrow bundle transaction cannot be finalized.");
    QCOMPARE(outcome([&] { installer()->finalize(transactionID, candidate); }), cannot);
    QCOMPARE(outcome([&] { installer()->finalize(otherTransactionID, candidate); }), cannot);
    QCOMPARE(journal()->phase, Phase::candidateInstalled);
    QCOMPARE(buildOf(slotRollback()), installed);
}

void TestBundleTransaction::rollbackAfterCompleteInstall()
{
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);
    m_hooks.clear();
    installer()->rollback(transactionID, installed, candidate);
    QCOMPARE(m_hooks,
             (QList<Hook>{Hook::rollbackJournalPrepared, Hook::rollbackDestinationUnregistered,
                          Hook::rollbackAtomicSwapCompleted, Hook::rollbackPriorBundleRegistered}));
    verifyRolledBack();

    // Repeated: succeeds again without an exchange.
    m_hooks.clear();
    installer()->rollback(transactionID, installed, candidate);
    QVERIFY(m_hooks.isEmpty());
    verifyRolledBack();
}

void TestBundleTransaction::rollbackOfAnotherTransaction()
{
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);
    const auto before = journal();
    const QString missing = QStringLiteral("No fixed Varrow rollback bundle is available.");
    QCOMPARE(outcome([&] { installer()->rollback(otherTransactionID, installed, candidate); }),
             missing);
    QCOMPARE(outcome([&] { installer()->rollback(transactionID, installed - 1, candidate); }),
             missing);
    QCOMPARE(journal(), before);
    verifyCompleteInstall();

    init();
    QCOMPARE(outcome([&] { installer()->rollback(transactionID, installed, candidate); }), missing);
}

void TestBundleTransaction::rollbackWithoutPredecessor()
{
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);
    QVERIFY(QDir(slotRollback()).removeRecursively());
    QCOMPARE(outcome([&] { installer()->rollback(transactionID, installed, candidate); }),
             QStringLiteral("No fixed Varrow rollback bundle is available."));
    QCOMPARE(buildOf(slotDestination()), candidate);
    QCOMPARE(journal()->phase, Phase::active);

    // After finalize the predecessor is gone for good: the candidate stays.
    init();
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);
    installer()->finalize(transactionID, candidate);
    QCOMPARE(outcome([&] { installer()->rollback(transactionID, installed, candidate); }),
             QStringLiteral("No fixed Varrow rollback bundle is available."));
    QCOMPARE(buildOf(slotDestination()), candidate);
    QCOMPARE(journal()->phase, Phase::finalized);
}

void TestBundleTransaction::interruptedInstall_data()
{
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QString>("then");
    const Hook points[] = {Hook::installJournalPrepared,
                           Hook::installCandidateCopied,
                           Hook::installIncomingCandidatePrepared,
                           Hook::installPriorRollbackRemoved,
                           Hook::installDestinationUnregistered,
                           Hook::installAtomicSwapCompleted,
                           Hook::installExistingDestinationSafeguarded,
                           Hook::installCandidateVerified,
                           Hook::installCandidateRegistered};
    for (const Hook point : points) {
        for (const char* then : {"install", "health", "rollback"}) {
            QTest::addRow("%s then %s", qPrintable(rawValue(point)), then) << int(point) << then;
        }
    }
}

void TestBundleTransaction::interruptedInstall()
{
    QFETCH(int, stopAt);
    QFETCH(QString, then);
    prepareUpdate();
    // A leftover rollback slot from an earlier update, removed on the way.
    makeSignedBundle(slotRollback(), installed - 1);
    m_stopAt = Hook(stopAt);
    QCOMPARE(outcome([&] { installer()->install(staged(), transactionID, installed, candidate); }),
             QStringLiteral("hook"));
    // Never neither: one of the two builds is installed.
    const auto interrupted = buildOf(slotDestination());
    QVERIFY(interrupted == installed || interrupted == candidate);
    if (Hook(stopAt) == Hook::installAtomicSwapCompleted) {
        QCOMPARE(interrupted, candidate);
        QCOMPARE(buildOf(slotIncoming()), installed);
        QCOMPARE(journal()->phase, Phase::candidatePrepared);
    }

    m_stopAt.reset();
    if (then == QLatin1String("install")) {
        installer()->install(staged(), transactionID, installed, candidate);
        verifyCompleteInstall();
    } else if (then == QLatin1String("health")) {
        installer()->healthCheck(transactionID, candidate);
        verifyCompleteInstall();
    } else {
        installer()->rollback(transactionID, installed, candidate);
        verifyRolledBack();
    }
}

void TestBundleTransaction::interruptedRollback_data()
{
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QString>("then");
    const Hook points[] = {Hook::rollbackJournalPrepared, Hook::rollbackDestinationUnregistered,
                           Hook::rollbackAtomicSwapCompleted, Hook::rollbackPriorBundleRegistered};
    for (const Hook point : points) {
        for (const char* then : {"rollback", "install"}) {
            QTest::addRow("%s then %s", qPrintable(rawValue(point)), then) << int(point) << then;
        }
    }
}

void TestBundleTransaction::interruptedRollback()
{
    QFETCH(int, stopAt);
    QFETCH(QString, then);
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);
    m_stopAt = Hook(stopAt);
    QCOMPARE(outcome([&] { installer()->rollback(transactionID, installed, candidate); }),
             QStringLiteral("hook"));
    m_stopAt.reset();
    const auto interrupted = buildOf(slotDestination());
    QVERIFY(interrupted == installed || interrupted == candidate);

    if (then == QLatin1String("rollback")) {
        installer()->rollback(transactionID, installed, candidate);
        verifyRolledBack();
        return;
    }
    const QString result =
        outcome([&] { installer()->install(staged(), transactionID, installed, candidate); });
    switch (Hook(stopAt)) {
    case Hook::rollbackJournalPrepared:
    case Hook::rollbackDestinationUnregistered:
        // Still before the exchange: recovery makes the candidate active again.
        QCOMPARE(result, QStringLiteral("ok"));
        verifyCompleteInstall();
        break;
    case Hook::rollbackAtomicSwapCompleted:
        // The predecessor is back but the journal says rolling_back: recovery cannot resume the
        // swap without an incoming slot and changes nothing.
        QCOMPARE(result, QStringLiteral("The staged bundle is not a local Varrow.app directory."));
        QCOMPARE(buildOf(slotDestination()), installed);
        QCOMPARE(buildOf(slotRollback()), candidate);
        installer()->rollback(transactionID, installed, candidate);
        verifyRolledBack();
        break;
    default:
        QCOMPARE(result, QStringLiteral("A rolled-back Varrow transaction cannot be reactivated."));
        QCOMPARE(buildOf(slotDestination()), installed);
        break;
    }
}

void TestBundleTransaction::corruptIncomingSlotRebuiltBeforeSwap()
{
    prepareUpdate();
    m_stopAt = Hook::installIncomingCandidatePrepared;
    QCOMPARE(outcome([&] { installer()->install(staged(), transactionID, installed, candidate); }),
             QStringLiteral("hook"));
    QCOMPARE(journal()->phase, Phase::candidatePrepared);
    test::writeFile(VarrowEmbeddedBundleIdentity::documentPath(slotIncoming()), "{corrupt", 0644);

    m_stopAt.reset();
    m_hooks.clear();
    installer()->install(staged(), transactionID, installed, candidate);
    QVERIFY(m_hooks.contains(Hook::installCandidateCopied));
    verifyCompleteInstall();
}

void TestBundleTransaction::corruptIncomingSlotKeptAfterActive()
{
    prepareUpdate();
    makeSignedBundle(slotIncoming(), candidate);
    test::writeFile(VarrowEmbeddedBundleIdentity::documentPath(slotIncoming()), "{corrupt", 0644);
    writeJournal(Phase::active);
    QVERIFY(outcome([&] { installer()->install(staged(), transactionID, installed, candidate); }) !=
            QStringLiteral("ok"));
    QVERIFY(QFileInfo::exists(slotIncoming()));
    QCOMPARE(buildOf(slotDestination()), installed);
    QCOMPARE(journal()->phase, Phase::active);
}

void TestBundleTransaction::destinationOfAThirdBuild()
{
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);
    QVERIFY(QDir(slotDestination()).removeRecursively());
    makeSignedBundle(slotDestination(), 42);
    writeJournal(Phase::candidateInstalled);
    QCOMPARE(outcome([&] { installer()->healthCheck(transactionID, candidate); }),
             QStringLiteral("Varrow bundle transaction identities are indeterminate."));
    QCOMPARE(buildOf(slotDestination()), 42);
    QCOMPARE(buildOf(slotRollback()), installed);
}

void TestBundleTransaction::missingDestinationRestoredFromIncoming()
{
    // A crash that left the destination empty and the predecessor in the incoming slot: the
    // health check puts the predecessor back and fails.
    makeSignedBundle(slotIncoming(), installed);
    makeSignedBundle(staged(), candidate);
    writeJournal(Phase::candidateInstalled);
    QCOMPARE(outcome([&] { installer()->healthCheck(transactionID, candidate); }),
             QStringLiteral("The installed Varrow bundle did not pass its fixed health check."));
    QCOMPARE(buildOf(slotDestination()), installed);
    QVERIFY(!QFileInfo::exists(slotIncoming()));
    QCOMPARE(registeredBundle(), slotDestination());

    // An install of the same transaction puts it back and then starts afresh.
    init();
    makeSignedBundle(slotIncoming(), installed);
    makeSignedBundle(staged(), candidate);
    writeJournal(Phase::candidateInstalled);
    installer()->install(staged(), transactionID, installed, candidate);
    QVERIFY(m_hooks.contains(Hook::installJournalPrepared));
    verifyCompleteInstall();
}

void TestBundleTransaction::rebuildOnlyFromOwnStagingPath()
{
    // A journal that names a bundle outside this transaction's staging folder: the incoming slot
    // is not rebuilt from there, even though that bundle is genuine.
    makeSignedBundle(slotDestination(), installed);
    const QString foreign = m_home->filePath("Downloads/Varrow.app");
    makeSignedBundle(foreign, candidate);
    writeJournal(Phase::candidatePrepared, transactionID, foreign);
    QCOMPARE(outcome([&] { installer()->healthCheck(transactionID, candidate); }),
             QStringLiteral("The staged bundle is not a local Varrow.app directory."));
    QVERIFY(!QFileInfo::exists(slotIncoming()));
    QCOMPARE(buildOf(slotDestination()), installed);
}

void TestBundleTransaction::secondStepWhileOneRuns()
{
    prepareUpdate();
    const QString folder = QFileInfo(m_paths->installJournalURL).path();
    QVERIFY(QDir().mkpath(folder));
    const int fd = ::open(QFile::encodeName(folder + "/bundle-transaction.lock").constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX), 0);
    const QString busy = QStringLiteral("Another Varrow bundle transaction step is running.");
    QCOMPARE(outcome([&] { installer()->install(staged(), transactionID, installed, candidate); }),
             busy);
    QCOMPARE(outcome([&] { installer()->rollback(transactionID, installed, candidate); }), busy);
    QCOMPARE(outcome([&] { installer()->prepare(staged()); }), busy);
    QVERIFY(!journal());
    ::close(fd);
    installer()->install(staged(), transactionID, installed, candidate);
    verifyCompleteInstall();
}

void TestBundleTransaction::abortRestartRequiresQuiescence()
{
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);
    m_quiescence->running = true;
    QCOMPARE(outcome([&] { installer()->abortRestart(transactionID, installed, candidate); }),
             QStringLiteral(
                 "Varrow must be stopped before restart recovery can restore its predecessor."));
    verifyCompleteInstall();
    m_quiescence->running = false;
    installer()->abortRestart(transactionID, installed, candidate);
    verifyRolledBack();
}

void TestBundleTransaction::linkedCandidateRefused_data()
{
    QTest::addColumn<int>("levelsUp");
    QTest::newRow("the staged bundle is a link") << 0;
    QTest::newRow("its candidate folder is a link") << 1;
    QTest::newRow("its transaction folder is a link") << 2;
    QTest::newRow("the staging root is a link") << 3;
}

// A genuine candidate reached through a link would be installed as that link (or from wherever
// the link leads): refused before anything is written.
void TestBundleTransaction::linkedCandidateRefused()
{
    QFETCH(int, levelsUp);
    placeBundle(installed, slotDestination());
    QString linked = staged();
    for (int level = 0; level < levelsUp; ++level) {
        linked = QFileInfo(linked).path();
    }
    const QString target = m_home->filePath("elsewhere/target");
    placeBundle(candidate, QDir::cleanPath(target + '/' + QDir(linked).relativeFilePath(staged())));
    QVERIFY(QDir().mkpath(QFileInfo(linked).path()));
    QVERIFY(QFile::link(target, linked));
    QCOMPARE(buildOf(staged()), candidate);
    const QStringList before = test::treeListing(m_home->path());

    QCOMPARE(outcome([&] { installer()->install(staged(), transactionID, installed, candidate); }),
             QStringLiteral("The staged bundle is not a local Varrow.app directory."));
    QCOMPARE(test::treeListing(m_home->path()), before);
    QVERIFY(m_seeder->calls.isEmpty());

    // Nor is the incoming slot rebuilt through such a link by a later recovery.
    writeJournal(Phase::candidatePrepared);
    QCOMPARE(outcome([&] { installer()->healthCheck(transactionID, candidate); }),
             QStringLiteral("The staged bundle is not a local Varrow.app directory."));
    QVERIFY(!QFileInfo::exists(slotIncoming()));
    QVERIFY(!QFileInfo::exists(m_paths->incomingCopyPath()));
    QCOMPARE(buildOf(slotDestination()), installed);
}

void TestBundleTransaction::wrongInstalledBuildRefused_data()
{
    QTest::addColumn<qint64>("namedBuild");
    QTest::addColumn<qint64>("installedBuild");
    QTest::addColumn<bool>("finishedBefore");
    QTest::addColumn<QString>("expected");
    const QString mismatch =
        QStringLiteral("Varrow bundle embedded identity does not match the exact transaction.");
    QTest::newRow("6 named, 7 installed") << qint64(6) << installed << false << mismatch;
    QTest::newRow("nothing installed") << installed << qint64(0) << false << mismatch;
    QTest::newRow("6 named, 7 installed, after a finished transaction")
        << qint64(6) << installed << true
        << QStringLiteral("Another exact Varrow bundle transaction requires recovery.");
}

// An install over another build than the one it names could never be completed nor rolled back:
// it is refused before the journal, the restart intent or a slot is written.
void TestBundleTransaction::wrongInstalledBuildRefused()
{
    QFETCH(qint64, namedBuild);
    QFETCH(qint64, installedBuild);
    QFETCH(bool, finishedBefore);
    QFETCH(QString, expected);
    if (installedBuild != 0) {
        placeBundle(installedBuild, slotDestination());
    }
    placeBundle(candidate, staged());
    if (finishedBefore) {
        writeJournal(Phase::finalized, otherTransactionID);
    }
    // The lock file of the helper's steps aside, nothing may change.
    const auto listing = [this] {
        return test::treeListing(m_home->path(), {QStringLiteral("bundle-transaction.lock")});
    };
    const QStringList before = listing();

    QCOMPARE(outcome([&] { installer()->install(staged(), transactionID, namedBuild, candidate); }),
             expected);
    QCOMPARE(listing(), before);
    QVERIFY(m_seeder->calls.isEmpty());
    QVERIFY(m_hooks.isEmpty());

    // Nothing was left to block the right install.
    if (installedBuild == installed) {
        installer()->install(staged(), transactionID, installed, candidate);
        verifyCompleteInstall();
    }
}

void TestBundleTransaction::unreadableSlotDiscardedByRollback_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<qint64>("destination");
    // A build, 0 for nothing, -1 for a half-made slot whose identity cannot be read.
    QTest::addColumn<qint64>("incoming");
    QTest::addColumn<qint64>("rollback");
    QTest::newRow("install stopped while copying")
        << int(Phase::preparingCandidate) << installed << qint64(-1) << qint64(0);
    QTest::newRow("install stopped while removing an old rollback slot")
        << int(Phase::candidatePrepared) << installed << candidate << qint64(-1);
    QTest::newRow("rollback stopped while removing the incoming slot")
        << int(Phase::candidatePrepared) << installed << qint64(-1) << qint64(0);
    QTest::newRow("rollback stopped while removing the candidate it swapped out")
        << int(Phase::rolledBack) << installed << qint64(0) << qint64(-1);
    QTest::newRow("rollback stopped while making room to park the predecessor")
        << int(Phase::candidateInstalled) << candidate << installed << qint64(-1);
    QTest::newRow("candidate active, a half-made incoming slot beside it")
        << int(Phase::active) << candidate << qint64(-1) << installed;
}

// A slot that cannot be read holds nothing needed while the predecessor is elsewhere: rollback
// discards it and ends, and ends again when repeated.
void TestBundleTransaction::unreadableSlotDiscardedByRollback()
{
    QFETCH(int, phase);
    QFETCH(qint64, destination);
    QFETCH(qint64, incoming);
    QFETCH(qint64, rollback);
    placeBundle(candidate, staged());
    placeBundle(destination, slotDestination());
    for (const auto& [slot, content] :
         {std::pair{slotIncoming(), incoming}, std::pair{slotRollback(), rollback}}) {
        if (content > 0) {
            placeBundle(content, slot);
        } else if (content < 0) {
            placeBundle(candidate, slot);
            QVERIFY(QFile::remove(VarrowEmbeddedBundleIdentity::documentPath(slot)));
        }
    }
    writeJournal(Phase(phase));

    for (int attempt = 0; attempt < 2; ++attempt) {
        QCOMPARE(outcome([&] { installer()->rollback(transactionID, installed, candidate); }),
                 QStringLiteral("ok"));
        verifyRolledBack();
        verifyInstalledWhole();
    }
}

// An interrupted finalize may leave the predecessor half removed, its identity still readable:
// a rollback then refuses instead of swapping it in for the working candidate.
void TestBundleTransaction::halfRemovedPredecessorNeverSwappedIn()
{
    prepareUpdate();
    installer()->install(staged(), transactionID, installed, candidate);
    QVERIFY(QFile::remove(slotRollback() + "/Contents/MacOS/VarrowDesktop"));
    QCOMPARE(outcome([&] { installer()->rollback(transactionID, installed, candidate); }),
             QStringLiteral("No fixed Varrow rollback bundle is available."));
    QCOMPARE(buildOf(slotDestination()), candidate);
    QCOMPARE(journal()->phase, Phase::active);
    installer()->finalize(transactionID, candidate);
    QCOMPARE(journal()->phase, Phase::finalized);
    QVERIFY(!QFileInfo::exists(slotRollback()));
}

void TestBundleTransaction::run(const QString& step)
{
    const auto subject = installer();
    if (step == QLatin1String("install")) {
        subject->install(staged(), transactionID, installed, candidate);
    } else if (step == QLatin1String("health")) {
        subject->healthCheck(transactionID, candidate);
    } else if (step == QLatin1String("finalize")) {
        subject->finalize(transactionID, candidate);
    } else if (step == QLatin1String("rollback")) {
        subject->rollback(transactionID, installed, candidate);
    } else if (step == QLatin1String("abort-restart")) {
        subject->abortRestart(transactionID, installed, candidate);
    } else {
        throw std::invalid_argument("unknown transaction step");
    }
}

TestBundleTransaction::Interruption TestBundleTransaction::interrupt(const QString& step,
                                                                     int stopAt)
{
    Interruption result;
    const QDir home(m_home->path());
    const bundlesteps::ScopedStepHook hook([&](std::string_view name, const QString& path) {
        result.fileSteps.append(QString::fromLatin1(name.data(), qsizetype(name.size())) +
                                QLatin1Char(' ') + home.relativeFilePath(path));
        if (result.fileSteps.size() == stopAt) {
            throw Crash();
        }
    });
    result.outcome = outcome([&] { run(step); });
    return result;
}

void TestBundleTransaction::addForeignEntries(const QString& bundle)
{
    const QByteArray folder = QFile::encodeName(bundle) + "/Contents/Resources/\xff\xfe";
    QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    const int fd = ::open((folder + "/caf\xe9.txt").constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "notes\n", 6), ssize_t(6));
    ::close(fd);
    QCOMPARE(::chmod(folder.constData(), 0555), 0);
    QCOMPARE(::mkfifo((QFile::encodeName(bundle) + "/Contents/pipe").constData(), 0600), 0);
}

void TestBundleTransaction::prepareInterruption(const QString& step)
{
    placeBundle(installed, slotDestination());
    if (m_foreign) {
        addForeignEntries(slotDestination());
    }
    placeBundle(candidate, staged());
    placeBundle(installed - 1, slotRollback());
    if (step != QLatin1String("install")) {
        installer()->install(staged(), transactionID, installed, candidate);
    }
}

QStringList TestBundleTransaction::fileStepsOf(const QString& step, bool foreign)
{
    init();
    m_foreign = foreign;
    prepareInterruption(step);
    const Interruption whole = interrupt(step, 0);
    cleanup();
    if (whole.outcome != QLatin1String("ok") || whole.fileSteps.isEmpty()) {
        qFatal("the %s without interruption did not succeed: %s", qPrintable(step),
               qPrintable(whole.outcome));
    }
    return whole.fileSteps;
}

void TestBundleTransaction::endTransaction(const QStringList& steps, bool rollbackMayRefuse)
{
    for (const QString& step : steps) {
        // The step that was stopped is always run again; the later ones only while needed.
        const auto record = journal();
        if (step != steps.first() && record &&
            (record->phase == Phase::finalized || record->phase == Phase::rolledBack)) {
            return;
        }
        const QString result = outcome([&] { run(step); });
        const bool expectedRefusal = (!record && step != QLatin1String("install")) ||
                                     (rollbackMayRefuse && step == QLatin1String("rollback"));
        QVERIFY2(result == QLatin1String("ok") || expectedRefusal,
                 qPrintable(step + QStringLiteral(": ") + result));
        verifyInstalledWhole();
        if (QTest::currentTestFailed()) {
            return;
        }
    }
}

void TestBundleTransaction::verifyInstalledWhole()
{
    const std::optional<qint64> build = buildOf(slotDestination());
    QVERIFY(build == installed || build == candidate);
    if (m_foreign && build == installed) {
        // Exactly as it was, foreign entries and all; its seal no longer covers it.
        QCOMPARE(test::treeListing(slotDestination()), m_foreignListing);
        return;
    }
    QCOMPARE(test::treeListing(slotDestination()), test::treeListing(reference(*build)));
    QCOMPARE(outcome([&] { verifier()->verify(slotDestination()); }), QStringLiteral("ok"));
}

void TestBundleTransaction::verifyEnded()
{
    verifyInstalledWhole();
    const auto record = journal();
    if (!record) {
        // Stopped before the transaction began.
        QCOMPARE(buildOf(slotDestination()), installed);
        return;
    }
    QCOMPARE(record->phase,
             buildOf(slotDestination()) == candidate ? Phase::finalized : Phase::rolledBack);
    QVERIFY(!QFileInfo::exists(slotIncoming()));
    QVERIFY(!QFileInfo::exists(m_paths->incomingCopyPath()));
    QVERIFY(!QFileInfo::exists(slotRollback()));
    QVERIFY(!QFileInfo::exists(m_paths->rollbackCopyPath()));
    QVERIFY(!QFileInfo::exists(QFileInfo(m_paths->earlierRollbackBundlePath()).path()));
    QCOMPARE(registeredBundle(), slotDestination());
}

void TestBundleTransaction::interruptedAtEveryFileStep_data()
{
    interruptionTable(false);
}

void TestBundleTransaction::interruptionTable(bool foreign)
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QStringList>("then");
    // What the updater tool runs after each interrupted step to end the transaction.
    const std::pair<QString, QList<QStringList>> plans[] = {
        {"install", {{"install", "finalize"}, {"health", "finalize"}, {"rollback"}}},
        {"rollback", {{"rollback"}}},
        {"abort-restart", {{"abort-restart"}}},
        {"finalize", {{"finalize"}, {"rollback", "finalize"}}},
    };
    for (const auto& [step, endings] : plans) {
        const QStringList fileSteps = fileStepsOf(step, foreign);
        for (int stopAt = 1; stopAt <= fileSteps.size(); ++stopAt) {
            for (const QStringList& then : endings) {
                QTest::addRow("%s stopped at %d (%s), then %s", qPrintable(step), stopAt,
                              qPrintable(fileSteps[stopAt - 1]), qPrintable(then.join(", ")))
                    << step << stopAt << then;
            }
        }
    }
}

// A kill at any file step of any transaction step: the installed application stays whole, and
// what the updater tool runs next brings the transaction to its end.
void TestBundleTransaction::interruptedAtEveryFileStep()
{
    QFETCH(QString, step);
    QFETCH(int, stopAt);
    QFETCH(QStringList, then);
    prepareInterruption(step);
    QCOMPARE(interrupt(step, stopAt).outcome, QStringLiteral("crash"));
    verifyInstalledWhole();
    endTransaction(then, step == QLatin1String("finalize"));
    verifyEnded();
}

void TestBundleTransaction::interruptedWithForeignEntries_data()
{
    interruptionTable(true);
}

// The same over an installed application that holds what its seal does not cover: whatever step
// is killed, the predecessor stays or comes back exactly as it was, and the transaction ends.
void TestBundleTransaction::interruptedWithForeignEntries()
{
    m_foreign = true;
    interruptedAtEveryFileStep();
}

void TestBundleTransaction::interruptedOnAnotherFileSystem_data()
{
    interruptionTable(false);
}

// The same with ~/Applications on another file system than the update folder: a disk of its own
// where the test may mount one, else a link to a folder on another file system.
void TestBundleTransaction::interruptedOnAnotherFileSystem()
{
    if (placeApplicationsFolder(QStringLiteral("mounted"))) {
        m_applicationsElsewhere.reset();
        if (const auto unavailable = placeApplicationsFolder(QStringLiteral("linked"))) {
            QSKIP(qPrintable(*unavailable));
        }
    }
    interruptedAtEveryFileStep();
}

void TestBundleTransaction::interruptedAgainWhileEnding_data()
{
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QStringList>("then");
    const QStringList fileSteps = fileStepsOf(QStringLiteral("install"));
    // Each state an install can be stopped in: right after each atomic change (journal, rename,
    // exchange), a copy whole but for its root's modes, a removal begun and nearly done.
    const QStringList halfDone = {
        QStringLiteral("chmod Applications/.Varrow-Nubel-Incoming.partial"),
        QStringLiteral("unlink Applications/.Varrow-Nubel-Rollback.app/Contents/Info.plist"),
        QStringLiteral("rmdir Applications/.Varrow-Nubel-Rollback.app/Contents"),
    };
    for (int stopAt = 1; stopAt <= fileSteps.size(); ++stopAt) {
        const QString previous = stopAt > 1 ? fileSteps[stopAt - 2] : QString();
        if (!halfDone.contains(fileSteps[stopAt - 1]) &&
            !previous.startsWith(QLatin1String("replace ")) &&
            !previous.startsWith(QLatin1String("rename ")) &&
            !previous.startsWith(QLatin1String("exchange "))) {
            continue;
        }
        for (const QStringList& then : {QStringList{"install", "finalize"}, {"rollback"}}) {
            QTest::addRow("install stopped at %d (%s), then %s", stopAt,
                          qPrintable(fileSteps[stopAt - 1]), qPrintable(then.join(", ")))
                << stopAt << then;
        }
    }
}

// The step that ends an interrupted install is itself killed at each of its file steps in turn,
// and then run again.
void TestBundleTransaction::interruptedAgainWhileEnding()
{
    QFETCH(int, stopAt);
    QFETCH(QStringList, then);
    for (int again = 1;; ++again) {
        init();
        prepareInterruption(QStringLiteral("install"));
        QCOMPARE(interrupt(QStringLiteral("install"), stopAt).outcome, QStringLiteral("crash"));
        const Interruption second = interrupt(then.first(), again);
        verifyInstalledWhole();
        endTransaction(then);
        verifyEnded();
        if (QTest::currentTestFailed()) {
            qWarning("stopped again at %d: %s", again,
                     qPrintable(second.fileSteps.value(again - 1)));
            return;
        }
        if (second.outcome != QLatin1String("crash")) {
            return;
        }
    }
}

void TestBundleTransaction::diskFillsDuringTheCopy_data()
{
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QStringList>("then");
    for (const bool killed : {false, true}) {
        for (const QStringList& then :
             {QStringList{"rollback"}, {"install", "finalize"}, {"health", "finalize"}}) {
            QTest::addRow("copy %s as the disk fills, then %s", killed ? "killed" : "fails",
                          qPrintable(then.join(", ")))
                << killed << then;
        }
    }
}

// The candidate's copy fills the disk: every write fails with ENOSPC for as long as the copy is
// there. A copy that fails removes itself; one that is killed is removed by the next step before
// that step writes anything. Either way the transaction ends and the space comes back.
void TestBundleTransaction::diskFillsDuringTheCopy()
{
    QFETCH(bool, killed);
    QFETCH(QStringList, then);
    prepareInterruption(QStringLiteral("install"));
    const QString partial = m_paths->incomingCopyPath();
    enum class Disk { room, full, freed } disk = Disk::room;
    int copiedWrites = 0;
    QStringList refused;
    const bundlesteps::ScopedStepHook hook([&](std::string_view step, const QString& path) {
        static const std::set<std::string_view> writing = {"create",  "write",   "mkdir",
                                                           "symlink", "replace", "register"};
        if (!writing.contains(step)) {
            return;
        }
        if (disk == Disk::full && !QFileInfo::exists(partial)) {
            disk = Disk::freed;
        }
        if (disk == Disk::full) {
            refused.append(QString::fromLatin1(step.data(), qsizetype(step.size())) + ' ' + path);
            throw PosixError(ENOSPC, path);
        }
        if (disk == Disk::room && step == "write" && path.startsWith(partial + '/') &&
            ++copiedWrites == 3) {
            disk = Disk::full;
            if (killed) {
                throw Crash();
            }
            throw PosixError(ENOSPC, path);
        }
    });

    const QString failed = outcome([&] { run(QStringLiteral("install")); });
    if (killed) {
        QCOMPARE(failed, QStringLiteral("crash"));
    } else {
        QVERIFY2(failed.endsWith(QString::fromLocal8Bit(strerror(ENOSPC))), qPrintable(failed));
    }
    QCOMPARE(journal()->phase, Phase::preparingCandidate);
    QCOMPARE(QFileInfo::exists(partial), killed);
    verifyInstalledWhole();

    endTransaction(then);
    verifyEnded();
    QVERIFY(disk == Disk::freed);
    // A killed copy's room comes back before the next step writes anything.
    QVERIFY2(refused.isEmpty(), qPrintable(refused.join(", ")));
}

void TestBundleTransaction::stagedFileSwappedAtTheCopy_data()
{
    QTest::addColumn<QString>("swappedFor");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link to an endless device") << "link";
    QTest::newRow("a larger file") << "larger";
    QTest::newRow("another file of the same size") << "same size";
    QTest::newRow("a folder") << "folder";
}

// Another process swaps a staged file between the copy's look at it and its open: the copy never
// blocks, never reads more than the file it found, and the step fails at once with the lock
// released and nothing of the copy left.
void TestBundleTransaction::stagedFileSwappedAtTheCopy()
{
    QFETCH(QString, swappedFor);
    prepareInterruption(QStringLiteral("install"));
    const QString executable = QStringLiteral("/Contents/MacOS/VarrowDesktop");
    const QString stagedFile = staged() + executable;
    const QString copiedFile = m_paths->incomingCopyPath() + executable;
    const QByteArray original = [&] {
        QFile file(stagedFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const QByteArray native = QFile::encodeName(stagedFile);

    // Runs on the step's thread: it only reports whether the swap was made.
    bool swapped = false;
    const auto swap = [&] {
        // Moved aside rather than removed, so that its inode cannot be reused at once.
        if (!QFile::rename(stagedFile, m_home->filePath(QStringLiteral("swapped-out")))) {
            return;
        }
        if (swappedFor == QLatin1String("fifo")) {
            swapped = ::mkfifo(native.constData(), 0755) == 0;
        } else if (swappedFor == QLatin1String("link")) {
            swapped = QFile::link(QStringLiteral("/dev/zero"), stagedFile);
        } else if (swappedFor == QLatin1String("folder")) {
            swapped = QDir().mkdir(stagedFile);
        } else {
            QFile file(stagedFile);
            swapped = file.open(QIODevice::WriteOnly) &&
                      file.write(swappedFor == QLatin1String("larger")
                                     ? original + QByteArray(1 << 20, 'x')
                                     : QByteArray(original.size(), 'x')) > 0;
        }
    };
    // The step runs on a thread of its own, so that a copy that blocks cannot block the test.
    auto step = std::async(std::launch::async, [&] {
        const bundlesteps::ScopedStepHook hook([&](std::string_view name, const QString& path) {
            if (name == "create" && path == copiedFile) {
                swap();
            }
        });
        return outcome([&] { run(QStringLiteral("install")); });
    });
    if (step.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Let a reader blocked on the FIFO go before failing.
        const int writer = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
        ::close(writer);
        step.wait();
        QFAIL("the copy blocked on the swapped file");
    }
    QVERIFY(swapped);
    QCOMPARE(step.get(), QStringLiteral("A Varrow bundle file changed while it was being copied."));
    QVERIFY(!QFileInfo::exists(m_paths->incomingCopyPath()));
    QVERIFY(!QFileInfo::exists(slotIncoming()));
    QCOMPARE(journal()->phase, Phase::preparingCandidate);
    verifyInstalledWhole();

    // The lock is free: the next step runs and ends the transaction.
    endTransaction({QStringLiteral("rollback")});
    verifyEnded();
}

void TestBundleTransaction::foreignEntriesInTheInstalledApp_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("an extra plain file") << QByteArray("Contents/Resources/notes.txt") << "file";
    QTest::newRow("a file named in Latin-1") << QByteArray("Contents/caf\xe9.txt") << "file";
    QTest::newRow("a read-only folder whose name is not UTF-8")
        << QByteArray("Contents/Resources/\xff\xfe") << "folder";
    QTest::newRow("a FIFO") << QByteArray("Contents/pipe\x80") << "fifo";
    QTest::newRow("a symbolic link") << QByteArray("Contents/MacOS/\xc3") << "link";
}

// The installed application holds what its seal does not cover: a file the user or the program
// put there, a name that is not UTF-8, a FIFO. An install parks it and replaces it; a rollback
// takes back exactly that tree; a finalize removes it; a later update of the same installation
// succeeds too.
void TestBundleTransaction::foreignEntriesInTheInstalledApp()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, kind);
    const auto addForeignEntry = [&](const QString& bundle) {
        const QByteArray path = QFile::encodeName(bundle) + '/' + name;
        if (kind == QLatin1String("file")) {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "mine\n", 5), ssize_t(5));
            ::close(fd);
        } else if (kind == QLatin1String("folder")) {
            QCOMPARE(::mkdir(path.constData(), 0755), 0);
            const QByteArray inner = path + "/\xe4.txt";
            const int fd = ::open(inner.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
            QVERIFY(fd >= 0);
            ::close(fd);
            QCOMPARE(::chmod(path.constData(), 0555), 0);
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else {
            QCOMPARE(::symlink("VarrowDesktop", path.constData()), 0);
        }
        QVERIFY(outcome([&] { verifier()->verify(bundle); }) != QStringLiteral("ok"));
    };
    placeBundle(installed, slotDestination());
    addForeignEntry(slotDestination());
    const QStringList before = test::treeListing(slotDestination());

    // Installed, then rolled back: the very tree comes back, as often as the rollback is run.
    placeBundle(candidate, staged());
    installer()->install(staged(), transactionID, installed, candidate);
    verifyCompleteInstall();
    QCOMPARE(test::treeListing(slotRollback()), before);
    for (int attempt = 0; attempt < 2; ++attempt) {
        installer()->rollback(transactionID, installed, candidate);
        QCOMPARE(test::treeListing(slotDestination()), before);
        QVERIFY(!QFileInfo::exists(slotRollback()));
        QCOMPARE(journal()->phase, Phase::rolledBack);
    }

    // Installed again and kept: the parked predecessor goes whole.
    placeBundle(candidate, staged(otherTransactionID));
    installer()->install(staged(otherTransactionID), otherTransactionID, installed, candidate);
    installer()->finalize(otherTransactionID, candidate);
    QCOMPARE(journal()->phase, Phase::finalized);
    QVERIFY(!QFileInfo::exists(slotRollback()));
    QVERIFY(!QFileInfo::exists(slotIncoming()));
    QCOMPARE(test::treeListing(slotDestination()), test::treeListing(reference(candidate)));

    // A later update over an installation that holds such an entry again.
    addForeignEntry(slotDestination());
    const QStringList later = test::treeListing(slotDestination());
    placeBundle(candidate + 1, staged(laterTransactionID));
    installer()->install(staged(laterTransactionID), laterTransactionID, candidate, candidate + 1);
    QCOMPARE(test::treeListing(slotRollback()), later);
    installer()->healthCheck(laterTransactionID, candidate + 1);
    installer()->finalize(laterTransactionID, candidate + 1);
    QCOMPARE(journal()->phase, Phase::finalized);
    QVERIFY(!QFileInfo::exists(slotRollback()));
    QCOMPARE(test::treeListing(slotDestination()), test::treeListing(reference(candidate + 1)));
}

// A file of the installed application that its owner may not read: it could not be taken back as
// it was, so the install stops before the exchange and the rollback ends the transaction.
void TestBundleTransaction::installedAppThatCannotBeRead()
{
    if (::geteuid() == 0) {
        QSKIP("root reads every file");
    }
    placeBundle(installed, slotDestination());
    placeBundle(candidate, staged());
    test::writeFile(slotDestination() + "/Contents/secret", "mine", 0);
    const QStringList before = test::treeListing(slotDestination());
    QCOMPARE(outcome([&] { run(QStringLiteral("install")); }),
             QStringLiteral(
                 "The installed Varrow application cannot be read whole, so it is not replaced."));
    QCOMPARE(test::treeListing(slotDestination()), before);
    run(QStringLiteral("rollback"));
    QCOMPARE(test::treeListing(slotDestination()), before);
    QCOMPARE(journal()->phase, Phase::rolledBack);
    QVERIFY(!QFileInfo::exists(slotIncoming()));
}

std::optional<QString> TestBundleTransaction::placeApplicationsFolder(const QString& layout)
{
    m_applicationsElsewhere = test::FolderOnAnotherFileSystem::forLayout(
        layout, m_home->filePath(QStringLiteral("Applications")));
    return m_applicationsElsewhere ? m_applicationsElsewhere->unavailable() : std::nullopt;
}

namespace {

dev_t deviceOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : 0;
}

const char* const layouts[] = {"one file system", "mounted", "linked"};

} // namespace

void TestBundleTransaction::updatesAcrossFileSystems_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("then");
    for (const char* layout : layouts) {
        for (const QStringList& then : {QStringList{"health", "finalize"}, {"rollback"}}) {
            QTest::addRow("%s, install then %s", layout, qPrintable(then.join(", ")))
                << layout << then;
        }
    }
}

// ~/Applications on another disk than ~/.local/share, or a link to a folder on one: every update
// ends, whichever way it goes, and leaves nothing that blocks the next one.
void TestBundleTransaction::updatesAcrossFileSystems()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, then);
    if (const auto unavailable = placeApplicationsFolder(layout)) {
        QSKIP(qPrintable(*unavailable));
    }
    prepareUpdate();
    QCOMPARE(deviceOf(QFileInfo(slotDestination()).path()) !=
                 deviceOf(QFileInfo(m_paths->installJournalURL).path()),
             layout != QLatin1String("one file system"));

    QCOMPARE(outcome([&] { run(QStringLiteral("install")); }), QStringLiteral("ok"));
    verifyCompleteInstall();
    endTransaction(then);
    verifyEnded();
    verifyLaterUpdateAccepted();
}

void TestBundleTransaction::verifyLaterUpdateAccepted()
{
    const std::optional<qint64> now = buildOf(slotDestination());
    QVERIFY(now);
    placeBundle(candidate + 1, staged(laterTransactionID));
    QCOMPARE(outcome([&] {
                 const auto subject = installer();
                 subject->install(staged(laterTransactionID), laterTransactionID, *now,
                                  candidate + 1);
                 subject->healthCheck(laterTransactionID, candidate + 1);
                 subject->finalize(laterTransactionID, candidate + 1);
             }),
             QStringLiteral("ok"));
    QCOMPARE(buildOf(slotDestination()), candidate + 1);
    QVERIFY(!QFileInfo::exists(slotRollback()));
    QVERIFY(!QFileInfo::exists(slotIncoming()));
    QCOMPARE(registeredBundle(), slotDestination());
}

void TestBundleTransaction::placeEarlierTransaction(const QString& state)
{
    placeBundle(candidate, staged());
    placeBundle(candidate, slotDestination());
    const QString earlierSlot = m_paths->earlierRollbackBundlePath();
    QVERIFY(QDir().mkpath(QFileInfo(earlierSlot).path()));
    // Where the predecessor waits: in the incoming slot, as an earlier build's install left it
    // when it could not rename it into the update folder, or parked in the update folder, with the
    // install complete or stopped before it registered the candidate. ~/Applications may have
    // moved to another disk since it was parked.
    const bool wedged = state == QLatin1String("wedged");
    const bool active = state == QLatin1String("parked in the update folder");
    const QString predecessor = wedged ? slotIncoming() : earlierSlot;
    placeBundle(installed, predecessor);
    writeJournal(active ? Phase::active : Phase::candidateInstalled);
    VarrowParkedPredecessor::of(*journal(), predecessor).write(m_paths->parkedPredecessorPath());
    if (active) {
        m_registrar->registerBundle(slotDestination());
    }
}

void TestBundleTransaction::transactionsLeftByEarlierBuilds_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("then");
    const QList<QStringList> endings = {
        {"rollback"}, {"health", "finalize"}, {"install", "finalize"}, {"finalize"}};
    for (const char* layout : layouts) {
        for (const char* state : {"wedged", "parked in the update folder",
                                  "parked in the update folder, not yet active"}) {
            for (const QStringList& then : endings) {
                // Only an active transaction may be finalized without a health check.
                if (std::strcmp(state, "parked in the update folder") != 0 &&
                    then == QStringList{"finalize"}) {
                    continue;
                }
                QTest::addRow("%s, %s, then %s", layout, state, qPrintable(then.join(", ")))
                    << layout << state << then;
            }
        }
    }
}

// A transaction an earlier build of the helper left: stopped after the exchange with the
// predecessor still in the incoming slot (the rename into the update folder failed across file
// systems), or with the predecessor parked in the update folder, now perhaps on another file
// system than ~/Applications. This build's helper ends it, also when it is itself killed at any of
// its file steps and run again; the installed application is then registered, and the next
// update goes through.
void TestBundleTransaction::transactionsLeftByEarlierBuilds()
{
    QFETCH(QString, layout);
    QFETCH(QString, state);
    QFETCH(QStringList, then);
    for (int stopAt = 1;; ++stopAt) {
        cleanup();
        init();
        if (const auto unavailable = placeApplicationsFolder(layout)) {
            QSKIP(qPrintable(*unavailable));
        }
        placeEarlierTransaction(state);
        const Interruption first = interrupt(then.first(), stopAt);
        verifyInstalledWhole();
        endTransaction(then);
        verifyEnded();
        if (QTest::currentTestFailed()) {
            qWarning("stopped at %d: %s", stopAt, qPrintable(first.fileSteps.value(stopAt - 1)));
            return;
        }
        if (first.outcome != QLatin1String("crash")) {
            QCOMPARE(first.outcome, QStringLiteral("ok"));
            verifyLaterUpdateAccepted();
            return;
        }
    }
}

QTEST_GUILESS_MAIN(TestBundleTransaction)
#include "tst_bundletransaction.moc"
