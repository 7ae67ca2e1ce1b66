#include "platform/SecretServiceItemStore.h"

#include "base/CryptoError.h"
#include "platform/KeychainStatus.h"
#include "platform/SecretServiceTransfer.h"
#include "platform/SecretServiceWire.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>

#include <mutex>

namespace varrow::platform {

namespace {

namespace wire = secretService;

// Our items: generic passwords with a service and an account, under the schema name libsecret
// stored with them, so that other programs' items with the same attributes are never touched.
constexpr char schemaAttribute[] = "xdg:schema";
constexpr char schemaName[] = "com.brimfold.varrow.GenericPassword";
constexpr char contentType[] = "application/octet-stream";

// D-Bus's customary limit for one call: a keyring may first have to load its files; a service
// that hangs longer is reported as not available.
constexpr int callTimeout = 25000;

constexpr char isLockedError[] = "org.freedesktop.Secret.Error.IsLocked";
constexpr char noSuchObjectError[] = "org.freedesktop.Secret.Error.NoSuchObject";
constexpr char noSessionError[] = "org.freedesktop.Secret.Error.NoSession";
constexpr char nameHasNoOwnerError[] = "org.freedesktop.DBus.Error.NameHasNoOwner";
constexpr char authFailedError[] = "org.freedesktop.DBus.Error.AuthFailed";
constexpr char spawnErrors[] = "org.freedesktop.DBus.Error.Spawn.";

qint32 statusOf(const QDBusError& error)
{
    const QString name = error.name();
    if (name == QLatin1String(isLockedError)) {
        return keychainStatus::interactionNotAllowed;
    }
    if (name == QLatin1String(noSuchObjectError) || error.type() == QDBusError::UnknownObject) {
        return keychainStatus::itemNotFound;
    }
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::NoNetwork:
    case QDBusError::Disconnected:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut: return keychainStatus::notAvailable;
    case QDBusError::AccessDenied: return keychainStatus::authFailed;
    default: break;
    }
    if (name == QLatin1String(nameHasNoOwnerError) || name.startsWith(QLatin1String(spawnErrors))) {
        return keychainStatus::notAvailable;
    }
    if (name == QLatin1String(authFailedError)) {
        return keychainStatus::authFailed;
    }
    return error.type() != QDBusError::NoError ? qint32(error.type())
                                               : keychainStatus::internalComponent;
}

// The service instance that held the session went away: stopped, or replaced by another that
// knows nothing of the session.
bool sessionLost(const QDBusError& error)
{
    return error.type() == QDBusError::ServiceUnknown ||
           error.name() == QLatin1String(nameHasNoOwnerError) ||
           error.name() == QLatin1String(noSessionError);
}

class SessionLostError : public SecretServiceError {
public:
    using SecretServiceError::SecretServiceError;
};

QString describe(const char* operation, const QString& reason)
{
    return QStringLiteral("Secret Service %1: %2").arg(QLatin1String(operation), reason);
}

QString describe(const char* operation, const QDBusError& error)
{
    return describe(operation, QStringLiteral("%1 (%2)").arg(error.message(), error.name()));
}

[[noreturn]] void fail(const char* operation, const QDBusError& error)
{
    if (sessionLost(error)) {
        throw SessionLostError(statusOf(error), describe(operation, error));
    }
    throw SecretServiceError(statusOf(error), describe(operation, error));
}

[[noreturn]] void fail(const char* operation, qint32 status, const char* reason)
{
    throw SecretServiceError(status, describe(operation, QLatin1String(reason)));
}

// Blocks the calling thread, without an event loop, until the answer or the time-out.
QDBusMessage exchange(const QDBusMessage& message)
{
    return QDBusConnection::sessionBus().call(message, QDBus::Block, callTimeout);
}

QDBusMessage methodCall(const QString& destination, const QString& object, const char* interface,
                        const char* method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        destination, object, QLatin1String(interface), QLatin1String(method));
    message.setArguments(arguments);
    return message;
}

