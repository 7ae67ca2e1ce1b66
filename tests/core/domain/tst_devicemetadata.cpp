/*
 * Tests how DeviceMetadata is decoded from and encoded to JSON, and how the store built on user
 * defaults keeps it under a single key. The decoding tests call fromJson with a host-name
 * callback. They check the defaults for missing or null keys, that a wrongly typed value throws
 * json::DecodingError before the callback runs, and that encoding leaves unset identifiers out.
 * The store tests mostly use in-memory defaults to check save/load round trips, failed loads that
 * keep the stored bytes, clearing the device binding and keeping keys apart; the last one reopens
 * a QSettings-backed file in a temporary directory. Two shared helpers build a bound value and
 * check a value against the default.
 */
#include "core/domain/DeviceMetadata.h"
#include "core/domain/UserDefaultsDeviceMetadataStore.h"
#include "core/domain/VarrowLocalNamespace.h"

#include "base/Json.h"
#include "base/JsonWriter.h"
#include "platform/InMemoryUserDefaults.h"
#include "platform/QSettingsUserDefaults.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace varrow;

namespace {

// Key used by the store tests; storesWithDifferentKeysStayApart also expects the production
// namespace key to equal it, because it reads the production save back through this key.
const QString key = QStringLiteral("com.brimfold.varrow.desktop.metadata.v0");
const QString hostName = QStringLiteral("Ada's Laptop");

QString ada()
{
    return hostName;
}
// Returns a null QString, so any display-name fallback goes on to "This computer".
QString nameless()
{
    return {};
}

// Monitoring-only value whose policy starts from that profile's preset and narrows the tool
// allow-list, so it no longer equals the preset. A round trip must therefore carry the stored
// policy. Both identifiers are set, and the display name holds a slash for the escaping check.
DeviceMetadata bound()
{
    ExecutionPolicy policy =
        ExecutionPolicy::custom(ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly));
    policy.tools.allow = {QStringLiteral("scanner/v2")};
    return DeviceMetadata(CapabilityProfile::monitoringOnly, policy, QStringLiteral("dev_123"),
                          QStringLiteral("dev_old"), QStringLiteral("Work / Mac"), false, false,
                          true, false);
}

// Checks every field of the default value: the active-security profile with its preset policy, no
// identifiers, the given display name, and the four fixed flag values.
void verifyDefault(const DeviceMetadata& metadata, const QString& displayName)
{
    QCOMPARE(metadata.profile, CapabilityProfile::activeSecurity);
    QCOMPARE(metadata.executionPolicy,
             ExecutionPolicy::preset(ExecutionPolicyPreset::activeSecurity));
    QCOMPARE(metadata.executionPolicy.id, QStringLiteral("active_security"));
    QVERIFY(!metadata.deviceID);
    QVERIFY(!metadata.credentialRecoveryDeviceID);
    QCOMPARE(metadata.displayName, displayName);
    QCOMPARE(metadata.monitoringEnabled, true);
    QCOMPARE(metadata.gptConnectionEnabled, true);
    QCOMPARE(metadata.standingFullAccessEnabled, false);
    QCOMPARE(metadata.launchAtLoginEnabled, true);
}

} // namespace

class TestDeviceMetadata : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultsForMissingOrNullKeys_data();
    void defaultsForMissingOrNullKeys();
    void presentValuesAreKept();
    void policyDefaultFollowsTheProfile();
    void wrongTypeFailsTheWholeDocument_data();
    void wrongTypeFailsTheWholeDocument();
    void constructionTakesThePresetOfTheProfile();
    void encodingLeavesAbsentIdentifiersOut();

    void emptyStoreLoadsTheDefault();
    void saveThenLoadGivesAnEqualValue();
    void failedLoadLeavesTheEntryUntouched_data();
    void failedLoadLeavesTheEntryUntouched();
    void textEntryLoadsTheDefault();
    void clearDeviceBinding();
    void clearDeviceBindingOnAnEmptyDomain();
    void clearDeviceBindingAfterAFailedLoadWritesNothing();
    void storesWithDifferentKeysStayApart();
    void survivesReopeningTheSettingsFile();
};

