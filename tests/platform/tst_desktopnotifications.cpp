// Runs on a private session bus (dbus-run-session) with a notification server made here.
#include "platform/DesktopNotifications.h"

#include "support/Coroutines.h"
#include "support/FakeNotificationServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace varrow;
using platform::DesktopNotification;
using platform::DesktopNotifications;
using test::FakeNotificationServer;

namespace {

// The well-known notification service name and object path; the fake server claims them, and
// cleanup waits until the name is free again.
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

// Counts NotificationClosed and server-owner changes as the client connection sees them; the
// notifier on the same connection has seen them by then too.
class ClientObserver : public QObject {
    Q_OBJECT
public:
    // ownerChanges is built from m_watcher, which is declared earlier, so the watcher exists
    // before the spy connects to its signal; reordering these members would break that.
    explicit ClientObserver(QDBusConnection bus)
        : m_bus(bus)
        , ownerChanges(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged)
    {
        m_watcher.setConnection(bus);
        m_watcher.addWatchedService(serviceName);
        m_watcher.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        // The empty service argument accepts NotificationClosed from any sender, so a forged
        // signal is counted too.
        m_bus.connect(QString(), objectPath, serviceName, QStringLiteral("NotificationClosed"),
                      this, SLOT(onClosed(uint, uint)));
    }
    // Removes the match so that signals arriving after the test do not reach a destroyed object.
    ~ClientObserver() override
    {
        m_bus.disconnect(QString(), objectPath, serviceName, QStringLiteral("NotificationClosed"),
                         this, SLOT(onClosed(uint, uint)));
    }

    int closedSignals = 0;

private Q_SLOTS:
    void onClosed(uint, uint) { ++closedSignals; }

private:
    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;

public:
    QSignalSpy ownerChanges;
};

// The body defaults to one derived from the identifier unless a non-empty one is given.
DesktopNotification notification(const QString& identifier, const QString& body = {})
{
    return {identifier, QStringLiteral("Title of ") + identifier,
            body.isEmpty() ? QStringLiteral("Body of ") + identifier : body};
}

} // namespace

class TestDesktopNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void authorizationAnswersWhetherAServerIsThere();
    void withoutABusNothingFails();
    void postSendsTheTextsAndHints();
    void sameIdentifierReplacesTheEarlierNotification();
    void closedNotificationIsPostedAnew();
    void closeSignalFromAnotherSenderIsIgnored();
    void newServerProcessStartsAfresh();
    void bodyIsEscapedOnlyForMarkupServers_data();
    void bodyIsEscapedOnlyForMarkupServers();
    void refusingServerLeavesTheCallerUnaffected();
    void silentServerEndsWithinTheCallTimeLimit();
    void endingTheCallsLeavesNobodyWaiting();

private:
    std::unique_ptr<FakeNotificationServer> startServer(const QString& name);

    // One session bus connection shared by the tests; the notifiers and observers under test use
    // it.
    QDBusConnection m_bus = QDBusConnection::sessionBus();
};

void TestDesktopNotifications::init()
{
    // Fails each test at once when the process was not started with a session bus.
    QVERIFY2(m_bus.isConnected(), "needs a session bus (dbus-run-session)");
}

// Polls with QTRY_VERIFY because a server name is released only after the server object is gone.
void TestDesktopNotifications::cleanup()
{
    // Every test leaves the bus without a server name owner.
    QTRY_VERIFY(!m_bus.interface()->isServiceRegistered(serviceName).value());
}

// Returns null when the fake server cannot start, which each test turns into a failure with
// QVERIFY.
std::unique_ptr<FakeNotificationServer> TestDesktopNotifications::startServer(const QString& name)
{
    auto server = std::make_unique<FakeNotificationServer>(name);
    if (!server->start()) {
        return nullptr;
    }
    return server;
}

void TestDesktopNotifications::authorizationAnswersWhetherAServerIsThere()
{
    DesktopNotifications notifications(m_bus, {});
    // With no server owning the name, authorization is refused, yet post still completes without
    // throwing.
    QVERIFY(!test::await(notifications.requestAuthorization()));
    test::await(notifications.post(notification(QStringLiteral("a"))));

    auto server = startServer(QStringLiteral("authorization"));
    QVERIFY(server);
    QVERIFY(test::await(notifications.requestAuthorization()));
}

