/*
 * Builds the standard collaborators for the app model from the build identity and a notifier
 * supplied by the caller. One settings object backs both the device metadata store and the bridge
 * configuration store. Its path comes from the bundle identifier, and the two stores use separate
 * namespaced keys. The bridge client and the authenticator are factories, so each call makes a new
 * client for the configuration it is given. The supervisor, the local controllers and the token
 * files are made once here and handed out as shared pointers.
 */
#include "core/app/VarrowAppModel.h"

#include "core/credentials/ProtectedFileCredentialStore.h"
#include "core/domain/UserDefaultsDeviceMetadataStore.h"
#include "core/domain/VarrowLocalNamespace.h"
#include "core/hosted/BundledVarrowRuntime.h"
#include "core/hosted/URLSessionMarquenAuthenticator.h"
#include "core/hosted/URLSessionVarrowBridgeClient.h"
#include "core/hosted/UserDefaultsBridgeConfigurationStore.h"
#include "core/local/URLSessionLocalDeviceContextController.h"
#include "core/local/URLSessionLocalMonitoringController.h"
#include "core/local/URLSessionLocalPresentationController.h"
#include "core/local/URLSessionLocalSecurityActivityController.h"
#include "core/permissions/URLSessionLocalPermissionPolicyV2Controller.h"
#include "core/runner/FileSystemRunnerTokenFiles.h"
#include "core/runner/RunnerSupervisor.h"
#include "core/runner/URLSessionLocalExecutionPolicyController.h"
#include "core/update/BundledNubelCommandRunner.h"
#include "core/update/URLSessionLocalNubelRestartController.h"
#include "platform/QSettingsUserDefaults.h"

namespace varrow {

VarrowAppModelCollaborators
VarrowAppModelCollaborators::standard(const platform::BuildIdentity& identity,
                                      std::shared_ptr<ControlRequestNotifying> notifier)
{
    // The same optional bundle identifier names the settings file, the credential service and both
    // settings keys, so builds with different identifiers keep separate local state.
    const std::optional<QString>& bundleIdentifier = identity.bundleIdentifier;
    // The metadata and the configuration share the build's one settings file.
    const auto defaults = std::make_shared<platform::QSettingsUserDefaults>(
        platform::QSettingsUserDefaults::standardFilePath(bundleIdentifier));

    VarrowAppModelCollaborators collaborators;
    // Credentials live in their own protected store, apart from the settings file the metadata and
    // configuration share.
    collaborators.credentials = std::make_shared<ProtectedFileCredentialStore>(
        VarrowLocalNamespace::keychainService(bundleIdentifier));
    collaborators.metadataStore = std::make_shared<UserDefaultsDeviceMetadataStore>(
        defaults,
        VarrowLocalNamespace::defaultsKey(QStringLiteral("metadata.v0"), bundleIdentifier));
    // The fallback lambda copies the identity, so it stays valid after this function returns and
    // rebuilds the default configuration whenever the store asks for one.
    collaborators.configurationStore = std::make_shared<UserDefaultsBridgeConfigurationStore>(
        defaults,
        VarrowLocalNamespace::defaultsKey(QStringLiteral("configuration.v0"), bundleIdentifier),
        [identity] { return BridgeConfiguration::defaultConfiguration(identity); });
    // No client is cached here: every call makes a new bridge client bound to the configuration
    // passed at that moment.
    collaborators.bridgeClientFactory = [](const BridgeConfiguration& configuration) {
        return std::make_shared<URLSessionVarrowBridgeClient>(configuration);
    };
    collaborators.marquenAuthenticatorFactory = [](const BridgeConfiguration& configuration) {
        return std::make_shared<URLSessionMarquenAuthenticator>(configuration);
    };
    collaborators.runnerSupervisor = std::make_shared<RunnerSupervisor>();
    // Without a bundle path no runtime is located, and the command runner is built with an empty
    // optional instead.
    collaborators.nubelCommandRunner = std::make_shared<BundledNubelCommandRunner>(
        identity.bundlePath ? BundledVarrowRuntime::locate(*identity.bundlePath) : std::nullopt);
    // The notifier is moved in, so the caller's pointer is empty afterwards.
    collaborators.controlRequestNotifier = std::move(notifier);
    collaborators.localExecutionPolicyController =
        std::make_shared<URLSessionLocalExecutionPolicyController>();
    collaborators.localMonitoringController =
        std::make_shared<URLSessionLocalMonitoringController>();
    collaborators.localSecurityActivityController =
        std::make_shared<URLSessionLocalSecurityActivityController>();
    collaborators.localDeviceContextController =
        std::make_shared<URLSessionLocalDeviceContextController>();
    collaborators.localPermissionPolicyV2Controller =
        std::make_shared<URLSessionLocalPermissionPolicyV2Controller>();
    collaborators.localPresentationController =
        std::make_shared<URLSessionLocalPresentationController>();
    collaborators.localNubelRestartController =
        std::make_shared<URLSessionLocalNubelRestartController>();
    collaborators.runnerTokenFiles = std::make_shared<FileSystemRunnerTokenFiles>();
    // A fixed value set directly on the struct; it does not come from the settings file.
    collaborators.controlChannelFreshnessInterval = 20;
    return collaborators;
}

} // namespace varrow
