/*
 * Checks ExecutionPolicy: the exact normalized JSON of a preset, each preset's fields, the custom
 * copy made from any preset, path rule identifiers, titles, the ordered validation rules and
 * strict JSON decoding. Validation reports the first failing group in a fixed order: contract,
 * identifier, title and summary, path rules, allow and deny lists, then Dangerous Mode safeguards
 * and duration. Every validation row starts from the activeSecurity preset and applies one
 * Mutation, and every decoding row starts from that preset's JSON with one key broken. Decoding
 * checks only shape and types, so a decoded policy can still fail validate, and normalizedJSON
 * refuses to write an invalid policy.
 */
#include "core/domain/ExecutionPolicy.h"
#include "core/domain/ExecutionPolicyError.h"

#include "base/Json.h"
#include "base/JsonWriter.h"

#include <QtTest>

#include <functional>

using namespace varrow;

using Mutation = std::function<void(ExecutionPolicy&)>;
using Outcome = std::optional<ExecutionPolicyError::Kind>;
// Registered so that rows can carry a mutation function, an optional error kind and a preset
// through QTest columns.
Q_DECLARE_METATYPE(Mutation)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(ExecutionPolicyPreset)

namespace {

using Kind = ExecutionPolicyError::Kind;

// The normalized text of the monitoring-only preset, byte for byte.
const QByteArray monitoringOnlyNormalized =
    R"({"activation":{"auditRequired":true,"duration":"persistent","required":false,"revocable":true,"stopControlRequired":false,"visibleWarning":false},"askBeforeAction":"always","baseProfile":"monitoring_only","categories":{"allow":[],"deny":[]},"execution":{"approvedTools":true,"arbitraryCode":false,"downloadNewTools":false,"provisionalLocalTools":false},"id":"monitoring_only","pathRules":[{"access":["read","write"],"effect":"allow","location":"workspace","path":"**"},{"access":["read"],"effect":"allow","location":"home","path":"**"},{"access":["read","write","execute"],"effect":"deny","location":"system","path":"**"},{"access":["read","write","execute"],"effect":"deny","location":"tool_cache","path":"**"}],"summary":"Read-only monitoring and assessment. No local changes.","title":"Monitoring only","tools":{"allow":[],"deny":[]},"type":"varrow.execution-policy.v1","version":1})";

// Rebuilds a policy through the full constructor with a new type and version, copying every other
// field from the source. This is the only way these tests change those two values.
ExecutionPolicy withType(const ExecutionPolicy& source, const QString& type, qint64 version)
{
    return ExecutionPolicy(type, version, source.id, source.title, source.summary,
                           source.baseProfile, source.execution, source.askBeforeAction,
                           source.pathRules, source.tools, source.categories, source.activation);
}

// A workspace allow rule with read access by default. Validation rows append it to the preset's
// rules, so only its path or access varies.
ExecutionPathRule rule(const QString& path,
                       QList<ExecutionPolicyAccess> access = {ExecutionPolicyAccess::read})
{
    return {ExecutionPolicyLocation::workspace, path, ExecutionPolicyEffect::allow,
            std::move(access)};
}

// count identical ** rules. Duplicates are accepted, so this tests the count limit alone.
QList<ExecutionPathRule> rules(qsizetype count)
{
    return QList<ExecutionPathRule>(count, rule(QStringLiteral("**")));
}

// Builds the names tool-0 up to tool-(count-1) with the affix on both sides. With a space affix,
// names(2, " ") gives " tool-0 " and " tool-1 ", which trim back to the plain names, while a
// letter affix gives distinct entries.
QList<QString> names(qsizetype count, const QString& affix = {})
{
    QList<QString> list;
    for (qsizetype i = 0; i < count; ++i) {
        list.append(affix + QStringLiteral("tool-%1").arg(i) + affix);
    }
    return list;
}

// `count` user-perceived characters, each two code units (e + combining acute accent).
QString graphemes(qsizetype count)
{
    QString text;
    for (qsizetype i = 0; i < count; ++i) {
        text += QStringLiteral("e\u0301");
    }
    return text;
}

void allSafeguards(ExecutionPolicy& policy)
{
    // Turns on all five activation flags that Dangerous Mode checks, and leaves duration as it is
    // so rows can test the duration on its own.
    policy.activation.required = true;
    policy.activation.visibleWarning = true;
    policy.activation.stopControlRequired = true;
    policy.activation.revocable = true;
    policy.activation.auditRequired = true;
}

QJsonObject presetJson()
{
    // The activeSecurity preset as JSON: the valid starting document for the decoding rows.
    return ExecutionPolicy::preset(ExecutionPolicyPreset::activeSecurity).toJson();
}

} // namespace

class TestExecutionPolicy : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void normalizedJSONOfMonitoringOnlyIsExact();
    void normalizedJSONWritesTextUnchanged();
    void normalizedJSONRefusesAnInvalidPolicy();

    void presets_data();
    void presets();
    void presetForProfile();
    void presetIsFoundByIdentifierOnly();
    void dangerousModeActive_data();
    void dangerousModeActive();
    void customCopy_data();
    void customCopy();
    void pathRuleIdentity();
    void titles();

    void validation_data();
    void validation();

    void decodingFailsAsAWhole_data();
    void decodingFailsAsAWhole();
    void decodingDoesNotValidate();
};

