/*
 * Tests how VarrowAppModel answers control requests (respond) and revokes grants
 * (revokeCapabilityGrant), using the harness's scripted bridge, vault and stores. Answers sets up
 * a signed-in computer that is awaiting a connection. Its offer lists the answered request first
 * and gives every bridge answer call one standing reply. Its answer awaits respond with optional
 * grant options. The groups cover refusals, failures before the bridge accepts, approved
 * connections, approved grants, delegated approvals and revocation. Table rows use a Change lambda
 * to break one field of the request or the reply. Once the bridge accepts, the request leaves the
 * list whether or not the reply passes the model's checks.
 */
#include "core/app/VarrowAppModel.h"
#include "core/credentials/CredentialStoreError.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/ControlRequestResponse.h"
#include "core/runner/RunnerSupervisor.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace varrow;
using namespace varrow::test;

namespace {

const QString deviceID = QStringLiteral("varrow-macos-paired");
// These sentences must match the model's messages word for word. invalidResponse is the message
// for any reply that fails a check.
const QString invalidResponse = QStringLiteral("The service returned an invalid response.");
const QString signInExpired =
    QStringLiteral("Sign-in expired. Sign in again before connecting this computer.");
const QString denied = QStringLiteral("Request denied for every device on this account.");
const QString dismissed = QStringLiteral(
    "Request dismissed on this computer. Another signed-in computer may still approve it.");
const QString grantRevoked = QStringLiteral(
    "Permission revoked. Varrow will ask again before it uses that security-check category.");
// The fixed reason the model sends with a revocation, checked among the recorded arguments in
// revokingAGrant.
const QString revocationReason = QStringLiteral("Revoked by the user from Varrow on this Mac.");

IncomingControlRequest request(const QString& id, ControlRequestKind kind)
{
    // Builds a request that expires ten minutes from now. A grant request asks for three scopes on
    // conn-1. A delegated approval request binds a target, this device as approver, an action, a
    // subject and two 64-character digests, with a 300 s lifetime. A connection request carries
    // neither.
    IncomingControlRequest result;
    result.requestID = id;
    result.kind = kind;
    result.clientLabel = QStringLiteral("ChatGPT");
    result.expiresAt = QDateTime::currentDateTimeUtc().addSecs(600);
    if (kind == ControlRequestKind::capabilityGrant) {
        RequestedCapabilityGrant grant;
        grant.connectionID = QStringLiteral("conn-1");
        grant.scopes = {QStringLiteral("files.read"), QStringLiteral("process.list"),
                        QStringLiteral("network.scan")};
        result.requestedGrant = grant;
    }
    if (kind == ControlRequestKind::delegatedApproval) {
        RequestedDelegatedApproval approval;
        approval.targetDeviceID = QStringLiteral("varrow-macos-target");
        approval.approverDeviceID = deviceID;
        approval.action = QStringLiteral("remote_session");
        approval.subjectID = QStringLiteral("session-42");
        approval.requestDigest = QString(64, QLatin1Char('a'));
        approval.parametersDigest = QString(64, QLatin1Char('b'));
        approval.approvalTTLSeconds = 300;
        result.requestedDelegatedApproval = approval;
    }
    return result;
}

// A grant on conn-1 for this device. The default "active" is the state revokeCapabilityGrant acts
// on; "expired", "revoked" and "Active" make it return without a call.
CapabilityGrantRecord grantRecord(const QString& id,
                                  const QString& state = QStringLiteral("active"))
{
    CapabilityGrantRecord record;
    record.grantID = id;
    record.connectionID = QStringLiteral("conn-1");
    record.deviceID = deviceID;
    record.state = state;
    return record;
}

// The reply of an accepted answer that passes every check of an approval of `answered`.
ControlRequestResponse approvedReply(const IncomingControlRequest& answered, const QDateTime& now)
{
    // Connection and grant replies carry a session for deviceID that expires 900 s after now. The
    // grant receipt echoes the requested scopes with oneHour and grantWindow and expires 3600 s
    // after now, matching the options the grant tests pass. A delegated approval reply has no
    // session, copies every binding field from the request and expires 300 s after now.
    ControlRequestResponse reply;
    reply.request = answered;
    reply.request.state = ControlRequestState::approved;
    switch (answered.kind) {
    case ControlRequestKind::connection: {
        reply.deviceSession = QStringLiteral("connection-session");
        reply.deviceID = deviceID;
        reply.expiresAt = now.addSecs(900);
        ConnectionReceipt receipt;
        receipt.connectionID = QStringLiteral("conn-1");
        receipt.deviceID = deviceID;
        receipt.establishedAt = now;
        reply.connection = receipt;
        break;
    }
    case ControlRequestKind::capabilityGrant: {
        reply.deviceSession = QStringLiteral("grant-session");
        reply.deviceID = deviceID;
        reply.expiresAt = now.addSecs(900);
        CapabilityGrantReceipt receipt;
        receipt.grantID = QStringLiteral("grant-1");
        receipt.connectionID = QStringLiteral("conn-1");
        receipt.deviceID = deviceID;
        // Copying the scopes keeps the receipt equal to the request, so each table row can then
        // drop, add, reorder or repeat one scope.
        receipt.scopes = answered.requestedGrant->scopes;
        receipt.duration = CapabilityGrantDuration::oneHour;
        receipt.actionConsentCadence = CapabilityGrantActionConsentCadence::grantWindow;
        receipt.issuedAt = now;
        receipt.expiresAt = now.addSecs(3600);
        reply.grant = receipt;
        break;
    }
    case ControlRequestKind::delegatedApproval: {
        const RequestedDelegatedApproval& requested = *answered.requestedDelegatedApproval;
        DelegatedApprovalReceipt receipt;
        receipt.approvalID = QStringLiteral("approval-1");
        receipt.requestID = answered.requestID;
        receipt.targetDeviceID = requested.targetDeviceID;
        receipt.approverDeviceID = deviceID;
        receipt.action = requested.action;
        receipt.subjectID = requested.subjectID;
        receipt.requestDigest = requested.requestDigest;
        receipt.parametersDigest = requested.parametersDigest;
        receipt.capabilityID = requested.capabilityID;
        receipt.state = QStringLiteral("active");
        receipt.issuedAt = now;
        receipt.expiresAt = now.addSecs(300);
        receipt.receiptDigest = QString(64, QLatin1Char('c'));
        reply.delegatedApproval = receipt;
        break;
    }
    }
    return reply;
}

// Changes the request the user answers and the reply the bridge gives before the answer.
using Change = std::function<void(IncomingControlRequest&, ControlRequestResponse&)>;

// A signed-in Mac awaiting a connection, with a runner checkout, requests listed and a bridge that
// accepts the answer with `reply`.
struct Answers {
    // The fixture names the runner script the checkout provides. The paired state is stored before
    // make(), and the lifecycle is then set back to awaitingConnection. The stored session that
    // tests expect unchanged reads back as "device-session", and the credential recorded in bridge
    // calls is "device-credential".
    explicit Answers(const QString& fixture = QStringLiteral("record-launch.mjs"))
        : checkout(fixture)
    {
        h.useRunner(checkout);
        h.storePairedState(deviceID);
        h.currentTime = QDateTime::currentDateTimeUtc();
        h.make();
        h.probe().setLifecycle(LifecycleState::awaitingConnection());
    }

