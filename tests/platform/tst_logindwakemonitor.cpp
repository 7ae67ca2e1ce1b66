// Runs on a private session bus (dbus-run-session) that stands in for the system bus; logind is a
// connection made here that owns its name and sends its signal.
#include "platform/LogindWakeMonitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QtTest>

using namespace varrow;
using platform::LogindWakeMonitor;

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.login1");
const QString objectPath = QStringLiteral("/org/freedesktop/login1");
const QString interfaceName = QStringLiteral("org.freedesktop.login1.Manager");

// A connection that sends PrepareForSleep, owning the logind name or not.
class SignalSender {
public:
    SignalSender(QString connectionName, bool ownsLogindName)
        : m_name(std::move(connectionName))
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name);
        m_ready = bus.isConnected() && (!ownsLogindName || bus.registerService(serviceName));
    }
    ~SignalSender() { QDBusConnection::disconnectFromBus(m_name); }

    bool isReady() const { return m_ready; }

    bool prepareForSleep(bool goingToSleep)
    {
        QDBusMessage signal = QDBusMessage::createSignal(objectPath, interfaceName,
                                                         QStringLiteral("PrepareForSleep"));
        signal << goingToSleep;
        return QDBusConnection(m_name).send(signal);
    }

private:
    QString m_name;
    bool m_ready = false;
};

// Sees every PrepareForSleep on the monitor's connection whoever sends it; once it has seen a
// signal, the monitor on the same connection has been offered it too.
class EverySignal : public QObject {
    Q_OBJECT
public:
    explicit EverySignal(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
        m_bus.connect(QString(), objectPath, interfaceName, QStringLiteral("PrepareForSleep"), this,
                      SLOT(onSignal(bool)));
    }
    ~EverySignal() override
    {
        m_bus.disconnect(QString(), objectPath, interfaceName, QStringLiteral("PrepareForSleep"),
                         this, SLOT(onSignal(bool)));
    }
    int count = 0;

private Q_SLOTS:
    void onSignal(bool) { ++count; }

private:
    QDBusConnection m_bus;
};

} // namespace

class TestLogindWakeMonitor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void wakeFromLogindIsReported();
    void signalsFromOthersAreIgnored();
    void restartedLogindIsHeard();
    void withoutABusThereAreNoWakeEvents();

private:
    const QString m_connectionName = QStringLiteral("standing-in-for-the-system-bus");
    QDBusConnection m_bus{QString()};
};

void TestLogindWakeMonitor::initTestCase()
{
    // The address is handed over as the program would hand over the system bus's.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY2(!address.isEmpty(), "needs a private bus (dbus-run-session)");
    m_bus = QDBusConnection::connectToBus(address, m_connectionName);
    QVERIFY(m_bus.isConnected());
}

void TestLogindWakeMonitor::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void TestLogindWakeMonitor::wakeFromLogindIsReported()
{
    LogindWakeMonitor monitor(m_bus);
    QVERIFY(monitor.isListening());
    QSignalSpy wakes(&monitor, &LogindWakeMonitor::didWake);
    EverySignal seen(m_bus);

    SignalSender logind(QStringLiteral("logind"), true);
    QVERIFY(logind.isReady());
    QVERIFY(logind.prepareForSleep(true));
    QTRY_COMPARE(seen.count, 1);
    QCOMPARE(wakes.count(), 0);

    QVERIFY(logind.prepareForSleep(false));
    QTRY_COMPARE(seen.count, 2);
    QCOMPARE(wakes.count(), 1);

    QVERIFY(logind.prepareForSleep(true));
    QVERIFY(logind.prepareForSleep(false));
    QTRY_COMPARE(seen.count, 4);
    QCOMPARE(wakes.count(), 2);
}

void TestLogindWakeMonitor::signalsFromOthersAreIgnored()
{
    LogindWakeMonitor monitor(m_bus);
    QSignalSpy wakes(&monitor, &LogindWakeMonitor::didWake);
    EverySignal seen(m_bus);

    // Nobody owns the logind name yet.
    SignalSender impostor(QStringLiteral("impostor"), false);
    QVERIFY(impostor.isReady());
    QVERIFY(impostor.prepareForSleep(false));
    QTRY_COMPARE(seen.count, 1);
    QCOMPARE(wakes.count(), 0);

    // Nor while logind owns it.
    SignalSender logind(QStringLiteral("logind"), true);
    QVERIFY(logind.isReady());
    QVERIFY(impostor.prepareForSleep(false));
    QTRY_COMPARE(seen.count, 2);
    QCOMPARE(wakes.count(), 0);
    QVERIFY(logind.prepareForSleep(false));
    QTRY_COMPARE(seen.count, 3);
    QCOMPARE(wakes.count(), 1);
}

void TestLogindWakeMonitor::restartedLogindIsHeard()
{
    LogindWakeMonitor monitor(m_bus);
    QSignalSpy wakes(&monitor, &LogindWakeMonitor::didWake);
    EverySignal seen(m_bus);
    {
        SignalSender first(QStringLiteral("logind-first"), true);
        QVERIFY(first.isReady());
        QVERIFY(first.prepareForSleep(false));
        QTRY_COMPARE(seen.count, 1);
        QCOMPARE(wakes.count(), 1);
    }
    QTRY_VERIFY(!m_bus.interface()->isServiceRegistered(serviceName).value());
    SignalSender second(QStringLiteral("logind-second"), true);
    QVERIFY(second.isReady());
    // Qt learns the new owner from the bus's own signal; wait until this connection has it.
    QTRY_VERIFY(m_bus.interface()->isServiceRegistered(serviceName).value());
    QVERIFY(second.prepareForSleep(false));
    QTRY_COMPARE(seen.count, 2);
    QTRY_COMPARE(wakes.count(), 2);
}

void TestLogindWakeMonitor::withoutABusThereAreNoWakeEvents()
{
    const QString name = QStringLiteral("no-bus");
    {
        LogindWakeMonitor monitor(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name));
        QVERIFY(!monitor.isListening());
    }
    QDBusConnection::disconnectFromBus(name);
}

QTEST_GUILESS_MAIN(TestLogindWakeMonitor)
#include "tst_logindwakemonitor.moc"
