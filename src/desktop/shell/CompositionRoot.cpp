/*
 * Builds the app model; both its collaborators and its environment are derived from the same build
 * identity.
 */
#include "desktop/shell/CompositionRoot.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/shell/UserNotificationControlRequestNotifier.h"
#include "platform/BuildIdentity.h"

namespace varrow {

std::unique_ptr<VarrowAppModel> makeVarrowAppModel(const platform::BuildIdentity& identity)
{
    // The notifier is shared with the collaborators; the returned model owns what is moved into
    // it.
    VarrowAppModelCollaborators collaborators = VarrowAppModelCollaborators::standard(
        identity, std::make_shared<UserNotificationControlRequestNotifier>());
    return std::make_unique<VarrowAppModel>(std::move(collaborators),
                                            VarrowAppModelEnvironment::forIdentity(identity));
}

} // namespace varrow
