#include "base/AesGcm.h"
#include "base/CryptoError.h"
#include "base/Hkdf.h"
#include "base/P256.h"
#include "base/SecretBytes.h"

#include <QtTest>

#include <algorithm>

using namespace varrow;
using namespace varrow::crypto;

namespace {

// RFC 5903 section 8.1 key pair (private key in the EC private key DER form) and its peer.
const QByteArray initiatorDer = QByteArray::fromHex(
    "30770201010420c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433a00a06082a8648ce"
    "3d030107a14403420004dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c37725811805271a0461c"
    "db8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3");
const QByteArray initiatorPublic = QByteArray::fromHex(
    "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c37725811805271a0461cdb8252d61f1c456fa3"
    "e59ab1f45b33accf5f58389e0577b8990bb3");
const QByteArray responderPublic = QByteArray::fromHex(
    "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf6356fbf3ca366cc23e8157854c13c5"
    "8d6aac23f046ada30f8353e74f33039872ab");
const QByteArray sharedX =
    QByteArray::fromHex("d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");

} // namespace

class TestCryptoPrimitives : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hkdfKnownAnswers_data();
    void hkdfKnownAnswers();
    void aesGcmKnownAnswers_data();
    void aesGcmKnownAnswers();
    void aesGcmRefusesTamperingAndShortBoxes();
    void aesGcmRandomNonceAndKeySize();
    void p256KnownAgreement();
    void p256RoundTripsAndAgrees();
    void p256RefusesMalformedKeys_data();
    void p256RefusesMalformedKeys();
    void secretBytesHoldAndCompare();
    void wipingTouchesOnlyUnsharedBuffers();
};

void TestCryptoPrimitives::hkdfKnownAnswers_data()
{
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QByteArray>("expected");
    // RFC 5869 A.1 and A.3 (empty salt and info).
    QTest::newRow("basic") << QByteArray::fromHex("000102030405060708090a0b0c")
                           << QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9")
                           << QByteArray::fromHex(
                                  "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db0"
                                  "2d56ecc4c5bf34007208d5b887185865");
    QTest::newRow("empty salt and info")
        << QByteArray() << QByteArray()
        << QByteArray::fromHex(
               "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d20"
               "1395faa4b61a96c8");
}

void TestCryptoPrimitives::hkdfKnownAnswers()
{
    QFETCH(QByteArray, salt);
    QFETCH(QByteArray, info);
    QFETCH(QByteArray, expected);
    QCOMPARE(hkdfSha256(QByteArray(22, 0x0b), salt, info, 42), expected);
}

void TestCryptoPrimitives::aesGcmKnownAnswers_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("nonce");
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<QByteArray>("additionalData");
    QTest::addColumn<QByteArray>("ciphertextAndTag");
    // Test cases 13, 14 and 16 of the original GCM paper (AES-256).
    QTest::newRow("empty") << QByteArray(32, 0) << QByteArray(12, 0) << QByteArray() << QByteArray()
                           << QByteArray::fromHex("530f8afbc74536b9a963b4f1c4cb738b");
    QTest::newRow("one block") << QByteArray(32, 0) << QByteArray(12, 0) << QByteArray(16, 0)
                               << QByteArray()
                               << QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18"
                                                      "d0d1c8a799996bf0265b98b5d48ab919");
    QTest::newRow("with additional data")
        << QByteArray::fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")
        << QByteArray::fromHex("cafebabefacedbaddecaf888")
        << QByteArray::fromHex(
               "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c"
               "0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39")
        << QByteArray::fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2")
        << QByteArray::fromHex(
               "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb0"
               "8e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e17"
               "68cddf8853bb2d551b");
}

void TestCryptoPrimitives::aesGcmKnownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, nonce);
    QFETCH(QByteArray, plaintext);
    QFETCH(QByteArray, additionalData);
    QFETCH(QByteArray, ciphertextAndTag);
    const QByteArray box = aesGcm::seal(key, plaintext, additionalData, nonce);
    QCOMPARE(box, nonce + ciphertextAndTag);
    QCOMPARE(aesGcm::open(key, box, additionalData), std::optional(plaintext));
}

