// Runs on a private session bus (dbus-run-session) with a notification server made here.
#include "desktop/shell/UserNotificationControlRequestNotifier.h"

#include "platform/DesktopNotifications.h"
#include "support/Coroutines.h"
#include "support/FakeNotificationServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

#include <memory>

using namespace varrow;
using platform::DesktopNotifications;
using test::FakeNotificationServer;

namespace {

// Builds an IncomingControlRequest with only its identifier, kind and client label set. The label
// starts the notification body, as in "ChatGPT Work wants to connect to this computer".
IncomingControlRequest controlRequest(const QString& id, ControlRequestKind kind,
                                      const QString& label)
{
    IncomingControlRequest request;
    request.requestID = id;
    request.kind = kind;
    request.clientLabel = label;
    return request;
}

// Builds an emergency request whose client label is always "ChatGPT". The lifetime is given in
// seconds and shows in the body as whole minutes: 900 seconds reads "up to 15 minutes", and 119
// seconds reads "up to 1 minutes".
EmergencyAuthorityRequest emergencyRequest(const QString& id, ElevationPurposeKind purpose,
                                           qint64 ttlSeconds)
{
    EmergencyAuthorityRequest request;
    request.requestID = id;
    request.clientLabel = QStringLiteral("ChatGPT");
    request.purpose.kind = purpose;
    request.ttlSeconds = ttlSeconds;
    return request;
}

MonitoringObservation observation(const QString& id, const QString& summary)
{
    MonitoringObservation result;
    result.observationID = id;
    result.summary = summary;
    return result;
}

} // namespace

// Each test starts a fake notification server on the session bus. It then builds
// DesktopNotifications over m_bus, wraps it in the notifier, posts items and checks the calls the
// server recorded, in the order they arrived.
class TestUserNotificationControlRequestNotifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void eachItemIsShownWithItsTexts();
    void repeatedItemReplacesItsNotification();
    void authorizationAsksTheServer();
    void labelsReachAMarkupServerAsText();
    void refusedOrMissingServerLeavesTheCallerUnaffected();
    void defaultNotifierUsesTheSessionBus();

private:
    std::unique_ptr<FakeNotificationServer> startServer(const QString& name);

    // Every test, and every DesktopNotifications it builds, shares this one session bus
    // connection. init fails the test early when the connection is down.
    QDBusConnection m_bus = QDBusConnection::sessionBus();
};

void TestUserNotificationControlRequestNotifier::init()
{
    QVERIFY2(m_bus.isConnected(), "needs a session bus (dbus-run-session)");
}

void TestUserNotificationControlRequestNotifier::cleanup()
{
    // The next test's server needs the well-known notification name to be free, so this waits
    // until no owner is registered. The check is retried because the name may still be held for a
    // while after the server object has gone.
    QTRY_VERIFY(!m_bus.interface()
                     ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                     .value());
}

// Gives null when the fake server could not start. Every caller checks the result with QVERIFY
// before using it.
std::unique_ptr<FakeNotificationServer>
TestUserNotificationControlRequestNotifier::startServer(const QString& name)
{
    auto server = std::make_unique<FakeNotificationServer>(name);
    if (!server->start()) {
        return nullptr;
    }
    return server;
}

