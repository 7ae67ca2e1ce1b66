/*
 * Talks to the freedesktop notification server over D-Bus. Every method call goes through call(),
 * which sends asynchronously under a time limit, awaits the reply and records which bus connection
 * answered. requestAuthorization caches the server's capabilities; post fetches them first when
 * unknown, sends Notify with the remembered replaces_id and stores the number returned. The cached
 * owner, capabilities and numbers are dropped together by forgetServer whenever another connection
 * answers or the name changes owner, while NotificationClosed removes single numbers. endCalls
 * makes calls under way and all later ones return unanswered.
 */
#include "platform/DesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QVariantMap>

#include <QCoroSignal>

#include <limits>

namespace varrow::platform {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");

// A server with "body-markup" reads the body as a small subset of HTML; escaping keeps a label
// or summary from the outside shown as the text it is instead of as links, images or formatting.
QString escapedForMarkup(const QString& text)
{
    // Only "&", "<" and ">" are replaced; "&" must be too, or a literal "&lt;" in the text would
    // show as "<". Example: "a<b&c" becomes "a&lt;b&amp;c".
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&')) {
            out += QStringLiteral("&amp;");
        } else if (c == QLatin1Char('<')) {
            out += QStringLiteral("&lt;");
        } else if (c == QLatin1Char('>')) {
            out += QStringLiteral("&gt;");
        } else {
            out += c;
        }
    }
    return out;
}

