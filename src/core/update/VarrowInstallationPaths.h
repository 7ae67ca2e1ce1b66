#pragma once

#include <QString>

namespace varrow {

// The fixed per-user locations of the self-update: the installed bundle, its recovery slots, the
// update state folder and the runner state directory. Everything lies under the home directory
// given at construction (H below; AS is H/.local/share/Varrow); nothing needs administrator
// rights. Paths are absolute and clean.
struct VarrowInstallationPaths {
    // Builds the locations by appending components; touches no file and cannot fail.
    explicit VarrowInstallationPaths(const QString& homeDirectory);

    // The current user's home directory.
    static VarrowInstallationPaths forCurrentUser();

    QString destinationBundleURL; // H/Applications/Varrow.app
    QString stagingRootURL;       // AS/Nubel/staging
    // The rollback slot lies beside the destination, on its file system wherever the user's
    // folders live, so that parking the predecessor and taking it back are each one rename.
    QString rollbackBundleURL;         // H/Applications/.Varrow-Nubel-Rollback.app
    QString rollbackOutgoingBundleURL; // AS/Nubel/rollback-outgoing/Varrow.app (reserved)
    QString incomingBundleURL;         // H/Applications/.Varrow-Nubel-Incoming.app
    QString installJournalURL;         // AS/Nubel/bundle-transaction.json
    QString runnerStateDirectoryURL;   // AS/Runner

    // Where a transaction's candidate must be staged: staging/<id>/candidate/Varrow.app.
    QString stagedCandidatePath(const QString& transactionID) const;
    // Where the candidate is copied before it becomes the incoming slot in one rename, so that
    // the incoming slot never holds a partial copy: H/Applications/.Varrow-Nubel-Incoming.partial.
    QString incomingCopyPath() const;
    // Where a predecessor parked on another file system is copied before it becomes the rollback
    // slot in one rename: H/Applications/.Varrow-Nubel-Rollback.partial.
    QString rollbackCopyPath() const;
    // What an install parked, recorded beside the journal: AS/Nubel/parked-predecessor.json.
    QString parkedPredecessorPath() const;
    // Where earlier builds kept the rollback slot: AS/Nubel/rollback/Varrow.app. A predecessor
    // they parked there is taken from there; the folder goes wherever the slot is removed.
    QString earlierRollbackBundlePath() const;

    bool operator==(const VarrowInstallationPaths&) const = default;
};

} // namespace varrow
