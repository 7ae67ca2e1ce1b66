/*
 * Qt Test suite for the emergency-access side of VarrowAppModel, run through an AppModelHarness
 * with a fake bridge, vault, notifier and metadata store, plus a real keychain-backed signer. The
 * Emergency fixture builds a paired device and a runner checkout. It installs scripted bridge
 * replies (offer, report, grantEverything, acceptResults) and an on-disk result queue. Each test
 * then drives one model entry point: respond, stopEmergencyAccess, the emergency refresh via the
 * probe, or refreshControlRequests. It checks the bridge call log, the published lists, the
 * message, the lifecycle and the runner health. Scripts must be installed before the call they
 * answer, because several fakes build their reply from the last recorded call or the last sent
 * receipt.
 */
#include "base/Ed25519.h"
#include "base/Encoding.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "core/app/VarrowAppModel.h"
#include "core/credentials/EmergencyAuthoritySigningError.h"
#include "core/credentials/EmergencyResultQueue.h"
#include "core/credentials/EmergencyResultQueueError.h"
#include "core/credentials/KeychainEmergencyAuthoritySigner.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/EmergencyAuthorityResponse.h"
#include "core/runner/RunnerSupervisor.h"
#include "support/AppModelHarness.h"
#include "support/Coroutines.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>
#include <sys/stat.h>

using namespace varrow;
using namespace varrow::test;

