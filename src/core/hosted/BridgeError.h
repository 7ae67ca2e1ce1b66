#pragma once

#include "base/Error.h"

#include <QString>

namespace varrow {

// Every failure the hosted service client detects itself: the configuration check, the sign-in
// client and every bridge operation. Failures of the transport itself (no network, the time-out,
// TLS, cancellation) are not turned into this error.
class BridgeError : public Error {
public:
    enum class Kind {
        invalidConfiguration, // message
        rejected,             // message
        rejectedService,      // code and message
        transport,            // message
        invalidCallback,
        invalidResponse,
        unauthorized,
        revoked,
    };

    static BridgeError invalidConfiguration(const QString& message);
    static BridgeError rejected(const QString& message);
    static BridgeError rejectedService(const QString& code, const QString& message);
    static BridgeError transport(const QString& message);
    static BridgeError invalidCallback();
    static BridgeError invalidResponse();
    static BridgeError unauthorized();
    static BridgeError revoked();

    Kind kind() const noexcept { return m_kind; }
    // The code of `rejectedService`; empty for the other cases.
    const QString& code() const noexcept { return m_code; }
    // The payload text of `invalidConfiguration`, `rejected`, `rejectedService` and `transport`;
    // empty for the other cases.
    const QString& message() const noexcept { return m_message; }

    // The sentence the user sees; always present.
    QString text() const { return *description(); }

    // Same case and equal payload texts.
    friend bool operator==(const BridgeError& a, const BridgeError& b);

private:
    BridgeError(Kind kind, QString code, QString message);

    Kind m_kind;
    QString m_code;
    QString m_message;
};

} // namespace varrow
