/*
 * Tests BundledNubelCommandRunner against a Node.js fixture script placed in a temporary runtime
 * folder. Each test builds a FixtureRuntime and writes a scenario file telling the fixture what to
 * print, what exit code or signal to end with, or how much padding to add. It then runs one runner
 * operation through test::await and reads back the invocation file the fixture recorded, to check
 * the arguments, standard input, environment and working directory. Other tests cover how
 * BundledVarrowRuntime locates the tool and judges the release configuration, and the refusals the
 * runner makes before any process starts; the missing invocation file proves that no process ran.
 * updateErrorOf turns each awaited task into the NubelUpdateError kind it threw, or none, so data
 * rows can state the expected outcome directly.
 */
#include "core/update/BundledNubelCommandRunner.h"

#include "core/hosted/BundledVarrowRuntime.h"
#include "core/update/NubelUpdateError.h"

#include "base/Encoding.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "support/Coroutines.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace varrow;

using Kind = NubelUpdateError::Kind;
using OptionalKind = std::optional<Kind>;
using Operation = std::function<void(BundledNubelCommandRunner&)>;
using Layout = std::function<void(const QString& root)>;
// Registers these types so QTest data columns and QFETCH can hold optional kinds, callbacks and
// preference changes.
Q_DECLARE_METATYPE(OptionalKind)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(NubelAutomaticUpdatePreferenceChange)

namespace {

// One plan digest used in the checked update, the receipt and every consent, so apply with this
// value matches a consent built from it.
const QString digest =
    QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");

// The checked-update answer for check: the top-level planDigest and the display plan's planDigest
// are both digest, and checkRunsTheToolAlone expects hasUpdate() to hold for it.
QByteArray checkedUpdateDocument()
{
    return QByteArray(R"({"type":"bf.nubel.checked-update.v2","schemaVersion":2,)"
                      R"("checkedAt":"2026-02-02T08:00:00.125Z","planDigest":")") +
           digest.toLatin1() +
           R"(","display":{"type":"bf.nubel.native-display-plan.v2","schemaVersion":2,)"
           R"("productId":"varrow","planDigest":")" +
           digest.toLatin1() +
           R"(","status":"update_available","requiresNativeConsent":true,)"
           R"("installed":{"version":"1.4.0","build":14,"platform":"linux","architecture":"x64"},)"
           R"("candidate":{"version":"1.5.0","build":15,"artifactKind":"bundle-archive",)"
           R"("artifactSizeBytes":1024,"publishedAt":"2026-02-01T10:00:00Z"},)"
           R"("compatibilityBlock":null}})";
}

// The defaults 14 and 15 give a receipt the runner accepts. applyChecksTheReceipt passes 15 for
// both builds, which the runner rejects as invalidResponse.
QByteArray receiptDocument(qint64 installedBuild = 14, qint64 candidateBuild = 15)
{
    return QByteArray(R"({"type":"bf.nubel.execution-receipt.v1",)"
                      R"("transactionId":"nubel_7d0e5c1e-9a63-4f4b-8a57-3c2b1e0d9f88",)"
                      R"("productId":"varrow","planDigest":")") +
           digest.toLatin1() + R"(","state":"active","installedBuild":)" +
           QByteArray::number(installedBuild) + R"(,"candidateBuild":)" +
           QByteArray::number(candidateBuild) + "}";
}

// Revision 4, immediate restart and a null pin; the automatic-preferences and configure tests
// compare against these values.
QByteArray preferencesDocument()
{
    return R"({"type":"bf.nubel.automatic-update-preferences.v1","schemaVersion":1,)"
           R"("revision":4,"automaticUpdates":true,"restartPolicy":"immediate",)"
           R"("criticalOverride":true,"pinnedBuild":null,"updatedAt":"2026-02-02T08:00:00Z"})";
}

// Falls back to /usr/bin/node when the PATH lookup finds nothing, so initTestCase can report a
// missing Node.js with its own message.
QString nodeExecutable()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("node"));
    return found.isEmpty() ? QStringLiteral("/usr/bin/node") : found;
}

// Creates the folder and its parents, recording a test failure that names the path if mkpath
// fails.
void makeDirectory(const QString& path)
{
    QVERIFY2(QDir().mkpath(path), qPrintable(path));
}

