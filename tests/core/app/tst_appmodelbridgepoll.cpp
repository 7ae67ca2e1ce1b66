/*
 * Drives VarrowAppModel's bridge poll, refreshControlRequests, through AppModelHarness fakes. It
 * checks how a pass is gated, how it registers or restores the device, and how it fetches control
 * requests, grants and emergency lists. It also checks how failures map onto control-channel
 * status, lifecycle, message and stored credentials. The Poll fixture builds a paired harness
 * whose bridge scripts answer every step with empty lists; each test then overrides one script
 * with a result, a queued answer, a failure or a gate before calling run(). Recorded bridge,
 * vault, notifier and authenticator calls let tests check which steps ran and in what order, while
 * later tests reach single steps such as identity creation, staleness marking and registration
 * with renewal through probe().
 */
#include "core/app/VarrowAppModel.h"
#include "core/credentials/CredentialStoreError.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/MarquenSession.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace varrow;
using namespace varrow::test;

namespace {

// The paired device identifier written by Poll; registration and session calls are expected to
// carry it, and tests that need a fresh identity check that the new id differs from it.
const QString deviceID = QStringLiteral("varrow-macos-paired");
// Expected status and message texts, compared verbatim against what the model publishes.
const QString keychainSentence =
    QStringLiteral("Unlock your login keyring, then retry Varrow account access.");
const QString revokedChannel = QStringLiteral("This computer’s Varrow device access was revoked.");
const QString revokedReason = QStringLiteral("The Varrow bridge revoked this signed-in device.");
const QString readyForNew =
    QStringLiteral("Varrow is ready for a new connection request from ChatGPT.");
const QString expiredPoll =
    QStringLiteral("Sign-in expired. Sign in again to receive Varrow connection requests.");

// Builds a request with the given id and kind, a ChatGPT client label and a fixed expiry; tests
// tell requests apart only by requestID.
IncomingControlRequest request(const QString& id,
                               ControlRequestKind kind = ControlRequestKind::connection)
{
    IncomingControlRequest result;
    result.requestID = id;
    result.kind = kind;
    result.clientLabel = QStringLiteral("ChatGPT");
    result.expiresAt = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    return result;
}

// Builds an active grant record identified only by id; tests check only how many grants the model
// holds.
CapabilityGrantRecord grant(const QString& id)
{
    CapabilityGrantRecord result;
    result.grantID = id;
    result.state = QStringLiteral("active");
    return result;
}

// Builds the session the fake authenticator returns on refresh; passing nullopt for refresh gives
// a renewal that comes back without a refresh token.
MarquenSession marquenSession(const QString& access, std::optional<QString> refresh)
{
    MarquenSession session;
    session.accessToken = access;
    session.refreshToken = std::move(refresh);
    return session;
}

// A signed-in harness whose bridge answers every poll step successfully with empty lists.
struct Poll {
    // Scripts are set before make() builds the model, while the lifecycle is set through probe()
    // afterwards and replaces the one the model starts with; the default is paired.
    explicit Poll(LifecycleState lifecycle = LifecycleState::paired())
    {
        h.useRunner(checkout);
        // Later checks rely on this leaving the device id in metadata and a device credential,
        // access token and refresh token in the vault.
        h.storePairedState(deviceID);
        h.bridge->registerDeviceScript.setStanding([] {});
        // Standing answers repeat for every call until a test replaces them, so any number of
        // passes succeed with empty lists.
        h.bridge->controlRequestsScript.setStanding([] { return QList<IncomingControlRequest>(); });
        h.bridge->capabilityGrantsScript.setStanding([] { return QList<CapabilityGrantRecord>(); });
        h.bridge->emergencyAuthorityRequestsScript.setStanding(
            [] { return QList<EmergencyAuthorityRequest>(); });
        h.bridge->emergencyAuthoritiesScript.setStanding(
            [] { return QList<EmergencyAuthority>(); });
        h.bridge->emergencyInvocationsScript.setStanding(
            [] { return QList<EmergencyInvocation>(); });
        h.bridge->revokeLocalPolicyActivationScript.setStanding([] {});
        h.make();
        h.probe().setLifecycle(lifecycle);
    }
    // Awaits one complete pass; the harness keeps its state between runs, which is how tests check
    // once-per-process registration, de-duplicated announcements and reused messages.
    void run() { test::await(h.model().refreshControlRequests()); }

    // Declared before h, so it is built first and destroyed after the harness that was handed it.
    RunnerCheckout checkout;
    AppModelHarness h;
};

} // namespace

