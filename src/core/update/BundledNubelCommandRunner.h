#pragma once

#include "core/update/NubelCommandRunning.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace varrow {

// Runs the updater tool of the bundle runtime ("<root>/node <root>/varrow/src/nubel-cli.mjs ...",
// in "<root>/varrow") and accepts only documents that pass every rule. The tool runs only when the
// runtime is complete and its release configuration names a configured release authority; it
// gets exactly HOME and PATH, its standard error is drained and dropped, and its standard output
// may hold at most `outputLimit` bytes. There is no time limit: a call waits as long as the tool
// runs. Keeps no state; copies are interchangeable.
class BundledNubelCommandRunner : public NubelCommandRunning {
public:
    static constexpr qint64 outputLimit = 131072;

    // `runtimeRoot`: the bundle's runtime folder (BundledVarrowRuntime::locate), absent when the
    // bundle has none.
    explicit BundledNubelCommandRunner(std::optional<QString> runtimeRoot);

    const std::optional<QString>& runtimeRoot() const { return m_runtimeRoot; }

    // No runtime, no complete update tool in it, or no configured release authority.
    bool isKnownUnavailable() const override;
    QCoro::Task<NubelCheckedUpdate> check() override;
    QCoro::Task<NubelExecutionReceipt> apply(QString planDigest,
                                             VarrowNubelNativeConsent consent) override;
    QCoro::Task<NubelAutomaticUpdatePreferences> automaticPreferences() override;
    QCoro::Task<NubelAutomaticUpdatePreferences>
    configureAutomatic(qint64 expectedRevision,
                       NubelAutomaticUpdatePreferenceChange change) override;

    // The arguments of automatic-configure for a change made from `expectedRevision`; throws
    // NubelUpdateError::invalidResponse for a negative revision, a pin below 1 or a change that
    // sets nothing.
    static QStringList configureArguments(qint64 expectedRevision,
                                          const NubelAutomaticUpdatePreferenceChange& change);

private:
    // Locates the tool, checks the release authority and runs it on the thread pool; returns its
    // standard output.
    QCoro::Task<QByteArray> run(QStringList arguments,
                                std::optional<QByteArray> standardInput) const;

    std::optional<QString> m_runtimeRoot;
};

} // namespace varrow
