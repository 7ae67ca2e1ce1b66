/*
 * Locates, reads and validates the identity document a bundle embeds, reducing it to the bundle's
 * build number. read loads the file under relaxed ownership rules and passes the bytes to decode,
 * which requires the exact key set, fixed product, app, package, platform and architecture values,
 * and a positive integer build.
 */
#include "core/update/VarrowEmbeddedBundleIdentity.h"

#include "base/Json.h"
#include "base/OwnerPrivateFile.h"
#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowNubelTrust.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace varrow {

namespace {

[[noreturn]] void invalid()
{
    throw VarrowNubelError::installFailed(
        QStringLiteral("Varrow embedded bundle identity is invalid."));
}

const QSet<QString>& identityKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("productId"),      QStringLiteral("appId"),
        QStringLiteral("packageId"),      QStringLiteral("version"),
        QStringLiteral("build"),          QStringLiteral("channel"),
        QStringLiteral("platform"),       QStringLiteral("architecture"),
        QStringLiteral("updaterVersion"),
    };
    return keys;
}

} // namespace

QString VarrowEmbeddedBundleIdentity::documentPath(const QString& bundleURL)
{
    // Plain concatenation: the document lies at a fixed path inside whatever bundle path is given,
    // so X.app gives
    // X.app/Contents/Resources/VarrowRuntime/varrow/release/installed-identity.json.
    return bundleURL +
           QStringLiteral(
               "/Contents/Resources/VarrowRuntime/varrow/release/installed-identity.json");
}

VarrowEmbeddedBundleIdentity VarrowEmbeddedBundleIdentity::read(const QString& bundleURL)
{
    // Any regular file of any owner; never through a symbolic link or from a FIFO, which could
    // point the build at something outside the bundle or hang the helper.
    files::Requirements requirements;
    // Each relaxed field widens the default requirements, while maxSize keeps the cap, so a
    // too-large file fails below as an invalid identity.
    requirements.ownedByCurrentUser = false;
    requirements.singleLink = false;
    requirements.forbiddenModeBits = 0;
    requirements.maxSize = maximumSize;
    QByteArray bytes;
    try {
        bytes = files::readOwnerPrivateFile(documentPath(bundleURL), requirements);
    } catch (const files::UnsafeFileError& error) {
        // Only the size violation becomes the identity error; every other file error reaches the
        // caller unchanged.
        if (error.violation() == files::Violation::tooLarge) {
            invalid();
        }
        throw;
    }
    return decode(bytes);
}

VarrowEmbeddedBundleIdentity VarrowEmbeddedBundleIdentity::decode(const QByteArray& bytes)
{
    if (bytes.size() > maximumSize) {
        invalid();
    }
    QJsonObject object;
    try {
        object = json::parseObject(bytes);
    } catch (const json::DecodingError&) {
        if (QJsonDocument::fromJson(bytes).isArray()) {
            invalid();
        }
        throw;
    }
    const QStringList present = object.keys();
    if (QSet<QString>(present.begin(), present.end()) != identityKeys()) {
        invalid();
    }
    // Each checked value must be a string equal to the expected text; a number, or an id differing
    // only in case, fails.
    const auto requireText = [&](const char* key, const QString& expected) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString() || value.toString() != expected) {
            invalid();
        }
    };
    requireText("productId", QStringLiteral("varrow"));
    requireText("appId", VarrowNubelTrust::bundleIdentifier());
    requireText("packageId", VarrowNubelTrust::bundleIdentifier());
    requireText("platform", VarrowNubelTrust::releasePlatform());
    requireText("architecture", VarrowNubelTrust::releaseArchitecture());
    // version, channel and updaterVersion must be present, but their values are not checked. The
    // build must read as an integer of at least 1: 0 or -3 fails, while 42 gives {42}.
    qint64 build = 0;
    try {
        build = json::ObjectReader(object).integer(QStringLiteral("build"));
    } catch (const json::DecodingError&) {
        invalid();
    }
    if (build < 1) {
        invalid();
    }
    return {build};
}

} // namespace varrow
