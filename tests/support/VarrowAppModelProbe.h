/*
 * Gives tests direct access to one VarrowAppModel's private fields and operations through a
 * reference it keeps. Most setters store a value through the model's publish, the same path the
 * model uses for its observable state. A few assign fields directly, so no change is announced for
 * those. Operations forward their arguments and return the model's own task or value, so a test
 * awaits or inspects exactly what the model produces. The probe keeps no state of its own.
 */
#pragma once

#include "core/app/VarrowAppModel.h"
#include "core/credentials/CredentialMutation.h"
#include "core/hosted/MarquenSession.h"
#include "core/hosted/VarrowBridgeClient.h"
#include "core/runner/RunnerLaunchConfiguration.h"
#include "core/runner/RunnerNativeAccountProjection.h"

#include <memory>

namespace varrow {

// Reaches the coordinator's private state and operations from tests, so that an operation the
// user interface never calls directly can be shown on its own.
class VarrowAppModelProbe {
public:
    // Only a reference is kept, so the model must outlive the probe, and every change lands on
    // that one model.
    explicit VarrowAppModelProbe(VarrowAppModel& model)
        : m(model)
    {}

    const DeviceMetadata& metadata() const { return m.m_metadata; }
    // setMetadata assigns the field without publishing, unlike publishMetadata below, so nothing
    // observing the metadata hears of the change.
    void setMetadata(const DeviceMetadata& metadata) { m.m_metadata = metadata; }
    const DeviceLifecycle& machine() const { return m.m_machine; }
    // The model's own setLifecycle is used rather than publish, so whatever it does beyond storing
    // the state happens too.
    void setLifecycle(const LifecycleState& state) { m.setLifecycle(state); }
    void setControlChannelStatus(const ControlChannelStatus& status)
    {
        // publish is given the model's field and the new value, matching how the model updates its
        // own published state.
        m.publish(m.m_controlChannelStatus, status);
    }
    void setCredentialAccessNeedsRetry(bool value)
    {
        m.publish(m.m_credentialAccessNeedsRetry, value);
    }
    void setCredentialRecoveryNeedsSignIn(bool value)
    {
        m.publish(m.m_credentialRecoveryNeedsSignIn, value);
    }
    void setLocalExecutionPolicyStatus(std::optional<LocalExecutionPolicyStatus> status)
    {
        m.publish(m.m_localExecutionPolicyStatus, std::move(status));
    }
    void setLocalPolicyActivationReceipt(std::optional<LocalExecutionPolicyActivationReceipt> r)
    {
        m.publish(m.m_localPolicyActivationReceipt, std::move(r));
    }
    void setLocalPolicyAuthorityToken(std::optional<VarrowAppModel::LocalPolicyAuthorityToken> t)
    {
        // The authority token is assigned directly and never published.
        m.m_localPolicyAuthorityToken = std::move(t);
    }
    const std::optional<VarrowAppModel::LocalPolicyAuthorityToken>&
    localPolicyAuthorityToken() const
    {
        return m.m_localPolicyAuthorityToken;
    }
    void setEmergencyAuthorities(QList<EmergencyAuthority> authorities)
    {
        // Emergency authorities, like the request lists below, are replaced as a whole list.
        m.publish(m.m_emergencyAuthorities, std::move(authorities));
    }
    void setIncomingControlRequests(QList<IncomingControlRequest> requests)
    {
        m.publish(m.m_incomingControlRequests, std::move(requests));
    }
    void setIncomingEmergencyRequests(QList<EmergencyAuthorityRequest> requests)
    {
        m.publish(m.m_incomingEmergencyRequests, std::move(requests));
    }
    void setMonitoringBrief(std::optional<MonitoringBrief> brief)
    {
        m.publish(m.m_monitoringBrief, std::move(brief));
    }
    void setShouldRelaunchAfterUpdate(bool value)
    {
        m.publish(m.m_shouldRelaunchAfterUpdate, value);
    }
    // Replaces the device settings and announces it, as a saved setting does.
    void publishMetadata(const DeviceMetadata& metadata) { m.publish(m.m_metadata, metadata); }
    void setPermissionCapabilities(QList<PermissionCapability> capabilities)
    {
        m.publish(m.m_permissionCapabilities, std::move(capabilities));
    }
    void setPermissionPolicies(std::optional<PermissionPolicyList> policies)
    {
        m.publish(m.m_permissionPolicies, std::move(policies));
    }
    void setPermissionFolderBindings(std::optional<PermissionFolderBindingList> bindings)
    {
        m.publish(m.m_permissionFolderBindings, std::move(bindings));
    }
    void setDeviceContext(std::optional<DeviceContext> context)
    {
        m.publish(m.m_deviceContext, std::move(context));
    }
    void setToolLibraryPresentation(std::optional<NativeToolLibraryPresentation> library)
    {
        m.publish(m.m_toolLibraryPresentation, std::move(library));
    }