int timeoutMilliseconds(std::chrono::milliseconds limit)
{
    const auto count = limit.count();
    // A zero or negative limit becomes 1 ms, so the call times out at once instead of passing a
    // non-positive value, which asyncCall would not read as a limit (-1 means its default).
    if (count <= 0) {
        return 1;
    }
    // Limits beyond the int range are clamped to the largest int.
    return count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                   : static_cast<int>(count);
}

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, Settings settings, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_settings(std::move(settings))
{
    // Without a connection no watcher or signal match is set up, and call() returns absence at
    // once.
    if (!m_bus.isConnected()) {
        return;
    }
    // Parented to this object, so it goes away with it.
    auto* watcher =
        new QDBusServiceWatcher(serviceName, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DesktopNotifications::onServerOwnerChanged);
    // Only the current owner of the server name is listened to.
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"),
                  this, SLOT(onNotificationClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications()
{
    // The match is removed only when the constructor could have added it.
    if (m_bus.isConnected()) {
        m_bus.disconnect(serviceName, objectPath, interfaceName,
                         QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
    }
}

namespace {
QPointer<DesktopNotifications>& currentInstance()
{
    // The QPointer becomes null when the instance is destroyed, for example with the application
    // object, and current() then makes a new one.
    static QPointer<DesktopNotifications> instance;
    return instance;
}
} // namespace

DesktopNotifications& DesktopNotifications::current()
{
    QPointer<DesktopNotifications>& instance = currentInstance();
    if (!instance) {
        instance = new DesktopNotifications(QDBusConnection::sessionBus(), Settings{},
                                            QCoreApplication::instance());
    }
    return *instance;
}

void DesktopNotifications::endCalls()
{
    // The flag is set before the signal, so a call starting afterwards stops at its first check
    // while waiting calls are woken by the signal.
    m_callsEnded = true;
    Q_EMIT callsEnded();
}

void DesktopNotifications::endCallsOfCurrent()
{
    // Makes no instance when none exists.
    if (const QPointer<DesktopNotifications>& instance = currentInstance()) {
        instance->endCalls();
    }
}

QCoro::Task<std::optional<QDBusMessage>> DesktopNotifications::call(QDBusMessage message)
{
    if (!m_bus.isConnected() || m_callsEnded) {
        co_return std::nullopt;
    }
    // Guards the code after the await against this object having been destroyed meanwhile.
    QPointer<DesktopNotifications> self(this);
    // Awaited through its watcher's signal: QCoro's D-Bus library would be one more library
    // loaded at every start for this one call.
    QDBusPendingCallWatcher watcher(
        m_bus.asyncCall(message, timeoutMilliseconds(m_settings.callTimeLimit)));
    // A reply already in hand skips the connection and the await.
    if (!watcher.isFinished()) {
        // A frame left waiting at the program's end would never be freed.
        connect(this, &DesktopNotifications::callsEnded, &watcher,
                [&watcher] { Q_EMIT watcher.finished(&watcher); });
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    // Reached when the object is gone or the wake-up came from endCalls rather than a reply.
    if (!self || !watcher.isFinished()) {
        co_return std::nullopt;
    }
    const QDBusMessage reply = watcher.reply();
    // Error replies, timeouts included, count as no answer.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        co_return std::nullopt;
    }
    // The reply's service is the unique name of the connection that answered; a different one than
    // before drops all that was cached for the earlier server. This runs before the caller stores
    // anything from the reply, so new data never gets cleared.
    noteServer(reply.service());
    co_return reply;
}

QCoro::Task<bool> DesktopNotifications::requestAuthorization()
{
    QPointer<DesktopNotifications> self(this);
    const auto reply = co_await call(QDBusMessage::createMethodCall(
        serviceName, objectPath, interfaceName, QStringLiteral("GetCapabilities")));
    // GetCapabilities must answer with exactly one string list; anything else counts as no server.
    if (!self || !reply || reply->arguments().size() != 1 ||
        reply->arguments().constFirst().userType() != QMetaType::QStringList) {
        co_return false;
    }
    // Cached, so post asks only once per server process.
    m_capabilities = reply->arguments().constFirst().toStringList();
    co_return true;
}

QCoro::Task<void> DesktopNotifications::post(DesktopNotification notification)
{
    QPointer<DesktopNotifications> self(this);
    // Unknown capabilities mean the first post, or the first since forgetServer.
    if (!m_capabilities) {
        // Learns whether the body is read as markup; no answer means plain text is sent.
        co_await requestAuthorization();
        if (!self) {
            co_return;
        }
    }
    // Capabilities still unknown after a failed request give a plain body.
    const bool markup = m_capabilities && m_capabilities->contains(QStringLiteral("body-markup"));
    // Zero, the default for an unknown identifier, asks for a new notification instead of a
    // replacement.
    const uint replacesId = m_idsByIdentifier.value(notification.identifier, 0);

    QVariantMap hints;
    // The sound-theme name of an arriving message: the closest thing to a default alert sound.
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    if (m_settings.desktopEntry) {
        hints.insert(QStringLiteral("desktop-entry"), *m_settings.desktopEntry);
    }
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                          QStringLiteral("Notify"));
    // Notify's arguments in order: application name, replaces_id, an empty icon, summary, body, no
    // actions, hints, and -1 as expire_timeout for the server's default.
    message << m_settings.applicationName << replacesId << QString() << notification.title
            << (markup ? escapedForMarkup(notification.body) : notification.body) << QStringList()
            << hints << int(-1);
    const auto reply = co_await call(message);
    // Notify must answer with exactly one unsigned number.
    if (!self || !reply || reply->arguments().size() != 1 ||
        reply->arguments().constFirst().userType() != QMetaType::UInt) {
        co_return;
    }
    const uint id = reply->arguments().constFirst().toUInt();
    // A zero number is not stored, so an earlier number for the identifier stays; a new one
    // overwrites it.
    if (id != 0) {
        m_idsByIdentifier.insert(notification.identifier, id);
    }
}

void DesktopNotifications::noteServer(const QString& owner)
{
    // The first reply moves the owner from empty and clears caches that are still empty.
    if (owner != m_serverOwner) {
        forgetServer();
        m_serverOwner = owner;
    }
}

void DesktopNotifications::forgetServer()
{
    m_serverOwner.clear();
    m_capabilities.reset();
    m_idsByIdentifier.clear();
}

void DesktopNotifications::onNotificationClosed(uint id, uint /*reason*/)
{
    // NotificationClosed arrives for every program's notifications; numbers not in the map change
    // nothing, and every identifier holding the closed number is dropped.
    for (auto it = m_idsByIdentifier.begin(); it != m_idsByIdentifier.end();) {
        if (it.value() == id) {
            it = m_idsByIdentifier.erase(it);
        } else {
            ++it;
        }
    }
}

void DesktopNotifications::onServerOwnerChanged(const QString& /*service*/,
                                                const QString& /*oldOwner*/,
                                                const QString& /*newOwner*/)
{
    // Any owner change, losing the name included, clears everything; the next post asks for
    // capabilities again.
    forgetServer();
}

} // namespace varrow::platform
