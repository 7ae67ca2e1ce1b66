/*
 * Converts between Qt's JSON values and PortableTintrelValue, and builds a value of each kind
 * through static factories that each set one alternative of the variant. fromJson recurses through
 * arrays and objects, keeping array order while the Object map orders members by key. toJson walks
 * back the same way, so a decoded value re-encodes with its member keys in that order.
 */
#include "core/local/PortableTintrelValue.h"

#include "base/Json.h"

#include <QJsonArray>
#include <QJsonObject>

namespace varrow {

PortableTintrelValue PortableTintrelValue::string(QString value)
{
    PortableTintrelValue result;
    result.m_value = std::move(value);
    return result;
}

PortableTintrelValue PortableTintrelValue::number(double value)
{
    PortableTintrelValue result;
    result.m_value = value;
    return result;
}

PortableTintrelValue PortableTintrelValue::boolean(bool value)
{
    PortableTintrelValue result;
    result.m_value = value;
    return result;
}

PortableTintrelValue PortableTintrelValue::object(Object value)
{
    PortableTintrelValue result;
    result.m_value = std::move(value);
    return result;
}

PortableTintrelValue PortableTintrelValue::array(Array value)
{
    PortableTintrelValue result;
    result.m_value = std::move(value);
    return result;
}

PortableTintrelValue PortableTintrelValue::fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    // JSON null becomes the default value, whose kind is null; only Undefined falls out of the
    // switch to the throw, so a missing member does not quietly become null.
    case QJsonValue::Null: return null();
    case QJsonValue::Bool: return boolean(value.toBool());
    case QJsonValue::Double: return number(value.toDouble());
    case QJsonValue::String: return string(value.toString());
    case QJsonValue::Array: {
        const QJsonArray elements = value.toArray();
        Array result;
        result.reserve(elements.size());
        for (const QJsonValue& element : elements) {
            result.append(fromJson(element));
        }
        return array(std::move(result));
    }
    case QJsonValue::Object: {
        const QJsonObject members = value.toObject();
        Object result;
        for (auto member = members.begin(); member != members.end(); ++member) {
            result.insert(member.key(), fromJson(member.value()));
        }
        return object(std::move(result));
    }
    case QJsonValue::Undefined: break;
    }
    throw json::DecodingError(QStringLiteral("a presentation value is missing"));
}

QJsonValue PortableTintrelValue::toJson() const
{
    switch (kind()) {
    case Kind::string: return *asString();
    case Kind::number: return QJsonValue(*asNumber());
    case Kind::boolean: return *asBoolean();
    case Kind::object: {
        QJsonObject members;
        for (auto member = asObject()->cbegin(); member != asObject()->cend(); ++member) {
            members.insert(member.key(), member.value().toJson());
        }
        return members;
    }
    case Kind::array: {
        QJsonArray elements;
        for (const PortableTintrelValue& element : *asArray()) {
            elements.append(element.toJson());
        }
        return elements;
    }
    case Kind::null: break;
    }
    // Only the null kind reaches this line, and it is written as JSON null.
    return QJsonValue(QJsonValue::Null);
}

} // namespace varrow
