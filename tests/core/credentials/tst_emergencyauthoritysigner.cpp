/*
 * Tests the signer that keeps an Ed25519 device key in the credential store. It signs two kinds of
 * payload with that key: approvals of emergency-authority requests, and results of emergency
 * invocations. The anonymous-namespace helpers build a fixed request and result, a store already
 * holding a known test seed, and a signer with fixed UUID and random bytes. With those, the
 * known-answer tests can compare exact canonical JSON and signatures. The tests read the in-memory
 * store's write count to show when a key was created, reused or left untouched. initTestCase
 * builds a real folder tree with links under a temporary directory, which the root checks resolve
 * against.
 */
#include "core/credentials/EmergencyAuthoritySigningError.h"
#include "core/credentials/KeychainEmergencyAuthoritySigner.h"

#include "base/Ed25519.h"
#include "base/Encoding.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "platform/KeychainStatus.h"
#include "support/CredentialStoreErrors.h"
#include "support/CredentialVaultFixture.h"
#include "support/InMemoryCredentialStore.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace varrow;

namespace {

using Signer = KeychainEmergencyAuthoritySigner;
using SigningError = EmergencyAuthoritySigningError;
using Store = test::InMemoryCredentialStore;

// RFC 8032, section 7.1, test 1, as the store keeps it.
const QString rfcSeedBase64 = QStringLiteral("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=");
// This is the key ID the signer must derive from that seed: "ed25519:" followed by 64 lowercase
// hex digits.
const QString rfcKeyID =
    QStringLiteral("ed25519:21fe31dfa154a261626bf854046fd2271b7bed4b6abe45aa58877ef47f9721b9");
// This is the exact three-line PEM text registration() must return for the test seed, ending in a
// newline.
const QString rfcPublicKeyPEM =
    QStringLiteral("-----BEGIN PUBLIC KEY-----\n"
                   "MCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
                   "-----END PUBLIC KEY-----\n");

// fixedSigner's UUID source returns this. It appears lower-cased in the authority ID of the
// approval known answer.
const QUuid fixedUUID = QUuid::fromString(QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF"));

// fixedSigner uses this as its random source. Byte i holds i truncated to 8 bits, so the nonce,
// and with it the approval signature, is reproducible.
QByteArray countingBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        bytes[i] = char(i);
    }
    return bytes;
}

// Parses ISO 8601 text with optional milliseconds and converts it to UTC. Comparisons with the
// signer's times then do not hinge on time zone.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

// Builds a valid pending assisted request. Its ten-minute TTL, five actions and per-action consent
// all sit inside the limits approvalChecks probes. The caller may pass its own roots.
EmergencyAuthorityRequest assistedRequest(QList<QString> roots = {QStringLiteral("/")})
{
    EmergencyAuthorityRequest request;
    request.requestID = QStringLiteral("req-1");
    request.connectionID = QStringLiteral("conn-1");
    request.deviceID = QStringLiteral("device-1");
    request.clientLabel = QStringLiteral("ChatGPT");
    request.mode = EmergencyAccessMode::assisted;
    request.capabilities = {QStringLiteral("files.read"), QStringLiteral("process.list")};
    request.profile = CapabilityProfile::activeSecurity;
    request.purpose = {ElevationPurposeKind::incidentResponse, QStringLiteral("Look at /var/log")};
    request.requestedRoots = std::move(roots);
    request.consentCadence = ElevationConsentCadence::perAction;
    request.maxActions = 5;
    request.reason = QStringLiteral("Look at /var/log");
    request.ttlSeconds = 600;
    request.state = EmergencyAuthorityState::pending;
    // The request expires at 03:10. A signing time of 03:04:05 therefore falls before expiry,
    // which a valid approval needs.
    request.expiresAt = at("2026-01-02T03:10:00Z");
    request.requestedAt = at("2026-01-02T03:00:00Z");
    return request;
}

EmergencyInvocationResultPayload resultPayload()
{
    EmergencyInvocationResultPayload payload;
    payload.type = emergencyInvocationResultType;
    payload.invocationID = QStringLiteral("inv-1");
    payload.authorityID = QStringLiteral("authority_1");
    payload.deviceID = QStringLiteral("device-1");
    payload.capabilityID = QStringLiteral("process.kill");
    payload.outcome = QStringLiteral("succeeded");
    payload.completedAt = at("2026-01-02T03:04:05Z");
    // The nested array, the string and the fractional number show how canonical JSON orders keys
    // and writes each kind of value in the invocation known answer.
    payload.opaqueResult = JSONValue::object({
        {QStringLiteral("killed"),
         JSONValue::array({JSONValue::integer(412), JSONValue::integer(413)})},
        {QStringLiteral("path"), JSONValue::string(QStringLiteral("/usr/bin/beacon"))},
        {QStringLiteral("ratio"), JSONValue::number(0.5)},
    });
    return payload;
}

std::shared_ptr<Store> storeWithRfcKey()
{
    auto store = std::make_shared<Store>();
    // The fixture's own write counts as one. Tests that expect a write count of 1 therefore show
    // the signer reused this key without writing again.
    store->write(rfcSeedBase64, CredentialKey::emergencyAuthorityPrivateKey);
    return store;
}