// A bundle runtime laid out in a temporary folder: "node" linked to the system's Node.js, the
// fixture tool as "varrow/src/nubel-cli.mjs" and a configured release configuration.
class FixtureRuntime {
public:
    // The root is built from the canonical temporary path, so the expected paths in comparisons
    // contain no symlinked parts. The layout is then filled in order: folders, node link, script,
    // release configuration, and an empty scenario.
    FixtureRuntime()
        : root(QFileInfo(m_folder.path()).canonicalFilePath() + QStringLiteral("/VarrowRuntime"))
    {
        makeDirectory(root + "/varrow/src");
        makeDirectory(root + "/varrow/release");
        // node is a symbolic link to the real interpreter, so layout tests can remove or replace
        // it without touching the system binary.
        QVERIFY(QFile::link(nodeExecutable(), root + "/node"));
        QVERIFY(QFile::copy(test::fixturePath("nubel/nubel-cli.mjs"), scriptPath()));
        QFile configuration(test::fixturePath("nubel/nubel-release-config.json"));
        QVERIFY(configuration.open(QIODevice::ReadOnly));
        setReleaseConfiguration(configuration.readAll());
        // An empty scenario exists from the start; answer and setScenario replace it before the
        // tool is run.
        setScenario({});
    }

    QString scriptPath() const { return root + "/varrow/src/nubel-cli.mjs"; }
    QString configurationPath() const { return root + "/varrow/release/nubel-release-config.json"; }

    // Removing first replaces whatever sits at the path, including a link, before the bytes are
    // written with mode 0644.
    void setReleaseConfiguration(const QByteArray& bytes) const
    {
        QFile::remove(configurationPath());
        test::writeFile(configurationPath(), bytes, 0644);
    }

    // The scenario is written in canonical JSON next to the script. The keys used in this file are
    // stdout, exitCode, signal, padTo and stderrBytes.
    void setScenario(const QJsonObject& scenario) const
    {
        QFile::remove(root + "/varrow/fixture-scenario.json");
        test::writeFile(root + "/varrow/fixture-scenario.json", json::canonical(scenario), 0644);
    }

    // A scenario whose only instruction is the given bytes as standard output, decoded as UTF-8.
    void answer(const QByteArray& output) const
    {
        setScenario({{"stdout", QString::fromUtf8(output)}});
    }

    // How the tool was last started; absent when it never was.
    std::optional<QJsonObject> invocation() const
    {
        // A missing invocation file means the process was never launched; the refusal tests rely
        // on this to prove nothing started.
        QFile file(root + "/varrow/fixture-invocation.json");
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return json::parseObject(file.readAll());
    }

    QStringList arguments() const
    {
        const auto started = invocation();
        // argv as recorded by the fixture, beginning with the script path; an empty list when the
        // tool never started.
        return started ? json::ObjectReader(*started).stringList("argv") : QStringList();
    }

    QByteArray standardInput() const
    {
        const auto started = invocation();
        // Standard input is recorded base64-encoded. An absent invocation also yields empty bytes,
        // so an empty comparison alone does not show that the tool ran.
        return started ? encoding::fromBase64(started->value("stdinBase64").toString()).value()
                       : QByteArray();
    }

private:
    // Declared before root so it is constructed first and root's initializer can read its path.
    // When the runtime goes out of scope, QTemporaryDir removes the whole folder.
    QTemporaryDir m_folder;

public:
    const QString root;
};

