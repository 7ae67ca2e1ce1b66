/*
 * Implements the control-plane client. Each public operation first rethrows any configuration
 * error the constructor kept, checks its own arguments, and builds a Request: method, a path with
 * identifiers encoded as segments, an authorization scheme and value, and an optional JSON body
 * from BridgeRequestEncoder. send prepares the URL and headers, posts through net::send and lets
 * validateResponse judge the reply. The body is then decoded strictly into its record and compared
 * with what was asked, such as the same identifier, profile or revoked state, with invalidResponse
 * on any mismatch. List replies are vetted element by element, and polls are narrowed to pending,
 * unexpired requests.
 */
#include "core/hosted/URLSessionVarrowBridgeClient.h"

#include "base/Encoding.h"
#include "base/Json.h"
#include "base/Network.h"
#include "base/Text.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/BridgeRequestEncoder.h"
#include "core/hosted/BridgeResponseCheck.h"
#include "core/hosted/EmergencyInvocationResponse.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QSet>

namespace varrow {

namespace {

// headerValue and Request::prepare also report their failures with this message.
const QString malformedURL = QStringLiteral("The control-plane URL is malformed.");
const QString malformedIdentifier =
    QStringLiteral("The control-plane endpoint identifier is malformed.");
const QString malformedPath = QStringLiteral("The control-plane endpoint path is malformed.");

// A header value of the peer's text. A line break or other control character would end the
// header and let the value add headers of its own.
QByteArray headerValue(const QString& text)
{
    // Throws before any request object is built, so nothing is sent.
    if (text::containsControl(text)) {
        throw BridgeError::invalidConfiguration(malformedURL);
    }
    return text.toUtf8();
}

// The reply read strictly into its record; any failure is an invalid response.
template <typename Reply>
Reply decode(const QByteArray& data)
{
    // Only json::DecodingError is mapped; any other exception passes through as it is.
    try {
        return Reply::fromJson(json::parseObject(data));
    } catch (const json::DecodingError&) {
        throw BridgeError::invalidResponse();
    }
}

// The private reply of a profile update: only the profile inside "device" is read.
struct ProfileUpdateResponse {
    CapabilityProfile profile = CapabilityProfile::activeSecurity;

    static ProfileUpdateResponse fromJson(const QJsonObject& object)
    {
        // The profile sits inside the nested "device" object; the outer name labels decoding
        // errors.
        const json::ObjectReader device =
            json::ObjectReader(object, QStringLiteral("profileUpdate"))
                .nested(QStringLiteral("device"));
        return {device.enumeration<CapabilityProfile>(QStringLiteral("profile"))};
    }
};

// What the poll refuses whatever the request's state or expiry.
bool isVetted(const IncomingControlRequest& request)
{
    // A request with no ID or no client label is refused outright.
    if (request.requestID.isEmpty() || request.clientLabel.isEmpty()) {
        return false;
    }
    if (request.kind == ControlRequestKind::delegatedApproval) {
        // A delegated approval must carry its requested approval with a valid exact binding; every
        // other kind needs only the two texts.
        return request.requestedDelegatedApproval &&
               request.requestedDelegatedApproval->hasValidExactBinding();
    }
    return true;
}

// The private reply of the grant list.
struct CapabilityGrantListReply {
    QList<CapabilityGrantRecord> grants;

    static CapabilityGrantListReply fromJson(const QJsonObject& object)
    {
        const json::ObjectReader reader(object, QStringLiteral("capabilityGrants"));
        // Each element must be a JSON object; a wrong one is labelled "grants[]" in the decoding
        // error.
        return {reader.list<CapabilityGrantRecord>(
            QStringLiteral("grants"), [](const QJsonValue& element) {
                return CapabilityGrantRecord::fromJson(
                    json::toObject(element, QStringLiteral("grants[]")));
            })};
    }
};

// The private reply of a grant revocation: the grant as the service now holds it.
struct CapabilityGrantRevocationReply {
    CapabilityGrantRecord grant;