// One session with one instance of the service. Every call goes to the unique bus name of the
// instance that opened it, so that a restarted service shows as that name gone, not as calls in a
// session the new instance never opened.
struct Session {
    QString owner;
    QDBusObjectPath path;
    SecretServiceTransfer transfer;

    // The answer's arguments, which must have the given signature.
    QVariantList call(const QString& object, const char* interface, const char* method,
                      const QVariantList& arguments, const char* signature,
                      const char* operation) const
    {
        const QDBusMessage reply =
            exchange(methodCall(owner, object, interface, method, arguments));
        if (reply.type() == QDBusMessage::ErrorMessage) {
            fail(operation, QDBusError(reply));
        }
        if (reply.type() != QDBusMessage::ReplyMessage ||
            reply.signature() != QLatin1String(signature)) {
            fail(operation, keychainStatus::internalComponent,
                 "the service's answer is not of the expected form");
        }
        return reply.arguments();
    }

    wire::Secret seal(const QByteArray& data) const
    {
        SecretServiceTransfer::Encoded encoded = transfer.seal(data);
        return {path, std::move(encoded.parameters), std::move(encoded.value),
                QLatin1String(contentType)};
    }

    // Asks the service to forget it, without waiting for the answer.
    void close() const
    {
        QDBusConnection::sessionBus().send(
            methodCall(owner, path.path(), wire::sessionInterface, "Close", {}));
    }
};

QDBusMessage requestSession(const char* algorithm, const QVariant& input)
{
    return exchange(methodCall(
        QLatin1String(wire::serviceName), QLatin1String(wire::servicePath), wire::serviceInterface,
        "OpenSession", {QLatin1String(algorithm), QVariant::fromValue(QDBusVariant(input))}));
}

// Whatever keeps a session from opening means that no service answers, unless the bus refused us.
[[noreturn]] void failToOpen(const QString& detail, qint32 status = keychainStatus::notAvailable)
{
    throw SecretServiceError(
        status == keychainStatus::authFailed ? status : keychainStatus::notAvailable, detail);
}

// A session with the agreement, or "plain" when the service does not support the agreement.
Session openSession()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        failToOpen(describe("connection", bus.lastError()));
    }
    const SecretServiceTransfer::KeyPair keys;
    QDBusMessage reply =
        requestSession(SecretServiceTransfer::agreementAlgorithm, keys.publicKey());
    const bool plain = reply.type() == QDBusMessage::ErrorMessage &&
                       QDBusError(reply).type() == QDBusError::NotSupported;
    if (plain) {
        reply = requestSession(SecretServiceTransfer::plainAlgorithm, QString());
    }
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(reply);
        failToOpen(describe("session", error), statusOf(error));
    }
    if (reply.signature() != QLatin1String("vo")) {
        failToOpen(describe("session", QStringLiteral("the answer is not of the expected form")));
    }
    const QVariant output = reply.arguments().at(0).value<QDBusVariant>().variant();
    Session session{reply.service(), reply.arguments().at(1).value<QDBusObjectPath>(),
                    SecretServiceTransfer::plain()};
    if (session.owner.isEmpty()) {
        session.owner = QLatin1String(wire::serviceName);
    }
    if (plain) {
        return session;
    }
    try {
        if (output.metaType() != QMetaType::fromType<QByteArray>()) {
            throw crypto::CryptoError(QStringLiteral("the service's public key is not bytes"));
        }
        session.transfer = keys.agree(output.toByteArray());
    } catch (const crypto::CryptoError& error) {
        session.close();
        failToOpen(describe("session", QString::fromUtf8(error.what())));
    }
    return session;
}

// A locked, missing or refused item says nothing about the session.
bool keepsSession(qint32 status)
{
    return status == keychainStatus::interactionNotAllowed ||
           status == keychainStatus::itemNotFound || status == keychainStatus::param;
}

