/*
 * Exercises the one-time migration of credentials from a legacy store into
 * ProtectedFileCredentialStore. A fixture hands out stores over one vault folder, optionally
 * backed by a FakeLegacyCredentialStore whose values and injected failure the test sets. The
 * store's first operation runs the migration and writes generation 1. Each test then checks the
 * envelope's generation and outcome, the snapshot the fixture opens, and which legacy keys were
 * read. The recovery tests keep one order of calls: a migration that finds the legacy store
 * unavailable, then bindUnavailableLegacyDeviceID, then completeUnavailableLegacyRecovery, with
 * vaultErrorOf turning each thrown error into its name or "none".
 */
#include "core/credentials/ProtectedFileCredentialStore.h"
#include "platform/KeychainStatus.h"

#include "support/CredentialVaultFixture.h"

#include <QFile>
#include <QtTest>

using namespace varrow;
using test::CredentialVaultFixture;
using test::FakeLegacyCredentialStore;
using test::vaultErrorOf;
using Store = ProtectedFileCredentialStore;
using Outcome = Store::LegacyMigration::Outcome;
using Credentials = std::map<QString, QString>;
using OptionalText = std::optional<QString>;

// Registered so that QTest::addColumn and QFETCH can carry these types through the data tables.
Q_DECLARE_METATYPE(Credentials)
Q_DECLARE_METATYPE(QList<CredentialKey>)
Q_DECLARE_METATYPE(OptionalText)

namespace {

// The removals the recovery tests hand to completeUnavailableLegacyRecovery; completeRules expects
// the vault afterwards to keep the access token written before it.
const QList<CredentialMutation> retirement = {
    CredentialMutation::remove(CredentialKey::deviceCredential),
    CredentialMutation::remove(CredentialKey::deviceSession),
    CredentialMutation::remove(CredentialKey::emergencyAuthorityPrivateKey),
};

// A vault whose migration found the legacy store unavailable.
std::shared_ptr<Store> unavailableVault(const CredentialVaultFixture& fixture)
{
    // The legacy store refuses its very first read: marquenAccessToken comes first in the
    // migration's reads (see readsUntilRefusal), so nothing is in hand before the refusal and the
    // outcome is legacy_unavailable.
    auto legacy = std::make_shared<FakeLegacyCredentialStore>();
    legacy->failAt(CredentialKey::marquenAccessToken,
                   CredentialStoreError::keychain(keychainStatus::interactionNotAllowed));
    auto store = fixture.store(legacy);
    // Read only for its side effect: the first operation runs the migration and writes generation
    // 1, so callers start from a pending recovery with nothing bound.
    store->read(CredentialKey::oauthState);
    return store;
}

// Shorthand for the state expected while a recovery is pending, with or without a bound device
// identifier.
std::optional<UnavailableLegacyRecoveryState> pending(std::optional<QString> deviceID)
{
    return UnavailableLegacyRecoveryState::pending(std::move(deviceID));
}

} // namespace

class TestLegacyMigration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void migrationOutcomes_data();
    void migrationOutcomes();
    void otherLegacyErrorsAreRetried_data();
    void otherLegacyErrorsAreRetried();
    void migrationRunsOnceAndAgainAfterALostVault();
    void unavailableLegacyAllowsOnlyRecoveryKeys();
    void bindRules();
    void bindIdentifierLimits_data();
    void bindIdentifierLimits();
    void bindRefusesAVaultWithCredentials();
    void completeRules();
    void completeIsAllOrNothing();
};