// Awaits the task, discards its value and returns the kind of any NubelUpdateError it threw, or
// nullopt on success. Exceptions of any other type propagate to the caller.
template <typename T>
OptionalKind updateErrorOf(QCoro::Task<T>&& task)
{
    try {
        (void)test::await(std::move(task));
    } catch (const NubelUpdateError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Turns automatic updates on and leaves the pin unchanged; a minimal change used for the configure
// calls and the negative-revision row.
const NubelAutomaticUpdatePreferenceChange enable{true, std::nullopt, std::nullopt,
                                                  NubelPinnedBuildChange::unchanged()};

// The four operations, each with valid arguments.
QList<std::pair<const char*, std::function<OptionalKind(BundledNubelCommandRunner&)>>> operations()
{
    // Each entry pairs the operation's name with a call using arguments the runner accepts. The
    // name is what data tags begin with, and unavailableWithoutStarting matches the first word of
    // a tag against it.
    return {
        {"check", [](BundledNubelCommandRunner& r) { return updateErrorOf(r.check()); }},
        {"apply",
         [](BundledNubelCommandRunner& r) {
             // Plan digest and consent digest agree, so the plan check passes and only the runtime
             // state decides the outcome.
             return updateErrorOf(r.apply(
                 digest, VarrowNubelNativeConsent(digest, QDateTime::currentDateTimeUtc())));
         }},
        {"automatic-preferences",
         [](BundledNubelCommandRunner& r) { return updateErrorOf(r.automaticPreferences()); }},
        {"automatic-configure",
         [](BundledNubelCommandRunner& r) {
             // Revision 0 is accepted, as the "disable" row of configureArguments shows, so a
             // failure here comes from the runtime rather than the arguments.
             return updateErrorOf(r.configureAutomatic(0, enable));
         }},
    };
}

// An implementation with only the two required operations.
class CheckOnlyRunner : public NubelCommandRunning {
public:
    // Only check and apply are overridden, so automaticPreferences and configureAutomatic come
    // from NubelCommandRunning's defaults, which defaultsForOtherImplementations expects to fail
    // with commandFailed.
    QCoro::Task<NubelCheckedUpdate> check() override { co_return NubelCheckedUpdate{}; }
    QCoro::Task<NubelExecutionReceipt> apply(QString, VarrowNubelNativeConsent) override
    {
        co_return NubelExecutionReceipt{};
    }
};

} // namespace

// QtTest runs these slots in declaration order, and each _data slot supplies the rows for the slot
// of the same name.
class TestNubelCommandRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void locatesTheTool_data();
    void locatesTheTool();
    void releaseAuthority_data();
    void releaseAuthority();
    void unavailableWithoutStarting_data();
    void unavailableWithoutStarting();
    void checkRunsTheToolAlone();
    void applyHandsOverTheConsent();
    void applyRefusesAnotherPlanBeforeStarting();
    void applyChecksTheReceipt();
    void automaticPreferences();
    void configureArguments_data();
    void configureArguments();
    void configureRefusalsBeforeStarting_data();
    void configureRefusalsBeforeStarting();
    void toolFailures_data();
    void toolFailures();
    void toolThatCannotStart();
    void defaultsForOtherImplementations();
};

void TestNubelCommandRunner::initTestCase()
{
    // Runs before every other slot. Every FixtureRuntime links node, so without it the remaining
    // tests cannot run meaningfully.
    QVERIFY2(QFileInfo(nodeExecutable()).isExecutable(), "Node.js is needed (scripts/setup)");
}

void TestNubelCommandRunner::locatesTheTool_data()
{
    QTest::addColumn<Layout>("change");
    QTest::addColumn<bool>("located");
    // The untouched layout must be located; each later row breaks exactly one piece and must not
    // be.
    QTest::newRow("complete") << Layout([](const QString&) {}) << true;
    QTest::newRow("without node") << Layout([](const QString& root) {
        QVERIFY(QFile::remove(root + "/node"));
    }) << false;
    QTest::newRow("node not executable") << Layout([](const QString& root) {
        QVERIFY(QFile::remove(root + "/node"));
        // The file exists but has mode 0644, so the lookup must check the execute permission, not
        // only that the file exists.
        test::writeFile(root + "/node", "#!/bin/sh\n", 0644);
    }) << false;
    QTest::newRow("node a folder") << Layout([](const QString& root) {
        QVERIFY(QFile::remove(root + "/node"));
        // A directory named node is executable by permission bits, so the lookup must also require
        // a regular file.
        makeDirectory(root + "/node");
    }) << false;
    QTest::newRow("without script") << Layout([](const QString& root) {
        QVERIFY(QFile::remove(root + "/varrow/src/nubel-cli.mjs"));
    }) << false;
    QTest::newRow("without release configuration") << Layout([](const QString& root) {
        QVERIFY(QFile::remove(root + "/varrow/release/nubel-release-config.json"));
    }) << false;
    QTest::newRow("release configuration a dangling link") << Layout([](const QString& root) {
        const QString path = root + "/varrow/release/nubel-release-config.json";
        QVERIFY(QFile::remove(path));
        // The link target does not exist, so the lookup must follow the link rather than accept
        // the directory entry.
        QVERIFY(QFile::link(root + "/missing.json", path));
    }) << false;
}

