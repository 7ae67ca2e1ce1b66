/*
 * Carries out each update-helper verb on the fixed installation paths and serializes them through
 * an exclusive lock file in the install journal's folder. prepare verifies a staged bundle
 * directly. install, healthCheck, finalize, rollback and abortRestart delegate to a
 * VarrowBundleTransactionCoordinator. The coordinator is built lazily on first use from the
 * injected verifier, registrar, failure injector, seeder and health-check time limit. Each verb
 * takes the lock itself and keeps it in a local for the rest of the method, so the coordinator
 * step always runs under it.
 */
#include "core/update/FixedVarrowBundleInstaller.h"

#include "core/update/FixedVarrowBundleVerifier.h"
#include "core/update/SystemVarrowInstalledApplicationQuiescenceChecker.h"
#include "core/update/SystemVarrowLaunchServicesRegistrar.h"
#include "core/update/VarrowBundleFileSteps.h"
#include "core/update/VarrowBundleTransactionCoordinator.h"
#include "core/update/VarrowInstalledApplicationQuiescenceChecking.h"
#include "core/update/VarrowLaunchServicesRegistering.h"
#include "core/update/VarrowNativeRestartIntentSeeder.h"
#include "core/update/VarrowNativeRestartIntentSeeding.h"
#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowNubelTrust.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>

