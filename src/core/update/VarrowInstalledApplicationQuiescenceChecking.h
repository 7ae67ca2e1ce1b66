#pragma once

#include <QString>

namespace varrow {

// Refuses while an instance of the installed application runs.
class VarrowInstalledApplicationQuiescenceChecking {
public:
    virtual ~VarrowInstalledApplicationQuiescenceChecking() = default;
    // Throws VarrowNubelError (applicationStillRunning).
    virtual void requireStopped(const QString& destinationBundleURL) const = 0;
};

} // namespace varrow
