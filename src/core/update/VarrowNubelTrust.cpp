/*
 * Reads the build settings that decide which application bundles count as genuine. The team
 * identifier, platform and architecture are compile-time strings. The release keys are parsed from
 * a comma-separated setting and combined with the team identifier into a VarrowCodeRequirement.
 */
#include "core/update/VarrowNubelTrust.h"

#include "base/Encoding.h"

namespace varrow {

QString VarrowNubelTrust::developerIDTeam()
{
    return QStringLiteral(VARROW_TEAM_IDENTIFIER);
}

QList<QByteArray> VarrowNubelTrust::trustedReleaseKeys()
{
    QList<QByteArray> keys;
    const QString setting = QStringLiteral(VARROW_TRUSTED_RELEASE_KEYS);
    // SkipEmptyParts drops empty entries, so a setting of "a,,b" yields two entries. Each entry is
    // trimmed before it is decoded.
    for (const QString& text : setting.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The build checked the form; anything else is simply not trusted.
        if (const auto key = encoding::fromLowercaseHex(text.trimmed()); key && key->size() == 32) {
            // Keys keep the order of the setting, and a repeated key appears twice.
            keys.append(*key);
        }
    }
    return keys;
}

VarrowCodeRequirement VarrowNubelTrust::requirement()
{
    // The setting is parsed again on each call to requirement().
    return {developerIDTeam(), trustedReleaseKeys()};
}

QString VarrowNubelTrust::releasePlatform()
{
    return QStringLiteral(VARROW_RELEASE_PLATFORM);
}

QString VarrowNubelTrust::releaseArchitecture()
{
    return QStringLiteral(VARROW_RELEASE_ARCHITECTURE);
}

} // namespace varrow
