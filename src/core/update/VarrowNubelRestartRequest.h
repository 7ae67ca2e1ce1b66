#pragma once

#include <QJsonObject>
#include <QString>

namespace varrow {

// A pending update restart as the runner hands it out. Every key is required; the timestamps are
// kept as the text received.
struct VarrowNubelRestartRequest {
    QString transactionID;
    qint64 installedBuild = 0; // the build that must be running now
    qint64 candidateBuild = 0; // the build to restart into
    QString acceptedAt;
    QString expiresAt; // after this the request is void

    // Throws json::DecodingError.
    static VarrowNubelRestartRequest fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    bool operator==(const VarrowNubelRestartRequest&) const = default;
};

} // namespace varrow
