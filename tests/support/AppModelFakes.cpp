/*
 * Provides in-memory test doubles for the app model's credential vault, metadata and configuration
 * stores, hosted bridge client, sign-in, notifier, signer, local controllers, update runner and
 * runner token files. Most fakes append each call to a `calls` list as an operation name plus its
 * arguments turned into strings, then either change their own in-memory state or return the task
 * from a per-operation script member. Failures are set up ahead of time through flags, callbacks
 * or `failNext`/`failAlways`, so a test configures the fake, drives the code under test, and then
 * compares `calls`, `callNames()` or the counters. Missing optional arguments are recorded as "-",
 * which keeps each operation's argument list the same length.
 */
#include "support/AppModelFakes.h"

#include "base/Error.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "core/credentials/CredentialMutation.h"
#include "core/hosted/BridgeError.h"

#include <algorithm>
#include <cerrno>

namespace varrow::test {

namespace {

// Turns a bool into "true" or "false" so it can be stored in a string argument list and compared
// as text.
QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Writes an engaged optional enum through rawValue and an empty one as "-", the same placeholder
// the fakes use for any missing argument.
template <typename E>
QString text(const std::optional<E>& value)
{
    return value ? rawValue(*value) : QStringLiteral("-");
}

// A non-template overload, so overload resolution chooses it over the template for
// optional<qint64>. It prints the number in decimal, e.g. 3600 becomes "3600"; an empty optional
// gives "-".
QString text(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

// The record as it would be sent.
template <typename R>
QString canonicalText(const R& record)
{
    // Converts the canonical UTF-8 bytes into a QString so the whole record can be held as one
    // entry of a recorded argument list.
    return QString::fromUtf8(json::canonical(record.toJson()));
}

// "automaticUpdates=true restartPolicy=- criticalOverride=- pinnedBuild=unchanged".
QString describeChange(const NubelAutomaticUpdatePreferenceChange& change)
{
    // The pin text is worked out first because it depends on the change kind. If the kind matches
    // none of the three cases, pin stays empty.
    QString pin;
    switch (change.pinnedBuild.kind) {
    case NubelPinnedBuildChange::Kind::pin:
        // Only the pin kind carries a build number, e.g. build 512 gives "pin 512".
        pin = QStringLiteral("pin ") + QString::number(change.pinnedBuild.build);
        break;
    case NubelPinnedBuildChange::Kind::unchanged: pin = QStringLiteral("unchanged"); break;
    case NubelPinnedBuildChange::Kind::unpin: pin = QStringLiteral("unpin"); break;
    }
    // automaticUpdates and criticalOverride are dereferenced into the bool overload only when set.
    // restartPolicy goes through the optional-enum template, which supplies its own "-".
    return QStringLiteral("automaticUpdates=") +
           (change.automaticUpdates ? text(*change.automaticUpdates) : QStringLiteral("-")) +
           QStringLiteral(" restartPolicy=") + text(change.restartPolicy) +
           QStringLiteral(" criticalOverride=") +
           (change.criticalOverride ? text(*change.criticalOverride) : QStringLiteral("-")) +
           QStringLiteral(" pinnedBuild=") + pin;
}

// Gives "write KEY" or "remove KEY". The value of a write is never included, so recorded calls
// hold keys only.
QString mutationText(const CredentialMutation& mutation)
{
    return (mutation.kind == CredentialMutation::Kind::write ? QStringLiteral("write ")
                                                             : QStringLiteral("remove ")) +
           rawValue(mutation.key);
}

} // namespace

// ---- Credential vault ----

void CredentialVaultState::failNext(const QString& operation, std::optional<CredentialKey> key,
                                    CredentialStoreError error)
{
    // A one-shot failure: throwIfFailing removes it the first time it matches.
    m_failures.append({operation, key, error, true});
}

void CredentialVaultState::failAlways(const QString& operation, std::optional<CredentialKey> key,
                                      CredentialStoreError error)
{
    // A persistent failure: it stays in the list and is thrown by every matching call until the
    // vault is discarded.
    m_failures.append({operation, key, error, false});
}

// Scans the failures in the order they were added and throws the first match. A failure with no
// key matches every call to that operation. A failure with a key matches only that key, so it
// never fires for key-less operations such as apply or bind, which pass nullopt.
void CredentialVaultState::throwIfFailing(const QString& operation,
                                          std::optional<CredentialKey> key)
{
    for (qsizetype i = 0; i < m_failures.size(); ++i) {
        // A copy is taken because removeAt may drop the entry before the throw reads its error.
        const Failure failure = m_failures[i];
        if (failure.operation == operation && (!failure.key || failure.key == key)) {
            if (failure.once) {
                // The entry is removed before throwing, so a one-shot failure is used up even
                // though control leaves through the exception.
                m_failures.removeAt(i);
            }
            throw failure.error;
        }
    }
}

std::optional<QString> CredentialVaultState::read(CredentialKey key)
{
    // The call is recorded before the failure check, so a call that throws still shows up in calls
    // and callNames.
    calls.append({QStringLiteral("read"), {rawValue(key)}});
    throwIfFailing(QStringLiteral("read"), key);
    // A missing key is not an error: the read returns nullopt.
    const auto it = values.find(key);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

void CredentialVaultState::write(const QString& value, CredentialKey key)
{
    calls.append({QStringLiteral("write"), {rawValue(key)}});
    throwIfFailing(QStringLiteral("write"), key);
    // A write overwrites any earlier value under the same key.
    values[key] = value;
}

void CredentialVaultState::remove(CredentialKey key)
{
    calls.append({QStringLiteral("remove"), {rawValue(key)}});
    throwIfFailing(QStringLiteral("remove"), key);
    // Removing a key that is not present leaves values unchanged and does not throw.
    values.erase(key);
}

void CredentialVaultState::apply(const QList<CredentialMutation>& mutations)
{
    // The argument list is built before the failure check, so a scripted failure is still recorded
    // with the full list of mutations.
    QStringList arguments;
    for (const CredentialMutation& mutation : mutations) {
        arguments.append(mutationText(mutation));
    }
    calls.append({QStringLiteral("apply"), arguments});
    // The check runs before any mutation is applied, so a scripted apply failure leaves values
    // exactly as they were rather than half applied.
    throwIfFailing(QStringLiteral("apply"), std::nullopt);
    // Mutations are applied in order, so the last one on a key wins. For example, "write A"
    // followed by "remove A" leaves A absent.
    for (const CredentialMutation& mutation : mutations) {
        if (mutation.kind == CredentialMutation::Kind::write) {
            values[mutation.key] = mutation.value;
        } else {
            values.erase(mutation.key);
        }
    }
}

void CredentialVaultState::bind(const std::optional<QString>& deviceID)
{
    // A missing device ID is recorded as "-", e.g. "bind:-" in callNames.
    calls.append({QStringLiteral("bind"), {deviceID.value_or(QStringLiteral("-"))}});
    throwIfFailing(QStringLiteral("bind"), std::nullopt);
    // The device ID is copied into the recovery state only when one exists. m_bound is set either
    // way.
    if (recoveryState) {
        recoveryState->deviceID = deviceID;
    }
    // Because this comes after the failure check, a bind that throws leaves the vault unbound, and
    // state() still returns the stored recovery state.
    m_bound = true;
}

std::optional<UnavailableLegacyRecoveryState> CredentialVaultState::state()
{
    calls.append({QStringLiteral("recoveryState"), {}});
    throwIfFailing(QStringLiteral("recoveryState"), std::nullopt);
    // With recoveryStateVanishesAfterBind set, a successful bind makes state() report nullopt
    // while recoveryState itself is kept. Clearing the flag makes the stored state visible again.
    if (m_bound && recoveryStateVanishesAfterBind) {
        return std::nullopt;
    }
    return recoveryState;
}

// Applies the mutations the same way apply does, but records them as "complete" and then drops the
// recovery state.
void CredentialVaultState::complete(const QList<CredentialMutation>& mutations)
{
    QStringList arguments;
    for (const CredentialMutation& mutation : mutations) {
        arguments.append(mutationText(mutation));
    }
    calls.append({QStringLiteral("complete"), arguments});
    throwIfFailing(QStringLiteral("complete"), std::nullopt);
    for (const CredentialMutation& mutation : mutations) {
        if (mutation.kind == CredentialMutation::Kind::write) {
            values[mutation.key] = mutation.value;
        } else {
            values.erase(mutation.key);
        }
    }
    // The reset happens only after every mutation is in place. A scripted failure throws earlier
    // and leaves both values and recoveryState untouched.
    recoveryState.reset();
}

QStringList CredentialVaultState::callNames() const
{
    QStringList names;
    for (const RecordedCall& call : calls) {
        // Produces "op" when there are no arguments, otherwise "op:arg1,arg2". For example,
        // writing key K gives "write:K", and apply with two mutations gives "apply:write A,remove
        // B".
        names.append(call.arguments.isEmpty() ? call.operation
                                              : call.operation + QLatin1Char(':') +
                                                    call.arguments.join(QLatin1Char(',')));
    }
    return names;
}

// ---- Stores ----

FakeDeviceMetadataStore::FakeDeviceMetadataStore(std::optional<DeviceMetadata> stored)
    : stored(std::move(stored))
{}

// The load is counted before the failure check, so failed loads also add to loads.
DeviceMetadata FakeDeviceMetadataStore::load()
{
    ++loads;
    if (failLoad) {
        throw json::DecodingError(QStringLiteral("scripted failure"));
    }
    // With nothing stored, returns default metadata whose host-name provider yields "Test Host".
    // The default is not written back to stored.
    return stored ? *stored
                  : DeviceMetadata::defaultMetadata([] { return QStringLiteral("Test Host"); });
}

void FakeDeviceMetadataStore::save(const DeviceMetadata& metadata)
{
    ++saves;
    // onSave runs before the failSave check, so an observer sees the metadata even for a save that
    // then throws. stored changes only when the save succeeds.
    if (onSave) {
        onSave(metadata);
    }
    if (failSave) {
        // Fails as an I/O error with errno EIO.
        throw PosixError(EIO, QStringLiteral("scripted failure"));
    }
    stored = metadata;
}

// Works through load and save, so it bumps both counters, fires onSave and obeys failLoad and
// failSave. With nothing stored, it saves the default metadata with both IDs cleared.
void FakeDeviceMetadataStore::clearDeviceBinding()
{
    DeviceMetadata metadata = load();
    metadata.deviceID.reset();
    metadata.credentialRecoveryDeviceID.reset();
    save(metadata);
}

// Unlike the metadata store, loads are not counted here; only failLoad affects the result.
BridgeConfiguration FakeBridgeConfigurationStore::load()
{
    if (failLoad) {
        throw json::DecodingError(QStringLiteral("scripted failure"));
    }
    // With nothing stored, returns a fresh default built from makeDefault with no first argument
    // and "/", without caching it.
    return stored ? *stored : BridgeConfiguration::makeDefault(std::nullopt, QStringLiteral("/"));
}

void FakeBridgeConfigurationStore::save(const BridgeConfiguration& configuration)
{
    // Counts attempts, including saves that then throw; stored is replaced only on success.
    ++saves;
    if (failSave) {
        throw PosixError(EIO, QStringLiteral("scripted failure"));
    }
    stored = configuration;
}

// ---- Bridge ----

void FakeVarrowBridgeClient::record(const QString& operation, QStringList arguments) const
{
    // record is const yet appends, so calls must be mutable for the const bridge methods to log
    // into it.
    calls.append({operation, std::move(arguments)});
}

// Returns operation names only, unlike the vault's callNames, which also joins the arguments.
QStringList FakeVarrowBridgeClient::callNames() const
{
    QStringList names;
    for (const RecordedCall& call : calls) {
        names.append(call.operation);
    }
    return names;
}

// Keeps only calls with the given name, in the order they were made, so tests can check the
// arguments of one operation.
QList<RecordedCall> FakeVarrowBridgeClient::callsOf(const QString& operation) const
{
    QList<RecordedCall> result;
    for (const RecordedCall& call : calls) {
        if (call.operation == operation) {
            result.append(call);
        }
    }
    return result;
}

// None of the bridge methods is a coroutine, so the call is recorded as soon as the method is
// invoked, whether or not the returned task is ever awaited. The task comes from devicesScript.
QCoro::Task<QList<HostedDevice>> FakeVarrowBridgeClient::devices(QString accessToken) const
{
    record(QStringLiteral("devices"), {accessToken});
    return devicesScript.run();
}

QCoro::Task<void> FakeVarrowBridgeClient::revokeDevice(QString accessToken, QString deviceID) const
{
    record(QStringLiteral("revokeDevice"), {accessToken, deviceID});
    return revokeDeviceScript.run();
}

QCoro::Task<void> FakeVarrowBridgeClient::registerDevice(QString accessToken,
                                                         QString deviceCredential, QString deviceID,
                                                         QString deviceName,
                                                         CapabilityProfile profile) const
{
    // Both registerDevice overloads record six arguments under the same name. This one puts "-"
    // where the other puts the emergency key ID, so tests can tell which overload ran.
    record(QStringLiteral("registerDevice"), {accessToken, deviceCredential, deviceID, deviceName,
                                              rawValue(profile), QStringLiteral("-")});
    return registerDeviceScript.run();
}

QCoro::Task<void> FakeVarrowBridgeClient::registerDevice(
    QString accessToken, QString deviceCredential, QString deviceID, QString deviceName,
    CapabilityProfile profile, EmergencyAuthorityKeyRegistration emergencyAuthorityKey) const
{
    // Only the key's ID is recorded; the rest of the registration is not kept.
    record(QStringLiteral("registerDevice"), {accessToken, deviceCredential, deviceID, deviceName,
                                              rawValue(profile), emergencyAuthorityKey.keyID});
    return registerDeviceScript.run();
}

QCoro::Task<QList<IncomingControlRequest>>
FakeVarrowBridgeClient::controlRequests(QString deviceCredential) const
{
    record(QStringLiteral("controlRequests"), {deviceCredential});
    return controlRequestsScript.run();
}

QCoro::Task<QList<CapabilityGrantRecord>>
FakeVarrowBridgeClient::capabilityGrants(QString deviceCredential) const
{
    record(QStringLiteral("capabilityGrants"), {deviceCredential});
    return capabilityGrantsScript.run();
}

QCoro::Task<CapabilityGrantRecord>
FakeVarrowBridgeClient::revokeCapabilityGrant(QString deviceCredential, QString grantID,
                                              QString reason) const
{
    record(QStringLiteral("revokeCapabilityGrant"), {deviceCredential, grantID, reason});
    return revokeCapabilityGrantScript.run();
}

QCoro::Task<void> FakeVarrowBridgeClient::registerLocalPolicyActivation(
    QString deviceCredential, QString authorityID, QString runnerSessionID,
    QString activationReceiptDigest, QString policyDigest) const
{
    record(QStringLiteral("registerLocalPolicyActivation"),
           {deviceCredential, authorityID, runnerSessionID, activationReceiptDigest, policyDigest});
    return registerLocalPolicyActivationScript.run();
}

QCoro::Task<void> FakeVarrowBridgeClient::revokeLocalPolicyActivation(QString deviceCredential,
                                                                      QString authorityID,
                                                                      QString reason) const
{
    record(QStringLiteral("revokeLocalPolicyActivation"), {deviceCredential, authorityID, reason});
    return revokeLocalPolicyActivationScript.run();
}

QCoro::Task<ControlRequestResponse>
FakeVarrowBridgeClient::respondToControlRequest(QString deviceCredential, QString requestID,
                                                ControlRequestDecision decision) const
{
    // The three "-" entries take the places of grant duration, TTL and cadence, so both overloads
    // produce argument lists of the same length.
    record(QStringLiteral("respondToControlRequest"),
           {deviceCredential, requestID, rawValue(decision), QStringLiteral("-"),
            QStringLiteral("-"), QStringLiteral("-")});
    return respondToControlRequestScript.run();
}

QCoro::Task<ControlRequestResponse> FakeVarrowBridgeClient::respondToControlRequest(
    QString deviceCredential, QString requestID, ControlRequestDecision decision,
    std::optional<CapabilityGrantDuration> grantDuration, std::optional<qint64> grantTtlSeconds,
    std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence) const
{
    // Each optional goes through the matching text overload. For example, a 3600-second TTL
    // becomes "3600", and an absent cadence becomes "-".
    record(QStringLiteral("respondToControlRequest"),
           {deviceCredential, requestID, rawValue(decision), text(grantDuration),
            text(grantTtlSeconds), text(actionConsentCadence)});
    return respondToControlRequestScript.run();
}

QCoro::Task<DeviceSession> FakeVarrowBridgeClient::createDeviceSession(QString deviceCredential,
                                                                       QString deviceID) const
{
    record(QStringLiteral("createDeviceSession"), {deviceCredential, deviceID});
    return createDeviceSessionScript.run();
}

QCoro::Task<CapabilityProfile>
FakeVarrowBridgeClient::updateProfile(QString deviceSession, QString deviceID,
                                      CapabilityProfile profile) const
{
    record(QStringLiteral("updateProfile"), {deviceSession, deviceID, rawValue(profile)});
    return updateProfileScript.run();
}

QCoro::Task<QList<EmergencyAuthorityRequest>>
FakeVarrowBridgeClient::emergencyAuthorityRequests(QString deviceCredential) const
{
    record(QStringLiteral("emergencyAuthorityRequests"), {deviceCredential});
    return emergencyAuthorityRequestsScript.run();
}

QCoro::Task<EmergencyAuthorityResponse> FakeVarrowBridgeClient::respondToEmergencyAuthorityRequest(
    QString deviceCredential, QString requestID, ControlRequestDecision decision,
    std::optional<EmergencyAuthorityReceipt> authorityReceipt) const
{
    // The receipt appears in calls only as "true" or "false". The receipt itself, or nullopt, is
    // appended to sentAuthorityReceipts on every call, so its entries line up one-to-one with this
    // operation's entries in callsOf.
    record(QStringLiteral("respondToEmergencyAuthorityRequest"),
           {deviceCredential, requestID, rawValue(decision), text(authorityReceipt.has_value())});
    sentAuthorityReceipts.append(authorityReceipt);
    return respondToEmergencyAuthorityRequestScript.run();
}

QCoro::Task<QList<EmergencyAuthority>>
FakeVarrowBridgeClient::emergencyAuthorities(QString deviceCredential) const
{
    record(QStringLiteral("emergencyAuthorities"), {deviceCredential});
    return emergencyAuthoritiesScript.run();
}

QCoro::Task<EmergencyAuthority>
FakeVarrowBridgeClient::revokeEmergencyAuthority(QString deviceCredential, QString authorityID,
                                                 QString reason) const
{
    record(QStringLiteral("revokeEmergencyAuthority"), {deviceCredential, authorityID, reason});
    return revokeEmergencyAuthorityScript.run();
}

QCoro::Task<QList<EmergencyInvocation>>
FakeVarrowBridgeClient::emergencyInvocations(QString deviceCredential, qint64 limit) const
{
    record(QStringLiteral("emergencyInvocations"), {deviceCredential, QString::number(limit)});
    return emergencyInvocationsScript.run();
}

QCoro::Task<EmergencyInvocation> FakeVarrowBridgeClient::postEmergencyInvocationReceipt(
    QString deviceCredential, QString invocationID, QString claimToken, QString outcome,
    EmergencyInvocationReceipt receipt) const
{
    // The receipt is not stringified. It is appended to postedInvocationReceipts so tests can
    // inspect it whole.
    record(QStringLiteral("postEmergencyInvocationReceipt"),
           {deviceCredential, invocationID, claimToken, outcome});
    postedInvocationReceipts.append(receipt);
    return postEmergencyInvocationReceiptScript.run();
}

// ---- Sign-in ----

OAuthAuthorizationRequest FakeMarquenAuthenticator::makeAuthorizationRequest() const
{
    // The call is recorded before the check, so even a request that throws for lack of a scripted
    // callback appears in calls.
    calls.append({QStringLiteral("makeAuthorizationRequest"), {}});
    if (!authorizationRequest) {
        throw BridgeError::invalidConfiguration(QStringLiteral("no scripted request"));
    }
    // The callback is called again on each request, so a test can return different requests on
    // successive calls.
    return authorizationRequest();
}

QCoro::Task<MarquenSession>
FakeMarquenAuthenticator::exchange(Url callbackURL, QString expectedState, QString verifier) const
{
    // The callback URL is recorded through its text form.
    calls.append({QStringLiteral("exchange"), {callbackURL.text(), expectedState, verifier}});
    return exchangeScript.run();
}

QCoro::Task<MarquenSession> FakeMarquenAuthenticator::refresh(QString refreshToken) const
{
    calls.append({QStringLiteral("refresh"), {refreshToken}});
    return refreshScript.run();
}

// ---- Notifier ----

QCoro::Task<void> FakeControlRequestNotifier::requestAuthorizationIfNeeded()
{
    // Only counts the request; no authorization state is kept.
    ++authorizationRequests;
    co_return;
}

QCoro::Task<void> FakeControlRequestNotifier::post(IncomingControlRequest request)
{
    // Each overload turns its input into a notification with the shared factory, so posted holds
    // the notifications in the order they were posted.
    posted.append(ControlRequestNotification::forRequest(request));
    co_return;
}

QCoro::Task<void> FakeControlRequestNotifier::post(EmergencyAuthorityRequest request)
{
    posted.append(ControlRequestNotification::forRequest(request));
    co_return;
}

QCoro::Task<void> FakeControlRequestNotifier::post(MonitoringObservation observation)
{
    posted.append(ControlRequestNotification::forObservation(observation));
    co_return;
}

// Tests usually compare the identifiers in posting order instead of whole notifications.
QStringList FakeControlRequestNotifier::postedIdentifiers() const
{
    QStringList identifiers;
    for (const ControlRequestNotification& notification : posted) {
        identifiers.append(notification.identifier);
    }
    return identifiers;
}

// ---- Signer ----

EmergencyAuthorityKeyRegistration FakeEmergencyAuthoritySigner::registration()
{
    // Registrations are counted before the failure check, so failed attempts are included.
    ++registrations;
    if (failRegistration) {
        // failRegistration makes the call fail as protected storage being unavailable.
        throw CredentialStoreError::protectedStorageUnavailable();
    }
    return key;
}

EmergencyAuthorityReceipt
FakeEmergencyAuthoritySigner::approvalReceipt(const EmergencyAuthorityRequest& request,
                                              const QString& deviceID, const QDateTime& now)
{
    // Without an approval callback, signing fails as protected storage being unavailable.
    // Otherwise all three arguments go to the callback. Calls are neither counted nor recorded.
    if (!approval) {
        throw CredentialStoreError::protectedStorageUnavailable();
    }
    return approval(request, deviceID, now);
}

EmergencyInvocationReceipt
FakeEmergencyAuthoritySigner::invocationReceipt(const EmergencyInvocationResultPayload& payload)
{
    // Follows the same rule as approvalReceipt: no callback means failure, otherwise the callback
    // decides the receipt.
    if (!invocation) {
        throw CredentialStoreError::protectedStorageUnavailable();
    }
    return invocation(payload);
}

// ---- Local runner and updater ----

QCoro::Task<LocalExecutionPolicyStatus>
FakeLocalExecutionPolicyController::status(QString stateDirectory)
{
    // The local controller fakes follow the bridge pattern. They record the call when invoked and
    // return the task from the per-operation script member.
    calls.append({QStringLiteral("status"), {stateDirectory}});
    return statusScript.run();
}

QCoro::Task<LocalExecutionPolicyActivation>
FakeLocalExecutionPolicyController::activate(QString stateDirectory, ExecutionPolicy policy,
                                             LocationRoots locationRoots, QString reason,
                                             LocalExecutionPolicyApproval approval)
{
    // Only the policy ID and reason are stringified. locationRoots and approval are kept whole in
    // lastLocationRoots and lastApproval, and each activate overwrites them.
    calls.append({QStringLiteral("activate"), {stateDirectory, policy.id, reason}});
    lastLocationRoots = std::move(locationRoots);
    lastApproval = std::move(approval);
    return activateScript.run();
}

QCoro::Task<LocalExecutionPolicyAuthority>
FakeLocalExecutionPolicyController::stop(QString stateDirectory, QString authorityID,
                                         QString authorityToken, QString reason)
{
    calls.append({QStringLiteral("stop"), {stateDirectory, authorityID, authorityToken, reason}});
    return stopScript.run();
}

QCoro::Task<LocalExecutionPolicyAuthority>
FakeLocalExecutionPolicyController::stopActive(QString stateDirectory, QString authorityID,
                                               QString reason)
{
    calls.append({QStringLiteral("stopActive"), {stateDirectory, authorityID, reason}});
    return stopActiveScript.run();
}

QCoro::Task<void> FakeLocalExecutionPolicyController::invalidate(QString stateDirectory,
                                                                 QString reason)
{
    calls.append({QStringLiteral("invalidate"), {stateDirectory, reason}});
    return invalidateScript.run();
}

QCoro::Task<MonitoringBrief> FakeLocalMonitoringController::brief(QString stateDirectory)
{
    calls.append({QStringLiteral("brief"), {stateDirectory}});
    return briefScript.run();
}

QCoro::Task<MonitoringAcknowledgement>
FakeLocalMonitoringController::acknowledge(QString stateDirectory, QString throughObservationID)
{
    calls.append({QStringLiteral("acknowledge"), {stateDirectory, throughObservationID}});
    return acknowledgeScript.run();
}

QCoro::Task<SecurityEventProjection>
FakeLocalSecurityActivityController::activity(QString stateDirectory, qint64 limit)
{
    calls.append({QStringLiteral("activity"), {stateDirectory, QString::number(limit)}});
    return activityScript.run();
}

QCoro::Task<DeviceContext> FakeLocalDeviceContextController::context(QString stateDirectory)
{
    calls.append({QStringLiteral("context"), {stateDirectory}});
    return contextScript.run();
}

QCoro::Task<DeviceContextNoteDocument>
FakeLocalDeviceContextController::note(QString stateDirectory, QString noteID)
{
    calls.append({QStringLiteral("note"), {stateDirectory, noteID}});
    return noteScript.run();
}

QCoro::Task<DeviceContext> FakeLocalDeviceContextController::create(QString stateDirectory,
                                                                    qint64 expectedRevision,
                                                                    QString title, QString body,
                                                                    QList<QString> tags)
{
    // Tags are joined with commas, e.g. {"a","b"} gives "a,b" and no tags gives an empty string.
    // The expected revision is recorded in decimal.
    calls.append({QStringLiteral("create"),
                  {stateDirectory, QString::number(expectedRevision), title, body,
                   tags.join(QLatin1Char(','))}});
    return createScript.run();
}

QCoro::Task<DeviceContext> FakeLocalDeviceContextController::update(QString stateDirectory,
                                                                    qint64 expectedRevision,
                                                                    QString noteID, QString title,
                                                                    QString body,
                                                                    QList<QString> tags)
{
    calls.append({QStringLiteral("update"),
                  {stateDirectory, QString::number(expectedRevision), noteID, title, body,
                   tags.join(QLatin1Char(','))}});
    return updateScript.run();
}

QCoro::Task<DeviceContext> FakeLocalDeviceContextController::deleteNote(QString stateDirectory,
                                                                        qint64 expectedRevision,
                                                                        QString noteID)
{
    calls.append({QStringLiteral("deleteNote"),
                  {stateDirectory, QString::number(expectedRevision), noteID}});
    return deleteScript.run();
}

QCoro::Task<DeviceContextExport>
FakeLocalDeviceContextController::exportLocal(QString stateDirectory)
{
    calls.append({QStringLiteral("exportLocal"), {stateDirectory}});
    return exportScript.run();
}

QCoro::Task<PermissionCapabilitiesList>
FakeLocalPermissionPolicyV2Controller::capabilities(QString stateDirectory)
{
    calls.append({QStringLiteral("capabilities"), {stateDirectory}});
    return capabilitiesScript.run();
}

QCoro::Task<PermissionPolicyList>
FakeLocalPermissionPolicyV2Controller::policies(QString stateDirectory)
{
    calls.append({QStringLiteral("policies"), {stateDirectory}});
    return policiesScript.run();
}

QCoro::Task<PermissionFolderBindingList>
FakeLocalPermissionPolicyV2Controller::bindings(QString stateDirectory)
{
    calls.append({QStringLiteral("bindings"), {stateDirectory}});
    return bindingsScript.run();
}

QCoro::Task<PermissionPolicyMutation>
FakeLocalPermissionPolicyV2Controller::createPolicy(QString stateDirectory,
                                                    PermissionPolicyDraft policy)
{
    // The draft is recorded as canonical JSON, so a test can check the full content of the policy
    // with one string comparison.
    calls.append({QStringLiteral("createPolicy"), {stateDirectory, canonicalText(policy)}});
    // Every mutating permission call returns from the same mutationScript, so tests that make
    // several mutations have to script that shared member.
    return mutationScript.run();
}

QCoro::Task<PermissionPolicyMutation> FakeLocalPermissionPolicyV2Controller::updatePolicy(
    QString stateDirectory, QString policyID, qint64 expectedRevision, PermissionPolicyDraft policy)
{
    calls.append(
        {QStringLiteral("updatePolicy"),
         {stateDirectory, policyID, QString::number(expectedRevision), canonicalText(policy)}});
    return mutationScript.run();
}

QCoro::Task<PermissionPolicyMutation>
FakeLocalPermissionPolicyV2Controller::deletePolicy(QString stateDirectory, QString policyID,
                                                    qint64 expectedRevision)
{
    calls.append({QStringLiteral("deletePolicy"),
                  {stateDirectory, policyID, QString::number(expectedRevision)}});
    return mutationScript.run();
}

QCoro::Task<PermissionPolicyMutation>
FakeLocalPermissionPolicyV2Controller::updateDefaultBinding(QString stateDirectory,
                                                            PermissionDefaultBindingDraft binding)
{
    calls.append(
        {QStringLiteral("updateDefaultBinding"), {stateDirectory, canonicalText(binding)}});
    return mutationScript.run();
}

QCoro::Task<PermissionPolicyMutation>
FakeLocalPermissionPolicyV2Controller::createFolderBinding(QString stateDirectory,
                                                           PermissionFolderBindingDraft binding)
{
    calls.append({QStringLiteral("createFolderBinding"), {stateDirectory, canonicalText(binding)}});
    return mutationScript.run();
}

QCoro::Task<PermissionPolicyMutation> FakeLocalPermissionPolicyV2Controller::updateFolderBinding(
    QString stateDirectory, QString bindingID, qint64 expectedRevision,
    PermissionFolderBindingDraft)
{
    // Here the draft parameter has no name and is not recorded; only the directory, binding ID and
    // revision appear.
    calls.append({QStringLiteral("updateFolderBinding"),
                  {stateDirectory, bindingID, QString::number(expectedRevision)}});
    return mutationScript.run();
}

QCoro::Task<PermissionPolicyMutation> FakeLocalPermissionPolicyV2Controller::deleteFolderBinding(
    QString stateDirectory, QString bindingID, qint64 expectedRevision)
{
    calls.append({QStringLiteral("deleteFolderBinding"),
                  {stateDirectory, bindingID, QString::number(expectedRevision)}});
    return mutationScript.run();
}

QCoro::Task<PermissionPolicyEvaluation>
FakeLocalPermissionPolicyV2Controller::evaluate(QString stateDirectory, PermissionPolicyOperation)
{
    // The operation argument has no name, so only the state directory is recorded.
    calls.append({QStringLiteral("evaluate"), {stateDirectory}});
    return evaluateScript.run();
}

QCoro::Task<VarrowPresentationEnvelope>
FakeLocalPresentationController::toolLibrary(QString stateDirectory)
{
    calls.append({QStringLiteral("toolLibrary"), {stateDirectory}});
    return toolLibraryScript.run();
}

QCoro::Task<bool> FakeLocalNubelRestartController::runnerIsReady(QString stateDirectory)
{
    calls.append({QStringLiteral("runnerIsReady"), {stateDirectory}});
    return runnerIsReadyScript.run();
}

QCoro::Task<std::optional<VarrowNubelRestartRequest>>
FakeLocalNubelRestartController::takeRestartRequest(QString stateDirectory, qint64 currentBuild,
                                                    QDateTime now)
{
    // now is recorded as ISO 8601 text with milliseconds, so tests can compare exact instants.
    calls.append(
        {QStringLiteral("takeRestartRequest"),
         {stateDirectory, QString::number(currentBuild), now.toString(Qt::ISODateWithMs)}});
    return takeRestartRequestScript.run();
}

QCoro::Task<void> FakeLocalNubelRestartController::seedRestartIntent(QString stateDirectory,
                                                                     QString transactionID,
                                                                     qint64 installedBuild,
                                                                     qint64 candidateBuild)
{
    calls.append({QStringLiteral("seedRestartIntent"),
                  {stateDirectory, transactionID, QString::number(installedBuild),
                   QString::number(candidateBuild)}});
    return seedRestartIntentScript.run();
}

QCoro::Task<NubelCheckedUpdate> FakeNubelCommandRunner::check()
{
    calls.append({QStringLiteral("check"), {}});
    return checkScript.run();
}

QCoro::Task<NubelExecutionReceipt> FakeNubelCommandRunner::apply(QString planDigest,
                                                                 VarrowNubelNativeConsent consent)
{
    // The consent is recorded as canonical JSON next to the plan digest.
    calls.append({QStringLiteral("apply"), {planDigest, canonicalText(consent)}});
    return applyScript.run();
}

QCoro::Task<NubelAutomaticUpdatePreferences> FakeNubelCommandRunner::automaticPreferences()
{
    calls.append({QStringLiteral("automaticPreferences"), {}});
    return automaticPreferencesScript.run();
}

QCoro::Task<NubelAutomaticUpdatePreferences>
FakeNubelCommandRunner::configureAutomatic(qint64 expectedRevision,
                                           NubelAutomaticUpdatePreferenceChange change)
{
    // The change is flattened by describeChange into a single key=value string, e.g.
    // "automaticUpdates=true restartPolicy=- criticalOverride=- pinnedBuild=unchanged".
    calls.append({QStringLiteral("configureAutomatic"),
                  {QString::number(expectedRevision), describeChange(change)}});
    return configureAutomaticScript.run();
}

// A QObject that holds the change callback. The caller owns it through the unique_ptr from
// watch(), and the fake keeps only a QPointer to it.
class FakeLocalRunnerTokenFiles::Watch : public QObject {
public:
    explicit Watch(std::function<void()> changed)
        : changed(std::move(changed))
    {}
    std::function<void()> changed;
};

int FakeLocalRunnerTokenFiles::watching() const
{
    // Counts watches whose QPointer is still set, meaning those the caller has not destroyed.
    // Destroyed entries stay in m_watches, so watchesMade can exceed this count.
    return int(std::count_if(m_watches.begin(), m_watches.end(),
                             [](const QPointer<Watch>& watch) { return !watch.isNull(); }));
}

void FakeLocalRunnerTokenFiles::writeAfresh()
{
    // The counter is static, so it is shared by every instance in the process and keeps rising.
    // Each call hands out two new inodes, e.g. 101 and 102 on the first call, so the fresh stamps
    // differ from every earlier stamp.
    static quint64 inode = 100;
    files.runnerToken = RunnerTokenStamp{1, ++inode, 0, 0};
    files.deviceContextToken = RunnerTokenStamp{1, ++inode, 0, 0};
}

void FakeLocalRunnerTokenFiles::announceChange()
{
    // Iterates over a copy so that a callback that adds a watch does not change the list being
    // walked. Destroyed watches are skipped.
    for (const QPointer<Watch>& watch : QList<QPointer<Watch>>(m_watches)) {
        if (watch) {
            watch->changed();
        }
    }
}

LocalRunnerTokenFiles::Look FakeLocalRunnerTokenFiles::look(const QString&)
{
    // The look count increases with every call. The returned Look carries the current files plus a
    // new shared int holding that count, and the same pointer is also stored in m_lastLook.
    ++looks;
    auto sharing = std::make_shared<int>(looks);
    m_lastLook = sharing;
    return {files, std::move(sharing)};
}

std::unique_ptr<QObject> FakeLocalRunnerTokenFiles::watch(const QString&,
                                                          std::function<void()> changed)
{
    // Counts every watch ever made; it is never decremented when a watch is destroyed.
    ++watchesMade;
    auto watch = std::make_unique<Watch>(std::move(changed));
    // The raw pointer is stored before ownership moves to the caller. From then on, the QPointer
    // becomes null once the caller destroys the watch.
    m_watches.append(watch.get());
    return watch;
}

} // namespace varrow::test