void TestExecutionPolicy::normalizedJSONOfMonitoringOnlyIsExact()
{
    // The expected text has sorted keys at every level, no whitespace, and lists in their stored
    // order.
    const QString text =
        ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly).normalizedJSON();
    // 885 is the length in UTF-16 units. The text is ASCII, so this also equals the byte count
    // compared next.
    QCOMPARE(text.size(), 885);
    QCOMPARE(text.toUtf8(), monitoringOnlyNormalized);
}

void TestExecutionPolicy::normalizedJSONWritesTextUnchanged()
{
    ExecutionPolicy policy = ExecutionPolicy::preset(ExecutionPolicyPreset::monitoringOnly);
    // The title mixes non-ASCII letters, quotes, a backslash, a control character and a line
    // break, to show which of them get escaped.
    policy.title = QStringLiteral("Caf\u00e9 / r\u00e9seau \"A\"\\\u0001\n");
    policy.tools.allow = {QStringLiteral(" nmap ")};
    const QByteArray text = policy.normalizedJSON().toUtf8();
    QVERIFY(text.contains("\"title\":\"Caf\xc3\xa9 / r\xc3\xa9seau \\\"A\\\"\\\\\\u0001\\n\""));
    // Entries are not trimmed, lists not reordered.
    QVERIFY(text.contains(R"("tools":{"allow":[" nmap "],"deny":[]})"));
    // Equal policies give identical texts.
    QCOMPARE(ExecutionPolicy(policy).normalizedJSON(), policy.normalizedJSON());
}

void TestExecutionPolicy::normalizedJSONRefusesAnInvalidPolicy()
{
    ExecutionPolicy policy = ExecutionPolicy::preset(ExecutionPolicyPreset::activeSecurity);
    // Arbitrary code without the activation safeguards makes the preset invalid.
    policy.execution.arbitraryCode = true;
    try {
        // normalizedJSON throws instead of returning text, so reaching the next line means the
        // check failed.
        policy.normalizedJSON();
        QFAIL("an invalid policy was written");
    } catch (const ExecutionPolicyError& error) {
        // The error carries both its kind and the fixed sentence for that kind.
        QCOMPARE(error.kind(), Kind::missingDangerousSafeguards);
        QCOMPARE(
            error.description(),
            QStringLiteral("Arbitrary code or no prompts requires Dangerous Mode safeguards."));
    }
}

void TestExecutionPolicy::presets_data()
{
    // One row per preset. full_access and dangerous_mode have ids of their own but use
    // activeSecurity as their base profile.
    QTest::addColumn<ExecutionPolicyPreset>("preset");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<CapabilityProfile>("baseProfile");
    QTest::addColumn<ExecutionAskBehavior>("ask");
    QTest::newRow("monitoring_only")
        << ExecutionPolicyPreset::monitoringOnly << QStringLiteral("Monitoring only")
        << QStringLiteral("Read-only monitoring and assessment. No local changes.")
        << CapabilityProfile::monitoringOnly << ExecutionAskBehavior::always;
    QTest::newRow("monitoring_and_probes")
        << ExecutionPolicyPreset::monitoringAndProbes << QStringLiteral("Monitoring + probes")
        << QStringLiteral("Read-only monitoring. Registered defensive probes, when available, "
                          "still ask first.")
        << CapabilityProfile::monitoringAndProbes << ExecutionAskBehavior::always;
    QTest::newRow("active_security")
        << ExecutionPolicyPreset::activeSecurity << QStringLiteral("Interactive hardening")
        << QStringLiteral("Registered local tools may inspect and propose repairs; consequential "
                          "work asks first.")
        << CapabilityProfile::activeSecurity << ExecutionAskBehavior::consequential;
    QTest::newRow("adversarial_probing")
        << ExecutionPolicyPreset::adversarialProbing << QStringLiteral("Adversarial probing")
        << QStringLiteral(
               "Reserved for registered adversarial tools. None are available in this alpha.")
        << CapabilityProfile::adversarialProbing << ExecutionAskBehavior::consequential;
    QTest::newRow("full_access") << ExecutionPolicyPreset::fullAccess
                                 << QStringLiteral("Full access")
                                 << QStringLiteral("Keeps registered local tools available during "
                                                   "a conversation; consequential work still asks.")
                                 << CapabilityProfile::activeSecurity
                                 << ExecutionAskBehavior::consequential;
    QTest::newRow("dangerous_mode")
        << ExecutionPolicyPreset::dangerousMode << QStringLiteral("Dangerous Mode")
        << QStringLiteral("Indefinite local arbitrary-code authority without per-action prompts. "
                          "Activate locally and stop it explicitly.")
        << CapabilityProfile::activeSecurity << ExecutionAskBehavior::never;
}

