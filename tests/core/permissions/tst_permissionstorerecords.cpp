/*
 * Tests the JSON records of the permission store: each record type is read with fromJson, written
 * with toJson and compared with operator==. A small set of byte-string fixtures, written with
 * sorted keys and no spaces, is shared by every test and nested into one another: the rule sits in
 * the policy, the escalation in the default binding, the folder in the folder binding, and all
 * three bindings and the policy in the mutation. A change to one fixture therefore reaches several
 * tests. Data-driven slots pair a _data function that adds QTest rows with a body that fetches
 * them, and every refused input is expected as a thrown json::DecodingError.
 */
#include "core/permissions/PermissionStoreRecords.h"

#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "support/EnumerationRows.h"
#include "support/RecordRows.h"

#include <QtTest>

#include <functional>
#include <limits>

using namespace varrow;

namespace {

// Every fixture is read through this, so each test starts from a fresh QJsonObject it may edit
// freely.
QJsonObject object(const QByteArray& json)
{
    return json::parseObject(json);
}

// Key order and spacing matter: encodingIsByteExact compares the canonical re-encoding of this
// exact text byte for byte. The optional risk key is removed in absentOptionalsAreLeftOut, and its
// only "ask" is the text the bad-capability row rewrites.
const QByteArray capabilityJson =
    R"({"allowedProfiles":["active_security"],"category":"files","confinement":"sandbox",)"
    R"("consentFloor":"ask","consequences":["Reads files"],"delegation":"none",)"
    R"("id":"files.read","kind":"read","resourceKinds":["folder"],"risk":"low",)"
    R"("title":"Read files"})";
// Nested verbatim inside policyJson's rules array, so editing it also changes the policy and
// mutation fixtures. The subpath with a slash checks that slashes are written unescaped.
const QByteArray ruleJson =
    R"({"constraints":{"maxActions":3,"maxRuntimeSeconds":60},"decision":"allow",)"
    R"("resource":{"scope":"folder","subpaths":["src","docs/a"]},"ruleId":"r1",)"
    R"("selector":{"id":"files","kind":"category"}})";
// The text "revision":7 is what integerLimits replaces, and the "05Z" endings of both dates are
// what the fractional-date row rewrites.
const QByteArray policyJson =
    R"({"createdAt":"2026-01-02T03:04:05Z","defaultDecision":"ask","digest":"sha256:ab",)"
    R"("policyId":"p1","revision":7,"rules":[)" +
    ruleJson +
    R"(],"summary":"","title":"Careful","type":"permission-policy","updatedAt":"2026-01-03T03:04:05Z"})";
// Its entry "request" is the text the bad-escalation row swaps for "ask", a decision value that is
// not an escalation entry.
const QByteArray escalationJson = R"({"entry":"request","policyId":"p2"})";
// The fileId key is dropped in one row to show the folder identity cannot do without it.
const QByteArray folderJson =
    R"({"canonicalPath":"/home/u/Work","displayPath":"~/Work","fileId":"123","volumeId":"v-1"})";
const QByteArray defaultBindingJson =
    R"({"defaultPolicyId":"p1","digest":"d","escalations":[)" + escalationJson +
    R"(],"revision":4,"type":"default-binding","updatedAt":"2026-01-02T03:04:05Z"})";
// The escalations list is empty here, and defaultPolicyId is removed in absentOptionalsAreLeftOut
// to show it is optional while escalations stays required.
const QByteArray folderBindingJson =
    R"({"bindingId":"b1","defaultPolicyId":"p2","digest":"d2","escalations":[],"folder":)" +
    folderJson + R"(,"revision":2,"type":"folder-binding","updatedAt":"2026-01-02T03:04:05Z"})";
// Carries every optional member the mutation has, so its byte-exact row covers each nested record
// and every optional key at once.
const QByteArray mutationJson =
    R"({"affectedActiveLeases":["lease-1"],"compilerWarnings":["w"],"defaultBinding":)" +
    defaultBindingJson + R"(,"folderBinding":)" + folderBindingJson + R"(,"policy":)" + policyJson +
    R"(,"removedBindingId":"b0","removedPolicyId":"p0","storeRevision":12,"type":"mutation"})";

// Decodes, checks that the record reads back as itself, and gives the canonical encoding.
using Reencoder = std::function<QByteArray(const QJsonObject&)>;

// Decodes twice, first from the document and then from its own toJson, and on a mismatch returns a
// marker text instead of the encoding, so the caller's single QCOMPARE against the fixture fails
// and shows why.
template <typename T>
Reencoder reencoder()
{
    return [](const QJsonObject& document) {
        const T record = T::fromJson(document);
        if (!(T::fromJson(record.toJson()) == record)) {
            return QByteArray("changed by a round trip");
        }
        return json::canonical(record.toJson());
    };
}

using DateReader = std::function<QDateTime(const QJsonObject&)>;

// Shorthand for the parsed policy fixture, used where a test needs a whole record to copy and
// edit.
PermissionPolicy samplePolicy()
{
    return PermissionPolicy::fromJson(object(policyJson));
}

} // namespace

