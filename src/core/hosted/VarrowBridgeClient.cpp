/*
 * Default bodies for the optional bridge operations. The two long overloads of registerDevice and
 * respondToControlRequest call their pure short forms through the vtable, so the implementing
 * subclass's short form receives the call and the extra arguments go nowhere. Every other non-pure
 * operation returns a task built by notProvided, which does nothing and fails only when it is
 * awaited. No state is kept, so each body depends only on its arguments.
 */
#include "core/hosted/VarrowBridgeClient.h"

#include "core/hosted/BridgeError.h"

#include <type_traits>

namespace varrow {

namespace {

// The answer of an operation the implementation does not provide: an invalid response, raised
// when the task is awaited like any other failure of the operation.
template <typename T>
QCoro::Task<T> notProvided()
{
    // Because this function is a coroutine, the exception is stored in the returned task instead
    // of leaving the call; the caller sees it only at co_await.
    throw BridgeError::invalidResponse();
    // Never reached; these co_return statements are what make the function a coroutine, and
    // without them the throw would happen at call time, before any task exists. The if constexpr
    // picks a bare co_return for void and a value-initialised T otherwise, so one template serves
    // every return type.
    if constexpr (std::is_void_v<T>) {
        co_return;
    } else {
        co_return T{};
    }
}

} // namespace

VarrowBridgeClient::~VarrowBridgeClient() = default;

QCoro::Task<QList<HostedDevice>> VarrowBridgeClient::devices(QString) const
{
    // Every argument is ignored: devices("any token") gives a task whose await throws
    // BridgeError::invalidResponse, and no request is sent.
    return notProvided<QList<HostedDevice>>();
}

QCoro::Task<void> VarrowBridgeClient::revokeDevice(QString, QString) const
{
    return notProvided<void>();
}

QCoro::Task<void> VarrowBridgeClient::registerDevice(QString accessToken, QString deviceCredential,
                                                     QString deviceID, QString deviceName,
                                                     CapabilityProfile profile,
                                                     EmergencyAuthorityKeyRegistration) const
{
    // Virtual dispatch reaches the subclass's five-argument overload, so its registration runs;
    // the emergency-authority key registration is discarded, not passed on.
    return registerDevice(std::move(accessToken), std::move(deviceCredential), std::move(deviceID),
                          std::move(deviceName), profile);
}

QCoro::Task<QList<CapabilityGrantRecord>> VarrowBridgeClient::capabilityGrants(QString) const
{
    return notProvided<QList<CapabilityGrantRecord>>();
}

QCoro::Task<CapabilityGrantRecord> VarrowBridgeClient::revokeCapabilityGrant(QString, QString,
                                                                             QString) const
{
    return notProvided<CapabilityGrantRecord>();
}

QCoro::Task<void> VarrowBridgeClient::registerLocalPolicyActivation(QString, QString, QString,
                                                                    QString, QString) const
{
    return notProvided<void>();
}

QCoro::Task<void> VarrowBridgeClient::revokeLocalPolicyActivation(QString, QString, QString) const
{
    return notProvided<void>();
}

QCoro::Task<ControlRequestResponse> VarrowBridgeClient::respondToControlRequest(
    QString deviceCredential, QString requestID, ControlRequestDecision decision,
    std::optional<CapabilityGrantDuration>, std::optional<qint64>,
    std::optional<CapabilityGrantActionConsentCadence>) const
{
    // The grant duration, TTL and action-consent cadence are discarded, so a double implementing
    // only the three-argument form answers a request the same way whatever options the caller
    // chose.
    return respondToControlRequest(std::move(deviceCredential), std::move(requestID), decision);
}

QCoro::Task<QList<EmergencyAuthorityRequest>>
VarrowBridgeClient::emergencyAuthorityRequests(QString) const
{
    return notProvided<QList<EmergencyAuthorityRequest>>();
}

QCoro::Task<EmergencyAuthorityResponse> VarrowBridgeClient::respondToEmergencyAuthorityRequest(
    QString, QString, ControlRequestDecision, std::optional<EmergencyAuthorityReceipt>) const
{
    return notProvided<EmergencyAuthorityResponse>();
}

QCoro::Task<QList<EmergencyAuthority>> VarrowBridgeClient::emergencyAuthorities(QString) const
{
    return notProvided<QList<EmergencyAuthority>>();
}

QCoro::Task<EmergencyAuthority> VarrowBridgeClient::revokeEmergencyAuthority(QString, QString,
                                                                             QString) const
{
    return notProvided<EmergencyAuthority>();
}

QCoro::Task<QList<EmergencyInvocation>> VarrowBridgeClient::emergencyInvocations(QString,
                                                                                 qint64) const
{
    return notProvided<QList<EmergencyInvocation>>();
}

QCoro::Task<EmergencyInvocation>
VarrowBridgeClient::postEmergencyInvocationReceipt(QString, QString, QString, QString,
                                                   EmergencyInvocationReceipt) const
{
    return notProvided<EmergencyInvocation>();
}

} // namespace varrow