void TestDesktopNotifications::withoutABusNothingFails()
{
    const QString name = QStringLiteral("no-bus");
    DesktopNotifications notifications(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name), {});
    // The connection to a missing socket never connects; both calls must still finish quietly.
    QVERIFY(!test::await(notifications.requestAuthorization()));
    test::await(notifications.post(notification(QStringLiteral("a"))));
    QDBusConnection::disconnectFromBus(name);
}

void TestDesktopNotifications::postSendsTheTextsAndHints()
{
    auto server = startServer(QStringLiteral("texts"));
    QVERIFY(server);
    DesktopNotifications::Settings settings;
    settings.desktopEntry = QStringLiteral("com.brimfold.varrow");
    DesktopNotifications notifications(m_bus, settings);
    const QString body =
        QStringLiteral("Ada’s “agent” wants to connect to this Mac. Open Varrow to approve.");
    test::await(notifications.post(
        {QStringLiteral("varrow-control-r1"), QStringLiteral("Incoming Varrow connection"), body}));

    QCOMPARE(server->calls.size(), 1);
    const auto& call = server->calls.constFirst();
    // The first post from a notifier replaces nothing (replacesId 0), has no icon or actions, and
    // uses the server's default expiry (-1).
    QCOMPARE(call.appName, QStringLiteral("Varrow"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QString());
    QCOMPARE(call.summary, QStringLiteral("Incoming Varrow connection"));
    QCOMPARE(call.body, body);
    QVERIFY(call.actions.isEmpty());
    // The sound hint is always sent; the desktop-entry hint carries Settings::desktopEntry.
    QCOMPARE(call.hints.value(QStringLiteral("sound-name")).toString(),
             QStringLiteral("message-new-instant"));
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("com.brimfold.varrow"));
    QCOMPARE(call.expireTimeout, -1);

    // Without a desktop entry no such hint is sent.
    DesktopNotifications plain(m_bus, {});
    test::await(plain.post(notification(QStringLiteral("b"))));
    QCOMPARE(server->calls.size(), 2);
    QVERIFY(!server->calls.last().hints.contains(QStringLiteral("desktop-entry")));
}

void TestDesktopNotifications::sameIdentifierReplacesTheEarlierNotification()
{
    auto server = startServer(QStringLiteral("replace"));
    QVERIFY(server);
    DesktopNotifications notifications(m_bus, {});
    test::await(notifications.post(notification(QStringLiteral("varrow-control-1"))));
    test::await(notifications.post(notification(QStringLiteral("varrow-control-2"))));
    test::await(notifications.post(
        notification(QStringLiteral("varrow-control-1"), QStringLiteral("second text"))));

    // The notifier remembers the number the server gave each identifier: the third post names the
    // first one's number as replacesId, and the server answers with that same number.
    QCOMPARE(server->calls.size(), 3);
    QCOMPARE(server->calls[0].replacesId, 0u);
    QCOMPARE(server->calls[1].replacesId, 0u);
    QVERIFY(server->calls[1].answeredId != server->calls[0].answeredId);
    QCOMPARE(server->calls[2].replacesId, server->calls[0].answeredId);
    QCOMPARE(server->calls[2].answeredId, server->calls[0].answeredId);
    QCOMPARE(server->calls[2].body, QStringLiteral("second text"));

    // Another notifier (another process, in effect) knows nothing of these numbers.
    DesktopNotifications other(m_bus, {});
    // A second notifier has its own memory, so the same identifier starts with replacesId 0.
    test::await(other.post(notification(QStringLiteral("varrow-control-1"))));
    QCOMPARE(server->calls.last().replacesId, 0u);
}

