#pragma once

#include "core/update/VarrowBundleTransactionJournal.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace varrow {

// The installed application exactly as an install moved it aside: the digest of its whole tree
// (bundlesteps::treeDigest), taken right before the exchange and kept beside the journal. A
// rollback accepts back exactly that tree even when its seal no longer covers it (a file the user
// or the program added, a name that is not UTF-8), so that every install can be undone. The
// journal keeps its eight keys; a helper that does not know this file ignores it.
struct VarrowParkedPredecessor {
    QString transactionID;
    qint64 installedBuild = 0;
    qint64 candidateBuild = 0;
    QByteArray treeDigest; // 32 bytes

    // The tree at `bundle`, for the journal's transaction. Throws PosixError when part of it
    // cannot be read.
    static VarrowParkedPredecessor of(const VarrowBundleTransactionJournal& journal,
                                      const QString& bundle);
    // The record at `path`; nothing when there is none or it is not one this program wrote
    // (a record only ever widens what a rollback accepts, so a doubtful one counts as none).
    static std::optional<VarrowParkedPredecessor> load(const QString& path);

    bool isFor(const VarrowBundleTransactionJournal& journal) const;
    // Owner-private and atomic, through "parked-predecessor.tmp" beside it; one file step.
    void write(const QString& path) const;

    bool operator==(const VarrowParkedPredecessor&) const = default;
};

} // namespace varrow
