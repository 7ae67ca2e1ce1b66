#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace varrow {

// Generic-password items identified by (service, account). Failures throw
// CredentialStoreError::keychain with the keychain status; no operation ever prompts.
class KeychainItemBacking {
public:
    KeychainItemBacking() = default;
    KeychainItemBacking(const KeychainItemBacking&) = delete;
    KeychainItemBacking& operator=(const KeychainItemBacking&) = delete;
    virtual ~KeychainItemBacking() = default;

    // The item's bytes, or nothing when there is no such item.
    virtual std::optional<QByteArray> read(const QString& account, const QString& service) = 0;
    // Stores the bytes, updating an existing item or adding a new one.
    virtual void upsert(const QByteArray& data, const QString& account, const QString& service) = 0;
    // Removes the item (the keychain's "delete"); an absent item is not an error.
    virtual void remove(const QString& account, const QString& service) = 0;
};

} // namespace varrow
