#pragma once

#include "base/Enum.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace varrow {

// How far a bundle transaction got; see the journal for what is true on disk at each phase.
enum class VarrowBundleTransactionPhase {
    preparingCandidate,
    candidatePrepared,
    candidateInstalled,
    active,
    rollingBack,
    rolledBack,
    finalized,
};

template <>
struct EnumTable<VarrowBundleTransactionPhase> {
    using P = VarrowBundleTransactionPhase;
    static constexpr std::pair<P, std::string_view> entries[] = {
        {P::preparingCandidate, "preparing_candidate"},
        {P::candidatePrepared, "candidate_prepared"},
        {P::candidateInstalled, "candidate_installed"},
        {P::active, "active"},
        {P::rollingBack, "rolling_back"},
        {P::rolledBack, "rolled_back"},
        {P::finalized, "finalized"},
    };
};

// The transaction journal "bundle-transaction.json": which transaction, which builds, which staged
// bundle, and the phase reached. Only `phase` and `updatedAt` change during a transaction.
struct VarrowBundleTransactionJournal {
    static constexpr qint64 maximumSize = 16384;

    QString type = QStringLiteral("varrow.bundle-transaction.v1");
    qint64 schemaVersion = 1;
    QString transactionID;
    qint64 installedBuild = 0;
    qint64 candidateBuild = 0;
    QString stagedBundlePath;
    VarrowBundleTransactionPhase phase = VarrowBundleTransactionPhase::preparingCandidate;
    QString updatedAt;

    // Exactly the eight keys, every rule checked; anything else throws
    // VarrowNubelError::installFailed("Varrow bundle transaction journal is invalid.").
    static VarrowBundleTransactionJournal fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    // The file form: canonical JSON and one line feed. Decoding checks the size; bytes that are not
    // JSON at all throw json::DecodingError, everything else that is wrong the "invalid" error.
    QByteArray encoded() const;
    static VarrowBundleTransactionJournal decode(const QByteArray& bytes);

    // Reads the journal file: nothing when there is none (links followed); read errors are
    // rethrown. Owner, mode and links are not checked: only size and content.
    static std::optional<VarrowBundleTransactionJournal> load(const QString& path);
    // Writes the journal durably: its folder made with default permissions when missing, a leftover
    // "bundle-transaction.tmp" removed, the new bytes written to that temporary name with mode
    // 0600, flushed and renamed over the journal, and the folder flushed.
    void write(const QString& path) const;

    // The same journal at another phase, stamped now.
    VarrowBundleTransactionJournal atPhase(VarrowBundleTransactionPhase newPhase,
                                           const QDateTime& now) const;

    bool operator==(const VarrowBundleTransactionJournal&) const = default;
};

} // namespace varrow