    static CapabilityGrantRevocationReply fromJson(const QJsonObject& object)
    {
        const json::ObjectReader reader(object, QStringLiteral("capabilityGrantRevocation"));
        // The grant must be a JSON object under "grant".
        return {CapabilityGrantRecord::fromJson(reader.object(QStringLiteral("grant")))};
    }
};

// The private reply of an activation's registration and of its revocation.
struct LocalPolicyActivationResponse {
    // The four texts are compared with what was sent; a present revokedAt confirms a revocation.
    struct Activation {
        QString authorityID;
        QString runnerSessionID;
        QString activationReceiptDigest;
        QString policyDigest;
        std::optional<QDateTime> revokedAt;
    };

    Activation activation;

    static LocalPolicyActivationResponse fromJson(const QJsonObject& object)
    {
        const json::ObjectReader activation =
            json::ObjectReader(object, QStringLiteral("localPolicyActivation"))
                .nested(QStringLiteral("activation"));
        // revokedAt, when present, is read as an ISO 8601 time with fractional seconds forbidden.
        return {Activation{
            activation.string(QStringLiteral("authorityId")),
            activation.string(QStringLiteral("runnerSessionId")),
            activation.string(QStringLiteral("activationReceiptDigest")),
            activation.string(QStringLiteral("policyDigest")),
            activation.optionalDate(QStringLiteral("revokedAt"), iso8601::Fraction::forbidden),
        }};
    }
};

// The private reply of an authority's revocation.
struct EmergencyAuthorityRevocationResponse {
    EmergencyAuthority authority;

    static EmergencyAuthorityRevocationResponse fromJson(const QJsonObject& object)
    {
        const json::ObjectReader reader(object, QStringLiteral("emergencyAuthorityRevocation"));
        // The authority must be a JSON object under "authority".
        return {EmergencyAuthority::fromJson(reader.object(QStringLiteral("authority")))};
    }
};

// A listed grant must name itself; its state is the caller's to judge.
bool isVetted(const CapabilityGrantRecord& grant)
{
    return !grant.grantID.isEmpty();
}

// What the emergency poll refuses whatever the request's state or expiry.
bool isVetted(const EmergencyAuthorityRequest& request)
{
    // Three identifiers and the client label must all be present.
    if (request.requestID.isEmpty() || request.connectionID.isEmpty() ||
        request.deviceID.isEmpty() || request.clientLabel.isEmpty()) {
        return false;
    }
    // An empty capability list is refused, as is any capability listed twice.
    if (request.capabilities.isEmpty()) {
        return false;
    }
    // Exact text: capabilities that differ only in case are different capabilities.
    QSet<QString> seen;
    // ["a", "A"] passes; ["a", "a"] fails at the second "a".
    for (const QString& capability : request.capabilities) {
        if (seen.contains(capability)) {
            return false;
        }
        seen.insert(capability);
    }
    // The lifetime must be 60 to 900 seconds inclusive: 60 and 900 pass, 59 and 901 fail.
    return request.ttlSeconds >= 60 && request.ttlSeconds <= 900;
}

// A listed authority must name itself, and its receipt must be for that authority and device.
bool isVetted(const EmergencyAuthority& authority)
{
    // The authority, device and connection IDs must be present, and at least one capability.
    if (authority.authorityID.isEmpty() || authority.deviceID.isEmpty() ||
        authority.connectionID.isEmpty() || authority.capabilities.isEmpty()) {
        return false;
    }
    // Only authority and device are compared with the receipt's payload; connection and
    // capabilities are not.
    return authority.receipt.payload.authorityID == authority.authorityID &&
           authority.receipt.payload.deviceID == authority.deviceID;
}

// A listed invocation must name itself, and a receipt it carries must be for the same four.
bool isVetted(const EmergencyInvocation& invocation)
{
    if (invocation.invocationID.isEmpty() || invocation.authorityID.isEmpty() ||
        invocation.deviceID.isEmpty() || invocation.capabilityID.isEmpty()) {
        return false;
    }
    // An invocation without a receipt passes once its four identifiers are present.
    if (!invocation.receipt) {
        return true;
    }
    const EmergencyInvocationResultPayload& payload = invocation.receipt->payload;
    // All four identifiers must agree with the receipt; the outcome is not compared here.
    return payload.invocationID == invocation.invocationID &&
           payload.authorityID == invocation.authorityID &&
           payload.deviceID == invocation.deviceID &&
           payload.capabilityID == invocation.capabilityID;
}

// A list reply is used whole or not at all: one listed element that fails its check fails it.
template <typename Listed>
void requireVetted(const QList<Listed>& listed)
{
    // The first failing element throws, so the caller never gets part of a list.
    for (const Listed& element : listed) {
        if (!isVetted(element)) {
            throw BridgeError::invalidResponse();
        }
    }
}

// The polled requests still waiting for an answer.
template <typename Polled>
QList<Polled> pendingUnexpired(const QList<Polled>& requests)
{
    QList<Polled> pending;
    for (const Polled& request : requests) {
        // Requests in any other state, or expired by the time read here, are dropped without
        // error; the time is read again for each request.
        if (request.state == decltype(request.state)::pending &&
            !request.isExpired(QDateTime::currentDateTimeUtc())) {
            pending.append(request);
        }
    }
    return pending;
}

bool isInvocationOutcome(const QString& outcome)
{
    // Exact lower-case texts only: "Succeeded" is refused.
    return outcome == QLatin1String("succeeded") || outcome == QLatin1String("failed") ||
           outcome == QLatin1String("cancelled");
}

} // namespace

// One request as an operation states it; send() does the steps every operation shares.
struct URLSessionVarrowBridgeClient::Request {
    QByteArray method;
    QString path;      // "/v1/…", identifiers already encoded
    QByteArray scheme; // of the Authorization header
    QString authorizationValue;
    std::optional<QByteArray> body; // canonical JSON
    // Set after the standard headers, so one with the same name replaces the standard value.
    QList<QPair<QByteArray, QString>> extraHeaders;

