#pragma once

#include "base/Url.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace varrow {

namespace platform {
struct BuildIdentity;
}

// Where the hosted services are and who this program is towards them, plus the local paths the
// runner is started with. The sign-in and bridge clients each hold one and run validate() before
// every request, so an unsafe configuration fails before anything is sent.
struct BridgeConfiguration {
    Url controlPlaneURL;         // base of every bridge path
    Url runnerBridgeURL;         // hosted runner endpoint handed to the local runner
    Url marquenAuthorizationURL; // opened in the browser
    Url marquenTokenURL;
    QString marquenClientID;
    QString marquenResource; // must equal the text of controlPlaneURL
    QString marquenAudience; // must equal marquenResource
    QString marquenScope;    // scopes separated by single spaces
    QString marquenRedirectURI;
    QString nodeExecutablePath;
    QString varrowRepositoryPath; // the folder holding "src/runner.mjs"
    QString runnerStateDirectoryPath;

    static inline const QString defaultClientID = QStringLiteral("varrow-macos");
    static inline const QString defaultScope =
        QStringLiteral("varrow.devices.read varrow.devices.pair varrow.devices.revoke "
                       "varrow.jobs.read varrow.assessments.write varrow.remediations.write "
                       "varrow.jobs.cancel");
    static inline const QString redirectURI =
        QStringLiteral("com.brimfold.varrow://oauth/callback");

    // The built-in defaults for a runtime folder and a working directory. The runtime counts only
    // when BundledVarrowRuntime::validate accepts it; without it the runner checkout is discovered
    // from `workingDirectory` and Node.js from PATH. The endpoints are the build's constants.
    static BridgeConfiguration makeDefault(const std::optional<QString>& runtimeRoot,
                                           const QString& workingDirectory);

    // The defaults of the running build (`default`): the runtime in its bundle and the process's
    // current directory. The production build never looks for a runner outside its bundle: when
    // the bundled runtime is unusable its paths still name the bundle's runtime folder (empty
    // outside a bundle), so the runner refuses to start instead of running whatever PATH or the
    // working directory offers.
    static BridgeConfiguration defaultConfiguration(const platform::BuildIdentity& identity);

    // "~/.local/share/Varrow/Runner" of the current user.
    static QString defaultRunnerStateDirectoryPath();

    // Strict: all twelve keys required; URL texts must parse.
    static BridgeConfiguration fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    // Throws BridgeError::invalidConfiguration on the first failing check.
    void validate() const;

    friend bool operator==(const BridgeConfiguration&, const BridgeConfiguration&) = default;
};

} // namespace varrow