// Each private slot is a Qt Test case; a slot ending in _data supplies rows, and Qt Test runs its
// namesake once per row with the values read by QFETCH.
class AppModelBridgePollTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void connectionOffDisablesAndDoesNothingElse();
    void lockedCredentialStoreDegrades();
    void secondPollWhileOneRunsDoesNothing();
    void signedOutNeedsSignInWithoutContact_data();
    void signedOutNeedsSignInWithoutContact();
    void errorLifecycleStillPolls();
    void firstPollRestoresAnApprovedDevice();
    void firstPollRegistersAnUnapprovedDevice();
    void pairedWithoutRegistrationRegistersAgain();
    void registrationOnlyOncePerProcess();
    void requestsAreAnnouncedOnce();
    void failingGrantsEmptyTheListSilently();
    void failingEmergencyRefreshOnlySetsTheMessage();
    void revokedDeviceLosesItsBinding();
    void unauthorizedAnswerExpiresTheSignIn();
    void otherFailuresDegradeWithTheirSentence();
    void aFailureThatLastsIsOneMessage();
    void newIdentityAfterASignOutIsRegisteredFirst();
    void notificationAuthorizationIsAskedOnce();

    void staleness_data();
    void staleness();
    void identityIsMadeOnceAndKept();
    void identitySaveFailureKeepsTheIdentifierInMemory();
    void registrationRenewsTheSignInOnce();
    void registrationWithoutAccessTokenRenewsFirst();
    void registrationFailuresOtherThanUnauthorizedAreNotRenewed_data();
    void registrationFailuresOtherThanUnauthorizedAreNotRenewed();
    void secondUnauthorizedRegistrationIsThrown();
    void renewalWithoutRefreshTokenKeepsTheTokens();
};

// With the connection switched off in metadata, the pass sets disabled, leaves the existing
// incoming request in place, makes no bridge call and asks for no notification authorization.
void AppModelBridgePollTest::connectionOffDisablesAndDoesNothingElse()
{
    Poll p;
    DeviceMetadata metadata = p.h.probe().metadata();
    metadata.gptConnectionEnabled = false;
    p.h.probe().setMetadata(metadata);
    p.h.probe().setIncomingControlRequests({request(QStringLiteral("kept"))});
    p.h.probe().setControlChannelStatus(ControlChannelStatus::ready());
    p.run();
    // A second run checks that the result is stable rather than a one-off of the first pass.
    p.run();
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::disabled());
    QCOMPARE(p.h.model().incomingControlRequests().size(), 1);
    QVERIFY(p.h.bridge->calls.isEmpty());
    QCOMPARE(p.h.notifier->authorizationRequests, 0);
}

// A store flagged as needing a credential-access retry degrades with the unlock sentence and ends
// the pass before any bridge call, with the refreshing flag cleared again.
void AppModelBridgePollTest::lockedCredentialStoreDegrades()
{
    Poll p;
    p.h.probe().setCredentialAccessNeedsRetry(true);
    p.run();
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::degraded(keychainSentence));
    QVERIFY(!p.h.probe().isRefreshingControlRequests());
    QVERIFY(p.h.bridge->calls.isEmpty());
}

// A pass held at its control-requests call keeps the refreshing flag set, and a second pass
// started meanwhile returns at once without a second control-requests call.
void AppModelBridgePollTest::secondPollWhileOneRunsDoesNothing()
{
    Poll p;
    // The gate blocks the fake's controlRequests answer until opened, so the first coroutine stays
    // suspended mid-pass.
    const auto gate = std::make_shared<Gate>();
    p.h.bridge->controlRequestsScript.holdCalls(gate);
    // The task is kept rather than awaited, so it stays in flight while the next calls run.
    QCoro::Task<void> first = p.h.model().refreshControlRequests();
    QVERIFY(p.h.probe().isRefreshingControlRequests());
    test::await(p.h.model().refreshControlRequests());
    QCOMPARE(p.h.bridge->controlRequestsScript.calls(), 1);

    // The gates before the guard still apply.
    DeviceMetadata metadata = p.h.probe().metadata();
    metadata.gptConnectionEnabled = false;
    p.h.probe().setMetadata(metadata);
    // Even with a pass in flight, this call still applies the connection-off check, which sits
    // ahead of the in-progress guard, and sets disabled.
    test::await(p.h.model().refreshControlRequests());
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::disabled());

    // Opening the gate lets the first pass finish; it made the only controlRequests call and
    // clears the refreshing flag when done.
    gate->open();
    test::await(std::move(first));
    QVERIFY(!p.h.probe().isRefreshingControlRequests());
    QCOMPARE(p.h.bridge->controlRequestsScript.calls(), 1);
}

// Both rows are lifecycles without a usable sign-in; the device identifier is also removed to show
// that the pass does not create one.
void AppModelBridgePollTest::signedOutNeedsSignInWithoutContact_data()
{
    QTest::addColumn<LifecycleState>("lifecycle");
    QTest::newRow("signed out") << LifecycleState::signedOut();
    QTest::newRow("signing in") << LifecycleState::signingIn();
}