    // The three makers differ only in the scheme word: "Bearer", "Device" or "DeviceSession".
    static Request bearer(QByteArray method, QString path, QString accessToken,
                          std::optional<QByteArray> body = std::nullopt)
    {
        return with("Bearer", std::move(method), std::move(path), std::move(accessToken),
                    std::move(body));
    }
    static Request device(QByteArray method, QString path, QString deviceCredential,
                          std::optional<QByteArray> body = std::nullopt)
    {
        return with("Device", std::move(method), std::move(path), std::move(deviceCredential),
                    std::move(body));
    }
    static Request deviceSession(QByteArray method, QString path, QString session,
                                 std::optional<QByteArray> body = std::nullopt)
    {
        return with("DeviceSession", std::move(method), std::move(path), std::move(session),
                    std::move(body));
    }
    static Request with(QByteArray scheme, QByteArray method, QString path,
                        QString authorizationValue, std::optional<QByteArray> body)
    {
        Request request;
        request.method = std::move(method);
        request.path = std::move(path);
        request.scheme = std::move(scheme);
        request.authorizationValue = std::move(authorizationValue);
        request.body = std::move(body);
        return request;
    }

    // The authorisation check, the URL and the headers.
    QNetworkRequest prepare(const Url& controlPlaneURL) const
    {
        // An empty credential is refused before any URL is built; headerValue then refuses one
        // with a control character.
        if (authorizationValue.isEmpty()) {
            throw BridgeError::invalidConfiguration(malformedURL);
        }
        // Scheme "Device" with value "abc" gives "Device abc".
        const QByteArray authorization = scheme + ' ' + headerValue(authorizationValue);
        // Every extra value is checked before the request object exists, so a bad one leaves
        // nothing half set.
        QList<QPair<QByteArray, QByteArray>> headers;
        for (const auto& [name, value] : extraHeaders) {
            headers.append({name, headerValue(value)});
        }
        // controlPlaneEndpoint throws malformedPath for a path it cannot place under the base.
        QNetworkRequest prepared(controlPlaneEndpoint(controlPlaneURL, path));
        prepared.setRawHeader("Authorization", authorization);
        prepared.setRawHeader("Accept", "application/json");
        // Content-Type goes only with a body, so a GET or a DELETE without one carries none.
        if (body) {
            prepared.setRawHeader("Content-Type", "application/json");
        }
        for (const auto& [name, value] : headers) {
            prepared.setRawHeader(name, value);
        }
        return prepared;
    }
};

URLSessionVarrowBridgeClient::URLSessionVarrowBridgeClient(BridgeConfiguration configuration,
                                                           async::CancellationToken cancellation)
    : m_configuration(std::move(configuration))
    , m_cancellation(std::move(cancellation))
{
    // Once: the configuration never changes, and a client is made for every poll pass.
    try {
        m_configuration.validate();
    } catch (...) {
        // The error is kept rather than thrown, so the client can still be made;
        // requireValidConfiguration rethrows it at the start of each operation.
        m_configurationError = std::current_exception();
    }
}

void URLSessionVarrowBridgeClient::requireValidConfiguration() const
{
    if (m_configurationError) {
        // Rethrows the very exception validate threw, with its own type.
        std::rethrow_exception(m_configurationError);
    }
}

QUrl URLSessionVarrowBridgeClient::controlPlaneEndpoint(const Url& controlPlaneURL,
                                                        const QString& path)
{
    // A path starting "//" would, once its first slash is cut, still start with "/" and so replace
    // the base path instead of extending it.
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//"))) {
        throw BridgeError::invalidConfiguration(malformedPath);
    }
    // The base as a folder, so that its last segment stays in the URL.
    QUrl base = controlPlaneURL.toQUrl();
    const QString basePath = base.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(QLatin1Char('/'))) {
        base.setPath(basePath + QLatin1Char('/'), QUrl::StrictMode);
    }
    // Cutting the leading slash makes the path relative to the base folder; StrictMode refuses
    // text that QUrl would otherwise correct.
    const QUrl reference(path.mid(1), QUrl::StrictMode);
    if (!base.isValid() || base.isRelative() || !reference.isValid() || !reference.isRelative()) {
        throw BridgeError::invalidConfiguration(malformedPath);
    }
    // A query in the path, as in "?limit=100", parses as the reference's query and is kept by
    // resolution.
    const QUrl resolved = base.resolved(reference);
    if (!resolved.isValid() || resolved.isEmpty()) {
        throw BridgeError::invalidConfiguration(malformedPath);
    }
    return resolved;
}

