/*
 * Builds the form bodies sent to the token endpoint. Each grant gives a fixed list of key and
 * value pairs; encode escapes both sides, joins them as key=value with "&" in the order listed,
 * and returns the UTF-8 bytes.
 */
#include "core/hosted/OAuthFormEncoder.h"

#include "base/Encoding.h"

#include <QList>
#include <QPair>
#include <QStringList>

namespace varrow::OAuthFormEncoder {

namespace {

QByteArray encode(const QList<QPair<QString, QString>>& pairs)
{
    QStringList parts;
    parts.reserve(pairs.size());
    for (const auto& [key, value] : pairs) {
        // A text with no UTF-8 form yields no value, and value_or writes that side as empty, so
        // the pair still appears: an unencodable code gives "code=".
        parts.append(encoding::percentEncodedUnreserved(key).value_or(QString()) +
                     QLatin1Char('=') +
                     encoding::percentEncodedUnreserved(value).value_or(QString()));
    }
    // The escaped parts hold only ASCII, so the UTF-8 conversion copies them byte for byte.
    return parts.join(QLatin1Char('&')).toUtf8();
}

} // namespace

QByteArray authorizationCode(const QString& code, const QString& verifier, const QString& clientID,
                             const QString& redirectURI, const QString& resource)
{
    return encode({
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), verifier},
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("resource"), resource},
    });
}

QByteArray refreshToken(const QString& refreshToken, const QString& clientID)
{
    return encode({
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("client_id"), clientID},
    });
}

} // namespace varrow::OAuthFormEncoder
