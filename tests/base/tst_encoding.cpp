#include "base/Crypto.h"
#include "base/Encoding.h"

#include <QRegularExpression>
#include <QtTest>

using namespace varrow;

class TestEncoding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void strictBase64_data();
    void strictBase64();
    void base64Url();
    void hex();
    void pathSegments_data();
    void pathSegments();
    void unreservedRefusesTextWithoutUtf8Form();
    void identifierSegments_data();
    void identifierSegments();
    void sha256KnownAnswer();
    void randomAndUuid();
};

void TestEncoding::strictBase64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("padded two") << "YQ==" << true << QByteArray("a");
    QTest::newRow("padded one") << "YWI=" << true << QByteArray("ab");
    QTest::newRow("no padding needed") << "YWJj" << true << QByteArray("abc");
    QTest::newRow("empty") << "" << true << QByteArray();
    QTest::newRow("plus and slash") << "+/+/" << true << QByteArray::fromHex("fbffbf");
    QTest::newRow("missing padding") << "YQ" << false << QByteArray();
    QTest::newRow("whitespace") << "YW Jj" << false << QByteArray();
    QTest::newRow("newline") << "YWJj\n" << false << QByteArray();
    QTest::newRow("url alphabet") << "-_-_" << false << QByteArray();
    QTest::newRow("padding inside") << "YQ==YWJj" << false << QByteArray();
    QTest::newRow("three pads") << "Y===" << false << QByteArray();
    QTest::newRow("foreign character") << "YW*j" << false << QByteArray();
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("YWJ\u00e9") << false << QByteArray();
    QTest::newRow("padding before the last digit") << "YQ=j" << false << QByteArray();
    QTest::newRow("only padding") << "====" << false << QByteArray();
}

void TestEncoding::strictBase64()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, decoded);
    const auto result = encoding::fromBase64(text);
    QCOMPARE(result.has_value(), valid);
    if (valid) {
        QCOMPARE(*result, decoded);
        QCOMPARE(encoding::base64(*result), text);
    }
}

void TestEncoding::base64Url()
{
    const QByteArray bytes = QByteArray::fromHex("fbff00fe");
    QCOMPARE(encoding::base64Url(bytes), QStringLiteral("-_8A_g"));
    QCOMPARE(encoding::fromBase64Url(QStringLiteral("-_8A_g")), std::optional(bytes));
    QCOMPARE(encoding::fromBase64Url(QStringLiteral("-_8A_g==")), std::nullopt);
    QCOMPARE(encoding::fromBase64Url(QStringLiteral("+/8A")), std::nullopt);
}

void TestEncoding::hex()
{
    QCOMPARE(encoding::hex(QByteArray::fromHex("00ABff")), QStringLiteral("00abff"));
    QVERIFY(encoding::isLowercaseHex(QStringLiteral("00abff"), 6));
    QVERIFY(!encoding::isLowercaseHex(QStringLiteral("00ABff"), 6));
    QVERIFY(!encoding::isLowercaseHex(QStringLiteral("00abf"), 6));
    QCOMPARE(encoding::fromLowercaseHex(QStringLiteral("0g")), std::nullopt);
}

void TestEncoding::pathSegments_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("unreserved") << "aZ09-._~"
                                << "aZ09-._~";
    QTest::newRow("slash") << "a/b"
                           << "a%2Fb";
    QTest::newRow("query and fragment") << "a?b#c"
                                        << "a%3Fb%23c";
    QTest::newRow("percent") << "100%"
                             << "100%25";
    QTest::newRow("space and plus") << "a b+c"
                                    << "a%20b%2Bc";
    QTest::newRow("non-ASCII") << QString::fromUtf8("é") << "%C3%A9";
    QTest::newRow("dots stay") << ".."
                               << "..";
}

void TestEncoding::pathSegments()
{
    QFETCH(QString, segment);
    QFETCH(QString, encoded);
    QCOMPARE(encoding::percentEncodedPathSegment(segment), encoded);
    QCOMPARE(encoding::percentEncodedUnreserved(segment), std::optional(encoded));
}

void TestEncoding::unreservedRefusesTextWithoutUtf8Form()
{
    const QString lone(QChar(char16_t(0xD800)));
    QCOMPARE(encoding::percentEncodedUnreserved(QStringLiteral("a") + lone), std::nullopt);
    QCOMPARE(encoding::percentEncodedUnreserved(QString()), std::optional(QString()));
    QCOMPARE(encoding::percentEncodedUnreserved(u"com.brimfold.varrow://oauth/callback"),
             std::optional(QStringLiteral("com.brimfold.varrow%3A%2F%2Foauth%2Fcallback")));
}

void TestEncoding::identifierSegments_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<std::optional<QString>>("segment");
    const std::optional<QString> refused;
    QTest::newRow("plain") << "dev-1.a_b~c" << std::optional<QString>("dev-1.a_b~c");
    QTest::newRow("slash and space") << "a/b c" << std::optional<QString>("a%2Fb%20c");
    QTest::newRow("query, fragment, percent") << "?x#y%" << std::optional<QString>("%3Fx%23y%25");
    QTest::newRow("non-ASCII letter and digit")
        << QString::fromUtf8("é٣") << std::optional<QString>("%C3%A9%D9%A3");
    QTest::newRow("three dots") << "..." << std::optional<QString>("...");
    QTest::newRow("dot with a letter") << ".a" << std::optional<QString>(".a");
    QTest::newRow("empty") << "" << refused;
    QTest::newRow("dot") << "." << refused;
    QTest::newRow("dot dot") << ".." << refused;
    QTest::newRow("unpaired surrogate") << QString(QChar(char16_t(0xDC00))) << refused;
}

void TestEncoding::identifierSegments()
{
    QFETCH(QString, identifier);
    QFETCH(std::optional<QString>, segment);
    QCOMPARE(encoding::identifierPathSegment(identifier), segment);
}

void TestEncoding::sha256KnownAnswer()
{
    QCOMPARE(encoding::hex(crypto::sha256("abc")),
             QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

void TestEncoding::randomAndUuid()
{
    QCOMPARE(crypto::randomBytes(32).size(), 32);
    QVERIFY(crypto::randomBytes(32) != crypto::randomBytes(32));
    const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (int i = 0; i < 20; ++i) {
        QVERIFY(form.match(crypto::lowercaseUuid()).hasMatch());
    }
    QVERIFY(crypto::lowercaseUuid() != crypto::lowercaseUuid());
}

QTEST_GUILESS_MAIN(TestEncoding)
#include "tst_encoding.moc"
