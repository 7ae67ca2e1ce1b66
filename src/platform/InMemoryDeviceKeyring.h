#pragma once

#include "platform/WrappedDeviceKeyring.h"

#include <atomic>

namespace varrow::platform {

// A device keyring whose key-encryption key lives in this object only (for tests): keys wrap and
// unwrap exactly as in production, and a representation from another instance does not unwrap.
class InMemoryDeviceKeyring final : public WrappedDeviceKeyring {
public:
    // A fresh random key-encryption key.
    InMemoryDeviceKeyring();
    explicit InMemoryDeviceKeyring(const QByteArray& keyEncryptionKey);

    // Makes every later call refuse, like a missing Secret Service or a locked one that was never
    // read.
    void setAvailable(bool available) { m_available = available; }

protected:
    KeyEncryptionKey keyEncryptionKey(Fetch fetch) const override;

private:
    KeyEncryptionKey m_keyEncryptionKey;
    std::atomic<bool> m_available = true;
};

} // namespace varrow::platform