void TestCryptoPrimitives::aesGcmRefusesTamperingAndShortBoxes()
{
    const QByteArray key(32, 'k');
    const QByteArray box = aesGcm::seal(key, "secret", "bound");
    QVERIFY(aesGcm::open(key, box, "bound"));
    QCOMPARE(aesGcm::open(key, box, "bounD"), std::nullopt);
    QCOMPARE(aesGcm::open(key, box, QByteArray()), std::nullopt);
    QCOMPARE(aesGcm::open(QByteArray(32, 'K'), box, "bound"), std::nullopt);
    for (qsizetype i = 0; i < box.size(); ++i) {
        QByteArray changed = box;
        changed[i] = char(changed[i] ^ 0x01);
        QVERIFY2(!aesGcm::open(key, changed, "bound"), qPrintable(QString::number(i)));
    }
    QCOMPARE(aesGcm::open(key, box.left(27), "bound"), std::nullopt);
    QCOMPARE(aesGcm::open(key, QByteArray(), "bound"), std::nullopt);
    // Nonce and tag alone: an empty ciphertext that stands or falls by its tag.
    const QByteArray empty = aesGcm::seal(key, QByteArray(), "bound");
    QCOMPARE(empty.size(), 28);
    QCOMPARE(aesGcm::open(key, empty, "bound"), std::optional(QByteArray()));
    QByteArray forged = empty;
    forged[27] = char(forged[27] ^ 0x80);
    QCOMPARE(aesGcm::open(key, forged, "bound"), std::nullopt);
}

void TestCryptoPrimitives::aesGcmRandomNonceAndKeySize()
{
    const QByteArray key(32, 'k');
    const QByteArray first = aesGcm::seal(key, "same", {});
    const QByteArray second = aesGcm::seal(key, "same", {});
    QVERIFY(first.left(12) != second.left(12));
    QVERIFY(first != second);
    QVERIFY_THROWS_EXCEPTION(CryptoError, aesGcm::seal(QByteArray(16, 'k'), "x", {}));
    QVERIFY_THROWS_EXCEPTION(CryptoError, aesGcm::open(QByteArray(31, 'k'), first, {}));
    QVERIFY_THROWS_EXCEPTION(CryptoError, aesGcm::seal(key, "x", {}, QByteArray(16, 'n')));
}

void TestCryptoPrimitives::p256KnownAgreement()
{
    const auto initiator = P256PrivateKey::fromDer(initiatorDer);
    QVERIFY(initiator);
    QCOMPARE(initiator->publicKey().x963(), initiatorPublic);
    const auto responder = P256PublicKey::fromX963(responderPublic);
    QVERIFY(responder);
    QCOMPARE(responder->x963(), responderPublic);
    QCOMPARE(initiator->sharedSecret(*responder), sharedX);
}

void TestCryptoPrimitives::p256RoundTripsAndAgrees()
{
    const auto a = P256PrivateKey::generate();
    const auto b = P256PrivateKey::generate();
    const QByteArray publicA = a.publicKey().x963();
    QCOMPARE(publicA.size(), 65);
    QCOMPARE(publicA.at(0), char(0x04));
    QVERIFY(publicA != b.publicKey().x963());
    QCOMPARE(a.sharedSecret(b.publicKey()), b.sharedSecret(a.publicKey()));
    QCOMPARE(a.sharedSecret(b.publicKey()).size(), 32);

    const auto restored = P256PrivateKey::fromDer(a.der());
    QVERIFY(restored);
    QCOMPARE(restored->publicKey().x963(), publicA);
    QCOMPARE(restored->sharedSecret(b.publicKey()), a.sharedSecret(b.publicKey()));
}

