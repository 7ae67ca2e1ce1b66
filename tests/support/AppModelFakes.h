/*
 * Fakes for every collaborator the app model takes, each implementing one interface so that tests
 * can hand it over through the harness. The three credential stores keep nothing themselves: they
 * forward to one shared CredentialVaultState, so a test can pick which interface the model sees
 * while seeding values, injecting failures and reading calls in one place. The other fakes expose
 * public fields that a test sets before driving the model (scripts, failure flags, callbacks) and
 * inspects afterwards (recorded calls, counters, last arguments). The bridge client's methods are
 * const, so its logs and scripts are mutable, while the other fakes keep plain members.
 */
#pragma once

#include "core/app/ControlRequestNotification.h"
#include "core/app/ControlRequestNotifying.h"
#include "core/credentials/CredentialStoreError.h"
#include "core/credentials/EmergencyAuthoritySigning.h"
#include "core/credentials/UnavailableLegacyCredentialRetiring.h"
#include "core/domain/DeviceMetadataStoring.h"
#include "core/hosted/BridgeConfigurationStoring.h"
#include "core/hosted/MarquenAuthenticating.h"
#include "core/hosted/VarrowBridgeClient.h"
#include "core/local/LocalDeviceContextControlling.h"
#include "core/local/LocalMonitoringControlling.h"
#include "core/local/LocalPresentationControlling.h"
#include "core/local/LocalSecurityActivityControlling.h"
#include "core/permissions/LocalPermissionPolicyV2Controlling.h"
#include "core/runner/LocalExecutionPolicyControlling.h"
#include "core/runner/LocalRunnerTokenFiles.h"
#include "core/update/LocalNubelRestartControlling.h"
#include "core/update/NubelCommandRunning.h"
#include "support/ScriptedCalls.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <optional>

// Fakes of the coordinator's collaborators, each at the interface the coordinator is given. Every
// fake records its calls in order (operation and arguments as text) and answers from a Script per
// operation; an operation without a script fails the call.
namespace varrow::test {

// What the three credential-store fakes share: the stored values, the calls in order and
// failures to inject per operation and key ("read", "write", "remove", "apply", "bind",
// "recoveryState", "complete").
class CredentialVaultState {
public:
    // Held in a std::map, so entries stay ordered by key and each key has at most one value. Tests
    // seed or inspect it directly, as AppModelHarness::storePairedState and
    // AppModelHarness::stored do.
    std::map<CredentialKey, QString> values;
    // All three forwarding stores delegate here, so this one log keeps the same order whichever
    // interface the harness built.
    QList<RecordedCall> calls;
    // Legacy recovery: pending while set; `bind` stores the identifier in it.
    std::optional<UnavailableLegacyRecoveryState> recoveryState;
    // The pending state disappears at the next question after a bind (a store that lost it).
    bool recoveryStateVanishesAfterBind = false;

    // Both add a Failure to m_failures, carrying the operation name, an optional key and the error
    // to throw; the two differ in the entry's once flag.
    void failNext(const QString& operation, std::optional<CredentialKey> key,
                  CredentialStoreError error);
    void failAlways(const QString& operation, std::optional<CredentialKey> key,
                    CredentialStoreError error);

    // One method for each operation across the three store interfaces. The forwarding classes
    // below call nothing else, so a failure injected here reaches the model through whichever
    // interface the harness chose.
    std::optional<QString> read(CredentialKey key);
    void write(const QString& value, CredentialKey key);
    void remove(CredentialKey key);
    void apply(const QList<CredentialMutation>& mutations);
    // bind, state and complete back the three legacy recovery calls of RetiringCredentialStore.
    // bind takes an optional device ID, so binding with no identifier is its own case.
    void bind(const std::optional<QString>& deviceID);
    std::optional<UnavailableLegacyRecoveryState> state();
    void complete(const QList<CredentialMutation>& mutations);

