#include "core/runner/RunnerLaunchConfiguration.h"
#include "core/runner/RunnerLaunchError.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace varrow;
using Kind = RunnerLaunchError::Kind;

namespace {

const QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
const QString deviceID = QStringLiteral("varrow-macos-0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d");
const QString pem = QStringLiteral("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA0123456789abcdef\n"
                                   "-----END PUBLIC KEY-----\n");

// A node stand-in and a checkout with its runner script, in a temporary folder.
struct Checkout {
    QTemporaryDir dir;
    QString node() const { return dir.filePath("bin/node"); }
    QString repository() const { return dir.filePath("checkout"); }
    QString script() const { return dir.filePath("checkout/src/runner.mjs"); }

    Checkout()
    {
        QDir(dir.path()).mkpath("bin");
        QDir(dir.path()).mkpath("checkout/src");
        test::writeFile(node(), "#!/bin/sh\n", 0755);
        test::writeFile(script(), "// runner\n", 0644);
    }
};

// Connection off, signed out, no app instance: valid.
RunnerLaunchConfiguration localOnly(const Checkout& checkout)
{
    RunnerLaunchConfiguration configuration;
    configuration.nodeExecutableURL = QUrl::fromLocalFile(checkout.node());
    configuration.repositoryURL = QUrl::fromLocalFile(checkout.repository());
    configuration.stateDirectoryURL = QUrl::fromLocalFile(checkout.dir.filePath("state"));
    configuration.bridgeURL = QUrl("https://bridge.varrow.example/v1/runner");
    configuration.runnerID = "runner-ada";
    configuration.deviceID = "varrow-local";
    configuration.profile = CapabilityProfile::monitoringAndProbes;
    configuration.accountProjection.availability = RunnerNativeAccountAvailability::signedOut;
    configuration.accountProjection.displayName = "Ada\u2019s Laptop";
    configuration.accountProjection.profile = CapabilityProfile::monitoringAndProbes;
    return configuration;
}

// Connection on, signed in and paired, with every piece of session material: valid.
RunnerLaunchConfiguration connected(const Checkout& checkout)
{
    RunnerLaunchConfiguration configuration = localOnly(checkout);
    configuration.deviceID = deviceID;
    configuration.gptConnectionEnabled = true;
    configuration.deviceSession = "ds_session";
    configuration.deviceSessionExpiresAt = now.addSecs(3600);
    configuration.ownerAccessToken = "owner-access-token";
    configuration.emergencyAuthorityPublicKeyPEM = pem;
    configuration.accountProjection.availability = RunnerNativeAccountAvailability::available;
    configuration.accountProjection.deviceID = deviceID;
    configuration.accountProjection.signedIn = true;
    configuration.accountProjection.paired = true;
    return configuration;
}

RunnerNativeAppInstance appInstance()
{
    RunnerNativeAppInstance instance;
    instance.build = 42;
    instance.instanceID = "native_instance_0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
    instance.launchedAt = "2026-03-04T05:00:00.125Z";
    instance.bundlePath = "/home/ada/Applications/Varrow.app";
    return instance;
}

VarrowNativeRestartIntent restartIntent(qint64 candidateBuild)
{
    VarrowNativeRestartIntent intent;
    intent.type = VarrowNativeRestartIntent::documentType;
    intent.schemaVersion = 1;
    intent.transactionID = "txn-1";
    intent.installedBuild = 41;
    intent.candidateBuild = candidateBuild;
    intent.acceptedAt = "2026-03-04T04:59:00.000Z";
    intent.requestExpiresAt = "2026-03-04T05:09:00.000Z";
    return intent;
}

using Mutation = std::function<void(RunnerLaunchConfiguration&, const Checkout&)>;

} // namespace

Q_DECLARE_METATYPE(Mutation)

class TestRunnerLaunchConfiguration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void validation_data();
    void validation();
    void runnerScriptIsBelowTheCheckout_data();
    void runnerScriptIsBelowTheCheckout();
    void environmentHoldsExactlyTheRunnerVariables_data();
    void environmentHoldsExactlyTheRunnerVariables();
    void environmentCopiesOnlyFiveParentVariables();
    void secretsStayOutOfTheEnvironment();
    void errorsHaveTheirSentences();
};

