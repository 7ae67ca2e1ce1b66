/*
 * Exercises the hosted bridge client against a fake control plane that listens on loopback. Most
 * tests script replies on a test::FakeControlPlane by method and path, build a
 * URLSessionVarrowBridgeClient from plane.configuration(), run operations wrapped as Call lambdas
 * through failure() or test::await(), and then inspect the requests the plane recorded. The JSON
 * builders near the top produce reply documents that the tests alter with with() to break one rule
 * at a time. The two operation tables drive the loops that check the same rule across the whole
 * client: authorisation gating, mapping of status codes, transport errors, cancellation and client
 * lifetime. MinimalBridgeClient checks the base class's fallback behaviour without any network.
 */
#include "base/Async.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/Network.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/URLSessionVarrowBridgeClient.h"
#include "support/BridgeCalls.h"
#include "support/ControlPlaneDocuments.h"
#include "support/Coroutines.h"
#include "support/FakeControlPlane.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace varrow;
using Call = test::BridgeCall;
using test::dropResult;
using test::failure;
using test::with;

namespace {

// The message the client uses when an authorisation or credential value cannot be placed in a
// header, including the empty value. argumentGates and unusableHeaderValues compare against it.
const QString malformedURL = QStringLiteral("The control-plane URL is malformed.");
// The message for a path identifier that cannot become one URL segment: ".", ".." or an empty
// value (see identifiers_data).
const QString malformedIdentifier =
    QStringLiteral("The control-plane endpoint identifier is malformed.");
// The message controlPlaneEndpoint throws for a relative path, a network-path reference or an
// empty path.
const QString malformedPath = QStringLiteral("The control-plane endpoint path is malformed.");

// Its three values reappear in the expected "registerDevice with key" body as "type", "keyId" and
// "publicKeyPem", which fixes the order of the constructor arguments.
const EmergencyAuthorityKeyRegistration key{
    QStringLiteral("ed25519.v1"), QStringLiteral("ed25519:ab"), QStringLiteral("PEM/KEY")};

// Formats timestamps through the fake plane, so built replies use the same textual form as the
// plane's own documents.
QString stamp(const QDateTime& instant)
{
    return test::FakeControlPlane::timestamp(instant);
}

QDateTime inOneHour()
{
    // The default expiry for built requests and sessions. An hour ahead keeps them unexpired when
    // the client checks them during the test.
    return QDateTime::currentDateTimeUtc().addSecs(3600);
}

QJsonObject binding()
{
    // The delegated-approval binding. Both digests are 64 lower-case characters; pollReplies_data
    // shows that an upper-case digest or an unknown action makes the whole poll fail.
    return QJsonObject{
        {"targetDeviceId", "dev-2"},
        {"approverDeviceId", "dev-1"},
        {"action", "remote_session"},
        {"subjectId", "subject-1"},
        {"requestDigest", QString(64, QLatin1Char('a'))},
        {"parametersDigest", QString(64, QLatin1Char('b'))},
        {"approvalTtlSeconds", 300},
    };
}

// The defaults build a pending connection request expiring in an hour, which is the shape the poll
// filter keeps. Tests override kind, state or expiry to land in the other branches.
QJsonObject controlRequest(const QString& id, const QString& kind = QStringLiteral("connection"),
                           const QString& state = QStringLiteral("pending"),
                           const QDateTime& expiresAt = inOneHour())
{
    QJsonObject request{{"requestId", id},
                        {"kind", kind},
                        {"clientLabel", "ChatGPT"},
                        {"state", state},
                        {"expiresAt", stamp(expiresAt)}};
    // Only delegated-approval requests carry a binding by default. The client refuses a delegated
    // request without one, while a binding on any other kind is not vetted.
    if (kind == QLatin1String("delegated_approval")) {
        request.insert("requestedDelegatedApproval", binding());
    }
    return request;
}

QByteArray requestList(const QJsonArray& requests)
{
    // Serialises in canonical form, with sorted keys (the form described above the approve row of
    // requests_data), so expected bytes are stable.
    return json::canonical(QJsonObject{{"requests", requests}});
}

// A successful answer whose nested request echoes requestID in the approved state. answerEchoCheck
// shows that the echoed ID must match the ID sent, character for character.
QJsonObject answerReply(const QString& requestID)
{
    return QJsonObject{{"request", controlRequest(requestID, "connection", "approved")},
                       {"deviceSession", "ds-1"},
                       {"expiresAt", stamp(inOneHour())},
                       {"deviceId", "dev-1"}};
}

// The defaults match the createDeviceSession("credential", "dev-1") calls below. The client
// accepts the reply only when deviceId equals the requested ID exactly and expiresAt lies after
// the check.
QJsonObject sessionReply(const QString& deviceID = QStringLiteral("dev-1"),
                         const QDateTime& expiresAt = inOneHour())
{
    return QJsonObject{
        {"deviceSession", "ds-1"}, {"expiresAt", stamp(expiresAt)}, {"deviceId", deviceID}};
}

// A complete device entry. deviceListReplies removes or changes one key to show that one bad entry
// fails the whole list.
QJsonObject device(const QString& id)
{
    return QJsonObject{{"deviceId", id},
                       {"displayName", "Mac"},
                       {"profile", "active_security"},
                       {"status", "active"}};
}

// Built from the shared fixture. Its canonical serialisation is the "authorityReceipt" bytes
// expected in the approve row of requests_data.
EmergencyAuthorityReceipt authorityReceipt()
{
    return EmergencyAuthorityReceipt::fromJson(test::emergencyAuthorityReceiptDocument());
}

// Built from the shared fixture. Its canonical serialisation is the "receipt" object expected in
// the postEmergencyInvocationReceipt row.
EmergencyInvocationReceipt invocationReceipt()
{
    return EmergencyInvocationReceipt::fromJson(test::invocationReceiptDocument());
}

// A reply for every operation, as a well-behaved control plane gives it.
void scriptGoodReplies(test::FakeControlPlane& plane)
{
    // Paths are scripted without the plane's base path. The recorded requests carry that base,
    // which is why requests() prefixes "/api". Each reply echoes the arguments used in
    // everyOperation, so every entry there succeeds against this script.
    plane.setJsonReply("GET", "/v1/devices", QJsonObject{{"devices", QJsonArray{device("dev-1")}}});
    // An empty 204 reply. Device revocation and registration do not read the body;
    // registrationAcceptsAny2xx accepts any 2xx and any body for them.
    plane.setReply("DELETE", "/v1/devices/dev-1", test::ScriptedReply::json({}, 204));
    plane.setReply("POST", "/v1/device/registrations", test::ScriptedReply::json({}, 201));
    plane.setJsonReply("GET", "/v1/device/control-requests",
                       QJsonObject{{"requests", QJsonArray{}}});
    // Scripted under the same "req-1" that the answer echoes, so the client's echo check passes.
    plane.setJsonReply("POST", "/v1/device/control-requests/req-1/responses", answerReply("req-1"));
    plane.setJsonReply("POST", "/v1/device/sessions", sessionReply());
    // Echoes active_security, the profile that everyOperation's updateProfile requests;
    // profileEchoCheck shows that a different echo is refused.
    plane.setJsonReply("PATCH", "/v1/device/dev-1/profile",
                       QJsonObject{{"device", QJsonObject{{"profile", "active_security"}}}});
    plane.setJsonReply(
        "GET", "/v1/device/capability-grants",
        QJsonObject{{"grants", QJsonArray{test::capabilityGrantDocument("grant-1")}}});
    plane.setJsonReply("DELETE", "/v1/device/capability-grants/grant-1",
                       QJsonObject{{"grant", test::capabilityGrantDocument("grant-1", "revoked")}});
    plane.setJsonReply("POST", "/v1/device/local-policy-activations",
                       QJsonObject{{"activation", test::localPolicyActivationDocument("auth-1")}});
    plane.setJsonReply("DELETE", "/v1/device/local-policy-activations/auth-1",
                       QJsonObject{{"activation", test::localPolicyActivationDocument(
                                                      "auth-1", "2026-01-02T05:00:00Z")}});
    plane.setJsonReply("GET", "/v1/device/emergency-authority-requests",
                       QJsonObject{{"requests", QJsonArray{}}});
    plane.setJsonReply(
        "POST", "/v1/device/emergency-authority-requests/er-1/responses",
        QJsonObject{{"request", test::emergencyAuthorityRequestDocument("er-1", "approved")},
                    {"authority", test::emergencyAuthorityDocument()}});
    plane.setJsonReply(
        "GET", "/v1/device/emergency-authorities",
        QJsonObject{{"authorities", QJsonArray{test::emergencyAuthorityDocument()}}});
    plane.setJsonReply(
        "DELETE", "/v1/device/emergency-authorities/auth-1",
        QJsonObject{{"authority", test::emergencyAuthorityDocument("auth-1", "revoked")}});
    plane.setJsonReply("GET", "/v1/device/emergency-invocations",
                       QJsonObject{{"invocations", QJsonArray{}}});
    plane.setJsonReply("POST", "/v1/device/emergency-invocations/inv-1/receipts",
                       QJsonObject{{"invocation", test::emergencyInvocationDocument()}});
}

// The operations of this client, each with usable arguments.
QList<QPair<const char*, Call>> everyOperation()
{
    // Names double as keys: requests_data looks rows up by them, and registrationAcceptsAny2xx
    // filters on them. dropResult turns each typed task into the Task<void> that Call returns, so
    // all operations share one signature.
    return {
        {"devices", [](const VarrowBridgeClient& c) { return dropResult(c.devices("token")); }},
        {"revokeDevice",
         [](const VarrowBridgeClient& c) { return c.revokeDevice("token", "dev-1"); }},
        {"registerDevice",
         [](const VarrowBridgeClient& c) {
             // The first argument is the account token, sent as "Bearer token"; the second is the
             // device credential, sent in X-Varrow-Device-Credential (see requests_data).
             return c.registerDevice("token", "credential", "dev-1", "Mac",
                                     CapabilityProfile::activeSecurity);
         }},
        {"registerDevice with key",
         [](const VarrowBridgeClient& c) {
             return c.registerDevice("token", "credential", "dev-1", "Mac",
                                     CapabilityProfile::activeSecurity, key);
         }},
        {"controlRequests",
         [](const VarrowBridgeClient& c) { return dropResult(c.controlRequests("credential")); }},
        {"respondToControlRequest",
         [](const VarrowBridgeClient& c) {
             return dropResult(
                 c.respondToControlRequest("credential", "req-1", ControlRequestDecision::deny));
         }},
        {"respondToControlRequest with options",
         [](const VarrowBridgeClient& c) {
             // Approve with every option set; requests_data expects them serialised as
             // "time_bound", 600 seconds and "grant_window".
             return dropResult(
                 c.respondToControlRequest("credential", "req-1", ControlRequestDecision::approve,
                                           CapabilityGrantDuration::timeBound, 600,
                                           CapabilityGrantActionConsentCadence::grantWindow));
         }},
        {"createDeviceSession",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.createDeviceSession("credential", "dev-1"));
         }},
        {"updateProfile",
         [](const VarrowBridgeClient& c) {
             return dropResult(
                 c.updateProfile("session", "dev-1", CapabilityProfile::activeSecurity));
         }},
        {"capabilityGrants",
         [](const VarrowBridgeClient& c) { return dropResult(c.capabilityGrants("credential")); }},
        {"revokeCapabilityGrant",
         [](const VarrowBridgeClient& c) {
             return dropResult(
                 c.revokeCapabilityGrant("credential", "grant-1", "No longer needed"));
         }},
        {"registerLocalPolicyActivation",
         [](const VarrowBridgeClient& c) {
             return c.registerLocalPolicyActivation("credential", "auth-1", "session-1",
                                                    test::digest('a'), test::digest('b'));
         }},
        {"revokeLocalPolicyActivation",
         [](const VarrowBridgeClient& c) {
             return c.revokeLocalPolicyActivation("credential", "auth-1", "Dangerous Mode ended");
         }},
        {"emergencyAuthorityRequests",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.emergencyAuthorityRequests("credential"));
         }},
        {"respondToEmergencyAuthorityRequest deny",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.respondToEmergencyAuthorityRequest(
                 "credential", "er-1", ControlRequestDecision::deny, std::nullopt));
         }},
        {"respondToEmergencyAuthorityRequest approve",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.respondToEmergencyAuthorityRequest(
                 "credential", "er-1", ControlRequestDecision::approve, authorityReceipt()));
         }},
        {"emergencyAuthorities",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.emergencyAuthorities("credential"));
         }},
        {"revokeEmergencyAuthority",
         [](const VarrowBridgeClient& c) {
             return dropResult(
                 c.revokeEmergencyAuthority("credential", "auth-1", "Stopped by the user"));
         }},
        {"emergencyInvocations",
         [](const VarrowBridgeClient& c) {
             // The limit of 100 appears on the wire as "?limit=100"; emergencyAuthorities takes no
             // limit yet sends the same query.
             return dropResult(c.emergencyInvocations("credential", 100));
         }},
        {"postEmergencyInvocationReceipt",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.postEmergencyInvocationReceipt("credential", "inv-1", "claim-1",
                                                                "succeeded", invocationReceipt()));
         }},
    };
}

