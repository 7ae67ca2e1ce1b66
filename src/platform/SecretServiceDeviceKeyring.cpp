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

SecretServiceDeviceKeyring::SecretServiceDeviceKeyring()
    : SecretServiceDeviceKeyring(defaultService(), defaultAccount(), defaultLockPath())
{}

SecretServiceDeviceKeyring::SecretServiceDeviceKeyring(QString service, QString account,
                                                       QString lockPath)
    : m_service(std::move(service))
    , m_account(std::move(account))
    , m_lockPath(std::move(lockPath))
{}

QByteArray SecretServiceDeviceKeyring::keyEncryptionKey(bool create) const
{
    try {
        if (auto existing = m_items.read(m_account, m_service)) {
            return *existing;
        }
        if (!create) {
            throw unavailable(QStringLiteral("none is stored"));
        }
        // Two processes making their first device key at once must not each store a
        // key-encryption key, or the keys wrapped under the replaced one are lost.
        files::ensureOwnerPrivateDirectory(QFileInfo(m_lockPath).absolutePath());
        const files::ExclusiveFileLock lock(
            files::openFile(m_lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0600));
        if (auto existing = m_items.read(m_account, m_service)) {
            return *existing;
        }
        const QByteArray created = crypto::randomBytes(keyEncryptionKeySize);
        m_items.upsert(created, m_account, m_service);
        // Only a key that reads back is used to wrap anything.
        if (m_items.read(m_account, m_service) != created) {
            throw unavailable(QStringLiteral("the new key does not read back"));
        }
        return created;
    } catch (const SecretServiceError& error) {
        throw unavailable(QString::fromUtf8(error.what()));
    } catch (const files::UnsafeFileError& error) {
        throw unavailable(QString::fromUtf8(error.what()));
    } catch (const PosixError& error) {
        throw unavailable(QString::fromUtf8(error.what()));
    }
}

} // namespace varrow::platform