void TestRunnerLaunchConfiguration::validation_data()
{
    QTest::addColumn<bool>("connection");
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<int>("expected"); // a Kind, or -1 for a valid configuration
    const int valid = -1;
    auto row = [](const char* name, bool connection, Mutation mutation, int expected) {
        QTest::newRow(name) << connection << mutation << expected;
    };
    auto bridge = [](const char* url) {
        return [url](RunnerLaunchConfiguration& c, const Checkout&) { c.bridgeURL = QUrl(url); };
    };

    row(
        "connection off: valid", false, [](auto&, auto&) {}, valid);
    row(
        "connection on: valid", true, [](auto&, auto&) {}, valid);

    // 1. the endpoint, before anything on disk
    row(
        "http on a private address, node missing", false,
        [](RunnerLaunchConfiguration& c, const Checkout& k) {
            c.bridgeURL = QUrl("http://192.168.1.20:8080/runner");
            c.nodeExecutableURL = QUrl::fromLocalFile(k.dir.filePath("missing-node"));
        },
        int(Kind::nonLoopbackBridge));
    row("HTTPS in capitals, any host", false, bridge("HTTPS://Bridge.Example:9443/x"), valid);
    row("http LOCALHOST with port and path", false, bridge("http://LOCALHOST:8787/a/b?c=d"), valid);
    row("http 127.0.0.1", false, bridge("http://127.0.0.1/"), valid);
    row("http [::1]", false, bridge("http://[::1]:8080"), valid);
    row("http host beginning with 127.0.0.1", false, bridge("http://127.0.0.1.example.com/"),
        int(Kind::nonLoopbackBridge));
    row("http with loopback user information", false, bridge("http://127.0.0.1@evil.example/"),
        int(Kind::nonLoopbackBridge));
    row("no scheme", false, bridge("//127.0.0.1/runner"), int(Kind::nonLoopbackBridge));
    row("http without host", false, bridge("http:/runner"), int(Kind::nonLoopbackBridge));
    row("websocket scheme", false, bridge("wss://bridge.example/"), int(Kind::nonLoopbackBridge));

    // 2. the node executable
    row(
        "node missing, script missing", false,
        [](RunnerLaunchConfiguration& c, const Checkout& k) {
            c.nodeExecutableURL = QUrl::fromLocalFile(k.dir.filePath("missing-node"));
            c.repositoryURL = QUrl::fromLocalFile(k.dir.filePath("bin"));
        },
        int(Kind::invalidNodeExecutable));
    row(
        "node without execute permission", false,
        [](RunnerLaunchConfiguration& c, const Checkout& k) {
            test::writeFile(k.dir.filePath("plain-node"), "#!/bin/sh\n", 0644);
            c.nodeExecutableURL = QUrl::fromLocalFile(k.dir.filePath("plain-node"));
        },
        int(Kind::invalidNodeExecutable));
    row(
        "node is a folder", false,
        [](RunnerLaunchConfiguration& c, const Checkout& k) {
            c.nodeExecutableURL = QUrl::fromLocalFile(k.dir.filePath("bin"));
        },
        int(Kind::invalidNodeExecutable));
    row(
        "node through a symbolic link", false,
        [](RunnerLaunchConfiguration& c, const Checkout& k) {
            QFile::link(k.node(), k.dir.filePath("node-link"));
            c.nodeExecutableURL = QUrl::fromLocalFile(k.dir.filePath("node-link"));
        },
        valid);
    row(
        "node URL not a file URL", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.nodeExecutableURL = QUrl("https://example.com/usr/bin/node");
        },
        int(Kind::invalidNodeExecutable));

    // 3. the runner script
    row(
        "script missing, projection invalid", false,
        [](RunnerLaunchConfiguration& c, const Checkout& k) {
            QFile::remove(k.script());
            c.accountProjection.signedIn = true;
        },
        int(Kind::missingRunnerScript));
    row(
        "script is a folder", false,
        [](RunnerLaunchConfiguration&, const Checkout& k) {
            QFile::remove(k.script());
            QDir().mkpath(k.script());
        },
        valid);
    row(
        "state folder missing, policy text malformed", false,
        [](RunnerLaunchConfiguration& c, const Checkout& k) {
            c.stateDirectoryURL = QUrl::fromLocalFile(k.dir.filePath("nowhere/state"));
            c.executionPolicyJSON = "{not json";
            c.runnerID = "";
        },
        valid);

    // 4. the account projection, whatever the connection mode
    row(
        "projection profile differs", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.accountProjection.profile = CapabilityProfile::adversarialProbing;
        },
        int(Kind::invalidAccountProjection));
    row(
        "signed out but signedIn", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.accountProjection.signedIn = true; },
        int(Kind::invalidAccountProjection));
    row(
        "available but not signedIn", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.accountProjection.signedIn = false; },
        int(Kind::invalidAccountProjection));
    row(
        "device identifier differs", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.accountProjection.deviceID = "varrow-macos-other";
        },
        int(Kind::invalidAccountProjection));
    row(
        "device identifier differs, connection off", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.accountProjection.availability = RunnerNativeAccountAvailability::available;
            c.accountProjection.signedIn = true;
            c.accountProjection.paired = true;
            c.accountProjection.deviceID = "varrow-macos-other";
        },
        int(Kind::invalidAccountProjection));
    row(
        "device identifier without pairing", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.accountProjection.availability = RunnerNativeAccountAvailability::available;
            c.accountProjection.signedIn = true;
            c.accountProjection.deviceID = c.deviceID;
        },
        int(Kind::invalidAccountProjection));
    row(
        "revoked yet paired", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.accountProjection.availability = RunnerNativeAccountAvailability::revoked;
            c.accountProjection.paired = true;
        },
        int(Kind::invalidAccountProjection));
    row(
        "paired without device identifier", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.accountProjection.availability = RunnerNativeAccountAvailability::available;
            c.accountProjection.signedIn = true;
            c.accountProjection.paired = true;
        },
        int(Kind::invalidAccountProjection));
    row(
        "signed in, not paired, connection off", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.accountProjection.availability = RunnerNativeAccountAvailability::available;
            c.accountProjection.signedIn = true;
        },
        valid);
    row(
        "projection before session: bad profile and no session", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.accountProjection.profile = CapabilityProfile::monitoringOnly;
            c.deviceSession.reset();
        },
        int(Kind::invalidAccountProjection));

    // 5. connection on: session material, in order
    row(
        "session absent", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.deviceSession.reset(); },
        int(Kind::missingDeviceSession));
    row(
        "session empty, token invalid", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.deviceSession = "";
            c.ownerAccessToken = "";
        },
        int(Kind::missingDeviceSession));
    row(
        "expiry absent", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.deviceSessionExpiresAt.reset(); },
        int(Kind::missingDeviceSession));
    row(
        "expiry equal to now", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.deviceSessionExpiresAt = now; },
        int(Kind::missingDeviceSession));
    row(
        "expiry one millisecond later", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.deviceSessionExpiresAt = now.addMSecs(1);
        },
        valid);
    row(
        "token absent", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.ownerAccessToken.reset(); },
        int(Kind::invalidAccountProjection));
    row(
        "token empty", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.ownerAccessToken = ""; },
        int(Kind::invalidAccountProjection));
    row(
        "token of 4096 UTF-8 bytes", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.ownerAccessToken = QString(2048, QChar(0x00e9));
        },
        valid);
    row(
        "token of 4097 UTF-8 bytes", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.ownerAccessToken = QString(2048, QChar(0x00e9)) + "x";
        },
        int(Kind::invalidAccountProjection));
    row(
        "token with a tab", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.ownerAccessToken = "tok\ten"; },
        int(Kind::invalidAccountProjection));
    row(
        "token with a line break", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.ownerAccessToken = "token\n"; },
        int(Kind::invalidAccountProjection));
    row(
        "token with a zero-width format character", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.ownerAccessToken = "tok\u200Ben"; },
        int(Kind::invalidAccountProjection));
    row(
        "token checked before the key", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.ownerAccessToken = "";
            c.emergencyAuthorityPublicKeyPEM.reset();
        },
        int(Kind::invalidAccountProjection));
    row(
        "key absent", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.emergencyAuthorityPublicKeyPEM.reset();
        },
        int(Kind::missingEmergencyAuthorityPublicKey));
    row(
        "key with text before the begin line", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.emergencyAuthorityPublicKeyPEM = "\n" + pem;
        },
        int(Kind::missingEmergencyAuthorityPublicKey));
    row(
        "key without end line", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.emergencyAuthorityPublicKeyPEM = "-----BEGIN PUBLIC KEY-----\nMCow\n";
        },
        int(Kind::missingEmergencyAuthorityPublicKey));
    row(
        "private key", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.emergencyAuthorityPublicKeyPEM =
                "-----BEGIN PRIVATE KEY-----\nMC4C\n-----END PRIVATE KEY-----\n";
        },
        int(Kind::missingEmergencyAuthorityPublicKey));
    row(
        "not paired, session material valid", true,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.accountProjection.paired = false;
            c.accountProjection.deviceID.reset();
        },
        int(Kind::invalidAccountProjection));

    // 6. connection off: no session material at all
    row(
        "off with an empty session", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.deviceSession = ""; },
        int(Kind::invalidAccountProjection));
    row(
        "off with an expiry", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.deviceSessionExpiresAt = now; },
        int(Kind::invalidAccountProjection));
    row(
        "off with a key", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.emergencyAuthorityPublicKeyPEM = pem;
        },
        int(Kind::invalidAccountProjection));
    row(
        "off with an owner token", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) { c.ownerAccessToken = "t"; },
        int(Kind::invalidAccountProjection));
    row(
        "session before app instance", false,
        [](RunnerLaunchConfiguration& c, const Checkout&) {
            c.ownerAccessToken = "t";
            c.nativeAppInstance = appInstance();
            c.nativeAppInstance->build = 0;
        },
        int(Kind::invalidAccountProjection));

    // 7. the app instance
    auto instance = [](std::function<void(RunnerNativeAppInstance&)> change) {
        return [change](RunnerLaunchConfiguration& c, const Checkout&) {
            c.nativeAppInstance = appInstance();
            change(*c.nativeAppInstance);
        };
    };
    const int badInstance = int(Kind::invalidNativeAppInstance);
    row("instance valid", false, instance([](auto&) {}), valid);
    row("instance valid, connection on", true, instance([](auto&) {}), valid);
    row("instance build 0", false, instance([](auto& i) { i.build = 0; }), badInstance);
    row("instance identifier in capitals", false, instance([](auto& i) {
            i.instanceID = "native_instance_0F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A";
        }),
        badInstance);
    row("instance identifier of 35 characters", false,
        instance([](auto& i) { i.instanceID.chop(1); }), badInstance);
    row("instance identifier of 37 characters", false,
        instance([](auto& i) { i.instanceID += "a"; }), badInstance);
    row("instance identifier with a trailing line feed", false, instance([](auto& i) {
            i.instanceID.chop(1);
            i.instanceID += "\n";
        }),
        badInstance);
    row("instance identifier with another prefix", false,
        instance([](auto& i) { i.instanceID.replace("native_instance_", "native-instance_"); }),
        badInstance);
    row("launch time without fraction", false,
        instance([](auto& i) { i.launchedAt = "2026-03-04T05:00:00Z"; }), valid);
    row("launch time with an offset", false,
        instance([](auto& i) { i.launchedAt = "2026-03-04T07:00:00.5+02:00"; }), valid);
    row("launch time without zone", false,
        instance([](auto& i) { i.launchedAt = "2026-03-04T05:00:00.125"; }), badInstance);
    row("launch time not a date", false, instance([](auto& i) { i.launchedAt = "yesterday"; }),
        badInstance);
    row("bundle path ending in a slash", false, instance([](auto& i) { i.bundlePath += "/"; }),
        badInstance);
    row("bundle path with ..", false,
        instance([](auto& i) { i.bundlePath = "/home/ada/../ada/Applications/Varrow.app"; }),
        badInstance);
    row("bundle path with .", false,
        instance([](auto& i) { i.bundlePath = "/home/ada/./Applications/Varrow.app"; }),
        badInstance);
    row("bundle path relative", false,
        instance([](auto& i) { i.bundlePath = "Applications/Varrow.app"; }), badInstance);
    row("successor for this build", false,
        instance([](auto& i) { i.successorHandoff = restartIntent(42); }), valid);
    row("successor for another build", false,
        instance([](auto& i) { i.successorHandoff = restartIntent(43); }), badInstance);
}

