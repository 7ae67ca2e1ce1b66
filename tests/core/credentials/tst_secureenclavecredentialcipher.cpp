/*
 * Tests SecureEnclaveCredentialCipher against an in-memory device keyring. seal turns plaintext
 * and authenticated data into a SealedCredentialPayload, reusing the device key of an optional
 * prior payload, and open reverses it. The cases check the payload's exact construction and which
 * parts are reused or made fresh. They check that every altered field fails as
 * protectedStorageInvalid, and they check the size limits and the order in which those limits are
 * tested. They also check that keyring failures surface as protectedStorageUnavailable, and they
 * check the payload's JSON form.
 */
#include "base/AesGcm.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Hkdf.h"
#include "base/Json.h"
#include "base/P256.h"
#include "core/credentials/SecureEnclaveCredentialCipher.h"
#include "platform/InMemoryDeviceKeyring.h"

#include "support/CredentialStoreErrors.h"

#include <QtTest>

using namespace varrow;
using platform::InMemoryDeviceKeyring;

namespace {

// Authenticated data shaped like an envelope header. Every case seals and opens under it, and some
// cases alter it to show that it is bound into the seal.
const QByteArray aad = QByteArrayLiteral(
    "varrow.secure-credentials-envelope.v1|1|namespace=/home/u/.local/share/Varrow/Credentials/"
    "com.brimfold.varrow.desktop|generation=3|migration=imported");

QString base64(const QByteArray& bytes)
{
    return encoding::base64(bytes);
}

// Decodes a payload field that the cipher produced, so the text is expected to be valid base64.
QByteArray decoded(const QString& text)
{
    return *encoding::fromBase64(text);
}

// The same character with one bit changed, kept inside the payload's alphabet.
QString changedOneCharacter(QString text, qsizetype at)
{
    text[at] = text[at] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    return text;
}

// Takes the array by value and flips the lowest bit of one byte, so the caller's copy stays
// intact. For example, 'a' (0x61) becomes 0x60.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

} // namespace

class TestSecureEnclaveCredentialCipher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sealThenOpenRoundTrips_data();
    void sealThenOpenRoundTrips();
    void payloadHasTheDescribedConstruction();
    void sealsWithOnePriorShareTheKeyOnly();
    void sealWithoutPriorMakesANewKey();
    void priorKeyIsReusedWhateverItsStoredIdentifier();
    void changedPayloadIsInvalid_data();
    void changedPayloadIsInvalid();
    void deviceKeyRepresentationLimit_data();
    void deviceKeyRepresentationLimit();
    void combinedBoxLimit();
    void largestPlaintextRoundTripsAndOneMoreIsRefused();
    void boxOfNonceAndTagIsTheSmallest();
    void keyFromAnotherKeyEncryptionKeyIsUnavailable();
    void refusingKeyringIsUnavailable();
    void payloadJson();

private:
    // Declared before m_cipher so that it is built first, because the cipher is constructed from
    // it. QtTest runs every test function on this one object, so all cases share this keyring and
    // cipher.
    std::shared_ptr<InMemoryDeviceKeyring> m_keyring = std::make_shared<InMemoryDeviceKeyring>();
    SecureEnclaveCredentialCipher m_cipher{m_keyring};
};

void TestSecureEnclaveCredentialCipher::sealThenOpenRoundTrips_data()
{
    QTest::addColumn<QByteArray>("plaintext");
    QTest::newRow("snapshot") << QByteArray(
        R"({"credentials":{"deviceSession":"s"},"generation":3})");
    QTest::newRow("empty") << QByteArray();
    // 1000 random bytes, which may include zero bytes and any other value.
    QTest::newRow("binary") << crypto::randomBytes(1000);
}

void TestSecureEnclaveCredentialCipher::sealThenOpenRoundTrips()
{
    QFETCH(QByteArray, plaintext);
    // A nullopt prior means seal makes a new device key.
    const auto payload = m_cipher.seal(plaintext, aad, std::nullopt);
    QCOMPARE(payload.algorithm, QStringLiteral("p256-secure-enclave-hkdf-sha256-aes-gcm.v1"));
    QVERIFY(encoding::isLowercaseHex(payload.keyID, 64));
    // 65 bytes is the uncompressed X9.63 form of a P-256 point: a 0x04 prefix, then the 32-byte X
    // and the 32-byte Y.
    QCOMPARE(decoded(payload.ephemeralPublicKeyBase64).size(), 65);
    // The box adds 28 bytes: a 12-byte nonce in front and a 16-byte tag at the end. The 52-byte
    // snapshot row therefore gives an 80-byte box.
    QCOMPARE(decoded(payload.ciphertextBase64).size(), plaintext.size() + 28);
    // An empty plaintext is contained in every array, so that row is let through.
    QVERIFY(!decoded(payload.ciphertextBase64).contains(plaintext) || plaintext.isEmpty());
    QCOMPARE(m_cipher.open(payload, aad), plaintext);
}

