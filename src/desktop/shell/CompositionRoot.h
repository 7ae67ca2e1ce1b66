#pragma once

#include <memory>

namespace varrow {

class VarrowAppModel;

namespace platform {
struct BuildIdentity;
}

// Builds the coordinator of the running program: the production collaborators that
// VarrowAppModelCollaborators::standard chooses, with the desktop notifier, and the process's own
// clocks and sleeps. Nothing it builds touches the network, the runner or the vault until the
// coordinator first uses it.
std::unique_ptr<VarrowAppModel> makeVarrowAppModel(const platform::BuildIdentity& identity);

} // namespace varrow