    // Lists `answered` (and `others` after it) and scripts the reply to it.
    void offer(const IncomingControlRequest& answered, const ControlRequestResponse& reply,
               QList<IncomingControlRequest> others = {})
    {
        // The answered request goes first. When others already holds it, as in
        // denialsAndDismissals, the list carries two copies.
        others.prepend(answered);
        h.probe().setIncomingControlRequests(others);
        // A standing reply answers every respondToControlRequest call, not just the first.
        h.bridge->respondToControlRequestScript.setStanding([reply] { return reply; });
    }

    void answer(const IncomingControlRequest& answered, ControlRequestDecision decision,
                std::optional<CapabilityGrantDuration> duration = std::nullopt,
                std::optional<qint64> ttl = std::nullopt,
                std::optional<CapabilityGrantActionConsentCadence> cadence = std::nullopt)
    {
        // Awaits the whole answer, so every check after it sees the model settled.
        test::await(h.model().respond(answered, decision, duration, ttl, cadence));
    }

    // Request IDs in list order, used to see which requests an answer removed.
    QStringList listedIDs()
    {
        QStringList ids;
        for (const IncomingControlRequest& r : h.model().incomingControlRequests()) {
            ids.append(r.requestID);
        }
        return ids;
    }

    RunnerCheckout checkout;
    AppModelHarness h;
};

// The arguments RecordedCall holds for respondToControlRequest: credential, request ID, decision,
// duration, ttl and cadence. Each option is "-" when it was not sent.
QStringList arguments(const QString& requestID, const QString& decision,
                      const QString& duration = QStringLiteral("-"),
                      const QString& ttl = QStringLiteral("-"),
                      const QString& cadence = QStringLiteral("-"))
{
    return {QStringLiteral("device-credential"), requestID, decision, duration, ttl, cadence};
}

} // namespace

// Registered so these types can be data columns and be read back by QFETCH.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(ControlRequestKind)
Q_DECLARE_METATYPE(ControlRequestDecision)
Q_DECLARE_METATYPE(CapabilityGrantDuration)
Q_DECLARE_METATYPE(std::optional<CapabilityGrantDuration>)
Q_DECLARE_METATYPE(std::optional<CapabilityGrantActionConsentCadence>)
Q_DECLARE_METATYPE(std::optional<BridgeError>)

class AppModelAnswersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unlistedRequestIsNotAnswered();
    void denialsAndDismissals_data();
    void denialsAndDismissals();
    void answerIsWorkingUntilTheBridgeReplies();
    void failuresBeforeAcceptanceKeepTheRequest_data();
    void failuresBeforeAcceptanceKeepTheRequest();
    void revokedDeviceDuringAnAnswer();

    void approvedConnectionPairsAndRestartsTheRunner();
    void approvedConnectionKeepsAnotherLifecycle();
    void approvedConnectionWhoseLaunchFails();
    void approvedConnectionReplacesASlowRunner();
    void connectionReplyChecks_data();
    void connectionReplyChecks();
    void connectionStoreFailures();

    void approvedGrantPassesTheOptionsAndRereadsGrants();
    void grantSentences_data();
    void grantSentences();
    void grantReceiptChecks_data();
    void grantReceiptChecks();
    void failedGrantRereadKeepsTheList();

    void approvedDelegatedApproval();
    void delegatedApprovalChecks_data();
    void delegatedApprovalChecks();
    void actionLabels_data();
    void actionLabels();

    void revokingAGrant();
    void revokingOnlyActiveGrants_data();
    void revokingOnlyActiveGrants();
    void revocationFailures_data();
    void revocationFailures();
};

// A request that is not in the list is dropped before anything else happens. No bridge call is
// made, no client is built, no changed signal fires and no message appears, and the listed request
// stays.
void AppModelAnswersTest::unlistedRequestIsNotAnswered()
{
    Answers a;
    const IncomingControlRequest listed =
        request(QStringLiteral("listed"), ControlRequestKind::connection);
    a.h.probe().setIncomingControlRequests({listed});
    QSignalSpy changes(&a.h.model(), &VarrowAppModel::changed);
    a.answer(request(QStringLiteral("gone"), ControlRequestKind::connection),
             ControlRequestDecision::approve);
    QVERIFY(a.h.bridge->calls.isEmpty());
    QVERIFY(a.h.bridgeFactoryCalls.isEmpty());
    QCOMPARE(changes.count(), 0);
    QVERIFY(!a.h.model().message());
    QCOMPARE(a.listedIDs(), QStringList({"listed"}));
}

// Covers deny and dismiss on each request kind. Each refusal has its own sentence, and "others
// waiting" decides the channel status.
void AppModelAnswersTest::denialsAndDismissals_data()
{
    QTest::addColumn<ControlRequestKind>("kind");
    QTest::addColumn<ControlRequestDecision>("decision");
    QTest::addColumn<bool>("othersWaiting");
    QTest::addColumn<QString>("message");
    QTest::newRow("grant denied, others waiting")
        << ControlRequestKind::capabilityGrant << ControlRequestDecision::deny << true << denied;
    QTest::newRow("grant dismissed") << ControlRequestKind::capabilityGrant
                                     << ControlRequestDecision::dismiss << false << dismissed;
    QTest::newRow("connection denied")
        << ControlRequestKind::connection << ControlRequestDecision::deny << false << denied;
    QTest::newRow("delegated approval dismissed, others waiting")
        << ControlRequestKind::delegatedApproval << ControlRequestDecision::dismiss << true
        << dismissed;
}

