/*
 * Tests how KeychainCredentialStore caches values per credential key in front of a keychain
 * backing, using an in-memory fake that counts reads, upserts and removes and can be scripted to
 * throw a keychain status. Each test gets a fresh store and fake from init, seeds or inspects the
 * fake directly, calls the store, and then checks both the values returned and how many backing
 * reads happened. Together the tests pin down when the store answers from its cache without asking
 * the backing, and when a failure leaves the cache untouched. One test instead builds the store
 * with its default backing and checks that a missing keychain service is reported on every call.
 */
#include "core/credentials/KeychainCredentialStore.h"
#include "platform/KeychainStatus.h"

#include "support/CredentialStoreErrors.h"

#include <QHash>
#include <QMutex>
#include <QtTest>

#include <thread>
#include <vector>

using namespace varrow;

namespace {

// The service name handed to every store here; the fake's helper accessors assume items live under
// it.
const QString service = QStringLiteral("com.brimfold.varrow.desktop");

// A keychain in memory that counts its calls and refuses with a scripted status.
class FakeKeychain final : public KeychainItemBacking {
public:
    // Reads are counted per account only, so readsOf ignores which service was asked.
    std::optional<QByteArray> read(const QString& account, const QString& itemService) override
    {
        QMutexLocker locker(&mutex);
        ++reads[account];
        // The counter goes up before the scripted failure, so a failed read still counts;
        // failedReadCachesNothing expects 2 reads for one failure plus one success.
        failIfScripted(readStatus);
        return items.contains({itemService, account})
                   ? std::optional(items.value({itemService, account}))
                   : std::nullopt;
    }
    void upsert(const QByteArray& data, const QString& account, const QString& itemService) override
    {
        QMutexLocker locker(&mutex);
        ++upserts;
        failIfScripted(upsertStatus);
        // The scripted throw comes first, so a failed upsert leaves the stored item as it was,
        // which volatileRotation relies on.
        items.insert({itemService, account}, data);
    }
    void remove(const QString& account, const QString& itemService) override
    {
        QMutexLocker locker(&mutex);
        ++removes;
        failIfScripted(removeStatus);
        items.remove({itemService, account});
    }

    // Looks an item up as the store would name it: this file's service plus rawValue(key) as the
    // account.
    std::optional<QByteArray> item(CredentialKey key)
    {
        QMutexLocker locker(&mutex);
        const std::pair<QString, QString> id{service, rawValue(key)};
        return items.contains(id) ? std::optional(items.value(id)) : std::nullopt;
    }
    void setItem(CredentialKey key, const QByteArray& data)
    {
        QMutexLocker locker(&mutex);
        items.insert({service, rawValue(key)}, data);
    }
    int readsOf(CredentialKey key)
    {
        QMutexLocker locker(&mutex);
        return reads.value(rawValue(key));
    }

    // Every accessor and override takes this lock, so the fake can be called from the threads in
    // concurrentReadsAskTheKeychainOnce.
    QMutex mutex;
    QHash<std::pair<QString, QString>, QByteArray> items;
    QHash<QString, int> reads;
    int upserts = 0;
    int removes = 0;
    // A zero status means success; any other value makes the matching call throw
    // CredentialStoreError::keychain with it.
    qint32 readStatus = 0;
    qint32 upsertStatus = 0;
    qint32 removeStatus = 0;

private:
    static void failIfScripted(qint32 status)
    {
        if (status != 0) {
            throw CredentialStoreError::keychain(status);
        }
    }
};

} // namespace

class TestKeychainCredentialStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void secondReadIsServedFromCache();
    void absentKeyIsCachedAsMissing();
    void writeStoresUtf8AndCaches();
    void invalidUtf8IsNeverCached_data();
    void invalidUtf8IsNeverCached();
    void failedReadCachesNothing();
    void volatileRotation_data();
    void volatileRotation();
    void deleteCachesMissingEvenOnFailure();
    void deleteOfAbsentKeySucceeds();
    void concurrentReadsAskTheKeychainOnce();
    void noSecretServiceIsNotAvailable();

private:
    std::shared_ptr<FakeKeychain> m_keychain;
    std::unique_ptr<KeychainCredentialStore> m_store;
};

// Qt Test runs this before each test function, so cache contents and counters never carry over
// between tests or data rows.
void TestKeychainCredentialStore::init()
{
    m_keychain = std::make_shared<FakeKeychain>();
    m_store = std::make_unique<KeychainCredentialStore>(service, m_keychain);
}

