/*
 * Tests the JSON form of the permission-policy draft and evaluation records: drafts are encoded
 * with toJson and compared in canonical form, and evaluation replies are decoded with fromJson,
 * re-encoded and compared byte for byte. The shared RecordRows helpers run the same checks for
 * each record type from a sample object and a list of keys. Refusal rows edit one detail of a
 * valid evaluation and expect json::DecodingError. The last tests pin down how matched rules,
 * policy references and binding references form their id strings.
 */
#include "core/permissions/PermissionPolicyDrafts.h"
#include "core/permissions/PermissionPolicyEvaluation.h"

#include "base/Json.h"
#include "base/JsonWriter.h"
#include "support/RecordRows.h"

#include <QtTest>

#include <limits>

using namespace varrow;

namespace {

// Parses literal JSON text into an object for the fromJson calls and the record rows.
QJsonObject object(const QByteArray& json)
{
    return json::parseObject(json);
}

const QByteArray folderJson =
    R"({"canonicalPath":"/home/u/Work","displayPath":"~/Work","fileId":"123","volumeId":"v-1"})";
const QByteArray operationJson =
    R"({"capabilityIds":["files.read","files.write"],"posturePolicyId":"posture",)"
    R"("resources":[{"kind":"folder","path":"/home/u/Work"}],"toolId":"tool-1","type":"op"})";
const QByteArray matchedRuleJson =
    R"({"capabilityId":"files.read","decision":"allow","policyId":"p1","resource":)" + folderJson +
    R"(,"ruleId":"r1"})";
// The binding revision is the largest qint64, and evaluationJson below has the smallest one as its
// storeRevision, so the round trip covers both ends of the 64-bit range.
const QByteArray bindingReferenceJson = R"({"bindingId":"b1","digest":"d","folder":)" + folderJson +
                                        R"(,"revision":9223372036854775807,"type":"folder"})";
// Holds one folder binding and one default binding without a folder, so decoding is checked both
// with the optional folder present and with it absent.
const QByteArray evaluationJson =
    R"({"bindings":[)" + bindingReferenceJson +
    R"(,{"bindingId":"default","digest":"d0","revision":1,"type":"default"}],)"
    R"("decision":"ask","hardRequirements":[],"matchedRules":[)" +
    matchedRuleJson + R"(],"operation":)" + operationJson +
    R"(,"operationDigest":"sha256:op","policies":[{"digest":"pd","policyId":"p1","revision":3}],)"
    R"("reason":"A rule asks first.","requiredPosture":"interactive","storeRevision":-9223372036854775808,)"
    R"("type":"evaluation"})";

// Builds an escalation from a C string, keeping the draft rows short.
PermissionEscalation escalation(const char* policyId, PermissionEscalationEntry entry)
{
    return {QString::fromUtf8(policyId), entry};
}

} // namespace

class TestPermissionPolicyDrafts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void draftEncoding_data();
    void draftEncoding();
    void recordKeys_data();
    void recordKeys();
    void evaluationRoundTrip();
    void evaluationRefusals_data();
    void evaluationRefusals();
    void matchedRuleIdentity_data();
    void matchedRuleIdentity();
    void referenceIdentities();
};

