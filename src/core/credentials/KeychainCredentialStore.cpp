/*
 * Keeps secrets in keychain items behind a per-process cache. Each public operation holds the
 * operation lock for its whole run, so reads, writes and removals never interleave. The cache lock
 * guards only the map and is taken inside. A read checks the cache first and falls back to the
 * backend, remembering both present and absent answers. Writes and removals update the cache after
 * the backend call.
 */
#include "core/credentials/KeychainCredentialStore.h"

#include "base/Text.h"
#include "core/credentials/CredentialStoreError.h"
#include "core/credentials/SecItemKeychainBackend.h"
#include "platform/KeychainStatus.h"

namespace varrow {

// Uses the SecItem backend; the second constructor takes any other.
KeychainCredentialStore::KeychainCredentialStore(QString service)
    : KeychainCredentialStore(std::move(service), std::make_shared<SecItemKeychainBackend>())
{}

KeychainCredentialStore::KeychainCredentialStore(QString service,
                                                 std::shared_ptr<KeychainItemBacking> backend)
    : m_service(std::move(service))
    , m_backend(std::move(backend))
{}

std::optional<QString> KeychainCredentialStore::read(CredentialKey key)
{
    const std::lock_guard operation(m_operationLock);
    // A cached miss also answers without calling the keychain, so an item added outside this
    // process stays unseen until this store writes or removes it.
    if (const auto cached = cachedValue(key)) {
        if (cached->kind == CachedValue::Kind::present) {
            return cached->text;
        }
        return std::nullopt;
    }
    const auto bytes = m_backend->read(rawValue(key), m_service);
    if (!bytes) {
        cacheValue(std::nullopt, key);
        return std::nullopt;
    }
    auto text = text::decodedUtf8(*bytes);
    // Bytes that are not UTF-8 throw and leave the cache untouched, so the next read asks the
    // keychain again.
    if (!text) {
        throw CredentialStoreError::invalidUTF8();
    }
    cacheValue(*text, key);
    return text;
}

void KeychainCredentialStore::write(const QString& value, CredentialKey key)
{
    const std::lock_guard operation(m_operationLock);
    try {
        m_backend->upsert(value.toUtf8(), rawValue(key), m_service);
    } catch (const CredentialStoreError& error) {
        // Only some keychain refusals on some keys may be swallowed; any other error rethrows with
        // the cache unchanged.
        if (!canRetainVolatileRotation(key, error)) {
            throw;
        }
        // The keychain keeps the old value; this process goes on with the new one.
    }
    cacheValue(value, key);
}

void KeychainCredentialStore::remove(CredentialKey key)
{
    const std::lock_guard operation(m_operationLock);
    try {
        m_backend->remove(rawValue(key), m_service);
    } catch (...) {
        cacheValue(std::nullopt, key);
        throw;
    }
    cacheValue(std::nullopt, key);
}

std::optional<KeychainCredentialStore::CachedValue>
KeychainCredentialStore::cachedValue(CredentialKey key)
{
    const std::lock_guard cache(m_cacheLock);
    const auto entry = m_cache.find(key);
    if (entry == m_cache.end()) {
        return std::nullopt;
    }
    return entry->second;
}

void KeychainCredentialStore::cacheValue(const std::optional<QString>& value, CredentialKey key)
{
    const std::lock_guard cache(m_cacheLock);
    m_cache.insert_or_assign(key, value ? CachedValue{CachedValue::Kind::present, *value}
                                        : CachedValue{CachedValue::Kind::missing, {}});
}

bool KeychainCredentialStore::hasCachedCredential(CredentialKey key)
{
    const auto cached = cachedValue(key);
    return cached && cached->kind == CachedValue::Kind::present;
}

bool KeychainCredentialStore::canRetainVolatileRotation(CredentialKey key,
                                                        const CredentialStoreError& error)
{
    // Only a keychain error with status authFailed or interactionNotAllowed qualifies; other kinds
    // or statuses rethrow.
    if (error.kind() != CredentialStoreError::Kind::keychain ||
        (error.status() != keychainStatus::authFailed &&
         error.status() != keychainStatus::interactionNotAllowed)) {
        return false;
    }
    switch (key) {
    case CredentialKey::marquenAccessToken:
    case CredentialKey::deviceSession: return true;
    case CredentialKey::marquenRefreshToken:
        // A refresh token may live only in memory when one is already cached as present, so a
        // first refresh token is never left unsaved.
        return hasCachedCredential(CredentialKey::marquenRefreshToken);
    case CredentialKey::deviceCredential:
    case CredentialKey::oauthState:
    case CredentialKey::oauthVerifier:
    case CredentialKey::emergencyAuthorityPrivateKey: return false;
    }
    return false;
}

} // namespace varrow