void TestRunnerLaunchConfiguration::validation()
{
    QFETCH(bool, connection);
    QFETCH(Mutation, mutation);
    QFETCH(int, expected);
    Checkout checkout;
    RunnerLaunchConfiguration configuration =
        connection ? connected(checkout) : localOnly(checkout);
    mutation(configuration, checkout);
    const RunnerLaunchConfiguration before = configuration;
    try {
        configuration.validate(now);
        QVERIFY2(expected == -1, "validation passed");
    } catch (const RunnerLaunchError& error) {
        QCOMPARE(int(error.kind()), expected);
    }
    QVERIFY(configuration == before);
}

void TestRunnerLaunchConfiguration::runnerScriptIsBelowTheCheckout_data()
{
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QString>("script");
    QTest::newRow("plain") << "/opt/varrow"
                           << "/opt/varrow/src/runner.mjs";
    QTest::newRow("trailing slash") << "/opt/varrow/"
                                    << "/opt/varrow/src/runner.mjs";
    QTest::newRow("spaces and hash") << "/home/a b/#x"
                                     << "/home/a b/#x/src/runner.mjs";
}

void TestRunnerLaunchConfiguration::runnerScriptIsBelowTheCheckout()
{
    QFETCH(QString, repository);
    QFETCH(QString, script);
    RunnerLaunchConfiguration configuration;
    configuration.repositoryURL = QUrl::fromLocalFile(repository);
    QCOMPARE(configuration.runnerScriptURL().toLocalFile(), script);
    QVERIFY(configuration.runnerScriptURL().isLocalFile());
}