    // Messages go through the model's own setters rather than publish, so their extra handling
    // applies as well.
    void setMessage(std::optional<QString> text) { m.setMessage(std::move(text)); }
    void setFailureMessage(QString text) { m.setFailureMessage(std::move(text)); }
    void setRecurringFailureMessage(QString text) { m.setRecurringFailureMessage(std::move(text)); }
    // Only the published flag changes; no work is started or ended.
    void setWorking(bool value) { m.publish(m.m_isWorking, value); }
    void setConfiguration(const BridgeConfiguration& configuration)
    {
        m.publish(m.m_configuration, configuration);
    }
    void setCredentialRecoveryCanRetry(bool value)
    {
        m.publish(m.m_credentialRecoveryCanRetry, value);
    }
    void setSecurityActivity(std::optional<SecurityEventProjection> activity)
    {
        m.publish(m.m_securityActivity, std::move(activity));
    }
    // As a device fetch leaves them: the list and the flag published, the load time announced
    // apart.
    void setHostedDevices(QList<HostedDevice> devices, bool degraded,
                          std::optional<QDateTime> loadedAt)
    {
        m.publish(m.m_hostedDevices, std::move(devices));
        m.publish(m.m_hostedDevicesDegraded, degraded);
        // The load time is compared first, so the signal fires only on a real change. Setting the
        // same QDateTime twice emits once, and going from a time to nullopt also emits.
        if (m.m_hostedDevicesLoadedAt != loadedAt) {
            m.m_hostedDevicesLoadedAt = std::move(loadedAt);
            Q_EMIT m.hostedDevicesLoadedAtChanged();
        }
    }
    void setNubelUpdateState(NubelUpdateState state)
    {
        m.publish(m.m_nubelUpdateState, std::move(state));
    }
    void setNubelAutomaticSchedulerState(VarrowNubelAutomaticScheduler::ProvisioningState state)
    {
        m.publish(m.m_nubelAutomaticSchedulerState, state);
    }
    void setNubelAutomaticPreferences(std::optional<NubelAutomaticUpdatePreferences> preferences)
    {
        m.publish(m.m_nubelAutomaticPreferences, std::move(preferences));
    }
    void setNubelAutomaticPreferencesError(std::optional<QString> error)
    {
        m.publish(m.m_nubelAutomaticPreferencesError, std::move(error));
    }
    void setAutomaticRestartTransactionID(std::optional<QString> transactionID)
    {
        // The transaction ID is stored directly with no announcement, like the getter pair further
        // down.
        m.m_automaticRestartTransactionID = std::move(transactionID);
    }

    bool usesFixedProductionAuthority() const { return m.m_usesFixedProductionAuthority; }
    qint64 installedAppBuild() const { return m.m_installedAppBuild; }
    const QString& installedAppBundleURL() const { return m.m_installedAppBundleURL; }
    const QString& nativeAppInstanceID() const { return m.m_nativeAppInstanceID; }
    const QString& nativeAppLaunchedAt() const { return m.m_nativeAppLaunchedAt; }
    double controlChannelFreshnessInterval() const { return m.m_controlChannelFreshnessInterval; }
    EmergencyAuthoritySigning* emergencyAuthoritySigner() const
    {
        // The signer stays owned by the model; the pointer is valid only while the model holds it
        // and is null when it holds none.
        return m.m_emergencyAuthoritySigner.get();
    }

