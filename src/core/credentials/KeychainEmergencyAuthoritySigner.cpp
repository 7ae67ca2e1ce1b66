/*
 * Issues device-signed Ed25519 envelopes for emergency authority approvals and invocation results.
 * Each signing checks its input, then loads the device key from the credential store, creating and
 * storing one on first use. It signs the payload's canonical JSON and wraps the signature with the
 * key's identifier. Approvals also resolve requested roots to real directories and take an
 * authority identifier and nonce from the injected sources. Seeds and their text are overwritten
 * once used.
 */
#include "core/credentials/KeychainEmergencyAuthoritySigner.h"

#include "base/Crypto.h"
#include "base/Ed25519.h"
#include "base/Encoding.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "core/credentials/EmergencyAuthoritySigningError.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

namespace varrow {

namespace {

using SigningError = EmergencyAuthoritySigningError;

// OpenSSL's generator reports failure without a status of its own.
constexpr qint32 randomFailureStatus = -1;

// A failed random UUID becomes the signer's own error, carrying randomFailureStatus.
QUuid randomUUID()
{
    try {
        return QUuid::fromString(crypto::lowercaseUuid());
    } catch (const crypto::RandomGenerationError&) {
        throw SigningError::randomGenerationFailed(randomFailureStatus);
    }
}

// Overwrites a secret held only here before its memory is released.
void wipe(QByteArray& bytes)
{
    bytes.fill('\0');
}
void wipe(QString& text)
{
    text.fill(QChar(0));
}

bool same(const QString& a, const QString& b)
{
    return text::canonicallyEquivalent(a, b);
}

// Below U+0020 or U+007F.
bool containsAsciiControl(const QString& path)
{
    return std::any_of(path.cbegin(), path.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// Values are compared in Normalization Form C, so two capabilities spelled with different
// normalization count as duplicates. Example: "é" as one code point and as e plus a combining
// acute both become U+00E9.
bool hasDuplicates(const QList<QString>& values)
{
    QSet<QString> seen;
    for (const QString& value : values) {
        const QString normalized = value.normalized(QString::NormalizationForm_C);
        if (seen.contains(normalized)) {
            return true;
        }
        seen.insert(normalized);
    }
    return false;
}

// The folder the path names with every symbolic link resolved, or nothing when it does not
// exist as a directory (or cannot be resolved at all).
std::optional<QByteArray> resolvedDirectory(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // realpath with a null buffer allocates its result, and the unique_ptr frees it with std::free
    // on every return.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(native.constData(), nullptr),
                                                         &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    struct stat status {};
    // A path that resolves to something other than a directory is refused like a missing one.
    if (::stat(resolved.get(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    QByteArray result(resolved.get());
    // A name that is not UTF-8 cannot be signed as the folder it is.
    if (QFile::encodeName(QFile::decodeName(result)) != result) {
        return std::nullopt;
    }
    return result;
}

void checkRequest(const EmergencyAuthorityRequest& request, const QString& deviceID,
                  const QDateTime& now)
{
    using Signer = KeychainEmergencyAuthoritySigner;
    // Containment mode adds a shorter TTL cap, a containment purpose and the authority-window
    // cadence to the checks every request must pass.
    const bool containment = request.mode == EmergencyAccessMode::autonomousContainment;
    // All must hold: the same device, a pending state, an expiry after now, a TTL within bounds, a
    // connection, at least one capability with none repeated, and 1 to the mode's cap of actions.
    // Example: containment with maxActions 0 fails.
    const bool accepted =
        same(request.deviceID, deviceID) && request.state == EmergencyAuthorityState::pending &&
        request.expiresAt > now && request.ttlSeconds >= Signer::minimumTTLSeconds &&
        request.ttlSeconds <= Signer::maximumTTLSeconds &&
        (!containment || (request.ttlSeconds <= Signer::maximumContainmentTTLSeconds &&
                          request.purpose.kind == ElevationPurposeKind::emergencyContainment &&
                          request.consentCadence == ElevationConsentCadence::authorityWindow)) &&
        !request.connectionID.isEmpty() && !request.capabilities.isEmpty() &&
        request.maxActions >= 1 &&
        request.maxActions <=
            (containment ? Signer::maximumContainmentActions : Signer::maximumAssistedActions) &&
        !hasDuplicates(request.capabilities);
    if (!accepted) {
        throw SigningError::invalidRequest();
    }
}

// Requires the result type, non-empty invocation, authority, device and capability identifiers,
// and one of the three outcomes.
void checkResult(const EmergencyInvocationResultPayload& payload)
{
    const bool accepted = same(payload.type, emergencyInvocationResultType) &&
                          !payload.invocationID.isEmpty() && !payload.authorityID.isEmpty() &&
                          !payload.deviceID.isEmpty() && !payload.capabilityID.isEmpty() &&
                          (same(payload.outcome, QStringLiteral("succeeded")) ||
                           same(payload.outcome, QStringLiteral("failed")) ||
                           same(payload.outcome, QStringLiteral("cancelled")));
    if (!accepted) {
        throw SigningError::invalidRequest();
    }
}

} // namespace

KeychainEmergencyAuthoritySigner::KeychainEmergencyAuthoritySigner(
    std::shared_ptr<CredentialStoring> credentials, UUIDSource makeUUID, RandomSource randomBytes)
    : m_credentials(std::move(credentials))
    , m_makeUUID(makeUUID ? std::move(makeUUID) : UUIDSource(randomUUID))
    , m_randomBytes(randomBytes ? std::move(randomBytes) : RandomSource(secureRandomBytes))
{}

QByteArray KeychainEmergencyAuthoritySigner::secureRandomBytes(qsizetype count)
{
    try {
        return crypto::randomBytes(count);
    } catch (const crypto::RandomGenerationError&) {
        throw SigningError::randomGenerationFailed(randomFailureStatus);
    }
}

QByteArray KeychainEmergencyAuthoritySigner::canonicalJSON(const QJsonObject& object)
{
    return json::canonical(object);
}

// The identifier is "ed25519:" followed by the hex SHA-256 of the raw public key.
QString KeychainEmergencyAuthoritySigner::keyID(const QByteArray& rawPublicKey)
{
    return QStringLiteral("ed25519:") + encoding::hex(crypto::sha256(rawPublicKey));
}

QString KeychainEmergencyAuthoritySigner::subjectPublicKeyInfoPEM(const QByteArray& rawPublicKey)
{
    return QString::fromLatin1(crypto::ed25519PublicKeyPem(rawPublicKey));
}

QList<QString>
KeychainEmergencyAuthoritySigner::canonicalRoots(const QList<QString>& requestedRoots)
{
    // Between one and maximumRequestedRoots entries are accepted.
    if (requestedRoots.isEmpty() || requestedRoots.size() > maximumRequestedRoots) {
        throw SigningError::invalidRequest();
    }
    std::vector<QByteArray> resolved;
    for (const QString& root : requestedRoots) {
        // Each root must be absolute, free of ASCII control characters and valid UTF-16 before any
        // file system call.
        if (!root.startsWith(QLatin1Char('/')) || containsAsciiControl(root) ||
            !root.isValidUtf16()) {
            throw SigningError::invalidRequest();
        }
        // "." and ".." fold by name first, as written; then the links are resolved.
        const std::optional<QByteArray> directory = resolvedDirectory(QDir::cleanPath(root));
        if (!directory) {
            // A root that does not resolve to an existing directory is reported apart from a
            // malformed one.
            throw SigningError::requestedRootUnavailable();
        }
        resolved.push_back(*directory);
    }
    // Byte order of UTF-8 is code point order. Resolved paths are unique per folder, and two
    // names that differ only in normalization are two folders here.
    std::sort(resolved.begin(), resolved.end());
    // Sorting first lets unique drop repeats, so /a and a link /b pointing to /a yield one root.
    resolved.erase(std::unique(resolved.begin(), resolved.end()), resolved.end());
    QList<QString> roots;
    roots.reserve(qsizetype(resolved.size()));
    for (const QByteArray& path : resolved) {
        roots.append(QFile::decodeName(path));
    }
    return roots;
}

crypto::Ed25519PrivateKey KeychainEmergencyAuthoritySigner::loadDeviceKey()
{
    if (std::optional<QString> stored =
            m_credentials->read(CredentialKey::emergencyAuthorityPrivateKey)) {
        std::optional<QByteArray> seed = encoding::fromBase64(*stored);
        wipe(*stored);
        // A damaged stored key throws instead of being replaced by a new one.
        if (!seed || seed->size() != 32) {
            if (seed) {
                wipe(*seed);
            }
            throw SigningError::invalidPrivateKey();
        }
        try {
            auto key = crypto::Ed25519PrivateKey::fromRaw(*seed);
            wipe(*seed);
            return key;
        } catch (const crypto::Ed25519Error&) {
            wipe(*seed);
            throw SigningError::invalidPrivateKey();
        }
    }
    // With no stored key, a new one is generated and stored before use, so later calls sign with
    // the same key.
    auto key = crypto::Ed25519PrivateKey::generate();
    QByteArray seed = key.rawRepresentation();
    QString text = encoding::base64(seed);
    wipe(seed);
    // If storing fails, the key is not returned and the text is still wiped, so the next call
    // generates again.
    try {
        m_credentials->write(text, CredentialKey::emergencyAuthorityPrivateKey);
    } catch (...) {
        wipe(text);
        throw;
    }
    wipe(text);
    return key;
}

template <typename Payload>
DeviceSignedEnvelope<Payload>
KeychainEmergencyAuthoritySigner::signedEnvelope(const Payload& payload)
{
    const crypto::Ed25519PrivateKey key = loadDeviceKey();
    // The signature covers the canonical JSON bytes of the payload and travels base64url-encoded
    // beside the key identifier.
    const QByteArray signature = key.sign(canonicalJSON(payload.toJson()));
    return DeviceSignedEnvelope<Payload>{
        deviceSignedEnvelopeType,       deviceSignatureAlgorithm, keyID(key.publicKey()), payload,
        encoding::base64Url(signature),
    };
}

EmergencyAuthorityKeyRegistration KeychainEmergencyAuthoritySigner::registration()
{
    // Loading here also creates and stores the key on first use, so registering fixes the key that
    // later signatures use.
    const QByteArray publicKey = loadDeviceKey().publicKey();
    return EmergencyAuthorityKeyRegistration{
        emergencyAuthorityKeyType,
        keyID(publicKey),
        subjectPublicKeyInfoPEM(publicKey),
    };
}

EmergencyAuthorityReceipt
KeychainEmergencyAuthoritySigner::approvalReceipt(const EmergencyAuthorityRequest& request,
                                                  const QString& deviceID, const QDateTime& now)
{
    checkRequest(request, deviceID, now);
    // The request is checked before its roots are resolved, so an invalid request never touches
    // the file system.
    const QList<QString> roots = canonicalRoots(request.requestedRoots);

    EmergencyAuthorityPayload payload;
    payload.type = boundedElevationPayloadType;
    payload.authorityID =
        QStringLiteral("authority_") + m_makeUUID().toString(QUuid::WithoutBraces).toLower();
    payload.requestID = request.requestID;
    payload.connectionID = request.connectionID;
    payload.deviceID = deviceID;
    payload.mode = request.mode;
    payload.capabilities = request.capabilities;
    payload.profile = request.profile;
    payload.purpose = request.purpose;
    payload.canonicalRoots = roots;
    payload.consentCadence = request.consentCadence;
    payload.maxActions = request.maxActions;
    // issuedAt drops fractions, and expiresAt adds the TTL. Example: now 12:00:00.750 with
    // ttlSeconds 300 gives 12:00:00 and 12:05:00.
    payload.issuedAt = iso8601::truncatedToSeconds(now);
    payload.expiresAt = payload.issuedAt.addSecs(request.ttlSeconds);
    payload.nonce = encoding::base64Url(m_randomBytes(nonceByteCount));
    return signedEnvelope(payload);
}

EmergencyInvocationReceipt
KeychainEmergencyAuthoritySigner::invocationReceipt(const EmergencyInvocationResultPayload& payload)
{
    // Only the result's shape is checked; it is not matched against any authority or invocation
    // here.
    checkResult(payload);
    return signedEnvelope(payload);
}

} // namespace varrow