    // The names of the calls, "read:deviceCredential", "apply:…" and so on.
    QStringList callNames() const;

private:
    // The key is optional because apply, bind, recoveryState and complete act on no single key.
    void throwIfFailing(const QString& operation, std::optional<CredentialKey> key);

    // One injected failure, matched by operation name and optional key; once marks an entry that
    // is used up by its first match.
    struct Failure {
        QString operation;
        std::optional<CredentialKey> key;
        CredentialStoreError error;
        bool once;
    };
    QList<Failure> m_failures;
    bool m_bound = false;
};

// A store with only read, write and remove.
class PlainCredentialStore final : public CredentialStoring {
public:
    // Shares ownership of the vault state with the harness, so values and calls stay readable
    // after the model and this store are gone.
    explicit PlainCredentialStore(std::shared_ptr<CredentialVaultState> state)
        : m_state(std::move(state))
    {}
    // Each override forwards straight to the shared state with the same arguments.
    std::optional<QString> read(CredentialKey key) override { return m_state->read(key); }
    void write(const QString& value, CredentialKey key) override { m_state->write(value, key); }
    void remove(CredentialKey key) override { m_state->remove(key); }

private:
    std::shared_ptr<CredentialVaultState> m_state;
};

// A store that applies batches atomically: a failing batch changes nothing.
class AtomicCredentialStore final : public AtomicCredentialMutating {
public:
    // Uses the same shared state as the plain store, and adds apply, which hands a whole batch
    // over in one call.
    explicit AtomicCredentialStore(std::shared_ptr<CredentialVaultState> state)
        : m_state(std::move(state))
    {}
    std::optional<QString> read(CredentialKey key) override { return m_state->read(key); }
    void write(const QString& value, CredentialKey key) override { m_state->write(value, key); }
    void remove(CredentialKey key) override { m_state->remove(key); }
    // The batch reaches CredentialVaultState::apply in one piece, and whether a failing batch
    // leaves the values untouched depends on that method.
    void apply(const QList<CredentialMutation>& mutations) override { m_state->apply(mutations); }

private:
    std::shared_ptr<CredentialVaultState> m_state;
};

// The vault's full interface, with the legacy recovery.
class RetiringCredentialStore final : public UnavailableLegacyCredentialRetiring {
public:
    // Forwards the plain and batch operations as the other two stores do, plus the three legacy
    // recovery operations.
    explicit RetiringCredentialStore(std::shared_ptr<CredentialVaultState> state)
        : m_state(std::move(state))
    {}
    std::optional<QString> read(CredentialKey key) override { return m_state->read(key); }
    void write(const QString& value, CredentialKey key) override { m_state->write(value, key); }
    void remove(CredentialKey key) override { m_state->remove(key); }
    void apply(const QList<CredentialMutation>& mutations) override { m_state->apply(mutations); }
    // Bind, question and completion map onto bind, state and complete of the shared state. As a
    // result, recoveryStateVanishesAfterBind and failures injected for "bind", "recoveryState" and
    // "complete" take effect through this store.
    void bindUnavailableLegacyDeviceID(const std::optional<QString>& deviceID) override
    {
        m_state->bind(deviceID);
    }
    std::optional<UnavailableLegacyRecoveryState> unavailableLegacyRecoveryState() override
    {
        return m_state->state();
    }
    void completeUnavailableLegacyRecovery(const QList<CredentialMutation>& mutations) override
    {
        m_state->complete(mutations);
    }

private:
    std::shared_ptr<CredentialVaultState> m_state;
};

// Metadata kept in memory, with failures to inject; counts saves.
class FakeDeviceMetadataStore final : public DeviceMetadataStoring {
public:
    // With no argument nothing is stored; passing metadata seeds stored as if it had been saved
    // earlier.
    explicit FakeDeviceMetadataStore(std::optional<DeviceMetadata> stored = std::nullopt);

    DeviceMetadata load() override;
    void save(const DeviceMetadata& metadata) override;
    void clearDeviceBinding() override;

