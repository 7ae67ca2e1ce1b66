#pragma once

#include "base/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <functional>

namespace varrow::test {

// Reads one record from a JSON object and discards it; throws json::DecodingError when the
// record refuses the object.
using RecordReader = std::function<void(const QJsonObject&)>;

} // namespace varrow::test

Q_DECLARE_METATYPE(varrow::test::RecordReader)

namespace varrow::test {

// Columns for `addRecordRows`: "reader", "document", "readable".
inline void addRecordColumns()
{
    QTest::addColumn<RecordReader>("reader");
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<bool>("readable");
}

// A value of another JSON type than `value`.
inline QJsonValue otherJsonType(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String: return 1;
    case QJsonValue::Double: return QStringLiteral("1");
    case QJsonValue::Bool: return QStringLiteral("true");
    case QJsonValue::Array: return QJsonObject();
    case QJsonValue::Object: return QStringLiteral("{}");
    default: return QJsonArray();
    }
}

// Rows for one record, from a complete document holding every key the record declares:
// the document reads; each key missing or null reads only when it is optional; each key of the
// wrong JSON type fails the record; an unknown key is ignored. Keys in `anyValueKeys` hold an
// arbitrary JSON value: null and every type read, and only a missing required one fails.
inline void addRecordRows(const char* record, const RecordReader& reader,
                          const QJsonObject& complete, const QStringList& requiredKeys,
                          const QStringList& anyValueKeys = {})
{
    for (const QString& key : requiredKeys) {
        if (!complete.contains(key)) {
            qFatal("%s: required key %s missing from the complete document", record,
                   qPrintable(key));
        }
    }
    QTest::addRow("%s complete", record) << reader << complete << true;
    QJsonObject extra = complete;
    extra.insert(QStringLiteral("undeclaredKey"), QStringLiteral("ignored"));
    QTest::addRow("%s with an undeclared key", record) << reader << extra << true;
    for (auto it = complete.begin(); it != complete.end(); ++it) {
        const QString key = it.key();
        const bool optional = !requiredKeys.contains(key);
        const bool anyValue = anyValueKeys.contains(key);
        QJsonObject missing = complete;
        missing.remove(key);
        QTest::addRow("%s without %s", record, qPrintable(key)) << reader << missing << optional;
        QJsonObject null = complete;
        null.insert(key, QJsonValue::Null);
        QTest::addRow("%s %s null", record, qPrintable(key))
            << reader << null << (optional || anyValue);
        QJsonObject wrong = complete;
        wrong.insert(key, otherJsonType(it.value()));
        QTest::addRow("%s %s of another type", record, qPrintable(key))
            << reader << wrong << anyValue;
    }
}

inline void checkRecordRow()
{
    QFETCH(RecordReader, reader);
    QFETCH(QJsonObject, document);
    QFETCH(bool, readable);
    if (readable) {
        try {
            reader(document);
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
    } else {
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, reader(document));
    }
}

// Reader for any record type with `static T fromJson(const QJsonObject&)`.
template <typename T>
RecordReader recordReader()
{
    return [](const QJsonObject& object) { (void)T::fromJson(object); };
}

} // namespace varrow::test