// Without a sign-in the pass sets signInRequired and touches nothing else: no bridge client is
// built, the vault is not accessed and no device identifier is generated.
void AppModelBridgePollTest::signedOutNeedsSignInWithoutContact()
{
    QFETCH(LifecycleState, lifecycle);
    Poll p(lifecycle);
    DeviceMetadata metadata = p.h.probe().metadata();
    metadata.deviceID.reset();
    p.h.probe().setMetadata(metadata);
    // Cleared after construction, so only vault calls made by the pass are counted.
    p.h.vault->calls.clear();
    p.run();
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::signInRequired());
    QVERIFY(p.h.bridge->calls.isEmpty());
    QVERIFY(p.h.bridgeFactoryCalls.isEmpty());
    QVERIFY(!p.h.probe().metadata().deviceID);
    QVERIFY(p.h.vault->calls.isEmpty());
    QVERIFY(!p.h.probe().isRefreshingControlRequests());
}

// An error lifecycle does not block polling: the full pass runs and the status becomes ready,
// while the lifecycle keeps its error.
void AppModelBridgePollTest::errorLifecycleStillPolls()
{
    Poll p(LifecycleState::error(QStringLiteral("Something failed.")));
    p.run();
    // The order of a full pass for a paired device that this process has not yet registered.
    QCOMPARE(p.h.bridge->callNames(),
             QStringList({"registerDevice", "controlRequests", "capabilityGrants",
                          "emergencyAuthorityRequests", "emergencyAuthorities",
                          "emergencyInvocations"}));
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::ready());
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::error(QStringLiteral("Something failed.")));
}

// In awaitingConnection the pass first asks the bridge for a session with the device credential
// and id. On success it stores the session, moves to paired, marks the channel registered and goes
// straight to controlRequests without registerDevice.
void AppModelBridgePollTest::firstPollRestoresAnApprovedDevice()
{
    Poll p(LifecycleState::awaitingConnection());
    // The stored session is removed so the check below shows that the restored value was written
    // by the pass.
    p.h.vault->values.erase(CredentialKey::deviceSession);
    p.h.bridge->createDeviceSessionScript.setStanding([] {
        DeviceSession session;
        session.value = QStringLiteral("restored-session");
        session.deviceID = deviceID;
        session.expiresAt = QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
        return session;
    });
    p.run();
    QCOMPARE(p.h.bridge->callNames().mid(0, 2),
             QStringList({"createDeviceSession", "controlRequests"}));
    // The arguments are the device credential written by storePairedState and deviceID, in that
    // order.
    QCOMPARE(p.h.bridge->calls.first().arguments, QStringList({"device-credential", deviceID}));
    QCOMPARE(p.h.stored(CredentialKey::deviceSession), QStringLiteral("restored-session"));
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::paired());
    QVERIFY(p.h.probe().isControlChannelRegistered());
    QCOMPARE(p.h.model().message(),
             QStringLiteral("Restored this computer’s existing Varrow connection."));
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::ready());
}

// When session creation is refused as unauthorized, the pass falls back to registerDevice and
// carries on; the lifecycle stays awaitingConnection and no message is set.
void AppModelBridgePollTest::firstPollRegistersAnUnapprovedDevice()
{
    Poll p(LifecycleState::awaitingConnection());
    p.h.bridge->createDeviceSessionScript.setFailure(BridgeError::unauthorized());
    p.run();
    QCOMPARE(p.h.bridge->callNames().mid(0, 3),
             QStringList({"createDeviceSession", "registerDevice", "controlRequests"}));
    const RecordedCall registration = p.h.bridge->callsOf(QStringLiteral("registerDevice")).first();
    // Registration carries the access token, the device credential, the id, the harness host name,
    // the literal active_security and the signer's key id.
    QCOMPARE(registration.arguments,
             QStringList({"access-token", "device-credential", deviceID, "Test Host",
                          "active_security", p.h.signer->key.keyID}));
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::awaitingConnection());
    QVERIFY(p.h.probe().isControlChannelRegistered());
    QVERIFY(!p.h.model().message());
}

// A paired device not yet registered by this process registers directly and never tries
// createDeviceSession, unlike the awaitingConnection case.
void AppModelBridgePollTest::pairedWithoutRegistrationRegistersAgain()
{
    Poll p;
    p.run();
    QCOMPARE(p.h.bridge->callNames().mid(0, 2), QStringList({"registerDevice", "controlRequests"}));
    QVERIFY(p.h.bridge->callsOf(QStringLiteral("createDeviceSession")).isEmpty());
}