    bool isControlChannelRegistered() const { return m.m_isControlChannelRegistered; }
    // Assigned directly, so registration can be faked without going through
    // registerControlChannel.
    void setControlChannelRegistered(bool value) { m.m_isControlChannelRegistered = value; }
    bool hasRequestedNotificationAuthorization() const
    {
        return m.m_hasRequestedNotificationAuthorization;
    }
    const QSet<QString>& notifiedControlRequestIDs() const { return m.m_notifiedControlRequestIDs; }
    const QSet<QString>& notifiedEmergencyRequestIDs() const
    {
        return m.m_notifiedEmergencyRequestIDs;
    }
    bool isRefreshingControlRequests() const { return m.m_isRefreshingControlRequests; }
    const std::optional<QDateTime>& lastSuccessfulControlChannelPoll() const
    {
        return m.m_lastSuccessfulControlChannelPoll;
    }
    void setLastSuccessfulControlChannelPoll(std::optional<QDateTime> when)
    {
        // Setting the time of the last good poll lets a test put markControlChannelCheckingIfStale
        // on either side of staleness.
        m.m_lastSuccessfulControlChannelPoll = std::move(when);
    }
    // True while the model holds a scheduled recovery task; the test reads it after
    // scheduleRunnerRecovery or cancelRunnerRecovery.
    bool hasRunnerRecoveryTask() const { return m.m_runnerRecoveryTask.has_value(); }
    bool hasRunnerStabilityTask() const { return m.m_runnerStabilityTask.has_value(); }
    int runnerRecoveryFailures() const { return m.m_runnerRecoveryFailures; }
    bool isTerminating() const { return m.m_isTerminating; }
    const std::optional<QString>& automaticRestartTransactionID() const
    {
        return m.m_automaticRestartTransactionID;
    }

