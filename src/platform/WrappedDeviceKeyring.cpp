#include "platform/WrappedDeviceKeyring.h"

#include "base/AesGcm.h"

#include <openssl/crypto.h>

namespace varrow::platform {

namespace {

// Names the format and is authenticated with the wrapped key, so a box of another kind never
// unwraps as a device key.
const QByteArray formatTag = QByteArrayLiteral("VDK1");

// Key material in a QByteArray that this function alone owns, wiped when it goes.
struct WipedBytes {
    QByteArray bytes;
    ~WipedBytes()
    {
        if (!bytes.isEmpty() && !bytes.isDetached()) {
            return; // shared: the other owner wipes it
        }
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    }
};

QByteArray checkedKeyEncryptionKey(QByteArray key)
{
    if (key.size() != crypto::aesGcm::keySize) {
        throw DeviceKeyUnavailableError(
            QStringLiteral("the key-encryption key is not %1 bytes").arg(crypto::aesGcm::keySize));
    }
    return key;
}

} // namespace

DeviceKey WrappedDeviceKeyring::createKey() const
{
    const WipedBytes wrappingKey{checkedKeyEncryptionKey(keyEncryptionKey(true))};
    auto key = crypto::P256PrivateKey::generate();
    const WipedBytes der{key.der()};
    QByteArray representation =
        formatTag + crypto::aesGcm::seal(wrappingKey.bytes, der.bytes, formatTag);
    return DeviceKey(std::move(key), std::move(representation));
}

DeviceKey WrappedDeviceKeyring::restoreKey(const QByteArray& dataRepresentation) const
{
    if (!dataRepresentation.startsWith(formatTag)) {
        throw DeviceKeyUnavailableError(QStringLiteral("not a wrapped device key"));
    }
    const WipedBytes wrappingKey{checkedKeyEncryptionKey(keyEncryptionKey(false))};
    auto der = crypto::aesGcm::open(wrappingKey.bytes, dataRepresentation.mid(formatTag.size()),
                                    formatTag);
    if (!der) {
        throw DeviceKeyUnavailableError(
            QStringLiteral("the device key does not unwrap under this user's key-encryption key"));
    }
    const WipedBytes plainDer{std::move(*der)};
    auto key = crypto::P256PrivateKey::fromDer(plainDer.bytes);
    if (!key) {
        throw DeviceKeyUnavailableError(QStringLiteral("the unwrapped device key is not P-256"));
    }
    return DeviceKey(std::move(*key), dataRepresentation);
}

} // namespace varrow::platform
