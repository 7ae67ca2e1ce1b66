#pragma once

#include "core/credentials/KeychainItemBacking.h"

namespace varrow {

// The production keychain: items of the freedesktop Secret Service (platform's
// SecretServiceItemStore), which never unlocks or prompts; its statuses become
// CredentialStoreError::keychain.
class SecItemKeychainBackend final : public KeychainItemBacking {
public:
    std::optional<QByteArray> read(const QString& account, const QString& service) override;
    void upsert(const QByteArray& data, const QString& account, const QString& service) override;
    void remove(const QString& account, const QString& service) override;
};

} // namespace varrow
