#include "platform/InMemoryDeviceKeyring.h"

#include "base/Crypto.h"

namespace varrow::platform {

InMemoryDeviceKeyring::InMemoryDeviceKeyring()
    : m_keyEncryptionKey(crypto::randomBytes(32))
{}

InMemoryDeviceKeyring::InMemoryDeviceKeyring(QByteArray keyEncryptionKey)
    : m_keyEncryptionKey(std::move(keyEncryptionKey))
{}

QByteArray InMemoryDeviceKeyring::keyEncryptionKey(bool) const
{
    if (!m_available) {
        throw DeviceKeyUnavailableError(QStringLiteral("the in-memory keyring is unavailable"));
    }
    return m_keyEncryptionKey;
}

} // namespace varrow::platform
