/*
 * Reads a checked-update document into NubelCheckedUpdate, nesting the display plan's own decoder,
 * and answers which of the two actionable outcomes the plan describes; whether the values are
 * acceptable is decided in decodeCheckedUpdate.
 */
#include "core/update/NubelCheckedUpdate.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

namespace varrow {

bool NubelCheckedUpdate::hasUpdate() const
{
    // For a document accepted by decodeCheckedUpdate, this is true exactly when the status is
    // update_available, since checkStatus accepts that status only with consent, a candidate and
    // no block.
    return display.status == updateAvailableStatus && display.requiresNativeConsent &&
           display.candidate.has_value();
}

bool NubelCheckedUpdate::isCompatibilityBlocked() const
{
    return display.status == updateBlockedStatus && !display.requiresNativeConsent &&
           display.compatibilityBlock.has_value();
}

NubelCheckedUpdate NubelCheckedUpdate::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("checkedUpdate"));
    NubelCheckedUpdate checked;
    checked.type = reader.string(QStringLiteral("type"));
    checked.schemaVersion = reader.integer(QStringLiteral("schemaVersion"));
    checked.checkedAt = reader.string(QStringLiteral("checkedAt"));
    checked.planDigest = reader.string(QStringLiteral("planDigest"));
    checked.display = NubelNativeDisplayPlan::fromJson(reader.object(QStringLiteral("display")));
    return checked;
}

bool operator==(const NubelCheckedUpdate& a, const NubelCheckedUpdate& b)
{
    return record::equal(a.type, b.type) && a.schemaVersion == b.schemaVersion &&
           record::equal(a.checkedAt, b.checkedAt) && record::equal(a.planDigest, b.planDigest) &&
           a.display == b.display;
}

} // namespace varrow
