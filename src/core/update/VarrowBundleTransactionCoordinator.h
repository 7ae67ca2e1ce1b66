#pragma once

#include "core/update/VarrowBundleInstallerPhase.h"
#include "core/update/VarrowBundleTransactionJournal.h"
#include "core/update/VarrowInstallationPaths.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace varrow {

class VarrowBundleVerifying;
class VarrowLaunchServicesRegistering;

// The engine of a bundle transaction: install, health check, finalize, rollback and crash
// recovery. Every step is journaled and every slot is identified by its embedded build, so that
// an interruption at any point can be resumed or undone. Synchronous; one operation per process.
class VarrowBundleTransactionCoordinator {
public:
    // Seeds the successor restart intent: transaction identifier, installed build, candidate
    // build, whether the runner's drain must be proven.
    using SuccessorIntentSeeder =
        std::function<void(const QString&, qint64, qint64, bool requireDrainValidation)>;

    VarrowBundleTransactionCoordinator(
        VarrowInstallationPaths paths, std::shared_ptr<const VarrowBundleVerifying> verifier,
        std::shared_ptr<const VarrowLaunchServicesRegistering> registrar,
        VarrowBundleInstallerPhaseFailureInjector phaseFailureInjector,
        SuccessorIntentSeeder successorIntentSeeder,
        std::chrono::milliseconds healthCheckTimeLimit = std::chrono::seconds(30));

    void install(const QString& stagedBundleURL, const QString& transactionID,
                 qint64 installedBuild, qint64 candidateBuild);
    void healthCheck(const QString& transactionID, qint64 candidateBuild);
    void finalize(const QString& transactionID, qint64 candidateBuild);
    void rollback(const QString& transactionID, qint64 installedBuild, qint64 candidateBuild);

    // Finishes an install that stopped part-way; true when the destination now holds the
    // verified, registered candidate. Updates the caller's journal as it writes it.
    bool recoverInstall(VarrowBundleTransactionJournal& journal);

    // The argument checks of install that touch no file: the binding, then the staged location.
    static void checkInstallArguments(const VarrowInstallationPaths& paths,
                                      const QString& stagedBundleURL, const QString& transactionID,
                                      qint64 installedBuild, qint64 candidateBuild);

    const VarrowInstallationPaths& paths() const { return m_paths; }

private:
    void hook(VarrowBundleInstallerPhase phase) const;
    // The slot's build, or nothing when nothing is there; identity errors are rethrown.
    std::optional<qint64> buildAt(const QString& slot) const;
    void requireBuild(qint64 build, const QString& slot) const;
    void ensureDirectories() const;
    std::optional<VarrowBundleTransactionJournal> loadJournal() const;
    void writeJournal(VarrowBundleTransactionJournal& journal,
                      VarrowBundleTransactionPhase phase) const;
    void ensureSuccessorIntent(const VarrowBundleTransactionJournal& journal) const;
    void prepareIncomingCandidate(const QString& stagedBundleURL, qint64 candidateBuild);
    void completeCandidateSwap(VarrowBundleTransactionJournal& journal);
    void resumeSwap(VarrowBundleTransactionJournal& journal);
    void runFixedHealthExecutable() const;

    VarrowInstallationPaths m_paths;
    std::shared_ptr<const VarrowBundleVerifying> m_verifier;
    std::shared_ptr<const VarrowLaunchServicesRegistering> m_registrar;
    VarrowBundleInstallerPhaseFailureInjector m_phaseFailureInjector;
    SuccessorIntentSeeder m_successorIntentSeeder;
    std::chrono::milliseconds m_healthCheckTimeLimit;
};

} // namespace varrow
