/*
 * JSON decoding and encoding of the runner's monitoring records. Each fromJson reads through a
 * json::ObjectReader named for its record, pulling keys in member order into an aggregate, and
 * each toJson writes exactly those keys back, so re-encoding a decoded value drops only the
 * unknown keys that were ignored. A brief nests two observation lists and a summary object,
 * decoded with the same observation and summary rules as when they stand alone.
 */
#include "core/local/MonitoringRecords.h"

#include "base/Iso8601.h"
#include "base/Json.h"

#include <QJsonArray>

namespace varrow {

namespace {

// One setting for every timestamp here: fractions are refused on read and formatWholeSeconds
// writes none, keeping reads and writes symmetric.
constexpr auto wholeSeconds = iso8601::Fraction::forbidden;

// Used for both lists of a brief; the key is captured by reference, which is sound because the
// lambda runs only within this call, and an element that is not an object is reported under its
// own list, such as "unacknowledgedActionable".
QList<MonitoringObservation> readObservations(const json::ObjectReader& reader, const QString& key)
{
    return reader.list<MonitoringObservation>(key, [&key](const QJsonValue& value) {
        return MonitoringObservation::fromJson(json::toObject(value, key));
    });
}

// Keeps list order, so the runner's ordering survives a round trip.
QJsonArray writeObservations(const QList<MonitoringObservation>& observations)
{
    QJsonArray array;
    for (const MonitoringObservation& observation : observations) {
        array.append(observation.toJson());
    }
    return array;
}

} // namespace

MonitoringObservation MonitoringObservation::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("observation"));
    // "findingCount" must be a whole number within 64 bits, and "attention" a JSON boolean, not 0
    // or 1.
    return {
        reader.string(QStringLiteral("observationId")),
        reader.date(QStringLiteral("observedAt"), wholeSeconds),
        reader.string(QStringLiteral("capabilityId")),
        reader.string(QStringLiteral("kind")),
        reader.boolean(QStringLiteral("attention")),
        reader.integer(QStringLiteral("findingCount")),
        reader.string(QStringLiteral("summary")),
    };
}

QJsonObject MonitoringObservation::toJson() const
{
    return {
        {QStringLiteral("observationId"), observationID},
        {QStringLiteral("observedAt"), iso8601::formatWholeSeconds(observedAt)},
        {QStringLiteral("capabilityId"), capabilityID},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("attention"), attention},
        {QStringLiteral("findingCount"), findingCount},
        {QStringLiteral("summary"), summary},
    };
}

MonitoringBriefSummary MonitoringBriefSummary::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("brief summary"));
    return {
        reader.integer(QStringLiteral("observations")),
        reader.integer(QStringLiteral("actionable")),
        reader.integer(QStringLiteral("unacknowledgedActionable")),
    };
}

QJsonObject MonitoringBriefSummary::toJson() const
{
    return {
        {QStringLiteral("observations"), observations},
        {QStringLiteral("actionable"), actionable},
        {QStringLiteral("unacknowledgedActionable"), unacknowledgedActionable},
    };
}

MonitoringBrief MonitoringBrief::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("monitoring brief"));
    // The two lists are read independently, so an observation listed in both is decoded twice into
    // separate, equal values.
    return {
        reader.string(QStringLiteral("type")),
        reader.date(QStringLiteral("generatedAt"), wholeSeconds),
        readObservations(reader, QStringLiteral("observations")),
        readObservations(reader, QStringLiteral("unacknowledgedActionable")),
        MonitoringBriefSummary::fromJson(reader.object(QStringLiteral("summary"))),
    };
}

// The summary is written as it was read, not recounted from the lists, so counts and lists that
// disagree stay as sent.
QJsonObject MonitoringBrief::toJson() const
{
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("generatedAt"), iso8601::formatWholeSeconds(generatedAt)},
        {QStringLiteral("observations"), writeObservations(observations)},
        {QStringLiteral("unacknowledgedActionable"), writeObservations(unacknowledgedActionable)},
        {QStringLiteral("summary"), summary.toJson()},
    };
}

MonitoringAcknowledgement MonitoringAcknowledgement::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("monitoring acknowledgement"));
    // "throughObservationId" comes from the reply itself, so it records what the runner says it
    // acknowledged, which may be compared with the ID that was sent.
    return {
        reader.string(QStringLiteral("type")),
        reader.string(QStringLiteral("throughObservationId")),
        reader.date(QStringLiteral("acknowledgedAt"), wholeSeconds),
    };
}

QJsonObject MonitoringAcknowledgement::toJson() const
{
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("throughObservationId"), throughObservationID},
        {QStringLiteral("acknowledgedAt"), iso8601::formatWholeSeconds(acknowledgedAt)},
    };
}

} // namespace varrow