namespace {

// Every record built for this device carries deviceID, which is stored as the paired state;
// otherDevice marks records the model is expected to refuse.
const QString deviceID = QStringLiteral("varrow-macos-paired");
const QString otherDevice = QStringLiteral("varrow-macos-other");
// The expected sentences are compared verbatim with model().message(), so any change in the
// model's wording has to be mirrored here.
const QString invalidResponse = QStringLiteral("The service returned an invalid response.");
const QString signInExpired =
    QStringLiteral("Sign-in expired. Sign in again before connecting this computer.");
const QString deniedSentence = QStringLiteral("Emergency access denied on this computer.");
const QString stoppedSentence =
    QStringLiteral("Response access stopped and revoked. Restarting normal Varrow services.");
const QString stopReason = QStringLiteral("Stopped by the user on the authorized Mac.");
const QString folderSentence = QStringLiteral(
    "Varrow could not approve this request because one of its access folders does not exist or "
    "is not a real directory. Create the folder or ask the assistant to request an existing "
    "folder, then try again.");
const QString scopeSentence = QStringLiteral(
    "Varrow rejected this access request before approval because its device-bound scope was "
    "invalid. Ask the assistant to create a fresh, corrected request.");
// The trailing space is there because the poll prefixes this text to the underlying error, as in
// refreshFailed + invalidResponse.
const QString refreshFailed = QStringLiteral("Emergency-response status could not be refreshed. ");
// The signer's identifier generator returns this fixed UUID, so every approval signs the same
// authority ID; signedAuthorityID is that UUID with the "authority_" prefix, as the approval test
// checks in the sent payload.
const QUuid authorityUUID =
    QUuid::fromString(QStringLiteral("0f1e2d3c-4b5a-4697-8877-665544332211"));
const QString signedAuthorityID = QStringLiteral("authority_0f1e2d3c-4b5a-4697-8877-665544332211");

// Resolves symlinks so the folder compares equal to the canonicalRoots the signer writes;
// QFileInfo returns an empty string for a path that does not exist.
QString fullPath(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Builds a pending request for deviceID on "conn-1" with two capabilities, a single folder root
// and the active-security profile, expiring 600 seconds after `now`; tests vary id, folder and
// mode here and mutate other fields afterwards.
EmergencyAuthorityRequest emergencyRequest(const QString& id, const QString& folder,
                                           const QDateTime& now,
                                           EmergencyAccessMode mode = EmergencyAccessMode::assisted)
{
    return EmergencyAuthorityRequest::make(
        id, QStringLiteral("conn-1"), deviceID, QStringLiteral("ChatGPT"), std::nullopt, mode,
        {QStringLiteral("process.kill"), QStringLiteral("files.read")},
        QStringLiteral("Stop the beacon."), 600, EmergencyAuthorityState::pending, now.addSecs(600),
        now, CapabilityProfile::activeSecurity, std::nullopt, {folder});
}

// The authority the bridge grants for `receipt`: everything taken from what was signed.
EmergencyAuthority grantedAuthority(const EmergencyAuthorityReceipt& receipt)
{
    // Every field is copied from the signed payload, so any check the model makes between reply
    // and receipt passes unless a test's change callback alters one side.
    const EmergencyAuthorityPayload& payload = receipt.payload;
    EmergencyAuthority authority;
    authority.authorityID = payload.authorityID;
    authority.requestID = payload.requestID;
    authority.connectionID = payload.connectionID;
    authority.deviceID = payload.deviceID;
    authority.mode = payload.mode;
    authority.capabilities = payload.capabilities;
    authority.profile = payload.profile;
    authority.purpose = payload.purpose;
    authority.canonicalRoots = payload.canonicalRoots;
    authority.consentCadence = payload.consentCadence;
    authority.maxActions = payload.maxActions;
    authority.issuedAt = payload.issuedAt;
    authority.expiresAt = payload.expiresAt;
    // The state is set to active because a reply marked approved is refused (the "approved, not
    // active" row).
    authority.state = EmergencyAuthorityState::active;
    authority.receiptDigest = QString(64, QLatin1Char('d'));
    // The receipt is kept inside the authority so tests can tamper with its signature, nonce or
    // action count independently of the authority's own fields.
    authority.receipt = receipt;
    return authority;
}

// Builds a minimal authority on "conn-1" with one capability, issued 600 seconds before expiresAt;
// requestID is "req-" plus the id, so "a-1" gives "req-a-1". It is used where only the id, expiry
// and state matter, such as ordering, pruning and stopping.
EmergencyAuthority listedAuthority(const QString& id, const QDateTime& expiresAt,
                                   EmergencyAuthorityState state = EmergencyAuthorityState::active)
{
    EmergencyAuthority authority;
    authority.authorityID = id;
    authority.requestID = QStringLiteral("req-") + id;
    authority.connectionID = QStringLiteral("conn-1");
    authority.deviceID = deviceID;
    authority.capabilities = {QStringLiteral("process.kill")};
    authority.issuedAt = expiresAt.addSecs(-600);
    authority.expiresAt = expiresAt;
    authority.state = state;
    return authority;
}

// Reduces authorities to their IDs so a comparison checks membership and order only and prints a
// readable difference.
QStringList authorityIDs(const QList<EmergencyAuthority>& authorities)
{
    QStringList ids;
    for (const EmergencyAuthority& a : authorities) {
        ids.append(a.authorityID);
    }
    return ids;
}

// Same reduction for invocations, keeping list order.
QStringList invocationIDs(const QList<EmergencyInvocation>& invocations)
{
    QStringList ids;
    for (const EmergencyInvocation& i : invocations) {
        ids.append(i.invocationID);
    }
    return ids;
}

// True when the envelope's signature is the device key's over the canonical JSON of its payload.
template <typename Payload>
bool signedByDevice(const DeviceSignedEnvelope<Payload>& envelope,
                    const EmergencyAuthorityKeyRegistration& key)
{
    // The PEM key is decoded to raw Ed25519 bytes for ed25519Verify.
    const QByteArray publicKey = crypto::ed25519PublicKeyFromPem(key.publicKeyPEM.toUtf8());
    // All four checks must hold: envelope type, algorithm, key ID, and a signature over the
    // canonical JSON of the payload. A signature that fails base64url decoding becomes an empty
    // byte array, so verification fails instead of throwing.
    return envelope.type == QLatin1String("varrow.device-signed-envelope.v1") &&
           envelope.algorithm == QLatin1String("Ed25519") && envelope.keyID == key.keyID &&
           crypto::ed25519Verify(
               publicKey, json::write(envelope.payload.toJson(), json::Style::canonical),
               encoding::fromBase64Url(envelope.signatureBase64URL).value_or(QByteArray()));
}

// An invocation under authority "a-1" created 120 seconds and claimed 60 seconds before `now`,
// expiring 600 seconds after it; the state defaults to "claimed".
EmergencyInvocation fetchedInvocation(const QString& id, const QDateTime& now,
                                      const QString& state = QStringLiteral("claimed"))
{
    EmergencyInvocation invocation;
    invocation.invocationID = id;
    invocation.authorityID = QStringLiteral("a-1");
    invocation.deviceID = deviceID;
    invocation.capabilityID = QStringLiteral("process.kill");
    invocation.state = state;
    invocation.createdAt = now.addSecs(-120);
    invocation.claimedAt = now.addSecs(-60);
    invocation.expiresAt = now.addSecs(600);
    return invocation;
}

// A result the runner queued for `invocationID` under authority "a-1".
EmergencySignerQueueItem queuedResult(const QString& invocationID, const QDateTime& now)
{
    // The type tag is set so the queue recognises the file as a signer queue item.
    EmergencySignerQueueItem item;
    item.type = emergencySignerQueueItemType;
    item.invocationID = invocationID;
    item.authorityID = QStringLiteral("a-1");
    item.deviceID = deviceID;
    // The claim token is "claim-" plus the invocation ID, so "inv-1" gives "claim-inv-1"; the post
    // call carries it as its third argument.
    item.claimToken = QStringLiteral("claim-") + invocationID;
    item.outcome = QStringLiteral("succeeded");
    item.createdAt = now.addSecs(-10);
    // receiptPayload is what the signer signs before posting, and deliveredResultIsPublishedFirst
    // requires the posted payload to equal it field for field.
    EmergencyInvocationResultPayload& payload = item.receiptPayload;
    payload.type = emergencyInvocationResultType;
    payload.invocationID = invocationID;
    payload.authorityID = item.authorityID;
    payload.deviceID = deviceID;
    payload.capabilityID = QStringLiteral("process.kill");
    payload.outcome = item.outcome;
    // completedAt lies 20 seconds before `now`, earlier than the item's createdAt; acceptResults
    // copies this value into the echoed invocation.
    payload.completedAt = now.addSecs(-20);
    // The opaque result is an arbitrary object; only equality with the posted payload is checked.
    payload.opaqueResult = JSONValue::object({{QStringLiteral("killed"), JSONValue::integer(412)}});
    return item;
}

EmergencyAuthorityRequest foreignRequest(const QString& id, const QDateTime& now)
{
    // Starts from an ordinary request with root "/" and moves it to otherDevice, so the device is
    // its only foreign part.
    EmergencyAuthorityRequest request = emergencyRequest(id, QStringLiteral("/"), now);
    request.deviceID = otherDevice;
    return request;
}

// The identity passed to the probe's refresh; its credential string is the first argument of every
// recorded bridge call these tests compare.
const VarrowAppModel::DeviceIdentity identity{deviceID, QStringLiteral("device-credential")};

using AuthorityChange = std::function<void(EmergencyAuthorityResponse&)>;

// A signed-in, paired Mac with the real signer over its credential store, a runner checkout
// whose runner keeps running, and one existing folder to ask for.
struct Emergency {
    // The checkout is built in the member initializer because the harness member is constructed
    // after it and is pointed at it first.
    Emergency()
        : checkout(QStringLiteral("exit-with-status.mjs"))
    {
        // Runner, paired state and clock must be set before h.make(), which builds the model from
        // the harness's collaborators at that moment.
        h.useRunner(checkout);
        h.storePairedState(deviceID);
        h.currentTime = QDateTime::currentDateTimeUtc();
        // The signer is the real one, over the harness's credential store, with a fixed identifier
        // generator so the granted authority ID is predictable.
        signer = std::make_shared<KeychainEmergencyAuthoritySigner>(h.credentials,
                                                                    [] { return authorityUUID; });
        h.collaborators.emergencyAuthoritySigner = signer;
        // A standing script answers every createDeviceSession, including the one made when a
        // runner restarts after access is stopped, with a session valid for 900 seconds from the
        // harness clock.
        h.bridge->createDeviceSessionScript.setStanding([this] {
            DeviceSession session;
            session.value = QStringLiteral("fresh-session");
            session.deviceID = deviceID;
            session.expiresAt = h.currentTime.addSecs(900);
            return session;
        });
        h.make();
        // The lifecycle is forced to paired after the model exists, so tests start signed in
        // without running the pairing flow.
        h.probe().setLifecycle(LifecycleState::paired());
    }

    // Lists `request` and makes the bridge grant what was signed, changed by `change`.
    void offer(const EmergencyAuthorityRequest& request, AuthorityChange change = {})
    {
        // The request is placed straight into the model's list through the probe, so respond finds
        // it without a refresh.
        h.probe().setIncomingEmergencyRequests({request});
        FakeVarrowBridgeClient* bridge = h.bridge.get();
        // The script reads the last receipt the fake recorded. After an approval that is the
        // receipt just signed, so the granted authority mirrors it exactly; if the last entry
        // holds no receipt, the reply carries no authority. Request and change are captured by
        // value because the script outlives offer.
        h.bridge->respondToEmergencyAuthorityRequestScript.setStanding([bridge, request, change] {
            EmergencyAuthorityResponse reply;
            reply.request = request;
            const std::optional<EmergencyAuthorityReceipt> sent =
                bridge->sentAuthorityReceipts.last();
            if (sent) {
                reply.authority = grantedAuthority(*sent);
            }
            if (change) {
                change(reply);
            }
            return reply;
        });
    }

    void answer(const EmergencyAuthorityRequest& request, ControlRequestDecision decision)
    {
        // Blocks until the model's respond coroutine finishes, so the assertions that follow see
        // its final state.
        test::await(h.model().respond(request, decision));
    }

    QStringList listedRequestIDs()
    {
        QStringList ids;
        // Reads the model's current incoming list, not what the bridge reported.
        for (const EmergencyAuthorityRequest& r : h.model().incomingEmergencyRequests()) {
            ids.append(r.requestID);
        }
        return ids;
    }

    // The three lists the bridge reports from now on.
    void report(const QList<EmergencyAuthorityRequest>& requests,
                const QList<EmergencyAuthority>& authorities,
                const QList<EmergencyInvocation>& invocations)
    {
        // Standing scripts keep returning these lists on every later fetch until report is called
        // again.
        h.bridge->emergencyAuthorityRequestsScript.setStanding([requests] { return requests; });
        h.bridge->emergencyAuthoritiesScript.setStanding([authorities] { return authorities; });
        h.bridge->emergencyInvocationsScript.setStanding([invocations] { return invocations; });
    }

    // Answers every emergency request as the bridge would: the request echoed and, after an
    // approval, the authority of what was signed.
    void grantEverything(QList<EmergencyAuthorityRequest> requests)
    {
        // Unlike offer, this script serves several requests: it finds the answered one by the
        // request ID the model passed.
        FakeVarrowBridgeClient* bridge = h.bridge.get();
        h.bridge->respondToEmergencyAuthorityRequestScript.setStanding([bridge, requests] {
            // Argument 0 is the credential and argument 1 the request ID; for
            // {"device-credential", "er-c", "approve", "true"} this gives "er-c". An ID not in the
            // list leaves reply.request default-constructed.
            const QString answered = bridge->calls.last().arguments.at(1);
            EmergencyAuthorityResponse reply;
            for (const EmergencyAuthorityRequest& r : requests) {
                if (r.requestID == answered) {
                    reply.request = r;
                }
            }
            // After a denial no receipt is recorded, so the reply carries no authority.
            if (const std::optional<EmergencyAuthorityReceipt> sent =
                    bridge->sentAuthorityReceipts.last()) {
                reply.authority = grantedAuthority(*sent);
            }
            return reply;
        });
    }

    // Runs only the emergency refresh, through the probe, without the rest of the control-channel
    // poll; a failure surfaces as a thrown BridgeError, which several tests catch.
    void refresh() { test::await(h.probe().refreshEmergencyAuthorityState(h.bridge, identity)); }

    // The queue directory lives under the checkout's state directory, where the model looks for
    // queued results.
    QString queuePath() const { return checkout.stateDirectoryPath() + "/emergency-result-queue"; }
    QString queueFile(const QString& invocationID) const
    {
        // The file name comes from EmergencyResultQueue, so the test and the queue agree on where
        // an invocation's item is stored.
        return queuePath() + QLatin1Char('/') + EmergencyResultQueue::fileName(invocationID);
    }
    // Both directories are set to owner-only access; unsafeQueueIsReportedAndTheRefreshGoesOn
    // widens the queue to 0777 and expects an unsafe-directory error, so this mode is what a
    // usable queue needs.
    void makeQueue()
    {
        ::chmod(QFile::encodeName(checkout.stateDirectoryPath()).constData(), 0700);
        QDir().mkpath(queuePath());
        ::chmod(QFile::encodeName(queuePath()).constData(), 0700);
    }
    void enqueue(const EmergencySignerQueueItem& item)
    {
        // Writes the item as pretty JSON under the queue's name for its invocation.
        writeFile(queueFile(item.invocationID), json::write(item.toJson(), json::Style::pretty));
    }
    // The bridge accepts every posted result and echoes it with the receipt it was sent, then
    // runs `after` on what it returns.
    void acceptResults(const QList<EmergencyInvocation>& fetched,
                       std::function<void(EmergencyInvocation&)> after = {})
    {
        // The delivered copy starts from the fetched invocation whose ID the post named; an
        // unknown ID leaves it default-constructed apart from the fields set below.
        FakeVarrowBridgeClient* bridge = h.bridge.get();
        h.bridge->postEmergencyInvocationReceiptScript.setStanding([bridge, fetched, after] {
            // Argument 1 of the post call is the invocation ID, after the credential.
            const QString id = bridge->calls.last().arguments.at(1);
            EmergencyInvocation delivered;
            for (const EmergencyInvocation& i : fetched) {
                if (i.invocationID == id) {
                    delivered = i;
                }
            }
            // The echo claims success and carries the receipt just posted, with completedAt taken
            // from its payload, so the model's checks pass unless `after` changes something.
            delivered.state = QStringLiteral("succeeded");
            delivered.receipt = bridge->postedInvocationReceipts.last();
            delivered.completedAt = delivered.receipt->payload.completedAt;
            if (after) {
                after(delivered);
            }
            return delivered;
        });
    }
    // Whole seconds, as every queued date must be.
    QDateTime seconds() const { return iso8601::truncatedToSeconds(h.currentTime); }

    // Starts a runner as the app would have one running.
    void startRunner()
    {
        // Starts a session and a runner the way the app does, then clears the call log so each
        // test sees only the calls its own action causes.
        test::await(h.probe().createSessionAndStartRunner(deviceID));
        h.bridge->calls.clear();
    }

    // Declared first so it is constructed before the harness, which the constructor points at it.
    RunnerCheckout checkout;
    AppModelHarness h;
    // A temporary directory that exists for the fixture's lifetime and is removed when the fixture
    // is destroyed; it is the folder that requests ask for.
    QTemporaryDir folder;
    // Kept so tests can read the signer's key registration and verify envelopes against it.
    std::shared_ptr<KeychainEmergencyAuthoritySigner> signer;
};

// Records every value of isWorking the model publishes.
struct WorkingLog {
    explicit WorkingLog(VarrowAppModel& model)
    {
        // `context` is the receiver, so the connection ends when the log is destroyed; each
        // changed signal appends the current isWorking value.
        QObject::connect(&model, &VarrowAppModel::changed, &context,
                         [this, &model] { values.append(model.isWorking()); });
    }
    QObject context;
    QList<bool> values;
};

} // namespace

// These declarations let QTest data columns and QFETCH carry the callback type and the optional
// bridge error.
Q_DECLARE_METATYPE(AuthorityChange)
Q_DECLARE_METATYPE(std::optional<BridgeError>)

class AppModelEmergencyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and data row.
    void init();

