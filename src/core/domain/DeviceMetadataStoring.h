#pragma once

#include "core/domain/DeviceMetadata.h"

namespace varrow {

// Where the device metadata is kept.
class DeviceMetadataStoring {
public:
    virtual ~DeviceMetadataStoring() = default;

    // The stored metadata, or the default metadata when nothing is stored. Throws when the stored
    // value cannot be read or decoded.
    virtual DeviceMetadata load() = 0;
    // Stores the value whole; throws when it cannot be encoded or kept, and then nothing changed.
    virtual void save(const DeviceMetadata& metadata) = 0;
    // Forgets both device identifiers and keeps everything else.
    virtual void clearDeviceBinding() = 0;
};

} // namespace varrow
