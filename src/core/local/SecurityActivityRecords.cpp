/*
 * Reads and writes the runner's security activity reply: a projection holding events, a page
 * summary and coverage. Each fromJson builds a json::ObjectReader named after its record and reads
 * members in braced order, which C++ evaluates left to right, so the first faulty member in that
 * order is the one reported. Nested records are read by their own fromJson, and each toJson writes
 * the same keys back.
 */
#include "core/local/SecurityActivityRecords.h"

#include "base/Iso8601.h"
#include "base/Json.h"

#include <QJsonArray>

namespace varrow {

namespace {

// Timestamps with a fractional second are refused on reading, and formatWholeSeconds writes them
// back without one.
constexpr auto wholeSeconds = iso8601::Fraction::forbidden;

} // namespace

SecurityEventReference SecurityEventReference::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("event reference"));
    return {
        reader.string(QStringLiteral("kind")),
        reader.string(QStringLiteral("id")),
        reader.optionalString(QStringLiteral("parentId")),
        reader.optionalString(QStringLiteral("digest")),
    };
}

QJsonObject SecurityEventReference::toJson() const
{
    QJsonObject object{
        {QStringLiteral("kind"), kind},
        {QStringLiteral("id"), id},
    };
    // An empty optional leaves the key out entirely, matching a reply that never had it.
    if (parentID) {
        object.insert(QStringLiteral("parentId"), *parentID);
    }
    if (digest) {
        object.insert(QStringLiteral("digest"), *digest);
    }
    return object;
}

SecurityEvent SecurityEvent::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("event"));
    return {
        reader.string(QStringLiteral("eventId")),
        reader.date(QStringLiteral("occurredAt"), wholeSeconds),
        reader.string(QStringLiteral("deviceId")),
        reader.string(QStringLiteral("category")),
        reader.string(QStringLiteral("severity")),
        reader.string(QStringLiteral("outcome")),
        reader.string(QStringLiteral("source")),
        reader.string(QStringLiteral("title")),
        reader.string(QStringLiteral("summary")),
        reader.boolean(QStringLiteral("needsAttention")),
        SecurityEventReference::fromJson(reader.object(QStringLiteral("reference"))),
    };
}

QJsonObject SecurityEvent::toJson() const
{
    return {
        {QStringLiteral("eventId"), eventID},
        {QStringLiteral("occurredAt"), iso8601::formatWholeSeconds(occurredAt)},
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("category"), category},
        {QStringLiteral("severity"), severity},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("source"), source},
        {QStringLiteral("title"), title},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("needsAttention"), needsAttention},
        {QStringLiteral("reference"), reference.toJson()},
    };
}

SecurityEventPage SecurityEventPage::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("event page"));
    return {
        reader.integer(QStringLiteral("limit")),
        reader.integer(QStringLiteral("matched")),
        reader.integer(QStringLiteral("returned")),
        reader.boolean(QStringLiteral("truncated")),
    };
}

QJsonObject SecurityEventPage::toJson() const
{
    return {
        {QStringLiteral("limit"), limit},
        {QStringLiteral("matched"), matched},
        {QStringLiteral("returned"), returned},
        {QStringLiteral("truncated"), truncated},
    };
}

SecurityEventCoverage SecurityEventCoverage::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("event coverage"));
    return {
        reader.boolean(QStringLiteral("complete")),
        reader.stringList(QStringLiteral("notYetProjected")),
    };
}

QJsonObject SecurityEventCoverage::toJson() const
{
    return {
        {QStringLiteral("complete"), complete},
        {QStringLiteral("notYetProjected"), QJsonArray::fromStringList(notYetProjected)},
    };
}

SecurityEventProjection SecurityEventProjection::fromJson(const QJsonObject& object)
{
    const json::ObjectReader reader(object, QStringLiteral("event projection"));
    return {
        reader.string(QStringLiteral("type")),
        reader.date(QStringLiteral("generatedAt"), wholeSeconds),
        reader.string(QStringLiteral("deviceId")),
        reader.list<SecurityEvent>(QStringLiteral("events"),
                                   [](const QJsonValue& value) {
                                       return SecurityEvent::fromJson(
                                           json::toObject(value, QStringLiteral("events")));
                                   }),
        SecurityEventPage::fromJson(reader.object(QStringLiteral("page"))),
        SecurityEventCoverage::fromJson(reader.object(QStringLiteral("coverage"))),
    };
}

QJsonObject SecurityEventProjection::toJson() const
{
    QJsonArray eventArray;
    // Events are written in list order, so a decoded projection keeps its order when written back.
    for (const SecurityEvent& event : events) {
        eventArray.append(event.toJson());
    }
    return {
        {QStringLiteral("type"), type},
        {QStringLiteral("generatedAt"), iso8601::formatWholeSeconds(generatedAt)},
        {QStringLiteral("deviceId"), deviceID},
        {QStringLiteral("events"), eventArray},
        {QStringLiteral("page"), page.toJson()},
        {QStringLiteral("coverage"), coverage.toJson()},
    };
}

} // namespace varrow
