#pragma once

#include "base/Url.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace varrow {

// The installation an update check was made for.
struct NubelInstalledDisplay {
    QString version;
    qint64 build = 0;
    QString platform;
    QString architecture;

    static NubelInstalledDisplay fromJson(const QJsonObject& object);

    friend bool operator==(const NubelInstalledDisplay& a, const NubelInstalledDisplay& b);
};

// The release a plan offers. Its texts are shown as the tool wrote them.
struct NubelCandidateDisplay {
    QString version;
    qint64 build = 0;
    QString artifactKind;
    qint64 artifactSizeBytes = 0;
    QString publishedAt;
    std::optional<QString> expiresAt;
    std::optional<QString> minimumSystemVersion;
    std::optional<QString> minimumUpdaterVersion;
    std::optional<QString> releaseNotes;

    static NubelCandidateDisplay fromJson(const QJsonObject& object);

    friend bool operator==(const NubelCandidateDisplay& a, const NubelCandidateDisplay& b);
};

// Why a newer release needs a newer updater, and where the user gets one.
struct NubelUpdateCompatibilityBlock {
    QString reason;
    QString installedUpdaterVersion;
    QString minimumUpdaterVersion;
    QString nextAction;
    QString downloadPageURLString; // JSON key "downloadPageUrl"

    // The address as written; absent when the text does not parse as one.
    std::optional<Url> downloadPageURL() const;

    static NubelUpdateCompatibilityBlock fromJson(const QJsonObject& object);

    friend bool operator==(const NubelUpdateCompatibilityBlock& a,
                           const NubelUpdateCompatibilityBlock& b);
};

// What the user is shown and asked to consent to. The decoder fixes the shape only; whether the
// plan is acceptable is the command runner's decision.
struct NubelNativeDisplayPlan {
    QString type;
    qint64 schemaVersion = 0;
    QString productID; // JSON key "productId"
    QString planDigest;
    QString status;
    bool requiresNativeConsent = false;
    NubelInstalledDisplay installed;
    std::optional<NubelCandidateDisplay> candidate;
    std::optional<NubelUpdateCompatibilityBlock> compatibilityBlock;

    // The "compatibilityBlock" key must be present (its value may be null): a plan that leaves it
    // out cannot say whether the candidate is blocked.
    static NubelNativeDisplayPlan fromJson(const QJsonObject& object);

    static inline const QString missingCompatibilityBlockMessage =
        QStringLiteral("Display-plan v2 requires an explicit compatibilityBlock value.");

    friend bool operator==(const NubelNativeDisplayPlan& a, const NubelNativeDisplayPlan& b);
};

} // namespace varrow