// Needed so these std::function types can be QTest columns and read back with QFETCH.
Q_DECLARE_METATYPE(Reencoder)
Q_DECLARE_METATYPE(DateReader)

class TestPermissionStoreRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rawValues_data();
    void rawValues();
    void titlesAndOrder();
    void recordKeys_data();
    void recordKeys();
    void encodingIsByteExact_data();
    void encodingIsByteExact();
    void absentOptionalsAreLeftOut();
    void emptyConstraintsDifferFromNone();
    void integerLimits_data();
    void integerLimits();
    void dates_data();
    void dates();
    void oneBadElementSpoilsTheList_data();
    void oneBadElementSpoilsTheList();
    void typeTagsAreKeptNotCompared();
    void equality();
    void identities();
};

// Adds one block of rows per enumeration through the shared support helpers; rawValues checks each
// row.
void TestPermissionStoreRecords::rawValues_data()
{
    test::addRawValueColumns();
    test::addRawValueRows<PermissionDecision>("PermissionDecision");
    test::addRawValueRows<PermissionSelectorKind>("PermissionSelectorKind");
    test::addRawValueRows<PermissionEscalationEntry>("PermissionEscalationEntry");
}

void TestPermissionStoreRecords::rawValues()
{
    test::checkRawValueRow();
}

// Checks the case order given by allCases and the title of each case. Decisions and escalation
// entries are distinct types that share titles: allow and available both read "Always available",
// deny and blocked both read "Never".
void TestPermissionStoreRecords::titlesAndOrder()
{
    const auto decisions = allCases<PermissionDecision>();
    QCOMPARE(decisions.size(), 3u);
    QCOMPARE(decisions[0], PermissionDecision::allow);
    QCOMPARE(decisions[1], PermissionDecision::ask);
    QCOMPARE(decisions[2], PermissionDecision::deny);
    QCOMPARE(title(PermissionDecision::allow), QStringLiteral("Always available"));
    QCOMPARE(title(PermissionDecision::ask), QStringLiteral("Ask first"));
    QCOMPARE(title(PermissionDecision::deny), QStringLiteral("Never"));

    const auto kinds = allCases<PermissionSelectorKind>();
    QCOMPARE(kinds.size(), 4u);
    QCOMPARE(kinds[0], PermissionSelectorKind::all);
    QCOMPARE(kinds[1], PermissionSelectorKind::category);
    QCOMPARE(kinds[2], PermissionSelectorKind::capability);
    QCOMPARE(kinds[3], PermissionSelectorKind::tool);
    QCOMPARE(title(PermissionSelectorKind::all), QStringLiteral("All capabilities"));
    QCOMPARE(title(PermissionSelectorKind::category), QStringLiteral("A category"));
    QCOMPARE(title(PermissionSelectorKind::capability), QStringLiteral("A capability"));
    QCOMPARE(title(PermissionSelectorKind::tool), QStringLiteral("A tool"));

    const auto entries = allCases<PermissionEscalationEntry>();
    QCOMPARE(entries.size(), 3u);
    QCOMPARE(entries[0], PermissionEscalationEntry::available);
    QCOMPARE(entries[1], PermissionEscalationEntry::request);
    QCOMPARE(entries[2], PermissionEscalationEntry::blocked);
    QCOMPARE(title(PermissionEscalationEntry::available), QStringLiteral("Always available"));
    QCOMPARE(title(PermissionEscalationEntry::request), QStringLiteral("Ask first"));
    QCOMPARE(title(PermissionEscalationEntry::blocked), QStringLiteral("Never"));
}