// Fixes both the authority UUID and the random bytes, so approval receipts over the same key come
// out byte for byte the same.
Signer fixedSigner(std::shared_ptr<Store> store)
{
    return Signer(
        std::move(store), [] { return fixedUUID; }, countingBytes);
}

// The case of the signing error an operation throws, or "none"; other errors pass through.
template <typename Operation>
QString signingErrorOf(Operation operation)
{
    try {
        operation();
    } catch (const SigningError& error) {
        switch (error.kind()) {
        case SigningError::Kind::randomGenerationFailed:
            // The status is kept in the text, so a test can check that it passes through
            // unchanged, e.g. "randomGenerationFailed(-25300)".
            return QStringLiteral("randomGenerationFailed(%1)").arg(error.status());
        case SigningError::Kind::invalidPrivateKey: return QStringLiteral("invalidPrivateKey");
        case SigningError::Kind::invalidRequest: return QStringLiteral("invalidRequest");
        case SigningError::Kind::requestedRootUnavailable:
            return QStringLiteral("requestedRootUnavailable");
        }
    }
    return QStringLiteral("none");
}

// Checks the envelope's signature the way the control plane does: the canonical JSON of the
// payload, the public key taken from the registration's PEM.
template <typename Payload>
bool verifies(const DeviceSignedEnvelope<Payload>& envelope,
              const EmergencyAuthorityKeyRegistration& registration)
{
    // A signature that is not valid base64url makes verification return false instead of throwing.
    const auto signature = encoding::fromBase64Url(envelope.signatureBase64URL);
    // Verification covers the canonical JSON of the payload, so changing any field after signing
    // makes it fail.
    return signature && crypto::ed25519Verify(
                            crypto::ed25519PublicKeyFromPem(registration.publicKeyPEM.toLatin1()),
                            json::canonical(envelope.payload.toJson()), *signature);
}

using RequestChange =
    std::function<void(EmergencyAuthorityRequest&, QString& deviceID, QDateTime& now)>;

} // namespace

// Registered so the std::function can be a Qt Test data column. Each row mutates the request, the
// device ID passed to the signer and the signing time, all in place.
Q_DECLARE_METATYPE(RequestChange)

class TestEmergencyAuthoritySigner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void registrationOfKnownKey();
    void registrationCreatesTheKeyOnce();
    void pemHasThreeLines();
    void unusableStoredKeyIsKept_data();
    void unusableStoredKeyIsKept();
    void storeErrorsPassUnchanged();
    void keyKeptInTheVault();
    void vaultRefusalPassesUnchanged();

    void approvalKnownAnswer();
    void approvalEchoInWholeSecondsEqualsSignedReceipt();
    void approvalWithGeneratedKeyVerifies();
    void approvalChecks_data();
    void approvalChecks();
    void canonicalRootsResolveAndDeduplicate();
    void randomFailurePassesUnchanged();

    void invocationKnownAnswer();
    void invocationChecks_data();
    void invocationChecks();

    void errorSentences();

private:
    // Lives as long as the test object, so the tree initTestCase builds stays on disk for every
    // slot.
    QTemporaryDir m_folder;
    QString m_base; // m_folder with its links resolved
};

