#pragma once

#include <QDBusConnection>
#include <QObject>

namespace varrow::platform {

// Tells when the machine has woken from sleep: logind's PrepareForSleep(false) on the system bus.
// Only the current owner of org.freedesktop.login1 is listened to. Without a bus or without logind
// there are simply no wake events.
class LogindWakeMonitor : public QObject {
    Q_OBJECT
public:
    // Listens on the system bus (DBUS_SYSTEM_BUS_ADDRESS or the standard socket).
    explicit LogindWakeMonitor(QObject* parent = nullptr);
    // Listens on `bus`: the system bus, or a private bus standing in for it.
    explicit LogindWakeMonitor(QDBusConnection bus, QObject* parent = nullptr);
    ~LogindWakeMonitor() override;

    // Whether the subscription is in place (a bus was reached).
    bool isListening() const { return m_listening; }

Q_SIGNALS:
    void didWake();

private Q_SLOTS:
    void onPrepareForSleep(bool goingToSleep);

private:
    QDBusConnection m_bus;
    bool m_listening = false;
};

} // namespace varrow::platform
