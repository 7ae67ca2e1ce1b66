/*
 * Validates a runner launch and derives the script location and the environment from it.
 * validate() runs its checks in a fixed order and throws, through require(), a RunnerLaunchError
 * of the first kind that fails. The helper predicates look only at strings, except for the stat
 * and access queries on the executable and the script. hasRuntime() reuses those two file checks
 * without throwing.
 */
#include "core/runner/RunnerLaunchConfiguration.h"

#include "base/Iso8601.h"
#include "base/Text.h"
#include "core/runner/RunnerLaunchError.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varrow {

namespace {

using Kind = RunnerLaunchError::Kind;

// "https" anywhere; "http" only on a loopback host. Port, path, query and user information do
// not matter.
bool isHTTPSOrLoopbackHTTP(const QUrl& url)
{
    // The scheme is compared case-insensitively, so "HTTPS" passes and any scheme other than http
    // or https fails.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    // Plain http passes only for the loopback host names listed here, whatever the port or path;
    // any other host fails.
    const QString host = url.host().toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
           host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

// A regular file (after following links) that the current user may execute.
bool isExecutableFile(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    // stat follows symbolic links, so a link to a regular executable counts. AT_EACCESS makes the
    // check use the effective user and group IDs rather than the real ones.
    return ::stat(encoded.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::faccessat(AT_FDCWD, encoded.constData(), X_OK, AT_EACCESS) == 0;
}

// Anything at all exists there (after following links).
bool fileExists(const QString& path)
{
    struct stat status {};
    // Any object stat can reach counts, directories included; a dangling link or an unsearchable
    // parent directory gives false.
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

void require(bool condition, Kind kind)
{
    if (!condition) {
        throw RunnerLaunchError(kind);
    }
}

void validateAccountProjection(const RunnerLaunchConfiguration& configuration)
{
    const RunnerNativeAccountProjection& projection = configuration.accountProjection;
    const bool available = projection.availability == RunnerNativeAccountAvailability::available;
    // These checks keep the projection self-consistent: signed in exactly when available, a device
    // identifier only with pairing and only the launch's own, nothing paired while unavailable.
    // Example: available, signed in, unpaired and without a device identifier passes; signed in
    // while revoked fails.
    require(projection.profile == configuration.profile, Kind::invalidAccountProjection);
    require(projection.signedIn == available, Kind::invalidAccountProjection);
    if (projection.deviceID) {
        require(*projection.deviceID == configuration.deviceID && projection.paired,
                Kind::invalidAccountProjection);
    }
    if (!available) {
        require(!projection.deviceID && !projection.paired, Kind::invalidAccountProjection);
    }
    if (projection.paired) {
        require(projection.deviceID && projection.signedIn, Kind::invalidAccountProjection);
    }
}

bool isValidOwnerAccessToken(const QString& token)
{
    // Length is counted in UTF-8 bytes, so 4096 bytes can be fewer characters: a token of 2048 "é"
    // is already at the limit.
    const qsizetype bytes = token.toUtf8().size();
    return bytes >= 1 && bytes <= 4096 && !text::containsControlOrFormat(token);
}

bool isPublicKeyPem(const QString& pem)
{
    // Only the armour lines are checked and the key body is not decoded; any text before the BEGIN
    // line fails.
    return pem.startsWith(QLatin1String("-----BEGIN PUBLIC KEY-----")) &&
           pem.contains(QLatin1String("-----END PUBLIC KEY-----"));
}

void validateConnectionMaterial(const RunnerLaunchConfiguration& configuration,
                                const QDateTime& now)
{
    // With the connection on, every piece of session material must be present and the pairing
    // complete. The expiry must lie strictly after now, so an expiry equal to now already fails.
    if (configuration.gptConnectionEnabled) {
        require(configuration.deviceSession && !configuration.deviceSession->isEmpty(),
                Kind::missingDeviceSession);
        require(configuration.deviceSessionExpiresAt && *configuration.deviceSessionExpiresAt > now,
                Kind::missingDeviceSession);
        // A missing or malformed owner token is reported as invalidAccountProjection, not as a
        // session error.
        require(configuration.ownerAccessToken &&
                    isValidOwnerAccessToken(*configuration.ownerAccessToken),
                Kind::invalidAccountProjection);
        require(configuration.emergencyAuthorityPublicKeyPEM &&
                    isPublicKeyPem(*configuration.emergencyAuthorityPublicKeyPEM),
                Kind::missingEmergencyAuthorityPublicKey);
        const RunnerNativeAccountProjection& projection = configuration.accountProjection;
        require(projection.availability == RunnerNativeAccountAvailability::available &&
                    projection.signedIn && projection.paired &&
                    projection.deviceID == configuration.deviceID,
                Kind::invalidAccountProjection);
    } else {
        // With the connection off, none of the four secrets may be set at all, and any one that is
        // present fails as invalidAccountProjection.
        require(!configuration.deviceSession && !configuration.deviceSessionExpiresAt &&
                    !configuration.emergencyAuthorityPublicKeyPEM &&
                    !configuration.ownerAccessToken,
                Kind::invalidAccountProjection);
    }
}

// "native_instance_" and then exactly 36 characters, each a lower-case hex digit or a hyphen.
bool isInstanceID(const QString& instanceID)
{
    static const QLatin1String prefix("native_instance_");
    // The prefix is 16 characters, so a valid identifier is exactly 52 long; upper-case hex digits
    // fail.
    if (!instanceID.startsWith(prefix) || instanceID.size() != prefix.size() + 36) {
        return false;
    }
    for (qsizetype i = prefix.size(); i < instanceID.size(); ++i) {
        const char16_t c = instanceID[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || c == u'-')) {
            return false;
        }
    }
    return true;
}

// Absolute, without "." or ".." components, repeated or trailing slashes.
bool isStandardisedAbsolutePath(const QString& path)
{
    // cleanPath drops "." and resolved ".." components and repeated and trailing slashes, so any
    // change shows the input was not standard: "/a//b" and "/a/b/" fail, "/" passes.
    return path.startsWith(QLatin1Char('/')) && QDir::cleanPath(path) == path;
}

void validateNativeAppInstance(const RunnerLaunchConfiguration& configuration)
{
    // An absent instance is valid; only an instance that is present is checked.
    if (!configuration.nativeAppInstance) {
        return;
    }
    const RunnerNativeAppInstance& instance = *configuration.nativeAppInstance;
    require(instance.build >= 1, Kind::invalidNativeAppInstance);
    require(isInstanceID(instance.instanceID), Kind::invalidNativeAppInstance);
    require(iso8601::parse(instance.launchedAt, iso8601::Fraction::allowed).has_value(),
            Kind::invalidNativeAppInstance);
    require(isStandardisedAbsolutePath(instance.bundlePath), Kind::invalidNativeAppInstance);
    if (instance.successorHandoff) {
        // The successor handoff must name this very build as its candidate.
        require(instance.successorHandoff->candidateBuild == instance.build,
                Kind::invalidNativeAppInstance);
    }
}

} // namespace

QUrl RunnerLaunchConfiguration::runnerScriptURL() const
{
    // Trailing slashes are stripped but the root is kept whole: "/repo//" gives
    // "/repo/src/runner.mjs" and "/" gives "/src/runner.mjs".
    QString folder = repositoryURL.toLocalFile();
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    if (folder != QLatin1String("/")) {
        folder += QLatin1Char('/');
    }
    return QUrl::fromLocalFile(folder + QStringLiteral("src/runner.mjs"));
}

bool RunnerLaunchConfiguration::hasRuntime() const
{
    return isExecutableFile(nodeExecutableURL.toLocalFile()) &&
           fileExists(runnerScriptURL().toLocalFile());
}

void RunnerLaunchConfiguration::validate(const QDateTime& now) const
{
    // The order decides which error is reported when several checks fail: the file checks come
    // before the account and session checks.
    require(isHTTPSOrLoopbackHTTP(bridgeURL), Kind::nonLoopbackBridge);
    require(isExecutableFile(nodeExecutableURL.toLocalFile()), Kind::invalidNodeExecutable);
    require(fileExists(runnerScriptURL().toLocalFile()), Kind::missingRunnerScript);
    validateAccountProjection(*this);
    validateConnectionMaterial(*this, now);
    validateNativeAppInstance(*this);
}

QMap<QString, QString>
RunnerLaunchConfiguration::environment(const QMap<QString, QString>& base) const
{
    // Starting from an empty map rather than a copy of base is what keeps every other inherited
    // variable out.
    QMap<QString, QString> result;
    for (const char* name : {"PATH", "HOME", "TMPDIR", "LANG", "LC_ALL"}) {
        const QString key = QString::fromLatin1(name);
        if (const auto it = base.find(key); it != base.end()) {
            result.insert(key, it.value());
        }
    }
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    result.insert(QStringLiteral("VARROW_RUNNER_MODE"), QStringLiteral("hosted"));
    result.insert(QStringLiteral("VARROW_HOSTED_BRIDGE_URL"),
                  bridgeURL.toString(QUrl::FullyEncoded));
    result.insert(QStringLiteral("VARROW_RUNNER_SESSION_STDIN"), QStringLiteral("1"));
    result.insert(QStringLiteral("VARROW_STATE_DIR"), stateDirectoryURL.toLocalFile());
    result.insert(QStringLiteral("VARROW_WORKSPACE_ROOT"), repositoryURL.toLocalFile());
    result.insert(QStringLiteral("VARROW_RUNNER_ID"), runnerID);
    result.insert(QStringLiteral("VARROW_DEVICE_ID"), deviceID);
    result.insert(QStringLiteral("VARROW_ENROLLED_PROFILE"), rawValue(profile));
    // When no policy is set, the variable is left out entirely rather than set to an empty value.
    if (executionPolicyJSON) {
        result.insert(QStringLiteral("VARROW_EXECUTION_POLICY_JSON"), *executionPolicyJSON);
    }
    result.insert(QStringLiteral("VARROW_MONITORING_ENABLED"), flag(monitoringEnabled));
    result.insert(QStringLiteral("VARROW_GPT_CONNECTION_ENABLED"), flag(gptConnectionEnabled));
    result.insert(QStringLiteral("VARROW_LOCAL_API_ENABLED"), QStringLiteral("1"));
    result.insert(QStringLiteral("VARROW_NATIVE_ACCOUNT_PROJECTION"), QStringLiteral("1"));
    // QMap keeps its keys sorted, so the variables come out in name order whatever the insertion
    // order.
    return result;
}

} // namespace varrow