// Registration happens once per process across three passes, while every pass fetches requests and
// builds its own bridge client.
void AppModelBridgePollTest::registrationOnlyOncePerProcess()
{
    Poll p;
    p.run();
    p.run();
    p.run();
    QCOMPARE(p.h.bridge->registerDeviceScript.calls(), 1);
    QCOMPARE(p.h.bridge->controlRequestsScript.calls(), 3);
    // One client per poll, from the published configuration.
    QCOMPARE(p.h.bridgeFactoryCalls.size(), 3);
    // Bridge clients are built from the model's published configuration.
    QCOMPARE(p.h.bridgeFactoryCalls.first(), p.h.model().configuration());
}

// Ten passes returning the same two requests post one notification per request, in the bridge's
// order. Pending requests turn the status to approvalPending, and a successful pass records the
// harness clock as its time.
void AppModelBridgePollTest::requestsAreAnnouncedOnce()
{
    Poll p;
    p.h.bridge->controlRequestsScript.setStanding([] {
        return QList<IncomingControlRequest>{request(QStringLiteral("b")),
                                             request(QStringLiteral("a"))};
    });
    p.h.bridge->capabilityGrantsScript.setStanding(
        [] { return QList<CapabilityGrantRecord>{grant(QStringLiteral("g"))}; });
    for (int i = 0; i < 10; ++i) {
        p.run();
    }
    // Requests b then a give exactly varrow-control-b and varrow-control-a after ten passes, not
    // twenty posts.
    QCOMPARE(p.h.notifier->postedIdentifiers(),
             QStringList({"varrow-control-b", "varrow-control-a"}));
    QCOMPARE(p.h.model().incomingControlRequests().size(), 2);
    QCOMPARE(p.h.model().incomingControlRequests().first().requestID, QStringLiteral("b"));
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::approvalPending());
    QCOMPARE(p.h.model().capabilityGrants().size(), 1);
    QCOMPARE(p.h.probe().lastSuccessfulControlChannelPoll(), p.h.currentTime);

    // A request that leaves and comes back is not announced again.
    p.h.bridge->controlRequestsScript.enqueue([] { return QList<IncomingControlRequest>(); });
    // enqueue places one answer ahead of the standing one, so only this pass sees an empty list
    // and the next sees b and a again.
    p.run();
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::ready());
    p.run();
    // Still two posts: announced ids are remembered even after they leave the list.
    QCOMPARE(p.h.notifier->posted.size(), 2);
}

// A failed grants step after a successful requests step clears the grant list, still sets
// approvalPending from the fetched request and publishes no message.
void AppModelBridgePollTest::failingGrantsEmptyTheListSilently()
{
    Poll p;
    // The single queued answer gives one grant to the first pass only; the failure set below
    // answers later passes.
    p.h.bridge->capabilityGrantsScript.enqueue(
        [] { return QList<CapabilityGrantRecord>{grant(QStringLiteral("g"))}; });
    p.run();
    QCOMPARE(p.h.model().capabilityGrants().size(), 1);
    p.h.bridge->capabilityGrantsScript.setFailure(BridgeError::invalidResponse());
    p.h.bridge->controlRequestsScript.setStanding(
        [] { return QList<IncomingControlRequest>{request(QStringLiteral("r"))}; });
    p.run();
    QVERIFY(p.h.model().capabilityGrants().isEmpty());
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::approvalPending());
    QVERIFY(!p.h.model().message());
}

// A failed emergency-authorities step sets a message made of a fixed prefix and the error's own
// text, but leaves status, lifecycle and registration as a successful pass would.
void AppModelBridgePollTest::failingEmergencyRefreshOnlySetsTheMessage()
{
    Poll p;
    p.h.bridge->emergencyAuthoritiesScript.setFailure(
        BridgeError::rejectedService(QStringLiteral("E_BUSY"), QStringLiteral("Busy.")));
    p.run();
    const QString sentence =
        BridgeError::rejectedService(QStringLiteral("E_BUSY"), QStringLiteral("Busy.")).text();
    QCOMPARE(p.h.model().message(),
             QStringLiteral("Emergency-response status could not be refreshed. ") + sentence);
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::ready());
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::paired());
    QVERIFY(p.h.probe().isControlChannelRegistered());
}