void TestLegacyMigration::migrationOutcomes_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<Credentials>("legacy");
    QTest::addColumn<int>("failingStatus"); // at marquenRefreshToken; 0 for none
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<Credentials>("imported");
    QTest::addColumn<QList<CredentialKey>>("reads");

    // The keys a migration that runs to the end reads, in order;
    // migrationRunsOnceAndAgainAfterALostVault counts four of them.
    const QList<CredentialKey> allReads(legacyImportKeys.begin(), legacyImportKeys.end());
    // Seven values, three of which (the session, OAuth state and verifier) the import rows expect
    // to stay behind in the legacy store.
    const Credentials everything = {
        {QStringLiteral("marquenAccessToken"), QStringLiteral("access")},
        {QStringLiteral("marquenRefreshToken"), QStringLiteral("refresh")},
        {QStringLiteral("deviceCredential"), QStringLiteral("device")},
        {QStringLiteral("deviceSession"), QStringLiteral("session")},
        {QStringLiteral("oauthState"), QStringLiteral("state")},
        {QStringLiteral("oauthVerifier"), QStringLiteral("verifier")},
        {QStringLiteral("emergencyAuthorityPrivateKey"), QStringLiteral("key")},
    };

    // With no legacy store configured nothing is read, and the outcome is the same as for an empty
    // legacy store.
    QTest::newRow("no legacy store") << false << Credentials{} << 0 << "no_legacy_credentials"
                                     << Credentials{} << QList<CredentialKey>{};
    // A configured but empty store is still read key by key to the end and gives the same outcome
    // as no store at all.
    QTest::newRow("legacy store holds nothing")
        << true << Credentials{} << 0 << "no_legacy_credentials" << Credentials{} << allReads;
    QTest::newRow("only the import keys")
        << true << everything << 0 << "imported"
        << Credentials{
               {QStringLiteral("marquenAccessToken"), QStringLiteral("access")},
               {QStringLiteral("marquenRefreshToken"), QStringLiteral("refresh")},
               {QStringLiteral("deviceCredential"), QStringLiteral("device")},
               {QStringLiteral("emergencyAuthorityPrivateKey"), QStringLiteral("key")},
           }
        << allReads;
    // deviceSession is not an import key, so the vault gets only the refresh token; one imported
    // key is enough for the imported outcome.
    QTest::newRow("refresh token and session")
        << true
        << Credentials{{QStringLiteral("marquenRefreshToken"), QStringLiteral("refresh")},
                       {QStringLiteral("deviceSession"), QStringLiteral("session")}}
        << 0 << "imported"
        << Credentials{{QStringLiteral("marquenRefreshToken"), QStringLiteral("refresh")}}
        << allReads;

    // The access token is read first and the refusal comes at the refresh token, so the reads stop
    // after two.
    const QList<CredentialKey> readsUntilRefusal = {CredentialKey::marquenAccessToken,
                                                    CredentialKey::marquenRefreshToken};
    // These three statuses count as an unavailable legacy store: the access token already read is
    // dropped, nothing is imported and the migration still completes. Any other status is thrown
    // and retried instead (see otherLegacyErrorsAreRetried).
    for (const qint32 status : {keychainStatus::interactionNotAllowed, keychainStatus::authFailed,
                                keychainStatus::notAvailable}) {
        // %d puts the numeric status in the row name so the three rows stay distinct.
        QTest::addRow("unavailable %d drops what was read", status)
            << true << everything << int(status) << "legacy_unavailable" << Credentials{}
            << readsUntilRefusal;
    }
}

void TestLegacyMigration::migrationOutcomes()
{
    QFETCH(bool, configured);
    QFETCH(Credentials, legacy);
    QFETCH(int, failingStatus);
    QFETCH(QString, outcome);
    QFETCH(Credentials, imported);
    QFETCH(QList<CredentialKey>, reads);

    const CredentialVaultFixture fixture;
    const auto fake = std::make_shared<FakeLegacyCredentialStore>();
    // The data names keys by their raw names; the optional from fromRawValue is dereferenced
    // without a check, so every name in the table must be a real key.
    for (const auto& [key, value] : legacy) {
        fake->values[*fromRawValue<CredentialKey>(key)] = value;
    }
    if (failingStatus != 0) {
        fake->failAt(CredentialKey::marquenRefreshToken,
                     CredentialStoreError::keychain(failingStatus));
    }
    // A null legacy store stands for a platform with none configured.
    const auto store = fixture.store(configured ? fake : nullptr);

    // oauthState is never imported, so this read returns nothing in every row; it is there to
    // trigger the migration.
    QCOMPARE(store->read(CredentialKey::oauthState), std::nullopt);

    // Whatever the outcome, the migration's write is the vault's first, and the outcome is
    // recorded both in the envelope and, below, inside the sealed snapshot.
    QCOMPARE(fixture.envelope().generation, quint64(1));
    QCOMPARE(fixture.envelope().migrationOutcome, outcome);
    const Store::Snapshot snapshot = fixture.snapshot();
    QCOMPARE(snapshot.credentials, imported);
    QCOMPARE(rawValue(snapshot.legacyMigration->outcome), outcome);
    QCOMPARE(snapshot.legacyMigration->completedAt, QStringLiteral("2026-01-02T03:04:05.678Z"));
    // A migration, even an unavailable one, binds nothing; binding is a later, separate call.
    QVERIFY(!snapshot.legacyRecoveryBound);
    QVERIFY(!snapshot.legacyRecoveryDeviceID);
    QCOMPARE(fake->reads, reads);
    QCOMPARE(fake->changes, 0); // the legacy items are left as they are
}

