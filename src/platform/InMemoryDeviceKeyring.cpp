/*
 * Holds one key-encryption key for the object's whole life and hands the same shared key to
 * WrappedDeviceKeyring on each fetch, unless it has been made unavailable.
 */
#include "platform/InMemoryDeviceKeyring.h"

#include "base/Crypto.h"

namespace varrow::platform {

// 32 random bytes.
InMemoryDeviceKeyring::InMemoryDeviceKeyring()
    : InMemoryDeviceKeyring(crypto::randomBytes(32))
{}

InMemoryDeviceKeyring::InMemoryDeviceKeyring(const QByteArray& keyEncryptionKey)
    : m_keyEncryptionKey(std::make_shared<const crypto::SecretBytes>(keyEncryptionKey))
{}

WrappedDeviceKeyring::KeyEncryptionKey InMemoryDeviceKeyring::keyEncryptionKey(Fetch) const
{
    // Checked on every fetch, so setAvailable affects only later calls.
    if (!m_available) {
        throw DeviceKeyUnavailableError(QStringLiteral("the in-memory keyring is unavailable"));
    }
    return m_keyEncryptionKey;
}

} // namespace varrow::platform