// The one session of this process with the Secret Service, on the process's session-bus
// connection: opened by the first operation and kept, as a new one costs a key agreement. When the
// service that held it went away, the operation that found out opens a new one and is retried
// once; after any other failure but a locked, missing or refused item the next operation starts
// afresh. Operations take turns on it.
class ServiceSession {
public:
    static ServiceSession& instance()
    {
        static ServiceSession session;
        return session;
    }

    ServiceSession(const ServiceSession&) = delete;
    ServiceSession& operator=(const ServiceSession&) = delete;

    template <typename Operation>
    auto use(Operation&& operation)
    {
        const std::lock_guard lock(m_lock);
        while (true) {
            const bool reused = m_session.has_value();
            try {
                if (!m_session) {
                    m_session.emplace(openSession());
                }
                return operation(*m_session);
            } catch (const SessionLostError&) {
                m_session.reset();
                if (!reused) {
                    throw;
                }
            } catch (const SecretServiceError& error) {
                if (m_session && !keepsSession(error.status())) {
                    m_session->close();
                    m_session.reset();
                }
                throw;
            } catch (const Error& error) {
                // The cryptographic library or the random source failed in this process.
                throw SecretServiceError(keychainStatus::internalComponent,
                                         describe("transfer", QString::fromUtf8(error.what())));
            }
        }
    }

private:
    ServiceSession() { wire::registerTypes(); }

    std::mutex m_lock;
    std::optional<Session> m_session;
};

// The attributes of one item. Text with a NUL character cannot travel on the bus and would name
// another item if cut short, so it is refused.
class ItemAttributes {
public:
    ItemAttributes(const QString& service, const QString& account)
        : m_service(service)
        , m_account(account)
    {
        if (service.contains(QChar(0)) || account.contains(QChar(0))) {
            fail("attributes", keychainStatus::param, "a service or account holds a NUL character");
        }
    }

    QVariant all() const
    {
        return QVariant::fromValue(wire::Attributes{
            {QLatin1String(schemaAttribute), QLatin1String(schemaName)},
            {QStringLiteral("service"), m_service},
            {QStringLiteral("account"), m_account},
        });
    }
    QString label() const
    {
        return m_account + QStringLiteral(" (") + m_service + QLatin1Char(')');
    }

private:
    QString m_service;
    QString m_account;
};

struct Found {
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked; // never unlocked here
};

Found search(const Session& session, const ItemAttributes& attributes)
{
    const QVariantList answer =
        session.call(QLatin1String(wire::servicePath), wire::serviceInterface, "SearchItems",
                     {attributes.all()}, "aoao", "search");
    return {qdbus_cast<QList<QDBusObjectPath>>(answer.at(0)),
            qdbus_cast<QList<QDBusObjectPath>>(answer.at(1))};
}

bool needsPrompt(const QVariant& prompt)
{
    return prompt.value<QDBusObjectPath>().path() != QLatin1String(wire::noObject);
}

std::optional<QByteArray> readItem(const Session& session, const ItemAttributes& attributes)
{
    const Found found = search(session, attributes);
    if (found.unlocked.isEmpty() && found.locked.isEmpty()) {
        return std::nullopt;
    }
    if (!found.unlocked.isEmpty()) {
        const QVariantList answer =
            session.call(QLatin1String(wire::servicePath), wire::serviceInterface, "GetSecrets",
                         {QVariant::fromValue(found.unlocked), QVariant::fromValue(session.path)},
                         "a{o(oayays)}", "read");
        const auto secrets = qdbus_cast<wire::SecretsByItem>(answer.at(0));
        for (const QDBusObjectPath& item : found.unlocked) {
            const auto secret = secrets.constFind(item);
            if (secret == secrets.cend()) {
                continue;
            }
            auto bytes = session.transfer.open(secret->parameters, secret->value);
            if (!bytes) {
                fail("read", keychainStatus::internalComponent,
                     "the secret does not decode in this session");
            }
            return bytes;
        }
    }
    // Matching items exist but none could be read without unlocking it.
    fail("read", keychainStatus::interactionNotAllowed, "the item is locked");
}

