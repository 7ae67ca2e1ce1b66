#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace varrow {

// What a signed application bundle must satisfy: sealed by one of the team's trusted release keys
// (raw 32-byte Ed25519 public keys) with the team's identifier in its seal.
struct VarrowCodeRequirement {
    QString teamIdentifier;
    QList<QByteArray> trustedReleaseKeys;

    bool operator==(const VarrowCodeRequirement&) const = default;
};

// The constants that identify a genuine application bundle. The team and its release keys are
// build settings (VARROW_TEAM_IDENTIFIER, VARROW_TRUSTED_RELEASE_KEYS).
struct VarrowNubelTrust {
    static QString developerIDTeam();
    static QString bundleIdentifier() { return QStringLiteral("com.brimfold.varrow"); }
    static QString applicationName() { return QStringLiteral("Varrow.app"); }
    static QString executableName() { return QStringLiteral("VarrowDesktop"); }
    static QString helperName() { return QStringLiteral("VarrowNubelHelper"); }
    static QList<QByteArray> trustedReleaseKeys();
    // The requirement built from the team: its identifier and its trusted release keys.
    static VarrowCodeRequirement requirement();

    // What an embedded identity must declare for this build ("linux"; "x64" or "arm64").
    static QString releasePlatform();
    static QString releaseArchitecture();

    bool operator==(const VarrowNubelTrust&) const = default;
};

} // namespace varrow
