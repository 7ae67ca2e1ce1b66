#include "platform/LogindWakeMonitor.h"

namespace varrow::platform {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.login1");
const QString objectPath = QStringLiteral("/org/freedesktop/login1");
const QString interfaceName = QStringLiteral("org.freedesktop.login1.Manager");
const QString signalName = QStringLiteral("PrepareForSleep");

} // namespace

LogindWakeMonitor::LogindWakeMonitor(QObject* parent)
    : LogindWakeMonitor(QDBusConnection::systemBus(), parent)
{}

LogindWakeMonitor::LogindWakeMonitor(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Naming the service makes Qt deliver only what its current owner sends: another program on
    // the bus cannot fake a wake.
    m_listening =
        m_bus.isConnected() && m_bus.connect(serviceName, objectPath, interfaceName, signalName,
                                             this, SLOT(onPrepareForSleep(bool)));
}

LogindWakeMonitor::~LogindWakeMonitor()
{
    if (m_listening) {
        m_bus.disconnect(serviceName, objectPath, interfaceName, signalName, this,
                         SLOT(onPrepareForSleep(bool)));
    }
}

void LogindWakeMonitor::onPrepareForSleep(bool goingToSleep)
{
    if (!goingToSleep) {
        Q_EMIT didWake();
    }
}

} // namespace varrow::platform
