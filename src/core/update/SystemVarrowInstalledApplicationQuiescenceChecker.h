#pragma once

#include "core/update/VarrowInstalledApplicationQuiescenceChecking.h"

namespace varrow {

// An instance of the installed application runs while a process of the current user runs the
// bundle's program (the same file, however it was reached), or an executable inside the
// destination bundle (compared by path both as named and with links resolved), or while a process
// named after the application's executable cannot be inspected (its location is unknown). The
// calling process and its ancestors (the helper and the updater that started it, which may
// themselves run from the bundle) do not count.
class SystemVarrowInstalledApplicationQuiescenceChecker
    : public VarrowInstalledApplicationQuiescenceChecking {
public:
    void requireStopped(const QString& destinationBundleURL) const override;
};

} // namespace varrow
