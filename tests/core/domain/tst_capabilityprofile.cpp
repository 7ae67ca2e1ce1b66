/*
 * Tests the capability profile and protection posture enumerations and the indicator tone derived
 * from a posture. It checks raw values, the user-facing title and detail, summary and confirmation
 * texts, the order in which allCases lists each enumeration, and that a profile field in a JSON
 * record is decoded strictly. Raw-value rows come from the shared support helpers; the wording and
 * decoding rows are built here.
 */
#include "core/domain/CapabilityProfile.h"

#include "support/EnumerationRows.h"

#include <QtTest>

using namespace varrow;

// Registered so the enumeration values can be carried in QTest data columns.
Q_DECLARE_METATYPE(varrow::CapabilityProfile)
Q_DECLARE_METATYPE(varrow::ProtectionPosture)
Q_DECLARE_METATYPE(varrow::ProtectionPostureIndicatorTone)

class TestCapabilityProfile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rawValues_data();
    void rawValues() { test::checkRawValueRow(); }
    void profileWording_data();
    void profileWording();
    void postureWording_data();
    void postureWording();
    void listingOrder();
    void profileInARecordFailsTheRecord_data();
    void profileInARecordFailsTheRecord();
};

// One helper call per enumeration appends its rows to the shared columns, under the type name
// given as text.
void TestCapabilityProfile::rawValues_data()
{
    test::addRawValueColumns();
    test::addRawValueRows<CapabilityProfile>("CapabilityProfile");
    test::addRawValueRows<ProtectionPosture>("ProtectionPosture");
    test::addRawValueRows<ProtectionPostureIndicatorTone>("ProtectionPostureIndicatorTone");
}

// One row per profile: raw value in snake case, title and detail text, each compared exactly.
void TestCapabilityProfile::profileWording_data()
{
    QTest::addColumn<CapabilityProfile>("profile");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::newRow("monitoringOnly") << CapabilityProfile::monitoringOnly << "monitoring_only"
                                    << "Checks only"
                                    << "Varrow can inspect and explain, but cannot request fixes.";
    QTest::newRow("monitoringAndProbes")
        << CapabilityProfile::monitoringAndProbes << "monitoring_and_probes"
        << "Checks + safe probes"
        << "Adds small, bounded tests that do not exploit your computer.";
    QTest::newRow("activeSecurity")
        << CapabilityProfile::activeSecurity << "active_security"
        << "Standard protection"
        << "Recommended. Varrow can check, test safely, and propose fixes. Every change still "
           "needs its own approval.";
    QTest::newRow("adversarialProbing")
        << CapabilityProfile::adversarialProbing << "adversarial_probing"
        << "Advanced testing"
        << "Separately opted-in adversarial testing. This is unavailable in the alpha.";
}

void TestCapabilityProfile::profileWording()
{
    QFETCH(CapabilityProfile, profile);
    QFETCH(QString, raw);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    // title and detail are qualified with the namespace because the QFETCH locals of the same
    // names hide the free functions.
    QCOMPARE(rawValue(profile), raw);
    QCOMPARE(varrow::title(profile), title);
    QCOMPARE(varrow::detail(profile), detail);
}

// One row per posture; the tone column shows that only incidentResponse and emergencyResponse
// leave the nominal tone.
void TestCapabilityProfile::postureWording_data()
{
    QTest::addColumn<ProtectionPosture>("posture");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<ProtectionPostureIndicatorTone>("tone");
    QTest::newRow("monitoringOnly")
        << ProtectionPosture::monitoringOnly << "monitoring_only"
        << "Monitoring only"
        << "Background read-only monitoring. Varrow reports risk but cannot change this computer."
        << "No changes are permitted." << ProtectionPostureIndicatorTone::nominal;
    QTest::newRow("interactiveHardening")
        << ProtectionPosture::interactiveHardening << "interactive_hardening"
        << "Interactive hardening"
        << "ChatGPT can inspect, probe safely, and propose repairs. Every change asks first."
        << "Approval is required for every change." << ProtectionPostureIndicatorTone::nominal;
    QTest::newRow("incidentResponse")
        << ProtectionPosture::incidentResponse << "incident_response"
        << "Incident response"
        << "Temporary elevated access during an incident. Every consequential action still asks."
        << "Approval is required for the session and every change."
        << ProtectionPostureIndicatorTone::incident;
    QTest::newRow("emergencyResponse")
        << ProtectionPosture::emergencyResponse << "emergency_response"
        << "Emergency response"
        << "Up to five minutes of containment after one approval. Per-action prompts are skipped "
           "when speed matters."
        << "One approval covers a five-minute containment session."
        << ProtectionPostureIndicatorTone::emergency;
    // Standing access is not an emergency: it keeps the nominal tone.
    QTest::newRow("fullAccess")
        << ProtectionPosture::fullAccess << "full_access"
        << "Full access"
        << "Standing, user-initiated access. Varrow may renew short sessions, but every "
           "consequential action still asks."
        << "Stays on until you turn it off; every change still asks."
        << ProtectionPostureIndicatorTone::nominal;
}

void TestCapabilityProfile::postureWording()
{
    QFETCH(ProtectionPosture, posture);
    QFETCH(QString, raw);
    QFETCH(QString, title);
    QFETCH(QString, summary);
    QFETCH(QString, confirmation);
    QFETCH(ProtectionPostureIndicatorTone, tone);
    // The free functions are qualified where a QFETCH local of the same name hides them;
    // indicatorTone is not hidden.
    QCOMPARE(rawValue(posture), raw);
    QCOMPARE(varrow::title(posture), title);
    QCOMPARE(varrow::summary(posture), summary);
    QCOMPARE(varrow::confirmation(posture), confirmation);
    QCOMPARE(indicatorTone(posture), tone);
}

// allCases must list the values in declaration order: four profiles and five postures, compared
// element by element.
void TestCapabilityProfile::listingOrder()
{
    const auto profiles = allCases<CapabilityProfile>();
    const std::array expectedProfiles{
        CapabilityProfile::monitoringOnly, CapabilityProfile::monitoringAndProbes,
        CapabilityProfile::activeSecurity, CapabilityProfile::adversarialProbing};
    QVERIFY(profiles == expectedProfiles);

    const auto postures = allCases<ProtectionPosture>();
    const std::array expectedPostures{
        ProtectionPosture::monitoringOnly, ProtectionPosture::interactiveHardening,
        ProtectionPosture::incidentResponse, ProtectionPosture::emergencyResponse,
        ProtectionPosture::fullAccess};
    QVERIFY(postures == expectedPostures);
}

// Each row puts something other than a profile raw value under the profile key.
void TestCapabilityProfile::profileInARecordFailsTheRecord_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("number") << QByteArray(R"({"profile":2})");
    QTest::newRow("null") << QByteArray(R"({"profile":null})");
    // full_access is a posture raw value, not a profile one, so a profile reader must not accept
    // another enumeration's raw values.
    QTest::newRow("unknown text") << QByteArray(R"({"profile":"full_access"})");
    QTest::newRow("object") << QByteArray(R"({"profile":{"kind":"active_security"}})");
}

void TestCapabilityProfile::profileInARecordFailsTheRecord()
{
    // No fallback to the default profile at this level.
    QFETCH(QByteArray, document);
    // Reading the profile must throw a DecodingError instead of substituting a value.
    const json::ObjectReader reader(json::parseObject(document));
    QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                             reader.enumeration<CapabilityProfile>(QStringLiteral("profile")));
}

QTEST_GUILESS_MAIN(TestCapabilityProfile)
#include "tst_capabilityprofile.moc"