// The same operations with the authorisation value left empty.
QList<QPair<const char*, Call>> everyOperationWithoutAuthorization()
{
    // Each operation with its authorisation argument emptied, and the option variants left out.
    // For registerDevice the empty value is the account token, while the device credential stays
    // set. argumentGates expects every entry to fail before any request is sent.
    return {
        {"devices", [](const VarrowBridgeClient& c) { return dropResult(c.devices("")); }},
        {"revokeDevice", [](const VarrowBridgeClient& c) { return c.revokeDevice("", "dev-1"); }},
        {"registerDevice",
         [](const VarrowBridgeClient& c) {
             return c.registerDevice("", "credential", "dev-1", "Mac",
                                     CapabilityProfile::activeSecurity);
         }},
        {"registerDevice with key",
         [](const VarrowBridgeClient& c) {
             return c.registerDevice("", "credential", "dev-1", "Mac",
                                     CapabilityProfile::activeSecurity, key);
         }},
        {"controlRequests",
         [](const VarrowBridgeClient& c) { return dropResult(c.controlRequests("")); }},
        {"respondToControlRequest",
         [](const VarrowBridgeClient& c) {
             return dropResult(
                 c.respondToControlRequest("", "req-1", ControlRequestDecision::deny));
         }},
        {"createDeviceSession",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.createDeviceSession("", "dev-1"));
         }},
        {"updateProfile",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.updateProfile("", "dev-1", CapabilityProfile::activeSecurity));
         }},
        {"capabilityGrants",
         [](const VarrowBridgeClient& c) { return dropResult(c.capabilityGrants("")); }},
        {"revokeCapabilityGrant",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.revokeCapabilityGrant("", "grant-1", "No longer needed"));
         }},
        {"registerLocalPolicyActivation",
         [](const VarrowBridgeClient& c) {
             return c.registerLocalPolicyActivation("", "auth-1", "session-1", test::digest('a'),
                                                    test::digest('b'));
         }},
        {"revokeLocalPolicyActivation",
         [](const VarrowBridgeClient& c) {
             return c.revokeLocalPolicyActivation("", "auth-1", "Dangerous Mode ended");
         }},
        {"emergencyAuthorityRequests",
         [](const VarrowBridgeClient& c) { return dropResult(c.emergencyAuthorityRequests("")); }},
        {"respondToEmergencyAuthorityRequest",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.respondToEmergencyAuthorityRequest(
                 "", "er-1", ControlRequestDecision::approve, authorityReceipt()));
         }},
        {"emergencyAuthorities",
         [](const VarrowBridgeClient& c) { return dropResult(c.emergencyAuthorities("")); }},
        {"revokeEmergencyAuthority",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.revokeEmergencyAuthority("", "auth-1", "Stopped by the user"));
         }},
        {"emergencyInvocations",
         [](const VarrowBridgeClient& c) { return dropResult(c.emergencyInvocations("", 1)); }},
        {"postEmergencyInvocationReceipt",
         [](const VarrowBridgeClient& c) {
             return dropResult(c.postEmergencyInvocationReceipt("", "inv-1", "claim-1", "succeeded",
                                                                invocationReceipt()));
         }},
    };
}

// A double that supplies only the five operations without fallback and records their arguments.
class MinimalBridgeClient : public VarrowBridgeClient {
public:
    using VarrowBridgeClient::registerDevice;
    using VarrowBridgeClient::respondToControlRequest;

    // Mutable because every override is const. Each recorded entry is the operation name and its
    // arguments joined by spaces.
    mutable QStringList calls;