void TestRunnerLaunchConfiguration::environmentHoldsExactlyTheRunnerVariables_data()
{
    QTest::addColumn<bool>("connection");
    QTest::addColumn<bool>("monitoring");
    QTest::addColumn<bool>("policy");
    QTest::newRow("local, monitoring off, no policy: 12") << false << false << false;
    QTest::newRow("connected, monitoring on, policy: 13") << true << true << true;
}

void TestRunnerLaunchConfiguration::environmentHoldsExactlyTheRunnerVariables()
{
    QFETCH(bool, connection);
    QFETCH(bool, monitoring);
    QFETCH(bool, policy);
    Checkout checkout;
    RunnerLaunchConfiguration configuration =
        connection ? connected(checkout) : localOnly(checkout);
    configuration.monitoringEnabled = monitoring;
    const QString policyText = "{\"type\":\"varrow.execution-policy.v1\",\"path\":\"/a b\"}";
    if (policy) {
        configuration.executionPolicyJSON = policyText;
    }
    QMap<QString, QString> expected{
        {"VARROW_RUNNER_MODE", "hosted"},
        {"VARROW_HOSTED_BRIDGE_URL", "https://bridge.varrow.example/v1/runner"},
        {"VARROW_RUNNER_SESSION_STDIN", "1"},
        {"VARROW_STATE_DIR", checkout.dir.filePath("state")},
        {"VARROW_WORKSPACE_ROOT", checkout.repository()},
        {"VARROW_RUNNER_ID", "runner-ada"},
        {"VARROW_DEVICE_ID", connection ? deviceID : "varrow-local"},
        {"VARROW_ENROLLED_PROFILE", "monitoring_and_probes"},
        {"VARROW_MONITORING_ENABLED", monitoring ? "1" : "0"},
        {"VARROW_GPT_CONNECTION_ENABLED", connection ? "1" : "0"},
        {"VARROW_LOCAL_API_ENABLED", "1"},
        {"VARROW_NATIVE_ACCOUNT_PROJECTION", "1"},
    };
    if (policy) {
        expected.insert("VARROW_EXECUTION_POLICY_JSON", policyText);
    }
    const QMap<QString, QString> environment = configuration.environment({});
    QCOMPARE(environment.size(), policy ? 13 : 12);
    QCOMPARE(environment, expected);
}

