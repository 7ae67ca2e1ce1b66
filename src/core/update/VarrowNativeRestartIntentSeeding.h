#pragma once

#include <QString>

#include <optional>

namespace varrow {

// Writes the successor restart intent for a bundle transaction once the runner has proven that it
// drained for exactly that transaction.
class VarrowNativeRestartIntentSeeding {
public:
    virtual ~VarrowNativeRestartIntentSeeding() = default;
    // Throws VarrowNubelError or the file or JSON error unchanged.
    virtual void seed(const QString& transactionID, qint64 installedBuild, qint64 candidateBuild,
                      const std::optional<QString>& expectedPlanDigest,
                      bool requireDrainValidation) const = 0;
};

} // namespace varrow
