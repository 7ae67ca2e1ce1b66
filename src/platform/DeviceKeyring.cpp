/*
 * Defines the device-key store's refusal error, carrying detail text but no error code.
 */
#include "platform/DeviceKeyring.h"

namespace varrow::platform {

DeviceKeyUnavailableError::DeviceKeyUnavailableError(const QString& detail)
    : Error(std::nullopt, detail)
{}

} // namespace varrow::platform
