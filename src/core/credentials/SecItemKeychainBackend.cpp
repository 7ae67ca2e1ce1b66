/*
 * Forwards each keychain call to a newly constructed platform::SecretServiceItemStore and turns
 * its SecretServiceError into CredentialStoreError::keychain with the same status, so callers see
 * only the credential store's error type.
 */
#include "core/credentials/SecItemKeychainBackend.h"

#include "core/credentials/CredentialStoreError.h"
#include "platform/SecretServiceItemStore.h"

namespace varrow {

namespace {

// Returns the operation's result unchanged; only SecretServiceError is caught, and any other
// exception passes on as thrown.
template <typename Operation>
auto withKeychainStatus(Operation operation)
{
    try {
        return operation();
    } catch (const platform::SecretServiceError& error) {
        throw CredentialStoreError::keychain(error.status());
    }
}

} // namespace

std::optional<QByteArray> SecItemKeychainBackend::read(const QString& account,
                                                       const QString& service)
{
    // Whatever the item store returns, including no value, is handed back as it is.
    return withKeychainStatus(
        [&] { return platform::SecretServiceItemStore().read(account, service); });
}

void SecItemKeychainBackend::upsert(const QByteArray& data, const QString& account,
                                    const QString& service)
{
    withKeychainStatus([&] { platform::SecretServiceItemStore().upsert(data, account, service); });
}

void SecItemKeychainBackend::remove(const QString& account, const QString& service)
{
    withKeychainStatus([&] { platform::SecretServiceItemStore().remove(account, service); });
}

} // namespace varrow
