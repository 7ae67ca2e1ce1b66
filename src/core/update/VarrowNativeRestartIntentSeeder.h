#pragma once

#include "core/update/VarrowInstallationPaths.h"
#include "core/update/VarrowNativeRestartIntentSeeding.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

namespace varrow {

// Writes "native-restart-intent.json" into the runner state directory for a bundle transaction,
// after the runner's "update-drain.json" has proven that it drained for exactly that transaction.
// Runs inside the update helper, synchronously; keeps no state between calls.
class VarrowNativeRestartIntentSeeder final : public VarrowNativeRestartIntentSeeding {
public:
    using Clock = std::function<QDateTime()>;

    static inline const QString drainFileName = QStringLiteral("update-drain.json");
    static inline const QString temporaryFileName = QStringLiteral("native-restart-intent.tmp");
    static constexpr qint64 maxDrainBytes = 16384;
    static constexpr qint64 requestWindowMilliseconds = 15000;

    // Only the runner state directory of `paths` is used. The clock is read once per write; an
    // invalid time refuses the write.
    explicit VarrowNativeRestartIntentSeeder(VarrowInstallationPaths paths, Clock now = {});

    // Checks, in this order: the binding, the state directory (a folder of the real user, mode
    // 0700, no link), an existing matching intent (kept as it is), the drain record, and only then
    // writes. Throws VarrowNubelError::installFailed with the sentence of the failed check,
    // PosixError for a missing or unreadable item or a failed write, json::DecodingError for a
    // drain that is not JSON.
    void seed(const QString& transactionID, qint64 installedBuild, qint64 candidateBuild,
              const std::optional<QString>& expectedPlanDigest,
              bool requireDrainValidation) const override;

    const VarrowInstallationPaths& paths() const { return m_paths; }

private:
    void requirePrivateDirectory(const QString& path) const;
    QByteArray privateRegularFileData(const QString& path) const;
    void requireExactDrain(const QByteArray& bytes, const QString& transactionID,
                           const std::optional<QString>& expectedPlanDigest) const;
    void writeIntent(const QByteArray& bytes) const;
    void syncDirectory(const QString& path) const;

    VarrowInstallationPaths m_paths;
    Clock m_now;
};

} // namespace varrow
