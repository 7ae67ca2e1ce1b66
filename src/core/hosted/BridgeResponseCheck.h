#pragma once

#include "core/hosted/BridgeError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace varrow {

namespace net {
struct HttpResponse;
}

// The public error body of a rejected request.
struct BridgePublicError {
    QString error;
    QString message;

    static BridgePublicError fromJson(const QJsonObject& object);
};

// The one check every hosted answer passes before its body is read. `statusCode` is absent when
// the answer was not HTTP. Returns for 2xx; throws BridgeError otherwise: 403 and 410 `revoked`,
// 401 `unauthorized`, any other 4xx the result of structuredRejection, everything else
// `transport` with the status. The body of a successful answer is not looked at.
void validateResponse(std::optional<int> statusCode, const QByteArray& data);
void validateResponse(const net::HttpResponse& response);

// The error for a 4xx answer: `rejectedService` when the body (at most 4096 bytes) holds a usable
// public error, else `rejected` with the status.
BridgeError structuredRejection(const QByteArray& data, int statusCode);

// The code unchanged when it is 1 to 96 characters of "A"-"Z", "0"-"9" and "_".
std::optional<QString> validatedPublicErrorCode(const QString& code);
// The message trimmed of white space and line breaks when it is then 1 to 320 user-perceived
// characters without control or format characters.
std::optional<QString> validatedPublicErrorMessage(const QString& message);

} // namespace varrow