// Rebuilds the seal from the described parts alone, so the format cannot drift unnoticed.
void TestSecureEnclaveCredentialCipher::payloadHasTheDescribedConstruction()
{
    const QByteArray plaintext("the snapshot");
    const auto payload = m_cipher.seal(plaintext, aad, std::nullopt);
    // The payload carries the device key's representation, which the keyring restores to the key
    // used for the key agreement.
    const auto deviceKey = m_keyring->restoreKey(decoded(payload.secureEnclaveKeyBase64));
    // keyID is the lowercase hex SHA-256 of the device public key in X9.63 form, which is why the
    // round-trip test checks for 64 hex characters.
    QCOMPARE(payload.keyID, encoding::hex(crypto::sha256(deviceKey.publicKeyX963())));

    const auto ephemeral =
        crypto::P256PublicKey::fromX963(decoded(payload.ephemeralPublicKeyBase64));
    QVERIFY(ephemeral);
    const QByteArray salt("com.brimfold.varrow.desktop.credential-seal.v1");
    // Pinning the length catches any edit to the salt text.
    QCOMPARE(salt.size(), 46);
    // The key comes from HKDF-SHA256 over the ECDH secret of the device key and the ephemeral
    // public key. It uses the fixed salt and the authenticated data as info, and takes 32 bytes
    // for AES-256.
    const QByteArray key = crypto::hkdfSha256(deviceKey.sharedSecret(*ephemeral), salt, aad, 32);
    // The key ID is appended to the authenticated data given to AES-GCM, so the tag covers it as
    // well.
    const QByteArray bound = aad + "|key-id=" + payload.keyID.toLatin1();
    // The whole box, nonce included, goes to aesGcm::open.
    QCOMPARE(crypto::aesGcm::open(key, decoded(payload.ciphertextBase64), bound),
             std::optional(plaintext));
    // The bare authenticated data does not open it: the key binding is part of what is sealed.
    QCOMPARE(crypto::aesGcm::open(key, decoded(payload.ciphertextBase64), aad), std::nullopt);
}

void TestSecureEnclaveCredentialCipher::sealsWithOnePriorShareTheKeyOnly()
{
    const QByteArray plaintext("same plaintext");
    const auto prior = m_cipher.seal(plaintext, aad, std::nullopt);
    // Passing an earlier payload as the prior keeps its device key and that key's representation.
    const auto first = m_cipher.seal(plaintext, aad, prior);
    const auto second = m_cipher.seal(plaintext, aad, prior);
    QCOMPARE(first.keyID, prior.keyID);
    QCOMPARE(second.keyID, prior.keyID);
    QCOMPARE(first.secureEnclaveKeyBase64, prior.secureEnclaveKeyBase64);
    // Each seal still draws a fresh ephemeral key, so equal plaintexts under the same device key
    // give different boxes.
    QVERIFY(first.ephemeralPublicKeyBase64 != second.ephemeralPublicKeyBase64);
    QVERIFY(first.ciphertextBase64 != second.ciphertextBase64);
    // Nonces differ too, not only the derived keys.
    QVERIFY(decoded(first.ciphertextBase64).left(12) != decoded(second.ciphertextBase64).left(12));
    QCOMPARE(m_cipher.open(first, aad), plaintext);
    QCOMPARE(m_cipher.open(second, aad), plaintext);
}

void TestSecureEnclaveCredentialCipher::sealWithoutPriorMakesANewKey()
{
    const auto first = m_cipher.seal("x", aad, std::nullopt);
    const auto second = m_cipher.seal("x", aad, std::nullopt);
    // Without a prior, every seal generates a distinct device key and representation.
    QVERIFY(first.keyID != second.keyID);
    QVERIFY(first.secureEnclaveKeyBase64 != second.secureEnclaveKeyBase64);
}