void TestNubelCommandRunner::locatesTheTool()
{
    QFETCH(Layout, change);
    QFETCH(bool, located);
    const FixtureRuntime runtime;
    change(runtime.root);
    // Locating depends only on the layout under root; no process is started here.
    const auto location = BundledVarrowRuntime::nubelCommand(runtime.root);
    QCOMPARE(location.has_value(), located);
    if (location) {
        // The third member is the varrow folder, the same folder checkRunsTheToolAlone expects as
        // the tool's working directory.
        QCOMPARE(*location, (NubelCommandLocation{runtime.root + "/node",
                                                  runtime.root + "/varrow/src/nubel-cli.mjs",
                                                  runtime.root + "/varrow"}));
    }
}

void TestNubelCommandRunner::releaseAuthority_data()
{
    QTest::addColumn<QByteArray>("configuration");
    QTest::addColumn<bool>("configured");
    // Taken together, the rows show the accepted configuration: an object whose schema is exactly
    // the v1 string and whose status is exactly "configured". Extra members are ignored, while
    // case changes, other types, a missing status, an array, non-JSON and empty input are all
    // rejected.
    QTest::newRow("configured")
        << QByteArray(R"({"schema":"varrow.nubel.release-config.v1","status":"configured"})")
        << true;
    QTest::newRow("extra members") << QByteArray(R"({"schema":"varrow.nubel.release-config.v1",
        "status":"configured","keys":[1,2],"channel":{"name":"alpha"}})")
                                   << true;
    QTest::newRow("capitalised status")
        << QByteArray(R"({"schema":"varrow.nubel.release-config.v1","status":"Configured"})")
        << false;
    QTest::newRow("unconfigured")
        << QByteArray(R"({"schema":"varrow.nubel.release-config.v1","status":"unconfigured"})")
        << false;
    QTest::newRow("other schema")
        << QByteArray(R"({"schema":"varrow.nubel.release-config.v2","status":"configured"})")
        << false;
    QTest::newRow("schema not a string")
        << QByteArray(R"({"schema":["varrow.nubel.release-config.v1"],"status":"configured"})")
        << false;
    QTest::newRow("status not a string")
        << QByteArray(R"({"schema":"varrow.nubel.release-config.v1","status":true})") << false;
    QTest::newRow("without status")
        << QByteArray(R"({"schema":"varrow.nubel.release-config.v1"})") << false;
    QTest::newRow("array")
        << QByteArray(R"([{"schema":"varrow.nubel.release-config.v1","status":"configured"}])")
        << false;
    QTest::newRow("not JSON") << QByteArray("schema=varrow.nubel.release-config.v1") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestNubelCommandRunner::releaseAuthority()
{
    QFETCH(QByteArray, configuration);
    QFETCH(bool, configured);
    const FixtureRuntime runtime;
    runtime.setReleaseConfiguration(configuration);
    // Only the configuration bytes differ between rows; the rest of the fixture layout stays
    // complete.
    QCOMPARE(BundledVarrowRuntime::hasConfiguredNubelReleaseAuthority(runtime.root), configured);
}