void TestExecutionPolicy::presets()
{
    QFETCH(ExecutionPolicyPreset, preset);
    QFETCH(QString, title);
    QFETCH(QString, summary);
    QFETCH(CapabilityProfile, baseProfile);
    QFETCH(ExecutionAskBehavior, ask);

    const ExecutionPolicy policy = ExecutionPolicy::preset(preset);
    // Dangerous Mode is the only preset whose execution switches, activation and path rules differ
    // from the rest.
    const bool dangerous = preset == ExecutionPolicyPreset::dangerousMode;
    QCOMPARE(policy.type(), QStringLiteral("varrow.execution-policy.v1"));
    QCOMPARE(policy.version(), 1);
    QCOMPARE(policy.id, rawValue(preset));
    QCOMPARE(policy.preset(), preset);
    QCOMPARE(policy.title, title);
    QCOMPARE(policy.summary, summary);
    QCOMPARE(policy.baseProfile, baseProfile);
    QCOMPARE(policy.askBeforeAction, ask);
    // The first execution switch is on in every preset, and the other three are on only for
    // Dangerous Mode.
    QCOMPARE(policy.execution, (ExecutionPolicyExecution{true, dangerous, dangerous, dangerous}));
    QCOMPARE(policy.tools, (ExecutionPolicyRules{}));
    QCOMPARE(policy.categories, (ExecutionPolicyRules{}));
    // Dangerous Mode activates until stopped with every safeguard on. It has one allow-all rule
    // per location, in allCases order.
    if (dangerous) {
        QCOMPARE(policy.activation,
                 (ExecutionPolicyActivation{true, QStringLiteral("indefinite_until_stopped"), true,
                                            true, true, true}));
        QCOMPARE(policy.pathRules.size(), 4);
        for (qsizetype i = 0; i < 4; ++i) {
            QCOMPARE(policy.pathRules[i],
                     (ExecutionPathRule{allCases<ExecutionPolicyLocation>()[std::size_t(i)],
                                        QStringLiteral("**"),
                                        ExecutionPolicyEffect::allow,
                                        {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write,
                                         ExecutionPolicyAccess::execute}}));
        }
    } else {
        // The other presets are persistent, and they keep the baseline path rules.
        QCOMPARE(policy.activation, (ExecutionPolicyActivation{false, QStringLiteral("persistent"),
                                                               false, false, true, true}));
        QCOMPARE(policy.pathRules, ExecutionPolicy::baselinePathRules());
    }

    // Every preset is valid; only Dangerous Mode describes Dangerous Mode.
    policy.validate();
    QCOMPARE(policy.dangerousModeActive(), dangerous);

    // Through its JSON form and back.
    const QByteArray encoded = json::write(policy.toJson(), json::Style::canonical);
    QCOMPARE(ExecutionPolicy::fromJson(json::parseObject(encoded)), policy);
}

void TestExecutionPolicy::presetForProfile()
{
    // Each capability profile's raw value is also a preset id, and preset(profile) returns the
    // policy with that id and that base profile.
    for (const CapabilityProfile profile : allCases<CapabilityProfile>()) {
        const ExecutionPolicy policy = ExecutionPolicy::preset(profile);
        QCOMPARE(policy.id, rawValue(profile));
        QCOMPARE(policy.baseProfile, profile);
    }
    // The baseline allows read and write in the workspace and read only at home, and it denies
    // every access to the system and the tool cache.
    const QList<ExecutionPathRule> baseline = {
        {ExecutionPolicyLocation::workspace,
         QStringLiteral("**"),
         ExecutionPolicyEffect::allow,
         {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write}},
        {ExecutionPolicyLocation::home,
         QStringLiteral("**"),
         ExecutionPolicyEffect::allow,
         {ExecutionPolicyAccess::read}},
        {ExecutionPolicyLocation::system,
         QStringLiteral("**"),
         ExecutionPolicyEffect::deny,
         {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write,
          ExecutionPolicyAccess::execute}},
        {ExecutionPolicyLocation::toolCache,
         QStringLiteral("**"),
         ExecutionPolicyEffect::deny,
         {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write,
          ExecutionPolicyAccess::execute}},
    };
    QCOMPARE(ExecutionPolicy::baselinePathRules(), baseline);
}

void TestExecutionPolicy::presetIsFoundByIdentifierOnly()
{
    // preset() looks only at id. Editing the title, switches and rules keeps the match, while
    // another id, even one differing in case or by a trailing space, matches nothing.
    ExecutionPolicy policy = ExecutionPolicy::preset(ExecutionPolicyPreset::fullAccess);
    policy.title = QStringLiteral("Edited");
    policy.execution.approvedTools = false;
    policy.pathRules.clear();
    QCOMPARE(policy.preset(), ExecutionPolicyPreset::fullAccess);
    policy.id = QStringLiteral("custom");
    QVERIFY(!policy.preset());
    policy.id = QStringLiteral("Full_Access");
    QVERIFY(!policy.preset());
    policy.id = QStringLiteral("full_access ");
    QVERIFY(!policy.preset());
}

void TestExecutionPolicy::dangerousModeActive_data()
{
    QTest::addColumn<bool>("arbitraryCode");
    QTest::addColumn<ExecutionAskBehavior>("ask");
    QTest::addColumn<bool>("required");
    QTest::addColumn<bool>("active");
    // dangerousModeActive needs all three conditions: arbitrary code, never asking, and activation
    // required. Dropping any one of them makes it false.
    QTest::newRow("all three") << true << ExecutionAskBehavior::never << true << true;
    QTest::newRow("not required") << true << ExecutionAskBehavior::never << false << false;
    QTest::newRow("asks consequential")
        << true << ExecutionAskBehavior::consequential << true << false;
    QTest::newRow("asks always") << true << ExecutionAskBehavior::always << true << false;
    QTest::newRow("no arbitrary code") << false << ExecutionAskBehavior::never << true << false;
}

