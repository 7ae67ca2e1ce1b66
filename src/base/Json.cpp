/*
 * Decodes JSON bytes into Qt objects and reads their members with strict type checks. parseObject
 * and parseArray parse through readDocument and demand the expected top-level kind. ObjectReader
 * wraps one object with a dotted context path; each typed getter goes through required, so a
 * missing, null or wrongly typed member throws DecodingError naming the path. The optional getters
 * give nothing for an absent or null member and otherwise apply the same checks, and the free
 * toString, toObject and toInteger check lone values alike.
 */
#include "base/Json.h"

#include "base/JsonDocumentReader.h"

#include <QCborValue>

#include <cmath>
#include <optional>

namespace varrow::json {

namespace {

// Names the kind of the value found, for the error texts below.
QString typeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a Boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: return QStringLiteral("missing");
    }
    return QStringLiteral("unknown");
}

[[noreturn]] void failValue(const QString& context, const QString& expected, const QJsonValue& got)
{
    throw DecodingError(
        QStringLiteral("%1: expected %2, found %3")
            .arg(context.isEmpty() ? QStringLiteral("value") : context, expected, typeName(got)));
}

// Values the CBOR conversion marks as integers are taken directly; other numbers pass only when
// whole and in range, so 5.0 gives 5 while 1.5, infinity and 2^63 give nothing.
std::optional<qint64> exactInteger(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    if (isExactInteger(value)) {
        return value.toInteger();
    }
    const double number = value.toDouble();
    // Whole doubles inside the 64-bit range read as integers, like 5.0; 2^63 itself does not fit.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0) {
        return static_cast<qint64>(number);
    }
    return std::nullopt;
}

QJsonObject topLevelObject(const QJsonValue& document)
{
    if (!document.isObject()) {
        throw DecodingError(QStringLiteral("expected a JSON object at the top level"));
    }
    return document.toObject();
}

} // namespace

DecodingError::DecodingError(const QString& detail)
    : Error(std::nullopt, detail)
{}

QJsonObject parseObject(const QByteArray& bytes)
{
    return topLevelObject(readDocument(bytes).value);
}

QJsonObject parseObject(const QByteArray& bytes, const QString& secretMember,
                        const SecretTextSink& take)
{
    // The member name and sink go to readDocument with the bytes; the result is checked like the
    // plain overload.
    return topLevelObject(readDocument(bytes, SecretTexts{secretMember, take}).value);
}

QJsonArray parseArray(const QByteArray& bytes)
{
    const QJsonValue document = readDocument(bytes).value;
    if (!document.isArray()) {
        throw DecodingError(QStringLiteral("expected a JSON array at the top level"));
    }
    return document.toArray();
}

bool isExactInteger(const QJsonValue& value)
{
    return value.isDouble() && QCborValue::fromJsonValue(value).isInteger();
}

ObjectReader::ObjectReader(QJsonObject object, QString context)
    : m_object(std::move(object))
    , m_context(std::move(context))
{}

bool ObjectReader::has(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    // Null counts as absent, so optional getters return nothing for "key": null while required
    // refuses it.
    return !value.isUndefined() && !value.isNull();
}

void ObjectReader::fail(const QString& key, const QString& problem) const
{
    // With context "user" and key "id" the message starts "user.id: "; with no context just "id:
    // ".
    const QString where = m_context.isEmpty() ? key : m_context + QLatin1Char('.') + key;
    throw DecodingError(QStringLiteral("%1: %2").arg(where, problem));
}

QJsonValue ObjectReader::required(const QString& key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined()) {
        fail(key, QStringLiteral("required key is missing"));
    }
    if (value.isNull()) {
        fail(key, QStringLiteral("required key is null"));
    }
    return value;
}

QString ObjectReader::string(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isString()) {
        fail(key, QStringLiteral("expected a string, found %1").arg(typeName(value)));
    }
    return value.toString();
}

std::optional<QString> ObjectReader::optionalString(const QString& key) const
{
    // has runs first, so string only sees a present value, whose wrong type still throws.
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

bool ObjectReader::boolean(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool()) {
        fail(key, QStringLiteral("expected a Boolean, found %1").arg(typeName(value)));
    }
    return value.toBool();
}

