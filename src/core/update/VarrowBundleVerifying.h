#pragma once

#include <QString>

namespace varrow {

// Proves that a bundle is a signed bundle of this product, with its helper.
class VarrowBundleVerifying {
public:
    virtual ~VarrowBundleVerifying() = default;
    // Any bundle: the staged candidate, a slot, the installed destination. Throws
    // VarrowNubelError.
    virtual void verify(const QString& stagedBundleURL) const = 0;
};

} // namespace varrow
