/*
 * Checks that a control-request refresh pass, stalled on one held answer, publishes nothing once
 * access has ended during the wait. HeldPass builds a paired model with connections switched on.
 * The model talks through the production bridge client to a loopback bridge that has one item
 * queued on each of four lists. Each row holds one route behind a Gate and starts
 * refreshControlRequests. Once that request has gone out, it signs out, switches connections off
 * or does neither. It then records the model's state, opens the gate and lets the pass finish.
 * When nothing ends, all four items appear. Otherwise the recorded state must stay as it was, and
 * no later request may carry the old credential or access token.
 */
#include "core/app/VarrowAppModel.h"
#include "core/hosted/URLSessionVarrowBridgeClient.h"
#include "support/AppModelHarness.h"
#include "support/ControlPlaneDocuments.h"
#include "support/Coroutines.h"
#include "support/LoopbackBridge.h"

#include <QTest>

using namespace varrow;
using namespace varrow::test;

namespace {

const QString deviceID = QStringLiteral("varrow-macos-paired");
const QString deviceCredential = QStringLiteral("device-credential");
// The bridge accepts a sign-in only when its token equals accessToken. credentialedRequestsFrom
// searches request headers for these texts.
const QString accessToken = QStringLiteral("access-token");

// A signed-in, paired computer with ChatGPT connections on, polling the loopback stand-in of the
// control plane through the production bridge client. The service holds for it a connection
// request, a capability grant, an emergency request and an active emergency authority.
struct HeldPass {
    // The configuration starts from the bridge's own and adds the Node path and the checkout's
    // paths. The paired state and the metadata with connections switched on are written to the
    // stores before h.make() builds the model.
    HeldPass()
        : bridge([](const QString& token) { return token == accessToken; })
    {
        BridgeConfiguration configuration = bridge.plane().configuration();
        configuration.nodeExecutablePath = RunnerCheckout::nodePath();
        configuration.varrowRepositoryPath = checkout.repositoryPath();
        configuration.runnerStateDirectoryPath = checkout.stateDirectoryPath();
        h.configurationStore->stored = configuration;
        h.storePairedState(deviceID);
        DeviceMetadata metadata = *h.metadataStore->stored;
        metadata.gptConnectionEnabled = true;
        h.metadataStore->stored = metadata;
        // Every bridge client the model asks for is the production URLSessionVarrowBridgeClient,
        // built on the configuration passed in. Requests therefore reach the plane as real HTTP
        // with headers, which the plane records.
        h.collaborators.bridgeClientFactory = [](const BridgeConfiguration& used) {
            return std::make_shared<URLSessionVarrowBridgeClient>(used);
        };
        h.currentTime = QDateTime::currentDateTimeUtc();
        h.make();
        h.probe().setLifecycle(LifecycleState::paired());

        // Queues one item for each list the pass reads. Each document is bound to deviceID through
        // with(), and the authority also carries a receipt naming this device.
        bridge.requestConnection(deviceID, QStringLiteral("ChatGPT"), QStringLiteral("AB12"));
        bridge.addCapabilityGrant(
            with(capabilityGrantDocument(QStringLiteral("grant-1")), "deviceId", deviceID));
        bridge.addEmergencyRequest(
            with(emergencyAuthorityRequestDocument(QStringLiteral("er-1")), "deviceId", deviceID));
        bridge.addEmergencyAuthority(
            with(with(emergencyAuthorityDocument(QStringLiteral("auth-1")), "deviceId", deviceID),
                 "receipt", emergencyAuthorityReceiptDocument(QStringLiteral("auth-1"), deviceID)));
    }

    // Requests from `from` on that carry this computer's device credential or sign-in.
    QStringList credentialedRequestsFrom(qsizetype from)
    {
        // Scans the recorded requests from index `from` on. A request matches when its
        // Authorization header contains the credential or the token, or when
        // X-Varrow-Device-Credential equals the credential exactly. A missing header counts as
        // empty and never matches. Matches come back as "METHOD path" in the order they were sent.
        QStringList sent;
        const QList<RecordedRequest>& requests = bridge.plane().requests();
        for (qsizetype i = from; i < requests.size(); ++i) {
            const QByteArray authorization = requests[i].header("Authorization").value_or("");
            const QByteArray credential =
                requests[i].header("X-Varrow-Device-Credential").value_or("");
            if (authorization.contains(deviceCredential.toUtf8()) ||
                authorization.contains(accessToken.toUtf8()) ||
                credential == deviceCredential.toUtf8()) {
                sent.append(QString::fromLatin1(requests[i].method) + QLatin1Char(' ') +
                            requests[i].path);
            }
        }
        return sent;
    }

    // Members are built in declaration order and destroyed in reverse, so the model in h goes
    // before the bridge it talks to, and the checkout goes last.
    RunnerCheckout checkout;
    LoopbackBridge bridge;
    AppModelHarness h;
};

} // namespace

class AppModelAccessEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void passHeldWhileAccessEnds_data();
    void passHeldWhileAccessEnds();
};

