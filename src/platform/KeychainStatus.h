#pragma once

#include <QtGlobal>

// The keychain status codes the credential stores act on. The Secret Service layer reports its
// failures with the code of the keychain condition they stand for.
namespace varrow::keychainStatus {

inline constexpr qint32 success = 0;
inline constexpr qint32 itemNotFound = -25300;          // errSecItemNotFound
inline constexpr qint32 interactionNotAllowed = -25308; // errSecInteractionNotAllowed
inline constexpr qint32 notAvailable = -25291;          // errSecNotAvailable
inline constexpr qint32 authFailed = -25293;            // errSecAuthFailed
inline constexpr qint32 param = -50;                    // errSecParam
// A failure whose own code is 0 (a generic "failed"), which must not read as success.
inline constexpr qint32 internalComponent = -2070; // errSecInternalComponent

} // namespace varrow::keychainStatus