void AppModelAnswersTest::denialsAndDismissals()
{
    QFETCH(ControlRequestKind, kind);
    QFETCH(ControlRequestDecision, decision);
    QFETCH(bool, othersWaiting);
    QFETCH(QString, message);
    Answers a;
    const IncomingControlRequest answered = request(QStringLiteral("req-1"), kind);
    // The reply of a refusal is not checked: an empty one is accepted.
    ControlRequestResponse reply;
    // A refusal's reply only echoes the request. Nothing else in it is needed.
    reply.request = answered;
    QList<IncomingControlRequest> others;
    // req-1 appears twice once offer prepends it. Both copies go, leaving req-2 and req-3 in their
    // order.
    if (othersWaiting) {
        others = {request(QStringLiteral("req-2"), ControlRequestKind::connection),
                  request(QStringLiteral("req-1"), kind),
                  request(QStringLiteral("req-3"), ControlRequestKind::connection)};
    }
    a.offer(answered, reply, others);
    // The status starts as checking so the answer's effect shows: approvalPending while other
    // requests wait, ready when none are left.
    a.h.probe().setControlChannelStatus(ControlChannelStatus::checking());
    // Clearing the recorded vault calls isolates the answer's own: one credential read, and no
    // session write for a refusal.
    a.h.vault->calls.clear();
    // Grant options are passed, but only the approval of a grant sends them.
    a.answer(answered, decision, CapabilityGrantDuration::oneHour, 3600,
             CapabilityGrantActionConsentCadence::grantWindow);

    // The decision is sent as rawValue(decision). Duration, ttl and cadence stay "-" even though
    // all three were given.
    QCOMPARE(a.h.bridge->calls,
             QList<RecordedCall>({{QStringLiteral("respondToControlRequest"),
                                   arguments(QStringLiteral("req-1"), rawValue(decision))}}));
    QCOMPARE(a.h.vault->callNames(), QStringList({"read:deviceCredential"}));
    QCOMPARE(a.listedIDs(), othersWaiting ? QStringList({"req-2", "req-3"}) : QStringList());
    QCOMPARE(a.h.model().controlChannelStatus(), othersWaiting
                                                     ? ControlChannelStatus::approvalPending()
                                                     : ControlChannelStatus::ready());
    // An accepted answer counts as a successful poll, stamped with the harness's current time.
    QCOMPARE(a.h.probe().lastSuccessfulControlChannelPoll(), a.h.currentTime);
    QCOMPARE(a.h.model().message(), message);
    QCOMPARE(a.h.model().lifecycle(), LifecycleState::awaitingConnection());
    // A refusal neither moves the lifecycle nor starts the runner.
    QCOMPARE(a.h.model().runnerSupervisor().health(), RunnerHealth::stopped());
    QVERIFY(!a.h.model().isWorking());
}

void AppModelAnswersTest::answerIsWorkingUntilTheBridgeReplies()
{
    Answers a;
    const IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::connection);
    ControlRequestResponse reply;
    reply.request = answered;
    a.offer(answered, reply);
    const auto gate = std::make_shared<Gate>();
    // Holding the answer call behind the gate shows the model working, with the request still
    // listed, until the bridge replies.
    a.h.bridge->respondToControlRequestScript.holdCalls(gate);
    QCoro::Task<void> answering = a.h.model().respond(answered, ControlRequestDecision::deny,
                                                      std::nullopt, std::nullopt, std::nullopt);
    QVERIFY(a.h.model().isWorking());
    QCOMPARE(a.listedIDs(), QStringList({"req-1"}));
    gate->open();
    test::await(std::move(answering));
    QVERIFY(!a.h.model().isWorking());
    QVERIFY(a.listedIDs().isEmpty());
}

// A missing credential or an unauthorized reply ends the sign-in. A service rejection or a reply
// for another request keeps the request listed so it can be answered again.
void AppModelAnswersTest::failuresBeforeAcceptanceKeepTheRequest_data()
{
    QTest::addColumn<bool>("credentialMissing");
    QTest::addColumn<std::optional<BridgeError>>("bridgeError");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("signedOut");
    QTest::newRow("no device credential")
        << true << std::optional<BridgeError>() << signInExpired << true;
    QTest::newRow("sign-in no longer authorized")
        << false << std::optional<BridgeError>(BridgeError::unauthorized()) << signInExpired
        << true;
    // A rejection from the service becomes "code: message".
    QTest::newRow("rejected by the service")
        << false
        << std::optional<BridgeError>(
               BridgeError::rejectedService(QStringLiteral("request_closed"),
                                            QStringLiteral("The request is no longer pending.")))
        << QStringLiteral("request_closed: The request is no longer pending.") << false;
    QTest::newRow("reply for another request")
        << false << std::optional<BridgeError>(BridgeError::invalidResponse()) << invalidResponse
        << false;
}

void AppModelAnswersTest::failuresBeforeAcceptanceKeepTheRequest()
{
    QFETCH(bool, credentialMissing);
    QFETCH(std::optional<BridgeError>, bridgeError);
    QFETCH(QString, message);
    QFETCH(bool, signedOut);
    Answers a;
    const IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::connection);
    a.offer(answered, approvedReply(answered, a.h.currentTime));
    // With the credential erased, the answer stops before any bridge call, as the callNames check
    // confirms.
    if (credentialMissing) {
        a.h.vault->values.erase(CredentialKey::deviceCredential);
    }
    if (bridgeError) {
        a.h.bridge->respondToControlRequestScript.setFailure(*bridgeError);
    }
    a.h.probe().setControlChannelStatus(ControlChannelStatus::checking());
    a.answer(answered, ControlRequestDecision::approve);

    QCOMPARE(a.h.model().message(), message);
    QCOMPARE(a.h.bridge->callNames(),
             credentialMissing ? QStringList() : QStringList({"respondToControlRequest"}));
    // No poll time is recorded when the answer fails before acceptance.
    QVERIFY(!a.h.probe().lastSuccessfulControlChannelPoll());
    // On every one of these paths the old session stays in place.
    QCOMPARE(a.h.stored(CredentialKey::deviceSession), QStringLiteral("device-session"));
    QVERIFY(!a.h.model().isWorking());
    if (signedOut) {
        // The expired sign-in empties the lists; the device binding stays.
        QCOMPARE(a.h.model().lifecycle(), LifecycleState::signedOut());
        // The sign-in token is removed, but the stored metadata still names this device.
        QVERIFY(!a.h.stored(CredentialKey::marquenAccessToken));
        QCOMPARE(a.h.probe().metadata().deviceID, deviceID);
    } else {
        QCOMPARE(a.listedIDs(), QStringList({"req-1"}));
        QCOMPARE(a.h.model().controlChannelStatus(), ControlChannelStatus::checking());
        QCOMPARE(a.h.model().lifecycle(), LifecycleState::awaitingConnection());
    }
}

// BridgeError::revoked ends the pairing. The lifecycle becomes revoked with the bridge's sentence,
// the credential and device ID are cleared, and no separate message is shown.
void AppModelAnswersTest::revokedDeviceDuringAnAnswer()
{
    Answers a;
    const IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::capabilityGrant);
    a.offer(answered, approvedReply(answered, a.h.currentTime));
    a.h.bridge->respondToControlRequestScript.setFailure(BridgeError::revoked());
    a.answer(answered, ControlRequestDecision::approve);
    QCOMPARE(a.h.model().lifecycle(),
             LifecycleState::revoked(QStringLiteral("The bridge revoked this device.")));
    QVERIFY(!a.h.model().message());
    QVERIFY(!a.h.stored(CredentialKey::deviceCredential));
    QVERIFY(!a.h.probe().metadata().deviceID);
    QVERIFY(!a.h.model().isWorking());
}

