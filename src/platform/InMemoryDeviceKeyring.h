#pragma once

#include "platform/WrappedDeviceKeyring.h"

namespace varrow::platform {

// A device keyring whose key-encryption key lives in this object only (for tests): keys wrap and
// unwrap exactly as in production, and a representation from another instance does not unwrap.
class InMemoryDeviceKeyring final : public WrappedDeviceKeyring {
public:
    // A fresh random key-encryption key.
    InMemoryDeviceKeyring();
    explicit InMemoryDeviceKeyring(QByteArray keyEncryptionKey);

    // Makes every later call refuse, like a locked or missing Secret Service.
    void setAvailable(bool available) { m_available = available; }

protected:
    QByteArray keyEncryptionKey(bool create) const override;

private:
    QByteArray m_keyEncryptionKey;
    bool m_available = true;
};

} // namespace varrow::platform