void TestSecureEnclaveCredentialCipher::priorKeyIsReusedWhateverItsStoredIdentifier()
{
    auto prior = m_cipher.seal("x", aad, std::nullopt);
    const QString realID = prior.keyID;
    // Corrupting the stored keyID and ciphertext shows that seal takes only the device key
    // representation from the prior. The expected ID afterwards is the real one, so it is
    // recomputed from the restored key.
    prior.keyID = QString(64, QLatin1Char('0'));
    prior.ciphertextBase64 = QStringLiteral("not even base64");
    const auto next = m_cipher.seal("y", aad, prior);
    QCOMPARE(next.keyID, realID);
    QCOMPARE(m_cipher.open(next, aad), QByteArray("y"));
}

void TestSecureEnclaveCredentialCipher::changedPayloadIsInvalid_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("authenticated data, one byte") << "aad";
    QTest::newRow("authenticated data, one byte more") << "aad longer";
    QTest::newRow("keyID, one character") << "keyID";
    QTest::newRow("keyID, upper case") << "keyID upper";
    QTest::newRow("tag, one byte") << "tag";
    QTest::newRow("ciphertext, one byte") << "ciphertext";
    QTest::newRow("nonce, one byte") << "nonce";
    QTest::newRow("algorithm, other version") << "algorithm v2";
    QTest::newRow("algorithm, empty") << "algorithm empty";
    QTest::newRow("ephemeral key, not base64") << "ephemeral not base64";
    QTest::newRow("ephemeral key, off the curve") << "ephemeral off curve";
    QTest::newRow("ephemeral key, compressed form") << "ephemeral short";
    QTest::newRow("ephemeral key, another valid key") << "ephemeral other";
    QTest::newRow("box, not base64") << "box whitespace";
    QTest::newRow("box, 27 bytes") << "box 27";
    QTest::newRow("box, one byte of the tag cut") << "box truncated";
    QTest::newRow("device key, not base64") << "device key not base64";
    QTest::newRow("device key, another device key") << "device key other";
}

void TestSecureEnclaveCredentialCipher::changedPayloadIsInvalid()
{
    // Each row seals a fresh payload and alters one field or the authenticated data. open must
    // then refuse it as protectedStorageInvalid rather than return data.
    QFETCH(QString, change);
    const QByteArray plaintext("{\"credentials\":{}}");
    auto payload = m_cipher.seal(plaintext, aad, std::nullopt);
    QByteArray authenticatedData = aad;
    const QByteArray box = decoded(payload.ciphertextBase64);
    const QByteArray ephemeral = decoded(payload.ephemeralPublicKeyBase64);

    if (change == "aad") {
        // Flips the last byte of the authenticated data: same length, one bit different.
        authenticatedData = flipped(aad, aad.size() - 1);
    } else if (change == "aad longer") {
        authenticatedData += ' ';
    } else if (change == "keyID") {
        // Index 10 falls inside the 64-character ID, and the helper keeps the character within
        // hex.
        payload.keyID = changedOneCharacter(payload.keyID, 10);
    } else if (change == "keyID upper") {
        // A change of case alone must also be refused. The check below makes sure the ID has a
        // letter to change, or the row would test nothing.
        payload.keyID = payload.keyID.toUpper();
        QVERIFY(payload.keyID.contains(QRegularExpression("[A-F]")));
    } else if (change == "tag") {
        payload.ciphertextBase64 = base64(flipped(box, box.size() - 1));
    } else if (change == "ciphertext") {
        // Index 12 is the first byte after the 12-byte nonce, which is ciphertext because this
        // plaintext is not empty.
        payload.ciphertextBase64 = base64(flipped(box, 12));
    } else if (change == "nonce") {
        payload.ciphertextBase64 = base64(flipped(box, 0));
    } else if (change == "algorithm v2") {
        payload.algorithm = QStringLiteral("p256-secure-enclave-hkdf-sha256-aes-gcm.v2");
    } else if (change == "algorithm empty") {
        payload.algorithm.clear();
    } else if (change == "ephemeral not base64") {
        // The 65-byte key encodes to 88 characters; chopping one leaves a length that is not a
        // multiple of four.
        payload.ephemeralPublicKeyBase64.chop(1);
    } else if (change == "ephemeral off curve") {
        // Changing the last byte of Y leaves a point that almost surely does not satisfy the curve
        // equation.
        payload.ephemeralPublicKeyBase64 = base64(flipped(ephemeral, 64));
    } else if (change == "ephemeral short") {
        // Builds the 33-byte compressed form of the same point: X behind a prefix of 0x02 or 0x03,
        // chosen by the parity of Y's last byte.
        QByteArray compressed = ephemeral.left(33);
        compressed[0] = char(0x02 + (ephemeral.at(64) & 1));
        payload.ephemeralPublicKeyBase64 = base64(compressed);
    } else if (change == "ephemeral other") {
        // A valid point from an unrelated key parses, but the ECDH secret and the derived key
        // differ, so the tag fails.
        payload.ephemeralPublicKeyBase64 =
            base64(crypto::P256PrivateKey::generate().publicKey().x963());
    } else if (change == "box whitespace") {
        // A trailing newline must be refused, so decoding of the box does not skip whitespace.
        payload.ciphertextBase64 += QStringLiteral("\n");
    } else if (change == "box 27") {
        // 27 bytes is one short of nonce plus tag.
        payload.ciphertextBase64 = base64(box.left(27));
    } else if (change == "box truncated") {
        payload.ciphertextBase64 = base64(box.chopped(1));
    } else if (change == "device key not base64") {
        // '*' is outside the base64 alphabet.
        payload.secureEnclaveKeyBase64.insert(4, QLatin1Char('*'));
    } else if (change == "device key other") {
        // A key that restores fine but is not the one the payload names.
        payload.secureEnclaveKeyBase64 =
            m_cipher.seal("other", aad, std::nullopt).secureEnclaveKeyBase64;
    } else {
        QFAIL("unknown change");
    }
    // credentialErrorOf gives the name of the credential error that the call throws.
    QCOMPARE(test::credentialErrorOf([&] { m_cipher.open(payload, authenticatedData); }),
             QStringLiteral("protectedStorageInvalid"));
}