    QCoro::Task<void> registerDevice(QString accessToken, QString deviceCredential,
                                     QString deviceID, QString deviceName,
                                     CapabilityProfile profile) const override
    {
        // The profile is recorded through rawValue, so fallbacks can check that the base overload
        // forwarded monitoring_only unchanged.
        calls.append(QStringList{"registerDevice", accessToken, deviceCredential, deviceID,
                                 deviceName, rawValue(profile)}
                         .join(' '));
        co_return;
    }
    // Returns an empty list. It is supplied only because the base class leaves this operation
    // without a fallback.
    QCoro::Task<QList<IncomingControlRequest>> controlRequests(QString) const override
    {
        co_return {};
    }
    QCoro::Task<ControlRequestResponse>
    respondToControlRequest(QString deviceCredential, QString requestID,
                            ControlRequestDecision decision) const override
    {
        // The decision is recorded as its raw string; fallbacks expects "approve" from the
        // option-taking overload.
        calls.append(
            QStringList{"respondToControlRequest", deviceCredential, requestID, rawValue(decision)}
                .join(' '));
        // Only requestID is set, so fallbacks can tell that the base overload returned this
        // override's result.
        ControlRequestResponse response;
        response.request.requestID = requestID;
        co_return response;
    }
    QCoro::Task<DeviceSession> createDeviceSession(QString, QString) const override
    {
        co_return DeviceSession{};
    }
    QCoro::Task<CapabilityProfile> updateProfile(QString, QString,
                                                 CapabilityProfile profile) const override
    {
        // Echoes the requested profile, the way the real client's successful echo check does.
        co_return profile;
    }
};

} // namespace

// A QtTest case. Each _data slot fills a table, and its paired slot runs once per row with QFETCH
// reading the columns.
class TestBridgeClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requests_data();
    void requests();
    void endpointResolution_data();
    void endpointResolution();
    void basePathKeptQueryDropped_data();
    void basePathKeptQueryDropped();
    void identifiers_data();
    void identifiers();
    void argumentGates();
    void unusableHeaderValues();
    void pollReplies_data();
    void pollReplies();
    void deviceListReplies();
    void sessionEchoChecks_data();
    void sessionEchoChecks();
    void answerEchoCheck();
    void profileEchoCheck();
    void registrationAcceptsAny2xx_data();
    void registrationAcceptsAny2xx();
    void responseCheck_data();
    void responseCheck();
    void transportErrorsPassThrough_data();
    void transportErrorsPassThrough();
    void cancellationPassesThrough();
    void clientMayGoFirst();
    void everyOperationMayOutliveItsClient();
    void fallbacks();
};

void TestBridgeClient::requests_data()
{
    // Call is registered as a column type so each row carries the operation to run.
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization");
    // A null QByteArray() means the request must have no body and no Content-Type; the rows use
    // the null default rather than an empty literal.
    QTest::addColumn<QByteArray>("body");             // null: none
    // Null means the X-Varrow-Device-Credential header must be absent; only the two registration
    // rows expect it.
    QTest::addColumn<QByteArray>("credentialHeader"); // null: none

    const auto operations = everyOperation();
    // Finds an operation by its name in everyOperation. qFatal aborts the run when a row names a
    // missing entry, so a typo cannot silently test nothing.
    const auto call = [&](const char* name) {
        for (const auto& [operation, function] : operations) {
            if (qstrcmp(operation, name) == 0) {
                return function;
            }
        }
        qFatal("no operation %s", name);
    };
    // The Authorization forms differ by operation: "Bearer" with the account token, "Device" with
    // the device credential, and "DeviceSession" for updateProfile.
    QTest::newRow("devices") << call("devices") << QByteArray("GET") << "/v1/devices"
                             << QByteArray("Bearer token") << QByteArray() << QByteArray();
    QTest::newRow("revokeDevice") << call("revokeDevice") << QByteArray("DELETE")
                                  << "/v1/devices/dev-1" << QByteArray("Bearer token")
                                  << QByteArray() << QByteArray();
    // The body lists keys in sorted order, which the canonical writer produces, so the bytes
    // compare exactly.
    QTest::newRow("registerDevice")
        << call("registerDevice") << QByteArray("POST") << "/v1/device/registrations"
        << QByteArray("Bearer token")
        << QByteArray(R"({"deviceId":"dev-1","displayName":"Mac","profile":"active_security"})")
        << QByteArray("credential");
    // The key object nests between "displayName" and "profile" because canonical order is
    // alphabetical at every level.
    QTest::newRow("registerDevice with key")
        << call("registerDevice with key") << QByteArray("POST") << "/v1/device/registrations"
        << QByteArray("Bearer token")
        << QByteArray(R"({"deviceId":"dev-1","displayName":"Mac","emergencyAuthorityKey":)"
                      R"({"keyId":"ed25519:ab","publicKeyPem":"PEM/KEY","type":"ed25519.v1"},)"
                      R"("profile":"active_security"})")
        << QByteArray("credential");
    QTest::newRow("controlRequests")
        << call("controlRequests") << QByteArray("GET") << "/v1/device/control-requests"
        << QByteArray("Device credential") << QByteArray() << QByteArray();
    // Without options, the body holds only the decision.
    QTest::newRow("respondToControlRequest")
        << call("respondToControlRequest") << QByteArray("POST")
        << "/v1/device/control-requests/req-1/responses" << QByteArray("Device credential")
        << QByteArray(R"({"decision":"deny"})") << QByteArray();
    QTest::newRow("respondToControlRequest with options")
        << call("respondToControlRequest with options") << QByteArray("POST")
        << "/v1/device/control-requests/req-1/responses" << QByteArray("Device credential")
        << QByteArray(R"({"actionConsentCadence":"grant_window","decision":"approve",)"
                      R"("grantDuration":"time_bound","grantTtlSeconds":600})")
        << QByteArray();
    QTest::newRow("createDeviceSession")
        << call("createDeviceSession") << QByteArray("POST") << "/v1/device/sessions"
        << QByteArray("Device credential") << QByteArray(R"({"deviceId":"dev-1"})") << QByteArray();
    QTest::newRow("updateProfile")
        << call("updateProfile") << QByteArray("PATCH") << "/v1/device/dev-1/profile"
        << QByteArray("DeviceSession session") << QByteArray(R"({"profile":"active_security"})")
        << QByteArray();
    QTest::newRow("capabilityGrants")
        << call("capabilityGrants") << QByteArray("GET") << "/v1/device/capability-grants"
        << QByteArray("Device credential") << QByteArray() << QByteArray();
    QTest::newRow("revokeCapabilityGrant")
        << call("revokeCapabilityGrant") << QByteArray("DELETE")
        << "/v1/device/capability-grants/grant-1" << QByteArray("Device credential")
        << QByteArray(R"({"reason":"No longer needed"})") << QByteArray();
    // The digests are spliced in as Latin-1 bytes; their keys still sit in sorted order around
    // them.
    QTest::newRow("registerLocalPolicyActivation")
        << call("registerLocalPolicyActivation") << QByteArray("POST")
        << "/v1/device/local-policy-activations" << QByteArray("Device credential")
        << QByteArray(R"({"activationReceiptDigest":")" + test::digest('a').toLatin1() +
                      R"(","authorityId":"auth-1","policyDigest":")" +
                      test::digest('b').toLatin1() + R"(","runnerSessionId":"session-1"})")
        << QByteArray();
    QTest::newRow("revokeLocalPolicyActivation")
        << call("revokeLocalPolicyActivation") << QByteArray("DELETE")
        << "/v1/device/local-policy-activations/auth-1" << QByteArray("Device credential")
        << QByteArray(R"({"reason":"Dangerous Mode ended"})") << QByteArray();
    QTest::newRow("emergencyAuthorityRequests")
        << call("emergencyAuthorityRequests") << QByteArray("GET")
        << "/v1/device/emergency-authority-requests" << QByteArray("Device credential")
        << QByteArray() << QByteArray();
    QTest::newRow("respondToEmergencyAuthorityRequest deny")
        << call("respondToEmergencyAuthorityRequest deny") << QByteArray("POST")
        << "/v1/device/emergency-authority-requests/er-1/responses"
        << QByteArray("Device credential") << QByteArray(R"({"decision":"deny"})") << QByteArray();
    // The receipt as passed, in canonical form: sorted keys, "/" unescaped, milliseconds.
    QTest::newRow("respondToEmergencyAuthorityRequest approve")
        << call("respondToEmergencyAuthorityRequest approve") << QByteArray("POST")
        << "/v1/device/emergency-authority-requests/er-1/responses"
        << QByteArray("Device credential")
        << QByteArray(
               R"({"authorityReceipt":{"algorithm":"Ed25519","keyId":"ed25519:ab","payload":{)"
               R"("authorityId":"auth-1","canonicalRoots":["/Users/me"],)"
               R"("capabilities":["process.kill"],"connectionId":"conn-1",)"
               R"("consentCadence":"per_action","deviceId":"dev-1",)"
               R"("expiresAt":"2026-01-02T03:19:05.000Z","issuedAt":"2026-01-02T03:04:05.000Z",)"
               R"("maxActions":100,"mode":"assisted","nonce":"bm9uY2U",)"
               R"("profile":"active_security",)"
               R"("purpose":{"kind":"incident_response","summary":"Contain"},)"
               R"("requestId":"er-1","type":"varrow.bounded-elevation.v1"},)"
               R"("signatureBase64url":"c2lnbmF0dXJl",)"
               R"("type":"varrow.device-signed-envelope.v1"},"decision":"approve"})")
        << QByteArray();
    // The query comes from the client itself; emergencyAuthorities takes no limit argument.
    QTest::newRow("emergencyAuthorities")
        << call("emergencyAuthorities") << QByteArray("GET")
        << "/v1/device/emergency-authorities?limit=100" << QByteArray("Device credential")
        << QByteArray() << QByteArray();
    QTest::newRow("revokeEmergencyAuthority")
        << call("revokeEmergencyAuthority") << QByteArray("DELETE")
        << "/v1/device/emergency-authorities/auth-1" << QByteArray("Device credential")
        << QByteArray(R"({"reason":"Stopped by the user"})") << QByteArray();
    QTest::newRow("emergencyInvocations")
        << call("emergencyInvocations") << QByteArray("GET")
        << "/v1/device/emergency-invocations?limit=100" << QByteArray("Device credential")
        << QByteArray() << QByteArray();
    // The receipt's timestamps are written with milliseconds, and "/" in its note is left
    // unescaped, matching the approve row above.
    QTest::newRow("postEmergencyInvocationReceipt")
        << call("postEmergencyInvocationReceipt") << QByteArray("POST")
        << "/v1/device/emergency-invocations/inv-1/receipts" << QByteArray("Device credential")
        << QByteArray(R"({"claimToken":"claim-1","outcome":"succeeded","receipt":{)"
                      R"("algorithm":"Ed25519","keyId":"ed25519:ab","payload":{)"
                      R"("authorityId":"auth-1","capabilityId":"process.kill",)"
                      R"("completedAt":"2026-01-02T12:00:05.000Z","deviceId":"dev-1",)"
                      R"("invocationId":"inv-1",)"
                      R"("opaqueResult":{"killed":[412],"note":"/usr/bin/beacon"},)"
                      R"("outcome":"succeeded","type":"varrow.emergency-invocation-result.v1"},)"
                      R"("signatureBase64url":"c2lnbmF0dXJl",)"
                      R"("type":"varrow.device-signed-envelope.v1"}})")
        << QByteArray();
}