// Each row pairs a sample object with a key list. The lists leave out every member this file shows
// to be optional: risk for the capability, id for the selector, both limits for the constraints
// (so its list is empty), and resource and constraints for the rule.
void TestPermissionStoreRecords::recordKeys_data()
{
    test::addRecordColumns();
    test::addRecordRows("PermissionCapability", test::recordReader<PermissionCapability>(),
                        object(capabilityJson),
                        {"id", "title", "category", "kind", "resourceKinds", "consentFloor",
                         "delegation", "confinement", "allowedProfiles", "consequences"});
    test::addRecordRows("PermissionRuleSelector", test::recordReader<PermissionRuleSelector>(),
                        object(R"({"id":"x","kind":"tool"})"), {"kind"});
    test::addRecordRows("PermissionRuleResource", test::recordReader<PermissionRuleResource>(),
                        object(R"({"scope":"s","subpaths":[]})"), {"scope", "subpaths"});
    test::addRecordRows("PermissionRuleConstraints",
                        test::recordReader<PermissionRuleConstraints>(),
                        object(R"({"maxActions":1,"maxRuntimeSeconds":2})"), {});
    test::addRecordRows("PermissionRule", test::recordReader<PermissionRule>(), object(ruleJson),
                        {"ruleId", "selector", "decision"});
    test::addRecordRows("PermissionPolicy", test::recordReader<PermissionPolicy>(),
                        object(policyJson),
                        {"type", "policyId", "revision", "title", "summary", "defaultDecision",
                         "rules", "createdAt", "updatedAt", "digest"});
    test::addRecordRows("PermissionEscalation", test::recordReader<PermissionEscalation>(),
                        object(escalationJson), {"policyId", "entry"});
    test::addRecordRows("PermissionFolderIdentity", test::recordReader<PermissionFolderIdentity>(),
                        object(folderJson), {"displayPath", "canonicalPath", "volumeId", "fileId"});
    test::addRecordRows(
        "PermissionDefaultBinding", test::recordReader<PermissionDefaultBinding>(),
        object(defaultBindingJson),
        {"type", "revision", "defaultPolicyId", "escalations", "updatedAt", "digest"});
    test::addRecordRows(
        "PermissionFolderBinding", test::recordReader<PermissionFolderBinding>(),
        object(folderBindingJson),
        {"type", "bindingId", "revision", "folder", "escalations", "updatedAt", "digest"});
    // List records are built inline around a fixture, so one element of each nested record is read
    // in place.
    test::addRecordRows("PermissionPolicyList", test::recordReader<PermissionPolicyList>(),
                        object(R"({"enrolledProfile":"active_security","policies":[)" + policyJson +
                               R"(],"storeRevision":3,"type":"policies"})"),
                        {"type", "storeRevision", "enrolledProfile", "policies"});
    test::addRecordRows(
        "PermissionFolderBindingList", test::recordReader<PermissionFolderBindingList>(),
        object(R"({"defaultBinding":)" + defaultBindingJson + R"(,"folderBindings":[)" +
               folderBindingJson + R"(],"storeRevision":3,"type":"bindings"})"),
        {"type", "storeRevision", "defaultBinding", "folderBindings"});
    test::addRecordRows("PermissionCapabilitiesList",
                        test::recordReader<PermissionCapabilitiesList>(),
                        object(R"({"capabilities":[)" + capabilityJson + R"(],"type":"caps"})"),
                        {"type", "capabilities"});
    // Only type, storeRevision and affectedActiveLeases are listed, matching the minimal mutation
    // that absentOptionalsAreLeftOut reads.
    test::addRecordRows("PermissionPolicyMutation", test::recordReader<PermissionPolicyMutation>(),
                        object(mutationJson), {"type", "storeRevision", "affectedActiveLeases"});
}