void TestPermissionPolicyDrafts::draftEncoding_data()
{
    // Each row encodes a record with toJson when the row is built; the test then compares its
    // canonical text with the expected bytes.
    QTest::addColumn<QJsonObject>("encoded");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("folder-binding draft, new, inheriting")
        << PermissionFolderBindingDraft{std::nullopt,
                                        {QStringLiteral("/home/u/My Work")},
                                        std::nullopt,
                                        {}}
               .toJson()
        << QByteArray(R"({"escalations":[],"folder":{"path":"/home/u/My Work"}})");
    QTest::newRow("folder-binding draft, all four keys")
        << PermissionFolderBindingDraft{QStringLiteral("b1"),
                                        {QStringLiteral("/tmp/x")},
                                        QStringLiteral("p1"),
                                        {escalation("p2", PermissionEscalationEntry::blocked)}}
               .toJson()
        << QByteArray(R"({"bindingId":"b1","defaultPolicyId":"p1",)"
                      R"("escalations":[{"entry":"blocked","policyId":"p2"}],)"
                      R"("folder":{"path":"/tmp/x"}})");
    QTest::newRow("policy draft, empty summary, no rules")
        << PermissionPolicyDraft{QStringLiteral("p1"),
                                 QStringLiteral("Open"),
                                 QString(),
                                 PermissionDecision::allow,
                                 {}}
               .toJson()
        << QByteArray(R"({"defaultDecision":"allow","policyId":"p1","rules":[],"summary":"",)"
                      R"("title":"Open"})");
    // A rule built without resource and without constraints writes neither key, whereas
    // PermissionRuleConstraints{} in other rows still writes "constraints":{}.
    QTest::newRow("policy draft, rule of kind all")
        << PermissionPolicyDraft{QStringLiteral("p1"),
                                 QStringLiteral("T"),
                                 QStringLiteral("S"),
                                 PermissionDecision::deny,
                                 {PermissionRule{QStringLiteral("r1"),
                                                 {PermissionSelectorKind::all},
                                                 PermissionDecision::ask}}}
               .toJson()
        << QByteArray(R"({"defaultDecision":"deny","policyId":"p1","rules":[)"
                      R"({"decision":"ask","ruleId":"r1","selector":{"kind":"all"}}],)"
                      R"("summary":"S","title":"T"})");
    // Rules keep the order given, "z" before "a": canonical form sorts keys within objects, not
    // elements of arrays. The unset second constraint is left out, and "p/1" goes into the body
    // unencoded, since encoding applies only to path segments.
    QTest::newRow("policy draft, rules in order with resource and constraints")
        << PermissionPolicyDraft{QStringLiteral("p/1"),
                                 QStringLiteral("T"),
                                 QStringLiteral("S"),
                                 PermissionDecision::ask,
                                 {PermissionRule{
                                      QStringLiteral("z"),
                                      {PermissionSelectorKind::tool, QStringLiteral("t")},
                                      PermissionDecision::allow,
                                      PermissionRuleResource{QStringLiteral("folder"),
                                                             {QStringLiteral("a/b")}},
                                      PermissionRuleConstraints{5, std::nullopt}},
                                  PermissionRule{
                                      QStringLiteral("a"),
                                      {PermissionSelectorKind::category, QStringLiteral("c")},
                                      PermissionDecision::deny,
                                      std::nullopt,
                                      PermissionRuleConstraints{}}}}
               .toJson()
        << QByteArray(
               R"({"defaultDecision":"ask","policyId":"p/1","rules":[)"
               R"({"constraints":{"maxActions":5},"decision":"allow","resource":{"scope":"folder",)"
               R"("subpaths":["a/b"]},"ruleId":"z","selector":{"id":"t","kind":"tool"}},)"
               R"({"constraints":{},"decision":"deny","ruleId":"a","selector":{"id":"c",)"
               R"("kind":"category"}}],"summary":"S","title":"T"})");
    // Escalations keep their order, and each entry value is written in lower case.
    QTest::newRow("default-binding draft")
        << PermissionDefaultBindingDraft{42,
                                         QStringLiteral("p1"),
                                         {escalation("a", PermissionEscalationEntry::available),
                                          escalation("r", PermissionEscalationEntry::request),
                                          escalation("b", PermissionEscalationEntry::blocked)}}
               .toJson()
        << QByteArray(R"({"defaultPolicyId":"p1","escalations":[)"
                      R"({"entry":"available","policyId":"a"},{"entry":"request","policyId":"r"},)"
                      R"({"entry":"blocked","policyId":"b"}],"expectedRevision":42})");
    // capabilityIds and resources are written even when empty, while unset optional members write
    // no key.
    QTest::newRow("operation with capabilities only")
        << PermissionPolicyOperation{std::nullopt,
                                     {QStringLiteral("c1")},
                                     std::nullopt,
                                     std::nullopt,
                                     {}}
               .toJson()
        << QByteArray(R"({"capabilityIds":["c1"],"resources":[]})");
    QTest::newRow("empty operation") << PermissionPolicyOperation{}.toJson()
                                     << QByteArray(R"({"capabilityIds":[],"resources":[]})");
}