// Without a complete runtime or a release authority, no operation starts the tool.
void TestNubelCommandRunner::unavailableWithoutStarting_data()
{
    QTest::addColumn<Layout>("change");
    QTest::addColumn<bool>("withRoot");
    QTest::addColumn<Kind>("expected");
    // Each incomplete layout must give runtimeUnavailable, while a complete layout with a rejected
    // configuration gives releaseAuthorityUnavailable, so the runner tells the two apart.
    const std::pair<const char*, Layout> incomplete[] = {
        {"no node", [](const QString& root) { QFile::remove(root + "/node"); }},
        {"node not executable",
         [](const QString& root) {
             QFile::remove(root + "/node");
             // Mode 0600 leaves the file without any execute bit.
             test::writeFile(root + "/node", "#!/bin/sh\n", 0600);
         }},
        {"no script",
         [](const QString& root) { QFile::remove(root + "/varrow/src/nubel-cli.mjs"); }},
        {"no release configuration",
         [](const QString& root) {
             QFile::remove(root + "/varrow/release/nubel-release-config.json");
         }},
    };
    // The bytes are captured by value because the Layout is stored as row data and runs after this
    // function has returned.
    const auto writeConfiguration = [](const QByteArray& bytes) {
        return Layout([bytes](const QString& root) {
            const QString path = root + "/varrow/release/nubel-release-config.json";
            QFile::remove(path);
            test::writeFile(path, bytes, 0644);
        });
    };
    const std::pair<const char*, Layout> unauthorised[] = {
        {"status Configured",
         writeConfiguration(
             R"({"schema":"varrow.nubel.release-config.v1","status":"Configured"})")},
        {"invalid configuration", writeConfiguration("{")},
        {"unreadable configuration",
         [](const QString& root) {
             const QString path = root + "/varrow/release/nubel-release-config.json";
             QFile::remove(path);
             // A directory at the configuration path cannot be read as a file, so reading fails
             // rather than parsing.
             makeDirectory(path);
         }},
    };
    // One row per operation and layout, named "<operation> <layout>", for example "apply no
    // script".
    for (const auto& [operation, run] : operations()) {
        (void)run;
        // This row passes no root to the runner at all, rather than an incomplete one.
        QTest::addRow("%s without runtime", operation)
            << Layout([](const QString&) {}) << false << Kind::runtimeUnavailable;
        for (const auto& [name, layout] : incomplete) {
            QTest::addRow("%s %s", operation, name) << layout << true << Kind::runtimeUnavailable;
        }
        for (const auto& [name, layout] : unauthorised) {
            QTest::addRow("%s %s", operation, name)
                << layout << true << Kind::releaseAuthorityUnavailable;
        }
    }
}

void TestNubelCommandRunner::unavailableWithoutStarting()
{
    QFETCH(Layout, change);
    QFETCH(bool, withRoot);
    QFETCH(Kind, expected);
    // Takes the text before the first space: "automatic-configure no node" gives
    // "automatic-configure". Operation names use hyphens, never spaces, so the split is
    // unambiguous.
    const QString operation = QString::fromUtf8(QTest::currentDataTag()).section(' ', 0, 0);
    const FixtureRuntime runtime;
    // A valid check answer is in place, so had the tool started, check could have succeeded; the
    // expected error must therefore come from a refusal.
    runtime.answer(checkedUpdateDocument());
    change(runtime.root);
    BundledNubelCommandRunner runner(withRoot ? std::optional(runtime.root) : std::nullopt);
    for (const auto& [name, run] : operations()) {
        if (operation == QLatin1String(name)) {
            QCOMPARE(run(runner), OptionalKind(expected));
        }
    }
    // No invocation file proves that none of the operations launched the process.
    QCOMPARE(runtime.invocation(), std::nullopt);
}

void TestNubelCommandRunner::checkRunsTheToolAlone()
{
    const FixtureRuntime runtime;
    runtime.answer(checkedUpdateDocument());
    BundledNubelCommandRunner runner(runtime.root);
    const NubelCheckedUpdate checked = test::await(runner.check());
    // The result must equal the document decoded directly, so the runner returns the tool's answer
    // without changing it.
    QVERIFY(checked == NubelCheckedUpdate::fromJson(json::parseObject(checkedUpdateDocument())));
    QVERIFY(checked.hasUpdate());

    const auto started = runtime.invocation();
    QVERIFY(started);
    // check passes no arguments after its command name and writes nothing to standard input.
    QCOMPARE(runtime.arguments(), (QStringList{runtime.scriptPath(), "check"}));
    QCOMPARE(runtime.standardInput(), QByteArray());
    // Exactly HOME and PATH; nothing of this process's environment.
    QCOMPARE(started->value("env").toObject(),
             (QJsonObject{{"HOME", QDir::homePath()}, {"PATH", "/usr/bin:/bin"}}));
    // The tool runs inside the runtime's varrow folder, the working folder nubelCommand reports.
    QCOMPARE(started->value("cwd").toString(), runtime.root + "/varrow");

    // Nothing is cached: the next check runs the tool again.
    runtime.setScenario({{"stdout", "{}"}});
    // "{}" does not decode as a checked update; getting invalidResponse proves the tool ran a
    // second time instead of the first result being reused.
    QCOMPARE(updateErrorOf(runner.check()), OptionalKind(Kind::invalidResponse));
}