    std::optional<DeviceMetadata> stored;
    // The harness's storePairedState resets loads to zero after its own load, so a test counts
    // only the loads the model makes.
    int loads = 0;
    int saves = 0;
    // Flags a test sets to make load or save fail.
    bool failLoad = false;
    bool failSave = false;
    // Called with every value handed to save, before it is stored; throwing fails that save.
    std::function<void(const DeviceMetadata&)> onSave;
};

// Holds at most one configuration. AppModelHarness::useRunner and useNoRunnerRuntime assign stored
// directly, not through save, so saves counts only the model's saves.
class FakeBridgeConfigurationStore final : public BridgeConfigurationStoring {
public:
    BridgeConfiguration load() override;
    void save(const BridgeConfiguration& configuration) override;

    std::optional<BridgeConfiguration> stored; // absent: the default configuration
    bool failLoad = false;
    bool failSave = false;
    int saves = 0;
};

// Every hosted call is const, as the interface declares, so the call log, receipt lists and
// scripts are mutable and those methods can update them. Both registerDevice overloads have a
// single script between them, and so do both respondToControlRequest overloads.
class FakeVarrowBridgeClient final : public VarrowBridgeClient {
public:
    QCoro::Task<QList<HostedDevice>> devices(QString accessToken) const override;
    QCoro::Task<void> revokeDevice(QString accessToken, QString deviceID) const override;
    QCoro::Task<void> registerDevice(QString accessToken, QString deviceCredential,
                                     QString deviceID, QString deviceName,
                                     CapabilityProfile profile) const override;
    // Differs from the overload above only by the emergency authority key registration.
    QCoro::Task<void>
    registerDevice(QString accessToken, QString deviceCredential, QString deviceID,
                   QString deviceName, CapabilityProfile profile,
                   EmergencyAuthorityKeyRegistration emergencyAuthorityKey) const override;
    QCoro::Task<QList<IncomingControlRequest>>
    controlRequests(QString deviceCredential) const override;
    QCoro::Task<QList<CapabilityGrantRecord>>
    capabilityGrants(QString deviceCredential) const override;
    QCoro::Task<CapabilityGrantRecord>
    revokeCapabilityGrant(QString deviceCredential, QString grantID, QString reason) const override;
    QCoro::Task<void> registerLocalPolicyActivation(QString deviceCredential, QString authorityID,
                                                    QString runnerSessionID,
                                                    QString activationReceiptDigest,
                                                    QString policyDigest) const override;
    QCoro::Task<void> revokeLocalPolicyActivation(QString deviceCredential, QString authorityID,
                                                  QString reason) const override;
    // The short form carries only the decision. The long form adds an optional grant duration, TTL
    // in seconds and consent cadence, and any of these may be absent.
    QCoro::Task<ControlRequestResponse>
    respondToControlRequest(QString deviceCredential, QString requestID,
                            ControlRequestDecision decision) const override;
    QCoro::Task<ControlRequestResponse> respondToControlRequest(
        QString deviceCredential, QString requestID, ControlRequestDecision decision,
        std::optional<CapabilityGrantDuration> grantDuration, std::optional<qint64> grantTtlSeconds,
        std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence) const override;
    QCoro::Task<DeviceSession> createDeviceSession(QString deviceCredential,
                                                   QString deviceID) const override;
    QCoro::Task<CapabilityProfile> updateProfile(QString deviceSession, QString deviceID,
                                                 CapabilityProfile profile) const override;
    QCoro::Task<QList<EmergencyAuthorityRequest>>
    emergencyAuthorityRequests(QString deviceCredential) const override;
    QCoro::Task<EmergencyAuthorityResponse> respondToEmergencyAuthorityRequest(
        QString deviceCredential, QString requestID, ControlRequestDecision decision,
        std::optional<EmergencyAuthorityReceipt> authorityReceipt) const override;
    QCoro::Task<QList<EmergencyAuthority>>
    emergencyAuthorities(QString deviceCredential) const override;
    QCoro::Task<EmergencyAuthority> revokeEmergencyAuthority(QString deviceCredential,
                                                             QString authorityID,
                                                             QString reason) const override;
    QCoro::Task<QList<EmergencyInvocation>> emergencyInvocations(QString deviceCredential,
                                                                 qint64 limit) const override;
    QCoro::Task<EmergencyInvocation>
    postEmergencyInvocationReceipt(QString deviceCredential, QString invocationID,
                                   QString claimToken, QString outcome,
                                   EmergencyInvocationReceipt receipt) const override;

