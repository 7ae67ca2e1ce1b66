#pragma once

#include <memory>

namespace varrow {

class VarrowAppModel;

namespace platform {
struct BuildIdentity;
}

// The one place that chooses the production collaborators of the coordinator and builds it: the
// sealed vault, the settings and the hosted configuration of the build's own namespace, the HTTPS
// clients, a new runner supervisor, the updater tool of the bundle, the desktop notifier and the
// runner clients on port 8787. Nothing it builds touches the network, the runner or the vault
// until the coordinator first uses it.
std::unique_ptr<VarrowAppModel> makeVarrowAppModel(const platform::BuildIdentity& identity);

} // namespace varrow