// Failures that do not mean the legacy store is unavailable: each is thrown, leaves no vault file,
// and is retried by the next operation.
void TestLegacyMigration::otherLegacyErrorsAreRetried_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");
    QTest::newRow("other keychain status") << "keychain"
                                           << "keychain(-50)";
    QTest::newRow("invalid UTF-8") << "utf8"
                                   << "invalidUTF8";
    QTest::newRow("value over the limit") << "large"
                                          << "credentialTooLarge";
}

void TestLegacyMigration::otherLegacyErrorsAreRetried()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);
    const CredentialVaultFixture fixture;
    const auto legacy = std::make_shared<FakeLegacyCredentialStore>();
    legacy->values[CredentialKey::marquenAccessToken] = QStringLiteral("access");
    legacy->values[CredentialKey::deviceCredential] = QStringLiteral("device");
    // The keychain and UTF-8 failures are injected at deviceCredential, after the access token was
    // read, so a read value is already in hand when the migration fails.
    if (failure == QLatin1String("keychain")) {
        legacy->failAt(CredentialKey::deviceCredential,
                       CredentialStoreError::keychain(keychainStatus::param));
    } else if (failure == QLatin1String("utf8")) {
        legacy->failAt(CredentialKey::deviceCredential, CredentialStoreError::invalidUTF8());
    } else {
        // 65537 one-byte characters, one byte over the value limit, so the migration fails with
        // credentialTooLarge.
        legacy->values[CredentialKey::deviceCredential] = QString(65537, QLatin1Char('d'));
    }
    const auto store = fixture.store(legacy);

    // The migration's error surfaces from whichever operation triggered it, and no snapshot file
    // is left behind.
    QCOMPARE(vaultErrorOf([&] { store->read(CredentialKey::marquenAccessToken); }), error);
    QVERIFY(!QFile::exists(fixture.snapshotPath()));
    // An empty apply touches nothing at all (see emptyApplyTouchesNothing), so it does not start
    // the migration and cannot fail with it.
    QCOMPARE(vaultErrorOf([&] { store->apply({}); }), QStringLiteral("none"));
    // A write retries the migration and fails the same way; the value it carries is not written
    // either.
    QCOMPARE(vaultErrorOf([&] { store->write(QStringLiteral("s"), CredentialKey::oauthState); }),
             error);
    QVERIFY(!QFile::exists(fixture.snapshotPath()));

    // Once the legacy store reads, the next operation migrates as if nothing had happened.
    legacy->failAt(std::nullopt);
    // 65536 one-byte characters is exactly the limit, so this time the large value is imported.
    legacy->values[CredentialKey::deviceCredential] = QString(65536, QLatin1Char('d'));
    QCOMPARE(store->read(CredentialKey::marquenAccessToken), QStringLiteral("access"));
    QCOMPARE(store->read(CredentialKey::deviceCredential), QString(65536, QLatin1Char('d')));
    // The failed attempts wrote nothing, so the successful migration is still generation 1.
    QCOMPARE(fixture.envelope().generation, quint64(1));
    QCOMPARE(fixture.envelope().migrationOutcome, QStringLiteral("imported"));
}

void TestLegacyMigration::migrationRunsOnceAndAgainAfterALostVault()
{
    const CredentialVaultFixture fixture;
    const auto legacy = std::make_shared<FakeLegacyCredentialStore>();
    legacy->values[CredentialKey::deviceCredential] = QStringLiteral("legacy");
    const auto store = fixture.store(legacy);
    // The migration imports the legacy value; the write then makes generation 2 with the vault's
    // own value.
    QCOMPARE(store->read(CredentialKey::deviceCredential), QStringLiteral("legacy"));
    store->write(QStringLiteral("vault"), CredentialKey::deviceCredential);

    // A new store over the same folder reads the vault, not the legacy store: the empty reads list
    // shows the migration is recorded in the vault and is not run again, even though the keychain
    // value changed.
    legacy->reads.clear();
    legacy->values[CredentialKey::deviceCredential] = QStringLiteral("changed in the keychain");
    QCOMPARE(fixture.store(legacy)->read(CredentialKey::deviceCredential), QStringLiteral("vault"));
    QVERIFY(legacy->reads.isEmpty());
    QCOMPARE(fixture.envelope().migrationOutcome, QStringLiteral("imported"));

    // Deleting the snapshot loses the vault, so the next operation, even on the older instance,
    // migrates again: it reads the four import keys, takes the keychain's current value and
    // restarts at generation 1.
    QVERIFY(QFile::remove(fixture.snapshotPath()));
    QCOMPARE(store->read(CredentialKey::deviceCredential),
             QStringLiteral("changed in the keychain"));
    QCOMPARE(fixture.envelope().generation, quint64(1));
    QCOMPARE(legacy->reads.size(), 4);
}