void TestDeviceMetadata::defaultsForMissingOrNullKeys_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("all null") << QByteArray(
        R"({"profile":null,"executionPolicy":null,"deviceID":null,"credentialRecoveryDeviceID":null,)"
        R"("displayName":null,"monitoringEnabled":null,"gptConnectionEnabled":null,)"
        R"("standingFullAccessEnabled":null,"launchAtLoginEnabled":null})");
    // "deviceId" differs in letter case from "deviceID", so both keys are unknown and ignored
    // rather than failing the decode.
    QTest::newRow("unknown keys only") << QByteArray(R"({"deviceId":"x","theme":"dark"})");
}

void TestDeviceMetadata::defaultsForMissingOrNullKeys()
{
    QFETCH(QByteArray, document);
    // Each row is decoded twice; only the name callback changes, and a callback returning a null
    // name makes the decoder use "This computer".
    verifyDefault(DeviceMetadata::fromJson(json::parseObject(document), ada), hostName);
    verifyDefault(DeviceMetadata::fromJson(json::parseObject(document), nameless),
                  QStringLiteral("This computer"));
}

void TestDeviceMetadata::presentValuesAreKept()
{
    // Each present value wins over its default. A null key counts as missing, so
    // standingFullAccessEnabled falls back to false, and the absent gptConnectionEnabled stays
    // true.
    const DeviceMetadata metadata = DeviceMetadata::fromJson(
        json::parseObject(
            R"({"monitoringEnabled":false,"standingFullAccessEnabled":null,"deviceID":"",)"
            R"("displayName":"","launchAtLoginEnabled":false})"),
        ada);
    QCOMPARE(metadata.monitoringEnabled, false);
    QCOMPARE(metadata.standingFullAccessEnabled, false);
    QCOMPARE(metadata.launchAtLoginEnabled, false);
    QCOMPARE(metadata.gptConnectionEnabled, true);
    // The empty "deviceID" gives an identifier that holds an empty string; it is not treated as
    // absent.
    QCOMPARE(metadata.deviceID, QString());
    // A stored empty name is a name; the host is not asked.
    QCOMPARE(metadata.displayName, QString());
}

void TestDeviceMetadata::policyDefaultFollowsTheProfile()
{
    // With no stored policy, decoding takes the preset of the decoded profile.
    const DeviceMetadata monitoring =
        DeviceMetadata::fromJson(json::parseObject(R"({"profile":"monitoring_only"})"), ada);
    QCOMPARE(monitoring.profile, CapabilityProfile::monitoringOnly);
    QCOMPARE(monitoring.executionPolicy,
             ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly));

    // A stored policy is taken as it is, even when it does not match the profile or is invalid.
    ExecutionPolicy dangerous = ExecutionPolicy::preset(ExecutionPolicyPreset::dangerousMode);
    dangerous.title = QStringLiteral("   ");
    QJsonObject document{{QStringLiteral("profile"), QStringLiteral("monitoring_only")},
                         {QStringLiteral("executionPolicy"), dangerous.toJson()}};
    const DeviceMetadata mismatched = DeviceMetadata::fromJson(document, ada);
    QCOMPARE(mismatched.profile, CapabilityProfile::monitoringOnly);
    QCOMPARE(mismatched.executionPolicy, dangerous);
}

void TestDeviceMetadata::wrongTypeFailsTheWholeDocument_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("profile as number") << QByteArray(R"({"profile":3})");
    QTest::newRow("unknown profile") << QByteArray(R"({"profile":"full_access"})");
    // Profile names must match their letter case exactly.
    QTest::newRow("profile in other letter case") << QByteArray(R"({"profile":"Monitoring_Only"})");
    QTest::newRow("switch as string") << QByteArray(R"({"monitoringEnabled":"false"})");
    // A number is not accepted where a boolean is expected, not even 0.
    QTest::newRow("switch as number") << QByteArray(R"({"launchAtLoginEnabled":0})");
    QTest::newRow("device ID as number") << QByteArray(R"({"deviceID":42})");
    QTest::newRow("display name as array") << QByteArray(R"({"displayName":["a"]})");
    QTest::newRow("policy as string") << QByteArray(R"({"executionPolicy":"monitoring_only"})");
    // The policy object is valid apart from its missing "categories", so the whole document fails
    // because of one nested field.
    QJsonObject policy = ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly).toJson();
    policy.remove(QStringLiteral("categories"));
    QTest::newRow("policy without categories") << json::write(
        QJsonObject{{QStringLiteral("executionPolicy"), policy}}, json::Style::canonical);
}