QString URLSessionVarrowBridgeClient::encodedPathSegment(const QString& identifier)
{
    // An identifier that cannot be written as one segment, or that encodes to nothing, is refused
    // before any request is made.
    const auto segment = encoding::identifierPathSegment(identifier);
    if (!segment || segment->isEmpty()) {
        throw BridgeError::invalidConfiguration(malformedIdentifier);
    }
    return *segment;
}

bool URLSessionVarrowBridgeClient::isSHA256Digest(const QString& text)
{
    // Exactly 64 lower-case hex characters; upper-case hex is refused.
    return encoding::isLowercaseHex(text, 64);
}

QCoro::Task<QByteArray> URLSessionVarrowBridgeClient::send(Request request) const
{
    // prepare throws before anything is sent, so a bad credential, header value or path never
    // reaches the network.
    QNetworkRequest prepared = request.prepare(m_configuration.controlPlaneURL);
    net::RequestOptions options;
    options.cancellation = m_cancellation;
    // Nothing of this value is read after this point, so it may go while the request runs. A
    // request without a body sends none (a null array), not an empty one.
    QCoro::Task<net::HttpResponse> sending =
        net::send(std::move(prepared), std::move(request.method),
                  std::move(request.body).value_or(QByteArray()), std::move(options));
    const net::HttpResponse response = co_await sending;
    // validateResponse's checks run before the body is handed back; decoding is each caller's
    // step.
    validateResponse(response);
    co_return response.body;
}

