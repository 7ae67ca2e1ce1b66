#pragma once

#include "base/Enum.h"
#include "base/Error.h"
#include "base/Iso8601.h"

#include <QAnyStringView>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace varrow::json {

// A document or value that does not have the form a record requires. Carries no user sentence:
// callers map it to their own error.
class DecodingError : public Error {
public:
    explicit DecodingError(const QString& detail);
};

// Strict parsing: invalid JSON, invalid UTF-8 or the wrong top-level type throw DecodingError.
QJsonObject parseObject(const QByteArray& bytes);
QJsonArray parseArray(const QByteArray& bytes);

// Takes the texts of a document that must not pass through Qt's JSON types, which copy texts into
// buffers they free unwiped: secrets. Each comes with its member's name; the text lives only
// during the call, in the caller's bytes or a buffer wiped once the call returns.
using SecretTextSink = std::function<void(const QString& name, QAnyStringView text)>;

// parseObject for a document whose top-level member `secretMember` is an object of secret texts:
// its members go to `take` in document order (of two with one name, the later comes last) and
// the member reads as an empty object. A member of it that is not a text, or a second
// `secretMember`, throws DecodingError; a `secretMember` that is no object reads as any member.
QJsonObject parseObject(const QByteArray& bytes, const QString& secretMember,
                        const SecretTextSink& take);

// True when the value is a JSON number that was read or built as an exact 64-bit integer.
bool isExactInteger(const QJsonValue& value);

// Typed access to the members of one object:
// - a required member that is missing, or null, or of another JSON type throws;
// - an optional member that is missing or null reads as absent; of another type it throws;
// - enumeration text outside the table throws;
// - members nobody asks for are ignored.
class ObjectReader {
public:
    explicit ObjectReader(QJsonObject object, QString context = {});

    const QJsonObject& object() const { return m_object; }
    bool contains(const QString& key) const { return m_object.contains(key); }
    // Present and not null.
    bool has(const QString& key) const;

    QString string(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;

    bool boolean(const QString& key) const;
    std::optional<bool> optionalBoolean(const QString& key) const;

    // A whole number within 64 bits; 5.0 reads as 5, 5.5 throws.
    qint64 integer(const QString& key) const;
    std::optional<qint64> optionalInteger(const QString& key) const;

    double number(const QString& key) const;
    std::optional<double> optionalNumber(const QString& key) const;

    QJsonObject object(const QString& key) const;
    std::optional<QJsonObject> optionalObject(const QString& key) const;
    ObjectReader nested(const QString& key) const;

    QJsonArray array(const QString& key) const;
    std::optional<QJsonArray> optionalArray(const QString& key) const;
    QList<QString> stringList(const QString& key) const;
    std::optional<QList<QString>> optionalStringList(const QString& key) const;

    QDateTime date(const QString& key, iso8601::Fraction fraction) const;
    std::optional<QDateTime> optionalDate(const QString& key, iso8601::Fraction fraction) const;

    template <typename E>
    E enumeration(const QString& key) const
    {
        return toEnumeration<E>(key, string(key));
    }

    template <typename E>
    std::optional<E> optionalEnumeration(const QString& key) const
    {
        const auto text = optionalString(key);
        if (!text) {
            return std::nullopt;
        }
        return toEnumeration<E>(key, *text);
    }

    // Each element of the array member through `decode`; any failure fails the whole list.
    template <typename T>
    QList<T> list(const QString& key, const std::function<T(const QJsonValue&)>& decode) const
    {
        const QJsonArray elements = array(key);
        QList<T> result;
        result.reserve(elements.size());
        for (const QJsonValue& element : elements) {
            result.append(decode(element));
        }
        return result;
    }

    [[noreturn]] void fail(const QString& key, const QString& problem) const;

private:
    QJsonValue required(const QString& key) const;
    template <typename E>
    E toEnumeration(const QString& key, const QString& text) const
    {
        const auto value = fromRawValue<E>(text);
        if (!value) {
            fail(key, QStringLiteral("unknown value \"%1\"").arg(text));
        }
        return *value;
    }

    QJsonObject m_object;
    QString m_context;
};

// Readers for array elements and bare values, with the same rules.
QString toString(const QJsonValue& value, const QString& context = {});
QJsonObject toObject(const QJsonValue& value, const QString& context = {});
qint64 toInteger(const QJsonValue& value, const QString& context = {});

} // namespace varrow::json