void TestBridgeClient::requests()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, credentialHeader);

    test::FakeControlPlane plane;
    // Scripts every path, so the only failure left is a wrong request.
    scriptGoodReplies(plane);
    const URLSessionVarrowBridgeClient client(plane.configuration());
    // failure() gives std::nullopt when the operation completes; any BridgeError it reports is
    // shown by QCOMPARE.
    QCOMPARE(failure(call, client), std::nullopt);

    // Exactly one request per operation: no preflight and no retry.
    QCOMPARE(plane.requests().size(), 1);
    const test::RecordedRequest& sent = plane.requests().first();
    QCOMPARE(sent.method, method);
    // `path` as the client writes it: a query, if any, included.
    QCOMPARE(sent.query.isEmpty() ? sent.path : sent.path + QLatin1Char('?') + sent.query,
             QStringLiteral("/api") + path);
    // The header must be present with the exact value; std::optional distinguishes absent from
    // empty.
    QCOMPARE(sent.header("Authorization"), std::optional(authorization));
    QCOMPARE(sent.header("Accept"), std::optional<QByteArray>("application/json"));
    // Operations without a body must send neither a body nor a Content-Type header.
    if (body.isNull()) {
        QCOMPARE(sent.header("Content-Type"), std::nullopt);
        QCOMPARE(sent.body, QByteArray());
    } else {
        QCOMPARE(sent.header("Content-Type"), std::optional<QByteArray>("application/json"));
        QCOMPARE(sent.body, body);
    }
    // A missing credential header is compared against nullopt, so even an empty header would fail
    // these rows.
    if (credentialHeader.isNull()) {
        QCOMPARE(sent.header("X-Varrow-Device-Credential"), std::nullopt);
    } else {
        QCOMPARE(sent.header("X-Varrow-Device-Credential"), std::optional(credentialHeader));
    }
}

void TestBridgeClient::endpointResolution_data()
{
    // Exercises the static controlPlaneEndpoint(base, path) directly, without a server.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    // An empty expected value means the path must be refused with malformedPath.
    QTest::addColumn<QString>("expected"); // empty: malformed
    QTest::newRow("base path") << "https://bridge.example/api"
                               << "/v1/devices"
                               << "https://bridge.example/api/v1/devices";
    // A trailing slash on the base yields the same URL as no slash, so there is no doubled "/".
    QTest::newRow("base path with slash") << "https://bridge.example/api/"
                                          << "/v1/devices"
                                          << "https://bridge.example/api/v1/devices";
    QTest::newRow("no base path") << "https://bridge.example"
                                  << "/v1/devices"
                                  << "https://bridge.example/v1/devices";
    QTest::newRow("query in the path")
        << "https://bridge.example/api"
        << "/v1/device/emergency-authorities?limit=100"
        << "https://bridge.example/api/v1/device/emergency-authorities?limit=100";
    // The base's query and fragment are dropped, not merged into the endpoint.
    QTest::newRow("query and fragment of the base dropped")
        << "https://bridge.example/api?tenant=a#top"
        << "/v1/devices"
        << "https://bridge.example/api/v1/devices";
    // Compared with QUrl::FullyEncoded: "%2F", "%20" and "%25" must pass through undecoded, and
    // the port must be kept.
    QTest::newRow("encoded segment kept")
        << "https://bridge.example:8443/api"
        << "/v1/devices/a%2Fb%20c%25"
        << "https://bridge.example:8443/api/v1/devices/a%2Fb%20c%25";
    // A path must start with a single "/"; a path starting with "//" would name another host and
    // is refused.
    QTest::newRow("no leading slash") << "https://bridge.example/api"
                                      << "v1/devices"
                                      << "";
    QTest::newRow("network-path reference") << "https://bridge.example/api"
                                            << "//elsewhere.example/v1"
                                            << "";
    QTest::newRow("empty") << "https://bridge.example/api"
                           << ""
                           << "";
}

void TestBridgeClient::endpointResolution()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // Every base here parses, so the optional is dereferenced without a check.
    const Url baseURL = *Url::parse(base);
    if (expected.isEmpty()) {
        // A refused path must throw BridgeError; QFAIL catches a path that resolved anyway.
        try {
            URLSessionVarrowBridgeClient::controlPlaneEndpoint(baseURL, path);
            QFAIL("a malformed path resolved");
        } catch (const BridgeError& error) {
            QCOMPARE(error, BridgeError::invalidConfiguration(malformedPath));
        }
    } else {
        QCOMPARE(URLSessionVarrowBridgeClient::controlPlaneEndpoint(baseURL, path)
                     .toString(QUrl::FullyEncoded),
                 expected);
    }
}

void TestBridgeClient::basePathKeptQueryDropped_data()
{
    // Feeds the fake plane a base path, plus a suffix appended to the configured URL, and checks
    // what reaches the server.
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("expectedPath");
    QTest::newRow("/api") << "/api"
                          << ""
                          << "/api/v1/device/control-requests";
    QTest::newRow("/api/") << "/api/"
                           << ""
                           << "/api/v1/device/control-requests";
    // A query holding a token-like value and a fragment on the base must not reach the server at
    // all.
    QTest::newRow("/api with query and fragment") << "/api"
                                                  << "?tenant=a&token=secret#frag"
                                                  << "/api/v1/device/control-requests";
    // With no base path, the endpoint path starts at the root.
    QTest::newRow("no path") << ""
                             << ""
                             << "/v1/device/control-requests";
}

void TestBridgeClient::basePathKeptQueryDropped()
{
    QFETCH(QString, basePath);
    QFETCH(QString, suffix);
    QFETCH(QString, expectedPath);
    test::FakeControlPlane plane(basePath);
    scriptGoodReplies(plane);
    // configuration(suffix) adds the suffix to the configured control-plane URL; the plane still
    // listens under basePath.
    const URLSessionVarrowBridgeClient client(plane.configuration(suffix));
    QCOMPARE(test::await(client.controlRequests("credential")).size(), 0);
    QCOMPARE(plane.requests().size(), 1);
    QCOMPARE(plane.requests().first().path, expectedPath);
    // An empty query confirms that nothing from the base's query was carried over.
    QCOMPARE(plane.requests().first().query, QString());
}

