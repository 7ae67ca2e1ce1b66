#pragma once

#include <QByteArray>
#include <QString>

// The application/x-www-form-urlencoded bodies of the token endpoint. Keys and values keep only
// the RFC 3986 unreserved characters; every other UTF-8 byte is percent-encoded (a space is %20,
// never "+"). A text with no UTF-8 form is written as empty.
namespace varrow::OAuthFormEncoder {

// grant_type=authorization_code, code, code_verifier, client_id, redirect_uri, resource.
QByteArray authorizationCode(const QString& code, const QString& verifier, const QString& clientID,
                             const QString& redirectURI, const QString& resource);

// grant_type=refresh_token, refresh_token, client_id.
QByteArray refreshToken(const QString& refreshToken, const QString& clientID);

} // namespace varrow::OAuthFormEncoder