// A revoked answer to controlRequests revokes the local policy activation at the bridge once and
// clears the authority token, receipt, policy status, device credential, session, emergency
// private key and stored device id. The access token survives, the lifecycle becomes revoked and
// the incoming request list is left as it was.
void AppModelBridgePollTest::revokedDeviceLosesItsBinding()
{
    Poll p;
    p.h.vault->values[CredentialKey::emergencyAuthorityPrivateKey] = QStringLiteral("key");
    // The first field, authority-1, is the one expected in the revoke call along with the device
    // credential and the revoked reason.
    p.h.probe().setLocalPolicyAuthorityToken(VarrowAppModel::LocalPolicyAuthorityToken{
        QStringLiteral("authority-1"), QStringLiteral("runner-session"), QStringLiteral("token")});
    p.h.probe().setLocalPolicyActivationReceipt(LocalExecutionPolicyActivationReceipt{});
    p.h.probe().setIncomingControlRequests({request(QStringLiteral("kept"))});
    p.h.bridge->controlRequestsScript.setFailure(BridgeError::revoked());
    p.run();

    // The status takes the revocation sentence while no message is published, unlike the other
    // failures, which repeat their sentence as the message.
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::degraded(revokedChannel));
    const auto revocations = p.h.bridge->callsOf(QStringLiteral("revokeLocalPolicyActivation"));
    QCOMPARE(revocations.size(), 1);
    QCOMPARE(revocations.first().arguments,
             QStringList({"device-credential", "authority-1", revokedReason}));
    QVERIFY(!p.h.probe().localPolicyAuthorityToken());
    QVERIFY(!p.h.model().localPolicyActivationReceipt());
    QVERIFY(!p.h.model().localExecutionPolicyStatus());
    QVERIFY(!p.h.stored(CredentialKey::deviceCredential));
    QVERIFY(!p.h.stored(CredentialKey::deviceSession));
    QVERIFY(!p.h.stored(CredentialKey::emergencyAuthorityPrivateKey));
    QVERIFY(p.h.stored(CredentialKey::marquenAccessToken));
    QVERIFY(!p.h.metadataStore->stored->deviceID);
    QCOMPARE(p.h.model().lifecycle(),
             LifecycleState::revoked(QStringLiteral("The bridge revoked this device.")));
    QVERIFY(!p.h.model().message());
    QCOMPARE(p.h.model().incomingControlRequests().size(), 1);

    // The next poll leaves the revocation and registers a new identity before using it.
    p.h.bridge->controlRequestsScript.setStanding([] { return QList<IncomingControlRequest>(); });
    // Session creation is refused so the pass must register the new identity; the lifecycle then
    // carries the ready-for-new text.
    p.h.bridge->createDeviceSessionScript.setFailure(BridgeError::unauthorized());
    // Clearing the recorded calls keeps the revocation pass out of the order checked below.
    p.h.bridge->calls.clear();
    p.run();
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::awaitingConnection(readyForNew));
    QCOMPARE(p.h.bridge->callNames().mid(0, 3),
             QStringList({"createDeviceSession", "registerDevice", "controlRequests"}));
    // createDeviceSession takes the credential and then the id, so index 1 is the newly generated
    // device id.
    const QString newID = p.h.bridge->calls.first().arguments.at(1);
    QVERIFY(newID.startsWith(QStringLiteral("varrow-macos-")));
    QVERIFY(newID != deviceID);
}

// An unauthorized answer to controlRequests counts as an expired sign-in: signInRequired,
// signedOut, the expired message, incoming requests cleared, registration forgotten and the access
// token removed. The device credential and id are kept.
void AppModelBridgePollTest::unauthorizedAnswerExpiresTheSignIn()
{
    Poll p;
    // A first successful pass marks the channel registered, so the later check shows that the
    // failure clears it.
    p.run();
    p.h.probe().setIncomingControlRequests({request(QStringLiteral("r"))});
    p.h.bridge->controlRequestsScript.setFailure(BridgeError::unauthorized());
    p.run();
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::signInRequired());
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::signedOut());
    QCOMPARE(p.h.model().message(), expiredPoll);
    QVERIFY(p.h.model().incomingControlRequests().isEmpty());
    QVERIFY(!p.h.probe().isControlChannelRegistered());
    QVERIFY(!p.h.stored(CredentialKey::marquenAccessToken));
    QCOMPARE(p.h.stored(CredentialKey::deviceCredential), QStringLiteral("device-credential"));
    QCOMPARE(p.h.probe().metadata().deviceID, std::optional<QString>(deviceID));
}

// Other bridge errors degrade the status with the error's sentence, repeat it as the message, keep
// the incoming requests and stop the pass at the failing step.
void AppModelBridgePollTest::otherFailuresDegradeWithTheirSentence()
{
    Poll p;
    p.h.probe().setIncomingControlRequests({request(QStringLiteral("kept"))});
    p.h.bridge->controlRequestsScript.setFailure(BridgeError::invalidResponse());
    p.run();
    const QString text = QStringLiteral("The service returned an invalid response.");
    QCOMPARE(p.h.model().controlChannelStatus(), ControlChannelStatus::degraded(text));
    QCOMPARE(p.h.model().message(), text);
    QCOMPARE(p.h.model().incomingControlRequests().size(), 1);
    // Nothing after the failed step ran.
    QVERIFY(p.h.bridge->callsOf(QStringLiteral("capabilityGrants")).isEmpty());

    // A failure without a sentence of its own.
    Poll q;
    // Registration throws a plain std::runtime_error rather than a BridgeError; it maps to the
    // generic sentence and leaves the channel unregistered.
    q.h.bridge->registerDeviceScript.setStanding([] { throw std::runtime_error("opaque"); });
    q.run();
    const QString generic = QStringLiteral("The requested operation could not be completed.");
    QCOMPARE(q.h.model().controlChannelStatus(), ControlChannelStatus::degraded(generic));
    QCOMPARE(q.h.model().message(), generic);
    QVERIFY(!q.h.probe().isControlChannelRegistered());
}

