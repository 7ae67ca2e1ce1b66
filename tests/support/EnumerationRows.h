#pragma once

#include "base/Enum.h"
#include "base/Json.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QtTest>

#include <functional>
#include <optional>

namespace varrow::test {

// Reads a text as an enumeration through the strict JSON reader and gives back its raw value,
// or nothing when the reader refuses it.
using RawValueReader = std::function<std::optional<QString>(const QString&)>;

} // namespace varrow::test

Q_DECLARE_METATYPE(varrow::test::RawValueReader)

namespace varrow::test {

// Columns for `addRawValueRows`: "reader", "text", "accepted". The test function then checks
//   QCOMPARE(reader(text).has_value(), accepted) and, when accepted, that it reads back as text.
inline void addRawValueColumns()
{
    QTest::addColumn<RawValueReader>("reader");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
}

// One row per raw value of E (accepted exactly as written) and one per near miss (other
// capitalisation, surrounding space, hyphen or space for underscore, empty text), all refused.
template <typename E>
void addRawValueRows(const char* enumeration)
{
    const RawValueReader reader = [](const QString& text) -> std::optional<QString> {
        const QJsonObject object{{QStringLiteral("value"), text}};
        try {
            return rawValue(json::ObjectReader(object).enumeration<E>(QStringLiteral("value")));
        } catch (const json::DecodingError&) {
            return std::nullopt;
        }
    };
    const QString name = QString::fromLatin1(enumeration);
    QTest::addRow("%s empty", enumeration) << reader << QString() << false;
    for (const E value : allCases<E>()) {
        const QString raw = rawValue(value);
        const QByteArray rowName = (name + QLatin1Char(' ') + raw).toUtf8();
        QTest::addRow("%s", rowName.constData()) << reader << raw << true;
        const QString variants[][2] = {
            {QStringLiteral("upper case"), raw.toUpper()},
            {QStringLiteral("capitalised"), raw.left(1).toUpper() + raw.mid(1)},
            {QStringLiteral("leading space"), QLatin1Char(' ') + raw},
            {QStringLiteral("trailing space"), raw + QLatin1Char(' ')},
            {QStringLiteral("hyphen"), QString(raw).replace(QLatin1Char('_'), QLatin1Char('-'))},
            {QStringLiteral("space"), QString(raw).replace(QLatin1Char('_'), QLatin1Char(' '))},
        };
        for (const auto& [label, text] : variants) {
            if (text != raw) {
                QTest::addRow("%s %s", rowName.constData(), qPrintable(label))
                    << reader << text << false;
            }
        }
    }
}

// The body of a raw-value test function over the columns above.
inline void checkRawValueRow()
{
    QFETCH(RawValueReader, reader);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const std::optional<QString> readBack = reader(text);
    QCOMPARE(readBack.has_value(), accepted);
    if (readBack) {
        QCOMPARE(*readBack, text);
    }
}

} // namespace varrow::test
