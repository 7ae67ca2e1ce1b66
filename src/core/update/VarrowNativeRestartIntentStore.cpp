/*
 * Reads the restart intent file for the running build and reduces every failure to no intent. load
 * opens the file without following a link, checks its type and mode on the open descriptor, reads
 * a bounded number of bytes and hands them to decode. decode parses a JSON object with an exact
 * key set and checks the type, schema, transaction binding, target build and the order of the two
 * timestamps.
 */
#include "core/update/VarrowNativeRestartIntentStore.h"

#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/OwnerPrivateFile.h"
#include "core/update/VarrowTransactionBinding.h"

#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

namespace varrow {

namespace {

// The complete key set: decode rejects a document with any missing or extra key, so a record with
// an unknown field is never half-read.
const QSet<QString> intentKeys{
    QStringLiteral("type"),
    QStringLiteral("schemaVersion"),
    QStringLiteral("transactionId"),
    QStringLiteral("installedBuild"),
    QStringLiteral("candidateBuild"),
    QStringLiteral("acceptedAt"),
    QStringLiteral("requestExpiresAt"),
};

} // namespace

std::optional<VarrowNativeRestartIntent>
VarrowNativeRestartIntentStore::load(const QString& stateDirectoryURL, qint64 currentBuild)
{
    if (currentBuild < 1) {
        return std::nullopt;
    }
    QByteArray bytes;
    try {
        // Opened without following a link and checked on the open descriptor, so the bytes read
        // are those of the file that passed the checks.
        const UniqueFd fd = files::openFile(stateDirectoryURL + QLatin1Char('/') + fileName,
                                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        const struct stat status = files::statOf(fd.get());
        // Masking with 07777 keeps the setuid, setgid and sticky bits, so only exactly 0600
        // passes: 0644 and 04600 both read as no intent.
        if (!S_ISREG(status.st_mode) || (status.st_mode & 07777) != 0600) {
            return std::nullopt;
        }
        bytes = files::readUpTo(fd.get(), maxFileBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (bytes.size() > maxFileBytes) {
        return std::nullopt;
    }
    return decode(bytes, currentBuild);
}

std::optional<VarrowNativeRestartIntent>
VarrowNativeRestartIntentStore::decode(const QByteArray& bytes, qint64 currentBuild)
{
    if (currentBuild < 1) {
        return std::nullopt;
    }
    VarrowNativeRestartIntent intent;
    try {
        const QJsonObject object = json::parseObject(bytes);
        const QStringList keys = object.keys();
        if (QSet<QString>(keys.cbegin(), keys.cend()) != intentKeys) {
            return std::nullopt;
        }
        intent = VarrowNativeRestartIntent::fromJson(object);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
    // An intent addressed to any build other than the running one is ignored.
    if (intent.type != VarrowNativeRestartIntent::documentType || intent.schemaVersion != 1 ||
        !isValidTransactionBinding(intent.transactionID, intent.installedBuild,
                                   intent.candidateBuild) ||
        intent.candidateBuild != currentBuild) {
        return std::nullopt;
    }
    const auto acceptedAt = iso8601::parse(intent.acceptedAt, iso8601::Fraction::allowed);
    const auto expiresAt = iso8601::parse(intent.requestExpiresAt, iso8601::Fraction::allowed);
    // Equal times pass; an acceptance time later than the expiry, or a time that does not parse,
    // is refused.
    if (!acceptedAt || !expiresAt || *acceptedAt > *expiresAt) {
        return std::nullopt;
    }
    return intent;
}

} // namespace varrow
