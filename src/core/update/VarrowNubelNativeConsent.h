#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace varrow {

// The user's consent to apply one exact plan, handed to the updater tool on its standard input.
// The tag and product identifier are constants: nothing sets them and decoding ignores them.
class VarrowNubelNativeConsent {
public:
    static inline const QString type = QStringLiteral("bf.nubel.native-consent.v1");
    static inline const QString productID = QStringLiteral("varrow");

    // The consent for `planDigest` (64 lowercase hexadecimal digits, else
    // NubelUpdateError::invalidPlan) granted at `now`, written in UTC with milliseconds.
    VarrowNubelNativeConsent(const QString& planDigest, const QDateTime& now);

    const QString& planDigest() const { return m_planDigest; }
    const QString& grantedAt() const { return m_grantedAt; }

    // Reads "planDigest" and "grantedAt" (both required strings) as they are.
    static VarrowNubelNativeConsent fromJson(const QJsonObject& object);
    // All four keys.
    QJsonObject toJson() const;

    friend bool operator==(const VarrowNubelNativeConsent& a, const VarrowNubelNativeConsent& b);

private:
    VarrowNubelNativeConsent() = default;

    QString m_planDigest;
    QString m_grantedAt;
};

// True for exactly 64 characters 0-9 and a-f.
bool isNubelPlanDigest(const QString& text);

} // namespace varrow
