/*
 * Converts the identity service's token answer to and from a JSON object under the snake_case keys
 * the service uses; fromJson and toJson use the same key names, so a written session reads back
 * equal.
 */
#include "core/hosted/MarquenSession.h"

#include "base/Json.h"

namespace varrow {

MarquenSession MarquenSession::fromJson(const QJsonObject& object)
{
    // The reader's name labels its decoding errors; every field but refresh_token is required.
    const json::ObjectReader reader(object, QStringLiteral("MarquenSession"));
    return MarquenSession{
        reader.string(QStringLiteral("access_token")),
        reader.optionalString(QStringLiteral("refresh_token")),
        reader.integer(QStringLiteral("expires_in")),
        reader.string(QStringLiteral("scope")),
        reader.string(QStringLiteral("audience")),
        reader.string(QStringLiteral("resource")),
        reader.string(QStringLiteral("token_type")),
    };
}

QJsonObject MarquenSession::toJson() const
{
    QJsonObject object{
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("expires_in"), expiresIn},
        {QStringLiteral("scope"), scope},
        {QStringLiteral("audience"), audience},
        {QStringLiteral("resource"), resource},
        {QStringLiteral("token_type"), tokenType},
    };
    // An absent refresh token stays absent: the key is left out rather than written as null or
    // empty.
    if (refreshToken) {
        object.insert(QStringLiteral("refresh_token"), *refreshToken);
    }
    return object;
}

} // namespace varrow