void AppModelAnswersTest::approvedConnectionPairsAndRestartsTheRunner()
{
    // This test launches the runner script under Node, so it is skipped when Node is missing.
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    Answers a;
    const IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::connection);
    const ControlRequestResponse reply = approvedReply(answered, a.h.currentTime);
    a.offer(answered, reply);
    // Counting saves proves that the pairing saves metadata exactly once.
    const int savesBefore = a.h.metadataStore->saves;
    a.h.vault->calls.clear();
    // Grant options are given here and must not be sent, because the request is a connection.
    a.answer(answered, ControlRequestDecision::approve, CapabilityGrantDuration::untilRevoked, 60,
             CapabilityGrantActionConsentCadence::perAction);

    // No grant options for a connection.
    QCOMPARE(
        a.h.bridge->calls,
        QList<RecordedCall>({{QStringLiteral("respondToControlRequest"),
                              arguments(QStringLiteral("req-1"), QStringLiteral("approve"))}}));
    // Only the first two vault calls are fixed: the credential is read, then the reply's session
    // is written. Calls after those are not checked.
    QCOMPARE(a.h.vault->callNames().mid(0, 2),
             QStringList({"read:deviceCredential", "write:deviceSession"}));
    QCOMPARE(a.h.stored(CredentialKey::deviceSession), QStringLiteral("connection-session"));
    QCOMPARE(a.h.metadataStore->saves, savesBefore + 1);
    QCOMPARE(a.h.metadataStore->stored->deviceID, deviceID);
    QCOMPARE(a.h.model().lifecycle(), LifecycleState::paired());
    QCOMPARE(a.h.probe().machine().state(), LifecycleState::paired());
    QCOMPARE(
        a.h.model().message(),
        QStringLiteral("Connected to ChatGPT. You can now ask Varrow to check this computer."));
    QVERIFY(a.listedIDs().isEmpty());
    QCOMPARE(a.h.model().controlChannelStatus(), ControlChannelStatus::ready());
    QVERIFY(!a.h.model().isWorking());

    // The runner was launched with the session of the reply, not a new one.
    QTRY_VERIFY(!a.checkout.launchRecord().isEmpty());
    // The session in the runner handoff must be the reply's, and no createDeviceSession call may
    // have been made.
    const QJsonObject session = a.checkout.handoff().value(QStringLiteral("session")).toObject();
    QCOMPARE(session.value(QStringLiteral("deviceSession")).toString(),
             QStringLiteral("connection-session"));
    QVERIFY(a.h.bridge->callsOf(QStringLiteral("createDeviceSession")).isEmpty());
}

void AppModelAnswersTest::approvedConnectionKeepsAnotherLifecycle()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    Answers a(QStringLiteral("exit-with-status.mjs"));
    // Starting from paired checks that an approval leaves a paired lifecycle paired.
    a.h.probe().setLifecycle(LifecycleState::paired());
    const IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::connection);
    a.offer(answered, approvedReply(answered, a.h.currentTime));
    // A runner that is already running is stopped first and launched again.
    test::await(a.h.probe().createSessionAndStartRunner(std::nullopt));
    QCOMPARE(a.h.model().runnerSupervisor().health().kind(), RunnerHealth::Kind::running);
    // Health is compared whole, including the pid, so an unchanged value would mean the runner was
    // never replaced.
    const RunnerHealth before = a.h.model().runnerSupervisor().health();
    a.answer(answered, ControlRequestDecision::approve);
    QCOMPARE(a.h.model().lifecycle(), LifecycleState::paired());
    QCOMPARE(a.h.model().runnerSupervisor().health().kind(), RunnerHealth::Kind::running);
    QVERIFY(a.h.model().runnerSupervisor().health() != before);
    QCOMPARE(
        a.h.model().message(),
        QStringLiteral("Connected to ChatGPT. You can now ask Varrow to check this computer."));
}

void AppModelAnswersTest::approvedConnectionReplacesASlowRunner()
{
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
    // A runner that holds its port and, asked politely, keeps it another 1.5 s.
    Answers a(QStringLiteral("slow-stop.mjs"));
    // Reads the pid from listening.pid in the state directory, or 0 while the file cannot be
    // opened.
    const auto listeningPid = [&a] {
        QFile file(a.checkout.stateDirectoryPath() + QStringLiteral("/listening.pid"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
    };
    test::await(a.h.probe().createSessionAndStartRunner(std::nullopt));
    const qint32 old = a.h.supervisor->health().pid().value_or(0);
    // Waits until the first runner has written its own pid, that is, until it holds the port.
    QTRY_COMPARE(listeningPid(), old);

    const IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::connection);
    a.offer(answered, approvedReply(answered, a.h.currentTime));
    a.answer(answered, ControlRequestDecision::approve);

    // The new runner takes over the port: the old one was gone before it started.
    const qint32 replacement = a.h.supervisor->health().pid().value_or(0);
    QVERIFY(replacement != old);
    QTRY_COMPARE(listeningPid(), replacement);
    QCOMPARE(a.h.supervisor->health(), RunnerHealth::running(replacement));
    QCOMPARE(
        a.h.model().message(),
        QStringLiteral("Connected to ChatGPT. You can now ask Varrow to check this computer."));
    // The replacement needed no recovery task and recorded no failures.
    QVERIFY(!a.h.probe().hasRunnerRecoveryTask());
    QCOMPARE(a.h.probe().runnerRecoveryFailures(), 0);
}

void AppModelAnswersTest::approvedConnectionWhoseLaunchFails()
{
    Answers a;
    // The configuration is copied first, then the model is released and rebuilt with a Node path
    // that does not exist, so the runner launch fails.
    BridgeConfiguration configuration = *a.h.configurationStore->stored;
    a.h.release();
    configuration.nodeExecutablePath = QStringLiteral("/nonexistent/node");
    a.h.configurationStore->stored = configuration;
    a.h.make();
    a.h.probe().setLifecycle(LifecycleState::awaitingConnection());
    const IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::connection);
    a.offer(answered, approvedReply(answered, a.h.currentTime));
    a.answer(answered, ControlRequestDecision::approve);
    // Pairing still completes and the session is stored. Only the message changes, asking the user
    // to start protection.
    QCOMPARE(a.h.model().message(),
             QStringLiteral("Connected to ChatGPT. Start local protection when you are ready."));
    QCOMPARE(a.h.model().lifecycle(), LifecycleState::paired());
    QCOMPARE(a.h.stored(CredentialKey::deviceSession), QStringLiteral("connection-session"));
    QVERIFY(a.listedIDs().isEmpty());
    QVERIFY(a.h.model().runnerSupervisor().health().kind() != RunnerHealth::Kind::running);
}

