/*
 * Tests SecretServiceTransfer, the session encryption used to move secrets. KeyPair makes a
 * private key or takes a given one, and agree() combines it with a peer's public key to give a
 * transfer. seal() returns the initialisation vector as parameters together with the ciphertext,
 * and open() reverses it or returns nullopt. Fresh key pairs check round trips and sizes, and
 * fixed keys check a known answer. The remaining tests cover invalid peer keys, which throw
 * CryptoError, malformed values, which open to nullopt, and the plain transfer, which passes bytes
 * through unchanged.
 */
#include "base/CryptoError.h"
#include "platform/SecretServiceTransfer.h"

#include "support/SecretServiceTesting.h"

#include <QtTest>

using varrow::platform::SecretServiceTransfer;

// The session encryption on its own: both sides of an agreement, and known answers worked out
// independently of this code (Python's pow, HMAC-SHA256 and AES).
class TestSecretServiceTransfer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bytesRoundTripExactly_data();
    void bytesRoundTripExactly();
    void knownAnswerWithAShortSharedValue();
    void peerKeysOutsideTheGroupAreRefused_data();
    void peerKeysOutsideTheGroupAreRefused();
    void valuesThatDoNotDecodeAreRefused_data();
    void valuesThatDoNotDecodeAreRefused();
    void plainCarriesTheBytesAsTheyAre();
};

namespace {

// A private key, the peer's public key and a secret sealed under the key they agree on. Their
// shared value begins with a zero byte: hashed without it, the key differs.
const QByteArray privateKey = QByteArray::fromHex(
    "de8f59661572044e81cc4e8ccba28dc5fecf1fff54abebe284f757dcb8ecc973de8f59661572044e81cc4e8ccba2"
    "8dc5fecf1fff54abebe284f757dcb8ecc973de8f59661572044e81cc4e8ccba28dc5fecf1fff54abebe284f757dc"
    "b8ecc973de8f59661572044e81cc4e8ccba28dc5fecf1fff54abebe284f757dcb8ecc974");
const QByteArray publicKey = QByteArray::fromHex(
    "17fb4b13ceb74950949c15820ffdbddf97f1ea1e23e6ddfa2339a22e034990a41823fa8cbf1061e04d1a71770158"
    "bbc8a5dbf945e9c2020830dac2a2b54b230273c7e0136374485004d6ad1addf2edac76445dd59908a680984f944e"
    "893e0b03f8be7c7fe23ac53a9e8c8c5467864a5d2237ffe94db63efedd6a4148610576f4");
const QByteArray peerPublicKey = QByteArray::fromHex(
    "51dfd6bfc9ca87f6bdf591981e4694dc45ccf4a1dbdf9d7b65f5d9a95dbfc6542fac0757d10d5ce927c2faa93cd6"
    "5719793d1eb4752428b084dc8e6c30b54d7a6995cbc2871489df08ca573b2c6a7f6b37a8b1ecf6d3d5175ee82179"
    "76e9f15d14fc8812049809ee92e6f5e7a19ef55fe0fd4fb52bfc66b0e9fd87e485d6e893");
const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray plaintext = QByteArray::fromHex("636166c3a90080ff2d00010203040506");
const QByteArray ciphertext =
    QByteArray::fromHex("3ca4eccb1d701fa21f904cb731e49e46059f87916a775c9737a2deae5254c8e0");

// The 1024-bit prime of RFC 2409's second group.
const QByteArray prime = QByteArray::fromHex(
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e34"
    "04ddef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6"
    "f406b7edee386bfb5a899fa5ae9f24117c4b1fe649286651ece65381ffffffffffffffff");

// Subtracts only from the last byte, with no borrow, so the result equals prime minus value only
// while that byte is at least value; it is used with 1 and 2.
QByteArray primeMinus(int value)
{
    QByteArray bytes = prime;
    bytes[bytes.size() - 1] = char(quint8(bytes.back()) - value);
    return bytes;
}

} // namespace

void TestSecretServiceTransfer::bytesRoundTripExactly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray everyByte = varrow::test::everyByteValue();
    // The lengths sit around the 16-byte block: 15 bytes pad to one block, 16 bytes need a whole
    // extra block of padding, and 17 bytes spill into a second block.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray(1, '\0');
    QTest::newRow("15 bytes") << everyByte.right(15);
    QTest::newRow("16 bytes") << everyByte.right(16);
    QTest::newRow("17 bytes") << everyByte.right(17);
    QTest::newRow("every byte value") << everyByte;
}