void TestNubelCommandRunner::applyHandsOverTheConsent()
{
    const FixtureRuntime runtime;
    runtime.answer(receiptDocument());
    BundledNubelCommandRunner runner(runtime.root);
    // A fixed time with milliseconds, so the expected consent text can be written out exactly.
    const QDateTime now(QDate(2026, 2, 3), QTime(4, 5, 6, 789), QTimeZone::utc());
    const NubelExecutionReceipt receipt =
        test::await(runner.apply(digest, VarrowNubelNativeConsent(digest, now)));
    QCOMPARE(receipt.candidateBuild, 15);
    QCOMPARE(receipt.planDigest, digest);
    // The digest travels as the value of --plan-digest, while the consent goes through standard
    // input.
    QCOMPARE(runtime.arguments(),
             (QStringList{runtime.scriptPath(), "apply", "--plan-digest", digest}));
    // The consent is serialized with its members in alphabetical order and the time in UTC with
    // three fraction digits, so these bytes must match exactly.
    const QByteArray consentBytes =
        QByteArray(R"({"grantedAt":"2026-02-03T04:05:06.789Z",)") + R"("planDigest":")" +
        digest.toLatin1() + R"(","productId":"varrow","type":"bf.nubel.native-consent.v1"})";
    QCOMPARE(runtime.standardInput(), consentBytes);
}

void TestNubelCommandRunner::applyRefusesAnotherPlanBeforeStarting()
{
    const FixtureRuntime runtime;
    runtime.answer(receiptDocument());
    BundledNubelCommandRunner runner(runtime.root);
    // Sixty-four characters, the same length as digest but a different value, so the refusal is
    // caused by the mismatch with the consent alone.
    const QString other = QString(64, 'a');
    QCOMPARE(updateErrorOf(runner.apply(
                 other, VarrowNubelNativeConsent(digest, QDateTime::currentDateTimeUtc()))),
             OptionalKind(Kind::invalidPlan));
    // A consent read back from JSON may carry any text: it never becomes a tool argument.
    const auto flag = VarrowNubelNativeConsent::fromJson(
        QJsonObject{{"planDigest", "--force"}, {"grantedAt", "2026-02-03T04:05:06.789Z"}});
    // Digest and consent agree here, so the refusal rests on the form of the value alone.
    QCOMPARE(updateErrorOf(runner.apply("--force", flag)), OptionalKind(Kind::invalidPlan));
    QCOMPARE(runtime.invocation(), std::nullopt);
    // Checked before the runtime: a runner without one still says the plan is wrong.
    BundledNubelCommandRunner without(std::nullopt);
    QCOMPARE(updateErrorOf(without.apply(
                 other, VarrowNubelNativeConsent(digest, QDateTime::currentDateTimeUtc()))),
             OptionalKind(Kind::invalidPlan));
}

void TestNubelCommandRunner::applyChecksTheReceipt()
{
    const FixtureRuntime runtime;
    BundledNubelCommandRunner runner(runtime.root);
    const auto consent = VarrowNubelNativeConsent(digest, QDateTime::currentDateTimeUtc());
    // Candidate build equal to installed build makes the receipt invalidResponse even though it
    // decodes.
    runtime.answer(receiptDocument(15, 15));
    QCOMPARE(updateErrorOf(runner.apply(digest, consent)), OptionalKind(Kind::invalidResponse));
    // A receipt that does not decode fails with the decoder's own error.
    runtime.answer(R"({"type":"bf.nubel.execution-receipt.v1"})");
    // Here the exception is not a NubelUpdateError, so updateErrorOf would let it escape; the test
    // catches it directly instead.
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, test::await(runner.apply(digest, consent)));
}

void TestNubelCommandRunner::automaticPreferences()
{
    const FixtureRuntime runtime;
    runtime.answer(preferencesDocument());
    BundledNubelCommandRunner runner(runtime.root);
    const auto preferences = test::await(runner.automaticPreferences());
    // The values come straight from preferencesDocument, including the null pin read as nullopt.
    QCOMPARE(preferences.revision, 4);
    QCOMPARE(preferences.restartPolicy, NubelAutomaticRestartPolicy::immediate);
    QCOMPARE(preferences.pinnedBuild, std::nullopt);
    QCOMPARE(runtime.arguments(), (QStringList{runtime.scriptPath(), "automatic-preferences"}));
    QCOMPARE(runtime.standardInput(), QByteArray());
}