QCoro::Task<QList<HostedDevice>> URLSessionVarrowBridgeClient::devices(QString accessToken) const
{
    requireValidConfiguration();
    // The listing uses the account's bearer token; the device operations below use the "Device" or
    // "DeviceSession" scheme.
    Request request = Request::bearer("GET", QStringLiteral("/v1/devices"), std::move(accessToken));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    // No element check: devices come back as the service lists them, in its order.
    co_return decode<HostedDeviceList>(reply).devices;
}

QCoro::Task<void> URLSessionVarrowBridgeClient::revokeDevice(QString accessToken,
                                                             QString deviceID) const
{
    requireValidConfiguration();
    // The device ID is one encoded path segment; an empty one throws invalidConfiguration.
    Request request =
        Request::bearer("DELETE", QStringLiteral("/v1/devices/") + encodedPathSegment(deviceID),
                        std::move(accessToken));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    // The reply body is discarded; success means validateResponse accepted the reply.
    co_await sending;
}

QCoro::Task<void> URLSessionVarrowBridgeClient::registerDevice(QString accessToken,
                                                               QString deviceCredential,
                                                               QString deviceID, QString deviceName,
                                                               CapabilityProfile profile) const
{
    // Both overloads meet in registration; this one sends no emergency authority key.
    return registration(std::move(accessToken), std::move(deviceCredential), std::move(deviceID),
                        std::move(deviceName), profile, std::nullopt);
}

QCoro::Task<void> URLSessionVarrowBridgeClient::registerDevice(
    QString accessToken, QString deviceCredential, QString deviceID, QString deviceName,
    CapabilityProfile profile, EmergencyAuthorityKeyRegistration emergencyAuthorityKey) const
{
    return registration(std::move(accessToken), std::move(deviceCredential), std::move(deviceID),
                        std::move(deviceName), profile, std::move(emergencyAuthorityKey));
}

QCoro::Task<void> URLSessionVarrowBridgeClient::registration(
    QString accessToken, QString deviceCredential, QString deviceID, QString deviceName,
    CapabilityProfile profile, std::optional<EmergencyAuthorityKeyRegistration> key) const
{
    requireValidConfiguration();
    // The key, when given, goes into the JSON body through BridgeRequestEncoder.
    Request request = Request::bearer(
        "POST", QStringLiteral("/v1/device/registrations"), std::move(accessToken),
        BridgeRequestEncoder::deviceRegistration(deviceID, deviceName, profile, key));
    // Not checked for emptiness: the service judges the credential it is asked to register.
    request.extraHeaders.append({"X-Varrow-Device-Credential", deviceCredential});
    QCoro::Task<QByteArray> sending = send(std::move(request));
    // Nothing of the reply is read on success.
    co_await sending;
}

QCoro::Task<QList<IncomingControlRequest>>
URLSessionVarrowBridgeClient::controlRequests(QString deviceCredential) const
{
    requireValidConfiguration();
    // Device polls authenticate with the "Device" scheme and the device credential.
    Request request = Request::device("GET", QStringLiteral("/v1/device/control-requests"),
                                      std::move(deviceCredential));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    const QList<IncomingControlRequest> requests = decode<ControlRequestList>(reply).requests;
    // Vetting comes before filtering, so a malformed request that is also expired still fails the
    // whole poll.
    requireVetted(requests);
    // Only pending, unexpired requests reach the caller; an empty list is a normal result.
    co_return pendingUnexpired(requests);
}

QCoro::Task<ControlRequestResponse>
URLSessionVarrowBridgeClient::respondToControlRequest(QString deviceCredential, QString requestID,
                                                      ControlRequestDecision decision) const
{
    // The short overload sends no grant duration, lifetime or cadence.
    return respondToControlRequest(std::move(deviceCredential), std::move(requestID), decision,
                                   std::nullopt, std::nullopt, std::nullopt);
}

