#pragma once

#include "base/OwnerPrivateFile.h"
#include "core/update/VarrowBundleInstallerPhase.h"
#include "core/update/VarrowBundleInstalling.h"
#include "core/update/VarrowInstallationPaths.h"

#include <chrono>
#include <memory>

namespace varrow {

class VarrowBundleTransactionCoordinator;
class VarrowBundleVerifying;
class VarrowInstalledApplicationQuiescenceChecking;
class VarrowLaunchServicesRegistering;
class VarrowNativeRestartIntentSeeding;

// The facade the update helper calls, one operation per helper verb, bound to the fixed
// installation paths. Each operation holds an exclusive lock on "bundle-transaction.lock" in the
// update state folder for its whole run, so two helper processes never interleave; a second one
// fails at once.
class FixedVarrowBundleInstaller : public VarrowBundleInstalling {
public:
    FixedVarrowBundleInstaller(
        VarrowInstallationPaths paths, std::shared_ptr<const VarrowBundleVerifying> verifier,
        std::shared_ptr<const VarrowLaunchServicesRegistering> launchServicesRegistrar,
        std::shared_ptr<const VarrowInstalledApplicationQuiescenceChecking> quiescenceChecker,
        std::shared_ptr<const VarrowNativeRestartIntentSeeding> successorIntentSeeder,
        VarrowBundleInstallerPhaseFailureInjector phaseFailureInjector = {});
    ~FixedVarrowBundleInstaller() override;

    // The production installer of the current user: the build's trust, the desktop-entry
    // registrar and the /proc quiescence check, with the given successor-intent seeder.
    static std::unique_ptr<FixedVarrowBundleInstaller>
    forCurrentUser(std::shared_ptr<const VarrowNativeRestartIntentSeeding> successorIntentSeeder);
    // The same with the seeder that writes into the current user's runner state directory.
    static std::unique_ptr<FixedVarrowBundleInstaller> forCurrentUser();

    const VarrowInstallationPaths& paths() const { return m_paths; }

    // Helper verb "verify": checks a staged bundle and takes it out of the URL-handler
    // registration.
    void prepare(const QString& stagedBundleURL);
    // "install"
    void install(const QString& stagedBundleURL, const QString& transactionID,
                 qint64 installedBuild, qint64 candidateBuild) override;
    // "health"
    void healthCheck(const QString& transactionID, qint64 candidateBuild);
    // "finalize"
    void finalize(const QString& transactionID, qint64 candidateBuild);
    // "rollback"
    void rollback(const QString& transactionID, qint64 installedBuild, qint64 candidateBuild);
    // "abort-restart": refuses while the installed application runs, then rolls back.
    void abortRestart(const QString& transactionID, qint64 installedBuild, qint64 candidateBuild);

    // How long the health check's program may run before it is killed (30 seconds).
    void setHealthCheckTimeLimit(std::chrono::milliseconds limit);

private:
    files::ExclusiveFileLock lockTransaction() const;
    VarrowBundleTransactionCoordinator& transactionCoordinator();

    VarrowInstallationPaths m_paths;
    std::shared_ptr<const VarrowBundleVerifying> m_verifier;
    std::shared_ptr<const VarrowLaunchServicesRegistering> m_launchServicesRegistrar;
    std::shared_ptr<const VarrowInstalledApplicationQuiescenceChecking> m_quiescenceChecker;
    std::shared_ptr<const VarrowNativeRestartIntentSeeding> m_successorIntentSeeder;
    VarrowBundleInstallerPhaseFailureInjector m_phaseFailureInjector;
    std::chrono::milliseconds m_healthCheckTimeLimit = std::chrono::seconds(30);
    std::unique_ptr<VarrowBundleTransactionCoordinator> m_transactionCoordinator;
};

} // namespace varrow
