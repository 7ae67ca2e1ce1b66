/*
 * Runs two credential_vault_mutator processes at once on one vault folder and key file, then
 * checks that no write was lost. Both workers start before either is awaited, so their batches
 * interleave. Each worker must exit normally with status 0. After that, the envelope's generation
 * and a fresh store's reads show that every batch landed and that each worker's final values
 * survived.
 */
#include "KeyFileDeviceKeyring.h"

#include "base/Json.h"
#include "core/credentials/ProtectedFileCredentialStore.h"
#include "core/credentials/SecureEnclaveCredentialCipher.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace varrow;
using Store = ProtectedFileCredentialStore;

class TestVaultProcesses : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void twoProcessesLoseNoWrite();
};

void TestVaultProcesses::twoProcessesLoseNoWrite()
{
    // Each process applies one batch per round, so the vault should end at generation 1 + 2 * 200
    // = 401.
    constexpr int rounds = 200; // three mutations each, per process
    const QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/Credentials/com.example.test.desktop");
    const QString keyFile = root.path() + QStringLiteral("/device-kek");
    // Both workers and the final reader build KeyFileDeviceKeyring on this file, so they all share
    // one key-encryption key.
    test::KeyFileDeviceKeyring::create(keyFile);

    QProcess workers[2];
    const QString names[2] = {QStringLiteral("a"), QStringLiteral("b")};
    for (int i = 0; i < 2; ++i) {
        // The macro gives the path of the mutator program.
        workers[i].setProgram(QStringLiteral(CREDENTIAL_VAULT_MUTATOR));
        workers[i].setArguments({folder, keyFile, names[i], QString::number(rounds)});
        workers[i].start();
    }
    for (int i = 0; i < 2; ++i) {
        QVERIFY(workers[i].waitForStarted());
    }
    for (int i = 0; i < 2; ++i) {
        // A generous bound that only shows nothing waited forever.
        QVERIFY2(workers[i].waitForFinished(240000), qPrintable(names[i]));
        QVERIFY2(workers[i].exitStatus() == QProcess::NormalExit && workers[i].exitCode() == 0,
                 workers[i].readAllStandardError().constData());
    }

    // The first-use write and one generation per batch of either process: none lost.
    QFile file(folder + QStringLiteral("/credentials.v1.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const auto envelope = Store::Envelope::fromJson(json::parseObject(file.readAll()));
    QCOMPARE(envelope.generation, quint64(1 + 2 * rounds));

    const auto cipher = std::make_shared<SecureEnclaveCredentialCipher>(
        std::make_shared<test::KeyFileDeviceKeyring>(keyFile));
    // A new store on the same folder and key file reads the vault as another process would.
    Store store(folder, nullptr, cipher);
    const QString lastA = QStringLiteral("a-%1").arg(rounds);
    const QString lastB = QStringLiteral("b-%1").arg(rounds);
    QCOMPARE(store.read(CredentialKey::marquenAccessToken), lastA);
    QCOMPARE(store.read(CredentialKey::marquenRefreshToken), lastA);
    QCOMPARE(store.read(CredentialKey::deviceCredential), lastA);
    QCOMPARE(store.read(CredentialKey::deviceSession), lastB);
    QCOMPARE(store.read(CredentialKey::oauthState), lastB);
    QCOMPARE(store.read(CredentialKey::oauthVerifier), lastB);
    // Neither worker touches this key, so it must stay absent.
    QCOMPARE(store.read(CredentialKey::emergencyAuthorityPrivateKey), std::nullopt);
    // No hidden entries matching .credentials-* may remain in the folder.
    QVERIFY(QDir(folder)
                .entryList({QStringLiteral(".credentials-*")}, QDir::Files | QDir::Hidden)
                .isEmpty());
}

QTEST_GUILESS_MAIN(TestVaultProcesses)
#include "tst_vaultprocesses.moc"