void AppModelAnswersTest::connectionReplyChecks_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("sessionStored");
    using R = ControlRequestResponse;
    using Q = IncomingControlRequest;
    // Each of these rows breaks one session field. The reply fails before the session is written,
    // so "device-session" stays.
    QTest::newRow("no device identifier") << Change([](Q&, R& r) { r.deviceID.reset(); }) << false;
    QTest::newRow("another device")
        << Change([](Q&, R& r) { r.deviceID = QStringLiteral("varrow-macos-other"); }) << false;
    QTest::newRow("no session") << Change([](Q&, R& r) { r.deviceSession.reset(); }) << false;
    QTest::newRow("empty session")
        << Change([](Q&, R& r) { r.deviceSession = QString(); }) << false;
    QTest::newRow("no session expiry") << Change([](Q&, R& r) { r.expiresAt.reset(); }) << false;
    // An expiry equal to establishedAt, which is now, is not in the future, so the check fails.
    QTest::newRow("session expires now")
        << Change([](Q&, R& r) { r.expiresAt = r.connection->establishedAt; }) << false;
    // The receipt is checked after the session was stored.
    QTest::newRow("no connection receipt")
        << Change([](Q&, R& r) { r.connection.reset(); }) << true;
    QTest::newRow("receipt for another device")
        << Change([](Q&, R& r) { r.connection->deviceID = QStringLiteral("varrow-macos-other"); })
        << true;
}

void AppModelAnswersTest::connectionReplyChecks()
{
    QFETCH(Change, change);
    QFETCH(bool, sessionStored);
    Answers a;
    IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::connection);
    ControlRequestResponse reply = approvedReply(answered, a.h.currentTime);
    change(answered, reply);
    a.offer(answered, reply);
    // No metadata is saved when any check fails, and the lifecycle and the runner stay as they
    // were.
    const int savesBefore = a.h.metadataStore->saves;
    a.answer(answered, ControlRequestDecision::approve);

    QCOMPARE(a.h.model().message(), invalidResponse);
    // Accepted by the bridge: the request is gone and the channel counts as reached.
    QVERIFY(a.listedIDs().isEmpty());
    QCOMPARE(a.h.model().controlChannelStatus(), ControlChannelStatus::ready());
    // The session is the new one only for the receipt rows, which fail after it was stored.
    QCOMPARE(a.h.stored(CredentialKey::deviceSession), sessionStored
                                                           ? QStringLiteral("connection-session")
                                                           : QStringLiteral("device-session"));
    QCOMPARE(a.h.metadataStore->saves, savesBefore);
    QCOMPARE(a.h.model().lifecycle(), LifecycleState::awaitingConnection());
    QCOMPARE(a.h.model().runnerSupervisor().health(), RunnerHealth::stopped());
}

void AppModelAnswersTest::connectionStoreFailures()
{
    {
        // The session write fails. The vault error's description becomes the message, and nothing
        // pairs.
        Answers a;
        const IncomingControlRequest answered =
            request(QStringLiteral("req-1"), ControlRequestKind::connection);
        a.offer(answered, approvedReply(answered, a.h.currentTime));
        a.h.vault->failNext(QStringLiteral("write"), CredentialKey::deviceSession,
                            CredentialStoreError::protectedStorageUnavailable());
        a.answer(answered, ControlRequestDecision::approve);
        QCOMPARE(a.h.model().message(),
                 *CredentialStoreError::protectedStorageUnavailable().description());
        QCOMPARE(a.h.stored(CredentialKey::deviceSession), QStringLiteral("device-session"));
        QCOMPARE(a.h.model().lifecycle(), LifecycleState::awaitingConnection());
    }
    {
        Answers a;
        const IncomingControlRequest answered =
            request(QStringLiteral("req-1"), ControlRequestKind::connection);
        a.offer(answered, approvedReply(answered, a.h.currentTime));
        // Saving metadata fails after the session was written. The new session stays, but the
        // lifecycle and the runner do not change.
        a.h.metadataStore->failSave = true;
        a.answer(answered, ControlRequestDecision::approve);
        // The store's own sentence.
        QCOMPARE(a.h.model().message(), QStringLiteral("Input/output error"));
        QCOMPARE(a.h.stored(CredentialKey::deviceSession), QStringLiteral("connection-session"));
        QCOMPARE(a.h.model().lifecycle(), LifecycleState::awaitingConnection());
        QCOMPARE(a.h.model().runnerSupervisor().health(), RunnerHealth::stopped());
    }
}

void AppModelAnswersTest::approvedGrantPassesTheOptionsAndRereadsGrants()
{
    Answers a;
    a.h.probe().setLifecycle(LifecycleState::paired());
    const IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::capabilityGrant);
    a.offer(answered, approvedReply(answered, a.h.currentTime));
    // The grant listed before the answer. The reread puts the new grant-1 first and keeps "old".
    a.h.probe().setCapabilityGrants({grantRecord(QStringLiteral("old"))});
    a.h.bridge->capabilityGrantsScript.setStanding([] {
        return QList<CapabilityGrantRecord>(
            {grantRecord(QStringLiteral("grant-1")), grantRecord(QStringLiteral("old"))});
    });
    a.answer(answered, ControlRequestDecision::approve, CapabilityGrantDuration::oneHour, 3600,
             CapabilityGrantActionConsentCadence::grantWindow);

    // The options go out as one_hour, 3600 and grant_window, followed by a grants reread with the
    // credential.
    QCOMPARE(a.h.bridge->calls,
             QList<RecordedCall>(
                 {{QStringLiteral("respondToControlRequest"),
                   arguments(QStringLiteral("req-1"), QStringLiteral("approve"),
                             QStringLiteral("one_hour"), QStringLiteral("3600"),
                             QStringLiteral("grant_window"))},
                  {QStringLiteral("capabilityGrants"), {QStringLiteral("device-credential")}}}));
    // A fresh client for each call sequence.
    QCOMPARE(a.h.bridgeFactoryCalls.size(), 2);
    QCOMPARE(a.h.stored(CredentialKey::deviceSession), QStringLiteral("grant-session"));
    // "3 permissions" counts the requested scopes. oneHour reads as "for the selected time".
    QCOMPARE(a.h.model().message(),
             QStringLiteral("Approved 3 permissions for the selected time for ChatGPT."));
    QCOMPARE(a.h.model().capabilityGrants().size(), 2);
    QCOMPARE(a.h.model().capabilityGrants().first().grantID, QStringLiteral("grant-1"));
    // A grant does not restart the runner or move the lifecycle.
    QCOMPARE(a.h.model().runnerSupervisor().health(), RunnerHealth::stopped());
    QCOMPARE(a.h.model().lifecycle(), LifecycleState::paired());
    QVERIFY(!a.h.model().isWorking());
}

