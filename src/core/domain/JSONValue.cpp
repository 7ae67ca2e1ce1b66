/*
 * Implements JSONValue's conversions to and from QJsonValue and its equality. fromJson recurses
 * through arrays and objects and stores a number as qint64 when json::isExactInteger accepts it,
 * otherwise as a double. toJson visits the variant and rebuilds the Qt value the same way. The
 * typed accessors read the variant without converting between kinds, except that numbers cross
 * between their integer and double forms. Equality handles the two number forms first, then
 * compares other alternatives by index, using canonical Unicode equivalence for strings and object
 * keys.
 */
#include "core/domain/JSONValue.h"

#include "base/Json.h"
#include "base/Text.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <utility>

namespace varrow {

namespace {

// 2^63 is exactly representable as a double while 2^63 - 1 is not, so the range test uses this
// bound with a strict upper comparison.
constexpr double twoTo63 = 9223372036854775808.0;

bool wholeInRange(double value)
{
    // A fraction-free double in [-2^63, 2^63) converts to qint64 without overflow. For example,
    // 9.0 passes while 9.5 and 2^63 fail; NaN and infinity fail isfinite first.
    return std::isfinite(value) && std::trunc(value) == value && value >= -twoTo63 &&
           value < twoTo63;
}

// Exact comparison of an integer with a double, without rounding either.
bool numericallyEqual(qint64 integer, double number)
{
    // Converts the double into the integer domain, never the reverse. So integer 2^53 + 1 does not
    // equal double 2^53, which a rounding conversion of the integer would wrongly match.
    return wholeInRange(number) && static_cast<qint64>(number) == integer;
}

// Members ordered by their keys' canonical form, so that objects with equivalent keys line up.
std::vector<std::pair<QString, const JSONValue*>> canonicalMembers(const JSONValue::Object& object)
{
    std::vector<std::pair<QString, const JSONValue*>> members;
    members.reserve(object.size());
    for (const auto& [key, value] : object) {
        // Keys are normalized to NFC before sorting. The map's own order is by raw key, which
        // differs when one key uses precomposed and another decomposed spellings.
        members.emplace_back(key.normalized(QString::NormalizationForm_C), &value);
    }
    // stable_sort keeps the map's order for keys that normalize to the same text, so their pairing
    // stays deterministic.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return members;
}

bool objectsEqual(const JSONValue::Object& a, const JSONValue::Object& b)
{
    // The size check comes first: objects with different member counts never match, and equal
    // sizes let the loop below index both vectors.
    if (a.size() != b.size()) {
        return false;
    }
    const auto left = canonicalMembers(a);
    const auto right = canonicalMembers(b);
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Keys compare after normalization, and values through operator==, which recurses into
        // nested values.
        if (left[i].first != right[i].first || !(*left[i].second == *right[i].second)) {
            return false;
        }
    }
    return true;
}

} // namespace

JSONValue::Kind JSONValue::kind() const
{
    // Indexes follow the Storage variant's alternative order. Indexes 2 and 3 are qint64 and
    // double, both reported as number, and default covers index 6, the Object.
    switch (m_storage.index()) {
    case 0: return Kind::null;
    case 1: return Kind::boolean;
    case 2:
    case 3: return Kind::number;
    case 4: return Kind::string;
    case 5: return Kind::array;
    default: return Kind::object;
    }
}

