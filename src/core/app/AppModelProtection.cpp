/*
 * Changes the capability profile, the endpoint configuration and the launch-at-login setting. When
 * the device is not paired, a profile is stored locally, the control channel is marked
 * unregistered so the next registration carries it, and services are reconciled. When paired, the
 * change goes through the bridge first, and the bridge must echo the profile before anything is
 * stored. persistProfile writes the metadata store before updating memory, so a failed save leaves
 * the model unchanged. A policy-generation snapshot lets a bridge answer that arrives after
 * another policy choice be dropped.
 */
#include "core/app/VarrowAppModel.h"

#include "core/credentials/CredentialKey.h"
#include "core/domain/DeviceMetadataStoring.h"
#include "core/hosted/BridgeConfigurationStoring.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/VarrowBridgeClient.h"
#include "core/runner/RunnerSupervisor.h"

namespace varrow {

namespace {

QString profileChangedMessage(CapabilityProfile profile)
{
    return QStringLiteral("Profile changed to ") + title(profile) + QLatin1Char('.');
}

QString unpairedProfileSavedMessage()
{
    return QStringLiteral("Protection level saved. Varrow will attach it to this computer’s next "
                          "control-channel registration.");
}

QString unpairedProfileFailedMessage()
{
    return QStringLiteral("Varrow could not save the selected profile.");
}

} // namespace

void VarrowAppModel::persistProfile(CapabilityProfile profile)
{
    // The level and the policy the runner is started with change together, and only once they
    // are stored: a failed save leaves memory as it was.
    DeviceMetadata next = m_metadata;
    next.profile = profile;
    // A policy already built on this profile is kept, edits included; any other policy is replaced
    // by the profile's preset.
    if (next.executionPolicy.baseProfile != profile) {
        next.executionPolicy = ExecutionPolicy::preset(profile);
    }
    // If the store throws, the exception leaves before m_metadata or m_profile is touched.
    m_metadataStore->save(next);
    m_metadata = std::move(next);
    publish(m_profile, profile);
}

QCoro::Task<void> VarrowAppModel::selectProfile(CapabilityProfile profile)
{
    // Reselecting the current level does nothing: no message, no store write, no reconcile.
    if (profile == m_profile) {
        co_return;
    }
    const QPointer<VarrowAppModel> alive(this);
    // The paired path goes through perform with the bridge operation; any error from it is handled
    // there, not in this method.
    if (m_lifecycle.kind() == LifecycleState::Kind::paired) {
        std::function<QCoro::Task<void>()> operation = [this, profile] {
            return changeProfileWithBridge(profile);
        };
        co_await perform(true, std::move(operation));
        co_return;
    }
    try {
        persistProfile(profile);
    } catch (...) {
        // A failed local save puts the lifecycle into its error state and skips the reconcile.
        setLifecycle(LifecycleState::error(unpairedProfileFailedMessage()));
        co_return;
    }
    // Cleared so that the next registration sends the newly stored level, as the saved message
    // says.
    m_isControlChannelRegistered = false;
    setMessage(unpairedProfileSavedMessage());
    co_await reconcileServices(false);
}

QCoro::Task<void> VarrowAppModel::changeProfileWithBridge(CapabilityProfile profile)
{
    const QPointer<VarrowAppModel> alive(this);
    // With no device ID there is nothing to update at the bridge, so this is reported as an
    // invalid response.
    if (!m_metadata.deviceID) {
        throw BridgeError::invalidResponse();
    }
    const QString deviceID = *m_metadata.deviceID;
    const QString session = requiredCredential(CredentialKey::deviceSession);
    const std::shared_ptr<VarrowBridgeClient> bridge = m_bridgeClientFactory(m_configuration);
    // Snapshot of the policy generation, compared once the bridge answers.
    const quint64 choice = m_executionPolicyGeneration;
    const CapabilityProfile recorded = co_await bridge->updateProfile(session, deviceID, profile);
    // The model may have been destroyed while the bridge call was pending; no member is touched
    // after that.
    if (!alive) {
        co_return;
    }
    // Another policy was chosen meanwhile and keeps the level it found; the next registration
    // tells the bridge that level again.
    if (m_executionPolicyGeneration != choice) {
        m_isControlChannelRegistered = false;
        co_return;
    }
    // The bridge must record exactly the requested level; any other answer is rejected before
    // anything is stored.
    if (recorded != profile) {
        throw BridgeError::invalidResponse();
    }
    persistProfile(profile);
    // A running runner keeps the level it was started with until its next start.
    co_await reconcileServices(false);
    if (!alive) {
        co_return;
    }
    setMessage(profileChangedMessage(profile));
}

void VarrowAppModel::saveConfiguration(BridgeConfiguration configuration)
{
    // The fixed production build refuses overrides outright, with nothing validated or saved.
    if (m_usesFixedProductionAuthority) {
        setFailureMessage(QStringLiteral("Production Varrow uses its sealed endpoints and bundled "
                                         "runtime. Support overrides are disabled."));
        return;
    }
    try {
        // Validation and the store write both come before publish, so a configuration that is
        // invalid or unsaved never reaches m_configuration.
        configuration.validate();
        m_configurationStore->save(configuration);
    } catch (...) {
        setFailureMessage(safeMessage(std::current_exception()));
        return;
    }
    publish(m_configuration, std::move(configuration));
    setMessage(QStringLiteral("Endpoint configuration saved."));
}

void VarrowAppModel::setLaunchAtLoginEnabled(bool enabled)
{
    DeviceMetadata next = m_metadata;
    next.launchAtLoginEnabled = enabled;
    // changed is emitted only when adoptMetadata reports success; the message passed in is what it
    // shows on failure.
    if (adoptMetadata(std::move(next),
                      QStringLiteral("Varrow could not save the launch-at-login setting."))) {
        Q_EMIT changed();
    }
}

} // namespace varrow
