#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace varrow {

// The runner's monitoring brief and acknowledgement, read as the runner sends them. Every listed
// key is required: missing, null or of another JSON type throws json::DecodingError, as does an
// integer with a fraction or outside 64 bits and a timestamp with fractional seconds. Unknown keys
// are ignored at every level. Nothing is compared or related: not the type tags, not the counters
// with the lists, not the two lists with each other.

// One observation; identified by observationID.
struct MonitoringObservation {
    QString observationID; // "observationId"
    QDateTime observedAt;
    QString capabilityID; // "capabilityId"
    QString kind;
    bool attention = false;
    qint64 findingCount = 0;
    QString summary; // one sentence for the user

    static MonitoringObservation fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const MonitoringObservation&) const = default;
};

struct MonitoringBriefSummary {
    qint64 observations = 0;
    qint64 actionable = 0;
    qint64 unacknowledgedActionable = 0;

    static MonitoringBriefSummary fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const MonitoringBriefSummary&) const = default;
};

struct MonitoringBrief {
    QString type;
    QDateTime generatedAt;
    QList<MonitoringObservation> observations;             // the runner's order
    QList<MonitoringObservation> unacknowledgedActionable; // the runner's order
    MonitoringBriefSummary summary;

    static MonitoringBrief fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const MonitoringBrief&) const = default;
};

struct MonitoringAcknowledgement {
    QString type;
    QString throughObservationID; // "throughObservationId", as the runner reports it
    QDateTime acknowledgedAt;

    static MonitoringAcknowledgement fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const MonitoringAcknowledgement&) const = default;
};

} // namespace varrow