void TestCryptoPrimitives::p256RefusesMalformedKeys_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QByteArray offCurve = initiatorPublic;
    offCurve[64] = char(offCurve[64] ^ 0x01);
    QByteArray compressed = initiatorPublic.left(33);
    compressed[0] = 0x03;
    QByteArray hybrid = initiatorPublic;
    hybrid[0] = 0x07;
    QTest::newRow("off the curve") << offCurve;
    QTest::newRow("compressed") << compressed;
    QTest::newRow("hybrid prefix") << hybrid;
    QTest::newRow("one byte short") << initiatorPublic.left(64);
    QTest::newRow("one byte long") << initiatorPublic + '\0';
    QTest::newRow("point at infinity") << QByteArray(1, 0);
    QTest::newRow("zeros") << QByteArray(1, 0x04) + QByteArray(64, 0);
    // X is the field prime itself, outside the field.
    QTest::newRow("x beyond the field")
        << QByteArray(1, 0x04) +
               QByteArray::fromHex(
                   "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff") +
               initiatorPublic.right(32);
    QTest::newRow("empty") << QByteArray();
}

void TestCryptoPrimitives::p256RefusesMalformedKeys()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(P256PublicKey::fromX963(bytes).has_value(), false);
}

void TestCryptoPrimitives::secretBytesHoldAndCompare()
{
    QByteArray source(32, 'k');
    SecretBytes secret(source);
    source.fill('x'); // a copy: the caller's bytes are its own
    QCOMPARE(secret.size(), 32);
    QCOMPARE(secret.view(), QByteArrayView(QByteArray(32, 'k')));
    QCOMPARE(secret.unownedBytes(), QByteArray(32, 'k'));
    QVERIFY(secret.equals(QByteArray(32, 'k')));
    QVERIFY(!secret.equals(QByteArray(31, 'k')));
    QVERIFY(!secret.equals(QByteArray(31, 'k') + 'j'));

    SecretBytes moved(std::move(secret));
    QVERIFY(moved.equals(QByteArray(32, 'k')));
    QVERIFY(secret.isEmpty()); // NOLINT(bugprone-use-after-move): moved-from is empty
    secret = std::move(moved);
    QVERIFY(secret.equals(QByteArray(32, 'k')));

    const SecretBytes empty{QByteArrayView()};
    QVERIFY(empty.isEmpty());
    QVERIFY(empty.equals({}));
    QCOMPARE(empty.unownedBytes(), QByteArray());

    // Made of zeros and filled in place, for holders that build what they keep.
    SecretBytes filled = SecretBytes::zeroed(5000); // more than a page
    QVERIFY(filled.equals(QByteArray(5000, '\0')));
    std::fill_n(filled.data() + 4990, 10, 'z');
    QVERIFY(filled.equals(QByteArray(4990, '\0') + QByteArray(10, 'z')));
    QVERIFY(SecretBytes::zeroed(0).isEmpty());
}

// A buffer its container alone holds is zeroed whole, spare capacity included; one that another
// container shares, and raw data, are left to their owners.
void TestCryptoPrimitives::wipingTouchesOnlyUnsharedBuffers()
{
    QByteArray alone(64, 'k');
    alone.truncate(16); // the rest of the secret stays in the buffer
    const char* const bytes = alone.constData();
    wipeUnshared(alone);
    QVERIFY(std::all_of(bytes, bytes + 64, [](char c) { return c == '\0'; }));
    QCOMPARE(alone.size(), 16);

    QString text(64, QLatin1Char('k'));
    text.truncate(16);
    const QChar* const units = text.constData();
    wipeUnshared(text);
    QVERIFY(std::all_of(units, units + 64, [](QChar c) { return c.isNull(); }));

    QByteArray shared(16, 'k');
    const QByteArray other = shared;
    wipeUnshared(shared);
    QCOMPARE(other, QByteArray(16, 'k'));
    QString sharedText(16, QLatin1Char('k'));
    const QString otherText = sharedText;
    wipeUnshared(sharedText);
    QCOMPARE(otherText, QString(16, QLatin1Char('k')));

    const char raw[] = "kkkk";
    QByteArray rawBytes = QByteArray::fromRawData(raw, 4);
    wipeUnshared(rawBytes);
    QCOMPARE(QByteArray(raw), QByteArray("kkkk"));
    QString literal = QStringLiteral("kkkk");
    wipeUnshared(literal);
    QCOMPARE(literal, QStringLiteral("kkkk"));

    QByteArray empty;
    wipeUnshared(empty);
    QVERIFY(empty.isNull());
}

QTEST_GUILESS_MAIN(TestCryptoPrimitives)
#include "tst_cryptoprimitives.moc"