namespace varrow {

FixedVarrowBundleInstaller::FixedVarrowBundleInstaller(
    VarrowInstallationPaths paths, std::shared_ptr<const VarrowBundleVerifying> verifier,
    std::shared_ptr<const VarrowLaunchServicesRegistering> launchServicesRegistrar,
    std::shared_ptr<const VarrowInstalledApplicationQuiescenceChecking> quiescenceChecker,
    std::shared_ptr<const VarrowNativeRestartIntentSeeding> successorIntentSeeder,
    VarrowBundleInstallerPhaseFailureInjector phaseFailureInjector)
    : m_paths(std::move(paths))
    , m_verifier(std::move(verifier))
    , m_launchServicesRegistrar(std::move(launchServicesRegistrar))
    , m_quiescenceChecker(std::move(quiescenceChecker))
    , m_successorIntentSeeder(std::move(successorIntentSeeder))
    , m_phaseFailureInjector(std::move(phaseFailureInjector))
{}

FixedVarrowBundleInstaller::~FixedVarrowBundleInstaller() = default;

std::unique_ptr<FixedVarrowBundleInstaller> FixedVarrowBundleInstaller::forCurrentUser(
    std::shared_ptr<const VarrowNativeRestartIntentSeeding> successorIntentSeeder)
{
    return std::make_unique<FixedVarrowBundleInstaller>(
        VarrowInstallationPaths::forCurrentUser(), std::make_shared<FixedVarrowBundleVerifier>(),
        std::make_shared<SystemVarrowLaunchServicesRegistrar>(),
        std::make_shared<SystemVarrowInstalledApplicationQuiescenceChecker>(),
        std::move(successorIntentSeeder));
}

std::unique_ptr<FixedVarrowBundleInstaller> FixedVarrowBundleInstaller::forCurrentUser()
{
    // This overload resolves VarrowInstallationPaths::forCurrentUser twice: once for the seeder
    // and once inside the other overload for the installer.
    return forCurrentUser(std::make_shared<VarrowNativeRestartIntentSeeder>(
        VarrowInstallationPaths::forCurrentUser()));
}

void FixedVarrowBundleInstaller::setHealthCheckTimeLimit(std::chrono::milliseconds limit)
{
    m_healthCheckTimeLimit = limit;
    // Dropping the coordinator makes the next verb rebuild it with the new limit. A coordinator
    // that was already built would otherwise keep the old one.
    m_transactionCoordinator.reset();
}

files::ExclusiveFileLock FixedVarrowBundleInstaller::lockTransaction() const
{
    // The lock file sits beside the install journal. Its folder is created first because opening
    // with O_CREAT does not create missing parent folders.
    const QString folder = QFileInfo(m_paths.installJournalURL).path();
    bundlesteps::createDirectories(folder);
    // O_NOFOLLOW makes the open fail when the lock path is a symbolic link, and the mode 0600
    // applies only when the file is created. tryLock does not wait: a lock held elsewhere yields
    // nothing.
    std::optional<files::ExclusiveFileLock> lock = files::ExclusiveFileLock::tryLock(
        files::openFile(folder + QStringLiteral("/bundle-transaction.lock"),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!lock) {
        throw VarrowNubelError::installFailed(
            QStringLiteral("Another Varrow bundle transaction step is running."));
    }
    return std::move(*lock);
}

VarrowBundleTransactionCoordinator& FixedVarrowBundleInstaller::transactionCoordinator()
{
    if (!m_transactionCoordinator) {
        // The seeder is asked on every call, never with an expected plan digest.
        auto seeder = m_successorIntentSeeder;
        // The lambda holds its own copy of the shared_ptr, so the seeder stays alive as long as
        // the coordinator keeps the callback.
        m_transactionCoordinator = std::make_unique<VarrowBundleTransactionCoordinator>(
            m_paths, m_verifier, m_launchServicesRegistrar, m_phaseFailureInjector,
            [seeder](const QString& transactionID, qint64 installedBuild, qint64 candidateBuild,
                     bool requireDrainValidation) {
                seeder->seed(transactionID, installedBuild, candidateBuild, std::nullopt,
                             requireDrainValidation);
            },
            m_healthCheckTimeLimit);
    }
    return *m_transactionCoordinator;
}

void FixedVarrowBundleInstaller::prepare(const QString& stagedBundleURL)
{
    // Example: "/a/b/../c/<application name>" is cleaned to "/a/c/<application name>" and passes,
    // because only the last component is compared. A relative path is refused before any cleaning.
    if (!QDir::isAbsolutePath(stagedBundleURL) ||
        QFileInfo(QDir::cleanPath(stagedBundleURL)).fileName() !=
            VarrowNubelTrust::applicationName()) {
        throw VarrowNubelError(VarrowNubelError::Kind::notVarrowBundle);
    }
    const QString staged = QDir::cleanPath(stagedBundleURL);
    // The lock is taken only after the name check, so a wrongly named path fails without creating
    // the state folder or the lock file.
    const auto lock = lockTransaction();
    m_verifier->verify(staged);
    // Unregistering runs only after verify returns. A verification error leaves the registration
    // untouched.
    m_launchServicesRegistrar->unregister(staged);
}

void FixedVarrowBundleInstaller::install(const QString& stagedBundleURL,
                                         const QString& transactionID, qint64 installedBuild,
                                         qint64 candidateBuild)
{
    // A malformed request touches no file, not even the lock.
    VarrowBundleTransactionCoordinator::checkInstallArguments(
        m_paths, stagedBundleURL, transactionID, installedBuild, candidateBuild);
    const auto lock = lockTransaction();
    transactionCoordinator().install(stagedBundleURL, transactionID, installedBuild,
                                     candidateBuild);
}

void FixedVarrowBundleInstaller::healthCheck(const QString& transactionID, qint64 candidateBuild)
{
    const auto lock = lockTransaction();
    transactionCoordinator().healthCheck(transactionID, candidateBuild);
}

void FixedVarrowBundleInstaller::finalize(const QString& transactionID, qint64 candidateBuild)
{
    const auto lock = lockTransaction();
    transactionCoordinator().finalize(transactionID, candidateBuild);
}

void FixedVarrowBundleInstaller::rollback(const QString& transactionID, qint64 installedBuild,
                                          qint64 candidateBuild)
{
    const auto lock = lockTransaction();
    transactionCoordinator().rollback(transactionID, installedBuild, candidateBuild);
}

void FixedVarrowBundleInstaller::abortRestart(const QString& transactionID, qint64 installedBuild,
                                              qint64 candidateBuild)
{
    const auto lock = lockTransaction();
    // The running check happens under the lock and before rollback. So while the installed
    // application runs, abort-restart fails with no file changed.
    m_quiescenceChecker->requireStopped(m_paths.destinationBundleURL);
    transactionCoordinator().rollback(transactionID, installedBuild, candidateBuild);
}

} // namespace varrow