std::optional<bool> JSONValue::toBool() const
{
    if (const bool* value = std::get_if<bool>(&m_storage)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<qint64> JSONValue::toInteger() const
{
    if (const qint64* value = std::get_if<qint64>(&m_storage)) {
        return *value;
    }
    // A double is returned only when whole and in range; for example, 3.0 yields 3, while 3.5 or
    // 1e20 yield nullopt.
    if (const double* value = std::get_if<double>(&m_storage); value && wholeInRange(*value)) {
        return static_cast<qint64>(*value);
    }
    return std::nullopt;
}

std::optional<double> JSONValue::toDouble() const
{
    if (const qint64* value = std::get_if<qint64>(&m_storage)) {
        return static_cast<double>(*value);
    }
    if (const double* value = std::get_if<double>(&m_storage)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<QString> JSONValue::toString() const
{
    if (const QString* value = std::get_if<QString>(&m_storage)) {
        return *value;
    }
    return std::nullopt;
}

JSONValue JSONValue::fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null: return null();
    case QJsonValue::Bool: return boolean(value.toBool());
    case QJsonValue::Double:
        // json::isExactInteger makes the integer-or-double choice; only when it accepts does the
        // value become qint64.
        if (json::isExactInteger(value)) {
            return integer(value.toInteger());
        }
        return number(value.toDouble());
    case QJsonValue::String: return string(value.toString());
    case QJsonValue::Array: {
        const QJsonArray elements = value.toArray();
        Array result;
        result.reserve(std::size_t(elements.size()));
        for (const QJsonValue& element : elements) {
            result.push_back(fromJson(element));
        }
        return array(std::move(result));
    }
    case QJsonValue::Object: {
        const QJsonObject members = value.toObject();
        Object result;
        for (auto it = members.begin(); it != members.end(); ++it) {
            // QJsonObject keys are unique, so emplace never meets an existing key here.
            result.emplace(it.key(), fromJson(it.value()));
        }
        return object(std::move(result));
    }
    case QJsonValue::Undefined: break;
    }
    // Undefined breaks out of the switch to reach this throw; every other type has already
    // returned above.
    throw json::DecodingError(QStringLiteral("expected a JSON value, found none"));
}

QJsonValue JSONValue::toJson() const
{
    struct Visitor {
        // The monostate becomes an explicit JSON null, not an undefined QJsonValue.
        QJsonValue operator()(std::monostate) const { return QJsonValue(QJsonValue::Null); }
        QJsonValue operator()(bool value) const { return value; }
        QJsonValue operator()(qint64 value) const { return value; }
        QJsonValue operator()(double value) const { return value; }
        QJsonValue operator()(const QString& value) const { return value; }
        QJsonValue operator()(const Array& elements) const
        {
            QJsonArray result;
            for (const JSONValue& element : elements) {
                result.append(element.toJson());
            }
            return result;
        }
        QJsonValue operator()(const Object& members) const
        {
            QJsonObject result;
            for (const auto& [key, value] : members) {
                // Keys are written as stored, without normalization.
                result.insert(key, value.toJson());
            }
            return result;
        }
    };
    return std::visit(Visitor{}, m_storage);
}

bool operator==(const JSONValue& a, const JSONValue& b)
{
    const JSONValue::Storage& left = a.m_storage;
    const JSONValue::Storage& right = b.m_storage;
    // Numbers are handled before the index check because an integer and a double have different
    // indexes yet can be equal; for example, integer 1 matches double 1.0.
    if (const qint64* x = std::get_if<qint64>(&left)) {
        if (const qint64* y = std::get_if<qint64>(&right)) {
            return *x == *y;
        }
        const double* y = std::get_if<double>(&right);
        return y && numericallyEqual(*x, *y);
    }
    if (const double* x = std::get_if<double>(&left)) {
        if (const double* y = std::get_if<double>(&right)) {
            // Plain double == makes 0.0 equal -0.0 and makes NaN equal to nothing, itself
            // included.
            return *x == *y;
        }
        const qint64* y = std::get_if<qint64>(&right);
        return y && numericallyEqual(*y, *x);
    }
    if (left.index() != right.index()) {
        return false;
    }
    switch (left.index()) {
    case 0: return true;
    case 1: return std::get<bool>(left) == std::get<bool>(right);
    // Strings compare by canonical equivalence, so precomposed and decomposed accents match.
    case 4: return text::canonicallyEquivalent(std::get<QString>(left), std::get<QString>(right));
    case 5: {
        const auto& x = std::get<JSONValue::Array>(left);
        const auto& y = std::get<JSONValue::Array>(right);
        // Four-iterator std::equal returns false when the lengths differ and compares elements
        // with this operator recursively.
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    default:
        return objectsEqual(std::get<JSONValue::Object>(left), std::get<JSONValue::Object>(right));
    }
}

} // namespace varrow
