/*
 * Qt Test cases for BridgeConfiguration and the runtime lookups it relies on. Data-driven rows
 * apply one Mutation to the baseline from validConfiguration() and compare validate()'s outcome,
 * read through validationMessage, with an exact expected message; rows that break two fields at
 * once show which check validate() runs first. Other cases build runtime folders and checkouts in
 * a QTemporaryDir with makeRuntime, then check how makeDefault and defaultConfiguration choose
 * between a bundled runtime and discovery, including the production-build rule. The rest cover
 * BundledVarrowRuntime, repository and node discovery, and the JSON form of the configuration.
 */
#include "core/hosted/BridgeConfiguration.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/BundledVarrowRuntime.h"
#include "core/hosted/RuntimeDiscovery.h"

#include "base/Json.h"
#include "platform/BuildIdentity.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace varrow;

using Mutation = std::function<void(BridgeConfiguration&)>;
// Registers Mutation with Qt's metatype system so QTest data columns can hold a std::function and
// QFETCH can read it back.
Q_DECLARE_METATYPE(Mutation)

namespace {

// Exact texts that validate() reports. Each row names one of them to say which check failed first,
// so rewording a message in the code under test breaks these rows.
const QString hostedMessage = QStringLiteral(
    "Hosted endpoints must use HTTPS, unless they are loopback development endpoints.");
const QString runnerMessage = QStringLiteral(
    "The hosted runner endpoint must use HTTPS, unless it is a loopback development endpoint.");
const QString oauthMessage = QStringLiteral(
    "Configure the registered OAuth client_id, exact hosted resource/audience origin, scope, and "
    "com.brimfold.varrow://oauth/callback redirect URI.");

// Parses URL text for the tests. qFatal stops the whole run on a literal that does not parse, so
// the dereference below only ever sees a parsed value and a typo in a fixture cannot pass as an
// empty Url.
Url url(const QString& text)
{
    const auto parsed = Url::parse(text);
    if (!parsed) {
        qFatal("test URL does not parse: %s", qPrintable(text));
    }
    return *parsed;
}

// Baseline that passes validate(). Resource and audience equal the control plane text character
// for character, every endpoint uses HTTPS, and the redirect URI has the exact expected scheme,
// host and path. Each validation row breaks one of these at a time. The twelve values line up with
// the twelve keys that jsonRoundTrip expects toJson to write.
BridgeConfiguration validConfiguration()
{
    return BridgeConfiguration{
        url("https://api.example.com/api"),
        url("https://api.example.com/api"),
        url("https://id.example.com/oauth/authorize"),
        url("https://id.example.com/api/oauth/token"),
        QStringLiteral("varrow-macos"),
        QStringLiteral("https://api.example.com/api"),
        QStringLiteral("https://api.example.com/api"),
        BridgeConfiguration::defaultScope,
        QStringLiteral("com.brimfold.varrow://oauth/callback"),
        QStringLiteral("/usr/bin/node"),
        QStringLiteral("/opt/varrow"),
        QStringLiteral("/home/u/.local/share/Varrow/Runner"),
    };
}

// A control plane together with the matching resource and audience.
Mutation controlPlane(const QString& text)
{
    return [text](BridgeConfiguration& c) {
        c.controlPlaneURL = url(text);
        c.marquenResource = text;
        c.marquenAudience = text;
    };
}

Mutation redirect(const QString& text)
{
    return [text](BridgeConfiguration& c) { c.marquenRedirectURI = text; };
}

// Turns validate() into a value that can be compared. It gives nullopt when validate() returns,
// the message for an invalidConfiguration error, and the fixed text "wrong kind" for any other
// BridgeError kind, so such a row fails the comparison instead of matching a message. Exceptions
// of other types are not caught and fail the test.
std::optional<QString> validationMessage(const BridgeConfiguration& configuration)
{
    try {
        configuration.validate();
        return std::nullopt;
    } catch (const BridgeError& error) {
        if (error.kind() != BridgeError::Kind::invalidConfiguration) {
            return QStringLiteral("wrong kind");
        }
        return error.message();
    }
}

// QVERIFY returns only from this helper, so after a failed mkpath the caller carries on with the
// test already marked as failed.
void makeDirectory(const QString& path)
{
    QVERIFY(QDir().mkpath(path));
}

// A runtime folder: "node" with `nodeMode`, and "varrow/src/runner.mjs" unless left out.
void makeRuntime(const QString& root, mode_t nodeMode, bool withRunner = true)
{
    // The src folder is created first so the runner file has a parent folder to be written into. A
    // nodeMode of 0644 gives a node that is not executable; 0755 gives one that is.
    makeDirectory(root + "/varrow/src");
    test::writeFile(root + "/node", "#!/bin/sh\n", nodeMode);
    if (withRunner) {
        test::writeFile(root + "/varrow/src/runner.mjs", "", 0644);
    }
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies the rows for the slot of the same
// name without that suffix.
class TestBridgeConfiguration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void validation_data();
    void validation();
    void defaultsFromBuildSettings();
    void defaultsWithBundledRuntime();
    void defaultsWithoutUsableRuntime_data();
    void defaultsWithoutUsableRuntime();
    void locateInBundle();
    void defaultOfTheRunningBuild();
    void productionBuildNeverDiscovers();
    void repositoryDiscovery();
    void nodeCandidates_data();
    void nodeCandidates();
    void nodeDiscoveryTakesFirstExecutable();
    void jsonRoundTrip();
    void jsonDecodingFailures_data();
    void jsonDecodingFailures();
};

// Each row pairs a Mutation with the expected message; an empty optional means validate() passes.
// Rows that break two fields show the order of the checks: hosted endpoints first, then the runner
// endpoint, then the OAuth parameters including the redirect URI.
void TestBridgeConfiguration::validation_data()
{
    QTest::addColumn<Mutation>("change");
    QTest::addColumn<std::optional<QString>>("message");
    const std::optional<QString> passes;
    const auto hosted = std::optional(hostedMessage);
    const auto runner = std::optional(runnerMessage);
    const auto oauth = std::optional(oauthMessage);

    QTest::newRow("valid") << Mutation([](BridgeConfiguration&) {}) << passes;

    // 1-3: the three hosted endpoints.
    QTest::newRow("http 127.0.0.1") << controlPlane("http://127.0.0.1:8080/api") << passes;
    QTest::newRow("http localhost") << controlPlane("http://localhost/api") << passes;
    QTest::newRow("http LOCALHOST") << controlPlane("http://LOCALHOST:3000/api") << passes;
    QTest::newRow("http [::1]") << controlPlane("http://[::1]:8080/api") << passes;
    QTest::newRow("HTTP scheme loopback") << controlPlane("HTTP://localhost/api") << passes;
    QTest::newRow("HTTPS scheme") << controlPlane("HTTPS://API.EXAMPLE.COM/api") << passes;
    // Plain HTTP fails for a public host, a private network address, any other 127.x or IPv6
    // address, and a host name that merely begins with localhost.
    QTest::newRow("http public host") << controlPlane("http://api.example.com/api") << hosted;
    QTest::newRow("http private address") << controlPlane("http://192.168.1.2/api") << hosted;
    QTest::newRow("http other loopback address") << controlPlane("http://127.0.0.2/api") << hosted;
    QTest::newRow("http [::2]") << controlPlane("http://[::2]/api") << hosted;
    QTest::newRow("http localhost suffix")
        << controlPlane("http://localhost.example.com/") << hosted;
    // This text parses as a Url, since url() would otherwise stop the run, but it has no scheme,
    // so it fails the same rule. ftp fails even on a loopback address.
    QTest::newRow("no scheme") << controlPlane("api.example.com/api") << hosted;
    QTest::newRow("ftp") << controlPlane("ftp://127.0.0.1/api") << hosted;
    QTest::newRow("http authorization endpoint") << Mutation([](BridgeConfiguration& c) {
        c.marquenAuthorizationURL = url("http://id.example.com/oauth/authorize");
    }) << hosted;
    QTest::newRow("http token endpoint") << Mutation([](BridgeConfiguration& c) {
        c.marquenTokenURL = url("http://id.example.com/api/oauth/token");
    }) << hosted;
    // The loopback exception is judged per endpoint: a loopback HTTP token endpoint passes while
    // the other endpoints stay on HTTPS.
    QTest::newRow("loopback token endpoint") << Mutation([](BridgeConfiguration& c) {
        c.marquenTokenURL = url("http://127.0.0.1:9000/api/oauth/token");
    }) << passes;

    // 4: the runner endpoint, after the three hosted ones.
    QTest::newRow("http runner public") << Mutation([](BridgeConfiguration& c) {
        c.runnerBridgeURL = url("http://runner.example.com/");
    }) << runner;
    QTest::newRow("http runner loopback")
        << Mutation([](BridgeConfiguration& c) { c.runnerBridgeURL = url("http://[::1]:4000/"); })
        << passes;
    // The runner and token endpoints are both bad, yet the hosted message wins, because the hosted
    // endpoints are checked before the runner endpoint.
    QTest::newRow("runner and token both bad") << Mutation([](BridgeConfiguration& c) {
        c.runnerBridgeURL = url("http://runner.example.com/");
        c.marquenTokenURL = url("http://id.example.com/api/oauth/token");
    }) << hosted;
    // The runner check also comes before the OAuth checks, so the empty client id is not the error
    // reported here.
    QTest::newRow("runner bad and client id empty") << Mutation([](BridgeConfiguration& c) {
        c.runnerBridgeURL = url("http://runner.example.com/");
        c.marquenClientID.clear();
    }) << runner;

    // 5-10: the OAuth client parameters.
    QTest::newRow("client id empty")
        << Mutation([](BridgeConfiguration& c) { c.marquenClientID.clear(); }) << oauth;
    // A lone space passes, so the client id is not trimmed before its emptiness check.
    QTest::newRow("client id a space")
        << Mutation([](BridgeConfiguration& c) { c.marquenClientID = " "; }) << passes;
    QTest::newRow("resource empty")
        << Mutation([](BridgeConfiguration& c) { c.marquenResource.clear(); }) << oauth;
    QTest::newRow("audience empty")
        << Mutation([](BridgeConfiguration& c) { c.marquenAudience.clear(); }) << oauth;
    QTest::newRow("scope empty") << Mutation([](BridgeConfiguration& c) { c.marquenScope.clear(); })
                                 << oauth;
    // Audience and resource are compared with the control plane text case-sensitively; one
    // capitalised host letter is enough to fail.
    QTest::newRow("audience differs in case") << Mutation([](BridgeConfiguration& c) {
        c.marquenAudience = "https://API.example.com/api";
    }) << oauth;
    // The two values still agree with each other, but neither equals the control plane text ending
    // in "/api", so the trailing slash fails.
    QTest::newRow("resource with trailing slash") << Mutation([](BridgeConfiguration& c) {
        c.marquenResource = "https://api.example.com/api/";
        c.marquenAudience = "https://api.example.com/api/";
    }) << oauth;
    // Only the letter case of the scheme changes. HTTPS in capitals passes the hosted rule, but
    // the resource no longer equals the control plane text as written, so the comparison uses that
    // text and not a normalised URL.
    QTest::newRow("resource compared with the text as written")
        << Mutation([](BridgeConfiguration& c) {
               c.controlPlaneURL = url("HTTPS://api.example.com/api");
           })
        << oauth;

    // 11-14: the redirect URI, by its parts.
    QTest::newRow("redirect with query")
        << redirect("com.brimfold.varrow://oauth/callback?x=1") << passes;
    // A query, user, port or fragment is accepted, because only the scheme, host and path of the
    // redirect URI are checked.
    QTest::newRow("redirect with port, user and fragment")
        << redirect("com.brimfold.varrow://u@oauth:99/callback#f") << passes;
    QTest::newRow("redirect empty") << redirect("") << oauth;
    // The space stops this text from parsing as a URL at all. It still produces the OAuth message,
    // not an error of another kind.
    QTest::newRow("redirect not a URL")
        << redirect("com.brimfold.varrow://oauth/call back") << oauth;
    // Scheme and host must match exactly and case-sensitively, and the host must be present and
    // non-empty: ":/callback" has no host and ":///callback" has an empty one.
    QTest::newRow("redirect no scheme") << redirect("//oauth/callback") << oauth;
    QTest::newRow("redirect other scheme") << redirect("https://oauth/callback") << oauth;
    QTest::newRow("redirect scheme capitals")
        << redirect("COM.BRIMFOLD.VARROW://oauth/callback") << oauth;
    QTest::newRow("redirect no host") << redirect("com.brimfold.varrow:/callback") << oauth;
    QTest::newRow("redirect empty host") << redirect("com.brimfold.varrow:///callback") << oauth;
    QTest::newRow("redirect other host")
        << redirect("com.brimfold.varrow://login/callback") << oauth;
    QTest::newRow("redirect host capitals")
        << redirect("com.brimfold.varrow://OAUTH/callback") << oauth;
    // The path must be exactly "/callback". A trailing slash, a change of case or a missing path
    // all fail.
    QTest::newRow("redirect trailing slash")
        << redirect("com.brimfold.varrow://oauth/callback/") << oauth;
    QTest::newRow("redirect other path")
        << redirect("com.brimfold.varrow://oauth/Callback") << oauth;
    QTest::newRow("redirect no path") << redirect("com.brimfold.varrow://oauth") << oauth;
}

// Each row works on a fresh copy of the baseline, so no mutation carries over into another row.
void TestBridgeConfiguration::validation()
{
    QFETCH(Mutation, change);
    QFETCH(std::optional<QString>, message);
    BridgeConfiguration configuration = validConfiguration();
    change(configuration);
    QCOMPARE(validationMessage(configuration), message);
}

void TestBridgeConfiguration::defaultsFromBuildSettings()
{
    // With no bundled runtime, makeDefault takes every endpoint and OAuth value from the build
    // settings. The checks tie the resource, audience and runner URL to the control plane and
    // place the runner state folder under the user's home.
    const auto configuration = BridgeConfiguration::makeDefault(std::nullopt, QDir::tempPath());
    QCOMPARE(validationMessage(configuration), std::nullopt);
    QCOMPARE(configuration.controlPlaneURL.scheme(), std::optional(QStringLiteral("https")));
    QCOMPARE(configuration.controlPlaneURL.path(), QStringLiteral("/api"));
    QCOMPARE(configuration.runnerBridgeURL, configuration.controlPlaneURL);
    QCOMPARE(configuration.marquenResource, configuration.controlPlaneURL.text());
    QCOMPARE(configuration.marquenAudience, configuration.controlPlaneURL.text());
    QCOMPARE(configuration.marquenAuthorizationURL.scheme(),
             std::optional(QStringLiteral("https")));
    QCOMPARE(configuration.marquenAuthorizationURL.path(), QStringLiteral("/oauth/authorize"));
    QCOMPARE(configuration.marquenTokenURL.scheme(), std::optional(QStringLiteral("https")));
    QCOMPARE(configuration.marquenTokenURL.host(), configuration.marquenAuthorizationURL.host());
    QCOMPARE(configuration.marquenTokenURL.path(), QStringLiteral("/api/oauth/token"));
    QCOMPARE(configuration.marquenClientID, QStringLiteral("varrow-macos"));
    // Seven space-separated scopes in this order; the comparison is on the exact text.
    QCOMPARE(configuration.marquenScope,
             QStringLiteral("varrow.devices.read varrow.devices.pair varrow.devices.revoke "
                            "varrow.jobs.read varrow.assessments.write varrow.remediations.write "
                            "varrow.jobs.cancel"));
    QCOMPARE(configuration.marquenRedirectURI,
             QStringLiteral("com.brimfold.varrow://oauth/callback"));
    QCOMPARE(configuration.runnerStateDirectoryPath,
             QDir::homePath() + QStringLiteral("/.local/share/Varrow/Runner"));
}

// A usable bundled runtime wins whatever the working directory, even one below a folder holding
// src/runner.mjs that repository discovery would otherwise find.
void TestBridgeConfiguration::defaultsWithBundledRuntime()
{
    QTemporaryDir temporary;
    const QString root = temporary.path() + "/VarrowRuntime";
    makeRuntime(root, 0755);
    const QString elsewhere = temporary.path() + "/checkout/a";
    makeDirectory(elsewhere);
    makeDirectory(temporary.path() + "/checkout/src");
    test::writeFile(temporary.path() + "/checkout/src/runner.mjs", "", 0644);

    for (const QString& workingDirectory : {elsewhere, QDir::tempPath()}) {
        const auto configuration = BridgeConfiguration::makeDefault(root, workingDirectory);
        QCOMPARE(configuration.nodeExecutablePath, root + "/node");
        QCOMPARE(configuration.varrowRepositoryPath, root + "/varrow");
    }
    // A root given with a trailing slash still yields root + "/node" with a single slash, so the
    // bundled root is normalised before paths are built from it.
    QCOMPARE(BridgeConfiguration::makeDefault(root + "/", elsewhere).nodeExecutablePath,
             root + "/node");
}

void TestBridgeConfiguration::defaultsWithoutUsableRuntime_data()
{
    QTest::addColumn<int>("nodeMode");
    QTest::addColumn<bool>("withRunner");
    QTest::addColumn<bool>("nodeIsFolder");
    QTest::addColumn<bool>("given");
    // Only this row has a valid runtime, and it is not passed to makeDefault. Each of the other
    // rows passes a runtime that fails validation for one reason.
    QTest::newRow("none given") << 0755 << true << false << false;
    QTest::newRow("node not executable") << 0644 << true << false << true;
    QTest::newRow("node a folder") << 0755 << true << true << true;
    QTest::newRow("runner missing") << 0755 << false << false << true;
}

void TestBridgeConfiguration::defaultsWithoutUsableRuntime()
{
    QFETCH(int, nodeMode);
    QFETCH(bool, withRunner);
    QFETCH(bool, nodeIsFolder);
    QFETCH(bool, given);
    QTemporaryDir temporary;
    const QString root = temporary.path() + "/VarrowRuntime";
    if (nodeIsFolder) {
        // A folder named node does not count as an executable, even with a runner present.
        makeDirectory(root + "/node");
        makeDirectory(root + "/varrow/src");
        test::writeFile(root + "/varrow/src/runner.mjs", "", 0644);
    } else {
        makeRuntime(root, mode_t(nodeMode), withRunner);
    }
    // Confirms the fixture matches the row's intent before makeDefault is judged: the runtime is
    // valid exactly when it is not given.
    QCOMPARE(BundledVarrowRuntime::validate(root), !given);
    const QString checkout = temporary.path() + "/checkout";
    makeDirectory(checkout + "/src");
    test::writeFile(checkout + "/src/runner.mjs", "", 0644);
    const QString workingDirectory = checkout + "/a/b";
    makeDirectory(workingDirectory);

    // Whether the runtime is absent or unusable, makeDefault falls back to discovery. The
    // repository is found by walking up from checkout/a/b to checkout, and node is whatever
    // discoverNodeExecutable() returns with no arguments.
    const auto configuration = BridgeConfiguration::makeDefault(
        given ? std::optional(root) : std::nullopt, workingDirectory);
    QCOMPARE(configuration.varrowRepositoryPath, checkout);
    QCOMPARE(configuration.nodeExecutablePath, discoverNodeExecutable());
}

// The runtime is looked for at Contents/Resources/VarrowRuntime inside the bundle and is returned
// only when it validates. Nothing there gives nullopt, a node with mode 0644 gives nullopt, and
// the same folder with an owner-executable node gives the root.
void TestBridgeConfiguration::locateInBundle()
{
    QTemporaryDir temporary;
    const QString bundle = temporary.path() + "/Varrow.app";
    const QString root = bundle + "/Contents/Resources/VarrowRuntime";
    QCOMPARE(BundledVarrowRuntime::locate(bundle), std::nullopt);
    makeRuntime(root, 0644);
    QCOMPARE(BundledVarrowRuntime::locate(bundle), std::nullopt);
    // setPermissions replaces all permission bits at once; owner read and execute are enough to
    // pass.
    QVERIFY(QFile::setPermissions(root + "/node", QFile::ReadOwner | QFile::ExeOwner));
    QCOMPARE(BundledVarrowRuntime::locate(bundle), std::optional(root));
    // A trailing slash on the bundle path still gives the root without a doubled slash, and an
    // empty bundle path gives nullopt.
    QCOMPARE(BundledVarrowRuntime::locate(bundle + "/"), std::optional(root));
    QCOMPARE(BundledVarrowRuntime::locate(QString()), std::nullopt);
    QCOMPARE(BundledVarrowRuntime::directoryName, QStringLiteral("VarrowRuntime"));

    // Any kind of item at the runner path counts; a dangling link does not.
    QVERIFY(QFile::remove(root + "/varrow/src/runner.mjs"));
    // The link points at a name that does not exist, so following it finds nothing and validation
    // fails. A folder at the same path then passes, so the check is for existence, not for a
    // regular file.
    QVERIFY(QFile::link(root + "/missing", root + "/varrow/src/runner.mjs"));
    QVERIFY(!BundledVarrowRuntime::validate(root));
    QVERIFY(QFile::remove(root + "/varrow/src/runner.mjs"));
    makeDirectory(root + "/varrow/src/runner.mjs");
    QVERIFY(BundledVarrowRuntime::validate(root));
}

// In this test, a bundle identifier ending in ".beta" marks a non-production build. Without a
// usable runtime the build discovers paths from the process's current directory. Once makeRuntime
// fills the bundle, it uses the bundled paths. With neither a bundle path nor an identifier, the
// result equals makeDefault without a runtime.
void TestBridgeConfiguration::defaultOfTheRunningBuild()
{
    QTemporaryDir temporary;
    const QString bundle = temporary.path() + "/Varrow.app";
    const QString root = bundle + "/Contents/Resources/VarrowRuntime";
    platform::BuildIdentity identity;
    identity.bundlePath = bundle;
    identity.bundleIdentifier = QStringLiteral("com.brimfold.varrow.beta");

    // No usable runtime yet: a non-production build discovers.
    const auto discovered = BridgeConfiguration::defaultConfiguration(identity);
    QCOMPARE(discovered.nodeExecutablePath, discoverNodeExecutable());
    QCOMPARE(discovered.varrowRepositoryPath, discoverVarrowRepository(QDir::currentPath()));

    makeRuntime(root, 0755);
    const auto bundled = BridgeConfiguration::defaultConfiguration(identity);
    QCOMPARE(bundled.nodeExecutablePath, root + "/node");
    QCOMPARE(bundled.varrowRepositoryPath, root + "/varrow");
    QCOMPARE(validationMessage(bundled), std::nullopt);

    identity.bundlePath.reset();
    identity.bundleIdentifier.reset();
    QCOMPARE(BridgeConfiguration::defaultConfiguration(identity),
             BridgeConfiguration::makeDefault(std::nullopt, QDir::currentPath()));
}

// With the production identifier, the bundled paths are used even though node is not executable,
// and validate() still passes, so validate() does not check those paths on disk. Without a bundle
// path the paths stay empty instead of being discovered from the checkout.
void TestBridgeConfiguration::productionBuildNeverDiscovers()
{
    QTemporaryDir temporary;
    // A runner checkout and a node on PATH that discovery would find.
    const QString checkout = temporary.path() + "/checkout";
    makeDirectory(checkout + "/src");
    test::writeFile(checkout + "/src/runner.mjs", "", 0644);
    const QString bundle = temporary.path() + "/Varrow.app";
    const QString root = bundle + "/Contents/Resources/VarrowRuntime";
    makeRuntime(root, 0644);

    const QString previous = QDir::currentPath();
    // The current directory is moved into the checkout so that discovery would find it if it ran.
    // It is restored before any QCOMPARE, because a failing comparison returns early and would
    // leave the process in the wrong directory for later tests.
    QVERIFY(QDir::setCurrent(checkout));
    platform::BuildIdentity identity;
    identity.bundlePath = bundle;
    identity.bundleIdentifier = QStringLiteral("com.brimfold.varrow");
    const auto unusable = BridgeConfiguration::defaultConfiguration(identity);
    identity.bundlePath.reset();
    const auto unbundled = BridgeConfiguration::defaultConfiguration(identity);
    QVERIFY(QDir::setCurrent(previous));

    QCOMPARE(unusable.nodeExecutablePath, root + "/node");
    QCOMPARE(unusable.varrowRepositoryPath, root + "/varrow");
    QCOMPARE(unbundled.nodeExecutablePath, QString());
    QCOMPARE(unbundled.varrowRepositoryPath, QString());
    QCOMPARE(validationMessage(unusable), std::nullopt);

    // Making node executable changes nothing for the paths, which already pointed into the bundle.
    QVERIFY(QFile::setPermissions(root + "/node", QFile::ReadOwner | QFile::ExeOwner));
    identity.bundlePath = bundle;
    const auto usable = BridgeConfiguration::defaultConfiguration(identity);
    QCOMPARE(usable.nodeExecutablePath, root + "/node");
    QCOMPARE(usable.varrowRepositoryPath, root + "/varrow");
}

// Discovery walks up from the given folder, that folder included, to the first one holding
// src/runner.mjs, and a trailing slash on the start folder is accepted. From checkout/one/two it
// stops at checkout, two levels up.
void TestBridgeConfiguration::repositoryDiscovery()
{
    QTemporaryDir temporary;
    const QString checkout = temporary.path() + "/checkout";
    makeDirectory(checkout + "/src");
    test::writeFile(checkout + "/src/runner.mjs", "", 0644);
    makeDirectory(checkout + "/one/two");
    makeDirectory(temporary.path() + "/other");

    QCOMPARE(discoverVarrowRepository(checkout + "/one/two"), checkout);
    QCOMPARE(discoverVarrowRepository(checkout + "/one/two/"), checkout);
    QCOMPARE(discoverVarrowRepository(checkout), checkout);
    // Nothing above: the process's current directory, not the one given.
    QCOMPARE(discoverVarrowRepository(temporary.path() + "/other"), QDir::currentPath());
    // A walk that starts at the filesystem root also ends without a match.
    QCOMPARE(discoverVarrowRepository("/"), QDir::currentPath());
}

// Each absolute PATH entry gives entry + "/node", in PATH order, followed by the two fixed
// fallbacks, and duplicates are kept. Empty and relative entries are skipped, so "::/usr/bin::"
// yields /usr/bin/node twice before /usr/local/bin/node. An absent or empty PATH yields only the
// fallbacks.
void TestBridgeConfiguration::nodeCandidates_data()
{
    QTest::addColumn<std::optional<QString>>("path");
    QTest::addColumn<QStringList>("candidates");
    QTest::newRow("no PATH") << std::optional<QString>()
                             << QStringList{"/usr/bin/node", "/usr/local/bin/node"};
    QTest::newRow("empty entries around one")
        << std::optional<QString>("::/usr/bin::")
        << QStringList{"/usr/bin/node", "/usr/bin/node", "/usr/local/bin/node"};
    // The entry is joined to "/node" exactly as written, so a trailing slash yields "//node".
    QTest::newRow("trailing slash doubles")
        << std::optional<QString>("/opt/node/bin/")
        << QStringList{"/opt/node/bin//node", "/usr/bin/node", "/usr/local/bin/node"};
    QTest::newRow("relative entries skipped")
        << std::optional<QString>(".:bin:/a:./b:/b")
        << QStringList{"/a/node", "/b/node", "/usr/bin/node", "/usr/local/bin/node"};
    QTest::newRow("empty PATH") << std::optional<QString>("")
                                << QStringList{"/usr/bin/node", "/usr/local/bin/node"};
}

void TestBridgeConfiguration::nodeCandidates()
{
    QFETCH(std::optional<QString>, path);
    // QTEST compares the result with the "candidates" column of the current row.
    QTEST(nodeExecutableCandidates(path), "candidates");
}

// Candidates are tried in order. A non-executable file and a folder are skipped, and the first
// executable file is returned even though a later one also qualifies.
void TestBridgeConfiguration::nodeDiscoveryTakesFirstExecutable()
{
    QTemporaryDir temporary;
    const QString plain = temporary.path() + "/plain";
    const QString folder = temporary.path() + "/folder";
    const QString good = temporary.path() + "/good";
    const QString later = temporary.path() + "/later";
    for (const QString& dir : {plain, folder, good, later}) {
        makeDirectory(dir);
    }
    test::writeFile(plain + "/node", "#!/bin/sh\n", 0644);
    makeDirectory(folder + "/node");
    test::writeFile(good + "/node", "#!/bin/sh\n", 0755);
    test::writeFile(later + "/node", "#!/bin/sh\n", 0755);

    QCOMPARE(discoverNodeExecutable(QStringList{plain, folder, good, later}.join(':')),
             good + "/node");

    // Nothing executable on PATH: the fixed fallbacks, and "/usr/local/bin/node" all the same.
    const QString result = discoverNodeExecutable(QStringList{plain, folder}.join(':'));
    // Whether /usr/bin/node is executable depends on the machine running the test, so the expected
    // fallback is chosen at run time from the same check.
    if (isExecutableFileForCurrentUser("/usr/bin/node")) {
        QCOMPARE(result, QStringLiteral("/usr/bin/node"));
    } else {
        QCOMPARE(result, QStringLiteral("/usr/local/bin/node"));
    }
}

void TestBridgeConfiguration::jsonRoundTrip()
{
    const BridgeConfiguration configuration = validConfiguration();
    const QJsonObject object = configuration.toJson();
    // Twelve keys, one per field, with each URL written as its text.
    QCOMPARE(object.size(), 12);
    QCOMPARE(object.value("controlPlaneURL").toString(),
             QStringLiteral("https://api.example.com/api"));
    QCOMPARE(BridgeConfiguration::fromJson(object), configuration);

    // Texts are kept exactly as written, letter case included.
    BridgeConfiguration written = configuration;
    // An upper-case scheme and host and a percent escape survive the round trip unchanged.
    // Equality compares that text, so this configuration differs from the baseline.
    written.marquenAuthorizationURL = url("HTTPS://ID.Example.com/oauth/authorize?a=%20");
    QCOMPARE(BridgeConfiguration::fromJson(written.toJson()).marquenAuthorizationURL.text(),
             QStringLiteral("HTTPS://ID.Example.com/oauth/authorize?a=%20"));
    QVERIFY(!(written == configuration));

    // Undeclared keys are ignored.
    QJsonObject extended = object;
    extended.insert("extra", 1);
    QCOMPARE(BridgeConfiguration::fromJson(extended), configuration);
}

// Each row either removes one key (an undefined value) or replaces it with a value of the wrong
// type or a URL that cannot be used. Every row must make fromJson throw json::DecodingError. A
// null is not accepted for a text, and an empty string is not accepted as a URL.
void TestBridgeConfiguration::jsonDecodingFailures_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value"); // undefined: the key is removed
    QTest::newRow("missing URL") << "runnerBridgeURL" << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("missing path") << "runnerStateDirectoryPath"
                                  << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("null text") << "marquenScope" << QJsonValue(QJsonValue::Null);
    QTest::newRow("number") << "marquenClientID" << QJsonValue(7);
    QTest::newRow("URL not text") << "controlPlaneURL" << QJsonValue(QJsonObject{});
    QTest::newRow("URL does not parse") << "marquenTokenURL" << QJsonValue("https://h/a b");
    QTest::newRow("URL empty") << "marquenAuthorizationURL" << QJsonValue("");
}

void TestBridgeConfiguration::jsonDecodingFailures()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QJsonObject object = validConfiguration().toJson();
    if (value.isUndefined()) {
        object.remove(key);
    } else {
        // insert replaces any existing value under that key.
        object.insert(key, value);
    }
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, BridgeConfiguration::fromJson(object));
}

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication; the moc include provides the
// meta-object code for the Q_OBJECT class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestBridgeConfiguration)
#include "tst_bridgeconfiguration.moc"