    void requestsNotForThisMacAreIgnored_data();
    void requestsNotForThisMacAreIgnored();
    void approvalSendsTheSignedReceiptAndPublishesTheAuthority();
    void approvalReplacesAnAuthorityWithTheSameIdentifier();
    void denial();
    void dismissalNeverReachesTheBridge();
    void grantedAuthorityChecks_data();
    void grantedAuthorityChecks();
    void signerRefusals_data();
    void signerRefusals();
    void failuresOfTheAnswer_data();
    void failuresOfTheAnswer();

    void stoppingAccess();
    void stoppingFailures_data();
    void stoppingFailures();

    void refreshPublishesAndAnnouncesOnce();
    void failedFetchPublishesNothing_data();
    void failedFetchPublishesNothing();
    void foreignRecordFailsTheRefresh_data();
    void foreignRecordFailsTheRefresh();
    void pollReportsAFailedRefresh();
    void standingFullAccessApprovesAssistedRequests();
    void withoutStandingFullAccessNothingIsAnswered();
    void standingFullAccessSwitchedOffApprovesNothing_data();
    void standingFullAccessSwitchedOffApprovesNothing();
    void deliveredResultIsPublishedFirst();
    void deliveryStopsAtTheFirstFailure_data();
    void deliveryStopsAtTheFirstFailure();
    void emptyQueuePublishesTheFetchedInvocations();
    void unsafeQueueIsReportedAndTheRefreshGoesOn();
    void activeAuthoritiesEndingFirstComeFirst();
    void pruningDropsExpiredAuthorities();
};

void AppModelEmergencyTest::init()
{
    // Every test builds a runner checkout, so all of them are skipped when the runner's
    // interpreter is unavailable.
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
}

// Row 0 answers an ID that is not listed, row 1 a listed request that belongs to another device,
// and row 2 a listed request while the device metadata has no identifier.
void AppModelEmergencyTest::requestsNotForThisMacAreIgnored_data()
{
    QTest::addColumn<int>("variant");
    QTest::newRow("not listed") << 0;
    QTest::newRow("for another device") << 1;
    QTest::newRow("this Mac has no identifier") << 2;
}

// In each row the approval must be dropped before any work: no bridge call, no change signal, no
// vault read, and the listed request left in place.
void AppModelEmergencyTest::requestsNotForThisMacAreIgnored()
{
    QFETCH(int, variant);
    Emergency e;
    EmergencyAuthorityRequest request =
        emergencyRequest(QStringLiteral("er-1"), e.folder.path(), e.h.currentTime);
    e.offer(request);
    // Only the local copy is renamed, so the model is asked about "er-2" while "er-1" stays
    // listed.
    if (variant == 0) {
        request.requestID = QStringLiteral("er-2");
    } else if (variant == 1) {
        request.deviceID = otherDevice;
        // The altered copy is relisted, so the list and the answer agree on the request and only
        // its device is wrong.
        e.h.probe().setIncomingEmergencyRequests({request});
    } else {
        DeviceMetadata metadata = e.h.probe().metadata();
        metadata.deviceID.reset();
        e.h.probe().setMetadata(metadata);
    }
    // Reads made during setup are cleared so the check below covers only what respond did.
    e.h.vault->calls.clear();
    QSignalSpy changes(&e.h.model(), &VarrowAppModel::changed);
    e.answer(request, ControlRequestDecision::approve);
    QVERIFY(e.h.bridge->calls.isEmpty());
    QCOMPARE(changes.count(), 0);
    // Nothing was signed: the key was never even read.
    QVERIFY(e.h.vault->calls.isEmpty());
    // The one listed request survives: "er-1" in rows 0 and 2, the foreign copy in row 1.
    QCOMPARE(e.h.model().incomingEmergencyRequests().size(), 1);
}

void AppModelEmergencyTest::approvalSendsTheSignedReceiptAndPublishesTheAuthority()
{
    Emergency e;
    const EmergencyAuthorityRequest request =
        emergencyRequest(QStringLiteral("er-1"), e.folder.path(), e.h.currentTime);
    e.offer(request);
    // A pre-existing authority, to show the new one is appended after it rather than replacing the
    // list.
    e.h.probe().setEmergencyAuthorities(
        {listedAuthority(QStringLiteral("earlier"), e.h.currentTime.addSecs(60))});
    // The expiry is written as a short time of day in the user's locale.
    const QLocale previous;
    // The default locale is pinned around the answer and restored afterwards, so the time in the
    // message is formatted predictably and later tests keep the previous default.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    e.answer(request, ControlRequestDecision::approve);
    QLocale::setDefault(previous);

    // Exactly one bridge call; its fourth argument is "true" for an approval that carries a
    // receipt, where a denial sends "false".
    QCOMPARE(e.h.bridge->calls,
             QList<RecordedCall>({{QStringLiteral("respondToEmergencyAuthorityRequest"),
                                   {QStringLiteral("device-credential"), QStringLiteral("er-1"),
                                    QStringLiteral("approve"), QStringLiteral("true")}}}));
    // Dereferenced without a check because an approval must have recorded a signed receipt.
    const EmergencyAuthorityReceipt sent = *e.h.bridge->sentAuthorityReceipts.first();
    QVERIFY(signedByDevice(sent, e.signer->registration()));
    QCOMPARE(sent.payload.authorityID, signedAuthorityID);
    QCOMPARE(sent.payload.requestID, QStringLiteral("er-1"));
    QCOMPARE(sent.payload.deviceID, deviceID);
    QCOMPARE(sent.payload.capabilities, request.capabilities);
    // The signed root is the resolved form of the requested folder.
    QCOMPARE(sent.payload.canonicalRoots, QList<QString>({fullPath(e.folder.path())}));
    // The signed lifetime equals the request's 600 seconds.
    QCOMPARE(sent.payload.issuedAt.secsTo(sent.payload.expiresAt), 600);

    // An answered request leaves the incoming list.
    QVERIFY(e.listedRequestIDs().isEmpty());
    QCOMPARE(authorityIDs(e.h.model().emergencyAuthorities()),
             QStringList({"earlier", signedAuthorityID}));
    QCOMPARE(e.h.model().emergencyAuthorities().last().receipt, sent);
    // The message states the expiry in local time as hours and minutes, taken from the signed
    // payload.
    const QDateTime expiry = sent.payload.expiresAt.toLocalTime();
    QCOMPARE(e.h.model().message(),
             QStringLiteral("Emergency access is active on this computer until ") +
                 expiry.toString(QStringLiteral("HH:mm")) + QLatin1Char('.'));
    // Both authorities expire after the harness clock, so both count as active, in the order of
    // their expiry.
    QCOMPARE(authorityIDs(e.h.model().activeEmergencyAuthorities()),
             QStringList({"earlier", signedAuthorityID}));
    QVERIFY(!e.h.model().isWorking());
}

void AppModelEmergencyTest::approvalReplacesAnAuthorityWithTheSameIdentifier()
{
    Emergency e;
    const EmergencyAuthorityRequest request =
        emergencyRequest(QStringLiteral("er-1"), e.folder.path(), e.h.currentTime);
    VarrowAppModel* model = &e.h.model();
    const QDateTime later = e.h.currentTime.addSecs(120);
    // The poll replaced the list while the bridge answered; the reply acts on the list as it is.
    e.offer(request, [model, later](EmergencyAuthorityResponse&) {
        VarrowAppModelProbe(*model).setEmergencyAuthorities(
            {listedAuthority(signedAuthorityID, later), listedAuthority(QStringLiteral("b"), later),
             listedAuthority(signedAuthorityID, later)});
    });
    e.answer(request, ControlRequestDecision::approve);
    QCOMPARE(authorityIDs(e.h.model().emergencyAuthorities()),
             QStringList({"b", signedAuthorityID}));
    QCOMPARE(e.h.model().emergencyAuthorities().last().state, EmergencyAuthorityState::active);
    // The value 100 comes from the signed payload, not from listedAuthority, showing the appended
    // entry is the granted authority.
    QCOMPARE(e.h.model().emergencyAuthorities().last().maxActions, 100);
}

