#pragma once

#include <QString>

namespace varrow {

// Installs a staged candidate bundle through the bundle transaction.
class VarrowBundleInstalling {
public:
    virtual ~VarrowBundleInstalling() = default;
    virtual void install(const QString& stagedBundleURL, const QString& transactionID,
                         qint64 installedBuild, qint64 candidateBuild) = 0;
};

} // namespace varrow
