#pragma once

#include "platform/DeviceKeyring.h"

namespace varrow::platform {

// Device keys as software P-256 keys whose private half leaves memory only wrapped with
// AES-256-GCM under the user's 32-byte key-encryption key. The data representation is
// "VDK1", the nonce, the wrapped private key and the tag (about 150 bytes).
class WrappedDeviceKeyring : public DeviceKeyring {
public:
    DeviceKey createKey() const override;
    DeviceKey restoreKey(const QByteArray& dataRepresentation) const override;

protected:
    // The key-encryption key; with `create`, one is made when none exists yet. Throws
    // DeviceKeyUnavailableError.
    virtual QByteArray keyEncryptionKey(bool create) const = 0;
};

} // namespace varrow::platform