void TestRunnerLaunchConfiguration::environmentCopiesOnlyFiveParentVariables()
{
    Checkout checkout;
    const RunnerLaunchConfiguration configuration = localOnly(checkout);
    const QMap<QString, QString> parent{
        {"PATH", "/usr/local/bin:/usr/bin"},
        {"HOME", "/home/ada"},
        {"TMPDIR", "/tmp/ada"},
        {"LC_ALL", "de_DE.UTF-8"},
        {"NODE_OPTIONS", "--require /tmp/evil.js"},
        {"HTTPS_PROXY", "http://proxy:3128"},
        {"LD_PRELOAD", "/tmp/evil.so"},
        {"VARROW_RUNNER_TOKEN", "leak"},
        {"VARROW_RUNNER_MODE", "local"},
        {"lang", "lower-case is another variable"},
    };
    QMap<QString, QString> environment = configuration.environment(parent);
    QCOMPARE(environment.value("VARROW_RUNNER_MODE"), QStringLiteral("hosted"));
    QStringList copied;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
        if (!it.key().startsWith("VARROW_")) {
            copied.append(it.key() + "=" + it.value());
        }
    }
    QCOMPARE(copied, QStringList({"HOME=/home/ada", "LC_ALL=de_DE.UTF-8",
                                  "PATH=/usr/local/bin:/usr/bin", "TMPDIR=/tmp/ada"}));
    QVERIFY(!environment.contains("LANG"));
    QVERIFY(!environment.contains("VARROW_RUNNER_TOKEN"));
    QCOMPARE(environment.size(), 12 + 4);
}