void AppModelEmergencyTest::denial()
{
    Emergency e;
    const EmergencyAuthorityRequest request =
        emergencyRequest(QStringLiteral("er-1"), e.folder.path(), e.h.currentTime);
    e.offer(request);
    e.h.vault->calls.clear();
    e.answer(request, ControlRequestDecision::deny);
    // A denial goes out with "false" and no receipt.
    QCOMPARE(e.h.bridge->calls,
             QList<RecordedCall>({{QStringLiteral("respondToEmergencyAuthorityRequest"),
                                   {QStringLiteral("device-credential"), QStringLiteral("er-1"),
                                    QStringLiteral("deny"), QStringLiteral("false")}}}));
    // Nothing is signed for a denial.
    QCOMPARE(e.h.vault->callNames(), QStringList({"read:deviceCredential"}));
    QVERIFY(e.listedRequestIDs().isEmpty());
    QVERIFY(e.h.model().emergencyAuthorities().isEmpty());
    QCOMPARE(e.h.model().message(), deniedSentence);
    QVERIFY(!e.h.model().isWorking());
}

// Dismissing is not something the model sends; the request stays listed and the model reports an
// invalid response.
void AppModelEmergencyTest::dismissalNeverReachesTheBridge()
{
    Emergency e;
    const EmergencyAuthorityRequest request =
        emergencyRequest(QStringLiteral("er-1"), e.folder.path(), e.h.currentTime);
    e.offer(request);
    e.answer(request, ControlRequestDecision::dismiss);
    QVERIFY(e.h.bridge->calls.isEmpty());
    QCOMPARE(e.listedRequestIDs(), QStringList({"er-1"}));
    QCOMPARE(e.h.model().message(), invalidResponse);
}

void AppModelEmergencyTest::grantedAuthorityChecks_data()
{
    // Each row alters one thing in the bridge's reply; requestKept says whether the request should
    // stay listed afterwards.
    QTest::addColumn<AuthorityChange>("change");
    QTest::addColumn<bool>("requestKept");
    using R = EmergencyAuthorityResponse;
    // The first two rows break the reply's echo of the request itself, so the request is kept. The
    // remaining rows keep the echo but spoil the granted authority, so the request is consumed
    // even though nothing is published.
    QTest::newRow("reply for another request")
        << AuthorityChange([](R& r) { r.request.requestID = QStringLiteral("er-9"); }) << true;
    QTest::newRow("reply for another device")
        << AuthorityChange([](R& r) { r.request.deviceID = otherDevice; }) << true;
    QTest::newRow("no authority") << AuthorityChange([](R& r) { r.authority.reset(); }) << false;
    QTest::newRow("authority of another device")
        << AuthorityChange([](R& r) { r.authority->deviceID = otherDevice; }) << false;
    QTest::newRow("authority for another request")
        << AuthorityChange([](R& r) { r.authority->requestID = QStringLiteral("er-9"); }) << false;
    QTest::newRow("another connection")
        << AuthorityChange([](R& r) { r.authority->connectionID = QStringLiteral("conn-2"); })
        << false;
    QTest::newRow("another mode") << AuthorityChange([](R& r) {
        r.authority->mode = EmergencyAccessMode::autonomousContainment;
    }) << false;
    // The same capabilities in reverse order are refused, so order is part of the match.
    QTest::newRow("capabilities in another order") << AuthorityChange([](R& r) {
        std::reverse(r.authority->capabilities.begin(), r.authority->capabilities.end());
    }) << false;
    QTest::newRow("a capability missing")
        << AuthorityChange([](R& r) { r.authority->capabilities.removeLast(); }) << false;
    QTest::newRow("another authority identifier")
        << AuthorityChange([](R& r) { r.authority->authorityID = QStringLiteral("authority_x"); })
        << false;
    // Shortening the base64url text changes the signature, so the receipt no longer matches what
    // was signed.
    QTest::newRow("receipt with another signature")
        << AuthorityChange([](R& r) { r.authority->receipt.signatureBase64URL.chop(2); }) << false;
    QTest::newRow("receipt with another nonce")
        << AuthorityChange([](R& r) { r.authority->receipt.payload.nonce = QStringLiteral("n"); })
        << false;
    // The change is made in the receipt's payload only, leaving the authority's own maxActions as
    // signed.
    QTest::newRow("receipt with more actions")
        << AuthorityChange([](R& r) { r.authority->receipt.payload.maxActions += 1; }) << false;
    QTest::newRow("approved, not active")
        << AuthorityChange([](R& r) { r.authority->state = EmergencyAuthorityState::approved; })
        << false;
    // An expiry one second before issue is already past.
    QTest::newRow("already expired")
        << AuthorityChange([](R& r) { r.authority->expiresAt = r.authority->issuedAt.addSecs(-1); })
        << false;
}

// In every row exactly one answer is sent, nothing is published, the message reports an invalid
// response and the model is no longer working.
void AppModelEmergencyTest::grantedAuthorityChecks()
{
    QFETCH(AuthorityChange, change);
    QFETCH(bool, requestKept);
    Emergency e;
    const EmergencyAuthorityRequest request =
        emergencyRequest(QStringLiteral("er-1"), e.folder.path(), e.h.currentTime);
    e.offer(request, change);
    e.answer(request, ControlRequestDecision::approve);
    QCOMPARE(e.h.bridge->callNames(), QStringList({"respondToEmergencyAuthorityRequest"}));
    QCOMPARE(e.h.model().message(), invalidResponse);
    QVERIFY(e.h.model().emergencyAuthorities().isEmpty());
    QCOMPARE(e.listedRequestIDs(), requestKept ? QStringList({"er-1"}) : QStringList());
    QVERIFY(!e.h.model().isWorking());
}

void AppModelEmergencyTest::signerRefusals_data()
{
    // Each row makes the signer refuse the approval; credentialReadable and denialFails control
    // whether the follow-up denial can be sent and whether it succeeds.
    QTest::addColumn<bool>("missingFolder");
    QTest::addColumn<bool>("credentialReadable");
    QTest::addColumn<bool>("denialFails");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing folder") << true << true << false << folderSentence;
    QTest::newRow("lifetime out of bounds") << false << true << false << scopeSentence;
    QTest::newRow("missing folder, no credential") << true << false << false << folderSentence;
    // The denial fails at the bridge, yet the reported sentence is still the signer's refusal.
    QTest::newRow("denial refused by the bridge") << false << true << true << scopeSentence;
}

// When the signer refuses, the model answers with a denial instead, drops the request, reports the
// refusal sentence and never shows as working.
void AppModelEmergencyTest::signerRefusals()
{
    QFETCH(bool, missingFolder);
    QFETCH(bool, credentialReadable);
    QFETCH(bool, denialFails);
    QFETCH(QString, message);
    Emergency e;
    EmergencyAuthorityRequest request = emergencyRequest(
        QStringLiteral("er-1"),
        missingFolder ? e.folder.filePath(QStringLiteral("absent")) : e.folder.path(),
        e.h.currentTime);
    if (!missingFolder) {
        // A 30-second lifetime is set only in rows with an existing folder, so the lifetime alone
        // causes the refusal.
        request.ttlSeconds = 30;
    }
    e.offer(request);
    if (!credentialReadable) {
        // Without a credential no denial can be sent, yet the request is still dropped and the
        // folder sentence reported.
        e.h.vault->values.erase(CredentialKey::deviceCredential);
    }
    if (denialFails) {
        e.h.bridge->respondToEmergencyAuthorityRequestScript.setFailure(
            BridgeError::transport(QStringLiteral("offline")));
    }
    // Created just before the answer so it records only the isWorking values published during it.
    WorkingLog working(e.h.model());
    e.answer(request, ControlRequestDecision::approve);

    if (credentialReadable) {
        QCOMPARE(e.h.bridge->calls,
                 QList<RecordedCall>({{QStringLiteral("respondToEmergencyAuthorityRequest"),
                                       {QStringLiteral("device-credential"), QStringLiteral("er-1"),
                                        QStringLiteral("deny"), QStringLiteral("false")}}}));
    } else {
        QVERIFY(e.h.bridge->calls.isEmpty());
    }
    QVERIFY(e.listedRequestIDs().isEmpty());
    QCOMPARE(e.h.model().message(), message);
    QVERIFY(!working.values.contains(true));
    // A refusal is not a lost sign-in.
    QCOMPARE(e.h.model().lifecycle(), LifecycleState::paired());
}

