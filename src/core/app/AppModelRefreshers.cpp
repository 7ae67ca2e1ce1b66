#include "core/app/ControlRequestNotifying.h"
#include "core/app/PublishedListOrdering.h"
#include "core/app/VarrowAppModel.h"

#include "core/credentials/CredentialStoring.h"
#include "core/hosted/VarrowBridgeClient.h"
#include "core/local/LocalDeviceContextControlling.h"
#include "core/local/LocalMonitoringControlling.h"
#include "core/local/LocalPresentationControlling.h"
#include "core/local/LocalSecurityActivityControlling.h"
#include "core/local/VarrowPresentationEnvelope.h"
#include "core/permissions/LocalPermissionPolicyV2Controlling.h"

namespace varrow {

namespace {

constexpr qint64 securityActivityLimit = 100;
constexpr qint64 hostedDevicesThrottleMilliseconds = 30'000;

} // namespace

// Every refresher keeps the value it published last when its source fails, sets no message and
// throws nothing.

QCoro::Task<void> VarrowAppModel::refreshToolLibraryPresentation()
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalPresentationControlling> controller = m_localPresentationController;
    try {
        const VarrowPresentationEnvelope envelope =
            co_await controller->toolLibrary(runnerStateDirectory());
        if (!alive) {
            co_return;
        }
        ++m_runnerAnswers;
        publish(m_toolLibraryPresentation, envelope.nativeToolLibrary());
    } catch (...) {
        // Not ready or unreachable: the tool library keeps what it showed until the next pass.
    }
}

QCoro::Task<void> VarrowAppModel::refreshDeviceContext()
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalDeviceContextControlling> controller =
        m_localDeviceContextController;
    try {
        const DeviceContext context = co_await controller->context(runnerStateDirectory());
        if (!alive) {
            co_return;
        }
        ++m_runnerAnswers;
        publish(m_deviceContext, context);
    } catch (...) {
        // Not ready or unreachable: the device context keeps what it showed until the next pass.
    }
}

QCoro::Task<void> VarrowAppModel::refreshPermissionPolicyV2()
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalPermissionPolicyV2Controlling> controller =
        m_localPermissionPolicyV2Controller;
    const async::CancellationToken cancellation;
    try {
        // All three are asked at once; the lists are published together or not at all.
        QCoro::Task<PermissionCapabilitiesList> capabilities =
            controller->capabilities(runnerStateDirectory());
        QCoro::Task<PermissionPolicyList> policies = controller->policies(runnerStateDirectory());
        QCoro::Task<PermissionFolderBindingList> bindings =
            controller->bindings(runnerStateDirectory());
        auto [capabilityList, policyList, bindingList] = co_await async::whenAllInOrder(
            cancellation, std::move(capabilities), std::move(policies), std::move(bindings));
        if (!alive) {
            co_return;
        }
        ++m_runnerAnswers;
        publish(m_permissionCapabilities,
                PublishedListOrdering::permissionCapabilities(capabilityList.capabilities));
        publish(m_permissionPolicies, std::move(policyList));
        publish(m_permissionFolderBindings, std::move(bindingList));
    } catch (...) {
        // Not ready or unreachable: the permission lists keep what they showed until the next pass.
    }
}

QCoro::Task<void> VarrowAppModel::refreshSecurityActivity()
{
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalSecurityActivityControlling> controller =
        m_localSecurityActivityController;
    try {
        const SecurityEventProjection projection =
            co_await controller->activity(runnerStateDirectory(), securityActivityLimit);
        if (!alive) {
            co_return;
        }
        ++m_runnerAnswers;
        publish(m_securityActivity, projection);
    } catch (...) {
        // Not ready or unreachable: the activity keeps what it showed until the next pass.
    }
}

QCoro::Task<void> VarrowAppModel::refreshDevices(bool force)
{
    const QPointer<VarrowAppModel> alive(this);
    const QDateTime startedAt = now();
    // A load time in the future (the clock was set back) also counts as recent.
    if (!force && m_hostedDevicesLoadedAt &&
        m_hostedDevicesLoadedAt->msecsTo(startedAt) < hostedDevicesThrottleMilliseconds) {
        co_return;
    }
    if (m_credentialAccessNeedsRetry) {
        co_return;
    }
    std::optional<QString> accessToken;
    try {
        accessToken = m_credentials->read(CredentialKey::marquenAccessToken);
    } catch (...) {
        // An unreadable token is no token: the device list shows as degraded below.
    }
    if (!accessToken || accessToken->isEmpty()) {
        publish(m_hostedDevicesDegraded, true);
        co_return;
    }
    std::optional<QList<HostedDevice>> devices;
    try {
        const std::shared_ptr<VarrowBridgeClient> bridge = m_bridgeClientFactory(m_configuration);
        devices = co_await bridge->devices(*accessToken);
    } catch (...) {
        // An unreachable bridge leaves no list; handled below.
    }
    if (!alive) {
        co_return;
    }
    if (!devices) {
        publish(m_hostedDevicesDegraded, true);
        co_return;
    }
    publish(m_hostedDevices, PublishedListOrdering::hostedDevices(std::move(*devices)));
    publish(m_hostedDevicesDegraded, false);
    if (m_hostedDevicesLoadedAt != startedAt) {
        m_hostedDevicesLoadedAt = startedAt;
        Q_EMIT hostedDevicesLoadedAtChanged();
    }
}

QCoro::Task<void> VarrowAppModel::refreshMonitoringBrief()
{
    if (!m_metadata.monitoringEnabled) {
        co_return;
    }
    const QPointer<VarrowAppModel> alive(this);
    const std::shared_ptr<LocalMonitoringControlling> controller = m_localMonitoringController;
    std::optional<MonitoringBrief> brief;
    try {
        brief = co_await controller->brief(runnerStateDirectory());
    } catch (...) {
        // Not ready or unreachable: monitoring keeps what it showed until the next pass.
    }
    if (!alive || !brief) {
        co_return;
    }
    ++m_runnerAnswers;
    publish(m_monitoringBrief, *brief);
    if (!m_hasRequestedNotificationAuthorization) {
        m_hasRequestedNotificationAuthorization = true;
        co_await m_controlRequestNotifier->requestAuthorizationIfNeeded();
        if (!alive) {
            co_return;
        }
    }
    for (const MonitoringObservation& observation : brief->unacknowledgedActionable) {
        if (m_notifiedMonitoringObservationIDs.contains(observation.observationID)) {
            continue;
        }
        m_notifiedMonitoringObservationIDs.insert(observation.observationID);
        co_await m_controlRequestNotifier->post(observation);
        if (!alive) {
            co_return;
        }
    }
}

} // namespace varrow
