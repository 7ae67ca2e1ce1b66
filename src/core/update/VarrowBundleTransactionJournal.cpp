/*
 * Converts the bundle transaction journal between its struct, a JSON object and file bytes, and
 * reads and writes the file. decode caps the size and parses, then fromJson checks the exact key
 * set and each value; load opens the file and hands its bytes to decode. write stores encoded()
 * through a temporary file and an atomic replace, and atPhase produces the copy that each phase
 * change writes.
 */
#include "core/update/VarrowBundleTransactionJournal.h"

#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "base/OwnerPrivateFile.h"
#include "core/update/VarrowBundleFileSteps.h"
#include "core/update/VarrowNubelError.h"
#include "core/update/VarrowTransactionBinding.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cerrno>
#include <fcntl.h>

namespace varrow {

namespace {

// The only type string fromJson accepts; it equals the struct's default, so a default-built
// journal passes the type check.
const QString journalType = QStringLiteral("varrow.bundle-transaction.v1");

// Every rule violation in this file ends here with the same error, so a caller cannot tell which
// rule failed.
[[noreturn]] void invalid()
{
    throw VarrowNubelError::installFailed(
        QStringLiteral("Varrow bundle transaction journal is invalid."));
}

const QSet<QString>& journalKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("candidateBuild"),
        QStringLiteral("installedBuild"),
        QStringLiteral("phase"),
        QStringLiteral("schemaVersion"),
        QStringLiteral("stagedBundlePath"),
        QStringLiteral("transactionId"),
        QStringLiteral("type"),
        QStringLiteral("updatedAt"),
    };
    return keys;
}

} // namespace

// The key set is compared first: a missing key, or an extra one such as a ninth "note", fails
// before any value is read. A wrong value type or an unknown phase name arrives as
// json::DecodingError and also becomes the invalid error.
VarrowBundleTransactionJournal VarrowBundleTransactionJournal::fromJson(const QJsonObject& object)
{
    const QStringList present = object.keys();
    if (QSet<QString>(present.begin(), present.end()) != journalKeys()) {
        invalid();
    }
    VarrowBundleTransactionJournal journal;
    try {
        const json::ObjectReader reader(object, QStringLiteral("bundle transaction journal"));
        journal.type = reader.string(QStringLiteral("type"));
        journal.schemaVersion = reader.integer(QStringLiteral("schemaVersion"));
        journal.transactionID = reader.string(QStringLiteral("transactionId"));
        journal.installedBuild = reader.integer(QStringLiteral("installedBuild"));
        journal.candidateBuild = reader.integer(QStringLiteral("candidateBuild"));
        journal.stagedBundlePath = reader.string(QStringLiteral("stagedBundlePath"));
        journal.phase = reader.enumeration<VarrowBundleTransactionPhase>(QStringLiteral("phase"));
        journal.updatedAt = reader.string(QStringLiteral("updatedAt"));
    } catch (const json::DecodingError&) {
        invalid();
    }
    // The values must also agree: schema version exactly 1, the id and both builds accepted by
    // isValidTransactionBinding, and an updatedAt that parses as ISO 8601 with fractional seconds
    // allowed.
    if (journal.type != journalType || journal.schemaVersion != 1 ||
        !isValidTransactionBinding(journal.transactionID, journal.installedBuild,
                                   journal.candidateBuild) ||
        !iso8601::parse(journal.updatedAt, iso8601::Fraction::allowed)) {
        invalid();
    }
    return journal;
}

QJsonObject VarrowBundleTransactionJournal::toJson() const
{
    // The phase is written by its table name, e.g. candidateInstalled as "candidate_installed",
    // which the enumeration read in fromJson maps back.
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("transactionId"), transactionID},
        {QStringLiteral("installedBuild"), installedBuild},
        {QStringLiteral("candidateBuild"), candidateBuild},
        {QStringLiteral("stagedBundlePath"), stagedBundlePath},
        {QStringLiteral("phase"), rawValue(phase)},
        {QStringLiteral("updatedAt"), updatedAt},
    };
}

QByteArray VarrowBundleTransactionJournal::encoded() const
{
    return json::write(toJson(), json::Style::canonical) + '\n';
}

VarrowBundleTransactionJournal VarrowBundleTransactionJournal::decode(const QByteArray& bytes)
{
    // The size is checked before parsing: 16385 bytes fail at once, 16384 go on to the parser.
    if (bytes.size() > maximumSize) {
        invalid();
    }
    QJsonObject object;
    try {
        object = json::parseObject(bytes);
    } catch (const json::DecodingError&) {
        // Valid JSON of another shape is an invalid journal; anything else stays a JSON error.
        if (QJsonDocument::fromJson(bytes).isArray()) {
            invalid();
        }
        throw;
    }
    return fromJson(object);
}

// A missing file (ENOENT) means no transaction is recorded and yields nothing; every other open
// failure propagates. At most maximumSize bytes are read, and decode applies all the content
// rules.
std::optional<VarrowBundleTransactionJournal>
VarrowBundleTransactionJournal::load(const QString& path)
{
    UniqueFd fd;
    try {
        // Non-blocking so that a FIFO planted at the path cannot hang the helper.
        fd = files::openFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    } catch (const PosixError& error) {
        if (error.errorNumber() == ENOENT) {
            return std::nullopt;
        }
        throw;
    }
    return decode(files::readUpTo(fd.get(), maximumSize));
}

void VarrowBundleTransactionJournal::write(const QString& path) const
{
    const QByteArray bytes = encoded();
    const QString folder = QFileInfo(path).path();
    const QString temporaryName = QStringLiteral("bundle-transaction.tmp");
    // The folder is created when absent, so the first write in a fresh installation succeeds.
    bundlesteps::createDirectories(folder);
    // A temporary file left by an interrupted write is cleared here, before the replace reuses its
    // name.
    bundlesteps::removeIfExists(folder + QLatin1Char('/') + temporaryName);
    // One step: a crash inside it leaves the old journal (perhaps with the temporary file, which
    // the next write clears first) or the new one.
    bundlesteps::beforeStep("replace", path);
    files::replaceFileAtomically(path, bytes, 0600, temporaryName);
}

VarrowBundleTransactionJournal
VarrowBundleTransactionJournal::atPhase(VarrowBundleTransactionPhase newPhase,
                                        const QDateTime& now) const
{
    // Only phase and updatedAt differ from the original, which stays unchanged; the stamp has
    // millisecond precision.
    VarrowBundleTransactionJournal journal = *this;
    journal.phase = newPhase;
    journal.updatedAt = iso8601::formatMilliseconds(now);
    return journal;
}

} // namespace varrow
