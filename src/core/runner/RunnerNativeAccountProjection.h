#pragma once

#include "base/Enum.h"
#include "core/domain/CapabilityProfile.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <string_view>
#include <utility>

namespace varrow {

// The account's availability as the runner is to see it.
enum class RunnerNativeAccountAvailability {
    available,
    credentialStoreUnavailable,
    signedOut,
    signingIn,
    revoked,
    error,
};

template <>
struct EnumTable<RunnerNativeAccountAvailability> {
    static constexpr std::pair<RunnerNativeAccountAvailability, std::string_view> entries[] = {
        {RunnerNativeAccountAvailability::available, "available"},
        {RunnerNativeAccountAvailability::credentialStoreUnavailable,
         "credential_store_unavailable"},
        {RunnerNativeAccountAvailability::signedOut, "signed_out"},
        {RunnerNativeAccountAvailability::signingIn, "signing_in"},
        {RunnerNativeAccountAvailability::revoked, "revoked"},
        {RunnerNativeAccountAvailability::error, "error"},
    };
};

// The application's account state as the runner is to see it; part of the bootstrap handoff.
// Encoded only.
struct RunnerNativeAccountProjection {
    static inline const QString documentType =
        QStringLiteral("varrow.native-account-projection.v1");

    RunnerNativeAccountAvailability availability = RunnerNativeAccountAvailability::signedOut;
    // Only a verified pairing whose device identifier is the launch's.
    std::optional<QString> deviceID;
    QString displayName;
    CapabilityProfile profile = CapabilityProfile::activeSecurity;
    bool signedIn = false;
    bool paired = false;

    QString type() const { return documentType; }
    // "deviceId" is left out when absent.
    QJsonObject toJson() const;

    bool operator==(const RunnerNativeAccountProjection&) const = default;
};

} // namespace varrow