void TestSecureEnclaveCredentialCipher::deviceKeyRepresentationLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("expected");
    // A representation within the limit reaches the keyring, which refuses these bytes; one
    // over the limit is refused as malformed before it gets there.
    QTest::newRow("4096 bytes") << 4096 << "protectedStorageUnavailable";
    QTest::newRow("4097 bytes") << 4097 << "protectedStorageInvalid";
}

void TestSecureEnclaveCredentialCipher::deviceKeyRepresentationLimit()
{
    QFETCH(int, size);
    QFETCH(QString, expected);
    auto payload = m_cipher.seal("x", aad, std::nullopt);
    // The byte count is the decoded size of the representation, built from 'r' bytes that the
    // keyring cannot restore.
    payload.secureEnclaveKeyBase64 = base64(QByteArray(size, 'r'));
    QCOMPARE(test::credentialErrorOf([&] { m_cipher.open(payload, aad); }), expected);
    // seal, given this payload as its prior, applies the same limit to the prior's device key.
    QCOMPARE(test::credentialErrorOf([&] { m_cipher.seal("x", aad, payload); }), expected);
}

void TestSecureEnclaveCredentialCipher::combinedBoxLimit()
{
    // The box size is checked before the device key is restored: with a representation the
    // keyring refuses, a box within the limit gets as far as the keyring.
    auto payload = m_cipher.seal("x", aad, std::nullopt);
    // 100 bytes keeps the device key well within its limit, so only the box size decides the
    // outcome.
    payload.secureEnclaveKeyBase64 = base64(QByteArray(100, 'r'));
    // 786432 bytes is the largest box accepted; one byte more is refused as invalid before the
    // keyring is reached.
    payload.ciphertextBase64 = base64(QByteArray(786432, 'c'));
    QCOMPARE(test::credentialErrorOf([&] { m_cipher.open(payload, aad); }),
             QStringLiteral("protectedStorageUnavailable"));
    payload.ciphertextBase64 = base64(QByteArray(786433, 'c'));
    QCOMPARE(test::credentialErrorOf([&] { m_cipher.open(payload, aad); }),
             QStringLiteral("protectedStorageInvalid"));
}

void TestSecureEnclaveCredentialCipher::largestPlaintextRoundTripsAndOneMoreIsRefused()
{
    // A plaintext 28 bytes below the box limit fills the box exactly once the nonce and tag are
    // added.
    const QByteArray largest(786432 - 28, 'p');
    const auto payload = m_cipher.seal(largest, aad, std::nullopt);
    QCOMPARE(decoded(payload.ciphertextBase64).size(), 786432);
    QCOMPARE(m_cipher.open(payload, aad), largest);
    // A box that open would refuse is never made.
    QCOMPARE(test::credentialErrorOf([&] { m_cipher.seal(largest + 'p', aad, payload); }),
             QStringLiteral("credentialTooLarge"));
}