void TestPermissionPolicyDrafts::draftEncoding()
{
    QFETCH(QJsonObject, encoded);
    QFETCH(QByteArray, expected);
    QCOMPARE(json::canonical(encoded), expected);
}

void TestPermissionPolicyDrafts::recordKeys_data()
{
    // The key lists name the keys these records always write; optional keys such as bindingId,
    // defaultPolicyId, toolId, resource, folder and requiredPosture are left out of them.
    test::addRecordColumns();
    test::addRecordRows("PermissionPolicyDraft", test::recordReader<PermissionPolicyDraft>(),
                        object(R"({"defaultDecision":"ask","policyId":"p","rules":[],)"
                               R"("summary":"","title":"t"})"),
                        {"policyId", "title", "summary", "defaultDecision", "rules"});
    test::addRecordRows("PermissionDefaultBindingDraft",
                        test::recordReader<PermissionDefaultBindingDraft>(),
                        object(R"({"defaultPolicyId":"p","escalations":[],"expectedRevision":1})"),
                        {"expectedRevision", "defaultPolicyId", "escalations"});
    test::addRecordRows("PermissionFolderDraft", test::recordReader<PermissionFolderDraft>(),
                        object(R"({"path":"/x"})"), {"path"});
    test::addRecordRows("PermissionFolderBindingDraft",
                        test::recordReader<PermissionFolderBindingDraft>(),
                        object(R"({"bindingId":"b","defaultPolicyId":"p","escalations":[],)"
                               R"("folder":{"path":"/x"}})"),
                        {"folder", "escalations"});
    test::addRecordRows("PermissionPolicyOperationResource",
                        test::recordReader<PermissionPolicyOperationResource>(),
                        object(R"({"kind":"file","path":"/x"})"), {"kind", "path"});
    test::addRecordRows("PermissionPolicyOperation",
                        test::recordReader<PermissionPolicyOperation>(), object(operationJson),
                        {"capabilityIds", "resources"});
    test::addRecordRows("PermissionPolicyReference",
                        test::recordReader<PermissionPolicyReference>(),
                        object(R"({"digest":"d","policyId":"p","revision":3})"),
                        {"policyId", "revision", "digest"});
    test::addRecordRows("PermissionBindingReference",
                        test::recordReader<PermissionBindingReference>(),
                        object(bindingReferenceJson), {"bindingId", "type", "revision", "digest"});
    test::addRecordRows("PermissionMatchedRule", test::recordReader<PermissionMatchedRule>(),
                        object(matchedRuleJson),
                        {"ruleId", "capabilityId", "decision", "policyId"});
    test::addRecordRows("PermissionPolicyEvaluation",
                        test::recordReader<PermissionPolicyEvaluation>(), object(evaluationJson),
                        {"type", "decision", "reason", "storeRevision", "operationDigest",
                         "operation", "policies", "bindings", "matchedRules", "hardRequirements"});
}

void TestPermissionPolicyDrafts::recordKeys()
{
    test::checkRecordRow();
}