void TestDeviceMetadata::wrongTypeFailsTheWholeDocument()
{
    QFETCH(QByteArray, document);
    // None of the documents has a displayName, so a decoder that asked for the host name before
    // finding the error would set this flag.
    bool asked = false;
    QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                             DeviceMetadata::fromJson(json::parseObject(document), [&] {
                                 asked = true;
                                 return hostName;
                             }));
    QVERIFY(!asked);
}

void TestDeviceMetadata::constructionTakesThePresetOfTheProfile()
{
    // With no explicit policy, the constructor takes the preset of the given profile, here
    // adversarial probing.
    const DeviceMetadata metadata(CapabilityProfile::adversarialProbing, std::nullopt, std::nullopt,
                                  std::nullopt, QStringLiteral("x"), true, true, false, true);
    QCOMPARE(metadata.executionPolicy,
             ExecutionPolicy::preset(ExecutionPolicyPreset::adversarialProbing));
    verifyDefault(DeviceMetadata::defaultMetadata(ada), hostName);
}

void TestDeviceMetadata::encodingLeavesAbsentIdentifiersOut()
{
    const QJsonObject unbound = DeviceMetadata::defaultMetadata(ada).toJson();
    QVERIFY(!unbound.contains(QStringLiteral("deviceID")));
    QVERIFY(!unbound.contains(QStringLiteral("credentialRecoveryDeviceID")));
    // 7 is the 9 keys of a fully bound value less the two identifiers.
    QCOMPARE(unbound.size(), 7);
    const QJsonObject withIDs = bound().toJson();
    QCOMPARE(withIDs.value(QStringLiteral("deviceID")), QStringLiteral("dev_123"));
    QCOMPARE(withIDs.value(QStringLiteral("credentialRecoveryDeviceID")),
             QStringLiteral("dev_old"));
    QCOMPARE(withIDs.size(), 9);
}

void TestDeviceMetadata::emptyStoreLoadsTheDefault()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    UserDefaultsDeviceMetadataStore store(defaults, key, ada);
    verifyDefault(store.load(), hostName);
    // Loading the default does not write it back to the empty store.
    QVERIFY(!defaults->value(key));
    // The local variable shadows the helper function, so the helper needs the global qualifier.
    UserDefaultsDeviceMetadataStore nameless(defaults, key, ::nameless);
    verifyDefault(nameless.load(), QStringLiteral("This computer"));
}

void TestDeviceMetadata::saveThenLoadGivesAnEqualValue()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    UserDefaultsDeviceMetadataStore store(defaults, key, ada);
    store.save(bound());
    QCOMPARE(store.load(), bound());
    // Standard escaping: the slash in the display name is escaped in the stored bytes.
    QVERIFY(defaults->data(key)->contains(R"("displayName":"Work \/ Mac")"));

    const DeviceMetadata unbound = DeviceMetadata::defaultMetadata(ada);
    store.save(unbound);
    QCOMPARE(store.load(), unbound);
    // After an unbound value is saved, the stored bytes lose both identifier keys rather than
    // holding nulls.
    const QJsonObject stored = json::parseObject(*defaults->data(key));
    QVERIFY(!stored.contains(QStringLiteral("deviceID")));
    QVERIFY(!stored.contains(QStringLiteral("credentialRecoveryDeviceID")));
}

void TestDeviceMetadata::failedLoadLeavesTheEntryUntouched_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("profile as number") << QByteArray(R"({"profile":3})");
    QJsonObject policy = ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly).toJson();
    policy.remove(QStringLiteral("categories"));
    QTest::newRow("policy without categories") << json::write(
        QJsonObject{{QStringLiteral("executionPolicy"), policy}}, json::Style::canonical);
    // Cut-off JSON and a top-level array fail like wrong types do, and in each case the bytes stay
    // as they were.
    QTest::newRow("not JSON") << QByteArray("{\"profile\":");
    QTest::newRow("array") << QByteArray("[]");
}

