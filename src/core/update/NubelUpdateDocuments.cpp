/*
 * Turns the updater tool's raw output into accepted documents: the record decoders fix the shape,
 * then each public decoder checks tags, versions, product and value ranges, and checkStatus with
 * checkCompatibilityBlock makes a plan's status match what it carries. Every refusal goes through
 * refuse, so rejections share one kind and differ only in their developer detail.
 */
#include "core/update/NubelUpdateDocuments.h"

#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/update/NubelUpdateError.h"
#include "core/update/VarrowNubelNativeConsent.h"

#include <QSet>

namespace varrow {

namespace {

using Kind = NubelUpdateError::Kind;

// Marked noreturn so each check can be a plain if, with no else and no return after it.
[[noreturn]] void refuse(const QString& detail)
{
    throw NubelUpdateError(Kind::invalidResponse, detail);
}

bool hasLengthWithin(const QString& text, qsizetype maximum)
{
    // Bounds apply to the count text::graphemeCount gives: with maximum 100, a text of 100 passes,
    // while 101 or an empty text fails.
    const qsizetype length = text::graphemeCount(text);
    return length >= 1 && length <= maximum;
}

bool isDownloadPage(const QString& text)
{
    // The length test runs before parsing, so an empty or over-long text is refused without
    // reaching Url::parse.
    if (!hasLengthWithin(text, 2000)) {
        return false;
    }
    const auto url = Url::parse(text);
    // The scheme is compared case-insensitively, so HTTPS passes; a host is required, and any
    // user-info part is refused even over https.
    return url && url->scheme() &&
           url->scheme()->compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           url->host() && !url->userInfo();
}

void checkCompatibilityBlock(const NubelCandidateDisplay& candidate,
                             const NubelUpdateCompatibilityBlock& block)
{
    if (block.reason != QStringLiteral("minimum_updater_version_not_met")) {
        refuse(QStringLiteral("compatibility block with another reason"));
    }
    if (block.nextAction != QStringLiteral("open_product_download_page")) {
        refuse(QStringLiteral("compatibility block with another next action"));
    }
    if (!hasLengthWithin(block.installedUpdaterVersion, 100) ||
        !hasLengthWithin(block.minimumUpdaterVersion, 100)) {
        refuse(QStringLiteral("compatibility block with an updater version of bad length"));
    }
    // The candidate must name a minimum updater version, compared with the block's by
    // text::canonicallyEquivalent rather than by ==.
    if (!candidate.minimumUpdaterVersion ||
        !text::canonicallyEquivalent(*candidate.minimumUpdaterVersion,
                                     block.minimumUpdaterVersion)) {
        refuse(QStringLiteral("candidate and compatibility block name other updater versions"));
    }
    if (!isDownloadPage(block.downloadPageURLString)) {
        refuse(QStringLiteral("compatibility block without an https download page"));
    }
}

void checkStatus(const NubelNativeDisplayPlan& plan)
{
    // Allowed combinations: current or manifest_older with none of consent, candidate or block;
    // update_available with consent and candidate but no block; update_blocked with candidate and
    // block but no consent. For example, update_available with a block present is refused even
    // though consent and candidate are there.
    const bool consent = plan.requiresNativeConsent;
    const bool candidate = plan.candidate.has_value();
    const bool block = plan.compatibilityBlock.has_value();
    if (plan.status == QStringLiteral("current") ||
        plan.status == QStringLiteral("manifest_older")) {
        if (consent || candidate || block) {
            refuse(QStringLiteral("a plan without update carries consent, candidate or block"));
        }
    } else if (plan.status == NubelCheckedUpdate::updateAvailableStatus) {
        if (!consent || !candidate || block) {
            refuse(QStringLiteral("an available update without consent or candidate, or blocked"));
        }
    } else if (plan.status == NubelCheckedUpdate::updateBlockedStatus) {
        if (consent || !candidate || !block) {
            refuse(QStringLiteral("a blocked update without candidate or block, or with consent"));
        }
        // Reached only after the flags passed, so both optionals are known to hold values here.
        checkCompatibilityBlock(*plan.candidate, *plan.compatibilityBlock);
    } else {
        refuse(QStringLiteral("unknown plan status"));
    }
}

const QSet<QString>& preferenceMembers()
{
    // Built once on first use; C++ makes the initialisation of a function-local static
    // thread-safe.
    static const QSet<QString> members{
        QStringLiteral("type"),          QStringLiteral("schemaVersion"),
        QStringLiteral("revision"),      QStringLiteral("automaticUpdates"),
        QStringLiteral("restartPolicy"), QStringLiteral("criticalOverride"),
        QStringLiteral("pinnedBuild"),   QStringLiteral("updatedAt"),
    };
    return members;
}

} // namespace

NubelCheckedUpdate decodeCheckedUpdate(const QByteArray& output)
{
    NubelCheckedUpdate checked;
    try {
        checked = NubelCheckedUpdate::fromJson(json::parseObject(output));
    } catch (const json::DecodingError& error) {
        refuse(QString::fromUtf8(error.what()));
    }
    if (checked.type != QStringLiteral("bf.nubel.checked-update.v2") ||
        checked.schemaVersion != 2) {
        refuse(QStringLiteral("not a checked-update v2 document"));
    }
    const NubelNativeDisplayPlan& plan = checked.display;
    // Because the two digests must be equal, the pattern test below covers the plan's digest as
    // well.
    if (plan.planDigest != checked.planDigest) {
        refuse(QStringLiteral("the plan's digest differs from the document's"));
    }
    if (plan.type != QStringLiteral("bf.nubel.native-display-plan.v2") || plan.schemaVersion != 2) {
        refuse(QStringLiteral("not a display-plan v2"));
    }
    if (plan.productID != QStringLiteral("varrow")) {
        refuse(QStringLiteral("a plan for another product"));
    }
    if (!isNubelPlanDigest(checked.planDigest)) {
        refuse(QStringLiteral("plan digest outside the pattern"));
    }
    checkStatus(plan);
    return checked;
}

NubelAutomaticUpdatePreferences decodeAutomaticPreferences(const QByteArray& output)
{
    NubelAutomaticUpdatePreferences preferences;
    try {
        const QJsonObject object = json::parseObject(output);
        const QStringList keys = object.keys();
        // Comparing sets refuses both a missing key and an extra one, so pinnedBuild must appear
        // even when it is null.
        if (QSet<QString>(keys.begin(), keys.end()) != preferenceMembers()) {
            // refuse throws NubelUpdateError, which the catch below does not match, so it leaves
            // the function unchanged.
            refuse(QStringLiteral("automatic preferences with other members"));
        }
        preferences = NubelAutomaticUpdatePreferences::fromJson(object);
    } catch (const json::DecodingError& error) {
        refuse(QString::fromUtf8(error.what()));
    }
    if (preferences.type != QStringLiteral("bf.nubel.automatic-update-preferences.v1") ||
        preferences.schemaVersion != 1) {
        refuse(QStringLiteral("not automatic-update preferences v1"));
    }
    if (preferences.revision < 0) {
        refuse(QStringLiteral("negative revision"));
    }
    // An absent pin is allowed; a present pin of 0 or below is refused.
    if (preferences.pinnedBuild && *preferences.pinnedBuild < 1) {
        refuse(QStringLiteral("pinned build below 1"));
    }
    if (preferences.updatedAt.isEmpty() ||
        !iso8601::parse(preferences.updatedAt, iso8601::Fraction::allowed)) {
        refuse(QStringLiteral("updatedAt is not an ISO-8601 time"));
    }
    return preferences;
}

NubelExecutionReceipt decodeExecutionReceipt(const QByteArray& output, const QString& planDigest)
{
    const NubelExecutionReceipt receipt =
        NubelExecutionReceipt::fromJson(json::parseObject(output));
    if (receipt.type != QStringLiteral("bf.nubel.execution-receipt.v1")) {
        refuse(QStringLiteral("not an execution-receipt v1"));
    }
    if (receipt.productID != QStringLiteral("varrow")) {
        refuse(QStringLiteral("a receipt for another product"));
    }
    if (receipt.planDigest != planDigest) {
        refuse(QStringLiteral("a receipt for another plan"));
    }
    if (receipt.state != QStringLiteral("active")) {
        refuse(QStringLiteral("a receipt in another state"));
    }
    // Example: installed 41 with candidate 42 passes; 42 with 42, or installed 0, is refused.
    if (receipt.installedBuild < 1 || receipt.candidateBuild <= receipt.installedBuild) {
        refuse(QStringLiteral("a receipt whose builds do not move forward"));
    }
    return receipt;
}

} // namespace varrow