void TestPermissionPolicyDrafts::evaluationRoundTrip()
{
    // Decodes the full sample, then checks the extremes of the revision range, the optional
    // members and that re-encoding restores the input text exactly.
    const auto evaluation = PermissionPolicyEvaluation::fromJson(object(evaluationJson));
    QCOMPARE(evaluation.decision, PermissionDecision::ask);
    QCOMPARE(evaluation.storeRevision, std::numeric_limits<qint64>::min());
    QCOMPARE(evaluation.bindings[0].revision, std::numeric_limits<qint64>::max());
    QVERIFY(evaluation.bindings[0].folder);
    // The second binding reference is the default binding, whose JSON has no folder key.
    QVERIFY(!evaluation.bindings[1].folder);
    QCOMPARE(evaluation.operation.capabilityIds,
             (QList<QString>{QStringLiteral("files.read"), QStringLiteral("files.write")}));
    QCOMPARE(evaluation.requiredPosture, std::optional(QStringLiteral("interactive")));
    QVERIFY(evaluation.hardRequirements.isEmpty());
    QCOMPARE(json::canonical(evaluation.toJson()), evaluationJson);
    // A second decode of the re-encoded record must compare equal, so equality and encoding agree
    // on every field.
    QCOMPARE(PermissionPolicyEvaluation::fromJson(evaluation.toJson()), evaluation);

    QJsonObject withoutPosture = object(evaluationJson);
    withoutPosture.remove(QStringLiteral("requiredPosture"));
    const auto unposed = PermissionPolicyEvaluation::fromJson(withoutPosture);
    // requiredPosture is optional: when absent it decodes to nullopt and is not written back.
    QVERIFY(!unposed.requiredPosture);
    QVERIFY(!unposed.toJson().contains(QStringLiteral("requiredPosture")));
    // Equality takes requiredPosture into account, so the two otherwise identical evaluations
    // differ.
    QVERIFY(!(unposed == evaluation));

    // Drafts read back from their own encoding.
    const PermissionFolderBindingDraft draft{
        std::nullopt, {QStringLiteral("/a")}, QStringLiteral("p"), {}};
    // This draft has no bindingId, so reading it back also checks that an absent optional key
    // stays nullopt.
    QCOMPARE(PermissionFolderBindingDraft::fromJson(draft.toJson()), draft);
}

void TestPermissionPolicyDrafts::evaluationRefusals_data()
{
    QTest::addColumn<QByteArray>("json");
    // Each row is the valid evaluation with one substring replaced, so exactly one detail makes it
    // invalid.
    const auto changed = [](const char* from, const char* to) {
        return QByteArray(evaluationJson).replace(from, to);
    };
    // Decision values are matched case-sensitively.
    QTest::newRow("decision of another case")
        << changed(R"("decision":"ask")", R"("decision":"Ask")");
    QTest::newRow("decision outside its values")
        << changed(R"("decision":"ask")", R"("decision":"maybe")");
    // In evaluationJson "decision":"allow" occurs only inside the matched rule, so this row
    // changes that rule's decision alone.
    QTest::newRow("matched rule decision outside its values")
        << changed(R"("decision":"allow")", R"("decision":"permit")");
    QTest::newRow("without hardRequirements") << changed(R"("hardRequirements":[],)", "");
    // An empty array is accepted but a missing key or null is refused, so hardRequirements must
    // always be present as an array.
    QTest::newRow("null hardRequirements")
        << changed(R"("hardRequirements":[])", R"("hardRequirements":null)");
    QTest::newRow("echoed operation with a numeric toolId")
        << changed(R"("toolId":"tool-1")", R"("toolId":1)");
    // The operation echoed in the evaluation is held to the same required keys as one being sent.
    QTest::newRow("echoed operation without resources")
        << changed(R"(,"resources":[{"kind":"folder","path":"/home/u/Work"}])", "");
    QTest::newRow("binding reference folder without fileId") << changed(R"(,"fileId":"123")", "");
    QTest::newRow("policy reference with a fractional revision")
        << changed(R"("revision":3)", R"("revision":3.5)");
    // The replacement lies below the smallest qint64, and decoding must refuse it.
    QTest::newRow("store revision beyond 64 bits")
        << changed("-9223372036854775808", "-9223372036854777856");
}

