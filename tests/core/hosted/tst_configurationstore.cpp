/*
 * Tests a store that keeps one BridgeConfiguration as JSON bytes under a single user-defaults key.
 * Each test builds the store from a defaults backend (in memory, or a QSettings file on disk), the
 * key and a fallback factory. load() decodes stored data. If nothing is stored, or the stored
 * value is not data, load() calls the factory instead. save() writes compact JSON bytes. Bytes
 * that fail to decode make load() throw json::DecodingError and are left in place, so a bad value
 * is never silently replaced.
 */
#include "core/hosted/UserDefaultsBridgeConfigurationStore.h"

#include "base/Json.h"
#include "core/domain/VarrowLocalNamespace.h"
#include "platform/InMemoryUserDefaults.h"
#include "platform/QSettingsUserDefaults.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace varrow;

namespace {

// Dereferences the parse result unchecked, so only texts known to parse may be passed.
Url url(const char* text)
{
    return *Url::parse(QString::fromUtf8(text));
}

// A complete configuration used as the value that gets saved and is expected back.
BridgeConfiguration sample()
{
    return BridgeConfiguration{
        url("http://127.0.0.1:8787/api"),
        url("http://127.0.0.1:8788/runner"),
        url("https://id.example.com/oauth/authorize"),
        url("https://id.example.com/api/oauth/token"),
        QStringLiteral("varrow-macos"),
        QStringLiteral("http://127.0.0.1:8787/api"),
        QStringLiteral("http://127.0.0.1:8787/api"),
        QStringLiteral("varrow.devices.read"),
        QStringLiteral("com.brimfold.varrow://oauth/callback"),
        QStringLiteral("/usr/bin/node"),
        QStringLiteral("/home/u/src/varrow"),
        QStringLiteral("/home/u/.local/share/Varrow/Runner"),
    };
}

// Differs from sample() only in marquenClientID, so an assertion can tell whether load() returned
// the stored value or the fallback.
BridgeConfiguration fallback()
{
    BridgeConfiguration configuration = sample();
    configuration.marquenClientID = QStringLiteral("the-default");
    return configuration;
}

// Built with no second namespace part; the first test pins the full key this yields.
const QString key =
    VarrowLocalNamespace::defaultsKey(QStringLiteral("configuration.v0"), std::nullopt);

} // namespace

class TestConfigurationStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nothingStoredGivesTheDefault();
    void roundTripSurvivesReopen();
    void storedBytes();
    void loadDoesNotValidate();
    void undecodableValueThrowsAndStays_data();
    void undecodableValueThrowsAndStays();
};

void TestConfigurationStore::nothingStoredGivesTheDefault()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    int calls = 0;
    // The counter shows the factory runs on every load rather than once, with the result cached.
    UserDefaultsBridgeConfigurationStore store(defaults, key, [&] {
        ++calls;
        return fallback();
    });
    QCOMPARE(key, QStringLiteral("com.brimfold.varrow.development.desktop.configuration.v0"));
    QCOMPARE(store.load(), fallback());
    // Computed afresh on every load; nothing is written.
    QCOMPARE(store.load(), fallback());
    QCOMPARE(calls, 2);
    QCOMPARE(defaults->value(key), std::nullopt);

    // A value that is not data counts as nothing stored.
    defaults->setString(key, QString::fromUtf8(QJsonDocument(sample().toJson()).toJson()));
    QCOMPARE(store.load(), fallback());
    defaults->setBoolean(key, true);
    QCOMPARE(store.load(), fallback());
}

void TestConfigurationStore::roundTripSurvivesReopen()
{
    // The directory outlives both stores, so the reopened store reads the same file the first one
    // wrote.
    QTemporaryDir temporary;
    const QString file = temporary.path() + "/VarrowDesktop.conf";
    {
        UserDefaultsBridgeConfigurationStore store(
            std::make_shared<platform::QSettingsUserDefaults>(file), key, fallback);
        // Two saves in a row check that the later value replaces the earlier one.
        store.save(fallback());
        store.save(sample());
        QCOMPARE(store.load(), sample());
    }
    // A fresh backend on the same file shows the value reached the file rather than staying in the
    // first backend object.
    UserDefaultsBridgeConfigurationStore reopened(
        std::make_shared<platform::QSettingsUserDefaults>(file), key, fallback);
    QCOMPARE(reopened.load(), sample());
}

void TestConfigurationStore::storedBytes()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    UserDefaultsBridgeConfigurationStore store(defaults, key, fallback);
    store.save(sample());
    // Read back as data, because the store writes bytes and not a string.
    const auto bytes = defaults->data(key);
    QVERIFY(bytes);
    // Compact, sorted keys, slashes escaped as the platform's standard encoder writes them.
    QVERIFY(bytes->startsWith(
        R"({"controlPlaneURL":"http:\/\/127.0.0.1:8787\/api","marquenAudience")"));
    QVERIFY(!bytes->contains('\n'));
    // The bytes decode through the model's own fromJson to the saved value, so the encoding
    // round-trips.
    QCOMPARE(BridgeConfiguration::fromJson(json::parseObject(*bytes)), sample());
}

void TestConfigurationStore::loadDoesNotValidate()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    UserDefaultsBridgeConfigurationStore store(defaults, key, fallback);
    // A control-plane URL on a non-loopback host; load() hands it back unchanged rather than
    // refusing it.
    BridgeConfiguration unsafe = sample();
    unsafe.controlPlaneURL = url("http://api.example.com/api");
    store.save(unsafe);
    QCOMPARE(store.load(), unsafe);
}

void TestConfigurationStore::undecodableValueThrowsAndStays_data()
{
    QTest::addColumn<QByteArray>("stored");
    // Each variant starts from valid JSON and breaks one thing, so a throw can be traced to that
    // one change.
    QJsonObject missing = sample().toJson();
    missing.remove("marquenScope");
    QJsonObject badUrl = sample().toJson();
    badUrl.insert("runnerBridgeURL", "http://127.0.0.1:8788/a b");
    QJsonObject wrongType = sample().toJson();
    wrongType.insert("nodeExecutablePath", 1);

    QTest::newRow("not JSON") << QByteArray("{\"controlPlaneURL\":");
    // Empty bytes still count as stored data, unlike an absent key, so they throw instead of
    // falling back.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("missing key") << QJsonDocument(missing).toJson();
    QTest::newRow("URL that does not parse") << QJsonDocument(badUrl).toJson();
    QTest::newRow("wrong type") << QJsonDocument(wrongType).toJson();
}

void TestConfigurationStore::undecodableValueThrowsAndStays()
{
    QFETCH(QByteArray, stored);
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    defaults->setData(key, stored);
    UserDefaultsBridgeConfigurationStore store(defaults, key, fallback);
    // Stored data that fails to decode is an error, not a case for the fallback.
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, store.load());
    // The failed load leaves the stored bytes exactly as they were.
    QCOMPARE(defaults->data(key), std::optional(stored));
}

QTEST_GUILESS_MAIN(TestConfigurationStore)
#include "tst_configurationstore.moc"