void TestBridgeClient::identifiers_data()
{
    QTest::addColumn<QString>("identifier");
    // Each identifier must become exactly one path segment; an empty expected segment means the
    // client refuses it before sending.
    QTest::addColumn<QString>("segment"); // empty: refused before sending
    // Letters, digits, "-", ".", "_" and "~" pass unescaped.
    QTest::newRow("plain") << "dev-1.A_b~9"
                           << "dev-1.A_b~9";
    QTest::newRow("slash and space") << "a/b c"
                                     << "a%2Fb%20c";
    QTest::newRow("query mark") << "a?limit=1"
                                << "a%3Flimit%3D1";
    QTest::newRow("fragment") << "a#b"
                              << "a%23b";
    // "%" is always escaped, so "100%" becomes "100%25".
    QTest::newRow("percent") << "100%"
                             << "100%25";
    // Already-encoded text is escaped again: "%2E%2E" becomes "%252E%252E", so the server never
    // sees a ".." segment.
    QTest::newRow("encoded-looking") << "%2E%2E"
                                     << "%252E%252E";
    // Non-ASCII text is encoded as UTF-8 bytes: "é" becomes "%C3%A9".
    QTest::newRow("non-ASCII") << QString::fromUtf8("Mac-é-日本")
                               << "Mac-%C3%A9-%E6%97%A5%E6%9C%AC";
    // Three dots is not a dot segment and passes unchanged.
    QTest::newRow("three dots") << "..."
                                << "...";
    // "." and ".." are dot segments that would change the path if resolved, so they are refused
    // along with the empty value.
    QTest::newRow("dot") << "."
                         << "";
    QTest::newRow("dot dot") << ".."
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestBridgeClient::identifiers()
{
    QFETCH(QString, identifier);
    QFETCH(QString, segment);

    test::FakeControlPlane plane;
    // Replies are scripted under the encoded segment, so a wrong encoding finds no script and the
    // operation fails. For refused rows, these scripts are never reached.
    plane.setReply("DELETE", "/v1/devices/" + segment, test::ScriptedReply::json({}, 204));
    plane.setJsonReply("PATCH", "/v1/device/" + segment + "/profile",
                       QJsonObject{{"device", QJsonObject{{"profile", "monitoring_only"}}}});
    plane.setJsonReply("POST", "/v1/device/control-requests/" + segment + "/responses",
                       answerReply(identifier));
    const URLSessionVarrowBridgeClient client(plane.configuration());

    // Three operations place an identifier in the path: device revocation, profile update and the
    // answer to a control request.
    const auto revoke = failure(
        [&](const VarrowBridgeClient& c) { return c.revokeDevice("token", identifier); }, client);
    const auto update = failure(
        [&](const VarrowBridgeClient& c) {
            return dropResult(
                c.updateProfile("session", identifier, CapabilityProfile::monitoringOnly));
        },
        client);
    const auto answer = failure(
        [&](const VarrowBridgeClient& c) {
            return dropResult(
                c.respondToControlRequest("credential", identifier, ControlRequestDecision::deny));
        },
        client);

    // Refused identifiers: revocation and profile update report malformedIdentifier. The answer
    // reports invalidResponse for an empty ID from its own argument check, and malformedIdentifier
    // for "." or "..".
    if (segment.isEmpty()) {
        const auto refused = std::optional(BridgeError::invalidConfiguration(malformedIdentifier));
        QCOMPARE(revoke, refused);
        QCOMPARE(update, refused);
        // An empty request identifier is the operation's own argument check.
        QCOMPARE(answer,
                 identifier.isEmpty() ? std::optional(BridgeError::invalidResponse()) : refused);
        // A refusal must come before any request is sent.
        QCOMPARE(plane.requests().size(), 0);
        return;
    }
    QCOMPARE(revoke, std::nullopt);
    QCOMPARE(update, std::nullopt);
    QCOMPARE(answer, std::nullopt);
    QCOMPARE(plane.requests().size(), 3);
    // The recorded path holds the encoded segment as written, so the plane did not decode it.
    QCOMPARE(plane.requests()[0].path, "/api/v1/devices/" + segment);
    QCOMPARE(plane.requests()[1].path, "/api/v1/device/" + segment + "/profile");
    QCOMPARE(plane.requests()[2].path, "/api/v1/device/control-requests/" + segment + "/responses");
    // An identifier containing "?" or "#" must not produce a query on the server side.
    for (const auto& request : plane.requests()) {
        QCOMPARE(request.query, QString());
    }
}

void TestBridgeClient::argumentGates()
{
    test::FakeControlPlane plane;
    scriptGoodReplies(plane);
    const URLSessionVarrowBridgeClient client(plane.configuration());

    // An empty authorisation value stops every operation before anything is sent.
    for (const auto& [name, call] : everyOperationWithoutAuthorization()) {
        // The refusal reuses the malformedURL message even for an empty value.
        QCOMPARE(failure(call, client),
                 std::optional(BridgeError::invalidConfiguration(malformedURL)));
    }
    QCOMPARE(plane.requests().size(), 0);

    // The registration's device credential travels in its own header and is not judged.
    QCOMPARE(failure(
                 [](const VarrowBridgeClient& c) {
                     // An empty device credential is accepted: the header is sent with an empty
                     // value (a present empty optional) rather than refused.
                     return c.registerDevice("token", "", "dev-1", "Mac",
                                             CapabilityProfile::activeSecurity);
                 },
                 client),
             std::nullopt);
    QCOMPARE(plane.requests().size(), 1);
    QCOMPARE(plane.requests().first().header("X-Varrow-Device-Credential"),
             std::optional(QByteArray()));
    // Starts the next checks with an empty request log.
    plane.clearRequests();

    // The path identifier is checked before the authorisation; the request identifier of an answer
    // before everything but the configuration.
    QCOMPARE(failure(
                 [](const VarrowBridgeClient& c) {
                     // Both values are empty, yet the identifier error wins, so the path
                     // identifier is checked before the authorisation.
                     return dropResult(c.updateProfile("", "", CapabilityProfile::activeSecurity));
                 },
                 client),
             std::optional(BridgeError::invalidConfiguration(malformedIdentifier)));
    QCOMPARE(failure(
                 [](const VarrowBridgeClient& c) {
                     // An empty request ID gives invalidResponse even when the credential is also
                     // empty, so this check precedes the header check.
                     return dropResult(
                         c.respondToControlRequest("", "", ControlRequestDecision::deny));
                 },
                 client),
             std::optional(BridgeError::invalidResponse()));

    // A configuration that fails validation fails every operation first, with its own message.
    BridgeConfiguration unsafe = plane.configuration();
    // Plain HTTP to a non-loopback address, which configuration validation refuses.
    unsafe.controlPlaneURL = *Url::parse("http://192.168.1.2/api");
    unsafe.marquenResource = unsafe.marquenAudience = unsafe.controlPlaneURL.text();
    const URLSessionVarrowBridgeClient unsafeClient(unsafe);
    const auto validation = std::optional(BridgeError::invalidConfiguration(
        "Hosted endpoints must use HTTPS, unless they are loopback development endpoints."));
    // Validation runs first for every operation, both with and without authorisation.
    for (const auto& [name, call] : everyOperation()) {
        QCOMPARE(failure(call, unsafeClient), validation);
    }
    for (const auto& [name, call] : everyOperationWithoutAuthorization()) {
        QCOMPARE(failure(call, unsafeClient), validation);
    }
    // Even the empty request ID, checked before the credential on a valid configuration, comes
    // after configuration validation.
    QCOMPARE(failure(
                 [](const VarrowBridgeClient& c) {
                     return dropResult(
                         c.respondToControlRequest("", "", ControlRequestDecision::deny));
                 },
                 unsafeClient),
             validation);
    // No validation failure sent anything.
    QCOMPARE(plane.requests().size(), 0);
}

void TestBridgeClient::unusableHeaderValues()
{
    test::FakeControlPlane plane;
    scriptGoodReplies(plane);
    const URLSessionVarrowBridgeClient client(plane.configuration());
    // Header values that would break the request are refused with the same message as empty ones.
    const auto refused = std::optional(BridgeError::invalidConfiguration(malformedURL));

    // A line break would end the header and let the value write headers of its own.
    QCOMPARE(failure(
                 [](const VarrowBridgeClient& c) {
                     // A CR LF pair inside the bearer token.
                     return dropResult(c.devices("token\r\nX-Injected: yes"));
                 },
                 client),
             refused);
    QCOMPARE(failure(
                 [](const VarrowBridgeClient& c) {
                     // A bare line feed is refused too, not just CR LF.
                     return dropResult(c.controlRequests(QStringLiteral("credential\n")));
                 },
                 client),
             refused);
    QCOMPARE(failure(
                 [](const VarrowBridgeClient& c) {
                     // The device credential's own header is checked the same way, although an
                     // empty credential is accepted (see argumentGates).
                     return c.registerDevice("token", "credential\r\nX-Injected: yes", "dev-1",
                                             "Mac", CapabilityProfile::activeSecurity);
                 },
                 client),
             refused);
    QCOMPARE(failure(
                 [](const VarrowBridgeClient& c) {
                     // A one-character string holding NUL in the session value.
                     return dropResult(c.updateProfile(QString(QChar(0)), "dev-1",
                                                       CapabilityProfile::activeSecurity));
                 },
                 client),
             refused);
    QCOMPARE(plane.requests().size(), 0);
}

void TestBridgeClient::pollReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    // An absent value means the whole poll must fail with invalidResponse; otherwise it lists the
    // request IDs kept, in order.
    QTest::addColumn<std::optional<QStringList>>("kept"); // absent: invalid response

    // Captured before the client runs, so the client's own clock reads the same moment or later.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::optional<QStringList> invalid;
    const auto kept = [](QStringList ids) { return std::optional(ids); };

    QTest::newRow("empty list") << requestList({}) << kept({});
    // Unknown keys on a request and at the top level are ignored.
    QTest::newRow("undeclared keys")
        << json::canonical(
               QJsonObject{{"requests", QJsonArray{with(controlRequest("r1"), "futureField", 1)}},
                           {"cursor", "x"}})
        << kept({"r1"});
    // Kept are pending requests whose expiry lies after the check, in reply order. "past" is one
    // second before now. "at-now" is now truncated to whole seconds, so it is not after the check
    // and is dropped. Other states are dropped whatever their expiry. Pending capability_grant and
    // delegated_approval requests are kept.
    QTest::newRow("filter: pending and unexpired only, in order")
        << requestList({
               controlRequest("future-1"),
               controlRequest("past", "connection", "pending", now.addSecs(-1)),
               controlRequest("at-now", "connection", "pending", iso8601::truncatedToSeconds(now)),
               controlRequest("approved", "connection", "approved"),
               controlRequest("denied", "capability_grant", "denied"),
               controlRequest("dismissed", "connection", "dismissed"),
               controlRequest("withdrawn", "connection", "withdrawn"),
               controlRequest("expired", "connection", "expired"),
               controlRequest("grant-without-grant", "capability_grant"),
               controlRequest("delegated", "delegated_approval"),
               controlRequest("future-2"),
           })
        << kept({"future-1", "grant-without-grant", "delegated", "future-2"});
    // One request with a fractional-second expiry fails the whole list, even though the other
    // request is valid.
    QTest::newRow("fractional second")
        << requestList({controlRequest("r1"),
                        with(controlRequest("r2"), "expiresAt", "2030-01-02T03:04:05.5Z")})
        << invalid;
    QTest::newRow("missing required key")
        << requestList({controlRequest("r1"), with(controlRequest("r2"), "clientLabel", {})})
        << invalid;
    // An unknown kind or state fails the list rather than being filtered out.
    QTest::newRow("unknown kind") << requestList({controlRequest("r1", "remote_shell")}) << invalid;
    QTest::newRow("unknown state")
        << requestList({controlRequest("r1", "connection", "paused")}) << invalid;
    QTest::newRow("element not an object") << requestList({controlRequest("r1"), "r2"}) << invalid;
    // A null list, a top-level array, non-JSON text and an empty body all count as invalid
    // responses.
    QTest::newRow("requests null") << QByteArray(R"({"requests":null})") << invalid;
    QTest::newRow("top-level array") << QByteArray("[]") << invalid;
    QTest::newRow("not JSON") << QByteArray("<html>") << invalid;
    QTest::newRow("empty body") << QByteArray() << invalid;

    // Vetting covers every request, whatever its state or expiry.
    QTest::newRow("empty identifier, expired")
        << requestList({controlRequest("r1"),
                        controlRequest("", "connection", "expired", now.addSecs(-60))})
        << invalid;
    QTest::newRow("empty client label")
        << requestList({controlRequest("r1"), with(controlRequest("r2"), "clientLabel", "")})
        << invalid;
    QTest::newRow("delegated approval without binding")
        << requestList({controlRequest("r1"), with(controlRequest("r2", "delegated_approval"),
                                                   "requestedDelegatedApproval", {})})
        << invalid;
    // The bad action is on a request that is both approved and expired; vetting still happens
    // before filtering.
    QTest::newRow("delegated approval with unknown action, approved and expired")
        << requestList(
               {controlRequest("r1"),
                with(controlRequest("r2", "delegated_approval", "approved", now.addSecs(-60)),
                     "requestedDelegatedApproval", with(binding(), "action", "reboot"))})
        << invalid;
    // The only request in this row, so the failure can come only from the upper-case digest.
    QTest::newRow("delegated approval with upper-case digest")
        << requestList(
               {with(controlRequest("r2", "delegated_approval"), "requestedDelegatedApproval",
                     with(binding(), "requestDigest", QString(64, QLatin1Char('A'))))})
        << invalid;
    // The same bad action passes when the request's kind is connection, because only
    // delegated-approval requests have their binding vetted.
    QTest::newRow("binding on a connection request is not vetted")
        << requestList({with(controlRequest("r1"), "requestedDelegatedApproval",
                             with(binding(), "action", "reboot"))})
        << kept({"r1"});
}

