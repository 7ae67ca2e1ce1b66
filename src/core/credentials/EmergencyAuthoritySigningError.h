#pragma once

#include "base/Error.h"

#include <QString>
#include <QtGlobal>

namespace varrow {

// The error of the emergency-authority signer: one fixed sentence per case.
class EmergencyAuthoritySigningError : public Error {
public:
    enum class Kind {
        randomGenerationFailed,   // the secure random source failed; carries its status
        invalidPrivateKey,        // the stored device key is not usable
        invalidRequest,           // a request or result outside what may be signed
        requestedRootUnavailable, // a requested folder is not an existing directory
    };

    static EmergencyAuthoritySigningError randomGenerationFailed(qint32 status)
    {
        return {Kind::randomGenerationFailed, status};
    }
    static EmergencyAuthoritySigningError invalidPrivateKey()
    {
        return {Kind::invalidPrivateKey, 0};
    }
    static EmergencyAuthoritySigningError invalidRequest() { return {Kind::invalidRequest, 0}; }
    static EmergencyAuthoritySigningError requestedRootUnavailable()
    {
        return {Kind::requestedRootUnavailable, 0};
    }

    Kind kind() const noexcept { return m_kind; }
    // The random source's status; 0 for every other case.
    qint32 status() const noexcept { return m_status; }

    static QString sentence(Kind kind);

    // Same case and, for `randomGenerationFailed`, the same status.
    bool operator==(const EmergencyAuthoritySigningError& other) const noexcept
    {
        return m_kind == other.m_kind && m_status == other.m_status;
    }

private:
    EmergencyAuthoritySigningError(Kind kind, qint32 status);

    Kind m_kind;
    qint32 m_status;
};

} // namespace varrow