void AppModelEmergencyTest::failuresOfTheAnswer_data()
{
    // A missing credential and an unauthorized reply both end the sign-in; a rejection from the
    // service is reported as its code and text joined by ": ".
    QTest::addColumn<bool>("credentialMissing");
    QTest::addColumn<std::optional<BridgeError>>("bridgeError");
    QTest::addColumn<QString>("message");
    QTest::newRow("no device credential") << true << std::optional<BridgeError>() << signInExpired;
    QTest::newRow("sign-in no longer authorized")
        << false << std::optional<BridgeError>(BridgeError::unauthorized()) << signInExpired;
    QTest::newRow("request closed")
        << false
        << std::optional<BridgeError>(BridgeError::rejectedService(
               QStringLiteral("request_expired"), QStringLiteral("The request expired.")))
        << QStringLiteral("request_expired: The request expired.");
}

// An approval that fails at the credential or the bridge publishes no authority. An expired
// sign-in moves the model to signed out; a rejected answer leaves the request listed.
void AppModelEmergencyTest::failuresOfTheAnswer()
{
    QFETCH(bool, credentialMissing);
    QFETCH(std::optional<BridgeError>, bridgeError);
    QFETCH(QString, message);
    Emergency e;
    const EmergencyAuthorityRequest request =
        emergencyRequest(QStringLiteral("er-1"), e.folder.path(), e.h.currentTime);
    e.offer(request);
    if (credentialMissing) {
        e.h.vault->values.erase(CredentialKey::deviceCredential);
    }
    if (bridgeError) {
        e.h.bridge->respondToEmergencyAuthorityRequestScript.setFailure(*bridgeError);
    }
    e.answer(request, ControlRequestDecision::approve);
    QCOMPARE(e.h.model().message(), message);
    // With no credential the bridge is never called.
    QCOMPARE(e.h.bridge->callNames(), credentialMissing
                                          ? QStringList()
                                          : QStringList({"respondToEmergencyAuthorityRequest"}));
    QVERIFY(e.h.model().emergencyAuthorities().isEmpty());
    if (message == signInExpired) {
        QCOMPARE(e.h.model().lifecycle(), LifecycleState::signedOut());
    } else {
        QCOMPARE(e.listedRequestIDs(), QStringList({"er-1"}));
    }
    QVERIFY(!e.h.model().isWorking());
}

void AppModelEmergencyTest::stoppingAccess()
{
    Emergency e;
    e.startRunner();
    // The health before stopping is kept so the test can show the runner was restarted rather than
    // left alone.
    const RunnerHealth before = e.h.model().runnerSupervisor().health();
    QCOMPARE(before.kind(), RunnerHealth::Kind::running);
    // A pending recovery task is scheduled so the test can check that stopping access cancels it.
    e.h.probe().scheduleRunnerRecovery(1);
    QVERIFY(e.h.probe().hasRunnerRecoveryTask());

    const QDateTime later = e.h.currentTime.addSecs(300);
    const EmergencyAuthority active = listedAuthority(QStringLiteral("a-1"), later);
    // a-1 is stopped while a-2 stays active.
    e.h.probe().setEmergencyAuthorities({active, listedAuthority(QStringLiteral("a-2"), later)});
    EmergencyAuthority revoked = active;
    revoked.state = EmergencyAuthorityState::revoked;
    revoked.revokedAt = e.h.currentTime;
    revoked.revocationReason = stopReason;
    // The runner is already dead when the bridge is asked.
    VarrowAppModel* model = &e.h.model();
    std::optional<RunnerHealth> healthAtRevocation;
    // The script records the runner's health at the moment the bridge is asked. It captures a
    // local by reference, which holds because the script runs inside the awaited call.
    e.h.bridge->revokeEmergencyAuthorityScript.setStanding([model, revoked, &healthAtRevocation] {
        healthAtRevocation = model->runnerSupervisor().health();
        return revoked;
    });
    test::await(e.h.model().stopEmergencyAccess(active));

    QCOMPARE(healthAtRevocation, RunnerHealth::stopped());
    // Revocation goes first with the stop reason, and the runner's restart then creates a new
    // device session.
    QCOMPARE(e.h.bridge->calls,
             QList<RecordedCall>(
                 {{QStringLiteral("revokeEmergencyAuthority"),
                   {QStringLiteral("device-credential"), QStringLiteral("a-1"), stopReason}},
                  {QStringLiteral("createDeviceSession"),
                   {QStringLiteral("device-credential"), deviceID}}}));
    // The revoked record is taken out of its slot and appended, so [a-1, a-2] becomes [a-2, a-1].
    QCOMPARE(authorityIDs(e.h.model().emergencyAuthorities()), QStringList({"a-2", "a-1"}));
    QCOMPARE(e.h.model().emergencyAuthorities().last(), revoked);
    QCOMPARE(authorityIDs(e.h.model().activeEmergencyAuthorities()), QStringList({"a-2"}));
    QCOMPARE(e.h.model().message(), stoppedSentence);
    QVERIFY(!e.h.probe().hasRunnerRecoveryTask());
    // Stopping does not count as a recovery failure.
    QCOMPARE(e.h.probe().runnerRecoveryFailures(), 0);
    QCOMPARE(e.h.model().runnerSupervisor().health().kind(), RunnerHealth::Kind::running);
    QVERIFY(e.h.model().runnerSupervisor().health() != before);
    QVERIFY(!e.h.model().isWorking());
}

void AppModelEmergencyTest::stoppingFailures_data()
{
    // Columns: the authority's device, a change to the bridge's reply, an optional bridge failure,
    // the expected message, and whether a revocation is sent at all.
    QTest::addColumn<QString>("authorityDevice");
    QTest::addColumn<AuthorityChange>("change");
    QTest::addColumn<std::optional<BridgeError>>("bridgeError");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("revocationSent");
    using R = EmergencyAuthorityResponse;
    // A foreign authority is refused before the bridge is asked.
    QTest::newRow("authority of another device")
        << otherDevice << AuthorityChange() << std::optional<BridgeError>() << invalidResponse
        << false;
    QTest::newRow("bridge refuses")
        << deviceID << AuthorityChange()
        << std::optional<BridgeError>(BridgeError::rejected(QStringLiteral("Already ended.")))
        << QStringLiteral("Already ended.") << true;
    QTest::newRow("returned authority still active")
        << deviceID
        << AuthorityChange([](R& r) { r.authority->state = EmergencyAuthorityState::active; })
        << std::optional<BridgeError>() << invalidResponse << true;
    QTest::newRow("returned another authority")
        << deviceID
        << AuthorityChange([](R& r) { r.authority->authorityID = QStringLiteral("a-9"); })
        << std::optional<BridgeError>() << invalidResponse << true;
    // A missing credential stops the revocation and signs the user out.
    QTest::newRow("no device credential")
        << deviceID << AuthorityChange() << std::optional<BridgeError>() << signInExpired << false;
    QTest::newRow("returned another device's authority")
        << deviceID << AuthorityChange([](R& r) { r.authority->deviceID = otherDevice; })
        << std::optional<BridgeError>() << invalidResponse << true;
}

// Whatever goes wrong, the runner is killed and started again. Only an expired sign-in changes the
// lists; otherwise the listed authority stays exactly as it was.
void AppModelEmergencyTest::stoppingFailures()
{
    QFETCH(QString, authorityDevice);
    QFETCH(AuthorityChange, change);
    QFETCH(std::optional<BridgeError>, bridgeError);
    QFETCH(QString, message);
    QFETCH(bool, revocationSent);
    Emergency e;
    e.startRunner();
    const RunnerHealth before = e.h.model().runnerSupervisor().health();
    const QDateTime later = e.h.currentTime.addSecs(300);
    EmergencyAuthority authority = listedAuthority(QStringLiteral("a-1"), later);
    authority.deviceID = authorityDevice;
    const QList<EmergencyAuthority> listed = {authority};
    e.h.probe().setEmergencyAuthorities(listed);
    const bool signInEnds = message == signInExpired;
    if (signInEnds) {
        e.h.vault->values.erase(CredentialKey::deviceCredential);
    }
    if (bridgeError) {
        e.h.bridge->revokeEmergencyAuthorityScript.setFailure(*bridgeError);
    } else {
        // The reply starts as the listed authority marked revoked and is then altered by the row's
        // change; the script returns only the authority.
        e.h.bridge->revokeEmergencyAuthorityScript.setStanding([authority, change] {
            EmergencyAuthorityResponse reply;
            reply.authority = authority;
            reply.authority->state = EmergencyAuthorityState::revoked;
            if (change) {
                change(reply);
            }
            return *reply.authority;
        });
    }
    test::await(e.h.model().stopEmergencyAccess(authority));

    QCOMPARE(e.h.model().message(), message);
    QCOMPARE(e.h.bridge->callsOf(QStringLiteral("revokeEmergencyAuthority")).size(),
             revocationSent ? 1 : 0);
    // Killed and started again, whatever the bridge said.
    QCOMPARE(e.h.model().runnerSupervisor().health().kind(), RunnerHealth::Kind::running);
    QVERIFY(e.h.model().runnerSupervisor().health() != before);
    if (signInEnds) {
        // Signed out: the lists are emptied and the runner comes back local-only.
        QCOMPARE(e.h.model().lifecycle(), LifecycleState::signedOut());
        QVERIFY(e.h.model().emergencyAuthorities().isEmpty());
        // The call log was cleared by startRunner, and without a credential neither a revocation
        // nor a new device session is requested.
        QVERIFY(e.h.bridge->calls.isEmpty());
    } else {
        QCOMPARE(e.h.model().emergencyAuthorities(), listed);
        // When still signed in, the restarted runner's session request is the last call.
        QCOMPARE(e.h.bridge->callNames().last(), QStringLiteral("createDeviceSession"));
    }
}