void upsertItem(const Session& session, const ItemAttributes& attributes, const QByteArray& data)
{
    const Found found = search(session, attributes);
    if (!found.locked.isEmpty()) {
        fail("update", keychainStatus::interactionNotAllowed, "the item is locked");
    }
    const QVariant secret = QVariant::fromValue(session.seal(data));
    bool updated = false;
    for (const QDBusObjectPath& item : found.unlocked) {
        try {
            session.call(item.path(), wire::itemInterface, "SetSecret", {secret}, "", "update");
        } catch (const SecretServiceError& error) {
            if (error.status() == keychainStatus::itemNotFound) {
                continue; // deleted meanwhile
            }
            throw;
        }
        updated = true;
    }
    if (updated) {
        return;
    }

    const QVariantList alias =
        session.call(QLatin1String(wire::servicePath), wire::serviceInterface, "ReadAlias",
                     {QStringLiteral("default")}, "o", "default collection");
    const QString collection = alias.at(0).value<QDBusObjectPath>().path();
    if (collection == QLatin1String(wire::noObject)) {
        fail("add", keychainStatus::interactionNotAllowed,
             "there is no default collection and creating one needs a prompt");
    }
    const QVariantList locked = session.call(
        collection, wire::propertiesInterface, "Get",
        {QLatin1String(wire::collectionInterface), QStringLiteral("Locked")}, "v", "add");
    const QVariant isLocked = locked.at(0).value<QDBusVariant>().variant();
    if (isLocked.metaType() != QMetaType::fromType<bool>()) {
        fail("add", keychainStatus::internalComponent,
             "the default collection's Locked property is not a boolean");
    }
    if (isLocked.toBool()) {
        fail("add", keychainStatus::interactionNotAllowed, "the default collection is locked");
    }
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Item.Label"), attributes.label()},
        {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), attributes.all()},
    };
    const QVariantList created =
        session.call(collection, wire::collectionInterface, "CreateItem",
                     {properties, secret, true /* replace a matching item */}, "oo", "add");
    if (needsPrompt(created.at(1))) {
        fail("add", keychainStatus::interactionNotAllowed,
             "the service asked for a prompt, which is never shown");
    }
}

void removeItems(const Session& session, const ItemAttributes& attributes)
{
    const Found found = search(session, attributes);
    if (!found.locked.isEmpty()) {
        fail("delete", keychainStatus::interactionNotAllowed, "the item is locked");
    }
    for (const QDBusObjectPath& item : found.unlocked) {
        QVariantList answer;
        try {
            answer = session.call(item.path(), wire::itemInterface, "Delete", {}, "o", "delete");
        } catch (const SecretServiceError& error) {
            if (error.status() == keychainStatus::itemNotFound) {
                continue;
            }
            throw;
        }
        if (needsPrompt(answer.at(0))) {
            fail("delete", keychainStatus::interactionNotAllowed,
                 "the service asked for a prompt, which is never shown");
        }
    }
}

} // namespace

SecretServiceError::SecretServiceError(qint32 status, const QString& detail)
    : Error(std::nullopt, detail)
    , m_status(status)
{}

std::optional<QByteArray> SecretServiceItemStore::read(const QString& account,
                                                       const QString& service) const
{
    const ItemAttributes attributes(service, account);
    return ServiceSession::instance().use(
        [&](const Session& session) { return readItem(session, attributes); });
}

void SecretServiceItemStore::upsert(const QByteArray& data, const QString& account,
                                    const QString& service) const
{
    const ItemAttributes attributes(service, account);
    ServiceSession::instance().use(
        [&](const Session& session) { upsertItem(session, attributes, data); });
}

void SecretServiceItemStore::remove(const QString& account, const QString& service) const
{
    const ItemAttributes attributes(service, account);
    ServiceSession::instance().use(
        [&](const Session& session) { removeItems(session, attributes); });
}

} // namespace varrow::platform