void TestRunnerLaunchConfiguration::secretsStayOutOfTheEnvironment()
{
    Checkout checkout;
    const RunnerLaunchConfiguration configuration = connected(checkout);
    const QMap<QString, QString> environment =
        configuration.environment({{"PATH", "/usr/bin"}, {"LANG", "C.UTF-8"}});
    for (const QString& secret : {*configuration.deviceSession, *configuration.ownerAccessToken,
                                  QString("MCowBQYDK2VwAyEA")}) {
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            QVERIFY2(!it.value().contains(secret), qPrintable(it.key()));
        }
    }
}

void TestRunnerLaunchConfiguration::errorsHaveTheirSentences()
{
    const QList<QPair<Kind, QString>> sentences{
        {Kind::invalidNodeExecutable, "Choose an executable Node binary."},
        {Kind::missingRunnerScript,
         "The selected Varrow checkout does not contain src/runner.mjs."},
        {Kind::nonLoopbackBridge,
         "The Varrow hosted runner endpoint must use HTTPS or a loopback development URL."},
        {Kind::missingDeviceSession, "No device session is available for the hosted runner."},
        {Kind::missingEmergencyAuthorityPublicKey,
         "No device emergency-authority public key is available for the hosted runner."},
        {Kind::invalidAccountProjection,
         "The native account projection does not match this runner launch."},
        {Kind::invalidNativeAppInstance,
         "The native app instance does not match this runner launch."},
        {Kind::alreadyRunning, "The Varrow runner is already running."},
    };
    for (const auto& [kind, sentence] : sentences) {
        QCOMPARE(RunnerLaunchError(kind).description(), std::optional<QString>(sentence));
        QCOMPARE(QString::fromUtf8(RunnerLaunchError(kind).what()), sentence);
    }
    QVERIFY(RunnerLaunchError(Kind::alreadyRunning) == RunnerLaunchError(Kind::alreadyRunning));
    QVERIFY(
        !(RunnerLaunchError(Kind::alreadyRunning) == RunnerLaunchError(Kind::missingRunnerScript)));
}

QTEST_GUILESS_MAIN(TestRunnerLaunchConfiguration)
#include "tst_runnerlaunchconfiguration.moc"
