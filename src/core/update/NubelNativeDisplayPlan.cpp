/*
 * Decodes the display plan and its three nested records from the tool's JSON, one fromJson per
 * record, with NubelNativeDisplayPlan::fromJson calling the others: the installed record always,
 * the candidate and compatibility block only when present. A missing compatibilityBlock key throws
 * json::DecodingError before anything is read. The equality operators compare every field,
 * optional ones included, so two records that differ only in, say, release notes are unequal.
 */
#include "core/update/NubelNativeDisplayPlan.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

namespace varrow {

NubelInstalledDisplay NubelInstalledDisplay::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("installed"));
    NubelInstalledDisplay installed;
    installed.version = reader.string(QStringLiteral("version"));
    installed.build = reader.integer(QStringLiteral("build"));
    installed.platform = reader.string(QStringLiteral("platform"));
    installed.architecture = reader.string(QStringLiteral("architecture"));
    return installed;
}

bool operator==(const NubelInstalledDisplay& a, const NubelInstalledDisplay& b)
{
    return record::equal(a.version, b.version) && a.build == b.build &&
           record::equal(a.platform, b.platform) && record::equal(a.architecture, b.architecture);
}

NubelCandidateDisplay NubelCandidateDisplay::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("candidate"));
    NubelCandidateDisplay candidate;
    candidate.version = reader.string(QStringLiteral("version"));
    candidate.build = reader.integer(QStringLiteral("build"));
    candidate.artifactKind = reader.string(QStringLiteral("artifactKind"));
    candidate.artifactSizeBytes = reader.integer(QStringLiteral("artifactSizeBytes"));
    candidate.publishedAt = reader.string(QStringLiteral("publishedAt"));
    // The last four fields are optional members, so an absent value stays an empty optional rather
    // than an empty string, and equality and later checks can tell the two apart.
    candidate.expiresAt = reader.optionalString(QStringLiteral("expiresAt"));
    candidate.minimumSystemVersion = reader.optionalString(QStringLiteral("minimumSystemVersion"));
    candidate.minimumUpdaterVersion =
        reader.optionalString(QStringLiteral("minimumUpdaterVersion"));
    candidate.releaseNotes = reader.optionalString(QStringLiteral("releaseNotes"));
    return candidate;
}

bool operator==(const NubelCandidateDisplay& a, const NubelCandidateDisplay& b)
{
    return record::equal(a.version, b.version) && a.build == b.build &&
           record::equal(a.artifactKind, b.artifactKind) &&
           a.artifactSizeBytes == b.artifactSizeBytes &&
           record::equal(a.publishedAt, b.publishedAt) && record::equal(a.expiresAt, b.expiresAt) &&
           record::equal(a.minimumSystemVersion, b.minimumSystemVersion) &&
           record::equal(a.minimumUpdaterVersion, b.minimumUpdaterVersion) &&
           record::equal(a.releaseNotes, b.releaseNotes);
}

// Parses the stored text anew on each call instead of keeping a parsed copy, so the string remains
// what equality compares.
std::optional<Url> NubelUpdateCompatibilityBlock::downloadPageURL() const
{
    return Url::parse(downloadPageURLString);
}

NubelUpdateCompatibilityBlock NubelUpdateCompatibilityBlock::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("compatibilityBlock"));
    NubelUpdateCompatibilityBlock block;
    block.reason = reader.string(QStringLiteral("reason"));
    block.installedUpdaterVersion = reader.string(QStringLiteral("installedUpdaterVersion"));
    block.minimumUpdaterVersion = reader.string(QStringLiteral("minimumUpdaterVersion"));
    block.nextAction = reader.string(QStringLiteral("nextAction"));
    // Kept as text, not as Url, so a block whose address does not parse still decodes;
    // isDownloadPage in the acceptance step judges it.
    block.downloadPageURLString = reader.string(QStringLiteral("downloadPageUrl"));
    return block;
}

bool operator==(const NubelUpdateCompatibilityBlock& a, const NubelUpdateCompatibilityBlock& b)
{
    return record::equal(a.reason, b.reason) &&
           record::equal(a.installedUpdaterVersion, b.installedUpdaterVersion) &&
           record::equal(a.minimumUpdaterVersion, b.minimumUpdaterVersion) &&
           record::equal(a.nextAction, b.nextAction) &&
           record::equal(a.downloadPageURLString, b.downloadPageURLString);
}

NubelNativeDisplayPlan NubelNativeDisplayPlan::fromJson(const QJsonObject& object)
{
    // Tested on the raw object before any reading: a key holding null passes here and leaves
    // compatibilityBlock empty below, while a missing key stops decoding with the fixed message.
    if (!object.contains(QStringLiteral("compatibilityBlock"))) {
        throw json::DecodingError(missingCompatibilityBlockMessage);
    }
    const json::ObjectReader reader(object, QStringLiteral("display"));
    NubelNativeDisplayPlan plan;
    plan.type = reader.string(QStringLiteral("type"));
    plan.schemaVersion = reader.integer(QStringLiteral("schemaVersion"));
    plan.productID = reader.string(QStringLiteral("productId"));
    plan.planDigest = reader.string(QStringLiteral("planDigest"));
    plan.status = reader.string(QStringLiteral("status"));
    plan.requiresNativeConsent = reader.boolean(QStringLiteral("requiresNativeConsent"));
    // The installed record is required, unlike the candidate and block that follow.
    plan.installed = NubelInstalledDisplay::fromJson(reader.object(QStringLiteral("installed")));
    // Status is not consulted here, so a plan may decode with candidate and block together;
    // checkStatus later refuses the combinations its status forbids.
    if (const auto candidate = reader.optionalObject(QStringLiteral("candidate"))) {
        plan.candidate = NubelCandidateDisplay::fromJson(*candidate);
    }
    if (const auto block = reader.optionalObject(QStringLiteral("compatibilityBlock"))) {
        plan.compatibilityBlock = NubelUpdateCompatibilityBlock::fromJson(*block);
    }
    return plan;
}

bool operator==(const NubelNativeDisplayPlan& a, const NubelNativeDisplayPlan& b)
{
    // Compares status, consent and both optional records, so two plans with the same digest that
    // differ in any displayed field are unequal.
    return record::equal(a.type, b.type) && a.schemaVersion == b.schemaVersion &&
           record::equal(a.productID, b.productID) && record::equal(a.planDigest, b.planDigest) &&
           record::equal(a.status, b.status) &&
           a.requiresNativeConsent == b.requiresNativeConsent && a.installed == b.installed &&
           a.candidate == b.candidate && a.compatibilityBlock == b.compatibilityBlock;
}

} // namespace varrow
