/*
 * Fetches the device key-encryption key from the Secret Service through the item store, creates it
 * on first need under a cross-process file lock, and keeps it in the keyring. keyEncryptionKey
 * takes the keyring's mutex, returns the held key for Fetch::held when one is held, and otherwise
 * calls storedKey, turning Secret Service, unsafe-file and POSIX errors into
 * DeviceKeyUnavailableError. storedKey reads, then locks, reads again and only then creates.
 */
#include "platform/SecretServiceDeviceKeyring.h"

#include "base/Crypto.h"
#include "base/OwnerPrivateFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>

namespace varrow::platform {

namespace {

constexpr qsizetype keyEncryptionKeySize = 32;

// Every refusal names the key it concerns, e.g. "device key-encryption key: none is stored".
DeviceKeyUnavailableError unavailable(const QString& why)
{
    return DeviceKeyUnavailableError(QStringLiteral("device key-encryption key: ") + why);
}

} // namespace

QString SecretServiceDeviceKeyring::defaultLockPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Varrow/.device-key.lock");
}

std::shared_ptr<const SecretServiceDeviceKeyring> SecretServiceDeviceKeyring::shared()
{
    static const auto keyring = std::make_shared<const SecretServiceDeviceKeyring>();
    return keyring;
}

SecretServiceDeviceKeyring::SecretServiceDeviceKeyring()
    : SecretServiceDeviceKeyring(defaultService(), defaultAccount(), defaultLockPath())
{}

SecretServiceDeviceKeyring::SecretServiceDeviceKeyring(QString service, QString account,
                                                       QString lockPath)
    : m_service(std::move(service))
    , m_account(std::move(account))
    , m_lockPath(std::move(lockPath))
{}

WrappedDeviceKeyring::KeyEncryptionKey
SecretServiceDeviceKeyring::keyEncryptionKey(Fetch fetch) const
{
    const std::lock_guard lock(m_heldLock);
    // Fetch::held with nothing held falls through to a read without creation; only Fetch::create
    // may make a new key.
    if (fetch == Fetch::held && m_held) {
        return m_held;
    }
    std::optional<QByteArray> stored;
    try {
        stored = storedKey(fetch == Fetch::create);
    } catch (const SecretServiceError& error) {
        throw unavailable(QString::fromUtf8(error.what()));
    } catch (const files::UnsafeFileError& error) {
        throw unavailable(QString::fromUtf8(error.what()));
    } catch (const PosixError& error) {
        throw unavailable(QString::fromUtf8(error.what()));
    }
    if (!stored) {
        throw unavailable(QStringLiteral("none is stored"));
    }
    const crypto::WipedBytes key{std::move(*stored)};
    // The held pointer is replaced only when the stored bytes differ, so callers that already hold
    // the key keep the same object.
    if (!m_held || !m_held->equals(key.bytes)) {
        m_held = std::make_shared<const crypto::SecretBytes>(key.bytes);
    }
    return m_held;
}

std::optional<QByteArray> SecretServiceDeviceKeyring::storedKey(bool create) const
{
    if (auto existing = m_items.read(m_account, m_service)) {
        return existing;
    }
    if (!create) {
        return std::nullopt;
    }
    // Two processes making their first device key at once must not each store a
    // key-encryption key, or the keys wrapped under the replaced one are lost.
    files::ensureOwnerPrivateDirectory(QFileInfo(m_lockPath).absolutePath());
    // The lock stays held until storedKey returns, covering the second read, the creation and the
    // read-back; O_NOFOLLOW refuses a symbolic link at the lock path.
    const files::ExclusiveFileLock lock(
        files::openFile(m_lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0600));
    // A process that took the lock first has already stored its key, and that key is returned
    // instead of a new one.
    if (auto existing = m_items.read(m_account, m_service)) {
        return existing;
    }
    const crypto::WipedBytes created{crypto::randomBytes(keyEncryptionKeySize)};
    m_items.upsert(created.bytes, m_account, m_service);
    // Only a key that reads back is used to wrap anything.
    auto readBack = m_items.read(m_account, m_service);
    // A read-back that finds nothing is an empty optional, which also differs from the created
    // bytes and refuses.
    if (readBack != created.bytes) {
        throw unavailable(QStringLiteral("the new key does not read back"));
    }
    return readBack;
}

} // namespace varrow::platform
