#pragma once

#include "base/Enum.h"

#include <functional>

namespace varrow {

// The points inside an install or a rollback at which the phase-failure hook is called, each named
// after the step that has just completed.
enum class VarrowBundleInstallerPhase {
    installJournalPrepared,
    installIncomingCandidatePrepared,
    installAtomicSwapCompleted,
    installPriorRollbackRemoved,
    installDestinationUnregistered,
    installExistingDestinationSafeguarded,
    installCandidateCopied,
    installCandidateVerified,
    installCandidateRegistered,
    rollbackDestinationUnregistered,
    rollbackDestinationSafeguarded,
    rollbackPriorBundleUnregistered,
    rollbackPriorBundleRestored,
    rollbackPriorBundleRegistered,
    rollbackJournalPrepared,
    rollbackAtomicSwapCompleted,
};

template <>
struct EnumTable<VarrowBundleInstallerPhase> {
    using P = VarrowBundleInstallerPhase;
    static constexpr std::pair<P, std::string_view> entries[] = {
        {P::installJournalPrepared, "installJournalPrepared"},
        {P::installIncomingCandidatePrepared, "installIncomingCandidatePrepared"},
        {P::installAtomicSwapCompleted, "installAtomicSwapCompleted"},
        {P::installPriorRollbackRemoved, "installPriorRollbackRemoved"},
        {P::installDestinationUnregistered, "installDestinationUnregistered"},
        {P::installExistingDestinationSafeguarded, "installExistingDestinationSafeguarded"},
        {P::installCandidateCopied, "installCandidateCopied"},
        {P::installCandidateVerified, "installCandidateVerified"},
        {P::installCandidateRegistered, "installCandidateRegistered"},
        {P::rollbackDestinationUnregistered, "rollbackDestinationUnregistered"},
        {P::rollbackDestinationSafeguarded, "rollbackDestinationSafeguarded"},
        {P::rollbackPriorBundleUnregistered, "rollbackPriorBundleUnregistered"},
        {P::rollbackPriorBundleRestored, "rollbackPriorBundleRestored"},
        {P::rollbackPriorBundleRegistered, "rollbackPriorBundleRegistered"},
        {P::rollbackJournalPrepared, "rollbackJournalPrepared"},
        {P::rollbackAtomicSwapCompleted, "rollbackAtomicSwapCompleted"},
    };
};

// Called synchronously at each phase. When it throws, the operation stops at once and rethrows
// that error unchanged: nothing is undone and the journal keeps its last phase, exactly as after
// a crash at that point. The helper program passes one that does nothing.
using VarrowBundleInstallerPhaseFailureInjector = std::function<void(VarrowBundleInstallerPhase)>;

} // namespace varrow