void TestDesktopNotifications::closedNotificationIsPostedAnew()
{
    auto server = startServer(QStringLiteral("closed"));
    QVERIFY(server);
    ClientObserver observer(m_bus);
    DesktopNotifications notifications(m_bus, {});
    test::await(notifications.post(notification(QStringLiteral("varrow-monitoring-o1"))));
    test::await(notifications.post(notification(QStringLiteral("varrow-monitoring-o2"))));
    const uint first = server->calls[0].answeredId;

    server->close(first);
    // Waiting for the observer ensures the notifier on the same connection has handled the close,
    // after which o1 is posted as new (replacesId 0) with a new number.
    QTRY_COMPARE(observer.closedSignals, 1);
    test::await(notifications.post(notification(QStringLiteral("varrow-monitoring-o1"))));
    test::await(notifications.post(notification(QStringLiteral("varrow-monitoring-o2"))));
    QCOMPARE(server->calls[2].replacesId, 0u);
    QVERIFY(server->calls[2].answeredId != first);
    // The other notification is still open and still replaced.
    QCOMPARE(server->calls[3].replacesId, server->calls[1].answeredId);
}

void TestDesktopNotifications::closeSignalFromAnotherSenderIsIgnored()
{
    auto server = startServer(QStringLiteral("spoofed-close"));
    QVERIFY(server);
    ClientObserver observer(m_bus);
    DesktopNotifications notifications(m_bus, {});
    test::await(notifications.post(notification(QStringLiteral("varrow-control-1"))));
    const uint id = server->calls[0].answeredId;

    const QString spoofName = QStringLiteral("spoofer");
    // A separate connection has its own unique name, so its signal does not come from the server's
    // owner. The observer counts it, but the notifier must ignore it and still replace the id.
    QDBusConnection spoofer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, spoofName);
    QVERIFY(spoofer.isConnected());
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath, serviceName, QStringLiteral("NotificationClosed"));
    signal << id << 2u;
    QVERIFY(spoofer.send(signal));
    QTRY_COMPARE(observer.closedSignals, 1);
    QDBusConnection::disconnectFromBus(spoofName);

    test::await(notifications.post(notification(QStringLiteral("varrow-control-1"))));
    QCOMPARE(server->calls[1].replacesId, id);
}

void TestDesktopNotifications::newServerProcessStartsAfresh()
{
    auto first = startServer(QStringLiteral("first-server"));
    QVERIFY(first);
    ClientObserver observer(m_bus);
    DesktopNotifications notifications(m_bus, {});
    test::await(notifications.post(notification(QStringLiteral("varrow-control-1"))));
    // The fake server numbers notifications from 1, as these expectations show.
    QCOMPARE(first->calls[0].answeredId, 1u);

    // Destroying the server releases the name; the observer sees that loss and, after the next
    // start, the new owner, making two changes.
    first.reset();
    QTRY_COMPARE(observer.ownerChanges.count(), 1);
    auto second = startServer(QStringLiteral("second-server"));
    QVERIFY(second);
    QTRY_COMPARE(observer.ownerChanges.count(), 2);
    // The new server's number 1 belongs to another program's notification now.
    DesktopNotifications otherProgram(m_bus, {});
    test::await(otherProgram.post(notification(QStringLiteral("someone-else"))));
    QCOMPARE(second->calls[0].answeredId, 1u);

    test::await(notifications.post(notification(QStringLiteral("varrow-control-1"))));
    QCOMPARE(second->calls.size(), 2);
    // After the owner change the notifier has forgotten its numbers, so it posts fresh (replacesId
    // 0) and gets 2, since another notifier took 1.
    QCOMPARE(second->calls[1].replacesId, 0u);
    QCOMPARE(second->calls[1].answeredId, 2u);
}

void TestDesktopNotifications::bodyIsEscapedOnlyForMarkupServers_data()
{
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("expected");
    const QString body = QStringLiteral("<a href=\"https://x.test/\">Tom & Jerry</a> <b>now</b>");
    QTest::newRow("plain text server") << false << body;
    // With the body-markup capability, '&', '<' and '>' are turned into entities while quotes
    // stay; without it the body is sent untouched.
    QTest::newRow("markup server")
        << true
        << QStringLiteral("&lt;a href=\"https://x.test/\"&gt;Tom "
                          "&amp; Jerry&lt;/a&gt; &lt;b&gt;now&lt;/b&gt;");
}

