/*
 * Checks the single-line JSON handoff that RunnerLaunchConfiguration::privateSessionInput builds
 * for the runner, and the decoding of the restart intent nested in it. Fixture builders produce a
 * local-only configuration, a connected one derived from it, and an app instance with or without a
 * successor handoff. The byte constants hold the exact encodings these must produce. Data-driven
 * rows compare whole outputs and check which RunnerLaunchError kind wins when several connected
 * fields are absent. They also require VarrowNativeRestartIntent::fromJson to reject any absent,
 * null or mistyped field while tolerating unknown keys.
 */
#include "core/runner/RunnerLaunchConfiguration.h"
#include "core/runner/RunnerLaunchError.h"

#include "base/Json.h"

#include <QtTest>

using namespace varrow;
using Kind = RunnerLaunchError::Kind;

namespace {

const QString pem = QStringLiteral("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA+/abc=\n"
                                   "-----END PUBLIC KEY-----\n");

// Baseline with the connection flag left unset, which the v2 rows show yields no session. The
// account is signed out and has no deviceID, so its encoding omits deviceId.
RunnerLaunchConfiguration localOnly()
{
    RunnerLaunchConfiguration configuration;
    configuration.nodeExecutableURL = QUrl::fromLocalFile("/usr/bin/node");
    configuration.repositoryURL = QUrl::fromLocalFile("/opt/varrow");
    configuration.stateDirectoryURL = QUrl::fromLocalFile("/home/ada/.local/share/Varrow/Runner");
    configuration.bridgeURL = QUrl("https://bridge.varrow.example/");
    configuration.runnerID = "runner-ada";
    configuration.deviceID = "varrow-local";
    configuration.profile = CapabilityProfile::activeSecurity;
    configuration.accountProjection.availability = RunnerNativeAccountAvailability::signedOut;
    configuration.accountProjection.displayName = "Ada\u2019s Laptop";
    configuration.accountProjection.profile = CapabilityProfile::activeSecurity;
    return configuration;
}

// Builds on localOnly and fills every field the session object needs; missingSessionMaterial
// removes these one or two at a time.
RunnerLaunchConfiguration connected()
{
    RunnerLaunchConfiguration configuration = localOnly();
    configuration.deviceID = "varrow-macos-1234";
    configuration.gptConnectionEnabled = true;
    configuration.deviceSession = "ds_s3ssion/+=";
    // A fraction and an offset: written in UTC with whole seconds.
    configuration.deviceSessionExpiresAt =
        QDateTime(QDate(2026, 3, 4), QTime(8, 7, 8, 999), QTimeZone(2 * 3600));
    // The surrounding spaces are kept verbatim: the session encodes this as ownerAuthorization
    // "Bearer  tok.en ", with two spaces after Bearer.
    configuration.ownerAccessToken = " tok.en ";
    configuration.emergencyAuthorityPublicKeyPEM = pem;
    configuration.accountProjection.availability = RunnerNativeAccountAvailability::available;
    configuration.accountProjection.deviceID = "varrow-macos-1234";
    configuration.accountProjection.signedIn = true;
    configuration.accountProjection.paired = true;
    return configuration;
}

// successor attaches a complete restart intent, which also serves as the reference value for the
// intent decoding tests.
RunnerNativeAppInstance appInstance(bool successor)
{
    RunnerNativeAppInstance instance;
    instance.build = 42;
    instance.instanceID = "native_instance_0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";
    instance.launchedAt = "2026-03-04T05:00:00.125Z";
    instance.bundlePath = "/home/ada/Applications/Varrow.app";
    if (successor) {
        VarrowNativeRestartIntent intent;
        intent.type = VarrowNativeRestartIntent::documentType;
        intent.schemaVersion = 1;
        intent.transactionID = "txn-7";
        intent.installedBuild = 41;
        intent.candidateBuild = 42;
        intent.acceptedAt = "2026-03-04T04:59:00.000Z";
        intent.requestExpiresAt = "2026-03-04T05:09:00.000Z";
        instance.successorHandoff = intent;
    }
    return instance;
}

// Expected encodings are compact, with keys in sorted order and absent optionals omitted. The
// curly apostrophe is written as raw UTF-8 rather than as an escape.
const QByteArray signedOutAccount =
    R"({"availability":"signed_out","displayName":"Ada’s Laptop","paired":false,"profile":"active_security","signedIn":false,"type":"varrow.native-account-projection.v1"})";
const QByteArray pairedAccount =
    R"({"availability":"available","deviceId":"varrow-macos-1234","displayName":"Ada’s Laptop","paired":true,"profile":"active_security","signedIn":true,"type":"varrow.native-account-projection.v1"})";
const QByteArray plainInstance =
    R"({"build":42,"bundlePath":"/home/ada/Applications/Varrow.app","instanceId":"native_instance_0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a","launchedAt":"2026-03-04T05:00:00.125Z","type":"varrow.native-app-instance.v1"})";
const QByteArray successorInstance =
    R"({"build":42,"bundlePath":"/home/ada/Applications/Varrow.app","instanceId":"native_instance_0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a","launchedAt":"2026-03-04T05:00:00.125Z","successorHandoff":{"acceptedAt":"2026-03-04T04:59:00.000Z","candidateBuild":42,"installedBuild":41,"requestExpiresAt":"2026-03-04T05:09:00.000Z","schemaVersion":1,"transactionId":"txn-7","type":"varrow.native-restart-intent.v1"},"type":"varrow.native-app-instance.v1"})";
// The expiry shows the +02:00 time 08:07:08.999 converted to UTC and truncated to 06:07:08Z. The
// key's newlines are escaped as \n, and the slash in deviceSession is left unescaped.
const QByteArray session =
    R"({"deviceSession":"ds_s3ssion/+=","emergencyAuthorityPublicKeyPem":"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA+/abc=\n-----END PUBLIC KEY-----\n","expiresAt":"2026-03-04T06:07:08Z","ownerAuthorization":"Bearer  tok.en "})";

} // namespace