void AppModelAnswersTest::grantSentences_data()
{
    // The count picks singular or plural. once reads "this one check", timeBound "the selected
    // time" and untilRevoked "until you revoke it".
    QTest::addColumn<int>("scopeCount");
    QTest::addColumn<CapabilityGrantDuration>("duration");
    QTest::addColumn<QString>("message");
    QTest::newRow("one scope once")
        << 1 << CapabilityGrantDuration::once
        << QStringLiteral("Approved 1 permission for this one check for ChatGPT.");
    QTest::newRow("two scopes for a time")
        << 2 << CapabilityGrantDuration::timeBound
        << QStringLiteral("Approved 2 permissions for the selected time for ChatGPT.");
    QTest::newRow("three scopes until revoked")
        << 3 << CapabilityGrantDuration::untilRevoked
        << QStringLiteral("Approved 3 permissions until you revoke it for ChatGPT.");
}

void AppModelAnswersTest::grantSentences()
{
    QFETCH(int, scopeCount);
    QFETCH(CapabilityGrantDuration, duration);
    QFETCH(QString, message);
    Answers a;
    IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::capabilityGrant);
    // The request's scopes are trimmed before approvedReply, so the receipt echoes the same count.
    answered.requestedGrant->scopes = answered.requestedGrant->scopes.mid(0, scopeCount);
    ControlRequestResponse reply = approvedReply(answered, a.h.currentTime);
    // The sentence follows the receipt's duration. The same duration is passed as the option, so
    // the duration check still passes.
    reply.grant->duration = duration;
    a.offer(answered, reply);
    // An empty reread keeps the grant list out of this test.
    a.h.bridge->capabilityGrantsScript.setStanding([] { return QList<CapabilityGrantRecord>(); });
    a.answer(answered, ControlRequestDecision::approve, duration);
    QCOMPARE(a.h.model().message(), message);
}

void AppModelAnswersTest::grantReceiptChecks_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<std::optional<CapabilityGrantDuration>>("duration");
    QTest::addColumn<std::optional<CapabilityGrantActionConsentCadence>>("cadence");
    QTest::addColumn<bool>("passes");
    using R = ControlRequestResponse;
    using Q = IncomingControlRequest;
    using D = std::optional<CapabilityGrantDuration>;
    using C = std::optional<CapabilityGrantActionConsentCadence>;
    const D hour = CapabilityGrantDuration::oneHour;
    const C window = CapabilityGrantActionConsentCadence::grantWindow;
    QTest::newRow("as requested") << Change([](Q&, R&) {}) << hour << window << true;
    // Without duration and cadence options, the receipt's values for them are not compared.
    QTest::newRow("no options: any duration and cadence") << Change([](Q&, R& r) {
        r.grant->duration = CapabilityGrantDuration::untilRevoked;
        r.grant->actionConsentCadence = CapabilityGrantActionConsentCadence::perAction;
    }) << D() << C() << true;
    // Scopes compare as sets: order and repeats do not matter, but a missing or extra scope does.
    QTest::newRow("scopes in another order")
        << Change([](Q&, R& r) { std::reverse(r.grant->scopes.begin(), r.grant->scopes.end()); })
        << hour << window << true;
    QTest::newRow("a scope repeated")
        << Change([](Q&, R& r) { r.grant->scopes.append(r.grant->scopes.first()); }) << hour
        << window << true;
    QTest::newRow("a scope missing")
        << Change([](Q&, R& r) { r.grant->scopes.removeLast(); }) << hour << window << false;
    QTest::newRow("a scope added")
        << Change([](Q&, R& r) { r.grant->scopes.append(QStringLiteral("files.write")); }) << hour
        << window << false;
    QTest::newRow("another connection")
        << Change([](Q&, R& r) { r.grant->connectionID = QStringLiteral("conn-2"); }) << hour
        << window << false;
    // The connection is compared only when the request names one.
    QTest::newRow("no requested connection: any") << Change([](Q& q, R& r) {
        q.requestedGrant->connectionID.reset();
        r.grant->connectionID = QStringLiteral("conn-2");
    }) << hour << window << true;
    QTest::newRow("another duration")
        << Change([](Q&, R& r) { r.grant->duration = CapabilityGrantDuration::timeBound; }) << hour
        << window << false;
    QTest::newRow("another cadence") << Change([](Q&, R& r) {
        r.grant->actionConsentCadence = CapabilityGrantActionConsentCadence::perAction;
    }) << hour << window << false;
    // A grant until revoked may lack an expiry. A timed grant may not, and an expiry equal to
    // issuedAt counts as already expired.
    QTest::newRow("until revoked without expiry") << Change([](Q&, R& r) {
        r.grant->duration = CapabilityGrantDuration::untilRevoked;
        r.grant->expiresAt.reset();
    }) << D(CapabilityGrantDuration::untilRevoked) << window
                                                  << true;
    QTest::newRow("one hour without expiry")
        << Change([](Q&, R& r) { r.grant->expiresAt.reset(); }) << hour << window << false;
    QTest::newRow("grant already expired")
        << Change([](Q&, R& r) { r.grant->expiresAt = r.grant->issuedAt; }) << hour << window
        << false;
    QTest::newRow("receipt for another device")
        << Change([](Q&, R& r) { r.grant->deviceID = QStringLiteral("varrow-macos-other"); })
        << hour << window << false;
    QTest::newRow("no receipt") << Change([](Q&, R& r) { r.grant.reset(); }) << hour << window
                                << false;
    // A grant reply to a request that has no requestedGrant fails.
    QTest::newRow("request without a requested grant")
        << Change([](Q& q, R&) { q.requestedGrant.reset(); }) << hour << window << false;
    // The receipt can be fine while the session is missing or belongs to another device, and that
    // still fails.
    QTest::newRow("no session") << Change([](Q&, R& r) { r.deviceSession.reset(); }) << hour
                                << window << false;
    QTest::newRow("session of another device")
        << Change([](Q&, R& r) { r.deviceID = QStringLiteral("varrow-macos-other"); }) << hour
        << window << false;
}

void AppModelAnswersTest::grantReceiptChecks()
{
    QFETCH(Change, change);
    QFETCH(std::optional<CapabilityGrantDuration>, duration);
    QFETCH(std::optional<CapabilityGrantActionConsentCadence>, cadence);
    QFETCH(bool, passes);
    Answers a;
    IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::capabilityGrant);
    ControlRequestResponse reply = approvedReply(answered, a.h.currentTime);
    change(answered, reply);
    a.offer(answered, reply);
    a.h.probe().setCapabilityGrants({grantRecord(QStringLiteral("old"))});
    a.h.bridge->capabilityGrantsScript.setStanding(
        [] { return QList<CapabilityGrantRecord>({grantRecord(QStringLiteral("grant-1"))}); });
    // ttl 600 is passed in every row, yet "as requested" passes against a 3600 s receipt, so ttl
    // is not checked against the receipt.
    a.answer(answered, ControlRequestDecision::approve, duration, 600, cadence);

    // The request leaves the list in every row, because the bridge accepted the answer.
    QVERIFY(a.listedIDs().isEmpty());
    if (passes) {
        QVERIFY(a.h.model().message()->startsWith(QStringLiteral("Approved ")));
        QCOMPARE(a.h.stored(CredentialKey::deviceSession), QStringLiteral("grant-session"));
        QCOMPARE(a.h.model().capabilityGrants().first().grantID, QStringLiteral("grant-1"));
    } else {
        QCOMPARE(a.h.model().message(), invalidResponse);
        QCOMPARE(a.h.stored(CredentialKey::deviceSession), QStringLiteral("device-session"));
        QCOMPARE(a.h.model().capabilityGrants().first().grantID, QStringLiteral("old"));
        // A failed check skips the grants reread, so only the answer call is recorded.
        QCOMPARE(a.h.bridge->callNames(), QStringList({"respondToControlRequest"}));
    }
}

