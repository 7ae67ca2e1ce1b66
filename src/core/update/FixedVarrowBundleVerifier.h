#pragma once

#include "core/update/VarrowBundleVerifying.h"
#include "core/update/VarrowNubelTrust.h"

namespace varrow {

// The strict check of a bundle against the team's signing requirement, its main executable, its
// bundle identifier and its helper. Changes nothing and caches nothing between calls.
class FixedVarrowBundleVerifier : public VarrowBundleVerifying {
public:
    // The build's trust (VarrowNubelTrust::requirement()).
    FixedVarrowBundleVerifier();
    // Another requirement, for tests that sign bundles with their own keys.
    explicit FixedVarrowBundleVerifier(VarrowCodeRequirement requirement);

    void verify(const QString& stagedBundleURL) const override;

private:
    VarrowCodeRequirement m_requirement;
};

} // namespace varrow
