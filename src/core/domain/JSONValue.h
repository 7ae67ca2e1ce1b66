#pragma once

#include <QJsonValue>
#include <QString>

#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace varrow {

// An arbitrary JSON value carried through without interpretation (invocation parameters and
// results). Integers stay exact 64-bit values and other numbers stay doubles, so a value that is
// later signed keeps every digit it came with. Numbers compare numerically across the two forms.
class JSONValue {
public:
    enum class Kind {
        object,
        array,
        string,
        number,
        boolean,
        null,
    };

    using Array = std::vector<JSONValue>;
    using Object = std::map<QString, JSONValue>;

    JSONValue() = default; // null

    static JSONValue null() { return JSONValue(); }
    static JSONValue boolean(bool value) { return JSONValue(Storage(value)); }
    static JSONValue integer(qint64 value) { return JSONValue(Storage(value)); }
    static JSONValue number(double value) { return JSONValue(Storage(value)); }
    static JSONValue string(QString value) { return JSONValue(Storage(std::move(value))); }
    static JSONValue array(Array elements) { return JSONValue(Storage(std::move(elements))); }
    static JSONValue object(Object members) { return JSONValue(Storage(std::move(members))); }

    Kind kind() const;
    bool isNull() const { return std::holds_alternative<std::monostate>(m_storage); }

    std::optional<bool> toBool() const;
    // The exact value of an integer, or of a double that is a whole number within 64 bits.
    std::optional<qint64> toInteger() const;
    // Any number as a double (integers beyond 2^53 round).
    std::optional<double> toDouble() const;
    std::optional<QString> toString() const;
    const Array* toArray() const { return std::get_if<Array>(&m_storage); }
    const Object* toObject() const { return std::get_if<Object>(&m_storage); }
    // True for a number held as an exact integer rather than a double.
    bool isExactInteger() const { return std::holds_alternative<qint64>(m_storage); }

    // Every JSON value has a form; only a missing value (QJsonValue::Undefined) throws
    // json::DecodingError. The JSON literals true and false are Booleans, never 0 or 1.
    static JSONValue fromJson(const QJsonValue& value);
    // Written through json::write like any other value; a NaN or infinity fails there.
    QJsonValue toJson() const;

    // Same kind only: objects by members whatever their order (keys and text by canonical
    // equivalence), arrays in order, numbers by numeric value (1 equals 1.0, 0 equals -0, NaN
    // equals nothing), Booleans and null by value.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    using Storage = std::variant<std::monostate, bool, qint64, double, QString, Array, Object>;

    explicit JSONValue(Storage storage)
        : m_storage(std::move(storage))
    {}

    Storage m_storage;
};

} // namespace varrow