std::optional<bool> ObjectReader::optionalBoolean(const QString& key) const
{
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

qint64 ObjectReader::integer(const QString& key) const
{
    const QJsonValue value = required(key);
    const auto result = exactInteger(value);
    if (!result) {
        fail(key, QStringLiteral("expected a whole number, found %1").arg(typeName(value)));
    }
    return *result;
}

std::optional<qint64> ObjectReader::optionalInteger(const QString& key) const
{
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}

double ObjectReader::number(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isDouble()) {
        fail(key, QStringLiteral("expected a number, found %1").arg(typeName(value)));
    }
    return value.toDouble();
}

std::optional<double> ObjectReader::optionalNumber(const QString& key) const
{
    return has(key) ? std::optional(number(key)) : std::nullopt;
}

QJsonObject ObjectReader::object(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject()) {
        fail(key, QStringLiteral("expected an object, found %1").arg(typeName(value)));
    }
    return value.toObject();
}

std::optional<QJsonObject> ObjectReader::optionalObject(const QString& key) const
{
    return has(key) ? std::optional(object(key)) : std::nullopt;
}

ObjectReader ObjectReader::nested(const QString& key) const
{
    // The child's context extends the parent's, so errors deep inside read like "a.b.c: required
    // key is missing".
    return ObjectReader(object(key),
                        m_context.isEmpty() ? key : m_context + QLatin1Char('.') + key);
}

QJsonArray ObjectReader::array(const QString& key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray()) {
        fail(key, QStringLiteral("expected an array, found %1").arg(typeName(value)));
    }
    return value.toArray();
}

std::optional<QJsonArray> ObjectReader::optionalArray(const QString& key) const
{
    return has(key) ? std::optional(array(key)) : std::nullopt;
}

QList<QString> ObjectReader::stringList(const QString& key) const
{
    const QJsonArray elements = array(key);
    QList<QString> result;
    result.reserve(elements.size());
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (!elements[i].isString()) {
            // The index joins the key, so in context "user" a number at tags[2] reports
            // "user.tags[2]: expected a string, found a number".
            fail(QStringLiteral("%1[%2]").arg(key).arg(i),
                 QStringLiteral("expected a string, found %1").arg(typeName(elements[i])));
        }
        result.append(elements[i].toString());
    }
    return result;
}

std::optional<QList<QString>> ObjectReader::optionalStringList(const QString& key) const
{
    return has(key) ? std::optional(stringList(key)) : std::nullopt;
}

QDateTime ObjectReader::date(const QString& key, iso8601::Fraction fraction) const
{
    const QString text = string(key);
    const auto instant = iso8601::parse(text, fraction);
    if (!instant) {
        // With Fraction::forbidden, "2026-01-02T03:04:05.1Z" fails here although it parses with
        // allowed.
        fail(key, QStringLiteral("not an accepted ISO-8601 date: \"%1\"").arg(text));
    }
    return *instant;
}

std::optional<QDateTime> ObjectReader::optionalDate(const QString& key,
                                                    iso8601::Fraction fraction) const
{
    return has(key) ? std::optional(date(key, fraction)) : std::nullopt;
}

QString toString(const QJsonValue& value, const QString& context)
{
    // An empty context reports as "value", as in "value: expected a string, found null".
    if (!value.isString()) {
        failValue(context, QStringLiteral("a string"), value);
    }
    return value.toString();
}

QJsonObject toObject(const QJsonValue& value, const QString& context)
{
    if (!value.isObject()) {
        failValue(context, QStringLiteral("an object"), value);
    }
    return value.toObject();
}

qint64 toInteger(const QJsonValue& value, const QString& context)
{
    // Same rule as ObjectReader::integer: whole doubles in range pass, so 3.0 gives 3.
    const auto result = exactInteger(value);
    if (!result) {
        failValue(context, QStringLiteral("a whole number"), value);
    }
    return *result;
}

} // namespace varrow::json
