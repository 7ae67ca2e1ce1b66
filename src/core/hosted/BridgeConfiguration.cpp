/*
 * Builds, serialises and checks the hosted-service configuration. The defaults combine the build's
 * endpoint constants with runner paths taken either from a bundled runtime or from discovery.
 * fromJson and toJson carry the twelve fields under the same keys, and validate enforces the
 * transport and sign-in rules that the clients check before sending.
 */
#include "core/hosted/BridgeConfiguration.h"

#include "base/Json.h"
#include "core/domain/VarrowLocalNamespace.h"
#include "core/hosted/BridgeError.h"
#include "core/hosted/BundledVarrowRuntime.h"
#include "core/hosted/RuntimeDiscovery.h"
#include "platform/BuildIdentity.h"

#include <QDir>

namespace varrow {

namespace {

const QString hostedEndpointsMessage = QStringLiteral(
    "Hosted endpoints must use HTTPS, unless they are loopback development endpoints.");
const QString runnerEndpointMessage = QStringLiteral(
    "The hosted runner endpoint must use HTTPS, unless it is a loopback development endpoint.");
const QString oauthClientMessage = QStringLiteral(
    "Configure the registered OAuth client_id, exact hosted resource/audience origin, scope, and "
    "com.brimfold.varrow://oauth/callback redirect URI.");

// Parses a compile-time setting; a text that does not parse aborts the process through qFatal
// rather than producing an unusable default.
Url buildConstantUrl(const char* text)
{
    const auto url = Url::parse(QString::fromUtf8(text));
    if (!url) {
        // The build settings are checked when the build is configured; a build that gets here
        // was made from a text this program cannot use.
        qFatal("The hosted endpoint build setting \"%s\" is not a URL.", text);
    }
    return *url;
}

// Scheme and host are compared case-insensitively, so "HTTP" with host "LocalHost" counts; both
// the bare and the bracketed IPv6 loopback spellings pass, and plain http to any other host fails.
bool isLoopbackHttp(const Url& url)
{
    if (!url.scheme() || url.scheme()->toLower() != QLatin1String("http") || !url.host()) {
        return false;
    }
    const QString host = url.host()->toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
           host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

bool isHostedEndpoint(const Url& url)
{
    return (url.scheme() && url.scheme()->toLower() == QLatin1String("https")) ||
           isLoopbackHttp(url);
}

QString withoutTrailingSlash(QString path)
{
    // Strips every trailing slash but keeps a lone "/": "/opt/rt//" becomes "/opt/rt" and "/"
    // stays "/". Appending "/node" then never produces a double slash.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

Url readUrl(const json::ObjectReader& reader, const QString& key)
{
    // A text that does not parse is reported through the reader against this key, so the error
    // names the field.
    const auto url = Url::parse(reader.string(key));
    if (!url) {
        reader.fail(key, QStringLiteral("not a URL"));
    }
    return *url;
}

// The defaults with the given runner paths; everything else comes from the build.
BridgeConfiguration assembleDefault(const QString& nodeExecutablePath,
                                    const QString& varrowRepositoryPath)
{
    // One base URL serves as both control plane and runner bridge, and its text becomes both
    // resource and audience, so the defaults meet validate's equality checks by construction.
    const Url base = buildConstantUrl(VARROW_HOSTED_API_BASE_URL);
    return BridgeConfiguration{
        base,
        base,
        buildConstantUrl(VARROW_MARQUEN_AUTHORIZATION_URL),
        buildConstantUrl(VARROW_MARQUEN_TOKEN_URL),
        BridgeConfiguration::defaultClientID,
        base.text(),
        base.text(),
        BridgeConfiguration::defaultScope,
        BridgeConfiguration::redirectURI,
        nodeExecutablePath,
        varrowRepositoryPath,
        BridgeConfiguration::defaultRunnerStateDirectoryPath(),
    };
}

} // namespace

QString BridgeConfiguration::defaultRunnerStateDirectoryPath()
{
    return QDir::homePath() + QStringLiteral("/.local/share/Varrow/Runner");
}

BridgeConfiguration BridgeConfiguration::makeDefault(const std::optional<QString>& runtimeRoot,
                                                     const QString& workingDirectory)
{
    // The runtime is used only if it validates; its root is trimmed first, so "root/" and "root"
    // give the same node and runner paths.
    if (runtimeRoot && BundledVarrowRuntime::validate(*runtimeRoot)) {
        const QString root = withoutTrailingSlash(*runtimeRoot);
        return assembleDefault(root + QStringLiteral("/node"), root + QStringLiteral("/varrow"));
    }
    return assembleDefault(discoverNodeExecutable(), discoverVarrowRepository(workingDirectory));
}

BridgeConfiguration
BridgeConfiguration::defaultConfiguration(const platform::BuildIdentity& identity)
{
    const std::optional<QString> runtimeRoot =
        identity.bundlePath ? BundledVarrowRuntime::locate(*identity.bundlePath) : std::nullopt;
    const bool production =
        identity.bundleIdentifier &&
        *identity.bundleIdentifier == VarrowLocalNamespace::productionBundleIdentifier;
    // Production never reaches makeDefault without a located runtime, so discovery is skipped for
    // it.
    if (production && !runtimeRoot) {
        if (!identity.bundlePath) {
            return assembleDefault(QString(), QString());
        }
        const QString expected = BundledVarrowRuntime::directoryPath(*identity.bundlePath);
        return assembleDefault(expected + QStringLiteral("/node"),
                               expected + QStringLiteral("/varrow"));
    }
    // Covers non-production builds and production with a located runtime; makeDefault validates
    // that runtime again before using it.
    return makeDefault(runtimeRoot, QDir::currentPath());
}

BridgeConfiguration BridgeConfiguration::fromJson(const QJsonObject& object)
{
    // A braced list is evaluated left to right, so problems are reported in field order: a bad
    // controlPlaneURL is reported before any problem in later keys.
    const json::ObjectReader reader(object, QStringLiteral("BridgeConfiguration"));
    return BridgeConfiguration{
        readUrl(reader, QStringLiteral("controlPlaneURL")),
        readUrl(reader, QStringLiteral("runnerBridgeURL")),
        readUrl(reader, QStringLiteral("marquenAuthorizationURL")),
        readUrl(reader, QStringLiteral("marquenTokenURL")),
        reader.string(QStringLiteral("marquenClientID")),
        reader.string(QStringLiteral("marquenResource")),
        reader.string(QStringLiteral("marquenAudience")),
        reader.string(QStringLiteral("marquenScope")),
        reader.string(QStringLiteral("marquenRedirectURI")),
        reader.string(QStringLiteral("nodeExecutablePath")),
        reader.string(QStringLiteral("varrowRepositoryPath")),
        reader.string(QStringLiteral("runnerStateDirectoryPath")),
    };
}

QJsonObject BridgeConfiguration::toJson() const
{
    // Uses the same twelve keys that fromJson reads, with each URL written as its text.
    return QJsonObject{
        {QStringLiteral("controlPlaneURL"), controlPlaneURL.text()},
        {QStringLiteral("runnerBridgeURL"), runnerBridgeURL.text()},
        {QStringLiteral("marquenAuthorizationURL"), marquenAuthorizationURL.text()},
        {QStringLiteral("marquenTokenURL"), marquenTokenURL.text()},
        {QStringLiteral("marquenClientID"), marquenClientID},
        {QStringLiteral("marquenResource"), marquenResource},
        {QStringLiteral("marquenAudience"), marquenAudience},
        {QStringLiteral("marquenScope"), marquenScope},
        {QStringLiteral("marquenRedirectURI"), marquenRedirectURI},
        {QStringLiteral("nodeExecutablePath"), nodeExecutablePath},
        {QStringLiteral("varrowRepositoryPath"), varrowRepositoryPath},
        {QStringLiteral("runnerStateDirectoryPath"), runnerStateDirectoryPath},
    };
}

void BridgeConfiguration::validate() const
{
    // The checks run in a fixed order and stop at the first failure, so an http control plane on a
    // non-loopback host reports the endpoint message even when the sign-in fields are also wrong.
    if (!isHostedEndpoint(controlPlaneURL) || !isHostedEndpoint(marquenAuthorizationURL) ||
        !isHostedEndpoint(marquenTokenURL)) {
        throw BridgeError::invalidConfiguration(hostedEndpointsMessage);
    }
    if (!isHostedEndpoint(runnerBridgeURL)) {
        throw BridgeError::invalidConfiguration(runnerEndpointMessage);
    }
    // Resource, audience and the control-plane URL text must be one and the same string, compared
    // exactly with no normalisation here; an empty client id or scope also fails.
    if (marquenClientID.isEmpty() || marquenResource.isEmpty() || marquenAudience.isEmpty() ||
        marquenScope.isEmpty() || marquenAudience != marquenResource ||
        controlPlaneURL.text() != marquenResource) {
        throw BridgeError::invalidConfiguration(oauthClientMessage);
    }
    const auto redirect = Url::parse(marquenRedirectURI);
    // Only scheme, host and path are checked; redirectURI passes with scheme
    // "com.brimfold.varrow", host "oauth" and path "/callback".
    if (!redirect || redirect->scheme() != QStringLiteral("com.brimfold.varrow") ||
        redirect->host() != QStringLiteral("oauth") ||
        redirect->path() != QLatin1String("/callback")) {
        throw BridgeError::invalidConfiguration(oauthClientMessage);
    }
}

} // namespace varrow