void TestNubelCommandRunner::configureArguments_data()
{
    QTest::addColumn<qint64>("revision");
    QTest::addColumn<NubelAutomaticUpdatePreferenceChange>("change");
    QTest::addColumn<QStringList>("flags");
    using Pin = NubelPinnedBuildChange;
    using Policy = NubelAutomaticRestartPolicy;
    // Together the rows fix the mapping and order: --enabled, --restart, --critical-override, then
    // the pin. Unpin becomes "--pin none", pin(n) becomes "--pin-build n", unchanged adds nothing,
    // and whenIdle is written "when-idle".
    QTest::newRow("unpin only") << qint64(5)
                                << NubelAutomaticUpdatePreferenceChange{std::nullopt, std::nullopt,
                                                                        std::nullopt, Pin::unpin()}
                                << QStringList{"--pin", "none"};
    QTest::newRow("everything") << qint64(12)
                                << NubelAutomaticUpdatePreferenceChange{true, Policy::whenIdle,
                                                                        false, Pin::pin(42)}
                                << QStringList{
                                       "--enabled",           "true",  "--restart",   "when-idle",
                                       "--critical-override", "false", "--pin-build", "42"};
    QTest::newRow("disable") << qint64(0)
                             << NubelAutomaticUpdatePreferenceChange{false, std::nullopt,
                                                                     std::nullopt, Pin::unchanged()}
                             << QStringList{"--enabled", "false"};
    QTest::newRow("restart immediately")
        << qint64(1)
        << NubelAutomaticUpdatePreferenceChange{std::nullopt, Policy::immediate, std::nullopt,
                                                Pin::unchanged()}
        << QStringList{"--restart", "immediate"};
    QTest::newRow("critical override")
        << qint64(9007199254740993)
        << NubelAutomaticUpdatePreferenceChange{std::nullopt, std::nullopt, true, Pin::unchanged()}
        << QStringList{"--critical-override", "true"};
    QTest::newRow("pin to 1") << qint64(2)
                              << NubelAutomaticUpdatePreferenceChange{std::nullopt, std::nullopt,
                                                                      std::nullopt, Pin::pin(1)}
                              << QStringList{"--pin-build", "1"};
    QTest::newRow("policy and unpin")
        << qint64(3)
        << NubelAutomaticUpdatePreferenceChange{std::nullopt, Policy::whenIdle, std::nullopt,
                                                Pin::unpin()}
        << QStringList{"--restart", "when-idle", "--pin", "none"};
}

void TestNubelCommandRunner::configureArguments()
{
    QFETCH(qint64, revision);
    QFETCH(NubelAutomaticUpdatePreferenceChange, change);
    QFETCH(QStringList, flags);
    const FixtureRuntime runtime;
    runtime.answer(preferencesDocument());
    BundledNubelCommandRunner runner(runtime.root);
    const auto preferences = test::await(runner.configureAutomatic(revision, change));
    // The answer's revision is not compared with the expected one here.
    QCOMPARE(preferences.revision, 4);
    // The expected revision always follows the command name, then only the flags for fields the
    // change sets; nothing goes to standard input.
    QCOMPARE(runtime.arguments(), QStringList({runtime.scriptPath(), "automatic-configure",
                                               "--expected-revision", QString::number(revision)}) +
                                      flags);
    QCOMPARE(runtime.standardInput(), QByteArray());
}

void TestNubelCommandRunner::configureRefusalsBeforeStarting_data()
{
    QTest::addColumn<qint64>("revision");
    QTest::addColumn<NubelAutomaticUpdatePreferenceChange>("change");
    using Pin = NubelPinnedBuildChange;
    // A change that sets no field is refused instead of being sent as a command with no flags.
    QTest::newRow("no change") << qint64(3) << NubelAutomaticUpdatePreferenceChange{};
    // Builds below 1, here 0 and -1, are refused even when other fields are valid.
    QTest::newRow("pin 0") << qint64(3)
                           << NubelAutomaticUpdatePreferenceChange{std::nullopt, std::nullopt,
                                                                   std::nullopt, Pin::pin(0)};
    QTest::newRow("pin -1 with other fields")
        << qint64(3)
        << NubelAutomaticUpdatePreferenceChange{true, std::nullopt, std::nullopt, Pin::pin(-1)};
    QTest::newRow("negative revision") << qint64(-1) << enable;
}

