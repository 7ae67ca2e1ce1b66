#pragma once

#include "core/update/VarrowBundleInstallerPhase.h"
#include "core/update/VarrowBundleTransactionJournal.h"
#include "core/update/VarrowInstallationPaths.h"

#include <QString>

#include <chrono>
#include <exception>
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

    // The argument checks of install that write nothing: the binding, then the staged location,
    // which must be this transaction's and must not be or pass through a symbolic link below the
    // staging root.
    static void checkInstallArguments(const VarrowInstallationPaths& paths,
                                      const QString& stagedBundleURL, const QString& transactionID,
                                      qint64 installedBuild, qint64 candidateBuild);

    const VarrowInstallationPaths& paths() const { return m_paths; }

private:
    // What a slot holds: nothing, a build, or an identity that cannot be read.
    struct SlotContent {
        std::optional<qint64> build;
        std::exception_ptr unreadable;
        bool holds(qint64 wanted) const { return build == wanted; }
    };

    void hook(VarrowBundleInstallerPhase phase) const;
    // The slot's build, or nothing when nothing is there; identity errors are rethrown.
    std::optional<qint64> buildAt(const QString& slot) const;
    // The same, keeping an identity error instead of throwing it.
    SlotContent lookAt(const QString& slot) const;
    // A slot whose identity cannot be read is what an interrupted copy or removal leaves. It is
    // removed when `junk` says nothing in it is needed; otherwise its read error is rethrown.
    void discardIfUnreadable(SlotContent& content, const QString& slot, bool junk) const;
    // The incoming slot and an unfinished copy into it.
    void removeIncomingSlot() const;
    // The unfinished copies into the incoming and the rollback slot: never used, and perhaps what
    // filled the disk.
    void removeUnfinishedCopies() const;
    // The rollback slot, an unfinished copy into it, and the folder of the one earlier builds kept
    // in the update folder.
    void removeRollbackSlot() const;
    // Moves a predecessor an earlier build parked in the update folder into the rollback slot
    // beside the destination, when that slot is free: one rename, or a whole copy where the two
    // lie on different file systems. Called only while the candidate is installed, when the
    // predecessor is needed.
    void adoptEarlierRollbackSlot() const;
    void requireBuild(qint64 build, const QString& slot) const;
    // The predecessor at `slot` is whole: exactly the tree this transaction's install parked, or
    // a bundle whose seal verifies. Throws the verifier's error otherwise.
    void requireWholePredecessor(const QString& slot,
                                 const VarrowBundleTransactionJournal& journal) const;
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
