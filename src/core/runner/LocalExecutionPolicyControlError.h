#pragma once

#include "base/Error.h"

#include <QString>

namespace varrow {

// The error that calls of the runner's local API raise themselves. Failures of the transport
// (net::TransportError, async::CancellationError), of body encoding and of reading an opened
// token file are not wrapped in it.
class LocalExecutionPolicyControlError : public Error {
public:
    enum class Kind {
        rejected,          // the runner answered with a status outside 200 to 299
        unsafeRunnerToken, // the token file, or the listener on the runner's port, is not ours
        invalidResponse,   // not a valid reply, or a path that forms no valid request
    };

    static LocalExecutionPolicyControlError rejected(const QString& code, const QString& message);
    // `detail` says which check failed, for developers; it never holds the token.
    static LocalExecutionPolicyControlError unsafeRunnerToken(const QString& detail = {});
    static LocalExecutionPolicyControlError invalidResponse(const QString& detail = {});

    Kind kind() const noexcept { return m_kind; }
    // Payload of `rejected`; empty for the other kinds.
    const QString& code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }

    // Same kind and, for `rejected`, equal code and message. The detail is not compared.
    bool operator==(const LocalExecutionPolicyControlError& other) const;

private:
    LocalExecutionPolicyControlError(Kind kind, const QString& description, const QString& detail,
                                     QString code = {}, QString message = {});

    Kind m_kind;
    QString m_code;
    QString m_message;
};

} // namespace varrow