void TestUserNotificationControlRequestNotifier::eachItemIsShownWithItsTexts()
{
    auto server = startServer(QStringLiteral("texts"));
    QVERIFY(server);
    DesktopNotifications notifications(m_bus, {});
    UserNotificationControlRequestNotifier notifier(notifications);
    // Posting through the ControlRequestNotifying reference checks that every item type can be
    // posted through that interface, not only through the concrete notifier.
    ControlRequestNotifying& notifying = notifier;

    test::await(notifying.post(controlRequest(
        QStringLiteral("req_1"), ControlRequestKind::connection, QStringLiteral("ChatGPT Work"))));
    test::await(notifying.post(controlRequest(QStringLiteral("req_2"),
                                              ControlRequestKind::delegatedApproval,
                                              QStringLiteral("ChatGPT Work"))));
    test::await(notifying.post(
        emergencyRequest(QStringLiteral("em_9"), ElevationPurposeKind::incidentResponse, 900)));
    test::await(notifying.post(
        observation(QStringLiteral("obs_3"), QStringLiteral("A new login item appeared."))));

    // Four posts make four calls, in posting order: connection, delegated approval, emergency
    // request, observation.
    QCOMPARE(server->calls.size(), 4);
    QCOMPARE(server->calls[0].summary, QStringLiteral("Incoming Varrow connection"));
    QCOMPARE(
        server->calls[0].body,
        QStringLiteral("ChatGPT Work wants to connect to this computer. Open Varrow to approve or "
                       "deny."));
    QCOMPARE(server->calls[1].summary, QStringLiteral("Varrow permission request"));
    QCOMPARE(server->calls[1].body,
             QStringLiteral("ChatGPT Work is requesting additional Varrow capabilities. Open "
                            "Varrow to review."));
    QCOMPARE(server->calls[2].summary, QStringLiteral("Temporary elevated access requested"));
    QCOMPARE(server->calls[2].body,
             QStringLiteral("ChatGPT wants to respond to an incident on this computer for up to 15 "
                            "minutes. Open Varrow to review the purpose, locations, powers, and "
                            "approval cadence."));
    QCOMPARE(server->calls[3].summary, QStringLiteral("Varrow found something to review"));
    QCOMPARE(server->calls[3].body,
             QStringLiteral("A new login item appeared. Open Varrow when you are ready to "
                            "investigate and remediate it."));
    // A replacesId of 0 asks the server for a new notification. The answeredId is the non-zero id
    // the server returned for it.
    for (const auto& call : std::as_const(server->calls)) {
        // Each is a new notification with the default sound and no actions.
        QCOMPARE(call.replacesId, 0u);
        QVERIFY(call.answeredId != 0);
        QVERIFY(call.actions.isEmpty());
        QVERIFY(call.hints.contains(QStringLiteral("sound-name")));
    }
}

void TestUserNotificationControlRequestNotifier::repeatedItemReplacesItsNotification()
{
    auto server = startServer(QStringLiteral("replace"));
    QVERIFY(server);
    DesktopNotifications notifications(m_bus, {});
    UserNotificationControlRequestNotifier notifier(notifications);

    const auto request = controlRequest(QStringLiteral("req_1"), ControlRequestKind::connection,
                                        QStringLiteral("Client"));
    // The same identifier in another kind of item is another notification.
    const auto sameIdEmergency =
        emergencyRequest(QStringLiteral("req_1"), ElevationPurposeKind::offroadProbe, 119);
    const auto sameIdObservation = observation(QStringLiteral("req_1"), QStringLiteral("Seen."));
    // Each of the three items is posted twice. The first round creates notifications and the
    // second round is expected to replace them.
    test::await(notifier.post(request));
    test::await(notifier.post(sameIdEmergency));
    test::await(notifier.post(sameIdObservation));
    test::await(notifier.post(request));
    test::await(notifier.post(sameIdEmergency));
    test::await(notifier.post(sameIdObservation));

    QCOMPARE(server->calls.size(), 6);
    QCOMPARE(server->calls[0].replacesId, 0u);
    QCOMPARE(server->calls[1].replacesId, 0u);
    QCOMPARE(server->calls[2].replacesId, 0u);
    // All three items share the identifier "req_1". Three distinct answered ids therefore show
    // that an item is told apart by its kind as well as its identifier.
    QCOMPARE((QSet<uint>{server->calls[0].answeredId, server->calls[1].answeredId,
                         server->calls[2].answeredId})
                 .size(),
             3);
    // Calls 3 to 5 repeat calls 0 to 2. Each one replaces the notification the server answered for
    // its first post and carries the same body.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(server->calls[i + 3].replacesId, server->calls[i].answeredId);
        QCOMPARE(server->calls[i + 3].body, server->calls[i].body);
    }
    // A lifetime of 119 seconds shows as 1 minute, so the seconds are rounded down to whole
    // minutes.
    QVERIFY(server->calls[1].body.contains(QStringLiteral(" for up to 1 minutes.")));
}

