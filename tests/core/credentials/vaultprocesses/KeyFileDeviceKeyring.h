#pragma once

#include "platform/WrappedDeviceKeyring.h"

#include <QString>

namespace varrow::test {

// Device keys wrapped under a key-encryption key kept in an owner-private file (32 bytes), so
// that separate test processes share one device key. Tests only: the key is on disk in the clear.
class KeyFileDeviceKeyring final : public platform::WrappedDeviceKeyring {
public:
    explicit KeyFileDeviceKeyring(QString path);

    // 32 random bytes in a new file with mode 0600.
    static void create(const QString& path);

protected:
    KeyEncryptionKey keyEncryptionKey(Fetch fetch) const override;

private:
    QString m_path;
};

} // namespace varrow::test