// Every poll pass meets a failure that lasts: it is one message, which a user who dismissed it
// does not get back every five seconds; a different failure is a new one.
void AppModelBridgePollTest::aFailureThatLastsIsOneMessage()
{
    // messagePublication counts published messages: with the failure published as N, two more
    // identical failures leave it at N, and a transport failure makes it N+1.
    Poll p;
    p.h.bridge->controlRequestsScript.setFailure(BridgeError::invalidResponse());
    p.run();
    const quint64 first = p.h.model().messagePublication();
    QVERIFY(p.h.model().messageIsFailure());
    p.run();
    p.run();
    QCOMPARE(p.h.model().messagePublication(), first);
    p.h.bridge->controlRequestsScript.setFailure(BridgeError::transport(QStringLiteral("down")));
    p.run();
    QCOMPARE(p.h.model().messagePublication(), first + 1);
    QCOMPARE(p.h.model().message(), BridgeError::transport(QStringLiteral("down")).text());
}

// After a sign-out and a new sign-in, the first pass registers a newly generated identity before
// polling, and controlRequests then uses the new credential.
void AppModelBridgePollTest::newIdentityAfterASignOutIsRegisteredFirst()
{
    Poll p;
    p.run();
    QVERIFY(p.h.probe().isControlChannelRegistered());
    test::await(p.h.model().signOut());
    // A new sign-in.
    p.h.vault->values[CredentialKey::marquenAccessToken] = QStringLiteral("new-token");
    p.h.probe().setLifecycle(LifecycleState::paired());
    p.h.bridge->calls.clear();
    p.run();
    QCOMPARE(p.h.bridge->callNames().mid(0, 2), QStringList({"registerDevice", "controlRequests"}));
    const RecordedCall registration = p.h.bridge->calls.first();
    QVERIFY(registration.arguments.at(2) != deviceID);
    // Argument 1 is the credential and argument 2 the id; 43 is the same credential length checked
    // in identityIsMadeOnceAndKept.
    QCOMPARE(registration.arguments.at(1).size(), 43);
    QCOMPARE(p.h.bridge->calls.at(1).arguments.first(), registration.arguments.at(1));
}

// Notification authorization is requested on the first pass only, and the probe's flag records
// that it was asked.
void AppModelBridgePollTest::notificationAuthorizationIsAskedOnce()
{
    Poll p;
    p.run();
    p.run();
    QCOMPARE(p.h.notifier->authorizationRequests, 1);
    QVERIFY(p.h.probe().hasRequestedNotificationAuthorization());
}

// Ready becomes checking when there has been no good poll or the age reaches 20000 ms, and stays
// ready at 19900 ms. approvalPending after an hour and degraded with no good poll are left
// unchanged.
void AppModelBridgePollTest::staleness_data()
{
    QTest::addColumn<ControlChannelStatus>("status");
    QTest::addColumn<int>("ageMilliseconds"); // -1: no good poll yet
    QTest::addColumn<ControlChannelStatus>("result");
    QTest::newRow("ready, never") << ControlChannelStatus::ready() << -1
                                  << ControlChannelStatus::checking();
    QTest::newRow("ready, exactly the interval")
        << ControlChannelStatus::ready() << 20000 << ControlChannelStatus::checking();
    QTest::newRow("ready, just fresh")
        << ControlChannelStatus::ready() << 19900 << ControlChannelStatus::ready();
    QTest::newRow("pending, an hour") << ControlChannelStatus::approvalPending() << 3600000
                                      << ControlChannelStatus::approvalPending();
    QTest::newRow("degraded, never") << ControlChannelStatus::degraded(QStringLiteral("x")) << -1
                                     << ControlChannelStatus::degraded(QStringLiteral("x"));
}