void AppModelEmergencyTest::refreshPublishesAndAnnouncesOnce()
{
    Emergency e;
    const QDateTime now = e.h.currentTime;
    const auto r1 = emergencyRequest(QStringLiteral("er-1"), e.folder.path(), now);
    const auto r2 = emergencyRequest(QStringLiteral("er-2"), e.folder.path(), now);
    const auto r3 = emergencyRequest(QStringLiteral("er-3"), e.folder.path(), now);
    // a-2 is listed before a-1 and compared as given, so the refresh publishes the bridge's order
    // unchanged.
    const QList<EmergencyAuthority> authorities = {
        listedAuthority(QStringLiteral("a-2"), now.addSecs(60)),
        listedAuthority(QStringLiteral("a-1"), now.addSecs(30))};
    const QList<EmergencyInvocation> invocations = {
        fetchedInvocation(QStringLiteral("i-2"), now, QStringLiteral("succeeded")),
        fetchedInvocation(QStringLiteral("i-1"), now, QStringLiteral("failed"))};
    e.report({r1, r2}, authorities, invocations);
    e.refresh();

    // The three lists are fetched in this order; the invocation fetch passes a limit of "100".
    QCOMPARE(e.h.bridge->calls,
             QList<RecordedCall>(
                 {{QStringLiteral("emergencyAuthorityRequests"), {"device-credential"}},
                  {QStringLiteral("emergencyAuthorities"), {"device-credential"}},
                  {QStringLiteral("emergencyInvocations"), {"device-credential", "100"}}}));
    QCOMPARE(e.h.model().incomingEmergencyRequests(), QList<EmergencyAuthorityRequest>({r1, r2}));
    QCOMPARE(e.h.model().emergencyAuthorities(), authorities);
    QCOMPARE(e.h.model().emergencyInvocations(), invocations);
    // Each new request posts one notification named "varrow-emergency-" plus its request ID.
    QCOMPARE(e.h.notifier->postedIdentifiers(),
             QStringList({"varrow-emergency-er-1", "varrow-emergency-er-2"}));
    QVERIFY(!e.h.model().message());

    // A request seen again is not announced again; a new one is.
    e.report({r2, r3}, {}, {});
    e.refresh();
    QCOMPARE(
        e.h.notifier->postedIdentifiers(),
        QStringList({"varrow-emergency-er-1", "varrow-emergency-er-2", "varrow-emergency-er-3"}));
    QCOMPARE(e.h.model().incomingEmergencyRequests(), QList<EmergencyAuthorityRequest>({r2, r3}));
    QVERIFY(e.h.model().emergencyAuthorities().isEmpty());
    // Without standing full access, nothing is answered automatically.
    QVERIFY(e.h.bridge->callsOf(QStringLiteral("respondToEmergencyAuthorityRequest")).isEmpty());
}

void AppModelEmergencyTest::failedFetchPublishesNothing_data()
{
    // The reported error is the first failure in fetch order, so a row where requests and
    // invocations both fail reports the requests.
    QTest::addColumn<bool>("requestsFail");
    QTest::addColumn<bool>("authoritiesFail");
    QTest::addColumn<bool>("invocationsFail");
    QTest::addColumn<QString>("reported");
    QTest::newRow("requests") << true << false << false << "requests down";
    QTest::newRow("authorities") << false << true << false << "authorities down";
    QTest::newRow("invocations") << false << false << true << "invocations down";
    QTest::newRow("requests and invocations") << true << false << true << "requests down";
    QTest::newRow("authorities and invocations") << false << true << true << "authorities down";
}

// Earlier lists, a queued result and standing full access are set up first, to show that a failed
// fetch publishes, announces, answers and delivers nothing.
void AppModelEmergencyTest::failedFetchPublishesNothing()
{
    QFETCH(bool, requestsFail);
    QFETCH(bool, authoritiesFail);
    QFETCH(bool, invocationsFail);
    QFETCH(QString, reported);
    Emergency e;
    const QDateTime now = e.h.currentTime;
    const auto earlier = emergencyRequest(QStringLiteral("er-0"), e.folder.path(), now);
    e.h.probe().setIncomingEmergencyRequests({earlier});
    e.h.probe().setEmergencyAuthorities({listedAuthority(QStringLiteral("a-0"), now.addSecs(60))});
    e.h.probe().setEmergencyInvocations({fetchedInvocation(QStringLiteral("i-0"), now)});
    e.makeQueue();
    e.enqueue(queuedResult(QStringLiteral("i-1"), e.seconds()));
    e.report({emergencyRequest(QStringLiteral("er-1"), e.folder.path(), now)},
             {listedAuthority(QStringLiteral("a-1"), now.addSecs(60))},
             {fetchedInvocation(QStringLiteral("i-1"), now)});
    if (requestsFail) {
        e.h.bridge->emergencyAuthorityRequestsScript.setFailure(
            BridgeError::transport(QStringLiteral("requests down")));
    }
    if (authoritiesFail) {
        e.h.bridge->emergencyAuthoritiesScript.setFailure(
            BridgeError::transport(QStringLiteral("authorities down")));
    }
    if (invocationsFail) {
        e.h.bridge->emergencyInvocationsScript.setFailure(
            BridgeError::transport(QStringLiteral("invocations down")));
    }
    DeviceMetadata metadata = e.h.probe().metadata();
    // With standing full access on, a successful refresh could answer er-1; the call list below
    // shows it did not.
    metadata.standingFullAccessEnabled = true;
    e.h.probe().setMetadata(metadata);

    QString thrown;
    try {
        e.refresh();
    } catch (const BridgeError& error) {
        thrown = error.text();
    }
    QCOMPARE(thrown, reported);
    // All three were asked at once, whichever failed.
    QCOMPARE(e.h.bridge->callNames(),
             QStringList(
                 {"emergencyAuthorityRequests", "emergencyAuthorities", "emergencyInvocations"}));
    QCOMPARE(e.h.model().incomingEmergencyRequests(), QList<EmergencyAuthorityRequest>({earlier}));
    QCOMPARE(authorityIDs(e.h.model().emergencyAuthorities()), QStringList({"a-0"}));
    QCOMPARE(invocationIDs(e.h.model().emergencyInvocations()), QStringList({"i-0"}));
    QVERIFY(e.h.notifier->posted.isEmpty());
    // The queued result is left in place for a later refresh.
    QVERIFY(QFile::exists(e.queueFile(QStringLiteral("i-1"))));
}

void AppModelEmergencyTest::foreignRecordFailsTheRefresh_data()
{
    // The foreign record is placed in the requests, the authorities or the invocations list.
    QTest::addColumn<int>("foreign");
    QTest::newRow("request") << 0;
    QTest::newRow("authority") << 1;
    QTest::newRow("invocation") << 2;
}

// One record for another device anywhere makes the whole refresh fail with an invalid response,
// and none of the three lists is published.
void AppModelEmergencyTest::foreignRecordFailsTheRefresh()
{
    QFETCH(int, foreign);
    Emergency e;
    const QDateTime now = e.h.currentTime;
    QList<EmergencyAuthorityRequest> requests = {
        emergencyRequest(QStringLiteral("er-1"), e.folder.path(), now)};
    QList<EmergencyAuthority> authorities = {
        listedAuthority(QStringLiteral("a-1"), now.addSecs(60))};
    QList<EmergencyInvocation> invocations = {fetchedInvocation(QStringLiteral("i-1"), now)};
    if (foreign == 0) {
        requests.append(foreignRequest(QStringLiteral("er-2"), now));
    } else if (foreign == 1) {
        authorities.append(listedAuthority(QStringLiteral("a-2"), now.addSecs(60)));
        authorities.last().deviceID = otherDevice;
    } else {
        // The foreign invocation is put at the front of the list.
        invocations.prepend(fetchedInvocation(QStringLiteral("i-2"), now));
        invocations.first().deviceID = otherDevice;
    }
    e.report(requests, authorities, invocations);
    QString thrown;
    try {
        e.refresh();
    } catch (const BridgeError& error) {
        thrown = error.text();
    }
    QCOMPARE(thrown, invalidResponse);
    QVERIFY(e.h.model().incomingEmergencyRequests().isEmpty());
    QVERIFY(e.h.model().emergencyAuthorities().isEmpty());
    QVERIFY(e.h.model().emergencyInvocations().isEmpty());
    QVERIFY(e.h.notifier->posted.isEmpty());
}