void TestLegacyMigration::unavailableLegacyAllowsOnlyRecoveryKeys()
{
    const CredentialVaultFixture fixture;
    const auto store = unavailableVault(fixture);
    QCOMPARE(fixture.envelope().migrationOutcome, QStringLiteral("legacy_unavailable"));

    // Every key is tried. The recovery keys can be read and written, and every other key fails
    // with legacyCredentialsUnavailable and writes nothing.
    for (const CredentialKey key : allCases<CredentialKey>()) {
        const QString expected = recoveryCredentialKeys().contains(key)
                                     ? QStringLiteral("none")
                                     : QStringLiteral("legacyCredentialsUnavailable");
        QCOMPARE(vaultErrorOf([&] { store->read(key); }), expected);
        QCOMPARE(vaultErrorOf([&] { store->write(QStringLiteral("v"), key); }), expected);
    }
    // Four recovery keys written; nothing else changed.
    QCOMPARE(fixture.envelope().generation, quint64(5));

    // A batch is refused whole if any entry touches a key outside the recovery set, even a
    // removal: the verifier keeps the value written above and the generation stays 5.
    QCOMPARE(vaultErrorOf([&] {
                 store->apply({
                     CredentialMutation::write(CredentialKey::oauthVerifier, QStringLiteral("new")),
                     CredentialMutation::remove(CredentialKey::deviceSession),
                 });
             }),
             QStringLiteral("legacyCredentialsUnavailable"));
    // A removal of a non-recovery key is refused as well, though the key holds nothing.
    QCOMPARE(vaultErrorOf([&] { store->remove(CredentialKey::deviceSession); }),
             QStringLiteral("legacyCredentialsUnavailable"));
    QCOMPARE(store->read(CredentialKey::oauthVerifier), QStringLiteral("v"));
    QCOMPARE(fixture.envelope().generation, quint64(5));
    // Reads and writes of recovery keys leave the recovery pending with nothing bound.
    QCOMPARE(store->unavailableLegacyRecoveryState(), pending(std::nullopt));
}

void TestLegacyMigration::bindRules()
{
    {
        // Nothing pending: bind does nothing at all.
        const CredentialVaultFixture fixture;
        const auto store = fixture.store();
        store->write(QStringLiteral("device"), CredentialKey::deviceCredential);
        // Even an empty identifier, which is refused while a recovery is pending, is ignored here;
        // generation 2 is the migration plus the write.
        store->bindUnavailableLegacyDeviceID(QStringLiteral("device-1"));
        store->bindUnavailableLegacyDeviceID(QString());
        QCOMPARE(fixture.envelope().generation, quint64(2));
        QCOMPARE(store->unavailableLegacyRecoveryState(), std::nullopt);
    }
    {
        const CredentialVaultFixture fixture;
        const auto store = unavailableVault(fixture);
        QCOMPARE(store->unavailableLegacyRecoveryState(), pending(std::nullopt));

        // Binding writes a new generation and records the identifier in the pending state.
        store->bindUnavailableLegacyDeviceID(QStringLiteral("device-1"));
        QCOMPARE(fixture.envelope().generation, quint64(2));
        QCOMPARE(store->unavailableLegacyRecoveryState(), pending(QStringLiteral("device-1")));
        store->bindUnavailableLegacyDeviceID(QStringLiteral("device-1")); // again: a new write
        QCOMPARE(fixture.envelope().generation, quint64(3));
        // Once bound, a different identifier or none at all is refused and writes nothing: the
        // state and generation 3 are unchanged and the snapshot keeps the first binding.
        QCOMPARE(
            vaultErrorOf([&] { store->bindUnavailableLegacyDeviceID(QStringLiteral("device-2")); }),
            QStringLiteral("protectedStorageInvalid"));
        QCOMPARE(vaultErrorOf([&] { store->bindUnavailableLegacyDeviceID(std::nullopt); }),
                 QStringLiteral("protectedStorageInvalid"));
        QCOMPARE(store->unavailableLegacyRecoveryState(), pending(QStringLiteral("device-1")));
        QCOMPARE(fixture.envelope().generation, quint64(3));
        const Store::Snapshot snapshot = fixture.snapshot();
        QVERIFY(snapshot.legacyRecoveryBound);
        QCOMPARE(snapshot.legacyRecoveryDeviceID, QStringLiteral("device-1"));
    }
    {
        const CredentialVaultFixture fixture;
        const auto store = unavailableVault(fixture);
        // Binding without an identifier is still a binding. Repeating it writes again (generation
        // 3), the snapshot is marked bound while the pending state shows no identifier, and a
        // later identifier is refused.
        store->bindUnavailableLegacyDeviceID(std::nullopt);
        store->bindUnavailableLegacyDeviceID(std::nullopt);
        QCOMPARE(fixture.envelope().generation, quint64(3));
        QVERIFY(fixture.snapshot().legacyRecoveryBound);
        QCOMPARE(store->unavailableLegacyRecoveryState(), pending(std::nullopt));
        QCOMPARE(
            vaultErrorOf([&] { store->bindUnavailableLegacyDeviceID(QStringLiteral("device-1")); }),
            QStringLiteral("protectedStorageInvalid"));
    }
}

