#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <variant>

namespace varrow {

// Any JSON value inside a presentation document. Every number is a 64-bit float, as the runner
// (a JavaScript program) holds it: 1 and 1.0 are the same value, and an integer beyond 2^53 is
// rounded on reading. Object members are kept in code-unit order of their keys.
class PortableTintrelValue {
public:
    enum class Kind { string, number, boolean, object, array, null };
    using Object = QMap<QString, PortableTintrelValue>;
    using Array = QList<PortableTintrelValue>;

    PortableTintrelValue() = default; // null

    static PortableTintrelValue string(QString value);
    static PortableTintrelValue number(double value);
    static PortableTintrelValue boolean(bool value);
    static PortableTintrelValue object(Object value);
    static PortableTintrelValue array(Array value);
    static PortableTintrelValue null() { return {}; }

    Kind kind() const noexcept { return Kind(m_value.index()); }
    // The payload when the value is of that kind, else nullptr.
    const QString* asString() const noexcept { return std::get_if<QString>(&m_value); }
    const double* asNumber() const noexcept { return std::get_if<double>(&m_value); }
    const bool* asBoolean() const noexcept { return std::get_if<bool>(&m_value); }
    const Object* asObject() const noexcept { return std::get_if<Object>(&m_value); }
    const Array* asArray() const noexcept { return std::get_if<Array>(&m_value); }

    // Any present JSON value (null included); a missing one (undefined) throws json::DecodingError.
    static PortableTintrelValue fromJson(const QJsonValue& value);
    // Numbers as doubles, so the writer gives them JavaScript's form.
    QJsonValue toJson() const;

    bool operator==(const PortableTintrelValue&) const = default;

private:
    // In the order of Kind.
    std::variant<QString, double, bool, Object, Array, std::monostate> m_value = std::monostate();
};

} // namespace varrow
