#pragma once

#include "platform/SecretServiceItemStore.h"
#include "platform/WrappedDeviceKeyring.h"

#include <QString>

#include <memory>
#include <mutex>

namespace varrow::platform {

// The production device keyring: the key-encryption key is 32 random bytes kept only in the
// user's Secret Service (item `service`/`account`), made on first need. A missing, locked or
// unreachable Secret Service refuses; an existing key-encryption key is never replaced.
//
// The key-encryption key is read once and then held by the keyring, in locked memory that is
// wiped when the keyring goes, and written nowhere else. So a collection locked after the first
// read no longer refuses a restore in this process, as a key that may be used after the first
// unlock stays usable while the screen is locked; a new device key is wrapped only after the
// service has confirmed the key is stored, and a key that does not unwrap under the held key is
// tried once more with the stored one.
class SecretServiceDeviceKeyring final : public WrappedDeviceKeyring {
public:
    static QString defaultService() { return QStringLiteral("com.brimfold.varrow.device-key"); }
    static QString defaultAccount() { return QStringLiteral("key-encryption-key.v1"); }
    // Serialises the first creation across processes: "~/.local/share/Varrow/.device-key.lock".
    static QString defaultLockPath();

    // The keyring of the default item that every user of it in this process shares, so the key
    // is fetched once per process. It lives until the process ends.
    static std::shared_ptr<const SecretServiceDeviceKeyring> shared();

    SecretServiceDeviceKeyring();
    SecretServiceDeviceKeyring(QString service, QString account, QString lockPath);

protected:
    KeyEncryptionKey keyEncryptionKey(Fetch fetch) const override;

private:
    std::optional<QByteArray> storedKey(bool create) const;

    SecretServiceItemStore m_items;
    QString m_service;
    QString m_account;
    QString m_lockPath;
    mutable std::mutex m_heldLock; // one fetch at a time; the others then take the held key
    mutable KeyEncryptionKey m_held;
};

} // namespace varrow::platform
