/*
 * Maps the restart policy to the word the tool takes on its command line, decodes the preferences
 * document the tool prints, and compares two preference records field by field.
 */
#include "core/update/NubelAutomaticUpdatePreferences.h"

#include "base/Json.h"
#include "base/RecordEquality.h"

namespace varrow {

QString commandLineValue(NubelAutomaticRestartPolicy policy)
{
    switch (policy) {
    case NubelAutomaticRestartPolicy::whenIdle: return QStringLiteral("when-idle");
    case NubelAutomaticRestartPolicy::immediate: return QStringLiteral("immediate");
    }
    // Only a value outside the two named enumerators reaches this return.
    return QString();
}

NubelAutomaticUpdatePreferences NubelAutomaticUpdatePreferences::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("automaticUpdatePreferences"));
    NubelAutomaticUpdatePreferences preferences;
    preferences.type = reader.string(QStringLiteral("type"));
    preferences.schemaVersion = reader.integer(QStringLiteral("schemaVersion"));
    preferences.revision = reader.integer(QStringLiteral("revision"));
    preferences.automaticUpdates = reader.boolean(QStringLiteral("automaticUpdates"));
    preferences.restartPolicy =
        reader.enumeration<NubelAutomaticRestartPolicy>(QStringLiteral("restartPolicy"));
    preferences.criticalOverride = reader.boolean(QStringLiteral("criticalOverride"));
    // pinnedBuild is the only key read as optional here; every other key is read as required.
    preferences.pinnedBuild = reader.optionalInteger(QStringLiteral("pinnedBuild"));
    preferences.updatedAt = reader.string(QStringLiteral("updatedAt"));
    return preferences;
}

bool operator==(const NubelAutomaticUpdatePreferences& a, const NubelAutomaticUpdatePreferences& b)
{
    // All eight fields must match. type and updatedAt are compared through record::equal rather
    // than with plain ==.
    return record::equal(a.type, b.type) && a.schemaVersion == b.schemaVersion &&
           a.revision == b.revision && a.automaticUpdates == b.automaticUpdates &&
           a.restartPolicy == b.restartPolicy && a.criticalOverride == b.criticalOverride &&
           a.pinnedBuild == b.pinnedBuild && record::equal(a.updatedAt, b.updatedAt);
}

} // namespace varrow