void TestBridgeClient::pollReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(std::optional<QStringList>, kept);

    test::FakeControlPlane plane;
    // Raw bytes rather than a built object, so malformed bodies can be served; the status is the
    // helper's default.
    plane.setReply("GET", "/v1/device/control-requests", test::ScriptedReply::json(reply));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    try {
        const QList<IncomingControlRequest> requests =
            test::await(client.controlRequests("credential"));
        QStringList ids;
        for (const auto& request : requests) {
            ids.append(request.requestID);
        }
        // If the poll succeeds on a row that expects failure, the message lists the IDs that were
        // returned.
        QVERIFY2(kept.has_value(), qPrintable(ids.join(',')));
        QCOMPARE(ids, *kept);
    } catch (const BridgeError& error) {
        // Any BridgeError other than invalidResponse fails the row; other exception types escape
        // and fail the test.
        QCOMPARE(error, BridgeError::invalidResponse());
        QVERIFY(!kept.has_value());
    }
}

void TestBridgeClient::deviceListReplies()
{
    test::FakeControlPlane plane;
    const URLSessionVarrowBridgeClient client(plane.configuration());

    // Returned exactly as listed: no sorting, no removal of duplicates, unknown profiles kept.
    const QJsonArray listed{device("b"), with(device("a"), "profile", "future_level"), device("b")};
    plane.setJsonReply("GET", "/v1/devices", QJsonObject{{"devices", listed}});
    const QList<HostedDevice> devices = test::await(client.devices("token"));
    QCOMPARE(devices.size(), 3);
    QCOMPARE(devices[0].deviceId, QStringLiteral("b"));
    QCOMPARE(devices[1].profile, QStringLiteral("future_level"));
    // The duplicate compares equal to the first entry, so it was not removed or altered.
    QCOMPARE(devices[2], devices[0]);

    // One device without a required key fails the whole list.
    plane.setJsonReply(
        "GET", "/v1/devices",
        QJsonObject{{"devices", QJsonArray{device("a"), with(device("b"), "status", {})}}});
    QCOMPARE(
        failure([](const VarrowBridgeClient& c) { return dropResult(c.devices("token")); }, client),
        std::optional(BridgeError::invalidResponse()));
}

void TestBridgeClient::sessionEchoChecks_data()
{
    // Serialised reply bytes, and whether createDeviceSession must accept them.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("accepted");
    const QDateTime now = QDateTime::currentDateTimeUtc();

    QTest::newRow("valid") << json::canonical(sessionReply()) << true;
    // An unknown key does not stop acceptance.
    QTest::newRow("undeclared key")
        << json::canonical(with(sessionReply(), "runnerHint", "x")) << true;
    QTest::newRow("empty value") << json::canonical(with(sessionReply(), "deviceSession", ""))
                                 << false;
    QTest::newRow("no value") << json::canonical(with(sessionReply(), "deviceSession", {}))
                              << false;
    // The device ID is compared case-sensitively against the requested "dev-1".
    QTest::newRow("device id in another case") << json::canonical(sessionReply("DEV-1")) << false;
    QTest::newRow("another device") << json::canonical(sessionReply("dev-2")) << false;
    // An expiry equal to the truncated capture time is not after the check, so it is refused, as
    // in the poll filter.
    QTest::newRow("expiring at the check")
        << json::canonical(sessionReply("dev-1", iso8601::truncatedToSeconds(now))) << false;
    QTest::newRow("expired") << json::canonical(sessionReply("dev-1", now.addSecs(-3600))) << false;
    QTest::newRow("fractional expiry")
        << json::canonical(with(sessionReply(), "expiresAt", "2030-01-02T03:04:05.5Z")) << false;
    // A 201 with an empty body is not a session.
    QTest::newRow("empty body") << QByteArray() << false;
}

