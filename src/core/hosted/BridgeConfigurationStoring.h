#pragma once

#include "core/hosted/BridgeConfiguration.h"

namespace varrow {

// Where the hosted configuration of a build other than the production build is kept.
class BridgeConfigurationStoring {
public:
    virtual ~BridgeConfigurationStoring() = default;

    // The stored configuration, or the default one when nothing is stored. Throws when the stored
    // value cannot be read or decoded. The result is not validated.
    virtual BridgeConfiguration load() = 0;
    // Stores the configuration whole, replacing what was there; throws when it cannot be kept,
    // and then the stored value is unchanged. Does not validate: the caller does.
    virtual void save(const BridgeConfiguration& configuration) = 0;
};

} // namespace varrow
