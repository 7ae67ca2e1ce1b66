/*
 * Maps the five fields of a sealed payload to and from a JSON object under fixed key names.
 * fromJson reads each field as a string through json::ObjectReader, labelled "sealed credential
 * payload" for its errors, and toJson writes them back under the same names, so a payload survives
 * a round trip unchanged.
 */
#include "core/credentials/SealedCredentialPayload.h"

#include "base/Json.h"

namespace varrow {

namespace {
// Both directions share these names, so renaming one changes what fromJson accepts as well as what
// toJson writes.
const QString algorithmKey = QStringLiteral("algorithm");
const QString keyIDKey = QStringLiteral("keyID");
const QString secureEnclaveKeyKey = QStringLiteral("secureEnclaveKeyBase64");
const QString ephemeralPublicKeyKey = QStringLiteral("ephemeralPublicKeyBase64");
const QString ciphertextKey = QStringLiteral("ciphertextBase64");
} // namespace

SealedCredentialPayload SealedCredentialPayload::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("sealed credential payload"));
    // The braces fill the struct in member order: algorithm, keyID, device key, ephemeral key,
    // ciphertext.
    return {
        reader.string(algorithmKey),        reader.string(keyIDKey),
        reader.string(secureEnclaveKeyKey), reader.string(ephemeralPublicKeyKey),
        reader.string(ciphertextKey),
    };
}

QJsonObject SealedCredentialPayload::toJson() const
{
    return {
        {algorithmKey, algorithm},
        {keyIDKey, keyID},
        {secureEnclaveKeyKey, secureEnclaveKeyBase64},
        {ephemeralPublicKeyKey, ephemeralPublicKeyBase64},
        {ciphertextKey, ciphertextBase64},
    };
}

} // namespace varrow