void TestBridgeClient::sessionEchoChecks()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, accepted);
    test::FakeControlPlane plane;
    // Served with status 201, so the echo checks, not the status, decide the result.
    plane.setReply("POST", "/v1/device/sessions", test::ScriptedReply::json(reply, 201));
    const URLSessionVarrowBridgeClient client(plane.configuration());
    try {
        const DeviceSession session =
            test::await(client.createDeviceSession("credential", "dev-1"));
        QVERIFY(accepted);
        // An accepted session equals the client-independent decoding of the same bytes.
        QCOMPARE(session, DeviceSession::fromJson(json::parseObject(reply)));
    } catch (const BridgeError& error) {
        QCOMPARE(error, BridgeError::invalidResponse());
        QVERIFY(!accepted);
    }
    // Refused replies are not retried: one request either way.
    QCOMPARE(plane.requests().size(), 1);
}

void TestBridgeClient::answerEchoCheck()
{
    test::FakeControlPlane plane;
    const URLSessionVarrowBridgeClient client(plane.configuration());
    const QString path = QStringLiteral("/v1/device/control-requests/req-1/responses");
    const Call answer = [](const VarrowBridgeClient& c) {
        return dropResult(
            c.respondToControlRequest("credential", "req-1", ControlRequestDecision::approve));
    };

    // The reply comes back as decoded, receipts and all, without further comparison.
    const QJsonObject reply = with(with(answerReply("req-1"), "connection",
                                        QJsonObject{{"connectionId", "conn-1"},
                                                    {"deviceId", "someone-else"},
                                                    {"establishedAt", "2026-01-02T03:04:05Z"}}),
                                   "identityId", "id-1");
    plane.setJsonReply("POST", path, reply);
    const ControlRequestResponse response = test::await(
        client.respondToControlRequest("credential", "req-1", ControlRequestDecision::approve));
    QCOMPARE(response, ControlRequestResponse::fromJson(reply));

    // The echoed request ID must equal "req-1" exactly: another ID, another case or a trailing
    // space all fail.
    for (const QString& echoed :
         {QStringLiteral("req-2"), QStringLiteral("REQ-1"), QStringLiteral("req-1 ")}) {
        plane.setJsonReply("POST", path, answerReply(echoed));
        QCOMPARE(failure(answer, client), std::optional(BridgeError::invalidResponse()));
    }
    // Milliseconds on the session expiry are refused even though the ID matches.
    plane.setJsonReply("POST", path,
                       with(answerReply("req-1"), "expiresAt", "2030-01-02T03:04:05.250Z"));
    QCOMPARE(failure(answer, client), std::optional(BridgeError::invalidResponse()));
    // A reply without its request has nothing to echo and fails.
    plane.setJsonReply("POST", path, with(answerReply("req-1"), "request", {}));
    QCOMPARE(failure(answer, client), std::optional(BridgeError::invalidResponse()));
}

void TestBridgeClient::profileEchoCheck()
{
    test::FakeControlPlane plane;
    const URLSessionVarrowBridgeClient client(plane.configuration());
    const QString path = QStringLiteral("/v1/device/dev-1/profile");
    // The device ID and the extra key are set to values the client must ignore; only the echoed
    // profile counts.
    const auto reply = [](const QJsonValue& profile) {
        return QJsonObject{{"device", QJsonObject{{"profile", profile}, {"deviceId", "other"}}},
                           {"extra", true}};
    };
    const Call update = [](const VarrowBridgeClient& c) {
        return dropResult(c.updateProfile("session", "dev-1", CapabilityProfile::activeSecurity));
    };

    // The request asks for monitoring_only and the reply echoes it, so the echoed value is
    // returned.
    plane.setJsonReply("PATCH", path, reply("monitoring_only"));
    QCOMPARE(
        test::await(client.updateProfile("session", "dev-1", CapabilityProfile::monitoringOnly)),
        CapabilityProfile::monitoringOnly);
    // The same reply now answers a request for active_security, so the mismatch is refused.
    QCOMPARE(failure(update, client), std::optional(BridgeError::invalidResponse()));
    // An unknown profile cannot match any requested one.
    plane.setJsonReply("PATCH", path, reply("quantum_shield"));
    QCOMPARE(failure(update, client), std::optional(BridgeError::invalidResponse()));
    // A profile at the top level instead of under "device" is not read.
    plane.setJsonReply("PATCH", path, QJsonObject{{"profile", "active_security"}});
    QCOMPARE(failure(update, client), std::optional(BridgeError::invalidResponse()));
    // Status mapping applies here too: 403 becomes revoked, not invalidResponse.
    plane.setReply("PATCH", path, test::ScriptedReply::json({}, 403));
    QCOMPARE(failure(update, client), std::optional(BridgeError::revoked()));
}

void TestBridgeClient::registrationAcceptsAny2xx_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Any status from 200 to 299 passes with any body, including HTML, empty bodies, a JSON object
    // naming another device, and an array.
    QTest::newRow("200 not JSON") << 200 << QByteArray("<html>ok</html>");
    QTest::newRow("201 empty") << 201 << QByteArray();
    QTest::newRow("202 JSON") << 202 << QByteArray(R"({"deviceId":"someone-else"})");
    QTest::newRow("204 empty") << 204 << QByteArray();
    QTest::newRow("299") << 299 << QByteArray("[]");
}

void TestBridgeClient::registrationAcceptsAny2xx()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    test::FakeControlPlane plane;
    const test::ScriptedReply reply = test::ScriptedReply::json(body, status);
    // The same reply answers both registration and device revocation.
    plane.setReply("POST", "/v1/device/registrations", reply);
    plane.setReply("DELETE", "/v1/devices/dev-1", reply);
    const URLSessionVarrowBridgeClient client(plane.configuration());
    for (const auto& [name, call] : everyOperation()) {
        // Selects both registerDevice entries and revokeDevice, which gives the three requests
        // counted below.
        if (QByteArray(name).startsWith("registerDevice") || QByteArray(name) == "revokeDevice") {
            QCOMPARE(failure(call, client), std::nullopt);
        }
    }
    QCOMPARE(plane.requests().size(), 3);
}

void TestBridgeClient::responseCheck_data()
{
    QTest::addColumn<test::ScriptedReply>("reply");
    QTest::addColumn<BridgeError>("expected");

    // 401 maps to unauthorized even when the body holds a service error.
    QTest::newRow("401") << test::ScriptedReply::json(R"({"error":"X","message":"Y"})", 401)
                         << BridgeError::unauthorized();
    // Both 403 and 410 map to revoked.
    QTest::newRow("403") << test::ScriptedReply::json({}, 403) << BridgeError::revoked();
    QTest::newRow("410") << test::ScriptedReply::json({}, 410) << BridgeError::revoked();
    // A body with error and message gives rejectedService, with the message trimmed: " Too many.
    // \n" becomes "Too many.".
    QTest::newRow("422 public error")
        << test::ScriptedReply::json(R"({"error":"DEVICE_LIMIT","message":" Too many. \n"})", 422)
        << BridgeError::rejectedService("DEVICE_LIMIT", "Too many.");
    // Without a readable service error, the status code goes into a generic rejection message.
    QTest::newRow("404 without public error")
        << test::ScriptedReply::json("nope", 404)
        << BridgeError::rejected("The service rejected the request (HTTP 404).");
    // Server errors map to transport errors, so callers treat them like an unreachable service.
    QTest::newRow("500") << test::ScriptedReply::json({}, 500)
                         << BridgeError::transport("The service is unavailable (HTTP 500).");
    test::ScriptedReply redirect = test::ScriptedReply::json({}, 302);
    // The Location header points at a real endpoint; the client must still report the 302 rather
    // than follow it.
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/api/v1/devices")));
    QTest::newRow("302 not followed")
        << redirect << BridgeError::transport("The service is unavailable (HTTP 302).");
}

void TestBridgeClient::responseCheck()
{
    QFETCH(test::ScriptedReply, reply);
    QFETCH(BridgeError, expected);
    test::FakeControlPlane plane;
    // The fallback answers every path, so each operation receives the same status.
    plane.setFallbackReply(reply);
    const URLSessionVarrowBridgeClient client(plane.configuration());
    const auto operations = everyOperation();
    for (const auto& [name, call] : operations) {
        QCOMPARE(failure(call, client), std::optional(expected));
    }
    // One request each: nothing retried, no redirect followed.
    QCOMPARE(plane.requests().size(), operations.size());
}