void TestDesktopNotifications::bodyIsEscapedOnlyForMarkupServers()
{
    QFETCH(bool, markup);
    QFETCH(QString, expected);
    auto server = startServer(QStringLiteral("markup"));
    QVERIFY(server);
    if (markup) {
        // The capability is set before the notifier exists, so whatever it asks the server already
        // includes it.
        server->capabilities.append(QStringLiteral("body-markup"));
    }
    DesktopNotifications notifications(m_bus, {});
    const QString body = QStringLiteral("<a href=\"https://x.test/\">Tom & Jerry</a> <b>now</b>");
    test::await(notifications.post({QStringLiteral("id"), QStringLiteral("<i>title</i>"), body}));
    QCOMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls[0].body, expected);
    // The summary is plain text in every server.
    QCOMPARE(server->calls[0].summary, QStringLiteral("<i>title</i>"));
}

void TestDesktopNotifications::refusingServerLeavesTheCallerUnaffected()
{
    auto server = startServer(QStringLiteral("refusing"));
    QVERIFY(server);
    // In refuse mode the server records each call but answers with an error. No number is learned,
    // so the second post also has replacesId 0.
    server->mode = FakeNotificationServer::Mode::refuse;
    DesktopNotifications notifications(m_bus, {});
    test::await(notifications.post(notification(QStringLiteral("varrow-control-1"))));
    test::await(notifications.post(notification(QStringLiteral("varrow-control-1"))));
    QCOMPARE(server->calls.size(), 2);
    QCOMPARE(server->calls[1].replacesId, 0u);

    // Once the server answers again, the next post gets a real number but still replaces nothing.
    server->mode = FakeNotificationServer::Mode::answer;
    test::await(notifications.post(notification(QStringLiteral("varrow-control-1"))));
    QCOMPARE(server->calls[2].replacesId, 0u);
    QVERIFY(server->calls[2].answeredId != 0);
}

void TestDesktopNotifications::silentServerEndsWithinTheCallTimeLimit()
{
    auto server = startServer(QStringLiteral("silent"));
    QVERIFY(server);
    // The server never answers; the 200 ms limit ends both calls, authorization reads as refused,
    // and the Notify call still reaches the server once.
    server->mode = FakeNotificationServer::Mode::stayQuiet;
    DesktopNotifications::Settings settings;
    settings.callTimeLimit = std::chrono::milliseconds(200);
    DesktopNotifications notifications(m_bus, settings);
    QVERIFY(!test::await(notifications.requestAuthorization()));
    test::await(notifications.post(notification(QStringLiteral("varrow-control-1"))));
    QCOMPARE(server->calls.size(), 1);
}

// At the program's end a server that has not answered yet keeps nobody waiting: the call under
// way and every later one return unanswered.
void TestDesktopNotifications::endingTheCallsLeavesNobodyWaiting()
{
    auto server = startServer(QStringLiteral("silent"));
    QVERIFY(server);
    server->mode = FakeNotificationServer::Mode::stayQuiet;
    DesktopNotifications::Settings settings;
    // An hour is far beyond the test's waits, so only endCalls can finish the suspended call.
    settings.callTimeLimit = std::chrono::hours(1);
    DesktopNotifications notifications(m_bus, settings);
    bool posted = false;
    // Arguments, not captures: the frame outlives the lambda.
    const auto post = [](DesktopNotifications& to, bool& done) -> QCoro::Task<void> {
        // Suspends on the capability query, which the quiet server never answers.
        co_await to.post(notification(QStringLiteral("varrow-control-1")));
        done = true;
    };
    // Starting the task runs it up to its first suspension; the task object is kept alive for as
    // long as the frame needs it.
    auto posting = post(notifications, posted);
    // Once the server has seen the capability query, the post is known to be waiting on the
    // unanswered call.
    QTRY_COMPARE(server->capabilityRequests, 1);
    QVERIFY(!posted);
    // Ends the waiting call and every later one, so the suspended post resumes and sets posted.
    notifications.endCalls();
    QTRY_VERIFY(posted);
    // Later calls return unanswered at once: no new capability query and no Notify call reaches
    // the server.
    QVERIFY(!test::await(notifications.requestAuthorization()));
    QCOMPARE(server->capabilityRequests, 1);
    QCOMPARE(server->calls.size(), 0);
}

QTEST_GUILESS_MAIN(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
