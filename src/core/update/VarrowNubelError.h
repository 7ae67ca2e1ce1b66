#pragma once

#include "base/Error.h"

#include <QString>

#include <cstdint>

namespace varrow {

// The one error of the bundle verifier, the URL-handler registrar, the quiescence check, the
// bundle transaction and the successor restart intent.
class VarrowNubelError : public Error {
public:
    enum class Kind {
        signatureInvalid,
        installFailed,
        notVarrowBundle,
        missingExecutable,
        missingNubelHelper,
        invalidStagedBundle,
        missingRollbackBundle,
        healthCheckFailed,
        launchServicesRegistrationFailed,
        applicationStillRunning,
    };

    // Any case without a payload.
    explicit VarrowNubelError(Kind kind);

    // The status of the bundle-signature check (platform/BundleCodeSignature.h codes).
    static VarrowNubelError signatureInvalid(std::int32_t status);
    // Every failure without a case of its own; the text is the description.
    static VarrowNubelError installFailed(const QString& text);

    Kind kind() const noexcept { return m_kind; }
    std::int32_t status() const noexcept { return m_status; }
    const QString& text() const noexcept { return m_text; }

    bool operator==(const VarrowNubelError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_text == other.m_text;
    }

private:
    VarrowNubelError(Kind kind, std::int32_t status, const QString& text);
    static QString describe(Kind kind, std::int32_t status, const QString& text);

    Kind m_kind;
    std::int32_t m_status = 0;
    QString m_text;
};

} // namespace varrow