void TestSecureEnclaveCredentialCipher::boxOfNonceAndTagIsTheSmallest()
{
    const auto empty = m_cipher.seal(QByteArray(), aad, std::nullopt);
    const QByteArray box = decoded(empty.ciphertextBase64);
    QCOMPARE(box.size(), 28);
    QCOMPARE(m_cipher.open(empty, aad), QByteArray());

    auto forged = empty;
    // Byte 27 is the last tag byte. With no ciphertext, the tag is all that authenticates the box.
    forged.ciphertextBase64 = base64(flipped(box, 27));
    QCOMPARE(test::credentialErrorOf([&] { m_cipher.open(forged, aad); }),
             QStringLiteral("protectedStorageInvalid"));
    // Below 28 bytes, the box cannot hold a nonce and a tag.
    forged.ciphertextBase64 = base64(box.left(27));
    QCOMPARE(test::credentialErrorOf([&] { m_cipher.open(forged, aad); }),
             QStringLiteral("protectedStorageInvalid"));
}

void TestSecureEnclaveCredentialCipher::keyFromAnotherKeyEncryptionKeyIsUnavailable()
{
    const auto payload = m_cipher.seal("secret", aad, std::nullopt);
    // A second in-memory keyring cannot restore the payload's device key. Because the payload
    // itself is intact, this is reported as unavailable, not invalid.
    const SecureEnclaveCredentialCipher elsewhere(std::make_shared<InMemoryDeviceKeyring>());
    QCOMPARE(test::credentialErrorOf([&] { elsewhere.open(payload, aad); }),
             QStringLiteral("protectedStorageUnavailable"));
    QCOMPARE(test::credentialErrorOf([&] { elsewhere.seal("next", aad, payload); }),
             QStringLiteral("protectedStorageUnavailable"));
}

void TestSecureEnclaveCredentialCipher::refusingKeyringIsUnavailable()
{
    const auto keyring = std::make_shared<InMemoryDeviceKeyring>();
    const SecureEnclaveCredentialCipher cipher(keyring);
    const auto payload = cipher.seal("secret", aad, std::nullopt);
    // While the keyring refuses, making a new key, reusing a prior one and opening all fail as
    // unavailable.
    keyring->setAvailable(false);
    QCOMPARE(test::credentialErrorOf([&] { cipher.seal("x", aad, std::nullopt); }),
             QStringLiteral("protectedStorageUnavailable"));
    QCOMPARE(test::credentialErrorOf([&] { cipher.seal("x", aad, payload); }),
             QStringLiteral("protectedStorageUnavailable"));
    QCOMPARE(test::credentialErrorOf([&] { cipher.open(payload, aad); }),
             QStringLiteral("protectedStorageUnavailable"));
    // The refusal leaves no lasting mark: once the keyring is available again, the earlier payload
    // opens.
    keyring->setAvailable(true);
    QCOMPARE(cipher.open(payload, aad), QByteArray("secret"));
}

void TestSecureEnclaveCredentialCipher::payloadJson()
{
    const auto payload = m_cipher.seal("x", aad, std::nullopt);
    const QJsonObject object = payload.toJson();
    // QJsonObject keeps its keys sorted, so this pins the exact set of five field names.
    QCOMPARE(object.keys(),
             QStringList({"algorithm", "ciphertextBase64", "ephemeralPublicKeyBase64", "keyID",
                          "secureEnclaveKeyBase64"}));
    QCOMPARE(SealedCredentialPayload::fromJson(object), payload);

    // Each field is required and must be a string. Dropping it, or replacing it with a number,
    // throws DecodingError.
    for (const QString& key : object.keys()) {
        QJsonObject missing = object;
        missing.remove(key);
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, SealedCredentialPayload::fromJson(missing));
        QJsonObject wrongType = object;
        wrongType.insert(key, 1);
        QVERIFY_THROWS_EXCEPTION(json::DecodingError, SealedCredentialPayload::fromJson(wrongType));
    }
    QJsonObject renamed = object;
    renamed.remove("keyID");
    // Field names are matched exactly, including case.
    renamed.insert("keyId", payload.keyID);
    QVERIFY_THROWS_EXCEPTION(json::DecodingError, SealedCredentialPayload::fromJson(renamed));
}

QTEST_GUILESS_MAIN(TestSecureEnclaveCredentialCipher)
#include "tst_secureenclavecredentialcipher.moc"