void TestExecutionPolicy::dangerousModeActive()
{
    QFETCH(bool, arbitraryCode);
    QFETCH(ExecutionAskBehavior, ask);
    QFETCH(bool, required);
    QFETCH(bool, active);
    ExecutionPolicy policy = ExecutionPolicy::preset(ExecutionPolicyPreset::activeSecurity);
    policy.execution.arbitraryCode = arbitraryCode;
    policy.askBeforeAction = ask;
    policy.activation.required = required;
    QCOMPARE(policy.dangerousModeActive(), active);
}

void TestExecutionPolicy::customCopy_data()
{
    QTest::addColumn<ExecutionPolicyPreset>("preset");
    // One row per preset, named by its raw value.
    for (const ExecutionPolicyPreset preset : allCases<ExecutionPolicyPreset>()) {
        QTest::newRow(qPrintable(rawValue(preset))) << preset;
    }
}

void TestExecutionPolicy::customCopy()
{
    QFETCH(ExecutionPolicyPreset, preset);
    ExecutionPolicy source = ExecutionPolicy::preset(preset);
    // Tool and category lists are filled so the test can check that the copy keeps them.
    source.tools = {{QStringLiteral("nmap")}, {QStringLiteral("rm")}};
    source.categories = {{QStringLiteral("network")}, {}};
    const ExecutionPolicy copy = ExecutionPolicy::custom(source);

    QCOMPARE(copy.type(), source.type());
    QCOMPARE(copy.version(), source.version());
    QCOMPARE(copy.baseProfile, source.baseProfile);
    QCOMPARE(copy.execution.approvedTools, source.execution.approvedTools);
    QCOMPARE(copy.execution.downloadNewTools, source.execution.downloadNewTools);
    QCOMPARE(copy.execution.provisionalLocalTools, source.execution.provisionalLocalTools);
    QCOMPARE(copy.pathRules, source.pathRules);
    QCOMPARE(copy.tools, source.tools);
    QCOMPARE(copy.categories, source.categories);

    // The copy gets the custom id, title and summary, and arbitrary code is switched off whatever
    // the source had.
    QCOMPARE(copy.id, QStringLiteral("custom"));
    QCOMPARE(copy.title, QStringLiteral("Custom policy"));
    QCOMPARE(copy.summary, QStringLiteral("Locally tailored Varrow execution controls."));
    QCOMPARE(copy.execution.arbitraryCode, false);
    // An ask behaviour of never becomes consequential; always and consequential are kept.
    QCOMPARE(copy.askBeforeAction, source.askBeforeAction == ExecutionAskBehavior::never
                                       ? ExecutionAskBehavior::consequential
                                       : source.askBeforeAction);
    // Activation is reset to the persistent, non-dangerous form whatever the source had.
    QCOMPARE(copy.activation, (ExecutionPolicyActivation{false, QStringLiteral("persistent"), false,
                                                         false, true, true}));
    QVERIFY(!copy.preset());
    QVERIFY(!copy.dangerousModeActive());
    // Even a copy of Dangerous Mode validates, because arbitrary code is off and it asks before
    // acting.
    copy.validate();

    // From Dangerous Mode, the download and provisional switches and the four allow-all rules are
    // kept; only arbitrary code, asking and activation change.
    if (preset == ExecutionPolicyPreset::dangerousMode) {
        QVERIFY(copy.execution.downloadNewTools);
        QVERIFY(copy.execution.provisionalLocalTools);
        QCOMPARE(copy.pathRules.size(), 4);
        QCOMPARE(copy.askBeforeAction, ExecutionAskBehavior::consequential);
    }
    if (preset == ExecutionPolicyPreset::monitoringOnly) {
        QCOMPARE(copy.askBeforeAction, ExecutionAskBehavior::always);
    }
}

void TestExecutionPolicy::pathRuleIdentity()
{
    const ExecutionPathRule writeRead{ExecutionPolicyLocation::workspace,
                                      QStringLiteral("**"),
                                      ExecutionPolicyEffect::allow,
                                      {ExecutionPolicyAccess::write, ExecutionPolicyAccess::read}};
    const ExecutionPathRule readWrite{ExecutionPolicyLocation::workspace,
                                      QStringLiteral("**"),
                                      ExecutionPolicyEffect::allow,
                                      {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write}};
    // The id joins the location raw value, path, effect and access names with colons. The access
    // names are sorted, so write,read becomes read,write.
    QCOMPARE(writeRead.id(), QStringLiteral("workspace:**:allow:read,write"));
    QCOMPARE(readWrite.id(), writeRead.id());
    QVERIFY(writeRead != readWrite); // the stored order still counts for equality
    QCOMPARE(writeRead.access.first(), ExecutionPolicyAccess::write);

    const ExecutionPathRule all{ExecutionPolicyLocation::toolCache,
                                QStringLiteral("bin/*"),
                                ExecutionPolicyEffect::deny,
                                {ExecutionPolicyAccess::read, ExecutionPolicyAccess::write,
                                 ExecutionPolicyAccess::execute}};
    // Sorting puts execute before read and write, and the location appears as its raw value
    // tool_cache.
    QCOMPARE(all.id(), QStringLiteral("tool_cache:bin/*:deny:execute,read,write"));
}