// Each _data slot fills the table that its same-named test then runs once per row.
class TestRunnerBootstrapHandoff : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wireBytes_data();
    void wireBytes();
    void missingSessionMaterial_data();
    void missingSessionMaterial();
    void restartIntentRoundTrips();
    void restartIntentDemandsEveryField_data();
    void restartIntentDemandsEveryField();
};

void TestRunnerBootstrapHandoff::wireBytes_data()
{
    QTest::addColumn<RunnerLaunchConfiguration>("configuration");
    QTest::addColumn<QByteArray>("expected");

    // The version follows the content: v2 with only the account, v3 once nativeApp is present, and
    // v4 whenever the connection is on.
    QTest::newRow("v2: connection off, no app instance")
        << localOnly()
        << "{\"account\":" + signedOutAccount + ",\"type\":\"varrow.runner-bootstrap.v2\"}\n";

    RunnerLaunchConfiguration v3 = localOnly();
    v3.nativeAppInstance = appInstance(false);
    QTest::newRow("v3: connection off, app instance")
        << v3
        << "{\"account\":" + signedOutAccount + ",\"nativeApp\":" + plainInstance +
               ",\"type\":\"varrow.runner-bootstrap.v3\"}\n";

    // Session fields of a configuration without the connection never reach the runner.
    RunnerLaunchConfiguration offWithSession = localOnly();
    offWithSession.deviceSession = "ds_unused";
    offWithSession.ownerAccessToken = "unused";
    QTest::newRow("v2: connection off ignores session fields")
        << offWithSession
        << "{\"account\":" + signedOutAccount + ",\"type\":\"varrow.runner-bootstrap.v2\"}\n";

    QTest::newRow("v4: connection on, no app instance")
        << connected()
        << "{\"account\":" + pairedAccount + ",\"session\":" + session +
               ",\"type\":\"varrow.runner-bootstrap.v4\"}\n";

    // With the connection on, adding an app instance keeps v4 rather than moving to another
    // version. nativeApp sits between account and session in key order.
    RunnerLaunchConfiguration v4 = connected();
    v4.nativeAppInstance = appInstance(true);
    QTest::newRow("v4: connection on, app instance with successor")
        << v4
        << "{\"account\":" + pairedAccount + ",\"nativeApp\":" + successorInstance +
               ",\"session\":" + session + ",\"type\":\"varrow.runner-bootstrap.v4\"}\n";
}

void TestRunnerBootstrapHandoff::wireBytes()
{
    QFETCH(RunnerLaunchConfiguration, configuration);
    QFETCH(QByteArray, expected);
    const QByteArray bytes = configuration.privateSessionInput();
    QCOMPARE(bytes, expected);
    // The runner reads exactly one line: a single trailing newline and no carriage return. The
    // output must also have no null literal, since optional values are dropped instead of written
    // as null.
    QVERIFY(bytes.endsWith('\n'));
    QCOMPARE(bytes.count('\n'), 1);
    QVERIFY(!bytes.contains('\r'));
    QVERIFY(!bytes.contains("null"));
    // The runner reads it back as the same document.
    QVERIFY(!json::parseObject(bytes.chopped(1)).isEmpty());
}

