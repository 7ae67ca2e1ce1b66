#pragma once

#include <QJsonObject>
#include <QString>

namespace varrow {

// The successor restart intent of an update transaction: the record of the file
// "native-restart-intent.json", and the member "successorHandoff" of the runner's handoff.
// Decoding demands every field and checks nothing else; the self-update code validates a loaded
// intent.
struct VarrowNativeRestartIntent {
    static inline const QString documentType = QStringLiteral("varrow.native-restart-intent.v1");

    QString type;
    qint64 schemaVersion = 0;
    QString transactionID;
    qint64 installedBuild = 0;
    qint64 candidateBuild = 0;
    QString acceptedAt;       // ISO-8601 with fractional seconds, UTC
    QString requestExpiresAt; // same form

    // Throws json::DecodingError.
    static VarrowNativeRestartIntent fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    bool operator==(const VarrowNativeRestartIntent&) const = default;
};

} // namespace varrow