void TestPermissionPolicyDrafts::evaluationRefusals()
{
    QFETCH(QByteArray, json);
    // Ensures the replacement changed something; a source text that no longer occurs would leave a
    // valid JSON that this test would wrongly expect to be refused.
    QVERIFY(json != evaluationJson);
    QVERIFY_THROWS_EXCEPTION(json::DecodingError,
                             PermissionPolicyEvaluation::fromJson(object(json)));
}

void TestPermissionPolicyDrafts::matchedRuleIdentity_data()
{
    QTest::addColumn<QString>("policyId");
    QTest::addColumn<QString>("ruleId");
    QTest::addColumn<QString>("capabilityId");
    QTest::addColumn<QString>("identity");
    // The identity is policyId, ruleId and capabilityId joined by single colons; with "p:", ":r:"
    // and ":c" that gives p: + : + :r: + : + :c, which is "p:::r:::c".
    QTest::newRow("plain") << "p"
                           << "r"
                           << "c"
                           << "p:r:c";
    QTest::newRow("colon in the policy id") << "a:b"
                                            << "r"
                                            << "c"
                                            << "a:b:r:c";
    QTest::newRow("colons in every part") << "p:"
                                          << ":r:"
                                          << ":c"
                                          << "p:::r:::c";
    // Three empty parts still give their two separators.
    QTest::newRow("empty parts") << ""
                                 << ""
                                 << ""
                                 << "::";
}

// Joined without escaping: different parts can give the same identity, and decision and resource
// take no part.
void TestPermissionPolicyDrafts::matchedRuleIdentity()
{
    QFETCH(QString, policyId);
    QFETCH(QString, ruleId);
    QFETCH(QString, capabilityId);
    QFETCH(QString, identity);
    // Positional order is ruleId, capabilityId, decision, policyId, resource, which differs from
    // the order of the parts in the identity.
    PermissionMatchedRule rule{ruleId, capabilityId, PermissionDecision::allow, policyId,
                               std::nullopt};
    QCOMPARE(rule.id(), identity);
    PermissionMatchedRule other = rule;
    other.decision = PermissionDecision::deny;
    other.resource = PermissionFolderIdentity::fromJson(object(folderJson));
    // Changing decision and resource leaves the identity as it was.
    QCOMPARE(other.id(), identity);
    // Equality still compares decision and resource, so two rules can share an id and yet differ.
    QVERIFY(!(other == rule));
}

void TestPermissionPolicyDrafts::referenceIdentities()
{
    const auto evaluation = PermissionPolicyEvaluation::fromJson(object(evaluationJson));
    // A policy reference's id is its policyId alone, and a binding reference's id is its
    // bindingId, here "default".
    QCOMPARE(evaluation.policies[0].id(), QStringLiteral("p1"));
    QCOMPARE(evaluation.bindings[1].id(), QStringLiteral("default"));
    // The same rule matched for two capabilities: two identities.
    PermissionMatchedRule second = evaluation.matchedRules[0];
    second.capabilityId = QStringLiteral("files.write");
    // The capability is part of the identity, so one rule matched for two capabilities yields two
    // ids.
    QCOMPARE(evaluation.matchedRules[0].id(), QStringLiteral("p1:r1:files.read"));
    QCOMPARE(second.id(), QStringLiteral("p1:r1:files.write"));
    // "a:b" + "c" and "a" + "b:c" collide by design.
    const PermissionMatchedRule left{QStringLiteral("c"), QStringLiteral("d"),
                                     PermissionDecision::ask, QStringLiteral("a:b"), std::nullopt};
    const PermissionMatchedRule right{QStringLiteral("b:c"), QStringLiteral("d"),
                                      PermissionDecision::ask, QStringLiteral("a"), std::nullopt};
    // "a:b" + "c" and "a" + "b:c" both join to "a:b:c:d", so ids can collide when a part contains
    // a colon.
    QCOMPARE(left.id(), right.id());
}

QTEST_GUILESS_MAIN(TestPermissionPolicyDrafts)
#include "tst_permissionpolicydrafts.moc"
