/*
 * Wraps each new P-256 device key with AES-GCM under a key-encryption key that a subclass
 * supplies, and unwraps representations back into keys. The format tag is both the prefix of every
 * representation and the authenticated data, so the open step checks it too. restoreKey first asks
 * a one-entry cache, guarded by a mutex because these const methods change it, then tries the held
 * key, and only on failure a freshly reread one.
 */
#include "platform/WrappedDeviceKeyring.h"

#include "base/AesGcm.h"

namespace varrow::platform {

namespace {

// Names the format and is authenticated with the wrapped key, so a box of another kind never
// unwraps as a device key.
const QByteArray formatTag = QByteArrayLiteral("VDK1");

const crypto::SecretBytes& checked(const std::shared_ptr<const crypto::SecretBytes>& key)
{
    // A missing key and one of the wrong length both end here, so callers may dereference the
    // result.
    if (!key || key->size() != crypto::aesGcm::keySize) {
        throw DeviceKeyUnavailableError(
            QStringLiteral("the key-encryption key is not %1 bytes").arg(crypto::aesGcm::keySize));
    }
    return *key;
}

// The device key wrapped in `dataRepresentation`, or nothing when it does not unwrap under
// `wrappingKey`.
std::optional<crypto::P256PrivateKey> unwrapped(const crypto::SecretBytes& wrappingKey,
                                                const QByteArray& dataRepresentation)
{
    // Opens only what follows the tag; nothing comes back when authentication fails, which callers
    // take as a wrong key.
    auto der = crypto::aesGcm::open(wrappingKey.unownedBytes(),
                                    dataRepresentation.mid(formatTag.size()), formatTag);
    if (!der) {
        return std::nullopt;
    }
    const crypto::WipedBytes plainDer{std::move(*der)};
    auto key = crypto::P256PrivateKey::fromDer(plainDer.bytes);
    // The box authenticated, so the key was right: content that is not P-256 throws instead of
    // prompting a retry with another key.
    if (!key) {
        throw DeviceKeyUnavailableError(QStringLiteral("the unwrapped device key is not P-256"));
    }
    return key;
}

} // namespace

DeviceKey WrappedDeviceKeyring::createKey() const
{
    KeyEncryptionKey wrappingKey = keyEncryptionKey(Fetch::create);
    const crypto::SecretBytes& kek = checked(wrappingKey);
    auto privateKey = crypto::P256PrivateKey::generate();
    const crypto::WipedBytes der{privateKey.der()};
    QByteArray representation =
        formatTag + crypto::aesGcm::seal(kek.unownedBytes(), der.bytes, formatTag);
    DeviceKey key(std::move(privateKey), std::move(representation));
    // The new key becomes the cached entry, so restoring its representation next needs no
    // unwrapping.
    remember(key.dataRepresentation(), std::move(wrappingKey), key);
    return key;
}

DeviceKey WrappedDeviceKeyring::restoreKey(const QByteArray& dataRepresentation) const
{
    if (!dataRepresentation.startsWith(formatTag)) {
        throw DeviceKeyUnavailableError(QStringLiteral("not a wrapped device key"));
    }
    KeyEncryptionKey wrappingKey = keyEncryptionKey(Fetch::held);
    if (auto known = lastRestored(dataRepresentation, checked(wrappingKey))) {
        return std::move(*known);
    }
    auto privateKey = unwrapped(*wrappingKey, dataRepresentation);
    if (!privateKey) {
        // The held key may be out of date: another one may have been stored since it was read.
        KeyEncryptionKey stored = keyEncryptionKey(Fetch::reread);
        // Retries only when the reread key differs; the same key would fail the same way.
        if (!checked(stored).equals(wrappingKey->view())) {
            wrappingKey = std::move(stored);
            privateKey = unwrapped(*wrappingKey, dataRepresentation);
        }
    }
    if (!privateKey) {
        throw DeviceKeyUnavailableError(
            QStringLiteral("the device key does not unwrap under this user's key-encryption key"));
    }
    DeviceKey key(std::move(*privateKey), dataRepresentation);
    remember(dataRepresentation, std::move(wrappingKey), key);
    return key;
}

std::optional<DeviceKey>
WrappedDeviceKeyring::lastRestored(const QByteArray& representation,
                                   const crypto::SecretBytes& wrappingKey) const
{
    const std::lock_guard lock(m_restoredLock);
    // A hit needs both the same bytes and an equal key-encryption key, so a changed keyring key
    // forces a fresh unwrap.
    if (m_restored && m_restored->representation == representation &&
        m_restored->wrappingKey->equals(wrappingKey.view())) {
        return m_restored->key;
    }
    return std::nullopt;
}

void WrappedDeviceKeyring::remember(const QByteArray& representation, KeyEncryptionKey wrappingKey,
                                    const DeviceKey& key) const
{
    const std::lock_guard lock(m_restoredLock);
    m_restored = Restored{representation, std::move(wrappingKey), key};
}

} // namespace varrow::platform