void TestRunnerBootstrapHandoff::missingSessionMaterial_data()
{
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<int>("expected");
    // Rows with several fields absent pin the order of checks: the device session and its expiry
    // are checked before the key, and the key before the owner token.
    QTest::newRow("session") << QStringList{"session"} << int(Kind::missingDeviceSession);
    QTest::newRow("expiry") << QStringList{"expiry"} << int(Kind::missingDeviceSession);
    QTest::newRow("session before key")
        << QStringList{"session", "key"} << int(Kind::missingDeviceSession);
    QTest::newRow("key before token")
        << QStringList{"key", "token"} << int(Kind::missingEmergencyAuthorityPublicKey);
    // A missing owner token is reported as invalidAccountProjection, not as a session error of its
    // own.
    QTest::newRow("token") << QStringList{"token"} << int(Kind::invalidAccountProjection);
}

void TestRunnerBootstrapHandoff::missingSessionMaterial()
{
    QFETCH(QStringList, absent);
    QFETCH(int, expected);
    // Each name in absent resets the matching optional on an otherwise complete connected fixture.
    RunnerLaunchConfiguration configuration = connected();
    if (absent.contains("session")) {
        configuration.deviceSession.reset();
    }
    if (absent.contains("expiry")) {
        configuration.deviceSessionExpiresAt.reset();
    }
    if (absent.contains("key")) {
        configuration.emergencyAuthorityPublicKeyPEM.reset();
    }
    if (absent.contains("token")) {
        configuration.ownerAccessToken.reset();
    }
    // Producing any handoff fails the row. Only the kind of the thrown RunnerLaunchError is
    // compared, cast to int to match the data column.
    try {
        configuration.privateSessionInput();
        QFAIL("a handoff was produced");
    } catch (const RunnerLaunchError& error) {
        QCOMPARE(int(error.kind()), expected);
    }
}

void TestRunnerBootstrapHandoff::restartIntentRoundTrips()
{
    // The file lists keys in a different order and carries an unknown extra key, which decoding
    // must ignore.
    const QByteArray file =
        R"({"type":"varrow.native-restart-intent.v1","schemaVersion":1,"transactionId":"txn-7","installedBuild":41,"candidateBuild":42,"acceptedAt":"2026-03-04T04:59:00.000Z","requestExpiresAt":"2026-03-04T05:09:00.000Z","extra":true})";
    const VarrowNativeRestartIntent intent =
        VarrowNativeRestartIntent::fromJson(json::parseObject(file));
    // appInstance(true) always sets successorHandoff, so dereferencing it here is sound.
    QCOMPARE(intent, *appInstance(true).successorHandoff);
    // Encoding and then decoding again must give an equal intent.
    QCOMPARE(VarrowNativeRestartIntent::fromJson(intent.toJson()), intent);
}

void TestRunnerBootstrapHandoff::restartIntentDemandsEveryField_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
    // Each of the seven keys gets a missing row and a null row; three further rows give a present
    // key the wrong type, including a fractional number where an integer is required.
    for (const char* key : {"type", "schemaVersion", "transactionId", "installedBuild",
                            "candidateBuild", "acceptedAt", "requestExpiresAt"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 missing").arg(key)))
            << key << QJsonValue(QJsonValue::Undefined);
        QTest::newRow(qPrintable(QStringLiteral("%1 null").arg(key))) << key << QJsonValue();
    }
    QTest::newRow("candidateBuild as text") << "candidateBuild" << QJsonValue("42");
    QTest::newRow("schemaVersion fractional") << "schemaVersion" << QJsonValue(1.5);
    QTest::newRow("transactionId as number") << "transactionId" << QJsonValue(7);
}

void TestRunnerBootstrapHandoff::restartIntentDemandsEveryField()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    // Starts from a valid encoding so that only the one key differs; insert overwrites the
    // existing value.
    QJsonObject object = appInstance(true).successorHandoff->toJson();
    if (value.isUndefined()) {
        object.remove(key);
    } else {
        object.insert(key, value);
    }
    // Every row must end in json::DecodingError thrown from fromJson.
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, VarrowNativeRestartIntent::fromJson(object));
}

// No GUI application is created, since the tests need only the core event loop.
QTEST_GUILESS_MAIN(TestRunnerBootstrapHandoff)
#include "tst_runnerbootstraphandoff.moc"