void TestPermissionStoreRecords::recordKeys()
{
    test::checkRecordRow();
}

// One row per record that nests others or holds optional keys; each reencoder decodes as its own
// record type.
void TestPermissionStoreRecords::encodingIsByteExact_data()
{
    QTest::addColumn<Reencoder>("reencode");
    QTest::addColumn<QByteArray>("json");
    QTest::addRow("capability") << reencoder<PermissionCapability>() << capabilityJson;
    QTest::addRow("rule") << reencoder<PermissionRule>() << ruleJson;
    QTest::addRow("policy") << reencoder<PermissionPolicy>() << policyJson;
    QTest::addRow("default binding") << reencoder<PermissionDefaultBinding>() << defaultBindingJson;
    QTest::addRow("folder binding") << reencoder<PermissionFolderBinding>() << folderBindingJson;
    QTest::addRow("mutation") << reencoder<PermissionPolicyMutation>() << mutationJson;
}

// Every record reads back as itself and writes the runner's keys, sorted, with unescaped slashes:
// what the app sends back is the runner's own text.
void TestPermissionStoreRecords::encodingIsByteExact()
{
    QFETCH(Reencoder, reencode);
    QFETCH(QByteArray, json);
    // Passes only if the round trip keeps the record and the canonical writer gives back the
    // fixture's exact bytes, key order included.
    QCOMPARE(reencode(object(json)), json);
}

void TestPermissionStoreRecords::absentOptionalsAreLeftOut()
{
    // Missing and null read alike, and neither is written.
    QJsonObject withoutRisk = object(capabilityJson);
    withoutRisk.remove(QStringLiteral("risk"));
    QJsonObject nullRisk = withoutRisk;
    nullRisk.insert(QStringLiteral("risk"), QJsonValue::Null);
    // Both copies lack a usable risk: one has no key, the other holds JSON null.
    const auto absent = PermissionCapability::fromJson(withoutRisk);
    const auto null = PermissionCapability::fromJson(nullRisk);
    QVERIFY(!absent.risk);
    QCOMPARE(absent, null);
    QVERIFY(!absent.toJson().contains(QStringLiteral("risk")));
    QVERIFY(!null.toJson().contains(QStringLiteral("risk")));

    // A selector of kind all needs no id, and writing it adds none.
    const auto all = PermissionRuleSelector::fromJson(object(R"({"kind":"all"})"));
    QVERIFY(!all.id);
    QCOMPARE(json::canonical(all.toJson()), QByteArray(R"({"kind":"all"})"));

    // A rule with neither resource nor constraints is written back with just its three required
    // keys.
    const auto bare = PermissionRule::fromJson(
        object(R"({"decision":"deny","ruleId":"r","selector":{"kind":"all"}})"));
    QVERIFY(!bare.resource);
    QVERIFY(!bare.constraints);
    QCOMPARE(json::canonical(bare.toJson()),
             QByteArray(R"({"decision":"deny","ruleId":"r","selector":{"kind":"all"}})"));

    // A folder without its own policy inherits the default one; its escalations stay required.
    QJsonObject inheriting = object(folderBindingJson);
    inheriting.remove(QStringLiteral("defaultPolicyId"));
    const auto binding = PermissionFolderBinding::fromJson(inheriting);
    QVERIFY(!binding.defaultPolicyId);
    QVERIFY(binding.escalations.isEmpty());
    QVERIFY(!binding.toJson().contains(QStringLiteral("defaultPolicyId")));

    // The smallest mutation that reads: every optional member absent, but affectedActiveLeases
    // present even when empty.
    const auto minimal = PermissionPolicyMutation::fromJson(
        object(R"({"affectedActiveLeases":[],"storeRevision":1,"type":"t"})"));
    QVERIFY(!minimal.policy && !minimal.folderBinding && !minimal.defaultBinding);
    QVERIFY(!minimal.removedPolicyId && !minimal.removedBindingId && !minimal.compilerWarnings);
    QVERIFY(minimal.affectedActiveLeases.isEmpty());
    QCOMPARE(json::canonical(minimal.toJson()),
             QByteArray(R"({"affectedActiveLeases":[],"storeRevision":1,"type":"t"})"));
    // An empty warning list is present, not absent.
    const auto emptyWarnings = PermissionPolicyMutation::fromJson(object(
        R"({"affectedActiveLeases":[],"compilerWarnings":[],"storeRevision":1,"type":"t"})"));
    // An empty compilerWarnings list reads as a present, empty list, and that alone makes the
    // record unequal to the minimal one.
    QCOMPARE(emptyWarnings.compilerWarnings, std::optional(QList<QString>()));
    QVERIFY(!(emptyWarnings == minimal));
    // Dropping affectedActiveLeases is refused, unlike dropping compilerWarnings.
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, PermissionPolicyMutation::fromJson(
                                                      object(R"({"storeRevision":1,"type":"t"})")));
}

