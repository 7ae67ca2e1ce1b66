/*
 * Supplies the key-encryption key for a wrapped device keyring from a 32-byte owner-private file.
 * create writes 32 random bytes atomically with mode 0600.
 */
#include "KeyFileDeviceKeyring.h"

#include "base/Crypto.h"
#include "base/OwnerPrivateFile.h"

#include <fcntl.h>

namespace varrow::test {

namespace {
constexpr qsizetype keySize = 32;
}

KeyFileDeviceKeyring::KeyFileDeviceKeyring(QString path)
    : m_path(std::move(path))
{}

void KeyFileDeviceKeyring::create(const QString& path)
{
    files::replaceFileAtomically(path, crypto::randomBytes(keySize), 0600);
}

platform::WrappedDeviceKeyring::KeyEncryptionKey KeyFileDeviceKeyring::keyEncryptionKey(Fetch) const
{
    files::Requirements requirements;
    requirements.maxSize = keySize;
    QByteArray key;
    try {
        // Any read failure, or a file whose length is not 32, is rethrown as
        // DeviceKeyUnavailableError. The maximum size caps the read, and the length check rejects
        // shorter files.
        key = files::readOwnerPrivateFile(m_path, requirements);
    } catch (const Error& error) {
        throw platform::DeviceKeyUnavailableError(QString::fromUtf8(error.what()));
    }
    if (key.size() != keySize) {
        throw platform::DeviceKeyUnavailableError(QStringLiteral("the key file is not 32 bytes"));
    }
    return std::make_shared<const crypto::SecretBytes>(key);
}

} // namespace varrow::test