void TestExecutionPolicy::titles()
{
    // Titles are compared word for word.
    QCOMPARE(title(ExecutionPolicyLocation::workspace), QStringLiteral("Workspace"));
    QCOMPARE(title(ExecutionPolicyLocation::home), QStringLiteral("Home folder"));
    QCOMPARE(title(ExecutionPolicyLocation::system), QStringLiteral("System"));
    QCOMPARE(title(ExecutionPolicyLocation::toolCache), QStringLiteral("Tool cache"));
    QCOMPARE(title(ExecutionPolicyAccess::read), QStringLiteral("Read"));
    QCOMPARE(title(ExecutionPolicyAccess::write), QStringLiteral("Write"));
    QCOMPARE(title(ExecutionPolicyAccess::execute), QStringLiteral("Execute"));
}

void TestExecutionPolicy::validation_data()
{
    // Each row holds a mutation of the activeSecurity preset and the expected error kind, or none
    // for a policy that must validate.
    QTest::addColumn<Mutation>("mutate");
    QTest::addColumn<Outcome>("expected");
    // An empty Outcome marks a row that must pass validation.
    const Outcome valid;
    auto row = [](const char* name, Mutation mutate, Outcome expected) {
        QTest::newRow(name) << std::move(mutate) << expected;
    };
    // setID returns a mutation that changes only the id.
    auto setID = [](QString id) { return [id](ExecutionPolicy& p) { p.id = id; }; };

    // 1. Contract, checked before everything else.
    row(
        "wrong type",
        [](ExecutionPolicy& p) {
            // A different type, or version 2 or 0, fails the contract.
            p = withType(p, QStringLiteral("varrow.execution-policy.v2"), 1);
        },
        Kind::invalidContract);
    row(
        "version 2", [](ExecutionPolicy& p) { p = withType(p, ExecutionPolicy::currentType(), 2); },
        Kind::invalidContract);
    row(
        "version 0", [](ExecutionPolicy& p) { p = withType(p, ExecutionPolicy::currentType(), 0); },
        Kind::invalidContract);
    // With both type and id broken, the contract is the error reported.
    row(
        "wrong type before wrong id",
        [](ExecutionPolicy& p) {
            p = withType(p, QStringLiteral("other"), 1);
            p.id = QStringLiteral("X");
        },
        Kind::invalidContract);

    // 2. Identifier.
    row("id of two letters", setID(QStringLiteral("ab")), valid);
    row("id custom", setID(QStringLiteral("custom")), valid);
    row("id mixing letters, digits, _ and -", setID(QStringLiteral("a0_b-9z")), valid);
    // 1 + 63 gives 64 characters, the upper bound; the 65 characters in the next row fail.
    row("id of 64", setID(QStringLiteral("a") + QString(63, QLatin1Char('b'))), valid);
    row("id of one letter", setID(QStringLiteral("a")), Kind::invalidID);
    row("id of 65", setID(QStringLiteral("a") + QString(64, QLatin1Char('b'))), Kind::invalidID);
    row("id starting uppercase", setID(QStringLiteral("Custom")), Kind::invalidID);
    row("id starting with a digit", setID(QStringLiteral("1custom")), Kind::invalidID);
    row("id with a full stop", setID(QStringLiteral("my.policy")), Kind::invalidID);
    row("id with a leading space", setID(QStringLiteral(" custom")), Kind::invalidID);
    // A trailing line break fails, so the whole string must match, not just its first line.
    row("id with a trailing line break", setID(QStringLiteral("custom\n")), Kind::invalidID);
    row("id with a non-ASCII letter", setID(QStringLiteral("caf\u00e9")), Kind::invalidID);
    row("empty id", setID(QString()), Kind::invalidID);
    // A bad id together with an empty title reports the id, which is checked before the text.
    row(
        "id before text",
        [](ExecutionPolicy& p) {
            p.id = QStringLiteral("A");
            p.title.clear();
        },
        Kind::invalidID);

    // 3, 4. Title and summary: not blank, counted in user-perceived characters, untrimmed.
    row(
        "title of spaces", [](ExecutionPolicy& p) { p.title = QStringLiteral("   "); },
        Kind::invalidText);
    // Line breaks, tabs and Unicode spaces such as the ideographic space and the line separator
    // count as blank too.
    row(
        "title of line breaks and ideographic spaces",
        [](ExecutionPolicy& p) { p.title = QStringLiteral("\n\t\u3000\u0085\u2028"); },
        Kind::invalidText);
    row(
        "empty title", [](ExecutionPolicy& p) { p.title.clear(); }, Kind::invalidText);
    // 120 graphemes are 240 UTF-16 units and are still valid, because the limit counts
    // user-perceived characters.
    row(
        "title of 120", [](ExecutionPolicy& p) { p.title = graphemes(120); }, valid);
    // The trailing space is not trimmed, so it makes 121 characters and fails.
    row(
        "title of 120 and a space",
        [](ExecutionPolicy& p) { p.title = graphemes(120) + QLatin1Char(' '); }, Kind::invalidText);
    row(
        "title of 121", [](ExecutionPolicy& p) { p.title = graphemes(121); }, Kind::invalidText);
    row(
        "summary of spaces", [](ExecutionPolicy& p) { p.summary = QStringLiteral(" \n "); },
        Kind::invalidText);
    // The summary limit is 500 characters, counted the same way.
    row(
        "summary of 500", [](ExecutionPolicy& p) { p.summary = graphemes(500); }, valid);
    row(
        "summary of 501", [](ExecutionPolicy& p) { p.summary = graphemes(501); },
        Kind::invalidText);
    // A blank summary with no path rules reports the text error first.
    row(
        "text before path rules",
        [](ExecutionPolicy& p) {
            p.summary.clear();
            p.pathRules.clear();
        },
        Kind::invalidText);

    // 5, 6. Path rules.
    row(
        "no path rules", [](ExecutionPolicy& p) { p.pathRules.clear(); }, Kind::invalidPathRules);
    row(
        "1 path rule", [](ExecutionPolicy& p) { p.pathRules = rules(1); }, valid);
    row(
        "128 path rules", [](ExecutionPolicy& p) { p.pathRules = rules(128); }, valid);
    row(
        "129 path rules", [](ExecutionPolicy& p) { p.pathRules = rules(129); },
        Kind::invalidPathRules);
    // A path must be non-empty and relative, and no segment between slashes may be exactly two
    // dots. Doubled slashes do not hide such a segment.
    const QList<std::pair<const char*, QString>> badPaths = {
        {"empty path", QString()},
        {"absolute path", QStringLiteral("/etc")},
        {"path ..", QStringLiteral("..")},
        {"path with .. first", QStringLiteral("../x")},
        {"path with .. in the middle", QStringLiteral("a/../b")},
        {"path with .. last", QStringLiteral("a/..")},
        {"path with .. between doubled slashes", QStringLiteral("a//..//b")},
    };
    // Structured bindings go into the lambdas through init-captures, which clang 14 needs.
    for (const auto& [name, path] : badPaths) {
        row(
            name, [path = path](ExecutionPolicy& p) { p.pathRules.append(rule(path)); },
            Kind::invalidPathRules);
    }
    // Segments that only begin with two dots, three dots, empty segments from a doubled slash, a
    // single dot and a lone space are all accepted; paths are not trimmed.
    const QList<std::pair<const char*, QString>> goodPaths = {
        {"path **", QStringLiteral("**")},
        {"path piece starting with ..", QStringLiteral("..a/b")},
        {"path piece of three full stops", QStringLiteral(".../b")},
        {"path with a doubled slash", QStringLiteral("a//b")},
        {"path starting with .", QStringLiteral("./a")},
        {"path of one space", QStringLiteral(" ")},
    };
    for (const auto& [name, path] : goodPaths) {
        row(
            name, [path = path](ExecutionPolicy& p) { p.pathRules.append(rule(path)); }, valid);
    }
    // A rule must grant at least one access, though a repeated access is accepted.
    row(
        "empty access",
        [](ExecutionPolicy& p) { p.pathRules.append(rule(QStringLiteral("**"), {})); },
        Kind::invalidPathRules);
    row(
        "repeated access",
        [](ExecutionPolicy& p) {
            p.pathRules.append(rule(QStringLiteral("**"),
                                    {ExecutionPolicyAccess::read, ExecutionPolicyAccess::read}));
        },
        valid);
    // An absolute path and an empty tool entry together report the path rules first.
    row(
        "path rules before tool rules",
        [](ExecutionPolicy& p) {
            p.pathRules.append(rule(QStringLiteral("/")));
            p.tools.allow = {QString()};
        },
        Kind::invalidPathRules);

    // 7. Allow and deny lists, tools and categories alike.
    for (const bool categories : {false, true}) {
        // lists returns a reference, so the mutation edits the chosen member of the policy in
        // place.
        const auto lists = [categories](ExecutionPolicy& p) -> ExecutionPolicyRules& {
            return categories ? p.categories : p.tools;
        };
        const auto name = [categories](const char* text) {
            return QByteArray(categories ? "categories: " : "tools: ") + text;
        };
        QTest::newRow(name("entry of spaces").constData())
            << Mutation([lists](ExecutionPolicy& p) { lists(p).allow = {QStringLiteral("  ")}; })
            << Outcome(Kind::invalidRules);
        QTest::newRow(name("empty deny entry").constData())
            << Mutation([lists](ExecutionPolicy& p) {
                   lists(p).deny = {QStringLiteral("x"), QString()};
               })
            << Outcome(Kind::invalidRules);
        // Entries are compared after trimming, so a word and the same word padded with spaces
        // overlap across allow and deny.
        QTest::newRow(name("overlap after trimming").constData())
            << Mutation([lists](ExecutionPolicy& p) {
                   lists(p) = {{QStringLiteral("nmap")}, {QStringLiteral(" nmap ")}};
               })
            << Outcome(Kind::invalidRules);
        // Unicode forms are unified before comparing: a precomposed accented letter and a letter
        // with a combining accent are the same entry.
        QTest::newRow(name("overlap in another Unicode form").constData())
            << Mutation([lists](ExecutionPolicy& p) {
                   lists(p) = {{QStringLiteral("caf\u00e9")}, {QStringLiteral("cafe\u0301")}};
               })
            << Outcome(Kind::invalidRules);
        // 256 entries per list is the limit. The d affix keeps the denied names distinct from the
        // allowed ones.
        QTest::newRow(name("256 distinct").constData()) << Mutation([lists](ExecutionPolicy& p) {
            lists(p) = {names(256), names(256, QStringLiteral("d"))};
        }) << valid;
        QTest::newRow(name("257 allowed").constData())
            << Mutation([lists](ExecutionPolicy& p) { lists(p).allow = names(257); })
            << Outcome(Kind::invalidRules);
        QTest::newRow(name("257 denied").constData())
            << Mutation([lists](ExecutionPolicy& p) { lists(p).deny = names(257); })
            << Outcome(Kind::invalidRules);
        // 256 names plus 44 space-padded copies of the first 44: after trimming, 256 distinct
        // entries remain, so the limit counts distinct trimmed entries, not raw ones.
        QTest::newRow(name("300 entries trimming to 256").constData())
            << Mutation([lists](ExecutionPolicy& p) {
                   lists(p).allow = names(256) + names(44, QStringLiteral(" "));
               })
            << valid;
    }
    // An overlapping entry is reported even though arbitrary code also lacks safeguards, because
    // the lists are checked first.
    row(
        "tool rules before safeguards",
        [](ExecutionPolicy& p) {
            p.tools = {{QStringLiteral("a")}, {QStringLiteral("a")}};
            p.execution.arbitraryCode = true;
        },
        Kind::invalidRules);

    // 8. Dangerous Mode safeguards, then its duration.
    row(
        "arbitrary code, safeguards, persistent",
        [](ExecutionPolicy& p) {
            p.execution.arbitraryCode = true;
            allSafeguards(p);
        },
        Kind::invalidDangerousDuration);
    // The duration is compared exactly, so a trailing space fails.
    row(
        "arbitrary code, safeguards, until stopped with a space",
        [](ExecutionPolicy& p) {
            p.execution.arbitraryCode = true;
            allSafeguards(p);
            p.activation.duration = QStringLiteral("indefinite_until_stopped ");
        },
        Kind::invalidDangerousDuration);
    row(
        "arbitrary code, safeguards, until stopped",
        [](ExecutionPolicy& p) {
            p.execution.arbitraryCode = true;
            allSafeguards(p);
            p.activation.duration = QStringLiteral("indefinite_until_stopped");
        },
        valid);
    // Member pointers name each safeguard, so one loop can switch off each of them in turn.
    const QList<std::pair<const char*, bool ExecutionPolicyActivation::*>> safeguards = {
        {"without required", &ExecutionPolicyActivation::required},
        {"without visible warning", &ExecutionPolicyActivation::visibleWarning},
        {"without stop control", &ExecutionPolicyActivation::stopControlRequired},
        {"without revocable", &ExecutionPolicyActivation::revocable},
        {"without audit", &ExecutionPolicyActivation::auditRequired},
    };
    for (const auto& [name, member] : safeguards) {
        // With arbitrary code, missing any one safeguard fails even when the duration is right.
        QTest::newRow((QByteArray("arbitrary code ") + name).constData())
            << Mutation([member = member](ExecutionPolicy& p) {
                   p.execution.arbitraryCode = true;
                   allSafeguards(p);
                   p.activation.duration = QStringLiteral("indefinite_until_stopped");
                   p.activation.*member = false;
               })
            << Outcome(Kind::missingDangerousSafeguards);
        // Never asking requires the same five safeguards.
        QTest::newRow((QByteArray("never asking ") + name).constData())
            << Mutation([member = member](ExecutionPolicy& p) {
                   p.askBeforeAction = ExecutionAskBehavior::never;
                   allSafeguards(p);
                   p.activation.*member = false;
               })
            << Outcome(Kind::missingDangerousSafeguards);
    }
    // Missing safeguards are reported before the duration, even though this persistent duration is
    // also wrong.
    row(
        "arbitrary code without safeguards, persistent",
        [](ExecutionPolicy& p) {
            p.execution.arbitraryCode = true;
            p.activation.revocable = false;
        },
        Kind::missingDangerousSafeguards);
    // Never asking without arbitrary code needs the safeguards but not the indefinite duration.
    row(
        "never asking, safeguards, persistent",
        [](ExecutionPolicy& p) {
            p.askBeforeAction = ExecutionAskBehavior::never;
            allSafeguards(p);
        },
        valid);
    row(
        "never asking, safeguards, any duration",
        [](ExecutionPolicy& p) {
            p.askBeforeAction = ExecutionAskBehavior::never;
            allSafeguards(p);
            p.activation.duration = QStringLiteral("whatever");
        },
        valid);
    // Without arbitrary code the duration is not checked, so even an empty one passes.
    row(
        "duration not checked without arbitrary code",
        [](ExecutionPolicy& p) { p.activation.duration = QString(); }, valid);
}