void TestDeviceMetadata::failedLoadLeavesTheEntryUntouched()
{
    QFETCH(QByteArray, stored);
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    defaults->setData(key, stored);
    UserDefaultsDeviceMetadataStore store(defaults, key, ada);
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, store.load());
    QCOMPARE(defaults->data(key), stored);
    // The next save replaces it.
    store.save(bound());
    QCOMPARE(store.load(), bound());
}

void TestDeviceMetadata::textEntryLoadsTheDefault()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    // The entry is text rather than data, so load treats it as absent and gives the default, even
    // though the text is valid JSON for a bound value.
    defaults->setString(key,
                        QString::fromUtf8(json::write(bound().toJson(), json::Style::canonical)));
    UserDefaultsDeviceMetadataStore store(defaults, key, ada);
    verifyDefault(store.load(), hostName);
    // A boolean under the key is likewise ignored.
    defaults->setBoolean(key, true);
    verifyDefault(store.load(), hostName);
}

void TestDeviceMetadata::clearDeviceBinding()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    UserDefaultsDeviceMetadataStore store(defaults, key, ada);
    store.save(bound());
    // Only the two identifiers are dropped; the profile, policy, name and flags are written back
    // unchanged.
    store.clearDeviceBinding();
    DeviceMetadata expected = bound();
    expected.deviceID.reset();
    expected.credentialRecoveryDeviceID.reset();
    QCOMPARE(store.load(), expected);
}

void TestDeviceMetadata::clearDeviceBindingOnAnEmptyDomain()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    UserDefaultsDeviceMetadataStore store(defaults, key, ada);
    // With nothing stored, clearing still writes a full default entry.
    store.clearDeviceBinding();
    QVERIFY(defaults->data(key));
    // Decoding with the nameless callback still gives the host name, which shows that the entry
    // stores the name the store's own callback resolved.
    verifyDefault(DeviceMetadata::fromJson(json::parseObject(*defaults->data(key)), nameless),
                  hostName);
}

void TestDeviceMetadata::clearDeviceBindingAfterAFailedLoadWritesNothing()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    const QByteArray broken = R"({"deviceID":"dev_1","profile":"unknown"})";
    defaults->setData(key, broken);
    UserDefaultsDeviceMetadataStore store(defaults, key, ada);
    // The decode error propagates, and nothing is written, so the broken bytes and their
    // identifier survive.
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, store.clearDeviceBinding());
    QCOMPARE(defaults->data(key), broken);
}

void TestDeviceMetadata::storesWithDifferentKeysStayApart()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    UserDefaultsDeviceMetadataStore production(
        defaults,
        VarrowLocalNamespace::defaultsKey(QStringLiteral("metadata.v0"),
                                          QStringLiteral("com.brimfold.varrow")),
        ada);
    // Without a namespace the key differs from the production one, so the two stores share the
    // defaults but not the entry.
    UserDefaultsDeviceMetadataStore development(
        defaults, VarrowLocalNamespace::defaultsKey(QStringLiteral("metadata.v0"), std::nullopt),
        ada);
    production.save(bound());
    verifyDefault(development.load(), hostName);
    // Clearing on the development key writes a default entry only under that key.
    development.clearDeviceBinding();
    QCOMPARE(production.load(), bound());
    // The production key is the test key, and the stored bytes use the sorted style with escaped
    // slashes.
    QCOMPARE(defaults->data(key), json::write(bound().toJson(), json::Style::sortedEscapedSlash));
}

void TestDeviceMetadata::survivesReopeningTheSettingsFile()
{
    QTemporaryDir dir;
    const QString path = platform::QSettingsUserDefaults::filePath(
        dir.path(), QStringLiteral("com.brimfold.varrow"));
    {
        UserDefaultsDeviceMetadataStore store(
            std::make_shared<platform::QSettingsUserDefaults>(path), key, ada);
        store.save(bound());
    }
    const auto reopened = std::make_shared<platform::QSettingsUserDefaults>(path);
    QVERIFY(reopened->data(key));
    UserDefaultsDeviceMetadataStore store(reopened, key, ada);
    QCOMPARE(store.load(), bound());
}

// Runs the test class with a core application only, without a GUI.
QTEST_GUILESS_MAIN(TestDeviceMetadata)
#include "tst_devicemetadata.moc"