// A bare harness without the Poll setup; a negative age leaves the last-successful-poll time
// unset.
void AppModelBridgePollTest::staleness()
{
    QFETCH(ControlChannelStatus, status);
    QFETCH(int, ageMilliseconds);
    QFETCH(ControlChannelStatus, result);
    AppModelHarness h;
    h.make();
    h.probe().setControlChannelStatus(status);
    if (ageMilliseconds >= 0) {
        // The poll time is set ageMilliseconds before the harness clock, and that same clock value
        // is passed below, so the age seen is exactly that amount.
        h.probe().setLastSuccessfulControlChannelPoll(h.currentTime.addMSecs(-ageMilliseconds));
    }
    h.probe().markControlChannelCheckingIfStale(h.currentTime);
    QCOMPARE(h.model().controlChannelStatus(), result);
}

// With an empty stored id and an empty credential, ensureDeviceIdentity generates both and
// persists the id to metadata and the credential to the vault. A second call returns the same
// identity after one credential read and no metadata save.
void AppModelBridgePollTest::identityIsMadeOnceAndKept()
{
    AppModelHarness h;
    DeviceMetadata metadata = h.metadataStore->load();
    metadata.deviceID = QString();
    h.metadataStore->stored = metadata;
    h.vault->values[CredentialKey::deviceCredential] = QString();
    h.make();
    const VarrowAppModel::DeviceIdentity identity = h.probe().ensureDeviceIdentity();
    // The id is varrow-macos- followed by a lowercase version-4 UUID layout: 13 prefix characters
    // plus 32 hex digits and 4 dashes give the 49 checked below.
    static const QRegularExpression pattern(
        QStringLiteral("\\Avarrow-macos-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                       "[0-9a-f]{12}\\z"));
    QVERIFY(pattern.match(identity.deviceID).hasMatch());
    QCOMPARE(identity.deviceID.size(), 49);
    QCOMPARE(h.metadataStore->stored->deviceID, std::optional<QString>(identity.deviceID));
    QCOMPARE(identity.credential.size(), 43);
    QCOMPARE(h.stored(CredentialKey::deviceCredential), identity.credential);

    const int saves = h.metadataStore->saves;
    h.vault->calls.clear();
    // The second call reads the credential back instead of generating a new one.
    QCOMPARE(h.probe().ensureDeviceIdentity(), identity);
    QCOMPARE(h.metadataStore->saves, saves);
    QCOMPARE(h.vault->callNames(), QStringList({"read:deviceCredential"}));
}

// When the metadata save fails the call throws, but the generated id stays in the model's metadata
// and the next call reuses it without saving again.
void AppModelBridgePollTest::identitySaveFailureKeepsTheIdentifierInMemory()
{
    AppModelHarness h;
    h.make();
    h.metadataStore->failSave = true;
    QVERIFY_THROWS_EXCEPTION(PosixError, h.probe().ensureDeviceIdentity());
    const std::optional<QString> made = h.probe().metadata().deviceID;
    QVERIFY(made);
    const int saves = h.metadataStore->saves;
    QCOMPARE(h.probe().ensureDeviceIdentity().deviceID, *made);
    QCOMPARE(h.metadataStore->saves, saves);

    // A failed credential write forgets the generated credential.
    h.vault->failNext(QStringLiteral("write"), CredentialKey::deviceCredential,
                      CredentialStoreError::protectedStorageUnavailable());
    // Erasing the credential makes ensureDeviceIdentity generate and write a new one, which the
    // scheduled write failure then hits; the vault must end with nothing under that key.
    h.vault->values.erase(CredentialKey::deviceCredential);
    QVERIFY_THROWS_EXCEPTION(CredentialStoreError, h.probe().ensureDeviceIdentity());
    QVERIFY(!h.stored(CredentialKey::deviceCredential));
}

// An unauthorized registration triggers one renewal with the stored refresh token, then one retry
// with the renewed access token. The renewal writes both tokens to the vault in a single apply,
// and the signer sees both registrations.
void AppModelBridgePollTest::registrationRenewsTheSignInOnce()
{
    // The atomic vault records batched writes as one apply call, which the filter below looks for.
    AppModelHarness h(AppModelHarness::VaultKind::atomic);
    h.storePairedState(deviceID);
    // The queued failure hits only the first registration; the standing success answers the retry.
    h.bridge->registerDeviceScript.enqueueFailure(BridgeError::unauthorized());
    h.bridge->registerDeviceScript.setStanding([] {});
    h.authenticator->refreshScript.setStanding(
        [] { return marquenSession(QStringLiteral("renewed"), QStringLiteral("refresh-2")); });
    h.make();
    h.vault->calls.clear();
    test::await(h.probe().registerControlChannel(h.bridge, {deviceID, QStringLiteral("cred")}));
    const auto registrations = h.bridge->callsOf(QStringLiteral("registerDevice"));
    QCOMPARE(registrations.size(), 2);
    QCOMPARE(registrations.at(0).arguments.at(0), QStringLiteral("access-token"));
    QCOMPARE(registrations.at(1).arguments.at(0), QStringLiteral("renewed"));
    QCOMPARE(h.authenticator->calls.size(), 1);
    QCOMPARE(h.authenticator->calls.first().arguments, QStringList({"refresh-token"}));
    QCOMPARE(h.vault->callNames().filter(QStringLiteral("apply")),
             QStringList({"apply:write marquenRefreshToken,write marquenAccessToken"}));
    QCOMPARE(h.stored(CredentialKey::marquenAccessToken), QStringLiteral("renewed"));
    QCOMPARE(h.stored(CredentialKey::marquenRefreshToken), QStringLiteral("refresh-2"));
    QCOMPARE(h.signer->registrations, 2);
}

// With no access token stored, registration renews first and then registers once, with the renewed
// token.
void AppModelBridgePollTest::registrationWithoutAccessTokenRenewsFirst()
{
    AppModelHarness h;
    h.storePairedState(deviceID);
    h.vault->values.erase(CredentialKey::marquenAccessToken);
    h.bridge->registerDeviceScript.setStanding([] {});
    h.authenticator->refreshScript.setStanding(
        [] { return marquenSession(QStringLiteral("renewed"), QStringLiteral("refresh-2")); });
    h.make();
    test::await(h.probe().registerControlChannel(h.bridge, {deviceID, QStringLiteral("cred")}));
    QCOMPARE(h.bridge->registerDeviceScript.calls(), 1);
    QCOMPARE(h.bridge->calls.first().arguments.at(0), QStringLiteral("renewed"));
}

void AppModelBridgePollTest::registrationFailuresOtherThanUnauthorizedAreNotRenewed_data()
{
    QTest::addColumn<bool>("revoked");
    QTest::newRow("service code") << false;
    QTest::newRow("revoked") << true;
}

// Only unauthorized triggers renewal: a service rejection or a revocation is rethrown unchanged
// after one attempt, with no authenticator call.
void AppModelBridgePollTest::registrationFailuresOtherThanUnauthorizedAreNotRenewed()
{
    QFETCH(bool, revoked);
    const BridgeError error =
        revoked ? BridgeError::revoked()
                : BridgeError::rejectedService(QStringLiteral("E_X"), QStringLiteral("No."));
    AppModelHarness h;
    h.storePairedState(deviceID);
    h.bridge->registerDeviceScript.setFailure(error);
    h.make();
    try {
        test::await(h.probe().registerControlChannel(h.bridge, {deviceID, QStringLiteral("c")}));
        QFAIL("no error");
    } catch (const BridgeError& thrown) {
        QCOMPARE(thrown, error);
    }
    QCOMPARE(h.bridge->registerDeviceScript.calls(), 1);
    QVERIFY(h.authenticator->calls.isEmpty());
}

// In a full pass, an unauthorized retry after renewal is not renewed again: two registrations, one
// refresh, and the pass ends as an expired sign-in.
void AppModelBridgePollTest::secondUnauthorizedRegistrationIsThrown()
{
    Poll p;
    p.h.bridge->registerDeviceScript.setFailure(BridgeError::unauthorized());
    p.h.authenticator->refreshScript.setStanding(
        [] { return marquenSession(QStringLiteral("renewed"), QStringLiteral("refresh-2")); });
    p.run();
    QCOMPARE(p.h.bridge->registerDeviceScript.calls(), 2);
    QCOMPARE(p.h.authenticator->refreshScript.calls(), 1);
    QCOMPARE(p.h.model().message(), expiredPoll);
    QCOMPARE(p.h.model().lifecycle(), LifecycleState::signedOut());
}

// A renewal that returns no refresh token is rejected as an invalid response; both stored tokens
// stay as they were and registration is not retried.
void AppModelBridgePollTest::renewalWithoutRefreshTokenKeepsTheTokens()
{
    AppModelHarness h;
    h.storePairedState(deviceID);
    h.bridge->registerDeviceScript.setFailure(BridgeError::unauthorized());
    h.authenticator->refreshScript.setStanding(
        [] { return marquenSession(QStringLiteral("renewed"), std::nullopt); });
    h.make();
    try {
        test::await(h.probe().registerControlChannel(h.bridge, {deviceID, QStringLiteral("c")}));
        QFAIL("no error");
    } catch (const BridgeError& thrown) {
        QCOMPARE(thrown, BridgeError::invalidResponse());
    }
    QCOMPARE(h.stored(CredentialKey::marquenAccessToken), QStringLiteral("access-token"));
    QCOMPARE(h.stored(CredentialKey::marquenRefreshToken), QStringLiteral("refresh-token"));
    QCOMPARE(h.bridge->registerDeviceScript.calls(), 1);
}

// Runs the tests without a GUI application object; the moc include supplies the meta-object code
// for the Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(AppModelBridgePollTest)
#include "tst_appmodelbridgepoll.moc"
