/*
 * Builds the one line the runner reads at start: the launch configuration picks the handoff
 * version and fills the record, and the records encode themselves as canonical JSON. With the
 * hosted connection enabled the session is required and the type is version 4. Otherwise there is
 * no session, and a present native app instance selects version 3 over version 2.
 */
#include "core/runner/RunnerBootstrapHandoff.h"

#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "core/runner/RunnerLaunchConfiguration.h"
#include "core/runner/RunnerLaunchError.h"

namespace varrow {

QJsonObject RunnerBootstrapSession::toJson() const
{
    return {
        {QStringLiteral("deviceSession"), deviceSession},
        {QStringLiteral("expiresAt"), iso8601::formatWholeSeconds(expiresAt)},
        {QStringLiteral("emergencyAuthorityPublicKeyPem"), emergencyAuthorityPublicKeyPEM},
        {QStringLiteral("ownerAuthorization"), ownerAuthorization},
    };
}

QJsonObject RunnerBootstrapHandoff::toJson() const
{
    QJsonObject object{
        {QStringLiteral("type"), type},
        {QStringLiteral("account"), account.toJson()},
    };
    // An absent session or native app leaves its member out, which is how version 2 and version 3
    // handoffs go without a session.
    if (session) {
        object.insert(QStringLiteral("session"), session->toJson());
    }
    if (nativeApp) {
        object.insert(QStringLiteral("nativeApp"), nativeApp->toJson());
    }
    return object;
}

QByteArray RunnerBootstrapHandoff::wireBytes() const
{
    // Line breaks inside values come out escaped, so this line feed is the only one.
    return json::write(toJson(), json::Style::canonical) + '\n';
}

QByteArray RunnerLaunchConfiguration::privateSessionInput() const
{
    RunnerBootstrapHandoff handoff;
    handoff.account = accountProjection;
    handoff.nativeApp = nativeAppInstance;
    if (gptConnectionEnabled) {
        using Kind = RunnerLaunchError::Kind;
        // The checks run in this order, so a configuration missing both the device session and the
        // key fails with missingDeviceSession.
        if (!deviceSession || !deviceSessionExpiresAt) {
            throw RunnerLaunchError(Kind::missingDeviceSession);
        }
        if (!emergencyAuthorityPublicKeyPEM) {
            throw RunnerLaunchError(Kind::missingEmergencyAuthorityPublicKey);
        }
        if (!ownerAccessToken) {
            // A missing owner access token is reported as an invalid account projection.
            throw RunnerLaunchError(Kind::invalidAccountProjection);
        }
        handoff.session = RunnerBootstrapSession{
            *deviceSession,
            *deviceSessionExpiresAt,
            *emergencyAuthorityPublicKeyPEM,
            QStringLiteral("Bearer ") + *ownerAccessToken,
        };
        handoff.type = RunnerBootstrapHandoff::version4;
    } else {
        handoff.type =
            nativeAppInstance ? RunnerBootstrapHandoff::version3 : RunnerBootstrapHandoff::version2;
    }
    return handoff.wireBytes();
}

} // namespace varrow