QCoro::Task<ControlRequestResponse> URLSessionVarrowBridgeClient::respondToControlRequest(
    QString deviceCredential, QString requestID, ControlRequestDecision decision,
    std::optional<CapabilityGrantDuration> grantDuration, std::optional<qint64> grantTtlSeconds,
    std::optional<CapabilityGrantActionConsentCadence> actionConsentCadence) const
{
    requireValidConfiguration();
    // An empty ID is refused before any request is made.
    if (requestID.isEmpty()) {
        throw BridgeError::invalidResponse();
    }
    const QString path = QStringLiteral("/v1/device/control-requests/") +
                         encodedPathSegment(requestID) + QStringLiteral("/responses");
    Request request =
        Request::device("POST", path, std::move(deviceCredential),
                        BridgeRequestEncoder::controlRequestResponse(
                            decision, grantDuration, grantTtlSeconds, actionConsentCadence));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    ControlRequestResponse response = decode<ControlRequestResponse>(reply);
    // The reply must be about the request that was answered; its decision and state are not
    // checked here.
    if (response.request.requestID != requestID) {
        throw BridgeError::invalidResponse();
    }
    co_return response;
}

QCoro::Task<DeviceSession>
URLSessionVarrowBridgeClient::createDeviceSession(QString deviceCredential, QString deviceID) const
{
    requireValidConfiguration();
    Request request =
        Request::device("POST", QStringLiteral("/v1/device/sessions"), std::move(deviceCredential),
                        BridgeRequestEncoder::deviceSession(deviceID));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    DeviceSession session = decode<DeviceSession>(reply);
    // A session is refused when its value is empty, it names another device, or its expiry is not
    // after the current time.
    if (session.value.isEmpty() || session.deviceID != deviceID ||
        session.expiresAt <= QDateTime::currentDateTimeUtc()) {
        throw BridgeError::invalidResponse();
    }
    co_return session;
}

QCoro::Task<CapabilityProfile>
URLSessionVarrowBridgeClient::updateProfile(QString deviceSession, QString deviceID,
                                            CapabilityProfile profile) const
{
    requireValidConfiguration();
    const QString path =
        QStringLiteral("/v1/device/") + encodedPathSegment(deviceID) + QStringLiteral("/profile");
    // Profile changes authenticate with the "DeviceSession" scheme rather than the device
    // credential.
    Request request = Request::deviceSession("PATCH", path, std::move(deviceSession),
                                             BridgeRequestEncoder::profileUpdate(profile));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    // The profile the service reports must be the one asked for; the requested value is what is
    // returned.
    if (decode<ProfileUpdateResponse>(reply).profile != profile) {
        throw BridgeError::invalidResponse();
    }
    co_return profile;
}

QCoro::Task<QList<CapabilityGrantRecord>>
URLSessionVarrowBridgeClient::capabilityGrants(QString deviceCredential) const
{
    requireValidConfiguration();
    Request request = Request::device("GET", QStringLiteral("/v1/device/capability-grants"),
                                      std::move(deviceCredential));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    QList<CapabilityGrantRecord> grants = decode<CapabilityGrantListReply>(reply).grants;
    // Only the grant IDs are vetted; grant states are returned as the service gives them.
    requireVetted(grants);
    co_return grants;
}

QCoro::Task<CapabilityGrantRecord>
URLSessionVarrowBridgeClient::revokeCapabilityGrant(QString deviceCredential, QString grantID,
                                                    QString reason) const
{
    requireValidConfiguration();
    // Both texts must be non-empty before anything is sent.
    if (grantID.isEmpty() || reason.isEmpty()) {
        throw BridgeError::invalidResponse();
    }
    const QString path =
        QStringLiteral("/v1/device/capability-grants/") + encodedPathSegment(grantID);
    Request request = Request::device("DELETE", path, std::move(deviceCredential),
                                      BridgeRequestEncoder::capabilityGrantRevocation(reason));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    CapabilityGrantRecord grant = decode<CapabilityGrantRevocationReply>(reply).grant;
    // The reply must name the grant that was revoked; its state is not checked here.
    if (grant.grantID != grantID) {
        throw BridgeError::invalidResponse();
    }
    co_return grant;
}