void TestKeychainCredentialStore::secondReadIsServedFromCache()
{
    m_keychain->setItem(CredentialKey::deviceCredential, "credential");
    QCOMPARE(m_store->read(CredentialKey::deviceCredential), QStringLiteral("credential"));
    // Changing the backing after the first read must not be seen, proving the second read is
    // served from the cache.
    m_keychain->setItem(CredentialKey::deviceCredential, "changed elsewhere");
    QCOMPARE(m_store->read(CredentialKey::deviceCredential), QStringLiteral("credential"));
    QCOMPARE(m_keychain->readsOf(CredentialKey::deviceCredential), 1);
    // Other keys are asked for separately.
    QCOMPARE(m_store->read(CredentialKey::deviceSession), std::nullopt);
    QCOMPARE(m_keychain->readsOf(CredentialKey::deviceSession), 1);
}

void TestKeychainCredentialStore::absentKeyIsCachedAsMissing()
{
    // A miss is cached as well: an item added later stays invisible, and only one backing read
    // happens.
    QCOMPARE(m_store->read(CredentialKey::oauthState), std::nullopt);
    m_keychain->setItem(CredentialKey::oauthState, "added by another process");
    QCOMPARE(m_store->read(CredentialKey::oauthState), std::nullopt);
    QCOMPARE(m_keychain->readsOf(CredentialKey::oauthState), 1);
}

void TestKeychainCredentialStore::writeStoresUtf8AndCaches()
{
    const QString value = QStringLiteral("t\u00f6ken \u2026 \U0001F511");
    m_store->write(value, CredentialKey::marquenAccessToken);
    QCOMPARE(m_keychain->item(CredentialKey::marquenAccessToken), std::optional(value.toUtf8()));
    // The fake holds exactly one item at this point, so its first key is the one just written, and
    // its service must match the store's.
    QCOMPARE(m_keychain->items.keys().first().first, service);
    QCOMPARE(m_store->read(CredentialKey::marquenAccessToken), value);
    // The write filled the cache, so reading back needs no backing read at all.
    QCOMPARE(m_keychain->readsOf(CredentialKey::marquenAccessToken), 0);
}

void TestKeychainCredentialStore::invalidUtf8IsNeverCached_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Each row's bytes are not valid UTF-8, and decoding them must fail with the same error.
    QTest::newRow("lone continuation byte") << QByteArray("ab\x80");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf");
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80");
    QTest::newRow("truncated sequence") << QByteArray("token\xe2\x80");
    QTest::newRow("0xff") << QByteArray("\xff");
}

void TestKeychainCredentialStore::invalidUtf8IsNeverCached()
{
    QFETCH(QByteArray, bytes);
    m_keychain->setItem(CredentialKey::emergencyAuthorityPrivateKey, bytes);
    // Two attempts, with the read count equal to the attempt number each time, show that a decode
    // failure is neither cached as a value nor as missing.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QCOMPARE(test::credentialErrorOf(
                     [&] { m_store->read(CredentialKey::emergencyAuthorityPrivateKey); }),
                 QStringLiteral("invalidUTF8"));
        QCOMPARE(m_keychain->readsOf(CredentialKey::emergencyAuthorityPrivateKey), attempt);
    }
    // Once the item is repaired, it reads.
    m_keychain->setItem(CredentialKey::emergencyAuthorityPrivateKey, "\xef\xbb\xbfkey");
    // Once the bytes are valid they decode: the leading three bytes come back as U+FEFF rather
    // than being stripped.
    QCOMPARE(m_store->read(CredentialKey::emergencyAuthorityPrivateKey),
             QStringLiteral("\ufeffkey"));
}

void TestKeychainCredentialStore::failedReadCachesNothing()
{
    m_keychain->setItem(CredentialKey::marquenRefreshToken, "refresh");
    // A scripted read failure must reach the caller as a keychain error carrying that status and
    // leave nothing in the cache, so the next read asks the backing again.
    m_keychain->readStatus = keychainStatus::interactionNotAllowed;
    QCOMPARE(test::credentialErrorOf([&] { m_store->read(CredentialKey::marquenRefreshToken); }),
             QStringLiteral("keychain(-25308)"));
    m_keychain->readStatus = 0;
    QCOMPARE(m_store->read(CredentialKey::marquenRefreshToken), QStringLiteral("refresh"));
    QCOMPARE(m_keychain->readsOf(CredentialKey::marquenRefreshToken), 2);
}

