#pragma once

#include "platform/SecretServiceItemStore.h"
#include "platform/WrappedDeviceKeyring.h"

#include <QString>

namespace varrow::platform {

// The production device keyring: the key-encryption key is 32 random bytes kept only in the
// user's Secret Service (item `service`/`account`), made on first need. A missing, locked or
// unreachable Secret Service refuses; an existing key-encryption key is never replaced.
class SecretServiceDeviceKeyring final : public WrappedDeviceKeyring {
public:
    static QString defaultService() { return QStringLiteral("com.brimfold.varrow.device-key"); }
    static QString defaultAccount() { return QStringLiteral("key-encryption-key.v1"); }
    // Serialises the first creation across processes: "~/.local/share/Varrow/.device-key.lock".
    static QString defaultLockPath();

    SecretServiceDeviceKeyring();
    SecretServiceDeviceKeyring(QString service, QString account, QString lockPath);

protected:
    QByteArray keyEncryptionKey(bool create) const override;

private:
    SecretServiceItemStore m_items;
    QString m_service;
    QString m_account;
    QString m_lockPath;
};

} // namespace varrow::platform