QCoro::Task<void> URLSessionVarrowBridgeClient::registerLocalPolicyActivation(
    QString deviceCredential, QString authorityID, QString runnerSessionID,
    QString activationReceiptDigest, QString policyDigest) const
{
    requireValidConfiguration();
    // Both digests must be 64 lower-case hex characters, and both IDs present, before anything is
    // sent.
    if (authorityID.isEmpty() || runnerSessionID.isEmpty() ||
        !isSHA256Digest(activationReceiptDigest) || !isSHA256Digest(policyDigest)) {
        throw BridgeError::invalidResponse();
    }
    Request request = Request::device(
        "POST", QStringLiteral("/v1/device/local-policy-activations"), std::move(deviceCredential),
        BridgeRequestEncoder::localPolicyActivation(authorityID, runnerSessionID,
                                                    activationReceiptDigest, policyDigest));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    const auto activation = decode<LocalPolicyActivationResponse>(reply).activation;
    // Success means the service holds exactly what was sent; a revocation time is not looked at.
    if (activation.authorityID != authorityID || activation.runnerSessionID != runnerSessionID ||
        activation.activationReceiptDigest != activationReceiptDigest ||
        activation.policyDigest != policyDigest) {
        throw BridgeError::invalidResponse();
    }
}

QCoro::Task<void>
URLSessionVarrowBridgeClient::revokeLocalPolicyActivation(QString deviceCredential,
                                                          QString authorityID, QString reason) const
{
    requireValidConfiguration();
    // Both texts must be non-empty before anything is sent.
    if (authorityID.isEmpty() || reason.isEmpty()) {
        throw BridgeError::invalidResponse();
    }
    const QString path =
        QStringLiteral("/v1/device/local-policy-activations/") + encodedPathSegment(authorityID);
    Request request = Request::device("DELETE", path, std::move(deviceCredential),
                                      BridgeRequestEncoder::localPolicyRevocation(reason));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    const auto activation = decode<LocalPolicyActivationResponse>(reply).activation;
    // Confirmed only when the service reports a revocation time for this registration.
    if (activation.authorityID != authorityID || !activation.revokedAt) {
        throw BridgeError::invalidResponse();
    }
}

QCoro::Task<QList<EmergencyAuthorityRequest>>
URLSessionVarrowBridgeClient::emergencyAuthorityRequests(QString deviceCredential) const
{
    requireValidConfiguration();
    Request request =
        Request::device("GET", QStringLiteral("/v1/device/emergency-authority-requests"),
                        std::move(deviceCredential));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    const QList<EmergencyAuthorityRequest> requests =
        decode<EmergencyAuthorityRequestList>(reply).requests;
    requireVetted(requests);
    // Same order as controlRequests: vet every request, then keep the pending, unexpired ones.
    co_return pendingUnexpired(requests);
}

QCoro::Task<EmergencyAuthorityResponse>
URLSessionVarrowBridgeClient::respondToEmergencyAuthorityRequest(
    QString deviceCredential, QString requestID, ControlRequestDecision decision,
    std::optional<EmergencyAuthorityReceipt> authorityReceipt) const
{
    requireValidConfiguration();
    // An emergency request is approved or denied, never dismissed; the signed receipt goes with
    // an approval and only with one.
    const bool approving = decision == ControlRequestDecision::approve;
    // Approve without a receipt, deny with one, or any dismiss all throw before anything is sent.
    if (requestID.isEmpty() || decision == ControlRequestDecision::dismiss ||
        approving != authorityReceipt.has_value()) {
        throw BridgeError::invalidResponse();
    }
    const QString path = QStringLiteral("/v1/device/emergency-authority-requests/") +
                         encodedPathSegment(requestID) + QStringLiteral("/responses");
    Request request = Request::device(
        "POST", path, std::move(deviceCredential),
        BridgeRequestEncoder::emergencyAuthorityResponse(decision, authorityReceipt));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    EmergencyAuthorityResponse response = decode<EmergencyAuthorityResponse>(reply);
    // The caller compares the state, the authority and its receipt with what it approved.
    if (response.request.requestID != requestID) {
        throw BridgeError::invalidResponse();
    }
    co_return response;
}

