#pragma once

#include <QString>

namespace varrow {

// Where the updater tool is inside the bundle runtime: the runtime's Node.js, the tool's script
// and the folder it runs in.
struct NubelCommandLocation {
    QString nodeURL;             // <root>/node
    QString scriptURL;           // <root>/varrow/src/nubel-cli.mjs
    QString workingDirectoryURL; // <root>/varrow

    friend bool operator==(const NubelCommandLocation&, const NubelCommandLocation&) = default;
};

} // namespace varrow