void TestSecretServiceTransfer::bytesRoundTripExactly()
{
    QFETCH(QByteArray, bytes);
    const SecretServiceTransfer::KeyPair ours;
    const SecretServiceTransfer::KeyPair theirs;
    // 128 bytes is 1024 bits, the width of the group's prime.
    QCOMPARE(ours.publicKey().size(), 128);
    QVERIFY(ours.publicKey() != theirs.publicKey());
    // Each side agrees on the other's public key; both must reach the same key, so a secret sealed
    // by one side opens on the other.
    const SecretServiceTransfer sending = ours.agree(theirs.publicKey());
    const SecretServiceTransfer receiving = theirs.agree(ours.publicKey());

    const SecretServiceTransfer::Encoded encoded = sending.seal(bytes);
    QCOMPARE(encoded.parameters.size(), 16);
    // Padding always adds 1 to 16 bytes, so the size is the next multiple of 16 above the length:
    // 0 gives 16, 15 gives 16, 16 gives 32 and 17 gives 32.
    QCOMPARE(encoded.value.size(), (bytes.size() / 16 + 1) * 16);
    QCOMPARE(receiving.open(encoded.parameters, encoded.value), std::optional(bytes));
    // A fresh initialisation vector for every secret.
    QVERIFY(sending.seal(bytes).parameters != encoded.parameters);
}

void TestSecretServiceTransfer::knownAnswerWithAShortSharedValue()
{
    // A fixed private key gives a fixed public key, so it can be compared byte for byte.
    const SecretServiceTransfer::KeyPair ours(privateKey);
    QCOMPARE(ours.publicKey(), publicKey);
    const SecretServiceTransfer transfer = ours.agree(peerPublicKey);
    QVERIFY(!transfer.isPlain());
    QCOMPARE(transfer.open(iv, ciphertext), std::optional(plaintext));
    // The peer's key may come without its leading zero bytes, or with more of them.
    QCOMPARE(ours.agree(QByteArray(3, '\0') + peerPublicKey).open(iv, ciphertext),
             std::optional(plaintext));
}

void TestSecretServiceTransfer::peerKeysOutsideTheGroupAreRefused_data()
{
    QTest::addColumn<QByteArray>("peer");
    QTest::newRow("empty") << QByteArray();
    // Valid peer keys lie between 2 and p - 2. Each row falls outside that range: no bytes, zero
    // written in 128 bytes, 1 in a single byte, p - 1, p, and a 129-byte value above p.
    QTest::newRow("0") << QByteArray(128, '\0');
    QTest::newRow("1") << QByteArray(1, '\1');
    QTest::newRow("p - 1") << primeMinus(1);
    QTest::newRow("p") << prime;
    QTest::newRow("above p") << QByteArray(129, '\xff');
}

void TestSecretServiceTransfer::peerKeysOutsideTheGroupAreRefused()
{
    QFETCH(QByteArray, peer);
    const SecretServiceTransfer::KeyPair ours;
    QVERIFY_THROWS_EXCEPTION(varrow::crypto::CryptoError, ours.agree(peer));
    // The bounds themselves are fine.
    (void)ours.agree(QByteArray(1, '\2'));
    (void)ours.agree(primeMinus(2));
}

void TestSecretServiceTransfer::valuesThatDoNotDecodeAreRefused_data()
{
    QTest::addColumn<QByteArray>("parameters");
    QTest::addColumn<QByteArray>("value");
    QByteArray tampered = ciphertext;
    tampered[tampered.size() - 1] = char(tampered.back() ^ 1); // leaves a broken padding
    QTest::newRow("broken padding") << iv << tampered;
    // The initialisation vector must be exactly 16 bytes, and the value must be a non-empty run of
    // whole blocks; 31 bytes is one short of two blocks.
    QTest::newRow("no initialisation vector") << QByteArray() << ciphertext;
    QTest::newRow("short initialisation vector") << iv.left(15) << ciphertext;
    QTest::newRow("no value") << iv << QByteArray();
    QTest::newRow("not whole blocks") << iv << ciphertext.left(31);
}

void TestSecretServiceTransfer::valuesThatDoNotDecodeAreRefused()
{
    QFETCH(QByteArray, parameters);
    QFETCH(QByteArray, value);
    // Uses the same keys as the known-answer test, so each row differs from a value that opens
    // only by its one malformation.
    const SecretServiceTransfer transfer =
        SecretServiceTransfer::KeyPair(privateKey).agree(peerPublicKey);
    QCOMPARE(transfer.open(parameters, value), std::nullopt);
}

void TestSecretServiceTransfer::plainCarriesTheBytesAsTheyAre()
{
    // A plain transfer uses no key: it leaves the parameters empty in both directions.
    const SecretServiceTransfer plain = SecretServiceTransfer::plain();
    QVERIFY(plain.isPlain());
    const SecretServiceTransfer::Encoded encoded = plain.seal(plaintext);
    QCOMPARE(encoded.parameters, QByteArray());
    QCOMPARE(encoded.value, plaintext);
    QCOMPARE(plain.open(QByteArray(), plaintext), std::optional(plaintext));
}

QTEST_GUILESS_MAIN(TestSecretServiceTransfer)
#include "tst_secretservicetransfer.moc"