// The identifier limit counts UTF-8 bytes: 256 is accepted and 257 refused. An empty identifier is
// refused, while an absent one is a valid binding.
void TestLegacyMigration::bindIdentifierLimits_data()
{
    QTest::addColumn<OptionalText>("deviceID");
    QTest::addColumn<QString>("error");
    QTest::newRow("absent") << std::optional<QString>() << "none";
    QTest::newRow("empty") << std::optional<QString>(QString()) << "protectedStorageInvalid";
    QTest::newRow("256 bytes") << std::optional(QString(256, QLatin1Char('d'))) << "none";
    QTest::newRow("257 bytes") << std::optional(QString(257, QLatin1Char('d')))
                               << "protectedStorageInvalid";
    // 128 two-byte characters are exactly 256 bytes; 86 three-byte characters are 258, over the
    // limit, where 85 would be 255.
    QTest::newRow("128 two-byte characters")
        << std::optional(QStringLiteral("\u00e9").repeated(128)) << "none";
    QTest::newRow("86 three-byte characters")
        << std::optional(QStringLiteral("\u20ac").repeated(86)) << "protectedStorageInvalid";
}

void TestLegacyMigration::bindIdentifierLimits()
{
    QFETCH(OptionalText, deviceID);
    QFETCH(QString, error);
    const CredentialVaultFixture fixture;
    const auto store = unavailableVault(fixture);
    QCOMPARE(vaultErrorOf([&] { store->bindUnavailableLegacyDeviceID(deviceID); }), error);
    // A successful binding shows its identifier in the pending state. A refused one writes
    // nothing, so the migration's generation 1 stays and the snapshot is not bound.
    if (error == QLatin1String("none")) {
        QCOMPARE(store->unavailableLegacyRecoveryState(), pending(deviceID));
    } else {
        QCOMPARE(fixture.envelope().generation, quint64(1));
        QVERIFY(!fixture.snapshot().legacyRecoveryBound);
    }
}

void TestLegacyMigration::bindRefusesAVaultWithCredentials()
{
    const CredentialVaultFixture fixture;
    const auto store = unavailableVault(fixture);
    // oauthState is a recovery key, so the write succeeds and the vault now holds a credential;
    // binding is then refused, and the recovery stays pending and unbound.
    store->write(QStringLiteral("state"), CredentialKey::oauthState);
    QCOMPARE(vaultErrorOf([&] { store->bindUnavailableLegacyDeviceID(QStringLiteral("d")); }),
             QStringLiteral("file:fileReadCorruptFile"));
    QCOMPARE(store->unavailableLegacyRecoveryState(), pending(std::nullopt));
}

