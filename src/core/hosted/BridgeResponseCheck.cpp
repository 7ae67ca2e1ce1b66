/*
 * Turns an HTTP answer from the hosted service into either a normal return or a BridgeError, and
 * for 4xx answers tries to lift a short, checked code and message out of the body.
 * validateResponse sorts by status first. Only 4xx answers other than 401 and 403 reach
 * structuredRejection, which parses the body through BridgePublicError::fromJson and passes both
 * fields through the two validators. Both must pass for the service's own wording to be used;
 * otherwise the error carries a fixed sentence with the status number.
 */
#include "core/hosted/BridgeResponseCheck.h"

#include "base/Json.h"
#include "base/Network.h"
#include "base/Text.h"

namespace varrow {

namespace {

// Bodies larger than this are never parsed, so an oversized 4xx answer always gets the fixed
// sentence.
constexpr qsizetype maximumPublicErrorBytes = 4096;
constexpr qsizetype maximumCodeLength = 96;
constexpr qsizetype maximumMessageLength = 320;

// Only ASCII upper-case letters, digits and underscore, so "NOT_FOUND" passes but "not-found" or
// "Not_Found" fails.
bool isCodeCharacter(QChar c)
{
    const char16_t unit = c.unicode();
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') || unit == u'_';
}

} // namespace

BridgePublicError BridgePublicError::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("BridgePublicError"));
    return {reader.string(QStringLiteral("error")), reader.string(QStringLiteral("message"))};
}

void validateResponse(std::optional<int> statusCode, const QByteArray& data)
{
    if (!statusCode) {
        throw BridgeError::transport(QStringLiteral("The endpoint did not return HTTP."));
    }
    const int status = *statusCode;
    if (status >= 200 && status <= 299) {
        return;
    }
    // These are tested before the general 4xx branch; in the other order a 403 would become a
    // structured rejection instead of revoked.
    if (status == 410 || status == 403) {
        throw BridgeError::revoked();
    }
    if (status == 401) {
        throw BridgeError::unauthorized();
    }
    if (status >= 400 && status <= 499) {
        throw structuredRejection(data, status);
    }
    throw BridgeError::transport(
        QStringLiteral("The service is unavailable (HTTP %1).").arg(QString::number(status)));
}

void validateResponse(const net::HttpResponse& response)
{
    validateResponse(response.statusCode, response.body);
}

BridgeError structuredRejection(const QByteArray& data, int statusCode)
{
    if (data.size() <= maximumPublicErrorBytes) {
        try {
            const auto body = BridgePublicError::fromJson(json::parseObject(data));
            const auto code = validatedPublicErrorCode(body.error);
            const auto message = validatedPublicErrorMessage(body.message);
            // A body that parses but fails either check, such as a lower-case code or a
            // 400-character message, also falls through to the fixed sentence.
            if (code && message) {
                return BridgeError::rejectedService(*code, *message);
            }
        } catch (const json::DecodingError&) {
            // An unusable body never hides the rejection: the fixed sentence follows.
        }
    }
    return BridgeError::rejected(QStringLiteral("The service rejected the request (HTTP %1).")
                                     .arg(QString::number(statusCode)));
}

std::optional<QString> validatedPublicErrorCode(const QString& code)
{
    // The size is counted in UTF-16 code units; since the loop lets only ASCII through, that
    // equals the character count.
    if (code.isEmpty() || code.size() > maximumCodeLength) {
        return std::nullopt;
    }
    for (const QChar c : code) {
        if (!isCodeCharacter(c)) {
            return std::nullopt;
        }
    }
    return code;
}

std::optional<QString> validatedPublicErrorMessage(const QString& message)
{
    // Trimming comes first, so a message of only spaces and line breaks becomes empty and is
    // refused; the limit counts graphemes, so a character built from several code points counts
    // once.
    const QString trimmed = text::trimmedWhitespaceAndNewlines(message);
    if (trimmed.isEmpty() || text::graphemeCount(trimmed) > maximumMessageLength ||
        text::containsControlOrFormat(trimmed)) {
        return std::nullopt;
    }
    return trimmed;
}

} // namespace varrow
