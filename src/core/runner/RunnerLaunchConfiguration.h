#pragma once

#include "core/domain/CapabilityProfile.h"
#include "core/runner/RunnerNativeAccountProjection.h"
#include "core/runner/RunnerNativeAppInstance.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace varrow {

// Everything one launch of the local runner needs. The coordinator builds a fresh one for every
// launch; the supervisor validates it and takes the executable, arguments, working directory,
// environment and handoff from it. Secrets (session, owner token) travel only in the handoff.
struct RunnerLaunchConfiguration {
    QUrl nodeExecutableURL; // file URL
    QUrl repositoryURL;     // file URL of the runner checkout; working directory and workspace
    QUrl stateDirectoryURL; // file URL
    QUrl bridgeURL;         // the hosted runner endpoint
    QString runnerID;
    QString deviceID;
    CapabilityProfile profile = CapabilityProfile::activeSecurity;
    std::optional<QString> executionPolicyJSON; // passed through unchanged
    bool monitoringEnabled = false;
    bool gptConnectionEnabled = false;
    std::optional<QString> emergencyAuthorityPublicKeyPEM;
    std::optional<QString> deviceSession;
    std::optional<QDateTime> deviceSessionExpiresAt;
    std::optional<QString> ownerAccessToken;
    RunnerNativeAccountProjection accountProjection;
    std::optional<RunnerNativeAppInstance> nativeAppInstance;

    // The checkout's "src/runner.mjs".
    QUrl runnerScriptURL() const;
    // Whether the node executable and the runner script are there at all: without them no
    // launch can succeed, whatever else the configuration holds.
    bool hasRuntime() const;

    // Throws the first failing RunnerLaunchError: endpoint, node executable, runner script,
    // account projection, session material for the connection mode, app instance. Asks the file
    // system two questions and changes nothing. `now` decides whether the session has expired.
    void validate(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    // The runner's whole environment: PATH, HOME, TMPDIR, LANG and LC_ALL from `base` when there,
    // then the runner's own variables. Nothing else of `base` and no secret goes in.
    QMap<QString, QString> environment(const QMap<QString, QString>& base) const;

    // The bootstrap handoff: one line of compact JSON with sorted keys, then one line feed.
    // Checks only that the session material the connection needs is present (RunnerLaunchError);
    // validate() checks the rest.
    QByteArray privateSessionInput() const;

    bool operator==(const RunnerLaunchConfiguration&) const = default;
};

} // namespace varrow