void TestExecutionPolicy::validation()
{
    QFETCH(Mutation, mutate);
    QFETCH(Outcome, expected);
    ExecutionPolicy policy = ExecutionPolicy::preset(ExecutionPolicyPreset::activeSecurity);
    mutate(policy);
    // The copy is taken after the mutation, so the last comparison checks that a failing validate
    // leaves the policy unchanged.
    const ExecutionPolicy before = policy;
    if (!expected) {
        policy.validate();
        // A valid policy must also produce non-empty normalized text.
        QVERIFY(!policy.normalizedJSON().isEmpty());
        return;
    }
    try {
        policy.validate();
        QFAIL("validation passed");
    } catch (const ExecutionPolicyError& error) {
        QCOMPARE(error.kind(), *expected);
        // The description must be the fixed sentence for the expected kind.
        QCOMPARE(error.description(), ExecutionPolicyError::sentence(*expected));
    }
    QCOMPARE(policy, before);
}

// Each row is the activeSecurity preset JSON with one change that decoding must reject.
void TestExecutionPolicy::decodingFailsAsAWhole_data()
{
    QTest::addColumn<QJsonObject>("document");
    auto without = [](const QString& key) {
        QJsonObject object = presetJson();
        object.remove(key);
        return object;
    };
    auto with = [](const QString& key, const QJsonValue& value) {
        QJsonObject object = presetJson();
        object.insert(key, value);
        return object;
    };
    // Edits one member of a nested object. An undefined value removes the member instead of
    // setting it.
    auto nested = [](const QString& key, const QString& member, const QJsonValue& value) {
        QJsonObject object = presetJson();
        QJsonObject inner = object.value(key).toObject();
        if (value.isUndefined()) {
            inner.remove(member);
        } else {
            inner.insert(member, value);
        }
        object.insert(key, inner);
        return object;
    };
    // Replaces one member of the first path rule. The array and the rule are copied out, changed
    // and put back, because Qt JSON containers are values.
    auto firstRule = [](const QString& member, const QJsonValue& value) {
        QJsonObject object = presetJson();
        QJsonArray list = object.value(QStringLiteral("pathRules")).toArray();
        QJsonObject rule = list.at(0).toObject();
        rule.insert(member, value);
        list.replace(0, rule);
        object.insert(QStringLiteral("pathRules"), list);
        return object;
    };
    // Every top-level key of the preset is required and must not be null.
    for (const QString& key : presetJson().keys()) {
        QTest::newRow(qPrintable(QStringLiteral("without ") + key)) << without(key);
        QTest::newRow(qPrintable(QStringLiteral("null ") + key)) << with(key, QJsonValue::Null);
    }
    QTest::newRow("unknown askBeforeAction")
        << with(QStringLiteral("askBeforeAction"), QStringLiteral("sometimes"));
    // A number given as a string fails, and so does the fraction 1.5 for the integer version.
    QTest::newRow("version as string") << with(QStringLiteral("version"), QStringLiteral("1"));
    QTest::newRow("version with a fraction") << with(QStringLiteral("version"), 1.5);
    // Enumeration raw values are matched by exact case.
    QTest::newRow("profile in other letter case")
        << with(QStringLiteral("baseProfile"), QStringLiteral("Active_Security"));
    QTest::newRow("title as number") << with(QStringLiteral("title"), 3);
    // pathRules must be an array of objects.
    QTest::newRow("path rules as object") << with(QStringLiteral("pathRules"), QJsonObject());
    QTest::newRow("path rule as string")
        << with(QStringLiteral("pathRules"), QJsonArray{QStringLiteral("**")});
    // An access outside the known set fails, and so does an access given as a single string
    // instead of a list.
    QTest::newRow("unknown access")
        << firstRule(QStringLiteral("access"), QJsonArray{QStringLiteral("delete")});
    QTest::newRow("access as string")
        << firstRule(QStringLiteral("access"), QStringLiteral("read"));
    QTest::newRow("unknown location")
        << firstRule(QStringLiteral("location"), QStringLiteral("Workspace"));
    QTest::newRow("execution switch as 1")
        << nested(QStringLiteral("execution"), QStringLiteral("arbitraryCode"), 1);
    // Nested keys are required too: a missing execution switch, activation duration or deny list
    // fails.
    QTest::newRow("execution switch missing") << nested(
        QStringLiteral("execution"), QStringLiteral("approvedTools"), QJsonValue::Undefined);
    QTest::newRow("activation duration missing")
        << nested(QStringLiteral("activation"), QStringLiteral("duration"), QJsonValue::Undefined);
    QTest::newRow("allow entry as number")
        << nested(QStringLiteral("tools"), QStringLiteral("allow"), QJsonArray{1});
    QTest::newRow("categories without deny")
        << nested(QStringLiteral("categories"), QStringLiteral("deny"), QJsonValue::Undefined);
}

void TestExecutionPolicy::decodingFailsAsAWhole()
{
    QFETCH(QJsonObject, document);
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, ExecutionPolicy::fromJson(document));
}

void TestExecutionPolicy::decodingDoesNotValidate()
{
    QJsonObject document = presetJson();
    // Decoding accepts a wrong type, a blank title and an unknown key, and it reads 1.0 as version
    // 1.
    document.insert(QStringLiteral("type"), QStringLiteral("something-else"));
    document.insert(QStringLiteral("version"), 1.0);
    document.insert(QStringLiteral("title"), QStringLiteral("   "));
    document.insert(QStringLiteral("unknown"), true);
    const ExecutionPolicy policy = ExecutionPolicy::fromJson(document);
    QCOMPARE(policy.type(), QStringLiteral("something-else"));
    QCOMPARE(policy.version(), 1);
    QCOMPARE(policy.title, QStringLiteral("   "));
    // validate rejects what decoding let through.
    QVERIFY_THROWS_EXCEPTION(ExecutionPolicyError, policy.validate());
}

QTEST_GUILESS_MAIN(TestExecutionPolicy)
#include "tst_executionpolicy.moc"
