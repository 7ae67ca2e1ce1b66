/*
 * Checks that, with no bus to reach, every item-store operation reports notAvailable and the
 * device keyring refuses to create or restore a key with DeviceKeyUnavailableError, leaving no
 * lock file behind.
 */
#include "platform/KeychainStatus.h"
#include "platform/SecretServiceDeviceKeyring.h"
#include "platform/SecretServiceItemStore.h"

#include "support/SecretServiceTesting.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QtTest>

using namespace varrow;
using test::secretServiceStatusOf;

// Without any session bus, as run-isolated's plain mode leaves it, no Secret Service answers.
class TestSecretServiceUnavailable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void itemOperationsReportNotAvailable();
    void deviceKeyringRefuses();
};

void TestSecretServiceUnavailable::itemOperationsReportNotAvailable()
{
    const platform::SecretServiceItemStore items;
    const QString service = QStringLiteral("com.brimfold.varrow.tests.desktop");
    const QString account = QStringLiteral("deviceCredential");
    // If any of the three calls waited out a long D-Bus timeout instead of failing at once, this
    // timer would have expired by the final check.
    const QDeadlineTimer generous(60000);
    QCOMPARE(secretServiceStatusOf([&] { items.read(account, service); }),
             keychainStatus::notAvailable);
    QCOMPARE(secretServiceStatusOf([&] { items.upsert("x", account, service); }),
             keychainStatus::notAvailable);
    QCOMPARE(secretServiceStatusOf([&] { items.remove(account, service); }),
             keychainStatus::notAvailable);
    QVERIFY(!generous.hasExpired());
}

void TestSecretServiceUnavailable::deviceKeyringRefuses()
{
    const platform::SecretServiceDeviceKeyring keyring;
    QVERIFY_THROWS_EXCEPTION(platform::DeviceKeyUnavailableError, keyring.createKey());
    QVERIFY_THROWS_EXCEPTION(platform::DeviceKeyUnavailableError,
                             keyring.restoreKey(QByteArray("VDK1") + QByteArray(60, 'x')));
    // A refused creation leaves nothing behind on disk either.
    QVERIFY(!QFileInfo::exists(platform::SecretServiceDeviceKeyring::defaultLockPath()));
}

QTEST_GUILESS_MAIN(TestSecretServiceUnavailable)
#include "tst_secretserviceunavailable.moc"