void TestUserNotificationControlRequestNotifier::authorizationAsksTheServer()
{
    auto server = startServer(QStringLiteral("authorization"));
    QVERIFY(server);
    DesktopNotifications notifications(m_bus, {});
    UserNotificationControlRequestNotifier notifier(notifications);
    // The authorization step only queries the server's capabilities. It sends no Notify call.
    test::await(notifier.requestAuthorizationIfNeeded());
    QCOMPARE(server->capabilityRequests, 1);
    QVERIFY(server->calls.isEmpty());
    // Asking again asks again: the coordinator decides how often.
    test::await(notifier.requestAuthorizationIfNeeded());
    QCOMPARE(server->capabilityRequests, 2);
}

void TestUserNotificationControlRequestNotifier::labelsReachAMarkupServerAsText()
{
    auto server = startServer(QStringLiteral("markup"));
    QVERIFY(server);
    server->capabilities.append(QStringLiteral("body-markup"));
    DesktopNotifications notifications(m_bus, {});
    UserNotificationControlRequestNotifier notifier(notifications);
    // The capability query runs before the post, so the notifier can learn that this server reads
    // body markup. The expected body has the label's <, > and & turned into entities, while the
    // double quotes stay as they are.
    test::await(notifier.requestAuthorizationIfNeeded());
    test::await(
        notifier.post(controlRequest(QStringLiteral("r"), ControlRequestKind::capabilityGrant,
                                     QStringLiteral("<a href=\"https://x.test\">A&B</a>"))));
    QCOMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls[0].body,
             QStringLiteral("&lt;a href=\"https://x.test\"&gt;A&amp;B&lt;/a&gt; is requesting "
                            "additional Varrow capabilities. Open Varrow to review."));
}

void TestUserNotificationControlRequestNotifier::refusedOrMissingServerLeavesTheCallerUnaffected()
{
    const auto request = controlRequest(QStringLiteral("req_1"), ControlRequestKind::connection,
                                        QStringLiteral("Client"));
    {
        // No notification server is registered in this block. Both the authorization step and the
        // post must complete without failing the test.
        DesktopNotifications notifications(m_bus, {});
        UserNotificationControlRequestNotifier notifier(notifications);
        test::await(notifier.requestAuthorizationIfNeeded());
        test::await(notifier.post(request));
    }

    auto server = startServer(QStringLiteral("refusing"));
    QVERIFY(server);
    server->mode = FakeNotificationServer::Mode::refuse;
    DesktopNotifications notifications(m_bus, {});
    UserNotificationControlRequestNotifier notifier(notifications);
    // In refuse mode the server still records each call, so two calls are counted even though no
    // notification was created.
    test::await(notifier.post(request));
    test::await(notifier.post(
        emergencyRequest(QStringLiteral("em"), ElevationPurposeKind::offroadProbe, 60)));
    QCOMPARE(server->calls.size(), 2);

    // The next step after a refusal goes ahead as usual.
    server->mode = FakeNotificationServer::Mode::answer;
    // After the server answers again, this post of the same request asks for a new notification
    // (replacesId 0). The refused post returned no id that could be replaced.
    test::await(notifier.post(request));
    QCOMPARE(server->calls.size(), 3);
    QCOMPARE(server->calls[2].replacesId, 0u);
    QVERIFY(server->calls[2].answeredId != 0);
}

void TestUserNotificationControlRequestNotifier::defaultNotifierUsesTheSessionBus()
{
    auto server = startServer(QStringLiteral("default"));
    QVERIFY(server);
    // A notifier built without a DesktopNotifications still reaches the server registered on the
    // session bus.
    UserNotificationControlRequestNotifier notifier;
    test::await(notifier.post(observation(QStringLiteral("o"), QStringLiteral("Seen."))));
    QCOMPARE(server->calls.size(), 1);
    QCOMPARE(server->calls[0].summary, QStringLiteral("Varrow found something to review"));
}

QTEST_MAIN(TestUserNotificationControlRequestNotifier)
#include "tst_usernotificationcontrolrequestnotifier.moc"