QCoro::Task<QList<EmergencyAuthority>>
URLSessionVarrowBridgeClient::emergencyAuthorities(QString deviceCredential) const
{
    requireValidConfiguration();
    // One request asks for at most 100 authorities.
    Request request =
        Request::device("GET", QStringLiteral("/v1/device/emergency-authorities?limit=100"),
                        std::move(deviceCredential));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    QList<EmergencyAuthority> authorities = decode<EmergencyAuthorityList>(reply).authorities;
    // Each listed authority must name itself and carry a receipt for that authority and device.
    requireVetted(authorities);
    co_return authorities;
}

QCoro::Task<EmergencyAuthority>
URLSessionVarrowBridgeClient::revokeEmergencyAuthority(QString deviceCredential,
                                                       QString authorityID, QString reason) const
{
    requireValidConfiguration();
    // Both texts must be non-empty before anything is sent.
    if (authorityID.isEmpty() || reason.isEmpty()) {
        throw BridgeError::invalidResponse();
    }
    const QString path =
        QStringLiteral("/v1/device/emergency-authorities/") + encodedPathSegment(authorityID);
    Request request = Request::device("DELETE", path, std::move(deviceCredential),
                                      BridgeRequestEncoder::emergencyAuthorityRevocation(reason));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    EmergencyAuthority authority = decode<EmergencyAuthorityRevocationResponse>(reply).authority;
    // Revocation is confirmed only when the reply names this authority in the revoked state.
    if (authority.authorityID != authorityID ||
        authority.state != EmergencyAuthorityState::revoked) {
        throw BridgeError::invalidResponse();
    }
    co_return authority;
}

QCoro::Task<QList<EmergencyInvocation>>
URLSessionVarrowBridgeClient::emergencyInvocations(QString deviceCredential, qint64 limit) const
{
    requireValidConfiguration();
    // The limit must be 1 to 100 inclusive: 0 and 101 throw before anything is sent.
    if (limit < 1 || limit > 100) {
        throw BridgeError::invalidResponse();
    }
    Request request = Request::device(
        "GET", QStringLiteral("/v1/device/emergency-invocations?limit=") + QString::number(limit),
        std::move(deviceCredential));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    QList<EmergencyInvocation> invocations = decode<EmergencyInvocationList>(reply).invocations;
    // Every invocation must pass its identifier checks, or the whole list is refused.
    requireVetted(invocations);
    co_return invocations;
}

QCoro::Task<EmergencyInvocation> URLSessionVarrowBridgeClient::postEmergencyInvocationReceipt(
    QString deviceCredential, QString invocationID, QString claimToken, QString outcome,
    EmergencyInvocationReceipt receipt) const
{
    requireValidConfiguration();
    // The outcome must be one of the three ended states, and the receipt must already describe
    // this invocation and that outcome.
    if (invocationID.isEmpty() || claimToken.isEmpty() || !isInvocationOutcome(outcome) ||
        receipt.payload.invocationID != invocationID || receipt.payload.outcome != outcome) {
        throw BridgeError::invalidResponse();
    }
    const QString path = QStringLiteral("/v1/device/emergency-invocations/") +
                         encodedPathSegment(invocationID) + QStringLiteral("/receipts");
    Request request = Request::device(
        "POST", path, std::move(deviceCredential),
        BridgeRequestEncoder::emergencyInvocationReceipt(claimToken, outcome, receipt));
    QCoro::Task<QByteArray> sending = send(std::move(request));
    const QByteArray reply = co_await sending;
    EmergencyInvocation invocation = decode<EmergencyInvocationResponse>(reply).invocation;
    // Delivered only when the service records this invocation, ended as posted, with the very
    // receipt that was sent (record equality: the completion time as an instant) and its digest.
    const EmergencyInvocationResultPayload& payload = receipt.payload;
    if (invocation.invocationID != invocationID || invocation.deviceID != payload.deviceID ||
        invocation.authorityID != payload.authorityID ||
        invocation.capabilityID != payload.capabilityID || invocation.state != outcome ||
        !invocation.receipt || !(*invocation.receipt == receipt) || !invocation.receiptDigest ||
        invocation.receiptDigest->isEmpty()) {
        throw BridgeError::invalidResponse();
    }
    co_return invocation;
}

} // namespace varrow