void TestLegacyMigration::completeRules()
{
    {
        const CredentialVaultFixture fixture;
        const auto store = fixture.store();
        // A vault whose migration was not unavailable has no recovery to complete, whatever the
        // mutation list.
        QCOMPARE(vaultErrorOf([&] { store->completeUnavailableLegacyRecovery(retirement); }),
                 QStringLiteral("protectedStorageInvalid"));
        QCOMPARE(vaultErrorOf([&] { store->completeUnavailableLegacyRecovery({}); }),
                 QStringLiteral("protectedStorageInvalid"));
    }
    const CredentialVaultFixture fixture;
    const auto store = unavailableVault(fixture);
    // Completion needs a binding first.
    QCOMPARE(vaultErrorOf([&] { store->completeUnavailableLegacyRecovery(retirement); }),
             QStringLiteral("protectedStorageInvalid")); // nothing bound yet

    const CredentialVaultFixture clean;
    const auto cleanStore = unavailableVault(clean);
    // The full path: bind (generation 2), write (3), complete (4).
    cleanStore->bindUnavailableLegacyDeviceID(QStringLiteral("device-1"));
    cleanStore->write(QStringLiteral("token"), CredentialKey::marquenAccessToken);
    cleanStore->completeUnavailableLegacyRecovery(retirement);

    QCOMPARE(clean.envelope().generation, quint64(4));
    // Completion switches the outcome to unavailable_legacy_retired in both envelope and snapshot,
    // clears the binding, applies the retirement removals and keeps the access token written
    // before it.
    QCOMPARE(clean.envelope().migrationOutcome, QStringLiteral("unavailable_legacy_retired"));
    const Store::Snapshot snapshot = clean.snapshot();
    QCOMPARE(snapshot.legacyMigration->outcome, Outcome::unavailableLegacyRetired);
    QCOMPARE(snapshot.legacyMigration->completedAt, QStringLiteral("2026-01-02T03:04:05.678Z"));
    QVERIFY(!snapshot.legacyRecoveryBound);
    QVERIFY(!snapshot.legacyRecoveryDeviceID);
    QCOMPARE(snapshot.credentials,
             (Credentials{{QStringLiteral("marquenAccessToken"), QStringLiteral("token")}}));

    // Once retired the vault behaves like a normal one: nothing is pending and non-recovery keys
    // can be read and written. Generation 5 is the one write, since the bind after it writes
    // nothing, and a second completion is refused.
    QCOMPARE(cleanStore->unavailableLegacyRecoveryState(), std::nullopt);
    QCOMPARE(cleanStore->read(CredentialKey::deviceCredential), std::nullopt);
    cleanStore->write(QStringLiteral("new device"), CredentialKey::deviceCredential);
    cleanStore->bindUnavailableLegacyDeviceID(QStringLiteral("device-2")); // no effect now
    QCOMPARE(clean.envelope().generation, quint64(5));
    QCOMPARE(vaultErrorOf([&] { cleanStore->completeUnavailableLegacyRecovery(retirement); }),
             QStringLiteral("protectedStorageInvalid"));
}

void TestLegacyMigration::completeIsAllOrNothing()
{
    const CredentialVaultFixture fixture;
    const auto store = unavailableVault(fixture);
    // Bound without an identifier: generation 2.
    store->bindUnavailableLegacyDeviceID(std::nullopt);
    QCOMPARE(
        vaultErrorOf([&] {
            // The second entry is one byte over the 65536-byte limit, so the whole completion
            // fails: the first write is not applied, the recovery stays pending and generation 2
            // stays.
            store->completeUnavailableLegacyRecovery({
                CredentialMutation::write(CredentialKey::deviceCredential, QStringLiteral("ok")),
                CredentialMutation::write(CredentialKey::deviceSession,
                                          QString(65537, QLatin1Char('s'))),
            });
        }),
        QStringLiteral("credentialTooLarge"));
    QCOMPARE(store->unavailableLegacyRecoveryState(), pending(std::nullopt));
    QCOMPARE(fixture.envelope().generation, quint64(2));

    // Any key may be written while retiring, and an empty list still ends the recovery.
    store->completeUnavailableLegacyRecovery(
        {CredentialMutation::write(CredentialKey::deviceCredential, QStringLiteral("fresh"))});
    QCOMPARE(store->read(CredentialKey::deviceCredential), QStringLiteral("fresh"));

    const CredentialVaultFixture other;
    const auto otherStore = unavailableVault(other);
    otherStore->bindUnavailableLegacyDeviceID(QStringLiteral("device-1"));
    // An empty completion with an identifier bound still retires the legacy store and ends the
    // pending state.
    otherStore->completeUnavailableLegacyRecovery({});
    QCOMPARE(other.envelope().migrationOutcome, QStringLiteral("unavailable_legacy_retired"));
    QCOMPARE(otherStore->unavailableLegacyRecoveryState(), std::nullopt);
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this source file.
QTEST_GUILESS_MAIN(TestLegacyMigration)
#include "tst_legacymigration.moc"