void TestNubelCommandRunner::configureRefusalsBeforeStarting()
{
    QFETCH(qint64, revision);
    QFETCH(NubelAutomaticUpdatePreferenceChange, change);
    const FixtureRuntime runtime;
    runtime.answer(preferencesDocument());
    BundledNubelCommandRunner runner(runtime.root);
    // Every refusal reports invalidResponse, and a valid answer is in place, so the error cannot
    // come from the tool.
    QCOMPARE(updateErrorOf(runner.configureAutomatic(revision, change)),
             OptionalKind(Kind::invalidResponse));
    QCOMPARE(runtime.invocation(), std::nullopt);
}

void TestNubelCommandRunner::toolFailures_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<OptionalKind>("expected");
    const QString document = QString::fromUtf8(preferencesDocument());
    // outputLimit is read from the runner itself, so these rows follow any change to its value.
    const qint64 limit = BundledNubelCommandRunner::outputLimit;
    QTest::newRow("valid") << QJsonObject{{"stdout", document}} << OptionalKind();
    // A non-zero exit or a signal fails the call even when standard output holds a valid document.
    QTest::newRow("valid but exit 1")
        << QJsonObject{{"stdout", document}, {"exitCode", 1}} << OptionalKind(Kind::commandFailed);
    QTest::newRow("valid but exit 255") << QJsonObject{{"stdout", document}, {"exitCode", 255}}
                                        << OptionalKind(Kind::commandFailed);
    QTest::newRow("valid but killed") << QJsonObject{{"stdout", document}, {"signal", "SIGKILL"}}
                                      << OptionalKind(Kind::commandFailed);
    // Success at padTo equal to outputLimit and commandFailed at outputLimit + 1 place the
    // boundary exactly at the limit.
    QTest::newRow("exactly the limit")
        << QJsonObject{{"stdout", document}, {"padTo", limit}} << OptionalKind();
    QTest::newRow("one byte over the limit")
        << QJsonObject{{"stdout", document}, {"padTo", limit + 1}}
        << OptionalKind(Kind::commandFailed);
    QTest::newRow("far over the limit") << QJsonObject{{"stdout", document}, {"padTo", 8 * limit}}
                                        << OptionalKind(Kind::commandFailed);
    // Standard error is drained (the tool never blocks on it) and dropped.
    QTest::newRow("much standard error")
        << QJsonObject{{"stdout", document}, {"stderrBytes", 4 * 1024 * 1024}} << OptionalKind();
    QTest::newRow("invalid output")
        << QJsonObject{{"stdout", "not json"}} << OptionalKind(Kind::invalidResponse);
    // With no stdout instruction nothing valid is printed, which is treated as a bad answer rather
    // than a failed command.
    QTest::newRow("no output") << QJsonObject{} << OptionalKind(Kind::invalidResponse);
}

void TestNubelCommandRunner::toolFailures()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(OptionalKind, expected);
    const FixtureRuntime runtime;
    runtime.setScenario(scenario);
    BundledNubelCommandRunner runner(runtime.root);
    QCOMPARE(updateErrorOf(runner.automaticPreferences()), expected);
    // Every row starts the tool, so each outcome comes from how the tool ran, not from a refusal.
    QVERIFY(runtime.invocation());
}

void TestNubelCommandRunner::toolThatCannotStart()
{
    const FixtureRuntime runtime;
    QVERIFY(QFile::remove(runtime.root + "/node"));
    // The node file has mode 0755, so it passes the executable check, but its 14 bytes are not a
    // runnable program. Starting therefore fails, and every operation reports commandFailed rather
    // than runtimeUnavailable.
    test::writeFile(runtime.root + "/node",
                    QByteArray("\x7f"
                               "ELF not really",
                               14),
                    0755);
    BundledNubelCommandRunner runner(runtime.root);
    for (const auto& [name, run] : operations()) {
        QCOMPARE(run(runner), OptionalKind(Kind::commandFailed));
    }
}

void TestNubelCommandRunner::defaultsForOtherImplementations()
{
    CheckOnlyRunner runner;
    // No runtime or process is involved; these results come only from NubelCommandRunning's
    // default methods.
    QCOMPARE(updateErrorOf(runner.automaticPreferences()), OptionalKind(Kind::commandFailed));
    QCOMPARE(updateErrorOf(runner.configureAutomatic(1, enable)),
             OptionalKind(Kind::commandFailed));
}

// Provides main with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestNubelCommandRunner)
#include "tst_nubelcommandrunner.moc"