void AppModelAccessEndTest::init()
{
    // Runs before every row, so all twelve rows are skipped when Node is missing.
    if (!RunnerCheckout::nodeAvailable()) {
        QSKIP("needs Node.js at /usr/bin/node (scripts/setup installs it)");
    }
}

void AppModelAccessEndTest::passHeldWhileAccessEnds_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("ending");

    // Four routes times three endings give twelve rows, named for example "GET
    // /v1/device/capability-grants held, sign-out".
    const QStringList held = {
        QStringLiteral("POST /v1/device/registrations"),
        QStringLiteral("GET /v1/device/control-requests"),
        QStringLiteral("GET /v1/device/capability-grants"),
        QStringLiteral("GET /v1/device/emergency-authorities"),
    };
    for (const QString& answer : held) {
        for (const QString& ending : {QStringLiteral("nothing ends"), QStringLiteral("sign-out"),
                                      QStringLiteral("ChatGPT switched off")}) {
            const QString name = answer + QStringLiteral(" held, ") + ending;
            QTest::newRow(qPrintable(name)) << answer << ending;
        }
    }
}

void AppModelAccessEndTest::passHeldWhileAccessEnds()
{
    QFETCH(QString, held);
    QFETCH(QString, ending);

    HeldPass p;
    VarrowAppModel& model = p.h.model();
    // The row text splits into a method and a path. Only requests on that route wait for the gate;
    // the others are answered straight away.
    const QStringList route = held.split(QLatin1Char(' '));
    const QByteArray method = route.first().toLatin1();
    const auto gate = std::make_shared<Gate>();
    p.bridge.plane().holdAnswers(method, route.last(), gate);

    // The pass waits for the held answer while access ends.
    QCoro::Task<void> pass = model.refreshControlRequests();
    // Waits until exactly one request has reached the held route, so the pass is stalled there.
    // sentBefore marks where later requests start in the log.
    QTRY_COMPARE(p.bridge.plane().requestsTo(method, route.last()).size(), 1);
    const qsizetype sentBefore = p.bridge.plane().requests().size();
    if (ending == QLatin1String("sign-out")) {
        test::await(model.signOut());
    } else if (ending == QLatin1String("ChatGPT switched off")) {
        test::await(model.setGPTConnectionEnabled(false));
    }
    if (ending == QLatin1String("sign-out")) {
        // A pass of the access now in force is not held up by the one that waits.
        test::await(model.refreshControlRequests());
        QCOMPARE(model.controlChannelStatus(), ControlChannelStatus::signInRequired());
    }
    // This state, taken just before the gate opens, is the baseline that the stalled pass may not
    // change.
    const std::optional<QString> message = model.message();
    const ControlChannelStatus channel = model.controlChannelStatus();
    const LifecycleState lifecycle = model.lifecycle();
    const qsizetype announced = p.h.notifier->posted.size();
    // Opening the gate lets the held answer arrive, and awaiting the task runs the rest of the
    // pass.
    gate->open();
    test::await(std::move(pass));

    if (ending == QLatin1String("nothing ends")) {
        // What the fixture holds is seen: the pass publishes all four.
        QCOMPARE(model.incomingControlRequests().size(), 1);
        QCOMPARE(model.capabilityGrants().size(), 1);
        QCOMPARE(model.incomingEmergencyRequests().size(), 1);
        QCOMPARE(model.emergencyAuthorities().size(), 1);
        QCOMPARE(model.controlChannelStatus(), ControlChannelStatus::approvalPending());
        // With nothing ending, the pass posts exactly two notifications.
        QCOMPARE(p.h.notifier->posted.size(), 2);
        return;
    }
    // Nothing the pass learnt after access ended is shown, announced or kept.
    QVERIFY(model.incomingControlRequests().isEmpty());
    QVERIFY(model.capabilityGrants().isEmpty());
    QVERIFY(model.incomingEmergencyRequests().isEmpty());
    QVERIFY(model.emergencyAuthorities().isEmpty());
    QCOMPARE(p.h.notifier->posted.size(), announced);
    QCOMPARE(model.controlChannelStatus(), channel);
    QCOMPARE(model.lifecycle(), lifecycle);
    QCOMPARE(model.message(), message);
    // The refreshing flag must be cleared even though the pass's results were dropped.
    QVERIFY(!p.h.probe().isRefreshingControlRequests());
    // And nothing more went out with the old device credential or sign-in.
    QCOMPARE(p.credentialedRequestsFrom(sentBefore), QStringList());
    // Signing out also removes the stored device credential. Switching off keeps the sign-in but
    // leaves the channel disabled.
    if (ending == QLatin1String("sign-out")) {
        QCOMPARE(model.lifecycle(), LifecycleState::signedOut());
        QVERIFY(!p.h.stored(CredentialKey::deviceCredential));
    } else {
        QCOMPARE(model.controlChannelStatus(), ControlChannelStatus::disabled());
        QVERIFY(!model.gptConnectionEnabled());
    }
}

QTEST_GUILESS_MAIN(AppModelAccessEndTest)
#include "tst_appmodelaccessend.moc"