void TestKeychainCredentialStore::volatileRotation_data()
{
    // Each row picks a key, the status a failed upsert throws, what the store did with the key
    // first, and whether the store should keep the new value in memory and report no error.
    QTest::addColumn<CredentialKey>("key");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("before"); // what this process did with the key first
    QTest::addColumn<bool>("retained");

    const int interaction = keychainStatus::interactionNotAllowed;
    const int auth = keychainStatus::authFailed;
    // For the access token and device session, only interactionNotAllowed and authFailed are
    // absorbed; notAvailable and any other status are rethrown.
    QTest::newRow("access token, -25308")
        << CredentialKey::marquenAccessToken << interaction << "nothing" << true;
    QTest::newRow("access token, -25293")
        << CredentialKey::marquenAccessToken << auth << "nothing" << true;
    QTest::newRow("device session, -25308")
        << CredentialKey::deviceSession << interaction << "nothing" << true;
    QTest::newRow("device session, -25293 after a read found none")
        << CredentialKey::deviceSession << auth << "read none" << true;
    QTest::newRow("access token, -25291")
        << CredentialKey::marquenAccessToken << int(keychainStatus::notAvailable) << "nothing"
        << false;
    QTest::newRow("access token, other status")
        << CredentialKey::marquenAccessToken << -34 << "nothing" << false;
    // The refresh token is kept in memory only when the store already holds a value for it, from a
    // read or a write; a cached miss, a delete or an unknown state makes the failure surface.
    QTest::newRow("refresh token known from a read")
        << CredentialKey::marquenRefreshToken << auth << "read value" << true;
    QTest::newRow("refresh token known from a write")
        << CredentialKey::marquenRefreshToken << interaction << "wrote value" << true;
    QTest::newRow("refresh token after a read found none")
        << CredentialKey::marquenRefreshToken << auth << "read none" << false;
    QTest::newRow("refresh token after a delete")
        << CredentialKey::marquenRefreshToken << interaction << "deleted" << false;
    QTest::newRow("refresh token not yet known")
        << CredentialKey::marquenRefreshToken << interaction << "nothing" << false;
    // Keys outside those two groups always surface the failure, whatever happened before.
    QTest::newRow("device credential")
        << CredentialKey::deviceCredential << interaction << "read value" << false;
    QTest::newRow("oauth state") << CredentialKey::oauthState << auth << "read value" << false;
    QTest::newRow("oauth verifier")
        << CredentialKey::oauthVerifier << interaction << "nothing" << false;
    QTest::newRow("emergency authority key")
        << CredentialKey::emergencyAuthorityPrivateKey << interaction << "wrote value" << false;
}

void TestKeychainCredentialStore::volatileRotation()
{
    QFETCH(CredentialKey, key);
    QFETCH(int, status);
    QFETCH(QString, before);
    QFETCH(bool, retained);

    // Holds the value the store should still report after a rethrown failure; it stays empty for
    // the read-none and deleted cases.
    std::optional<QString> known;
    if (before == "read value") {
        m_keychain->setItem(key, "old");
        known = m_store->read(key);
    } else if (before == "read none") {
        QCOMPARE(m_store->read(key), std::nullopt);
    } else if (before == "wrote value") {
        m_store->write(QStringLiteral("old"), key);
        known = QStringLiteral("old");
    } else if (before == "deleted") {
        m_keychain->setItem(key, "old");
        m_store->remove(key);
    } else {
        m_keychain->setItem(key, "old");
    }
    const auto stored = m_keychain->item(key);
    // Snapshot taken after the setup step so the checks below count only reads caused by the write
    // and later calls.
    const int readsBefore = m_keychain->readsOf(key);

    m_keychain->upsertStatus = status;
    // credentialErrorOf yields the text "none" when the write throws nothing.
    const QString outcome = test::credentialErrorOf([&] { m_store->write("new", key); });
    QCOMPARE(outcome,
             retained ? QStringLiteral("none") : QStringLiteral("keychain(%1)").arg(status));
    // The keychain keeps what it had either way.
    QCOMPARE(m_keychain->item(key), stored);

    m_keychain->upsertStatus = 0;
    if (retained) {
        // The new value lives in this process only; a new process reads the keychain's.
        QCOMPARE(m_store->read(key), QStringLiteral("new"));
        QCOMPARE(m_keychain->readsOf(key), readsBefore);
        // A second store sharing the same fake stands in for a new process; it has an empty cache,
        // so it sees only what the keychain kept.
        KeychainCredentialStore nextProcess(service, m_keychain);
        QCOMPARE(nextProcess.read(key),
                 stored ? std::optional(QString::fromUtf8(*stored)) : std::nullopt);
    } else if (before == "nothing") {
        // The cache is left as it was: still unknown, so the keychain is asked.
        QCOMPARE(m_store->read(key), QStringLiteral("old"));
        // With nothing cached before the failed write, the cache stays unknown and this read
        // reaches the backing, returning the seeded "old".
        QCOMPARE(m_keychain->readsOf(key), readsBefore + 1);
    } else {
        QCOMPARE(m_store->read(key), known);
        // Rethrowing also leaves an existing cache entry alone, so the earlier value or miss comes
        // back with no new read.
        QCOMPARE(m_keychain->readsOf(key), readsBefore);
    }
}