// Checks that network-level failures reach the caller as net::TransportError with the original
// code, not as a BridgeError.
void TestBridgeClient::transportErrorsPassThrough_data()
{
    using Transfer = test::ScriptedReply::Transfer;
    QTest::addColumn<std::optional<test::ScriptedReply>>("reply"); // none: nothing listens
    QTest::addColumn<QNetworkReply::NetworkError>("code");

    // The half that arrives is a whole JSON document: a list that must not pass for complete.
    const QByteArray list = R"({"devices":[]})";
    // The body is the 14-byte list padded with 14 spaces, 28 bytes in all, so cutting it at the
    // middle delivers exactly the complete list.
    const test::ScriptedReply answer =
        test::ScriptedReply::json(list + QByteArray(list.size(), ' '));
    QTest::newRow("nothing listens")
        << std::optional<test::ScriptedReply>() << QNetworkReply::ConnectionRefusedError;
    QTest::newRow("body shorter than its Content-Length")
        << std::optional(answer.delivered(Transfer::cutMidBody))
        << QNetworkReply::RemoteHostClosedError;
    QTest::newRow("broken chunked encoding")
        << std::optional(answer.delivered(Transfer::brokenChunks))
        << QNetworkReply::ProtocolFailure;
}

void TestBridgeClient::transportErrorsPassThrough()
{
    QFETCH(std::optional<test::ScriptedReply>, reply);
    QFETCH(QNetworkReply::NetworkError, code);
    // Held in an optional so the server can be destroyed while its configuration stays usable.
    std::optional<test::FakeControlPlane> plane(std::in_place);
    // Taken before any reset, so the client still targets the port that no longer listens.
    const BridgeConfiguration configuration = plane->configuration();
    if (reply) {
        plane->setFallbackReply(*reply);
    } else {
        plane.reset(); // stops listening
    }
    // Registration and device revocation ignore the body, yet fail like every other operation.
    const URLSessionVarrowBridgeClient client(configuration);
    for (const auto& [name, call] : everyOperation()) {
        try {
            test::await(call(client));
            // Reaching this line means the operation completed, which fails the test with its
            // name.
            QFAIL(qPrintable(QStringLiteral("%1 succeeded").arg(QLatin1String(name))));
        } catch (const net::TransportError& error) {
            // A BridgeError or any other exception escapes the catch and fails the test.
            QCOMPARE(error.code(), code);
        }
    }
}

void TestBridgeClient::cancellationPassesThrough()
{
    test::FakeControlPlane plane;
    test::ScriptedReply hang;
    // A hanging reply never answers, so only cancellation can end the call.
    hang.hang = true;
    plane.setFallbackReply(hang);

    // Cancelled while the request is in flight.
    for (const auto& [name, call] : everyOperation()) {
        // A fresh token and client per operation, so a cancelled token never leaks into the next
        // iteration.
        const async::CancellationToken token;
        const URLSessionVarrowBridgeClient client(plane.configuration(), token);
        // Cancels as soon as the server sees the request, so cancellation happens while the
        // request is in flight. plane.server() serves as the context object.
        const QMetaObject::Connection connection =
            QObject::connect(&plane.server(), &test::LoopbackHttpServer::requestReceived,
                             &plane.server(), [token] { token.cancel(); });
        QVERIFY_THROWS_EXCEPTION(async::CancellationError, test::await(call(client)));
        // Without this, the next iteration's request would also trigger this old connection.
        QObject::disconnect(connection);
    }
    // Each in-flight operation sent exactly one request before it was cancelled.
    QCOMPARE(plane.requests().size(), everyOperation().size());

    // Cancelled before the call: nothing is sent.
    plane.clearRequests();
    const async::CancellationToken cancelled;
    // Cancelled before the client exists; every operation must throw CancellationError without
    // sending.
    cancelled.cancel();
    const URLSessionVarrowBridgeClient client(plane.configuration(), cancelled);
    for (const auto& [name, call] : everyOperation()) {
        QVERIFY_THROWS_EXCEPTION(async::CancellationError, test::await(call(client)));
    }
    QCOMPARE(plane.requests().size(), 0);
}

void TestBridgeClient::clientMayGoFirst()
{
    test::FakeControlPlane plane;
    plane.setJsonReply("GET", "/v1/device/control-requests",
                       QJsonObject{{"requests", QJsonArray{controlRequest("r1")}}});
    plane.setJsonReply("POST", "/v1/device/sessions", sessionReply());
    // Held in a unique_ptr so it can be destroyed while its tasks are pending.
    auto client = std::make_unique<URLSessionVarrowBridgeClient>(plane.configuration());
    QCoro::Task<QList<IncomingControlRequest>> polling = client->controlRequests("credential");
    QCoro::Task<DeviceSession> session = client->createDeviceSession("credential", "dev-1");
    // The client is destroyed before either task is awaited; both must still complete with the
    // scripted replies.
    client.reset();
    QCOMPARE(test::await(std::move(polling)).size(), 1);
    // The session task still returns the device ID from the reply it received.
    QCOMPARE(test::await(std::move(session)).deviceID, QStringLiteral("dev-1"));
}

void TestBridgeClient::everyOperationMayOutliveItsClient()
{
    // Every operation reads its client only before it first waits, whatever it sends.
    test::FakeControlPlane plane;
    scriptGoodReplies(plane);
    for (const auto& [name, call] : everyOperation()) {
        // A new client per operation, destroyed right after its call starts, so each operation is
        // tested on its own.
        auto client = std::make_unique<URLSessionVarrowBridgeClient>(plane.configuration());
        QCoro::Task<void> running = call(*client);
        client.reset();
        // test::await throws if the operation fails, so completing here means it succeeded without
        // its client.
        test::await(std::move(running));
    }
    // Every operation still reached the server once.
    QCOMPARE(plane.requests().size(), everyOperation().size());
}

void TestBridgeClient::fallbacks()
{
    // A MinimalBridgeClient has no configuration or network; results come only from its overrides
    // and the base class.
    const MinimalBridgeClient client;
    // Calls go through the base reference so the base class's own fallbacks run.
    const VarrowBridgeClient& bridge = client;
    const auto invalid = std::optional(BridgeError::invalidResponse());
    // Operations that MinimalBridgeClient does not override; the base class's versions must fail
    // with invalidResponse.
    const QList<Call> unsupported{
        [](const VarrowBridgeClient& c) { return dropResult(c.devices("t")); },
        [](const VarrowBridgeClient& c) { return c.revokeDevice("t", "d"); },
        [](const VarrowBridgeClient& c) { return dropResult(c.capabilityGrants("c")); },
        [](const VarrowBridgeClient& c) {
            return dropResult(c.revokeCapabilityGrant("c", "g", "r"));
        },
        [](const VarrowBridgeClient& c) {
            return c.registerLocalPolicyActivation("c", "a", "s", "d", "p");
        },
        [](const VarrowBridgeClient& c) { return c.revokeLocalPolicyActivation("c", "a", "r"); },
        [](const VarrowBridgeClient& c) { return dropResult(c.emergencyAuthorityRequests("c")); },
        [](const VarrowBridgeClient& c) {
            return dropResult(c.respondToEmergencyAuthorityRequest(
                "c", "r", ControlRequestDecision::deny, std::nullopt));
        },
        [](const VarrowBridgeClient& c) { return dropResult(c.emergencyAuthorities("c")); },
        [](const VarrowBridgeClient& c) {
            return dropResult(c.revokeEmergencyAuthority("c", "a", "r"));
        },
        [](const VarrowBridgeClient& c) { return dropResult(c.emergencyInvocations("c", 10)); },
        [](const VarrowBridgeClient& c) {
            return dropResult(
                c.postEmergencyInvocationReceipt("c", "i", "t", "o", EmergencyInvocationReceipt{}));
        },
    };
    // Guards the list against a silently dropped entry.
    QCOMPARE(unsupported.size(), 12);
    for (const Call& call : unsupported) {
        QCOMPARE(failure(call, bridge), invalid);
    }
    // No fallback reached an override: all twelve failed on their own.
    QVERIFY(client.calls.isEmpty());

    // The overload taking a key falls back to the one without it; the recorded call shows the key
    // dropped and the other arguments passed through.
    test::await(bridge.registerDevice("t", "c", "d", "n", CapabilityProfile::monitoringOnly, key));
    // The overload taking options falls back to the decision-only override. Duration, the
    // 60-second TTL and cadence do not appear in the recorded call.
    const ControlRequestResponse response = test::await(bridge.respondToControlRequest(
        "c", "r", ControlRequestDecision::approve, CapabilityGrantDuration::timeBound, 60,
        CapabilityGrantActionConsentCadence::grantWindow));
    QCOMPARE(response.request.requestID, QStringLiteral("r"));
    // Exactly two calls in order, so each fallback forwarded exactly once.
    QCOMPARE(client.calls, QStringList({"registerDevice t c d n monitoring_only",
                                        "respondToControlRequest c r approve"}));
}

// Builds a main that runs the test class with a core application and no GUI; the event loop it
// provides drives the network replies and coroutines.
QTEST_GUILESS_MAIN(TestBridgeClient)
#include "tst_bridgeclient.moc"