    // Every call, oldest first, and the names alone.
    mutable QList<RecordedCall> calls;
    QStringList callNames() const;
    // Narrows calls to a single operation, keeping the recorded order.
    QList<RecordedCall> callsOf(const QString& operation) const;
    // The signed receipts sent, in order: one per emergency answer (none for a denial) and one
    // per posted invocation result. Recorded before the scripted outcome runs.
    mutable QList<std::optional<EmergencyAuthorityReceipt>> sentAuthorityReceipts;
    mutable QList<EmergencyInvocationReceipt> postedInvocationReceipts;

    mutable Script<QList<HostedDevice>> devicesScript;
    mutable Script<void> revokeDeviceScript;
    mutable Script<void> registerDeviceScript;
    mutable Script<QList<IncomingControlRequest>> controlRequestsScript;
    mutable Script<QList<CapabilityGrantRecord>> capabilityGrantsScript;
    mutable Script<CapabilityGrantRecord> revokeCapabilityGrantScript;
    mutable Script<void> registerLocalPolicyActivationScript;
    mutable Script<void> revokeLocalPolicyActivationScript;
    mutable Script<ControlRequestResponse> respondToControlRequestScript;
    // AppModelHarness::answerDeviceSessions gives this script a standing answer; the other scripts
    // are left for each test to set.
    mutable Script<DeviceSession> createDeviceSessionScript;
    mutable Script<CapabilityProfile> updateProfileScript;
    mutable Script<QList<EmergencyAuthorityRequest>> emergencyAuthorityRequestsScript;
    mutable Script<EmergencyAuthorityResponse> respondToEmergencyAuthorityRequestScript;
    mutable Script<QList<EmergencyAuthority>> emergencyAuthoritiesScript;
    mutable Script<EmergencyAuthority> revokeEmergencyAuthorityScript;
    mutable Script<QList<EmergencyInvocation>> emergencyInvocationsScript;
    mutable Script<EmergencyInvocation> postEmergencyInvocationReceiptScript;

private:
    // Appends to calls from const methods, which is why calls is mutable. The arguments arrive
    // already turned into text.
    void record(const QString& operation, QStringList arguments) const;
};

// makeAuthorizationRequest is synchronous, so it answers from a plain std::function rather than a
// Script, while exchange and refresh are tasks with scripts. The harness's factory hands the model
// this same object for every configuration and counts requests in authenticatorFactoryCalls.
class FakeMarquenAuthenticator final : public MarquenAuthenticating {
public:
    OAuthAuthorizationRequest makeAuthorizationRequest() const override;
    QCoro::Task<MarquenSession> exchange(Url callbackURL, QString expectedState,
                                         QString verifier) const override;
    QCoro::Task<MarquenSession> refresh(QString refreshToken) const override;

    mutable QList<RecordedCall> calls;
    // Answers makeAuthorizationRequest; throws when failing is set.
    std::function<OAuthAuthorizationRequest()> authorizationRequest;
    mutable Script<MarquenSession> exchangeScript;
    mutable Script<MarquenSession> refreshScript;
};

// Records what would be shown, in order, by identifier.
class FakeControlRequestNotifier final : public ControlRequestNotifying {
public:
    // A single posted list serves all three post overloads, so a test reads control requests,
    // emergency requests and observations in one order.
    QCoro::Task<void> requestAuthorizationIfNeeded() override;
    QCoro::Task<void> post(IncomingControlRequest request) override;
    QCoro::Task<void> post(EmergencyAuthorityRequest request) override;
    QCoro::Task<void> post(MonitoringObservation observation) override;

