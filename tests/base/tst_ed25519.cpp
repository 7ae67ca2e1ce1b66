#include "base/Ed25519.h"

#include <QtTest>

using namespace varrow;

class TestEd25519 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void knownVector();
    void keyForms();
    void verifyRefusesWhatDoesNotMatch();
    void unreadableKeysThrow();
    void publicKeyPem();
};

void TestEd25519::knownVector()
{
    // RFC 8032, section 7.1, test 1.
    const auto key = crypto::Ed25519PrivateKey::fromRaw(
        QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    QCOMPARE(key.publicKey().toHex(),
             QByteArray("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    const QByteArray signature = key.sign(QByteArray());
    QCOMPARE(signature.toHex(),
             QByteArray("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                        "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
    QVERIFY(crypto::ed25519Verify(key.publicKey(), QByteArray(), signature));
}

void TestEd25519::keyForms()
{
    const auto key = crypto::Ed25519PrivateKey::generate();
    const auto fromPem = crypto::Ed25519PrivateKey::fromPem(key.pem());
    const auto fromRaw = crypto::Ed25519PrivateKey::fromRaw(key.rawRepresentation());
    QCOMPARE(fromPem.publicKey(), key.publicKey());
    QCOMPARE(fromRaw.publicKey(), key.publicKey());
    QVERIFY(key.pem().startsWith("-----BEGIN PRIVATE KEY-----"));
    QVERIFY(crypto::ed25519Verify(key.publicKey(), "message", fromPem.sign("message")));
}

void TestEd25519::verifyRefusesWhatDoesNotMatch()
{
    const auto key = crypto::Ed25519PrivateKey::generate();
    const auto other = crypto::Ed25519PrivateKey::generate();
    const QByteArray signature = key.sign("message");
    QVERIFY(!crypto::ed25519Verify(key.publicKey(), "messagE", signature));
    QVERIFY(!crypto::ed25519Verify(other.publicKey(), "message", signature));
    QVERIFY(!crypto::ed25519Verify(key.publicKey().left(31), "message", signature));
    QVERIFY(!crypto::ed25519Verify(key.publicKey(), "message", signature.left(63)));
    QByteArray damaged = signature;
    damaged[5] = char(damaged[5] ^ 1);
    QVERIFY(!crypto::ed25519Verify(key.publicKey(), "message", damaged));
}

void TestEd25519::unreadableKeysThrow()
{
    QVERIFY_THROWS_EXCEPTION(crypto::Ed25519Error, crypto::Ed25519PrivateKey::fromRaw("short"));
    QVERIFY_THROWS_EXCEPTION(crypto::Ed25519Error,
                             crypto::Ed25519PrivateKey::fromPem("-----BEGIN PRIVATE KEY-----\n"));
}

void TestEd25519::publicKeyPem()
{
    // RFC 8032 test 1: the RFC 8410 prefix and the public key, one line of 60 characters.
    const QByteArray publicKey =
        QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const QByteArray pem = "-----BEGIN PUBLIC KEY-----\n"
                           "MCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
                           "-----END PUBLIC KEY-----\n";
    QCOMPARE(crypto::ed25519PublicKeyPem(publicKey), pem);
    QCOMPARE(crypto::ed25519PublicKeyFromPem(pem), publicKey);

    QVERIFY_THROWS_EXCEPTION(crypto::Ed25519Error, crypto::ed25519PublicKeyPem(publicKey.left(31)));
    // A private key is not a public key.
    const auto key = crypto::Ed25519PrivateKey::generate();
    QVERIFY_THROWS_EXCEPTION(crypto::Ed25519Error, crypto::ed25519PublicKeyFromPem(key.pem()));
    QVERIFY_THROWS_EXCEPTION(crypto::Ed25519Error,
                             crypto::ed25519PublicKeyFromPem("-----BEGIN PUBLIC KEY-----\n"));
}

QTEST_GUILESS_MAIN(TestEd25519)
#include "tst_ed25519.moc"