void AppModelAnswersTest::failedGrantRereadKeepsTheList()
{
    Answers a;
    const IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::capabilityGrant);
    a.offer(answered, approvedReply(answered, a.h.currentTime));
    a.h.probe().setCapabilityGrants({grantRecord(QStringLiteral("old"))});
    // The grants reread fails after the answer was accepted, yet the approval message stands and
    // the old list is kept.
    a.h.bridge->capabilityGrantsScript.setFailure(BridgeError::transport(QStringLiteral("down")));
    a.answer(answered, ControlRequestDecision::approve);
    QCOMPARE(a.h.model().message(),
             QStringLiteral("Approved 3 permissions for the selected time for ChatGPT."));
    QCOMPARE(a.h.model().capabilityGrants(), QList<CapabilityGrantRecord>({grantRecord("old")}));
    QVERIFY(!a.h.model().isWorking());
}

void AppModelAnswersTest::approvedDelegatedApproval()
{
    const QString sentence = QStringLiteral(
        "Approved one remote session request for varrow-macos-target. It can be used once "
        "before it expires; no action has run yet.");
    {
        // Grant options are passed but not sent, because the request is a delegated approval.
        Answers a;
        const IncomingControlRequest answered =
            request(QStringLiteral("req-1"), ControlRequestKind::delegatedApproval);
        a.offer(answered, approvedReply(answered, a.h.currentTime));
        a.h.vault->calls.clear();
        a.answer(answered, ControlRequestDecision::approve, CapabilityGrantDuration::once, 60,
                 CapabilityGrantActionConsentCadence::perAction);
        QCOMPARE(
            a.h.bridge->calls,
            QList<RecordedCall>({{QStringLiteral("respondToControlRequest"),
                                  arguments(QStringLiteral("req-1"), QStringLiteral("approve"))}}));
        QCOMPARE(a.h.model().message(), sentence);
        // No session in the reply: nothing is stored.
        QCOMPARE(a.h.vault->callNames(), QStringList({"read:deviceCredential"}));
        QCOMPARE(a.h.model().lifecycle(), LifecycleState::awaitingConnection());
    }
    {
        // A reply that carries a complete session for this device has it stored, with the same
        // sentence.
        Answers a;
        const IncomingControlRequest answered =
            request(QStringLiteral("req-1"), ControlRequestKind::delegatedApproval);
        ControlRequestResponse reply = approvedReply(answered, a.h.currentTime);
        reply.deviceSession = QStringLiteral("delegated-session");
        reply.deviceID = deviceID;
        reply.expiresAt = a.h.currentTime.addSecs(60);
        a.offer(answered, reply);
        a.answer(answered, ControlRequestDecision::approve);
        QCOMPARE(a.h.model().message(), sentence);
        QCOMPARE(a.h.stored(CredentialKey::deviceSession), QStringLiteral("delegated-session"));
    }
}

void AppModelAnswersTest::delegatedApprovalChecks_data()
{
    // Each row breaks one thing in an otherwise valid reply. Every one must end in invalidResponse
    // with the old session kept.
    QTest::addColumn<Change>("change");
    using R = ControlRequestResponse;
    using Q = IncomingControlRequest;
    // A session needs the device ID, the session and the expiry together. An ID alone, or a
    // session without an expiry, fails.
    QTest::newRow("device identifier without session")
        << Change([](Q&, R& r) { r.deviceID = deviceID; });
    QTest::newRow("session without expiry") << Change([](Q&, R& r) {
        r.deviceID = deviceID;
        r.deviceSession = QStringLiteral("s");
    });
    QTest::newRow("session of another device") << Change([](Q&, R& r) {
        r.deviceID = QStringLiteral("varrow-macos-other");
        r.deviceSession = QStringLiteral("s");
        r.expiresAt = r.delegatedApproval->expiresAt;
    });
    // capabilityID must match: absent on both sides, or present on both.
    QTest::newRow("capability granted but not requested")
        << Change([](Q&, R& r) { r.delegatedApproval->capabilityID = QStringLiteral("cap"); });
    QTest::newRow("capability requested but not granted") << Change(
        [](Q& q, R&) { q.requestedDelegatedApproval->capabilityID = QStringLiteral("cap"); });
    // Request and receipt agree on remote_shell, and the answer still fails.
    QTest::newRow("binding not exact") << Change([](Q& q, R& r) {
        q.requestedDelegatedApproval->action = QStringLiteral("remote_shell");
        r.delegatedApproval->action = QStringLiteral("remote_shell");
    });
    // Agreement is not enough for the approver either: it must be this device.
    QTest::newRow("another approver") << Change([](Q& q, R& r) {
        q.requestedDelegatedApproval->approverDeviceID = QStringLiteral("varrow-macos-x");
        r.delegatedApproval->approverDeviceID = QStringLiteral("varrow-macos-x");
    });
    QTest::newRow("no receipt") << Change([](Q&, R& r) { r.delegatedApproval.reset(); });
    QTest::newRow("request still pending")
        << Change([](Q&, R& r) { r.request.state = ControlRequestState::pending; });
    QTest::newRow("request of another kind")
        << Change([](Q&, R& r) { r.request.kind = ControlRequestKind::connection; });
    QTest::newRow("receipt for another request")
        << Change([](Q&, R& r) { r.delegatedApproval->requestID = QStringLiteral("req-9"); });
    QTest::newRow("another target")
        << Change([](Q&, R& r) { r.delegatedApproval->targetDeviceID = QStringLiteral("t2"); });
    QTest::newRow("another subject")
        << Change([](Q&, R& r) { r.delegatedApproval->subjectID = QStringLiteral("session-43"); });
    QTest::newRow("another request digest")
        << Change([](Q&, R& r) { r.delegatedApproval->requestDigest = QString(64, '1'); });
    QTest::newRow("another parameters digest")
        << Change([](Q&, R& r) { r.delegatedApproval->parametersDigest = QString(64, '1'); });
    // A receipt must be in state "active". A used one fails.
    QTest::newRow("receipt used") << Change(
        [](Q&, R& r) { r.delegatedApproval->state = QStringLiteral("consumed"); });
    QTest::newRow("no approval identifier")
        << Change([](Q&, R& r) { r.delegatedApproval->approvalID.clear(); });
    QTest::newRow("no receipt digest")
        << Change([](Q&, R& r) { r.delegatedApproval->receiptDigest.clear(); });
    // issuedAt one second after expiresAt fails, and so does expiresAt equal to issuedAt.
    QTest::newRow("issued after expiry") << Change([](Q&, R& r) {
        r.delegatedApproval->issuedAt = r.delegatedApproval->expiresAt.addSecs(1);
    });
    QTest::newRow("expired") << Change(
        [](Q&, R& r) { r.delegatedApproval->expiresAt = r.delegatedApproval->issuedAt; });
}

