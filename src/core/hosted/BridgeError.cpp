/*
 * Builds the hosted-client error. Each factory fixes a kind and its payload, and the constructor
 * derives the user-facing sentence from them once and hands it to the Error base.
 */
#include "core/hosted/BridgeError.h"

namespace varrow {

namespace {

// Payload kinds show their text, rejectedService puts its code in front, and the remaining kinds
// get a fixed sentence; rejectedService("quota", "Too many devices") reads "quota: Too many
// devices".
QString describe(BridgeError::Kind kind, const QString& code, const QString& message)
{
    switch (kind) {
    case BridgeError::Kind::invalidConfiguration:
    case BridgeError::Kind::rejected:
    case BridgeError::Kind::transport: return message;
    case BridgeError::Kind::rejectedService: return code + QStringLiteral(": ") + message;
    case BridgeError::Kind::invalidCallback:
        return QStringLiteral("Marquen returned an invalid callback.");
    case BridgeError::Kind::invalidResponse:
        return QStringLiteral("The service returned an invalid response.");
    case BridgeError::Kind::unauthorized:
        return QStringLiteral("The sign-in session is no longer authorized.");
    case BridgeError::Kind::revoked: return QStringLiteral("This device has been revoked.");
    }
    // Reached only for a Kind value outside the enumerators; it falls back to the payload text.
    return message;
}

} // namespace

BridgeError::BridgeError(Kind kind, QString code, QString message)
    : Error(describe(kind, code, message))
    , m_kind(kind)
    , m_code(std::move(code))
    , m_message(std::move(message))
{}

BridgeError BridgeError::invalidConfiguration(const QString& message)
{
    return BridgeError(Kind::invalidConfiguration, {}, message);
}

BridgeError BridgeError::rejected(const QString& message)
{
    return BridgeError(Kind::rejected, {}, message);
}

BridgeError BridgeError::rejectedService(const QString& code, const QString& message)
{
    return BridgeError(Kind::rejectedService, code, message);
}

BridgeError BridgeError::transport(const QString& message)
{
    return BridgeError(Kind::transport, {}, message);
}

// Payload-free kinds store an empty code and message, so any two errors of one such kind compare
// equal.
BridgeError BridgeError::invalidCallback()
{
    return BridgeError(Kind::invalidCallback, {}, {});
}
BridgeError BridgeError::invalidResponse()
{
    return BridgeError(Kind::invalidResponse, {}, {});
}
BridgeError BridgeError::unauthorized()
{
    return BridgeError(Kind::unauthorized, {}, {});
}
BridgeError BridgeError::revoked()
{
    return BridgeError(Kind::revoked, {}, {});
}

bool operator==(const BridgeError& a, const BridgeError& b)
{
    // The description is derived from these three fields, so comparing it as well would add
    // nothing.
    return a.m_kind == b.m_kind && a.m_code == b.m_code && a.m_message == b.m_message;
}

} // namespace varrow
