#pragma once

#include "base/Enum.h"

#include <QHashFunctions>
#include <QSet>

#include <array>

namespace varrow {

// The named secrets of the application. The raw value is the case name: the key of the secret in
// the sealed snapshot and the account of its legacy keychain item.
enum class CredentialKey {
    marquenAccessToken,
    marquenRefreshToken,
    deviceCredential,
    deviceSession,
    oauthState,
    oauthVerifier,
    emergencyAuthorityPrivateKey,
};

template <>
struct EnumTable<CredentialKey> {
    static constexpr std::pair<CredentialKey, std::string_view> entries[] = {
        {CredentialKey::marquenAccessToken, "marquenAccessToken"},
        {CredentialKey::marquenRefreshToken, "marquenRefreshToken"},
        {CredentialKey::deviceCredential, "deviceCredential"},
        {CredentialKey::deviceSession, "deviceSession"},
        {CredentialKey::oauthState, "oauthState"},
        {CredentialKey::oauthVerifier, "oauthVerifier"},
        {CredentialKey::emergencyAuthorityPrivateKey, "emergencyAuthorityPrivateKey"},
    };
};

inline size_t qHash(CredentialKey key, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(key), seed);
}

// The only keys that can be read or changed while legacy credentials are unavailable, so that
// the user can still sign in.
const QSet<CredentialKey>& recoveryCredentialKeys();

// The keys the one-time migration copies from the legacy keychain store, in this order.
inline constexpr std::array<CredentialKey, 4> legacyImportKeys = {
    CredentialKey::marquenAccessToken,
    CredentialKey::marquenRefreshToken,
    CredentialKey::deviceCredential,
    CredentialKey::emergencyAuthorityPrivateKey,
};

} // namespace varrow
