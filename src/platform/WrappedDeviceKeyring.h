#pragma once

#include "base/SecretBytes.h"
#include "platform/DeviceKeyring.h"

#include <memory>
#include <mutex>
#include <optional>

namespace varrow::platform {

// Device keys as software P-256 keys whose private half leaves memory only wrapped with
// AES-256-GCM under the user's 32-byte key-encryption key. The data representation is
// "VDK1", the nonce, the wrapped private key and the tag (about 150 bytes).
//
// The key last restored or made is kept in memory with the key-encryption key it was unwrapped
// under, so restoring the same representation again costs no unwrapping and no key check as long
// as the keyring still gives that key-encryption key.
class WrappedDeviceKeyring : public DeviceKeyring {
public:
    DeviceKey createKey() const override;
    DeviceKey restoreKey(const QByteArray& dataRepresentation) const override;

protected:
    using KeyEncryptionKey = std::shared_ptr<const crypto::SecretBytes>;

    enum class Fetch {
        held,   // the key this keyring holds; fetched first when it holds none
        reread, // read again from where it is kept: the held key did not unwrap a device key
        create, // read again, and made and stored when none exists: a new device key is wrapped
    };

    // The key-encryption key. Throws DeviceKeyUnavailableError.
    virtual KeyEncryptionKey keyEncryptionKey(Fetch fetch) const = 0;

private:
    struct Restored {
        QByteArray representation;
        KeyEncryptionKey wrappingKey;
        DeviceKey key;
    };
    std::optional<DeviceKey> lastRestored(const QByteArray& representation,
                                          const crypto::SecretBytes& wrappingKey) const;
    void remember(const QByteArray& representation, KeyEncryptionKey wrappingKey,
                  const DeviceKey& key) const;

    mutable std::mutex m_restoredLock;
    mutable std::optional<Restored> m_restored;
};

} // namespace varrow::platform