// An empty constraints object is kept as present with both limits absent, compares unequal to a
// rule without constraints and is written back as {}.
void TestPermissionStoreRecords::emptyConstraintsDifferFromNone()
{
    const auto withEmpty = PermissionRule::fromJson(
        object(R"({"constraints":{},"decision":"ask","ruleId":"r","selector":{"kind":"all"}})"));
    const auto without = PermissionRule::fromJson(
        object(R"({"decision":"ask","ruleId":"r","selector":{"kind":"all"}})"));
    QVERIFY(withEmpty.constraints);
    QVERIFY(!withEmpty.constraints->maxActions);
    QVERIFY(!withEmpty.constraints->maxRuntimeSeconds);
    QVERIFY(!without.constraints);
    QVERIFY(!(withEmpty == without));
    QCOMPARE(json::canonical(withEmpty.toJson()),
             QByteArray(
                 R"({"constraints":{},"decision":"ask","ruleId":"r","selector":{"kind":"all"}})"));
    // A default-built constraints record has both limits absent, so it writes as an empty object.
    QCOMPARE(json::canonical(PermissionRuleConstraints{}.toJson()), QByteArray("{}"));
    // Null constraints read as absent.
    const auto nullConstraints = PermissionRule::fromJson(
        object(R"({"constraints":null,"decision":"ask","ruleId":"r","selector":{"kind":"all"}})"));
    QCOMPARE(nullConstraints, without);
}

// Each number is tried as both constraint limits, as a policy revision and as a mutation
// storeRevision.
void TestPermissionStoreRecords::integerLimits_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<qint64>("value");
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << true
                               << std::numeric_limits<qint64>::max();
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << true
                               << std::numeric_limits<qint64>::min();
    // 9007199254740993 cannot be held exactly in a double, so reading it back unchanged shows the
    // reader keeps the exact integer.
    QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << true
                              << qint64(9007199254740993LL);
    QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
    // One past int64 max and 2^64 do not fit a qint64 and must be refused rather than clamped or
    // wrapped.
    QTest::newRow("beyond int64 max") << QByteArray("9223372036854775808") << false << qint64(0);
    QTest::newRow("2^64") << QByteArray("18446744073709551616") << false << qint64(0);
    // Qt's parser folds -2^63 - 1 into -2^63; the next double below is refused.
    QTest::newRow("beyond int64 min") << QByteArray("-9223372036854777856") << false << qint64(0);
    // A fraction and a quoted number are refused even though each names a value that fits.
    QTest::newRow("fraction") << QByteArray("1.5") << false << qint64(0);
    QTest::newRow("text") << QByteArray("\"1\"") << false << qint64(0);
}

