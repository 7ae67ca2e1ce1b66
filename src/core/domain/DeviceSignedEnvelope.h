#pragma once

#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/RecordEquality.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

namespace varrow {

inline constexpr QLatin1StringView deviceSignedEnvelopeType{"varrow.device-signed-envelope.v1"};
inline constexpr QLatin1StringView deviceSignatureAlgorithm{"Ed25519"};

// A payload signed by this Mac's emergency key: the signature covers the canonical JSON of
// `payload`, in base64url without padding. Every key is required.
template <typename Payload>
struct DeviceSignedEnvelope {
    QString type;
    QString algorithm;
    QString keyID;
    Payload payload;
    QString signatureBase64URL;

    // `dates` applies to the payload's dates: the control plane echoes them in whole seconds.
    static DeviceSignedEnvelope fromJson(const QJsonObject& object,
                                         iso8601::Fraction dates = iso8601::Fraction::forbidden)
    {
        const json::ObjectReader reader(object, QStringLiteral("receipt"));
        DeviceSignedEnvelope envelope;
        envelope.type = reader.string(QStringLiteral("type"));
        envelope.algorithm = reader.string(QStringLiteral("algorithm"));
        envelope.keyID = reader.string(QStringLiteral("keyId"));
        envelope.payload = Payload::fromJson(reader.object(QStringLiteral("payload")), dates);
        envelope.signatureBase64URL = reader.string(QStringLiteral("signatureBase64url"));
        return envelope;
    }

    QJsonObject toJson() const
    {
        return QJsonObject{
            {QStringLiteral("type"), type},
            {QStringLiteral("algorithm"), algorithm},
            {QStringLiteral("keyId"), keyID},
            {QStringLiteral("payload"), payload.toJson()},
            {QStringLiteral("signatureBase64url"), signatureBase64URL},
        };
    }

    friend bool operator==(const DeviceSignedEnvelope& a, const DeviceSignedEnvelope& b)
    {
        return record::equal(a.type, b.type) && record::equal(a.algorithm, b.algorithm) &&
               record::equal(a.keyID, b.keyID) && a.payload == b.payload &&
               record::equal(a.signatureBase64URL, b.signatureBase64URL);
    }
};

} // namespace varrow