void TestEmergencyAuthoritySigner::initTestCase()
{
    QVERIFY(m_folder.isValid());
    // Expected paths are built from m_base and compared with the signer's output, which resolves
    // links. If the temporary path itself went through a link, an unresolved base would fail every
    // comparison.
    m_base = QFileInfo(m_folder.path()).canonicalFilePath();
    QDir base(m_base);
    // Creates seventeen folders, r00 to r16. Sixteen is the most roots an approval accepts, and
    // the seventeenth lets approvalChecks go one over.
    for (int i = 0; i < 17; ++i) {
        QVERIFY(base.mkpath(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    // x/y, reached through link-to-y, shows that ".." is folded by name before links are resolved.
    QVERIFY(base.mkpath(QStringLiteral("x/y")));
    // A regular file, a link to a folder and a dangling link cover the ways a root can be, or only
    // look like, a folder.
    test::writeFile(base.filePath(QStringLiteral("file")), "text");
    QVERIFY(QFile::link(base.filePath(QStringLiteral("r00")),
                        base.filePath(QStringLiteral("link-to-r00"))));
    QVERIFY(QFile::link(base.filePath(QStringLiteral("x/y")),
                        base.filePath(QStringLiteral("link-to-y"))));
    // Nothing named "gone" is ever created, so this link dangles.
    QVERIFY(QFile::link(base.filePath(QStringLiteral("gone")),
                        base.filePath(QStringLiteral("dangling"))));
}

void TestEmergencyAuthoritySigner::registrationOfKnownKey()
{
    const auto store = storeWithRfcKey();
    Signer signer(store);
    const EmergencyAuthorityKeyRegistration registration = signer.registration();
    // The registration is derived from the stored seed, so with the test seed its type, key ID and
    // PEM are known answers.
    QCOMPARE(registration.type, QStringLiteral("ed25519.v1"));
    QCOMPARE(registration.keyID, rfcKeyID);
    QCOMPARE(registration.publicKeyPEM, rfcPublicKeyPEM);
    QCOMPARE(store->writeCount(), 1); // the fixture's own write only
}

void TestEmergencyAuthoritySigner::registrationCreatesTheKeyOnce()
{
    // Starts from an empty store: the first registration must generate and write a key, and the
    // second must reuse it.
    const auto store = std::make_shared<Store>();
    Signer signer(store);
    const auto first = signer.registration();
    const auto second = signer.registration();
    QCOMPARE(second, first);
    // Two registrations cause one write, so the second call does not store a new key.
    QCOMPARE(store->writeCount(), 1);

    const auto contents = store->contents();
    QCOMPARE(contents.size(), std::size_t(1));
    const QString stored = contents.at(CredentialKey::emergencyAuthorityPrivateKey);
    // 44 characters is the padded base64 length of a 32-byte seed: 11 groups of 4.
    QCOMPARE(stored.size(), 44);
    const auto seed = encoding::fromBase64(stored);
    QVERIFY(seed);
    const auto key = crypto::Ed25519PrivateKey::fromRaw(*seed);
    // The registration's key ID must follow from the stored seed alone.
    QCOMPARE(first.keyID, Signer::keyID(key.publicKey()));
    QVERIFY(first.keyID.startsWith(QStringLiteral("ed25519:")));
    // After the 8-character "ed25519:" prefix come exactly 64 lowercase hex digits.
    QVERIFY(encoding::isLowercaseHex(QStringView(first.keyID).mid(8), 64));

    // Another signer over the same store uses the same key.
    QCOMPARE(Signer(store).registration(), first);
    // A second signer over the same store finds the existing key and does not write.
    QCOMPARE(store->writeCount(), 1);
}

void TestEmergencyAuthoritySigner::pemHasThreeLines()
{
    const auto key = crypto::Ed25519PrivateKey::generate();
    const QString pem = Signer::subjectPublicKeyInfoPEM(key.publicKey());
    QVERIFY(pem.endsWith(QLatin1Char('\n')));
    QVERIFY(!pem.contains(QLatin1Char('\r')));
    const QStringList lines = pem.chopped(1).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("-----BEGIN PUBLIC KEY-----"));
    QCOMPARE(lines[2], QStringLiteral("-----END PUBLIC KEY-----"));
    // The single body line holds the DER: a 12-byte prefix plus the 32-byte key makes 44 bytes,
    // which encode to 60 base64 characters.
    QCOMPARE(lines[1].size(), 60);
    const auto der = encoding::fromBase64(lines[1]);
    QVERIFY(der);
    // The DER must be that fixed prefix followed directly by the raw public key.
    QCOMPARE(*der, QByteArray::fromHex("302a300506032b6570032100") + key.publicKey());
}

void TestEmergencyAuthoritySigner::unusableStoredKeyIsKept_data()
{
    QTest::addColumn<QString>("stored");
    // Each row stores text that is not exactly a padded, standard-base64, 32-byte seed.
    QTest::newRow("not base64") << QStringLiteral("not a key");
    QTest::newRow("empty") << QString();
    // 31 and 33 bytes fall just either side of the 32-byte seed length.
    QTest::newRow("31 bytes") << encoding::base64(QByteArray(31, 'k'));
    QTest::newRow("33 bytes") << encoding::base64(QByteArray(33, 'k'));
    // Decoding is strict: a line break, missing padding or the URL-safe alphabet each makes the
    // seed unusable, although the bytes would otherwise match.
    QTest::newRow("line break") << rfcSeedBase64.left(20) + QLatin1Char('\n') +
                                       rfcSeedBase64.mid(20);
    QTest::newRow("no padding") << rfcSeedBase64.chopped(1);
    QTest::newRow("base64url") << QStringLiteral("nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=");
    // A full private-key PEM is refused too, so only the bare base64 seed is read as a key.
    QTest::newRow("PKCS#8 PEM") << QString::fromLatin1(crypto::Ed25519PrivateKey::generate().pem());
}

void TestEmergencyAuthoritySigner::unusableStoredKeyIsKept()
{
    QFETCH(QString, stored);
    const auto store = std::make_shared<Store>();
    store->write(stored, CredentialKey::emergencyAuthorityPrivateKey);
    Signer signer = fixedSigner(store);

    // All three signing paths report invalidPrivateKey on the bad key. fixedSigner keeps the
    // random source from failing first.
    QCOMPARE(signingErrorOf([&] { signer.registration(); }), QStringLiteral("invalidPrivateKey"));
    QCOMPARE(signingErrorOf([&] {
                 signer.approvalReceipt(assistedRequest(), "device-1", at("2026-01-02T03:04:05Z"));
             }),
             QStringLiteral("invalidPrivateKey"));
    QCOMPARE(signingErrorOf([&] { signer.invocationReceipt(resultPayload()); }),
             QStringLiteral("invalidPrivateKey"));
    // There is still only the one write, and the bad value is left in place: an unusable key is
    // reported, not replaced with a new one.
    QCOMPARE(store->writeCount(), 1);
    QCOMPARE(store->contents().at(CredentialKey::emergencyAuthorityPrivateKey), stored);
}

void TestEmergencyAuthoritySigner::storeErrorsPassUnchanged()
{
    const auto store = std::make_shared<Store>();
    Signer signer(store);

    // A read error reaches the caller as the store's own error, not as a SigningError.
    store->setReadError(CredentialStoreError::protectedStorageUnavailable());
    QCOMPARE(test::credentialErrorOf([&] { signer.registration(); }),
             QStringLiteral("protectedStorageUnavailable"));
    store->setReadError(std::nullopt);

    // A key that could not be stored is dropped: nothing is kept, and the next call makes another.
    store->setWriteError(CredentialStoreError::protectedStorageInvalid());
    // The invocation path also creates the key on first use, and its failed write reaches the
    // caller unchanged.
    QCOMPARE(test::credentialErrorOf([&] { signer.invocationReceipt(resultPayload()); }),
             QStringLiteral("protectedStorageInvalid"));
    QVERIFY(store->contents().empty());
    store->setWriteError(std::nullopt);
    const auto registration = signer.registration();
    // One write in all after the refused write and the successful one, so the refused write does
    // not count.
    QCOMPARE(store->writeCount(), 1);
    // The key just written is reused by later calls.
    QCOMPARE(signer.registration(), registration);
}

void TestEmergencyAuthoritySigner::keyKeptInTheVault()
{
    // The fixture gives a store over a folder, plus a snapshot of the credentials and the raw file
    // bytes, so the stored form can be inspected.
    test::CredentialVaultFixture fixture;
    const auto registration = Signer(fixture.store()).registration();

    // Sealed in the vault, never in the clear on disk, and the same key for a new store object
    // over the same folder (as after a restart).
    const auto credentials = fixture.snapshot().credentials;
    const QString stored = credentials.at(QStringLiteral("emergencyAuthorityPrivateKey"));
    QCOMPARE(stored.size(), 44);
    // The base64 seed must not appear anywhere in the raw file bytes.
    QVERIFY(!fixture.fileBytes().contains(stored.toLatin1()));
    QCOMPARE(Signer(fixture.store()).registration(), registration);

    // A key the one-time migration brings from the legacy store is the device key from then on.
    test::CredentialVaultFixture migrated;
    auto legacy = std::make_shared<test::FakeLegacyCredentialStore>();
    legacy->values[CredentialKey::emergencyAuthorityPrivateKey] = rfcSeedBase64;
    // A fresh vault over a legacy store holding the test seed registers the known key ID instead
    // of generating a key.
    QCOMPARE(Signer(migrated.store(legacy)).registration().keyID, rfcKeyID);
}

void TestEmergencyAuthoritySigner::vaultRefusalPassesUnchanged()
{
    // While the legacy credentials cannot be read, the vault refuses the device key: the signer
    // passes that on and makes no key of its own.
    test::CredentialVaultFixture fixture;
    auto legacy = std::make_shared<test::FakeLegacyCredentialStore>();
    // Failing one legacy key with interactionNotAllowed is enough for the vault to report
    // legacyCredentialsUnavailable on the device key.
    legacy->failAt(CredentialKey::marquenAccessToken,
                   CredentialStoreError::keychain(keychainStatus::interactionNotAllowed));
    const auto store = fixture.store(legacy);
    Signer signer(store);
    QCOMPARE(test::credentialErrorOf([&] { signer.registration(); }),
             QStringLiteral("legacyCredentialsUnavailable"));
    QCOMPARE(test::credentialErrorOf([&] { signer.invocationReceipt(resultPayload()); }),
             QStringLiteral("legacyCredentialsUnavailable"));
    // After both refusals, the vault holds no device key.
    QVERIFY(
        !fixture.snapshot().credentials.contains(QStringLiteral("emergencyAuthorityPrivateKey")));
}

void TestEmergencyAuthoritySigner::approvalKnownAnswer()
{
    // The payload's canonical bytes and their signature by the RFC 8032 test key were made with
    // the openssl command-line tool.
    const QByteArray expectedBytes =
        R"({"authorityId":"authority_01234567-89ab-cdef-0123-456789abcdef","canonicalRoots":["/"],)"
        R"("capabilities":["files.read","process.list"],"connectionId":"conn-1",)"
        R"("consentCadence":"per_action","deviceId":"device-1","expiresAt":"2026-01-02T03:14:05.000Z",)"
        R"("issuedAt":"2026-01-02T03:04:05.000Z","maxActions":5,"mode":"assisted",)"
        R"("nonce":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX","profile":"active_security",)"
        R"("purpose":{"kind":"incident_response","summary":"Look at /var/log"},"requestId":"req-1",)"
        R"("type":"varrow.bounded-elevation.v1"})";
    // Unpadded base64url, as the signer emits.
    const QString expectedSignature = QStringLiteral(
        "WotY2E57LQnbGVXzLpAY1G5cF6xAXGV-FjTNnCn-VDiwnGpz-tzgvuQRWkv6nD4-JbaNsEppOR47Gm3-73XoCw");

    const auto store = storeWithRfcKey();
    Signer signer = fixedSigner(store);
    // A millisecond part of `now` is cut: the control plane echoes whole seconds.
    const EmergencyAuthorityReceipt receipt = signer.approvalReceipt(
        assistedRequest(), QStringLiteral("device-1"), at("2026-01-02T03:04:05.678Z"));

    // The envelope type and algorithm are fixed strings, and the key ID is the known one for the
    // test seed.
    QCOMPARE(receipt.type, QStringLiteral("varrow.device-signed-envelope.v1"));
    QCOMPARE(receipt.algorithm, QStringLiteral("Ed25519"));
    QCOMPARE(receipt.keyID, rfcKeyID);
    // The canonical JSON sorts keys and writes times with three fraction digits, so this byte
    // comparison catches any change of field, order or format.
    QCOMPARE(json::canonical(receipt.payload.toJson()), expectedBytes);
    QCOMPARE(receipt.signatureBase64URL, expectedSignature);
    // A now of 03:04:05.678 gives an issuedAt of 03:04:05. expiresAt is issuedAt plus the
    // request's 600 s, i.e. 03:14:05.
    QCOMPARE(receipt.payload.issuedAt, at("2026-01-02T03:04:05Z"));
    QCOMPARE(receipt.payload.expiresAt, at("2026-01-02T03:14:05Z"));
    QVERIFY(verifies(receipt, signer.registration()));
    // Signing reused the fixture's key, so there is no further write.
    QCOMPARE(store->writeCount(), 1);
}

void TestEmergencyAuthoritySigner::approvalEchoInWholeSecondsEqualsSignedReceipt()
{
    Signer signer = fixedSigner(storeWithRfcKey());
    // With a .999 millisecond part, the receipt's times must still be whole seconds, or the echo
    // read back below would differ.
    const EmergencyAuthorityReceipt receipt = signer.approvalReceipt(
        assistedRequest(), QStringLiteral("device-1"), at("2026-01-02T03:04:05.999Z"));

    // The control plane echoes the receipt with whole-second times; the client reads them so.
    QJsonObject echo = receipt.toJson();
    QJsonObject payload = echo.value(QStringLiteral("payload")).toObject();
    payload.insert(QStringLiteral("issuedAt"),
                   iso8601::formatWholeSeconds(receipt.payload.issuedAt));
    payload.insert(QStringLiteral("expiresAt"),
                   iso8601::formatWholeSeconds(receipt.payload.expiresAt));
    echo.insert(QStringLiteral("payload"), payload);
    QCOMPARE(EmergencyAuthorityReceipt::fromJson(echo, iso8601::Fraction::forbidden), receipt);
}

void TestEmergencyAuthoritySigner::approvalWithGeneratedKeyVerifies()
{
    const auto store = std::make_shared<Store>();
    Signer signer(store);
    // Uses a real folder, because every root must already exist as a directory.
    const QString realFolder = m_base + QStringLiteral("/r01");
    const auto receipt = signer.approvalReceipt(
        assistedRequest({realFolder}), QStringLiteral("device-1"), at("2026-01-02T03:04:05Z"));
    // The first approval on an empty store creates the key.
    QCOMPARE(store->writeCount(), 1);
    const auto registration = signer.registration();
    QCOMPARE(receipt.keyID, registration.keyID);
    QVERIFY(verifies(receipt, registration));

    // A 64-byte signature encodes to 86 base64url characters, with no padding.
    QCOMPARE(receipt.signatureBase64URL.size(), 86);
    QVERIFY(!receipt.signatureBase64URL.contains(QLatin1Char('=')));
    // 32 base64url characters hold a 24-byte nonce.
    QCOMPARE(receipt.payload.nonce.size(), 32);
    QVERIFY(encoding::fromBase64Url(receipt.payload.nonce));
    // With the real UUID source, the authority ID is "authority_" followed by a lower-case,
    // brace-free UUID.
    QVERIFY(QRegularExpression(QStringLiteral("^authority_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                              "[0-9a-f]{4}-[0-9a-f]{12}$"))
                .match(receipt.payload.authorityID)
                .hasMatch());
    QCOMPARE(receipt.payload.canonicalRoots, QList<QString>{realFolder});

    // Two approvals of one request differ in authority and nonce; a changed payload fails.
    const auto again = signer.approvalReceipt(
        assistedRequest({realFolder}), QStringLiteral("device-1"), at("2026-01-02T03:04:05Z"));
    // Each approval draws a fresh UUID and a fresh nonce, so these two receipts for one request
    // differ.
    QVERIFY(again.payload.authorityID != receipt.payload.authorityID);
    QVERIFY(again.payload.nonce != receipt.payload.nonce);
    auto forged = receipt;
    forged.payload.maxActions = 6;
    // Changing maxActions after signing breaks the signature.
    QVERIFY(!verifies(forged, registration));
}

void TestEmergencyAuthoritySigner::approvalChecks_data()
{
    QTest::addColumn<RequestChange>("change");
    QTest::addColumn<QString>("expected");

    const QString base = m_base;
    // Builds absolute paths under the resolved base, which is the form the signer returns.
    const auto folder = [base](const QString& name) { return base + QLatin1Char('/') + name; };
    const auto add = [](const char* name, RequestChange change, const char* expected) {
        QTest::newRow(name) << change << QString::fromLatin1(expected);
    };
    // Turns the request into a valid autonomous-containment one: the emergencyContainment purpose,
    // the authorityWindow cadence, 300 s and 20 actions. The rows below vary one of these at a
    // time.
    const auto containment = [](EmergencyAuthorityRequest& r) {
        r.mode = EmergencyAccessMode::autonomousContainment;
        r.purpose.kind = ElevationPurposeKind::emergencyContainment;
        r.consentCadence = ElevationConsentCadence::authorityWindow;
        r.ttlSeconds = 300;
        r.maxActions = 20;
    };

    // A row's lambda gets the request, the device ID and the signing time by reference. "none"
    // means the approval must succeed.
    add(
        "valid", [](auto&, auto&, auto&) {}, "none");
    add(
        "device mismatch",
        [](auto&, QString& device, auto&) { device = QStringLiteral("device-2"); },
        "invalidRequest");
    // Device IDs compare after Unicode canonical normalisation, so a precomposed é equals e
    // followed by a combining acute accent.
    add(
        "device canonically equivalent",
        [](auto& r, QString& device, auto&) {
            r.deviceID = QStringLiteral("caf\u00e9");
            device = QStringLiteral("cafe\u0301");
        },
        "none");
    add(
        "state approved",
        [](auto& r, auto&, auto&) { r.state = EmergencyAuthorityState::approved; },
        "invalidRequest");
    add(
        "state active", [](auto& r, auto&, auto&) { r.state = EmergencyAuthorityState::active; },
        "invalidRequest");
    // Expiry is exclusive: signing at the very instant of expiry is refused, and signing one
    // millisecond earlier is accepted.
    add(
        "request expires at now", [](auto& r, auto&, QDateTime& now) { now = r.expiresAt; },
        "invalidRequest");
    add(
        "request expires 1 ms after now",
        [](auto& r, auto&, QDateTime& now) { now = r.expiresAt.addMSecs(-1); }, "none");
    // The assisted TTL must lie within 60..900 seconds inclusive, and both bounds are tried on
    // each side.
    add(
        "ttl 59", [](auto& r, auto&, auto&) { r.ttlSeconds = 59; }, "invalidRequest");
    add(
        "ttl 60", [](auto& r, auto&, auto&) { r.ttlSeconds = 60; }, "none");
    add(
        "ttl 900", [](auto& r, auto&, auto&) { r.ttlSeconds = 900; }, "none");
    add(
        "ttl 901", [](auto& r, auto&, auto&) { r.ttlSeconds = 901; }, "invalidRequest");
    // Containment allows at most 300 s and insists on its own purpose and cadence.
    add(
        "containment ttl 300", [containment](auto& r, auto&, auto&) { containment(r); }, "none");
    add(
        "containment ttl 301",
        [containment](auto& r, auto&, auto&) {
            containment(r);
            r.ttlSeconds = 301;
        },
        "invalidRequest");
    add(
        "containment for incident response",
        [containment](auto& r, auto&, auto&) {
            containment(r);
            r.purpose.kind = ElevationPurposeKind::incidentResponse;
        },
        "invalidRequest");
    add(
        "containment per action",
        [containment](auto& r, auto&, auto&) {
            containment(r);
            r.consentCadence = ElevationConsentCadence::perAction;
        },
        "invalidRequest");
    // The containment purpose and the window cadence are allowed in assisted mode, under assisted
    // mode's 900 s TTL limit.
    add(
        "assisted with containment purpose and window",
        [](auto& r, auto&, auto&) {
            r.purpose.kind = ElevationPurposeKind::emergencyContainment;
            r.consentCadence = ElevationConsentCadence::authorityWindow;
            r.ttlSeconds = 900;
        },
        "none");
    add(
        "empty connection", [](auto& r, auto&, auto&) { r.connectionID.clear(); },
        "invalidRequest");
    add(
        "empty capabilities", [](auto& r, auto&, auto&) { r.capabilities.clear(); },
        "invalidRequest");
    // Capabilities must be unique, judged after canonical normalisation, so two spellings of café
    // collide.
    add(
        "duplicate capability",
        [](auto& r, auto&, auto&) { r.capabilities.append(QStringLiteral("files.read")); },
        "invalidRequest");
    add(
        "canonically equivalent capabilities",
        [](auto& r, auto&, auto&) {
            r.capabilities = {QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301")};
        },
        "invalidRequest");
    // maxActions runs from 1 to 100 in assisted mode, with a cap of 20 in containment.
    add(
        "maxActions 0", [](auto& r, auto&, auto&) { r.maxActions = 0; }, "invalidRequest");
    add(
        "maxActions 1", [](auto& r, auto&, auto&) { r.maxActions = 1; }, "none");
    add(
        "assisted maxActions 100", [](auto& r, auto&, auto&) { r.maxActions = 100; }, "none");
    add(
        "assisted maxActions 101", [](auto& r, auto&, auto&) { r.maxActions = 101; },
        "invalidRequest");
    add(
        "containment maxActions 21",
        [containment](auto& r, auto&, auto&) {
            containment(r);
            r.maxActions = 21;
        },
        "invalidRequest");
    // Between one and sixteen roots are accepted.
    add(
        "0 roots", [](auto& r, auto&, auto&) { r.requestedRoots.clear(); }, "invalidRequest");
    add(
        "16 roots",
        [folder](auto& r, auto&, auto&) {
            r.requestedRoots.clear();
            for (int i = 0; i < 16; ++i) {
                r.requestedRoots.append(
                    folder(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0'))));
            }
        },
        "none");
    add(
        "17 roots",
        [folder](auto& r, auto&, auto&) {
            r.requestedRoots.clear();
            for (int i = 0; i < 17; ++i) {
                r.requestedRoots.append(
                    folder(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0'))));
            }
        },
        "invalidRequest");
    // A root must be absolute and free of control characters, DEL included.
    add(
        "relative root", [](auto& r, auto&, auto&) { r.requestedRoots = {QStringLiteral("tmp")}; },
        "invalidRequest");
    add(
        "line feed in root",
        [folder](auto& r, auto&, auto&) { r.requestedRoots = {folder("r00\n")}; },
        "invalidRequest");
    add(
        "DEL in root", [folder](auto& r, auto&, auto&) { r.requestedRoots = {folder("r00\x7f")}; },
        "invalidRequest");
    // A root that is missing, a regular file or a dangling link gives requestedRootUnavailable,
    // while a link to a real folder is accepted.
    add(
        "missing folder",
        [folder](auto& r, auto&, auto&) { r.requestedRoots = {folder("missing")}; },
        "requestedRootUnavailable");
    add(
        "regular file", [folder](auto& r, auto&, auto&) { r.requestedRoots = {folder("file")}; },
        "requestedRootUnavailable");
    add(
        "dangling link",
        [folder](auto& r, auto&, auto&) { r.requestedRoots = {folder("dangling")}; },
        "requestedRootUnavailable");
    add(
        "link to a folder",
        [folder](auto& r, auto&, auto&) { r.requestedRoots = {folder("link-to-r00")}; }, "none");
    // The first failing check ends the call.
    add(
        "device mismatch before missing folder",
        [folder](auto& r, QString& device, auto&) {
            device = QStringLiteral("device-2");
            r.requestedRoots = {folder("missing")};
        },
        "invalidRequest");
    // Roots are checked one at a time, so the first bad root decides which error comes out.
    add(
        "missing folder before control character",
        [folder](auto& r, auto&, auto&) {
            r.requestedRoots = {folder("missing"), folder("r00\n")};
        },
        "requestedRootUnavailable");
    add(
        "control character before missing folder",
        [folder](auto& r, auto&, auto&) {
            r.requestedRoots = {folder("r00\n"), folder("missing")};
        },
        "invalidRequest");
}

void TestEmergencyAuthoritySigner::approvalChecks()
{
    QFETCH(RequestChange, change);
    QFETCH(QString, expected);

    // Each row starts from a valid request with one real root, a matching device ID and a time
    // before expiry.
    EmergencyAuthorityRequest request = assistedRequest({m_base + QStringLiteral("/r00")});
    QString deviceID = QStringLiteral("device-1");
    QDateTime now = at("2026-01-02T03:04:05Z");
    change(request, deviceID, now);

    const auto store = std::make_shared<Store>();
    Signer signer(store);
    if (expected == QLatin1String("none")) {
        const auto receipt = signer.approvalReceipt(request, deviceID, now);
        QVERIFY(verifies(receipt, signer.registration()));
        QCOMPARE(store->writeCount(), 1);
    } else {
        // A refused request never reads the key: a failing store would show otherwise.
        store->setReadError(CredentialStoreError::protectedStorageUnavailable());
        QCOMPARE(signingErrorOf([&] { signer.approvalReceipt(request, deviceID, now); }), expected);
        // No key was created for a refused request.
        QCOMPARE(store->writeCount(), 0);
    }
}

void TestEmergencyAuthoritySigner::canonicalRootsResolveAndDeduplicate()
{
    const QString b = m_base;
    // Trailing slashes, ".", ".." and links resolve to the same three folders. Duplicates
    // collapse, and the result comes out in path order, not input order.
    QCOMPARE(Signer::canonicalRoots({b + "/r02", b + "/r01/", b + "/link-to-r00", b + "/r00",
                                     b + "/r01/../r02/.", b + "/./r01"}),
             (QList<QString>{b + "/r00", b + "/r01", b + "/r02"}));
    // "." and ".." fold by name before links are resolved: link-to-y/.. is the base, not x.
    QCOMPARE(Signer::canonicalRoots({b + "/link-to-y/.."}), QList<QString>{b});
    QCOMPARE(Signer::canonicalRoots({b + "/link-to-y"}), QList<QString>{b + "/x/y"});
    // "//" folds to "/", so the two roots count once.
    QCOMPARE(Signer::canonicalRoots({QStringLiteral("/"), QStringLiteral("//")}),
             QList<QString>{QStringLiteral("/")});
    // A lone surrogate names no folder that can be signed.
    QCOMPARE(signingErrorOf([&] { Signer::canonicalRoots({b + QChar(0xd800)}); }),
             QStringLiteral("invalidRequest"));
}

void TestEmergencyAuthoritySigner::randomFailurePassesUnchanged()
{
    const auto store = std::make_shared<Store>();
    // No UUID source is given, and the random source throws a SigningError carrying a status.
    Signer failing(store, {}, [](qsizetype) -> QByteArray {
        throw SigningError::randomGenerationFailed(-25300);
    });
    QCOMPARE(signingErrorOf([&] {
                 failing.approvalReceipt(assistedRequest(), QStringLiteral("device-1"),
                                         at("2026-01-02T03:04:05Z"));
             }),
             QStringLiteral("randomGenerationFailed(-25300)"));
    QVERIFY(store->contents().empty()); // the nonce comes before the key

    // The real generator returns the requested length, and two draws differ.
    QCOMPARE(Signer::secureRandomBytes(24).size(), 24);
    QVERIFY(Signer::secureRandomBytes(24) != Signer::secureRandomBytes(24));
}

void TestEmergencyAuthoritySigner::invocationKnownAnswer()
{
    // Keys are sorted at every level, and opaqueResult shows how integers, strings and 0.5 are
    // written.
    const QByteArray expectedBytes =
        R"({"authorityId":"authority_1","capabilityId":"process.kill",)"
        R"("completedAt":"2026-01-02T03:04:05.000Z","deviceId":"device-1","invocationId":"inv-1",)"
        R"("opaqueResult":{"killed":[412,413],"path":"/usr/bin/beacon","ratio":0.5},)"
        R"("outcome":"succeeded","type":"varrow.emergency-invocation-result.v1"})";
    const QString expectedSignature = QStringLiteral(
        "IVsVHgEqBSYF6A1dNBPY7m5_JqMcHowZ90WL227d94tpvRVWB7sMACXPNIwuJe4kSF7FINtK8o5fXCXN4177Cw");

    Signer signer = fixedSigner(storeWithRfcKey());
    const EmergencyInvocationReceipt receipt = signer.invocationReceipt(resultPayload());
    QCOMPARE(receipt.type, QStringLiteral("varrow.device-signed-envelope.v1"));
    QCOMPARE(receipt.algorithm, QStringLiteral("Ed25519"));
    QCOMPARE(receipt.keyID, rfcKeyID);
    // The receipt carries the payload exactly as given.
    QCOMPARE(receipt.payload, resultPayload());
    QCOMPARE(json::canonical(receipt.payload.toJson()), expectedBytes);
    QCOMPARE(receipt.signatureBase64URL, expectedSignature);
    QVERIFY(verifies(receipt, signer.registration()));
}

void TestEmergencyAuthoritySigner::invocationChecks_data()
{
    // Each row sets one string field of an otherwise valid result payload. "none" means signing
    // must succeed.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // The outcome must be succeeded, failed or cancelled, matched case-sensitively.
    QTest::newRow("succeeded") << "outcome"
                               << "succeeded"
                               << "none";
    QTest::newRow("failed") << "outcome"
                            << "failed"
                            << "none";
    QTest::newRow("cancelled") << "outcome"
                               << "cancelled"
                               << "none";
    QTest::newRow("expired") << "outcome"
                             << "expired"
                             << "invalidRequest";
    QTest::newRow("Succeeded") << "outcome"
                               << "Succeeded"
                               << "invalidRequest";
    // The type must be exactly the v1 result type.
    QTest::newRow("other type") << "type"
                                << "varrow.emergency-invocation-result.v2"
                                << "invalidRequest";
    // Each identifier must be non-empty.
    QTest::newRow("empty invocation") << "invocationID"
                                      << ""
                                      << "invalidRequest";
    QTest::newRow("empty authority") << "authorityID"
                                     << ""
                                     << "invalidRequest";
    QTest::newRow("empty device") << "deviceID"
                                  << ""
                                  << "invalidRequest";
    QTest::newRow("empty capability") << "capabilityID"
                                      << ""
                                      << "invalidRequest";
}

void TestEmergencyAuthoritySigner::invocationChecks()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    EmergencyInvocationResultPayload payload = resultPayload();
    // Picks the field the row names; any name not listed falls through to capabilityID.
    QString* target = field == QLatin1String("outcome")        ? &payload.outcome
                      : field == QLatin1String("type")         ? &payload.type
                      : field == QLatin1String("invocationID") ? &payload.invocationID
                      : field == QLatin1String("authorityID")  ? &payload.authorityID
                      : field == QLatin1String("deviceID")     ? &payload.deviceID
                                                               : &payload.capabilityID;
    *target = value;

    const auto store = std::make_shared<Store>();
    Signer signer(store);
    QCOMPARE(signingErrorOf([&] { signer.invocationReceipt(payload); }), expected);
    // A refused payload leaves no key behind, while a valid one creates the key once.
    QCOMPARE(store->writeCount(), expected == QLatin1String("none") ? 1 : 0);
}

void TestEmergencyAuthoritySigner::errorSentences()
{
    // Unlike the keychain store error, this sentence does not include the status.
    QCOMPARE(SigningError::randomGenerationFailed(-1).description(),
             QStringLiteral("Varrow could not create a secure emergency-access receipt."));
    QCOMPARE(SigningError::invalidPrivateKey().description(),
             QStringLiteral("Varrow could not use its emergency-access signing key."));
    QCOMPARE(SigningError::invalidRequest().description(),
             QStringLiteral("This emergency-access request is invalid or expired."));
    QCOMPARE(
        SigningError::requestedRootUnavailable().description(),
        QStringLiteral("Every requested access folder must already exist as a real directory."));
    // randomGenerationFailed compares by status as well as case, and two different cases differ.
    QVERIFY(SigningError::randomGenerationFailed(-1) == SigningError::randomGenerationFailed(-1));
    QVERIFY(
        !(SigningError::randomGenerationFailed(-1) == SigningError::randomGenerationFailed(-2)));
    QVERIFY(!(SigningError::invalidRequest() == SigningError::invalidPrivateKey()));
}

QTEST_GUILESS_MAIN(TestEmergencyAuthoritySigner)
#include "tst_emergencyauthoritysigner.moc"