// Revisions and limits are the runner's 64-bit integers: read and written back exactly, refused
// when they do not fit.
void TestPermissionStoreRecords::integerLimits()
{
    QFETCH(QByteArray, number);
    QFETCH(bool, readable);
    QFETCH(qint64, value);

    // Keys are written sorted so the canonical output can be compared with this very text.
    const QByteArray constraints =
        R"({"maxActions":)" + number + R"(,"maxRuntimeSeconds":)" + number + "}";
    // Only the policy's own revision is swapped; the nested rule's limits stay as in the fixture.
    const QByteArray policy =
        QByteArray(policyJson).replace(R"("revision":7)", "\"revision\":" + number);
    const QByteArray mutation =
        R"({"affectedActiveLeases":[],"storeRevision":)" + number + R"(,"type":"t"})";
    // An unfit number must make all three decoders throw; the value column is unused here.
    if (!readable) {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                                 PermissionRuleConstraints::fromJson(object(constraints)));
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, PermissionPolicy::fromJson(object(policy)));
        QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                                 PermissionPolicyMutation::fromJson(object(mutation)));
        return;
    }
    const auto limits = PermissionRuleConstraints::fromJson(object(constraints));
    QCOMPARE(limits.maxActions, std::optional(value));
    QCOMPARE(limits.maxRuntimeSeconds, std::optional(value));
    // Writing back must give the same digits, so int64 min comes out as -9223372036854775808, not
    // in exponent form.
    QCOMPARE(json::canonical(limits.toJson()), constraints);

    const auto read = PermissionPolicy::fromJson(object(policy));
    QCOMPARE(read.revision, value);
    QCOMPARE(json::canonical(read.toJson()), policy);

    const auto written = PermissionPolicyMutation::fromJson(object(mutation));
    QCOMPARE(written.storeRevision, value);
    QCOMPARE(json::canonical(written.toJson()), mutation);
}

// Builds the cross product of four date fields and six texts, 24 rows, each naming the field's
// reader, its fixture, its key and whether the text is accepted.
void TestPermissionStoreRecords::dates_data()
{
    QTest::addColumn<DateReader>("reader");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    const DateReader policyCreated = [](const QJsonObject& o) {
        return PermissionPolicy::fromJson(o).createdAt;
    };
    const DateReader policyUpdated = [](const QJsonObject& o) {
        return PermissionPolicy::fromJson(o).updatedAt;
    };
    const DateReader defaultUpdated = [](const QJsonObject& o) {
        return PermissionDefaultBinding::fromJson(o).updatedAt;
    };
    const DateReader folderUpdated = [](const QJsonObject& o) {
        return PermissionFolderBinding::fromJson(o).updatedAt;
    };
    // Each reader decodes the whole record and returns one date, so a refused date surfaces as the
    // record's DecodingError.
    const struct {
        const char* name;
        DateReader reader;
        QByteArray document;
        const char* key;
    } fields[] = {
        {"policy createdAt", policyCreated, policyJson, "createdAt"},
        {"policy updatedAt", policyUpdated, policyJson, "updatedAt"},
        {"default binding updatedAt", defaultUpdated, defaultBindingJson, "updatedAt"},
        {"folder binding updatedAt", folderUpdated, folderBindingJson, "updatedAt"},
    };
    // Only whole seconds with a zone are accepted. The offset row is the same instant two hours
    // ahead of UTC, while the .000 row is refused despite adding no time, so it is the form that
    // is checked, not the value.
    const struct {
        const char* name;
        const char* text;
        bool readable;
    } texts[] = {
        {"whole seconds", "2026-01-02T03:04:05Z", true},
        {"numeric offset", "2026-01-02T05:04:05+02:00", true},
        {"milliseconds", "2026-01-02T03:04:05.000Z", false},
        {"one fractional digit", "2026-01-02T03:04:05.5Z", false},
        {"no zone", "2026-01-02T03:04:05", false},
        {"date only", "2026-01-02", false},
    };
    for (const auto& field : fields) {
        for (const auto& text : texts) {
            QTest::addRow("%s %s", field.name, text.name)
                << field.reader << field.document << QString::fromLatin1(field.key)
                << QString::fromLatin1(text.text) << text.readable;
        }
    }
}

