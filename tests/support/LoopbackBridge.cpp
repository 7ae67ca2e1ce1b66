/*
 * Simulates the hosted control plane on a FakeControlPlane by registering one responder per route;
 * each responder reads and changes in-memory lists of devices, control requests and grants.
 * Registration and the device listing check a "Bearer" access token through the injected
 * validator. Every other route finds the caller by the "Device" credential stored at registration.
 * The test creates control requests through addRequest, which also installs the route that answers
 * them, and approving a connection sets the connection ID that session then requires.
 */
#include "support/LoopbackBridge.h"

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Json.h"
#include "base/JsonWriter.h"

#include <QJsonArray>

namespace varrow::test {

namespace {

// Error bodies are canonical JSON of the form {"error": code, "message": message}, sent with the
// given HTTP status.
ScriptedReply publicError(int status, const QString& code, const QString& message)
{
    return ScriptedReply::json(json::canonical(QJsonObject{{QStringLiteral("error"), code},
                                                           {QStringLiteral("message"), message}}),
                               status);
}

ScriptedReply unauthorized()
{
    return publicError(401, QStringLiteral("UNAUTHORIZED"),
                       QStringLiteral("Sign in or present a device credential."));
}

ScriptedReply invalidRequest()
{
    return publicError(400, QStringLiteral("INVALID_REQUEST"),
                       QStringLiteral("The request body is not what this operation takes."));
}

ScriptedReply jsonReply(const QJsonObject& body, int status = 200)
{
    return ScriptedReply::json(json::canonical(body), status);
}

// A body that json::parseObject rejects with DecodingError yields nullopt instead of an exception,
// so each handler picks its own error reply.
std::optional<QJsonObject> bodyObject(const RecordedRequest& request)
{
    try {
        return json::parseObject(request.body);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

QString stamp(const QDateTime& instant)
{
    return FakeControlPlane::timestamp(instant);
}

QString secret(const QString& prefix)
{
    // Twenty-four random bytes give 32 base64url characters, so the prefix "ds-" yields a
    // 35-character session value.
    return prefix + encoding::base64Url(crypto::randomBytes(24));
}

} // namespace

// The fixed routes are registered once here; addRequest adds each request's answer route later.
// The invocation list is always empty because it is given no records.
LoopbackBridge::LoopbackBridge(std::function<bool(const QString&)> isAccessTokenValid)
    : m_isAccessTokenValid(std::move(isAccessTokenValid))
{
    m_plane.setResponder("POST", QStringLiteral("/v1/device/registrations"),
                         [this](const RecordedRequest& r) { return registration(r); });
    m_plane.setResponder("POST", QStringLiteral("/v1/device/sessions"),
                         [this](const RecordedRequest& r) { return session(r); });
    m_plane.setResponder("GET", QStringLiteral("/v1/device/control-requests"),
                         [this](const RecordedRequest& r) { return controlRequests(r); });
    m_plane.setResponder("GET", QStringLiteral("/v1/device/capability-grants"),
                         [this](const RecordedRequest& r) {
                             return deviceList(r, QStringLiteral("grants"), m_grants);
                         });
    m_plane.setResponder("GET", QStringLiteral("/v1/devices"),
                         [this](const RecordedRequest& r) { return hostedDevices(r); });
    m_plane.setResponder("GET", QStringLiteral("/v1/device/emergency-authority-requests"),
                         [this](const RecordedRequest& r) {
                             return deviceList(r, QStringLiteral("requests"), m_emergencyRequests);
                         });
    m_plane.setResponder("GET", QStringLiteral("/v1/device/emergency-authorities"),
                         [this](const RecordedRequest& r) {
                             return deviceList(r, QStringLiteral("authorities"),
                                               m_emergencyAuthorities);
                         });
    m_plane.setResponder("GET", QStringLiteral("/v1/device/emergency-invocations"),
                         [this](const RecordedRequest& r) {
                             return deviceList(r, QStringLiteral("invocations"), {});
                         });
}

const LoopbackBridge::Device* LoopbackBridge::device(const QString& deviceID) const
{
    for (const Device& device : m_devices) {
        if (device.deviceID == deviceID) {
            return &device;
        }
    }
    return nullptr;
}

// Returns the text after "<scheme> " in the Authorization header. A missing header or another
// scheme gives nullopt, while "Device " with nothing after it gives an empty string.
std::optional<QString> LoopbackBridge::bearer(const RecordedRequest& request,
                                              const QByteArray& scheme) const
{
    const std::optional<QByteArray> header = request.header("Authorization");
    const QByteArray prefix = scheme + ' ';
    if (!header || !header->startsWith(prefix)) {
        return std::nullopt;
    }
    return QString::fromUtf8(header->mid(prefix.size()));
}

LoopbackBridge::Device* LoopbackBridge::deviceWithCredential(const RecordedRequest& request)
{
    const std::optional<QString> credential = bearer(request, "Device");
    // An empty credential is rejected before matching, and registration never stores one either;
    // otherwise the first device whose credential equals it is returned.
    if (!credential || credential->isEmpty()) {
        return nullptr;
    }
    for (Device& device : m_devices) {
        if (device.credential == *credential) {
            return &device;
        }
    }
    return nullptr;
}

// Each call appends to Device::sessions, so the list grows with every session request and every
// approval; each session expires one hour after it is made.
QJsonObject LoopbackBridge::newSession(Device& device)
{
    const QString value = secret(QStringLiteral("ds-"));
    device.sessions.append(value);
    return QJsonObject{
        {QStringLiteral("deviceSession"), value},
        {QStringLiteral("expiresAt"), stamp(QDateTime::currentDateTimeUtc().addSecs(3600))},
        {QStringLiteral("deviceId"), device.deviceID},
    };
}

// A missing or unrecognised access token gives 401. A missing or empty X-Varrow-Device-Credential
// header, a body that is not an object, or a deviceId that is not a string gives 400.
ScriptedReply LoopbackBridge::registration(const RecordedRequest& request)
{
    const std::optional<QString> token = bearer(request, "Bearer");
    if (!token || !m_isAccessTokenValid(*token)) {
        return unauthorized();
    }
    const std::optional<QByteArray> credential = request.header("X-Varrow-Device-Credential");
    const std::optional<QJsonObject> body = bodyObject(request);
    if (!credential || credential->isEmpty() || !body ||
        !body->value(QStringLiteral("deviceId")).isString()) {
        return invalidRequest();
    }
    const QString deviceID = body->value(QStringLiteral("deviceId")).toString();
    Device* existing = nullptr;
    // Registration appends a device only when none has this ID, so at most one device can match.
    for (Device& device : m_devices) {
        if (device.deviceID == deviceID) {
            existing = &device;
        }
    }
    // Registering again with the same credential updates the device; a different credential for an
    // existing ID is refused with 409 and changes nothing.
    if (existing && existing->credential != QString::fromUtf8(*credential)) {
        return publicError(409, QStringLiteral("DEVICE_EXISTS"),
                           QStringLiteral("Another credential holds this device."));
    }
    if (!existing) {
        Device added;
        added.deviceID = deviceID;
        added.credential = QString::fromUtf8(*credential);
        m_devices.append(added);
        existing = &m_devices.last();
    }
    // Metadata is overwritten on each registration, and missing or non-string fields become empty
    // strings. The emergency key is kept only as whether an emergencyAuthorityKey object was
    // present.
    existing->displayName = body->value(QStringLiteral("displayName")).toString();
    existing->profile = body->value(QStringLiteral("profile")).toString();
    existing->hasEmergencyAuthorityKey =
        body->value(QStringLiteral("emergencyAuthorityKey")).isObject();
    // Success answers 201 with an empty object, both for a new device and for a repeated
    // registration.
    return ScriptedReply::json("{}", 201);
}

ScriptedReply LoopbackBridge::session(const RecordedRequest& request)
{
    Device* device = deviceWithCredential(request);
    const std::optional<QJsonObject> body = bodyObject(request);
    // Without an approved connection the service holds no approval for the device.
    if (!device || !body ||
        body->value(QStringLiteral("deviceId")).toString() != device->deviceID ||
        !device->connectionID) {
        // An unknown credential, an unparsable body, or a deviceId other than the credential's
        // device all give 401 here, not 400.
        return unauthorized();
    }
    return jsonReply(newSession(*device), 201);
}

// Lists the full documents of every control request addressed to the caller's device, in creation
// order and in any state, not only pending ones.
ScriptedReply LoopbackBridge::controlRequests(const RecordedRequest& request)
{
    const Device* device = deviceWithCredential(request);
    if (!device) {
        return unauthorized();
    }
    QJsonArray listed;
    for (const ControlRequest& stored : m_requests) {
        if (stored.deviceID == device->deviceID) {
            listed.append(stored.document);
        }
    }
    return jsonReply(QJsonObject{{QStringLiteral("requests"), listed}});
}

// Filters on each record's own deviceId field, so records the test added for other devices stay
// hidden from the caller.
ScriptedReply LoopbackBridge::deviceList(const RecordedRequest& request, const QString& key,
                                         const QList<QJsonObject>& records)
{
    const Device* device = deviceWithCredential(request);
    if (!device) {
        return unauthorized();
    }
    QJsonArray listed;
    for (const QJsonObject& record : records) {
        if (record.value(QStringLiteral("deviceId")).toString() == device->deviceID) {
            listed.append(record);
        }
    }
    return jsonReply(QJsonObject{{key, listed}});
}

// Lists every registered device, without filtering by caller, and reports each one's status as
// "active".
ScriptedReply LoopbackBridge::hostedDevices(const RecordedRequest& request)
{
    const std::optional<QString> token = bearer(request, "Bearer");
    if (!token || !m_isAccessTokenValid(*token)) {
        return unauthorized();
    }
    QJsonArray listed;
    for (const Device& device : m_devices) {
        listed.append(QJsonObject{{QStringLiteral("deviceId"), device.deviceID},
                                  {QStringLiteral("displayName"), device.displayName},
                                  {QStringLiteral("profile"), device.profile},
                                  {QStringLiteral("status"), QStringLiteral("active")}});
    }
    return jsonReply(QJsonObject{{QStringLiteral("devices"), listed}});
}

// With m_serial at 2, the request becomes "req-3": it is pending, requestedAt is now, expiresAt is
// 600 seconds later, and it is answered at "/v1/device/control-requests/req-3/responses".
QString LoopbackBridge::addRequest(QJsonObject document, const QString& deviceID)
{
    const QString requestID = QStringLiteral("req-%1").arg(++m_serial);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    document.insert(QStringLiteral("requestId"), requestID);
    document.insert(QStringLiteral("state"), QStringLiteral("pending"));
    document.insert(QStringLiteral("requestedAt"), stamp(now));
    document.insert(QStringLiteral("expiresAt"), stamp(now.addSecs(600)));
    m_requests.append(ControlRequest{document, deviceID, std::nullopt});
    m_plane.setResponder(
        "POST",
        QStringLiteral("/v1/device/control-requests/") + requestID + QStringLiteral("/responses"),
        [this, requestID](const RecordedRequest& r) { return respond(requestID, r); });
    return requestID;
}

QString LoopbackBridge::requestConnection(const QString& deviceID, const QString& clientLabel,
                                          const QString& displayFingerprint)
{
    return addRequest(QJsonObject{{QStringLiteral("kind"), QStringLiteral("connection")},
                                  {QStringLiteral("clientLabel"), clientLabel},
                                  {QStringLiteral("displayFingerprint"), displayFingerprint}},
                      deviceID);
}

QString LoopbackBridge::requestCapabilityGrant(const QString& deviceID, const QString& clientLabel,
                                               const QStringList& scopes)
{
    QJsonObject grant{{QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
                      {QStringLiteral("duration"),
                       QJsonObject{{QStringLiteral("kind"), QStringLiteral("one_hour")},
                                   {QStringLiteral("expiresInSeconds"), 3600}}}};
    // The connection is named only if one was approved before this call; an approval that comes
    // later does not add it to a grant already requested.
    if (const Device* known = device(deviceID); known && known->connectionID) {
        grant.insert(QStringLiteral("connectionId"), *known->connectionID);
    }
    return addRequest(QJsonObject{{QStringLiteral("kind"), QStringLiteral("capability_grant")},
                                  {QStringLiteral("clientLabel"), clientLabel},
                                  {QStringLiteral("requestedGrant"), grant}},
                      deviceID);
}

// An unknown identifier gives an empty string.
QString LoopbackBridge::requestState(const QString& requestID) const
{
    for (const ControlRequest& stored : m_requests) {
        if (stored.document.value(QStringLiteral("requestId")).toString() == requestID) {
            return stored.document.value(QStringLiteral("state")).toString();
        }
    }
    return {};
}

std::optional<QJsonObject> LoopbackBridge::answer(const QString& requestID) const
{
    for (const ControlRequest& stored : m_requests) {
        if (stored.document.value(QStringLiteral("requestId")).toString() == requestID) {
            return stored.answer;
        }
    }
    return std::nullopt;
}

// Only the device the request was addressed to may answer. Another device's credential, an unknown
// identifier, or a body that is not an object gives 400; no usable credential at all gives 401.
ScriptedReply LoopbackBridge::respond(const QString& requestID, const RecordedRequest& request)
{
    Device* device = deviceWithCredential(request);
    if (!device) {
        return unauthorized();
    }
    ControlRequest* stored = nullptr;
    for (ControlRequest& candidate : m_requests) {
        if (candidate.document.value(QStringLiteral("requestId")).toString() == requestID &&
            candidate.deviceID == device->deviceID) {
            stored = &candidate;
        }
    }
    const std::optional<QJsonObject> body = bodyObject(request);
    if (!stored || !body) {
        return invalidRequest();
    }
    // A request keeps the state of its first answer; any later answer is refused with 409, and its
    // body is not recorded.
    if (stored->document.value(QStringLiteral("state")).toString() != QLatin1String("pending")) {
        return publicError(409, QStringLiteral("REQUEST_NOT_PENDING"),
                           QStringLiteral("This request was already answered."));
    }
    const QString decision = body->value(QStringLiteral("decision")).toString();
    const QHash<QString, QString> states{{QStringLiteral("approve"), QStringLiteral("approved")},
                                         {QStringLiteral("deny"), QStringLiteral("denied")},
                                         {QStringLiteral("dismiss"), QStringLiteral("dismissed")}};
    // A decision other than the three listed gives 400 and leaves the request pending.
    if (!states.contains(decision)) {
        return invalidRequest();
    }
    // The whole body is kept as the answer, including fields such as grantDuration and
    // grantTtlSeconds that shape the receipt below.
    stored->answer = *body;
    stored->document.insert(QStringLiteral("state"), states.value(decision));
    QJsonObject reply{{QStringLiteral("request"), stored->document}};
    // A denial or dismissal returns only the updated request, with no receipt and no new session.
    if (decision != QLatin1String("approve")) {
        return jsonReply(reply);
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString kind = stored->document.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("connection")) {
        // Each approved connection replaces any earlier ID, for example "conn-4" when the serial
        // was 3; later sessions and grants use the new one.
        device->connectionID = QStringLiteral("conn-%1").arg(++m_serial);
        reply.insert(QStringLiteral("connection"),
                     QJsonObject{{QStringLiteral("connectionId"), *device->connectionID},
                                 {QStringLiteral("deviceId"), device->deviceID},
                                 {QStringLiteral("establishedAt"), stamp(now)}});
    } else if (kind == QLatin1String("capability_grant")) {
        const QJsonObject requested =
            stored->document.value(QStringLiteral("requestedGrant")).toObject();
        // The approving body's grantDuration overrides the duration kind in the requested grant,
        // which is "one_hour" for grants made by requestCapabilityGrant.
        const QString duration =
            body->value(QStringLiteral("grantDuration"))
                .toString(requested[QStringLiteral("duration")][QStringLiteral("kind")].toString());
        // Seconds until expiry for each duration: once 600, one_hour 3600, time_bound from
        // grantTtlSeconds, or 3600 when that field is missing. For example, "time_bound" with
        // grantTtlSeconds 120 expires two minutes after issuedAt.
        const QHash<QString, qint64> lifetimes{
            {QStringLiteral("once"), 600},
            {QStringLiteral("one_hour"), 3600},
            {QStringLiteral("time_bound"),
             body->value(QStringLiteral("grantTtlSeconds")).toInteger(3600)}};
        // connectionId is empty when the device has no approved connection, and
        // actionConsentCadence defaults to "per_action" when the body does not give one.
        QJsonObject receipt{
            {QStringLiteral("grantId"), QStringLiteral("grant-%1").arg(++m_serial)},
            {QStringLiteral("connectionId"), device->connectionID.value_or(QString())},
            {QStringLiteral("deviceId"), device->deviceID},
            {QStringLiteral("scopes"), requested.value(QStringLiteral("scopes"))},
            {QStringLiteral("duration"), duration},
            {QStringLiteral("actionConsentCadence"),
             body->value(QStringLiteral("actionConsentCadence"))
                 .toString(QStringLiteral("per_action"))},
            {QStringLiteral("issuedAt"), stamp(now)},
        };
        // A duration missing from the table above gives a receipt with no expiresAt.
        if (lifetimes.contains(duration)) {
            receipt.insert(QStringLiteral("expiresAt"),
                           stamp(now.addSecs(lifetimes.value(duration))));
        }
        reply.insert(QStringLiteral("grant"), receipt);
        // The grant later listed under capability-grants is this receipt with state "active"
        // added.
        QJsonObject record = receipt;
        record.insert(QStringLiteral("state"), QStringLiteral("active"));
        m_grants.append(record);
    }
    // Every approval, whatever its kind, also grants a fresh session, and its deviceSession,
    // expiresAt and deviceId fields are merged into the top level of the reply.
    const QJsonObject session = newSession(*device);
    for (auto it = session.constBegin(); it != session.constEnd(); ++it) {
        reply.insert(it.key(), it.value());
    }
    return jsonReply(reply);
}

} // namespace varrow::test