void AppModelAnswersTest::delegatedApprovalChecks()
{
    QFETCH(Change, change);
    Answers a;
    IncomingControlRequest answered =
        request(QStringLiteral("req-1"), ControlRequestKind::delegatedApproval);
    ControlRequestResponse reply = approvedReply(answered, a.h.currentTime);
    change(answered, reply);
    a.offer(answered, reply);
    a.answer(answered, ControlRequestDecision::approve);
    QCOMPARE(a.h.model().message(), invalidResponse);
    QVERIFY(a.listedIDs().isEmpty());
    QCOMPARE(a.h.stored(CredentialKey::deviceSession), QStringLiteral("device-session"));
}

void AppModelAnswersTest::actionLabels_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("label");
    // Only the three exact lower-case actions get their own label. Anything else, including a
    // change of case, reads "remote action".
    QTest::newRow("session") << "remote_session"
                             << "remote session";
    QTest::newRow("capability") << "remote_capability"
                                << "remote capability";
    QTest::newRow("deployment") << "remote_deployment"
                                << "remote deployment";
    QTest::newRow("other") << "remote_shell"
                           << "remote action";
    QTest::newRow("case differs") << "Remote_Session"
                                  << "remote action";
}

void AppModelAnswersTest::actionLabels()
{
    QFETCH(QString, action);
    QFETCH(QString, label);
    QCOMPARE(VarrowAppModelProbe::delegatedApprovalActionLabel(action), label);
}

void AppModelAnswersTest::revokingAGrant()
{
    Answers a;
    a.h.probe().setCapabilityGrants({grantRecord(QStringLiteral("g-1")),
                                     grantRecord(QStringLiteral("g-2")),
                                     grantRecord(QStringLiteral("g-3"))});
    // The bridge returns g-2 revoked, and the model swaps that record in place, keeping the list
    // order.
    a.h.bridge->revokeCapabilityGrantScript.setStanding(
        [] { return grantRecord(QStringLiteral("g-2"), QStringLiteral("revoked")); });
    test::await(a.h.model().revokeCapabilityGrant(grantRecord(QStringLiteral("g-2"))));
    // The call carries the credential, the grant ID and the fixed reason.
    QCOMPARE(a.h.bridge->calls, QList<RecordedCall>({{QStringLiteral("revokeCapabilityGrant"),
                                                      {QStringLiteral("device-credential"),
                                                       QStringLiteral("g-2"), revocationReason}}}));
    QCOMPARE(
        a.h.model().capabilityGrants(),
        QList<CapabilityGrantRecord>({grantRecord(QStringLiteral("g-1")),
                                      grantRecord(QStringLiteral("g-2"), QStringLiteral("revoked")),
                                      grantRecord(QStringLiteral("g-3"))}));
    QCOMPARE(a.h.model().message(), grantRevoked);
    QVERIFY(!a.h.model().isWorking());
}

void AppModelAnswersTest::revokingOnlyActiveGrants_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("expired") << "expired";
    QTest::newRow("revoked") << "revoked";
    QTest::newRow("capitalised") << "Active";
}

void AppModelAnswersTest::revokingOnlyActiveGrants()
{
    QFETCH(QString, state);
    Answers a;
    // Grants that are not "active", compared case-sensitively, return without a bridge call or a
    // changed signal.
    QSignalSpy changes(&a.h.model(), &VarrowAppModel::changed);
    test::await(a.h.model().revokeCapabilityGrant(grantRecord(QStringLiteral("g-1"), state)));
    QVERIFY(a.h.bridge->calls.isEmpty());
    QCOMPARE(changes.count(), 0);
}

void AppModelAnswersTest::revocationFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("another grant revoked") << "another grant revoked" << invalidResponse;
    QTest::newRow("grant still active") << "grant still active" << invalidResponse;
    QTest::newRow("grant expired instead") << "grant expired instead" << invalidResponse;
    QTest::newRow("bridge refuses")
        << "bridge refuses" << QStringLiteral("That grant is already gone.");
    QTest::newRow("no device credential") << "no device credential" << signInExpired;
}

void AppModelAnswersTest::revocationFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    const QList<CapabilityGrantRecord> listed = {grantRecord(QStringLiteral("g-1"))};
    Answers a;
    a.h.probe().setCapabilityGrants(listed);
    auto& script = a.h.bridge->revokeCapabilityGrantScript;
    // The returned record must be the same grant in state "revoked". Another ID, or any other
    // state, counts as an invalid response.
    if (failure == QLatin1String("another grant revoked")) {
        script.setStanding(
            [] { return grantRecord(QStringLiteral("g-9"), QStringLiteral("revoked")); });
    } else if (failure == QLatin1String("grant still active")) {
        // Success only when the bridge says the grant has ended.
        script.setStanding([] { return grantRecord(QStringLiteral("g-1")); });
    } else if (failure == QLatin1String("grant expired instead")) {
        script.setStanding(
            [] { return grantRecord(QStringLiteral("g-1"), QStringLiteral("expired")); });
    } else if (failure == QLatin1String("bridge refuses")) {
        // A rejection's own text becomes the message.
        script.setFailure(BridgeError::rejected(QStringLiteral("That grant is already gone.")));
    } else if (failure == QLatin1String("no device credential")) {
        // An empty stored credential counts as missing. No bridge call is made and the
        // sign-in-expired sentence is shown.
        a.h.vault->values[CredentialKey::deviceCredential] = QString();
    }

    test::await(a.h.model().revokeCapabilityGrant(listed.first()));

    QCOMPARE(a.h.model().message(), message);
    if (failure == QLatin1String("no device credential")) {
        QVERIFY(a.h.bridge->calls.isEmpty());
    } else {
        // Whatever the failure, the listed grants are left unchanged.
        QCOMPARE(a.h.model().capabilityGrants(), listed);
    }
    QVERIFY(!a.h.model().isWorking());
}

QTEST_GUILESS_MAIN(AppModelAnswersTest)
#include "tst_appmodelanswers.moc"