// Dates in whole seconds only, compared by instant, written back in UTC.
void TestPermissionStoreRecords::dates()
{
    QFETCH(DateReader, reader);
    QFETCH(QByteArray, document);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, readable);
    // insert overwrites the field's existing date, leaving the rest of the fixture valid so only
    // the date can cause a failure.
    QJsonObject changed = object(document);
    changed.insert(key, text);
    if (!readable) {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, reader(changed));
        return;
    }
    // Both accepted texts read to one UTC instant, and formatting gives the Z form whichever
    // offset was read.
    const QDateTime read = reader(changed);
    QCOMPARE(read, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QCOMPARE(iso8601::formatWholeSeconds(read), QStringLiteral("2026-01-02T03:04:05Z"));
}

// Each list holds a valid element beside one bad one, or a single element that is not an object,
// and the whole list must be refused rather than the bad element skipped.
void TestPermissionStoreRecords::oneBadElementSpoilsTheList_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("list");
    // The capability fixture's only "ask" is its consent floor, so this changes just the case of
    // that value.
    const QByteArray badCapability = QByteArray(capabilityJson).replace("\"ask\"", "\"Ask\"");
    QTest::newRow("consent floor of another case")
        << R"({"capabilities":[)" + capabilityJson + "," + badCapability + R"(],"type":"c"})"
        << "capabilities";
    // replace rewrites every "05Z", so both dates of the second policy become fractional.
    const QByteArray fractional = QByteArray(policyJson).replace("05Z", "05.250Z");
    QTest::newRow("fractional policy date")
        << R"({"enrolledProfile":"e","policies":[)" + policyJson + "," + fractional +
               R"(],"storeRevision":1,"type":"p"})"
        << "policies";
    const QByteArray badEntry = QByteArray(defaultBindingJson).replace("\"request\"", "\"ask\"");
    QTest::newRow("escalation entry outside its values")
        << R"({"defaultBinding":)" + badEntry +
               R"(,"folderBindings":[],"storeRevision":1,"type":"b"})"
        << "bindings";
    // The folder object is edited separately and put back, since a QJsonObject value read out is a
    // copy; json::canonical then turns it back into bytes for the list text.
    QJsonObject withoutFileId = object(folderBindingJson);
    QJsonObject folder = withoutFileId.value(QStringLiteral("folder")).toObject();
    folder.remove(QStringLiteral("fileId"));
    withoutFileId.insert(QStringLiteral("folder"), folder);
    QTest::newRow("folder identity without fileId")
        << R"({"defaultBinding":)" + defaultBindingJson + R"(,"folderBindings":[)" +
               folderBindingJson + "," + json::canonical(withoutFileId) +
               R"(],"storeRevision":1,"type":"b"})"
        << "bindings";
    QTest::newRow("null element") << QByteArray(R"({"capabilities":[null],"type":"c"})")
                                  << "capabilities";
    QTest::newRow("text element") << QByteArray(R"({"capabilities":["x"],"type":"c"})")
                                  << "capabilities";
}

void TestPermissionStoreRecords::oneBadElementSpoilsTheList()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, list);
    const QJsonObject document = object(json);
    // The list column picks the list decoder; "bindings" falls through to the folder-binding list.
    if (list == QLatin1String("capabilities")) {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                                 PermissionCapabilitiesList::fromJson(document));
    } else if (list == QLatin1String("policies")) {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, PermissionPolicyList::fromJson(document));
    } else {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                                 PermissionFolderBindingList::fromJson(document));
    }
}

// Any type text is read and kept as given, including an empty string and one with spaces and a
// newline; fromJson refuses none of them.
void TestPermissionStoreRecords::typeTagsAreKeptNotCompared()
{
    for (const QString& tag :
         {QString(), QStringLiteral("anything"), QStringLiteral(" Policy\n")}) {
        QJsonObject document = object(policyJson);
        document.insert(QStringLiteral("type"), tag);
        QCOMPARE(PermissionPolicy::fromJson(document).type, tag);
        const auto list = PermissionPolicyMutation::fromJson(QJsonObject{
            {"type", tag}, {"storeRevision", 1}, {"affectedActiveLeases", QJsonArray()}});
        QCOMPARE(list.type, tag);
    }
}

