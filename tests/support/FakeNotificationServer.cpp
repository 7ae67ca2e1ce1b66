/*
 * Serves the desktop notification interface on a named session-bus connection, recording each call
 * and answering according to mode. start() connects, exports the object and claims the service
 * name; stop(), also run by the destructor, drops that connection by the same name.
 */
#include "support/FakeNotificationServer.h"

#include <QDBusConnection>

namespace varrow::test {

FakeNotificationServer::FakeNotificationServer(QString connectionName)
    : m_connectionName(std::move(connectionName))
{}

FakeNotificationServer::~FakeNotificationServer()
{
    stop();
}

bool FakeNotificationServer::start()
{
    // connectToBus opens, or returns an existing, connection under m_connectionName, the name
    // stop() later disconnects.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    // The chain stops at the first failing step and reports false.
    return bus.isConnected() &&
           bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots |
                                  QDBusConnection::ExportAllSignals) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void FakeNotificationServer::stop()
{
    if (QDBusConnection(m_connectionName).isConnected()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

void FakeNotificationServer::close(uint id)
{
    m_live.remove(id);
    Q_EMIT NotificationClosed(id, 2);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    ++capabilityRequests;
    if (mode == Mode::stayQuiet) {
        // With a delayed reply set, Qt sends nothing for the returned list, so the caller waits
        // without an answer.
        setDelayedReply(true);
    }
    return capabilities;
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body,
                                    const QStringList& actions, const QVariantMap& hints,
                                    int expireTimeout)
{
    Call call{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, 0};
    if (mode == Mode::refuse) {
        // After sendErrorReply the returned 0 is not sent; the call is still recorded, with
        // answeredId 0.
        sendErrorReply(QStringLiteral("org.freedesktop.Notifications.Error.Refused"),
                       QStringLiteral("refused"));
        calls.append(call);
        return 0;
    }
    if (mode == Mode::stayQuiet) {
        setDelayedReply(true);
        calls.append(call);
        return 0;
    }
    // With nextId 1: replaces_id 0 gets 1, then replaces_id 1 gets 1 again, then an unknown 7 gets
    // 2.
    call.answeredId = m_live.contains(replacesId) ? replacesId : nextId++;
    m_live.insert(call.answeredId);
    calls.append(call);
    return call.answeredId;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    close(id);
}

} // namespace varrow::test
