#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace varrow {

// The runner's projection of its security activity, read as the runner sends it. A required key
// that is missing or null, a value of another JSON type, an integer outside 64 bits and a
// timestamp with fractional seconds throw json::DecodingError; unknown keys are ignored (so
// "eventID" with a capital D is not "eventId"). The client relates none of the values to each
// other: counts, limits and flags are the runner's statements.

// The item an event is about.
struct SecurityEventReference {
    QString kind;
    QString id;
    std::optional<QString> parentID; // "parentId"
    std::optional<QString> digest;

    static SecurityEventReference fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const SecurityEventReference&) const = default;
};

// One monitoring or security-job event; identified by eventID.
struct SecurityEvent {
    QString eventID; // "eventId"
    QDateTime occurredAt;
    QString deviceID; // "deviceId"
    QString category;
    QString severity;
    QString outcome;
    QString source;
    QString title;
    QString summary;
    bool needsAttention = false;
    SecurityEventReference reference;

    static SecurityEvent fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const SecurityEvent&) const = default;
};

// How the page relates to all matching events.
struct SecurityEventPage {
    qint64 limit = 0; // the limit the runner applied
    qint64 matched = 0;
    qint64 returned = 0;
    bool truncated = false;

    static SecurityEventPage fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const SecurityEventPage&) const = default;
};

// Which of the runner's records the projection covers.
struct SecurityEventCoverage {
    bool complete = false;
    // Kinds of records the runner keeps but does not show as events yet (underscores in names).
    QList<QString> notYetProjected;

    static SecurityEventCoverage fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const SecurityEventCoverage&) const = default;
};

// The reply of the activity request.
struct SecurityEventProjection {
    QString type;
    QDateTime generatedAt;
    QString deviceID;            // "deviceId"
    QList<SecurityEvent> events; // the runner's order; repeated identifiers are all kept
    SecurityEventPage page;
    SecurityEventCoverage coverage;

    static SecurityEventProjection fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const SecurityEventProjection&) const = default;
};

} // namespace varrow