    int authorizationRequests = 0;
    QList<ControlRequestNotification> posted;
    QStringList postedIdentifiers() const;
};

// Registration is counted and can be made to fail. Each receipt kind is answered by a
// std::function taking the same arguments as the method it backs, so the test decides each
// receipt's content.
class FakeEmergencyAuthoritySigner final : public EmergencyAuthoritySigning {
public:
    EmergencyAuthorityKeyRegistration registration() override;
    EmergencyAuthorityReceipt approvalReceipt(const EmergencyAuthorityRequest& request,
                                              const QString& deviceID,
                                              const QDateTime& now) override;
    EmergencyInvocationReceipt
    invocationReceipt(const EmergencyInvocationResultPayload& payload) override;

    int registrations = 0;
    bool failRegistration = false;
    // The registration value this fake works from: scheme tag, identifier and public key text. A
    // test may replace it before the model registers.
    EmergencyAuthorityKeyRegistration key{
        QStringLiteral("ed25519.v1"), QStringLiteral("ed25519:") + QString(64, QLatin1Char('a')),
        QStringLiteral("-----BEGIN PUBLIC KEY-----\nfake\n"
                       "-----END PUBLIC KEY-----\n")};
    std::function<EmergencyAuthorityReceipt(const EmergencyAuthorityRequest&, const QString&,
                                            const QDateTime&)>
        approval;
    std::function<EmergencyInvocationReceipt(const EmergencyInvocationResultPayload&)> invocation;
};

// These controller methods are not const, so unlike the bridge fake its members are plain rather
// than mutable.
class FakeLocalExecutionPolicyController final : public LocalExecutionPolicyControlling {
public:
    QCoro::Task<LocalExecutionPolicyStatus> status(QString stateDirectory) override;
    QCoro::Task<LocalExecutionPolicyActivation>
    activate(QString stateDirectory, ExecutionPolicy policy, LocationRoots locationRoots,
             QString reason, LocalExecutionPolicyApproval approval) override;
    QCoro::Task<LocalExecutionPolicyAuthority> stop(QString stateDirectory, QString authorityID,
                                                    QString authorityToken,
                                                    QString reason) override;
    QCoro::Task<LocalExecutionPolicyAuthority>
    stopActive(QString stateDirectory, QString authorityID, QString reason) override;
    QCoro::Task<void> invalidate(QString stateDirectory, QString reason) override;

    // Arguments are stored in signature order, state directory first. RunnerLocalAuthority reads
    // index 1 of the last stop as the authority ID and index 2 as its token.
    QList<RecordedCall> calls;
    // What the last activation carried besides the recorded arguments.
    std::optional<LocationRoots> lastLocationRoots;
    std::optional<LocalExecutionPolicyApproval> lastApproval;
    // RunnerLocalAuthority installs standing answers on all five scripts. The harness on its own
    // sets only invalidateScript, to an answer that does nothing.
    Script<LocalExecutionPolicyStatus> statusScript;
    Script<LocalExecutionPolicyActivation> activateScript;
    Script<LocalExecutionPolicyAuthority> stopScript;
    Script<LocalExecutionPolicyAuthority> stopActiveScript;
    Script<void> invalidateScript;
};

class FakeLocalMonitoringController final : public LocalMonitoringControlling {
public:
    QCoro::Task<MonitoringBrief> brief(QString stateDirectory) override;
    // acknowledge also takes the ID of the last observation being acknowledged.
    QCoro::Task<MonitoringAcknowledgement> acknowledge(QString stateDirectory,
                                                       QString throughObservationID) override;

