#pragma once

#include "base/Ed25519.h"
#include "base/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace varrow::platform {

// The seal of an application bundle, standing in for a platform code signature:
// Contents/CodeSignature/manifest.json names the bundle and team identifiers, the signing key and
// every file under Contents/ (except Contents/CodeSignature/) with its SHA-256 and executable
// bit; Contents/CodeSignature/manifest.sig is the 64-byte Ed25519 signature of the manifest's
// exact bytes by that key.

// The well-known code-signing statuses the check reports.
namespace codesigning {
inline constexpr std::int32_t valid = 0;
inline constexpr std::int32_t requirementNotMet = -67050;     // team or key not trusted
inline constexpr std::int32_t sealedResourceChanged = -67054; // changed, missing, added, linked
inline constexpr std::int32_t signatureDoesNotVerify = -67061;
inline constexpr std::int32_t unsignedCode = -67062;
} // namespace codesigning

// A bundle that cannot be sealed (a symbolic link or special file inside, an unreadable file).
class BundleSigningError : public Error {
public:
    explicit BundleSigningError(const QString& detail);
};

// Seals the bundle in place, replacing any earlier seal. Throws BundleSigningError or PosixError.
void signBundle(const QString& bundlePath, const crypto::Ed25519PrivateKey& key,
                const QString& teamIdentifier, const QString& bundleIdentifier);

struct BundleSealCheck {
    std::int32_t status = codesigning::valid;
    // From the manifest, when the signature verified with a trusted key.
    QString bundleIdentifier;
};

// The strict check: the signature verifies with one of `trustedKeys` (raw Ed25519 public keys)
// for `teamIdentifier`, every listed file exists with its hash and executable bit, nothing
// unlisted exists and no symbolic link is present. Never throws; reads the bundle through
// descriptors without following links below the bundle folder itself.
BundleSealCheck checkBundleSeal(const QString& bundlePath, const QString& teamIdentifier,
                                const QList<QByteArray>& trustedKeys);

} // namespace varrow::platform
