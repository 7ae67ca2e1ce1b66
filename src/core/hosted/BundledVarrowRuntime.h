#pragma once

#include "core/update/NubelCommandLocation.h"

#include <QString>

#include <optional>

namespace varrow {

// The runner runtime shipped inside the application bundle: "<bundle>/Contents/Resources/
// VarrowRuntime" holding the Node.js executable "node" and the runner checkout "varrow" (with
// "varrow/src/runner.mjs"). The updater tool lives in the same folder.
class BundledVarrowRuntime {
public:
    BundledVarrowRuntime() = delete;

    static inline const QString directoryName = QStringLiteral("VarrowRuntime");

    // The runtime folder of the bundle at `bundlePath` (the ".app" folder) when validate()
    // accepts it; absent for an empty bundle path.
    static std::optional<QString> locate(const QString& bundlePath);

    // Where that folder belongs in the bundle, whether it is there or not.
    static QString directoryPath(const QString& bundlePath);

    // True when "<root>/node" is an executable file for the current user and something exists at
    // "<root>/varrow/src/runner.mjs"; the second test runs only when the first passes.
    static bool validate(const QString& root);

    // The updater tool of the runtime at `root`: only when "<root>/node" is an executable file for
    // the current user and something exists at the script path and at the release configuration
    // path.
    static std::optional<NubelCommandLocation> nubelCommand(const QString& root);

    // The release configuration the updater tool ships with; the tool is only run when it names a
    // configured release authority.
    static QString nubelReleaseConfigurationPath(const QString& root);

    // True when the release configuration is a JSON object whose "schema" is the string
    // "varrow.nubel.release-config.v1" and whose "status" is the string "configured". Any failure
    // (unreadable, not JSON, another value) gives false.
    static bool hasConfiguredNubelReleaseAuthority(const QString& root);
};

} // namespace varrow
