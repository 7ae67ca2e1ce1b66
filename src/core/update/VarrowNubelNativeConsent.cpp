/*
 * Builds, reads and writes the consent record for one plan digest. The public constructor checks
 * the digest pattern and stamps the grant time; fromJson bypasses both checks and copies the two
 * strings as they are. toJson adds the constant tag and product identifier, and equality compares
 * only the digest and the grant time.
 */
#include "core/update/VarrowNubelNativeConsent.h"

#include "base/Encoding.h"
#include "base/Iso8601.h"
#include "base/Json.h"
#include "base/RecordEquality.h"
#include "core/update/NubelUpdateError.h"

namespace varrow {

bool isNubelPlanDigest(const QString& text)
{
    return encoding::isLowercaseHex(text, 64);
}

// The grant time is formatted before the digest is checked; a bad digest then throws, and no
// object is produced.
VarrowNubelNativeConsent::VarrowNubelNativeConsent(const QString& planDigest, const QDateTime& now)
    : m_planDigest(planDigest)
    , m_grantedAt(iso8601::formatMilliseconds(now))
{
    if (!isNubelPlanDigest(planDigest)) {
        throw NubelUpdateError(NubelUpdateError::Kind::invalidPlan,
                               QStringLiteral("consent for a plan digest outside the pattern"));
    }
}

// Neither the digest pattern, the time format nor the "type" and "productId" keys are checked
// here.
VarrowNubelNativeConsent VarrowNubelNativeConsent::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("nativeConsent"));
    VarrowNubelNativeConsent consent;
    consent.m_planDigest = reader.string(QStringLiteral("planDigest"));
    consent.m_grantedAt = reader.string(QStringLiteral("grantedAt"));
    return consent;
}

QJsonObject VarrowNubelNativeConsent::toJson() const
{
    return QJsonObject{
        {QStringLiteral("type"), type},
        {QStringLiteral("productId"), productID},
        {QStringLiteral("planDigest"), m_planDigest},
        {QStringLiteral("grantedAt"), m_grantedAt},
    };
}

// The constant tag and product identifier are the same for every instance, so only the two stored
// strings are compared.
bool operator==(const VarrowNubelNativeConsent& a, const VarrowNubelNativeConsent& b)
{
    return record::equal(a.m_planDigest, b.m_planDigest) &&
           record::equal(a.m_grantedAt, b.m_grantedAt);
}

} // namespace varrow