void AppModelEmergencyTest::pollReportsAFailedRefresh()
{
    Emergency e;
    const QDateTime now = e.h.currentTime;
    // The rest of the poll is scripted to succeed, so only the emergency refresh fails.
    e.h.bridge->registerDeviceScript.setStanding([] {});
    e.h.bridge->controlRequestsScript.setStanding([] { return QList<IncomingControlRequest>(); });
    e.h.bridge->capabilityGrantsScript.setStanding([] { return QList<CapabilityGrantRecord>(); });
    EmergencyAuthority foreign = listedAuthority(QStringLiteral("a-1"), now.addSecs(60));
    foreign.deviceID = otherDevice;
    e.report({emergencyRequest(QStringLiteral("er-1"), e.folder.path(), now)}, {foreign}, {});
    // The poll catches the refresh's error and reports it with the refreshFailed prefix instead of
    // throwing.
    test::await(e.h.model().refreshControlRequests());
    QCOMPARE(e.h.model().message(), refreshFailed + invalidResponse);
    // The channel itself answered.
    QCOMPARE(e.h.model().controlChannelStatus(), ControlChannelStatus::ready());
    QVERIFY(e.h.model().incomingEmergencyRequests().isEmpty());

    // The second pass fails with an unauthorized error on invocations only.
    e.report({}, {}, {});
    e.h.bridge->emergencyInvocationsScript.setFailure(BridgeError::unauthorized());
    test::await(e.h.model().refreshControlRequests());
    // Reported only: the sign-in and the registration stand.
    QCOMPARE(e.h.model().message(),
             refreshFailed + QStringLiteral("The sign-in session is no longer authorized."));
    QCOMPARE(e.h.model().lifecycle(), LifecycleState::paired());
    QVERIFY(e.h.probe().isControlChannelRegistered());
}

void AppModelEmergencyTest::standingFullAccessApprovesAssistedRequests()
{
    Emergency e;
    const QDateTime now = e.h.currentTime;
    // A containment request is listed but not answered, even with standing full access on.
    const auto containment = emergencyRequest(QStringLiteral("er-a"), e.folder.path(), now,
                                              EmergencyAccessMode::autonomousContainment);
    // The signer refuses this one (its folder is gone); the next is still answered.
    const auto refused =
        emergencyRequest(QStringLiteral("er-b"), e.folder.filePath(QStringLiteral("gone")), now);
    const auto assisted = emergencyRequest(QStringLiteral("er-c"), e.folder.path(), now);
    e.report({containment, refused, assisted}, {}, {});
    // One script answers all three requests by ID.
    e.grantEverything({containment, refused, assisted});
    QList<qsizetype> announcedAtAnswer;
    FakeControlRequestNotifier* notifier = e.h.notifier.get();
    DeviceMetadata metadata = e.h.probe().metadata();
    metadata.standingFullAccessEnabled = true;
    e.h.probe().setMetadata(metadata);
    // Records how many notifications had been posted each time the model turns working, which is
    // when an answer starts.
    QObject::connect(&e.h.model(), &VarrowAppModel::changed, &e.h.model(), [&] {
        if (e.h.model().isWorking()) {
            announcedAtAnswer.append(notifier->posted.size());
        }
    });
    e.refresh();

    QCOMPARE(
        e.h.notifier->postedIdentifiers(),
        QStringList({"varrow-emergency-er-a", "varrow-emergency-er-b", "varrow-emergency-er-c"}));
    const QList<RecordedCall> answers =
        e.h.bridge->callsOf(QStringLiteral("respondToEmergencyAuthorityRequest"));
    // The refused request is denied and the assisted one approved, in list order.
    QCOMPARE(answers, QList<RecordedCall>({{QStringLiteral("respondToEmergencyAuthorityRequest"),
                                            {"device-credential", "er-b", "deny", "false"}},
                                           {QStringLiteral("respondToEmergencyAuthorityRequest"),
                                            {"device-credential", "er-c", "approve", "true"}}}));
    // Every request was announced before any was answered.
    QVERIFY(!announcedAtAnswer.isEmpty());
    // Three notifications were already posted when the first answer began.
    QCOMPARE(announcedAtAnswer.first(), 3);
    // Only the containment request is left for the user.
    QCOMPARE(e.listedRequestIDs(), QStringList({"er-a"}));
    QCOMPARE(authorityIDs(e.h.model().emergencyAuthorities()), QStringList({signedAuthorityID}));
    QVERIFY(e.h.model().message()->startsWith(
        QStringLiteral("Emergency access is active on this computer until ")));
}

void AppModelEmergencyTest::withoutStandingFullAccessNothingIsAnswered()
{
    Emergency e;
    const QDateTime now = e.h.currentTime;
    const auto assisted = emergencyRequest(QStringLiteral("er-1"), e.folder.path(), now);
    const auto containment = emergencyRequest(QStringLiteral("er-2"), e.folder.path(), now,
                                              EmergencyAccessMode::autonomousContainment);
    e.report({assisted, containment}, {}, {});
    e.grantEverything({assisted, containment});
    QVERIFY(!e.h.probe().metadata().standingFullAccessEnabled);
    e.refresh();
    QVERIFY(e.h.bridge->callsOf(QStringLiteral("respondToEmergencyAuthorityRequest")).isEmpty());
    QCOMPARE(e.listedRequestIDs(), QStringList({"er-1", "er-2"}));
}

void AppModelEmergencyTest::standingFullAccessSwitchedOffApprovesNothing_data()
{
    QTest::addColumn<ExecutionPolicyPreset>("policy");
    QTest::addColumn<bool>("saveFails");
    QTest::newRow("saved") << ExecutionPolicyPreset::activeSecurity << false;
    QTest::newRow("not saved") << ExecutionPolicyPreset::activeSecurity << true;
    QTest::newRow("not saved, under the Full access policy")
        << ExecutionPolicyPreset::fullAccess << true;
}

void AppModelEmergencyTest::standingFullAccessSwitchedOffApprovesNothing()
{
    QFETCH(ExecutionPolicyPreset, policy);
    QFETCH(bool, saveFails);
    Emergency e;
    e.startRunner();
    const QDateTime now = e.h.currentTime;
    const auto assisted = emergencyRequest(QStringLiteral("er-1"), e.folder.path(), now);
    // The poll, the profile update and the emergency fetch are all scripted to succeed, so only
    // the switch decides the outcome.
    e.h.bridge->registerDeviceScript.setStanding([] {});
    e.h.bridge->controlRequestsScript.setStanding([] { return QList<IncomingControlRequest>(); });
    e.h.bridge->capabilityGrantsScript.setStanding([] { return QList<CapabilityGrantRecord>(); });
    e.h.bridge->updateProfileScript.setStanding([] { return CapabilityProfile::activeSecurity; });
    e.report({assisted}, {}, {});
    e.grantEverything({assisted});
    DeviceMetadata metadata = e.h.probe().metadata();
    metadata.executionPolicy = ExecutionPolicy::preset(policy);
    metadata.standingFullAccessEnabled = true;
    e.h.probe().setMetadata(metadata);
    // Makes the metadata store fail when saving, to show the switch takes effect even if it cannot
    // be persisted.
    e.h.metadataStore->failSave = saveFails;

    // After switching off, the model reports standing full access as disabled, whether or not the
    // save succeeded and whatever the execution policy.
    test::await(e.h.model().setStandingFullAccessEnabled(false));
    QVERIFY(!e.h.model().standingFullAccessEnabled());

    // The next pass lists the assisted request and leaves it to the user.
    test::await(e.h.model().refreshControlRequests());
    QCOMPARE(e.listedRequestIDs(), QStringList({"er-1"}));
    QVERIFY(e.h.bridge->callsOf(QStringLiteral("respondToEmergencyAuthorityRequest")).isEmpty());
    QVERIFY(e.h.model().emergencyAuthorities().isEmpty());
}

void AppModelEmergencyTest::deliveredResultIsPublishedFirst()
{
    Emergency e;
    // Whole seconds, so the queued dates written here equal what the model reads back.
    const QDateTime now = e.seconds();
    // Three finished invocations and one still claimed, which has a queued result.
    const QList<EmergencyInvocation> fetched = {
        fetchedInvocation(QStringLiteral("i-a"), now, QStringLiteral("succeeded")),
        fetchedInvocation(QStringLiteral("i-b"), now, QStringLiteral("failed")),
        fetchedInvocation(QStringLiteral("i-c"), now, QStringLiteral("expired")),
        fetchedInvocation(QStringLiteral("inv-1"), now)};
    EmergencyAuthority authority = listedAuthority(QStringLiteral("a-1"), now.addSecs(300));
    e.report({}, {authority}, fetched);
    e.makeQueue();
    const EmergencySignerQueueItem item = queuedResult(QStringLiteral("inv-1"), now);
    e.enqueue(item);
    e.acceptResults(fetched);
    // The refresh posts the queued result, checks the bridge's echo and publishes the delivered
    // invocation.
    e.refresh();

    // The post carries the invocation ID, the claim token from the queue item and its outcome.
    QCOMPARE(e.h.bridge->callsOf(QStringLiteral("postEmergencyInvocationReceipt")),
             QList<RecordedCall>({{QStringLiteral("postEmergencyInvocationReceipt"),
                                   {"device-credential", "inv-1", "claim-inv-1", "succeeded"}}}));
    const EmergencyInvocationReceipt posted = e.h.bridge->postedInvocationReceipts.first();
    QCOMPARE(posted.payload, item.receiptPayload);
    QVERIFY(signedByDevice(posted, e.signer->registration()));
    // The delivered invocation moves to the front: [i-a, i-b, i-c, inv-1] becomes [inv-1, i-a,
    // i-b, i-c].
    QCOMPARE(invocationIDs(e.h.model().emergencyInvocations()),
             QStringList({"inv-1", "i-a", "i-b", "i-c"}));
    QCOMPARE(e.h.model().emergencyInvocations().first().receipt, posted);
    QCOMPARE(e.h.model().emergencyInvocations().first().state, QStringLiteral("succeeded"));
    // A delivered result is removed from the queue.
    QVERIFY(!QFile::exists(e.queueFile(QStringLiteral("inv-1"))));
    QVERIFY(!e.h.model().message());
}

