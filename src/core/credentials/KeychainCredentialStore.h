#pragma once

#include "core/credentials/CredentialStoring.h"
#include "core/credentials/KeychainItemBacking.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace varrow {

class CredentialStoreError;

// The legacy store: each secret one keychain item (service = the namespace's keychain service,
// account = the key's raw value, value = the UTF-8 text). It remembers what it has read, written
// or deleted, so a secret once known is not looked up again in this process; writes and deletes
// still go to the keychain. Never prompts.
class KeychainCredentialStore final : public CredentialStoring {
public:
    struct CachedValue {
        enum class Kind {
            present, // `text` is the secret
            missing, // the secret is known to be absent
        };
        Kind kind;
        QString text;
    };

    // Over the Secret Service.
    explicit KeychainCredentialStore(QString service);
    KeychainCredentialStore(QString service, std::shared_ptr<KeychainItemBacking> backend);

    const QString& service() const { return m_service; }

    // Throws CredentialStoreError::keychain or invalidUTF8.
    std::optional<QString> read(CredentialKey key) override;
    // Throws CredentialStoreError::keychain, unless the value is kept in memory instead (an
    // access token or device session, or a refresh token already known, while the keychain
    // refuses without interaction).
    void write(const QString& value, CredentialKey key) override;
    // Throws CredentialStoreError::keychain; the key reads as absent afterwards either way.
    void remove(CredentialKey key) override;

private:
    std::optional<CachedValue> cachedValue(CredentialKey key);
    void cacheValue(const std::optional<QString>& value, CredentialKey key);
    bool hasCachedCredential(CredentialKey key);
    bool canRetainVolatileRotation(CredentialKey key, const CredentialStoreError& error);

    const QString m_service;
    const std::shared_ptr<KeychainItemBacking> m_backend;
    std::mutex m_operationLock; // whole operations; taken before m_cacheLock
    std::mutex m_cacheLock;     // m_cache alone; never held while the keychain is called
    std::map<CredentialKey, CachedValue> m_cache;
};

} // namespace varrow
