#include "core/update/FixedVarrowBundleInstaller.h"
#include "core/update/FixedVarrowBundleVerifier.h"
#include "core/update/SystemVarrowLaunchServicesRegistrar.h"
#include "core/update/VarrowBundleTransactionJournal.h"
#include "core/update/VarrowEmbeddedBundleIdentity.h"
#include "core/update/VarrowInstalledApplicationQuiescenceChecking.h"
#include "core/update/VarrowNativeRestartIntentSeeding.h"
#include "core/update/VarrowNubelError.h"
#include "platform/DesktopUrlHandlerRegistry.h"
#include "support/TestBundles.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>

using namespace varrow;
using Kind = VarrowNubelError::Kind;
using Phase = VarrowBundleTransactionPhase;
using Hook = VarrowBundleInstallerPhase;

namespace {

const QString transactionID = QStringLiteral("nubel_0123abcd-0123-4567-89ab-cdef01234567");
const QString otherTransactionID = QStringLiteral("nubel_99999999-0123-4567-89ab-cdef01234567");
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
    void init();
    void cleanup();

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

private:
    QString slotDestination() const { return m_paths->destinationBundleURL; }
    QString slotIncoming() const { return m_paths->incomingBundleURL; }
    QString slotRollback() const { return m_paths->rollbackBundleURL; }
    QString staged(const QString& id = transactionID) const
    {
        return m_paths->stagedCandidatePath(id);
    }

    std::unique_ptr<FixedVarrowBundleInstaller> installer()
    {
        auto result = std::make_unique<FixedVarrowBundleInstaller>(
            *m_paths,
            std::make_shared<FixedVarrowBundleVerifier>(VarrowCodeRequirement{
                QString::fromLatin1(test::testTeamIdentifier), {m_key.publicKey()}}),
            m_registrar, m_quiescence, m_seeder, [this](Hook phase) {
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

    crypto::Ed25519PrivateKey m_key = crypto::Ed25519PrivateKey::generate();
    std::unique_ptr<QTemporaryDir> m_home;
    std::optional<VarrowInstallationPaths> m_paths;
    std::shared_ptr<SystemVarrowLaunchServicesRegistrar> m_registrar;
    std::shared_ptr<ScriptedQuiescence> m_quiescence;
    std::shared_ptr<RecordingSeeder> m_seeder;
    QList<Hook> m_hooks;
    std::optional<Hook> m_stopAt;
};

void TestBundleTransaction::init()
{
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
}

void TestBundleTransaction::cleanup()
{
    m_home.reset();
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
    // The journal is all that is left in the update folder besides the lock and the slots.
    QCOMPARE(QDir(QFileInfo(m_paths->installJournalURL).path())
                 .entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"bundle-transaction.json", "bundle-transaction.lock"}));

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

QTEST_GUILESS_MAIN(TestBundleTransaction)
#include "tst_bundletransaction.moc"