void TestKeychainCredentialStore::deleteCachesMissingEvenOnFailure()
{
    m_keychain->setItem(CredentialKey::deviceSession, "session");
    QCOMPARE(m_store->read(CredentialKey::deviceSession), QStringLiteral("session"));
    m_keychain->removeStatus = keychainStatus::interactionNotAllowed;
    QCOMPARE(test::credentialErrorOf([&] { m_store->remove(CredentialKey::deviceSession); }),
             QStringLiteral("keychain(-25308)"));
    // The failed remove left the item in the fake, yet the store now reports it absent.
    QVERIFY(m_keychain->item(CredentialKey::deviceSession));
    // Absent from now on in this process, without asking the keychain.
    QCOMPARE(m_store->read(CredentialKey::deviceSession), std::nullopt);
    QCOMPARE(m_keychain->readsOf(CredentialKey::deviceSession), 1);

    // A key never read before is cached as missing as well.
    m_keychain->setItem(CredentialKey::oauthVerifier, "verifier");
    QCOMPARE(test::credentialErrorOf([&] { m_store->remove(CredentialKey::oauthVerifier); }),
             QStringLiteral("keychain(-25308)"));
    QCOMPARE(m_store->read(CredentialKey::oauthVerifier), std::nullopt);
    // Zero reads: the failed remove alone put the key into the cache as missing.
    QCOMPARE(m_keychain->readsOf(CredentialKey::oauthVerifier), 0);
}

void TestKeychainCredentialStore::deleteOfAbsentKeySucceeds()
{
    m_store->remove(CredentialKey::deviceCredential);
    // The store calls the backing even for a key it never saw; the fake's remove of a missing item
    // is a no-op.
    QCOMPARE(m_keychain->removes, 1);
    QCOMPARE(m_store->read(CredentialKey::deviceCredential), std::nullopt);
    QCOMPARE(m_keychain->readsOf(CredentialKey::deviceCredential), 0);
    // A successful delete is cached too.
    m_store->write("written", CredentialKey::deviceCredential);
    // Removing after a write replaces the cached value with a miss and deletes the stored item.
    m_store->remove(CredentialKey::deviceCredential);
    QCOMPARE(m_store->read(CredentialKey::deviceCredential), std::nullopt);
    QCOMPARE(m_keychain->item(CredentialKey::deviceCredential), std::nullopt);
}

void TestKeychainCredentialStore::concurrentReadsAskTheKeychainOnce()
{
    m_keychain->setItem(CredentialKey::marquenAccessToken, "token");
    std::vector<std::thread> threads;
    // 16 threads each read 50 times, so all 800 reads must return the token.
    std::atomic<int> correct = 0;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                if (m_store->read(CredentialKey::marquenAccessToken) == QStringLiteral("token")) {
                    ++correct;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    QCOMPARE(correct.load(), 16 * 50);
    // Exactly one backing read across all threads means concurrent misses on one key are resolved
    // by a single keychain call.
    QCOMPARE(m_keychain->readsOf(CredentialKey::marquenAccessToken), 1);
}

void TestKeychainCredentialStore::noSecretServiceIsNotAvailable()
{
    // The production keychain, with no session bus (as every plain test runs).
    KeychainCredentialStore store(service);
    // Repeating the read shows the notAvailable failure is not cached; the write then fails with
    // the same status.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QCOMPARE(test::credentialErrorOf([&] { store.read(CredentialKey::deviceCredential); }),
                 QStringLiteral("keychain(-25291)"));
    }
    QCOMPARE(test::credentialErrorOf([&] { store.write("x", CredentialKey::deviceCredential); }),
             QStringLiteral("keychain(-25291)"));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestKeychainCredentialStore)
#include "tst_keychaincredentialstore.moc"