    // Operations.
    bool restoreCredentialBackedState() { return m.restoreCredentialBackedState(); }
    void startLocalOnlyRunner() { m.startLocalOnlyRunner(); }
    QCoro::Task<void> provisionAutomaticUpdatesAfterRunnerReadiness()
    {
        return m.provisionAutomaticUpdatesAfterRunnerReadiness();
    }
    QCoro::Task<void> perform(bool transitionOnFailure, std::function<QCoro::Task<void>()> step)
    {
        // The step is moved through unchanged; the returned task is the model's own.
        return m.perform(transitionOnFailure, std::move(step));
    }
    // The exception is passed as an exception_ptr, so any thrown type can be checked against the
    // text the model would show.
    QString safeMessage(const std::exception_ptr& error) const { return m.safeMessage(error); }
    QString requiredCredential(CredentialKey key) { return m.requiredCredential(key); }
    void persistMarquenSession(const MarquenSession& session, bool requireRefreshToken)
    {
        m.persistMarquenSession(session, requireRefreshToken);
    }
    void mutateCredentialsAtomically(const QList<CredentialMutation>& mutations)
    {
        m.mutateCredentialsAtomically(mutations);
    }
    void expireMarquenSessionPreservingDeviceBinding()
    {
        m.expireMarquenSessionPreservingDeviceBinding();
    }
    QCoro::Task<void> invalidateLocalExecutionPolicyRuntime(QString reason)
    {
        return m.invalidateLocalExecutionPolicyRuntime(std::move(reason));
    }
    void clearDeviceBinding(bool deleteCredentials) { m.clearDeviceBinding(deleteCredentials); }
    QCoro::Task<std::optional<QString>> revokeHostedLocalPolicyActivation(QString authorityID,
                                                                          QString reason)
    {
        return m.revokeHostedLocalPolicyActivation(std::move(authorityID), std::move(reason));
    }
    void markControlChannelCheckingIfStale(const QDateTime& now)
    {
        m.markControlChannelCheckingIfStale(now);
    }
    // The identity returned here has the type that registerControlChannel,
    // refreshEmergencyAuthorityState and processEmergencyResultQueue take, so a test can obtain
    // one and pass it on.
    VarrowAppModel::DeviceIdentity ensureDeviceIdentity() { return m.ensureDeviceIdentity(); }
    QCoro::Task<void> registerControlChannel(std::shared_ptr<VarrowBridgeClient> bridge,
                                             VarrowAppModel::DeviceIdentity identity)
    {
        return m.registerControlChannel(std::move(bridge), std::move(identity));
    }
    void launchRunner(const QString& deviceID, const std::optional<QString>& deviceSession,
                      const std::optional<QDateTime>& sessionExpiresAt)
    {
        m.launchRunner(deviceID, deviceSession, sessionExpiresAt);
    }
    RunnerLaunchConfiguration makeLaunchConfiguration(const QString& deviceID,
                                                      const std::optional<QString>& session,
                                                      const std::optional<QDateTime>& expiresAt)
    {
        // Returns the configuration for inspection, while launchRunner returns nothing.
        return m.makeLaunchConfiguration(deviceID, session, expiresAt);
    }
    QCoro::Task<void> createSessionAndStartRunner(std::optional<QString> deviceID)
    {
        return m.createSessionAndStartRunner(std::move(deviceID));
    }
    // The optional ID returned here is the same type that runnerAccountProjection takes.
    std::optional<QString> verifiedPairedDeviceID() const { return m.verifiedPairedDeviceID(); }
    RunnerNativeAccountProjection
    runnerAccountProjection(const std::optional<QString>& pairedDeviceID) const
    {
        return m.runnerAccountProjection(pairedDeviceID);
    }
    // The status goes straight to the model's scheduler. hasRunnerRecoveryTask and
    // runnerRecoveryFailures then show the effect.
    void scheduleRunnerRecovery(qint32 status) { m.scheduleRunnerRecovery(status); }
    void scheduleRunnerStabilityReset() { m.scheduleRunnerStabilityReset(); }
    void cancelRunnerRecovery() { m.cancelRunnerRecovery(); }

    // Answers and emergency state.
    void setCapabilityGrants(QList<CapabilityGrantRecord> grants)
    {
        // Capability grants are published as a whole list, like the emergency invocations below.
        m.publish(m.m_capabilityGrants, std::move(grants));
    }
    void setEmergencyInvocations(QList<EmergencyInvocation> invocations)
    {
        m.publish(m.m_emergencyInvocations, std::move(invocations));
    }
    // Static, so a test can check a label without building a model.
    static QString delegatedApprovalActionLabel(const QString& action)
    {
        return VarrowAppModel::delegatedApprovalActionLabel(action);
    }
    QCoro::Task<void> refreshEmergencyAuthorityState(std::shared_ptr<VarrowBridgeClient> bridge,
                                                     VarrowAppModel::DeviceIdentity identity)
    {
        return m.refreshEmergencyAuthorityState(std::move(bridge), std::move(identity));
    }
    QCoro::Task<QList<EmergencyInvocation>> processEmergencyResultQueue(
        std::shared_ptr<VarrowBridgeClient> bridge, VarrowAppModel::DeviceIdentity identity,
        QList<EmergencyAuthority> authorities, QList<EmergencyInvocation> invocations)
    {
        // The authorities and invocations are arguments, so the test chooses the queue to process.
        // The resulting list is returned, and setEmergencyInvocations can store it.
        return m.processEmergencyResultQueue(std::move(bridge), std::move(identity),
                                             std::move(authorities), std::move(invocations));
    }
    // Taking `now` as an argument lets a test place expiry at a chosen moment instead of the wall
    // clock.
    void pruneExpiredEmergencyAccess(const QDateTime& now) { m.pruneExpiredEmergencyAccess(now); }

private:
    // A reference member makes the probe impossible to reassign to another model.
    VarrowAppModel& m;
};

} // namespace varrow
