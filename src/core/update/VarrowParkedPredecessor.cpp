/*
 * Records the digest of the installed tree that an install moved aside, bound to that install's
 * transaction. of() takes the digest when the record is created and write() stores it as an
 * owner-private JSON file. load() reads it back and gives nothing for any record that fails a
 * check. isFor() tells whether a loaded record belongs to the current journal.
 */
#include "core/update/VarrowParkedPredecessor.h"

#include "base/Encoding.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "base/OwnerPrivateFile.h"
#include "core/update/VarrowBundleFileSteps.h"
#include "core/update/VarrowTransactionBinding.h"

#include <QFileInfo>
#include <QJsonObject>

namespace varrow {

namespace {

// load() returns nothing for any other type value, so changing this string makes records already
// written be ignored.
const QString recordType = QStringLiteral("varrow.parked-predecessor.v1");
// This is the size cap in bytes handed to readOwnerPrivateFile; a larger file fails to read and
// counts as no record.
constexpr qint64 maximumSize = 4096;

} // namespace

VarrowParkedPredecessor VarrowParkedPredecessor::of(const VarrowBundleTransactionJournal& journal,
                                                    const QString& bundle)
{
    // treeDigest is not caught here, so a read failure leaves this function as an exception.
    return {journal.transactionID, journal.installedBuild, journal.candidateBuild,
            bundlesteps::treeDigest(bundle)};
}

std::optional<VarrowParkedPredecessor> VarrowParkedPredecessor::load(const QString& path)
{
    // Any Error thrown while reading, parsing or decoding becomes nullopt instead of propagating.
    try {
        files::Requirements requirements;
        requirements.maxSize = maximumSize;
        const json::ObjectReader reader(
            json::parseObject(files::readOwnerPrivateFile(path, requirements)),
            QStringLiteral("parked predecessor"));
        // The type is checked before the other keys are read.
        if (reader.string(QStringLiteral("type")) != recordType) {
            return std::nullopt;
        }
        VarrowParkedPredecessor record;
        record.transactionID = reader.string(QStringLiteral("transactionId"));
        record.installedBuild = reader.integer(QStringLiteral("installedBuild"));
        record.candidateBuild = reader.integer(QStringLiteral("candidateBuild"));
        const auto digest = encoding::fromLowercaseHex(reader.string(QStringLiteral("treeDigest")));
        // The digest must decode to exactly 32 bytes, and the binding must hold. For example,
        // installed 5 with candidate 5 fails, and so does installed 0.
        if (!digest || digest->size() != 32 ||
            !isValidTransactionBinding(record.transactionID, record.installedBuild,
                                       record.candidateBuild)) {
            return std::nullopt;
        }
        record.treeDigest = *digest;
        return record;
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Only the three binding fields are compared; treeDigest plays no part in the match.
bool VarrowParkedPredecessor::isFor(const VarrowBundleTransactionJournal& journal) const
{
    return transactionID == journal.transactionID && installedBuild == journal.installedBuild &&
           candidateBuild == journal.candidateBuild;
}

void VarrowParkedPredecessor::write(const QString& path) const
{
    const QJsonObject object{
        {QStringLiteral("type"), recordType},
        {QStringLiteral("transactionId"), transactionID},
        {QStringLiteral("installedBuild"), installedBuild},
        {QStringLiteral("candidateBuild"), candidateBuild},
        {QStringLiteral("treeDigest"), encoding::hex(treeDigest)},
    };
    // The temporary name is fixed, and any file left under it beside the target is removed before
    // the replace.
    const QString temporaryName = QStringLiteral("parked-predecessor.tmp");
    bundlesteps::removeIfExists(QFileInfo(path).path() + QLatin1Char('/') + temporaryName);
    bundlesteps::beforeStep("replace", path);
    // The file gets mode 0600 and a trailing newline after the JSON text.
    files::replaceFileAtomically(path, json::write(object) + '\n', 0600, temporaryName);
}

} // namespace varrow