    QList<RecordedCall> calls;
    Script<MonitoringBrief> briefScript;
    Script<MonitoringAcknowledgement> acknowledgeScript;
};

class FakeLocalSecurityActivityController final : public LocalSecurityActivityControlling {
public:
    QCoro::Task<SecurityEventProjection> activity(QString stateDirectory, qint64 limit) override;

    QList<RecordedCall> calls;
    Script<SecurityEventProjection> activityScript;
};

class FakeLocalDeviceContextController final : public LocalDeviceContextControlling {
public:
    QCoro::Task<DeviceContext> context(QString stateDirectory) override;
    QCoro::Task<DeviceContextNoteDocument> note(QString stateDirectory, QString noteID) override;
    // The three edits carry the revision the caller expects. The fake holds no revision of its
    // own, so any conflict a test wants must come from the script's answer.
    QCoro::Task<DeviceContext> create(QString stateDirectory, qint64 expectedRevision,
                                      QString title, QString body, QList<QString> tags) override;
    QCoro::Task<DeviceContext> update(QString stateDirectory, qint64 expectedRevision,
                                      QString noteID, QString title, QString body,
                                      QList<QString> tags) override;
    // deleteNote answers from deleteScript and exportLocal from exportScript.
    QCoro::Task<DeviceContext> deleteNote(QString stateDirectory, qint64 expectedRevision,
                                          QString noteID) override;
    QCoro::Task<DeviceContextExport> exportLocal(QString stateDirectory) override;

    QList<RecordedCall> calls;
    Script<DeviceContext> contextScript;
    Script<DeviceContextNoteDocument> noteScript;
    Script<DeviceContext> createScript;
    Script<DeviceContext> updateScript;
    Script<DeviceContext> deleteScript;
    Script<DeviceContextExport> exportScript;
};

class FakeLocalPermissionPolicyV2Controller final : public LocalPermissionPolicyV2Controlling {
public:
    // The three readers each have a script and evaluate has its own. The seven write operations,
    // from createPolicy to deleteFolderBinding, all take their answers from mutationScript.
    QCoro::Task<PermissionCapabilitiesList> capabilities(QString stateDirectory) override;
    QCoro::Task<PermissionPolicyList> policies(QString stateDirectory) override;
    QCoro::Task<PermissionFolderBindingList> bindings(QString stateDirectory) override;
    QCoro::Task<PermissionPolicyMutation> createPolicy(QString stateDirectory,
                                                       PermissionPolicyDraft policy) override;
    QCoro::Task<PermissionPolicyMutation> updatePolicy(QString stateDirectory, QString policyID,
                                                       qint64 expectedRevision,
                                                       PermissionPolicyDraft policy) override;
    QCoro::Task<PermissionPolicyMutation> deletePolicy(QString stateDirectory, QString policyID,
                                                       qint64 expectedRevision) override;
    QCoro::Task<PermissionPolicyMutation>
    updateDefaultBinding(QString stateDirectory, PermissionDefaultBindingDraft binding) override;
    QCoro::Task<PermissionPolicyMutation>
    createFolderBinding(QString stateDirectory, PermissionFolderBindingDraft binding) override;
    QCoro::Task<PermissionPolicyMutation>
    updateFolderBinding(QString stateDirectory, QString bindingID, qint64 expectedRevision,
                        PermissionFolderBindingDraft binding) override;
    QCoro::Task<PermissionPolicyMutation> deleteFolderBinding(QString stateDirectory,
                                                              QString bindingID,
                                                              qint64 expectedRevision) override;
    QCoro::Task<PermissionPolicyEvaluation> evaluate(QString stateDirectory,
                                                     PermissionPolicyOperation operation) override;

    QList<RecordedCall> calls;
    Script<PermissionCapabilitiesList> capabilitiesScript;
    Script<PermissionPolicyList> policiesScript;
    Script<PermissionFolderBindingList> bindingsScript;
    // Every write operation answers from this one.
    Script<PermissionPolicyMutation> mutationScript;
    Script<PermissionPolicyEvaluation> evaluateScript;
};

class FakeLocalPresentationController final : public LocalPresentationControlling {
public:
    QCoro::Task<VarrowPresentationEnvelope> toolLibrary(QString stateDirectory) override;