void AppModelEmergencyTest::deliveryStopsAtTheFirstFailure_data()
{
    // Failures 0 to 2 spoil the echo, 3 makes the bridge refuse the post, and 4 replaces the queue
    // file while the post is in flight.
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("firstFileStays");
    QTest::newRow("echo with another signature") << 0 << invalidResponse << true;
    QTest::newRow("echo of another capability") << 1 << invalidResponse << true;
    QTest::newRow("echo without receipt") << 2 << invalidResponse << true;
    QTest::newRow("post refused") << 3 << QStringLiteral("claim_expired: The claim expired.")
                                  << true;
    QTest::newRow("file replaced while posting")
        << 4 << EmergencyResultQueueError::sentence(EmergencyResultQueueError::Kind::removalRace)
        << true;
}

// Two results are queued. The first post fails in the row's way, no further post is made, both
// files stay, and the refresh publishes the fetched invocations and authorities unchanged.
void AppModelEmergencyTest::deliveryStopsAtTheFirstFailure()
{
    QFETCH(int, failure);
    QFETCH(QString, message);
    QFETCH(bool, firstFileStays);
    Emergency e;
    const QDateTime now = e.seconds();
    const QList<EmergencyInvocation> fetched = {fetchedInvocation(QStringLiteral("inv-1"), now),
                                                fetchedInvocation(QStringLiteral("inv-2"), now)};
    e.report({}, {listedAuthority(QStringLiteral("a-1"), now.addSecs(300))}, fetched);
    e.makeQueue();
    e.enqueue(queuedResult(QStringLiteral("inv-1"), now));
    e.enqueue(queuedResult(QStringLiteral("inv-2"), now));
    // Shared so every copy of the standing script counts the same posts; only the first echo is
    // altered.
    const auto posts = std::make_shared<int>(0);
    Emergency* harness = &e;
    if (failure == 3) {
        e.h.bridge->postEmergencyInvocationReceiptScript.setFailure(BridgeError::rejectedService(
            QStringLiteral("claim_expired"), QStringLiteral("The claim expired.")));
    } else {
        e.acceptResults(fetched, [failure, posts, harness](EmergencyInvocation& delivered) {
            // Post-increment: the first call sees 0 and continues, and later calls return with the
            // echo unchanged.
            if ((*posts)++ > 0) {
                return;
            }
            switch (failure) {
            case 0: delivered.receipt->signatureBase64URL.chop(1); break;
            case 1: delivered.capabilityID = QStringLiteral("files.read"); break;
            case 2: delivered.receipt.reset(); break;
            case 4: {
                // Another file under the same name: not the one that was read.
                const QString path = harness->queueFile(delivered.invocationID);
                const QString copy = path + QStringLiteral(".copy");
                QVERIFY(QFile::copy(path, copy));
                QVERIFY(::rename(QFile::encodeName(copy).constData(),
                                 QFile::encodeName(path).constData()) == 0);
                break;
            }
            default: break;
            }
        });
    }
    // The model's list is emptied first, so the invocations compared below can only come from this
    // refresh.
    e.h.probe().setEmergencyInvocations({});
    e.refresh();

    // The first entry failed; the second was never posted and stays queued.
    const QList<RecordedCall> postCalls =
        e.h.bridge->callsOf(QStringLiteral("postEmergencyInvocationReceipt"));
    QCOMPARE(postCalls.size(), 1);
    const QString first = postCalls.first().arguments.at(1);
    // The order in which the queue is read is not assumed; the other ID is derived from whichever
    // was posted.
    const QString second =
        first == QStringLiteral("inv-1") ? QStringLiteral("inv-2") : QStringLiteral("inv-1");
    QCOMPARE(e.h.model().message(), message);
    QCOMPARE(e.h.model().emergencyInvocations(), fetched);
    QCOMPARE(QFile::exists(e.queueFile(first)), firstFileStays);
    QVERIFY(QFile::exists(e.queueFile(second)));
    // The rest of the refresh went on.
    QCOMPARE(authorityIDs(e.h.model().emergencyAuthorities()), QStringList({"a-1"}));
}

void AppModelEmergencyTest::emptyQueuePublishesTheFetchedInvocations()
{
    Emergency e;
    const QDateTime now = e.seconds();
    const QList<EmergencyInvocation> fetched = {fetchedInvocation(QStringLiteral("i-2"), now),
                                                fetchedInvocation(QStringLiteral("i-1"), now)};
    e.report({}, {}, fetched);
    // The queue directory exists but holds no files.
    e.makeQueue();
    e.refresh();
    QCOMPARE(e.h.model().emergencyInvocations(), fetched);
    QVERIFY(e.h.bridge->callsOf(QStringLiteral("postEmergencyInvocationReceipt")).isEmpty());
    QVERIFY(!e.h.model().message());
}

void AppModelEmergencyTest::unsafeQueueIsReportedAndTheRefreshGoesOn()
{
    Emergency e;
    const QDateTime now = e.seconds();
    const auto request = emergencyRequest(QStringLiteral("er-1"), e.folder.path(), now);
    const QList<EmergencyInvocation> fetched = {fetchedInvocation(QStringLiteral("inv-1"), now)};
    e.report({request}, {listedAuthority(QStringLiteral("a-1"), now.addSecs(300))}, fetched);
    e.makeQueue();
    e.enqueue(queuedResult(QStringLiteral("inv-1"), now));
    // A queue directory writable by anyone is refused before any file is read.
    QVERIFY(::chmod(QFile::encodeName(e.queuePath()).constData(), 0777) == 0);
    e.refresh();
    QCOMPARE(e.h.model().message(),
             EmergencyResultQueueError::sentence(EmergencyResultQueueError::Kind::unsafeDirectory));
    QVERIFY(e.h.bridge->callsOf(QStringLiteral("postEmergencyInvocationReceipt")).isEmpty());
    QCOMPARE(e.h.model().emergencyInvocations(), fetched);
    // The rest of the refresh still publishes and announces the request.
    QCOMPARE(e.listedRequestIDs(), QStringList({"er-1"}));
    QCOMPARE(e.h.notifier->postedIdentifiers(), QStringList({"varrow-emergency-er-1"}));
    // The queued result is left untouched.
    QVERIFY(QFile::exists(e.queueFile(QStringLiteral("inv-1"))));
}

void AppModelEmergencyTest::activeAuthoritiesEndingFirstComeFirst()
{
    Emergency e;
    const QDateTime now = e.h.currentTime;
    // The IDs are only labels. Only active authorities expiring strictly after the harness clock
    // are kept, sorted by expiry, with equal expiries in list order; "ends-now", "revoked" and
    // "ended" are left out.
    e.h.probe().setEmergencyAuthorities(
        {listedAuthority(QStringLiteral("ends-10:05"), now.addSecs(300)),
         listedAuthority(QStringLiteral("ends-10:01-first"), now.addSecs(60)),
         listedAuthority(QStringLiteral("ends-now"), now),
         listedAuthority(QStringLiteral("revoked"), now.addSecs(30),
                         EmergencyAuthorityState::revoked),
         listedAuthority(QStringLiteral("ended"), now.addSecs(-1)),
         listedAuthority(QStringLiteral("ends-10:01-second"), now.addSecs(60))});
    QCOMPARE(authorityIDs(e.h.model().activeEmergencyAuthorities()),
             QStringList({"ends-10:01-first", "ends-10:01-second", "ends-10:05"}));
}

void AppModelEmergencyTest::pruningDropsExpiredAuthorities()
{
    Emergency e;
    const QDateTime now = e.h.currentTime;
    // Pruning drops authorities whose expiry is at or before the given time, whatever their state;
    // "revoked-later" stays because it expires later.
    e.h.probe().setEmergencyAuthorities(
        {listedAuthority(QStringLiteral("ended"), now.addSecs(-1)),
         listedAuthority(QStringLiteral("later"), now.addSecs(60)),
         listedAuthority(QStringLiteral("ends-now"), now),
         listedAuthority(QStringLiteral("revoked-later"), now.addSecs(30),
                         EmergencyAuthorityState::revoked)});
    e.h.probe().pruneExpiredEmergencyAccess(now);
    QCOMPARE(authorityIDs(e.h.model().emergencyAuthorities()),
             QStringList({"later", "revoked-later"}));
    // A second prune has nothing to remove and must not emit changed.
    QSignalSpy changes(&e.h.model(), &VarrowAppModel::changed);
    e.h.probe().pruneExpiredEmergencyAccess(now);
    QCOMPARE(changes.count(), 0);
}

// Runs the suite without a GUI application object.
QTEST_GUILESS_MAIN(AppModelEmergencyTest)
#include "tst_appmodelemergency.moc"