void TestPermissionStoreRecords::equality()
{
    const PermissionPolicy policy = samplePolicy();
    PermissionPolicy other = policy;
    QCOMPARE(other, policy);
    // A change deep inside a nested rule is enough to make the policies unequal.
    other.rules[0].decision = PermissionDecision::deny;
    QVERIFY(!(other == policy));

    // Dates compare by instant.
    other = policy;
    // Same instant shown at a +7200 second offset, so the policies still compare equal.
    other.updatedAt = policy.updatedAt.toOffsetFromUtc(7200);
    QCOMPARE(other, policy);

    // Text by value: canonically equivalent but different text is different.
    other = policy;
    // The precomposed and decomposed spellings look the same but differ in code points, and the
    // records compare unequal.
    other.title = QStringLiteral("Caf\u00e9");
    PermissionPolicy decomposed = policy;
    decomposed.title = QStringLiteral("Cafe\u0301");
    QVERIFY(!(other == decomposed));

    using Kind = PermissionSelectorKind;
    // Selectors compare kind and id together, and an empty id differs from an absent one.
    QCOMPARE((PermissionRuleSelector{Kind::capability, QStringLiteral("a")}),
             (PermissionRuleSelector{Kind::capability, QStringLiteral("a")}));
    QVERIFY(!(PermissionRuleSelector{Kind::capability, QStringLiteral("a")} ==
              PermissionRuleSelector{Kind::capability, QStringLiteral("b")}));
    QVERIFY(!(PermissionRuleSelector{Kind::capability, QStringLiteral("a")} ==
              PermissionRuleSelector{Kind::capability}));
    QVERIFY(!(PermissionRuleSelector{Kind::all, QString()} == PermissionRuleSelector{Kind::all}));
    QVERIFY(!(PermissionRuleSelector{Kind::tool, QStringLiteral("a")} ==
              PermissionRuleSelector{Kind::capability, QStringLiteral("a")}));

    // The default-access panel's edited copy: every stored field, another policy.
    const auto stored = PermissionDefaultBinding::fromJson(object(defaultBindingJson));
    // Copies every stored field but the policy id, so only that change separates the two records.
    const PermissionDefaultBinding edited{stored.type,          stored.revision,
                                          QStringLiteral("p9"), stored.escalations,
                                          stored.updatedAt,     stored.digest};
    QCOMPARE(edited.revision, 4);
    QVERIFY(!(edited == stored));

    // Order of a list matters.
    auto reordered = PermissionFolderBinding::fromJson(object(folderBindingJson));
    // Two escalations are set so their order can be swapped; the same elements in another order
    // compare unequal.
    reordered.escalations = {{QStringLiteral("a"), PermissionEscalationEntry::available},
                             {QStringLiteral("b"), PermissionEscalationEntry::blocked}};
    auto swapped = reordered;
    std::swap(swapped.escalations[0], swapped.escalations[1]);
    QVERIFY(!(reordered == swapped));
}

// Each id() returns the record's own identifier key: ruleId, policyId and bindingId; an
// escalation's id is the policy it names, and the capability keeps a plain id field.
void TestPermissionStoreRecords::identities()
{
    QCOMPARE(PermissionCapability::fromJson(object(capabilityJson)).id,
             QStringLiteral("files.read"));
    QCOMPARE(PermissionRule::fromJson(object(ruleJson)).id(), QStringLiteral("r1"));
    QCOMPARE(samplePolicy().id(), QStringLiteral("p1"));
    QCOMPARE(PermissionEscalation::fromJson(object(escalationJson)).id(), QStringLiteral("p2"));
    QCOMPARE(PermissionFolderBinding::fromJson(object(folderBindingJson)).id(),
             QStringLiteral("b1"));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestPermissionStoreRecords)
#include "tst_permissionstorerecords.moc"