    QList<RecordedCall> calls;
    Script<VarrowPresentationEnvelope> toolLibraryScript;
};

class FakeLocalNubelRestartController final : public LocalNubelRestartControlling {
public:
    // The harness gives runnerIsReady a standing true and takeRestartRequest a standing empty
    // answer, so by default the runner counts as ready and no restart is pending.
    // seedRestartIntent still needs a script before it is called.
    QCoro::Task<bool> runnerIsReady(QString stateDirectory) override;
    QCoro::Task<std::optional<VarrowNubelRestartRequest>>
    takeRestartRequest(QString stateDirectory, qint64 currentBuild, QDateTime now) override;
    QCoro::Task<void> seedRestartIntent(QString stateDirectory, QString transactionID,
                                        qint64 installedBuild, qint64 candidateBuild) override;

    QList<RecordedCall> calls;
    Script<bool> runnerIsReadyScript;
    Script<std::optional<VarrowNubelRestartRequest>> takeRestartRequestScript;
    Script<void> seedRestartIntentScript;
};

// The runner's token files as the test sets them: both there, unchanged, until it says
// otherwise. Counts the looks, and tells whether the last one is still kept by the requests it
// was taken for.
class FakeLocalRunnerTokenFiles final : public LocalRunnerTokenFiles {
public:
    // The two files start with distinct stamps; a test may assign new ones directly or call
    // writeAfresh.
    RunnerTokenStamps files{RunnerTokenStamp{1, 1, 0, 0}, RunnerTokenStamp{1, 2, 0, 0}};
    // looks counts calls to look. watchesMade keeps counting watches after they are destroyed,
    // unlike watching.
    int looks = 0;
    // The watches made so far.
    int watchesMade = 0;

    // Reads the weak pointer without extending the look's life. Before any look the pointer is
    // empty, so this reports false.
    bool lookKept() const { return !m_lastLook.expired(); }
    // The watches still kept.
    int watching() const;
    // The files as the runner leaves them when it writes them afresh: stamps not seen before.
    void writeAfresh();
    // Tells every watch kept that the files changed.
    void announceChange();

    Look look(const QString& stateDirectory) override;
    // The caller owns the returned watch. m_watches keeps QPointers to it, which turn null when
    // the caller destroys it, so no entry in the list dangles.
    std::unique_ptr<QObject> watch(const QString& stateDirectory,
                                   std::function<void()> changed) override;

private:
    class Watch;
    // Type-erased weak reference to what the last look handed out.
    std::weak_ptr<const void> m_lastLook;
    QList<QPointer<Watch>> m_watches;
};

class FakeNubelCommandRunner final : public NubelCommandRunning {
public:
    // Answers synchronously from knownUnavailable, so a test can flip it between calls.
    bool isKnownUnavailable() const override { return knownUnavailable; }
    QCoro::Task<NubelCheckedUpdate> check() override;
    QCoro::Task<NubelExecutionReceipt> apply(QString planDigest,
                                             VarrowNubelNativeConsent consent) override;
    QCoro::Task<NubelAutomaticUpdatePreferences> automaticPreferences() override;
    // Carries the revision the caller last read along with the change.
    QCoro::Task<NubelAutomaticUpdatePreferences>
    configureAutomatic(qint64 expectedRevision,
                       NubelAutomaticUpdatePreferenceChange change) override;

    QList<RecordedCall> calls;
    Script<NubelCheckedUpdate> checkScript;
    Script<NubelExecutionReceipt> applyScript;
    Script<NubelAutomaticUpdatePreferences> automaticPreferencesScript;
    Script<NubelAutomaticUpdatePreferences> configureAutomaticScript;
    // A copy without the update tool.
    bool knownUnavailable = false;
};

} // namespace varrow::test
