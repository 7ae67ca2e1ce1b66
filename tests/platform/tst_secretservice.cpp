// glib and libsecret before any Qt header: this test drives the keyring directly to lock it.
#include <libsecret/secret.h>

#include "core/credentials/KeychainCredentialStore.h"
#include "core/credentials/ProtectedFileCredentialStore.h"
#include "core/credentials/SecureEnclaveCredentialCipher.h"
#include "platform/KeychainStatus.h"
#include "platform/SecretServiceDeviceKeyring.h"
#include "platform/SecretServiceItemStore.h"

#include "support/CredentialStoreErrors.h"
#include <QDeadlineTimer>

#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QWaitCondition>
#include <QtTest>

#include <functional>
#include <vector>

#include <signal.h>

using namespace varrow;
using platform::SecretServiceError;
using platform::SecretServiceItemStore;

namespace {

const QString service = QStringLiteral("com.brimfold.varrow.tests.desktop");

qint32 statusOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const SecretServiceError& error) {
        return error.status();
    }
    return keychainStatus::success;
}

// Locks the default collection the way a screen lock or the user would.
void lockDefaultCollection()
{
    GError* error = nullptr;
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    QVERIFY2(connection, error ? error->message : "no service");
    SecretCollection* collection = secret_collection_for_alias_sync(
        connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    QVERIFY2(collection, error ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(connection, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    QVERIFY2(error == nullptr, error ? error->message : "");
    QCOMPARE(locked, 1);
    QVERIFY(secret_collection_get_locked(collection));
    g_object_unref(collection);
    g_object_unref(connection);
}

bool defaultCollectionLocked()
{
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    SecretCollection* collection = secret_collection_for_alias_sync(
        connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    const bool locked = collection && secret_collection_get_locked(collection);
    g_clear_object(&collection);
    g_clear_object(&connection);
    return locked;
}

// How many items of any schema carry these attributes, locked ones included.
guint itemCount(const QString& account, const QString& service)
{
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(serviceText.constData()));
    g_hash_table_insert(attributes, const_cast<char*>("account"),
                        const_cast<char*>(accountText.constData()));
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    GList* found = secret_service_search_sync(connection, nullptr, attributes, SECRET_SEARCH_ALL,
                                              nullptr, nullptr);
    const guint count = g_list_length(found);
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(attributes);
    g_clear_object(&connection);
    return count;
}

// Calls the bus itself on the shared connection; null when the call fails.
GVariant* callBus(const char* method, GVariant* parameters, const char* replyType)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

bool secretServiceRunning()
{
    GVariant* reply =
        callBus("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)");
    gboolean running = FALSE;
    g_variant_get(reply, "(b)", &running);
    g_variant_unref(reply);
    return running;
}

// Every request to show a prompt (a client's Prompt call, the daemon's call to its prompter) and
// every Unlock.
const QList<QByteArray> promptCalls = {
    "type='method_call',interface='org.freedesktop.Secret.Prompt'",
    "type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'",
    "type='method_call',interface='org.gnome.keyring.internal.Prompter'",
};
// A new connection to the bus, and a new session with the Secret Service.
const QList<QByteArray> connectionCalls = {
    "type='method_call',interface='org.freedesktop.DBus',member='Hello'",
    "type='method_call',interface='org.freedesktop.Secret.Service',member='OpenSession'",
};
// Every call on the Secret Service's objects.
const QList<QByteArray> secretServiceCalls = {
    "type='method_call',interface='org.freedesktop.Secret.Service'",
    "type='method_call',interface='org.freedesktop.Secret.Collection'",
    "type='method_call',interface='org.freedesktop.Secret.Item'",
};

// Watches the bus for the method calls that match `rules`, from a monitor connection whose
// messages arrive on GDBus's worker thread while the test's own thread is blocked in a call.
class BusWatch {
public:
    explicit BusWatch(const QList<QByteArray>& rules)
    {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        m_connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!m_connection) {
            qFatal("monitor connection: %s", error->message);
        }
        g_dbus_connection_add_filter(m_connection, &BusWatch::filter, this, nullptr);
        std::vector<const gchar*> matches;
        for (const QByteArray& rule : rules) {
            matches.push_back(rule.constData());
        }
        matches.push_back("type='method_call',interface='com.brimfold.varrow.tests.Canary'");
        matches.push_back(nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
            g_variant_new("(^asu)", matches.data(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, &error);
        if (!reply) {
            qFatal("BecomeMonitor: %s", error->message);
        }
        g_variant_unref(reply);
    }
    ~BusWatch() { g_object_unref(m_connection); }

    // Everything seen up to now: sends a canary through the bus and waits until the monitor has
    // seen it, so calls routed before it have arrived too.
    QStringList seen()
    {
        const int canary = ++m_canaries;
        SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
        GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(connection));
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "com.brimfold.varrow.tests.Canary", "Canary", nullptr,
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
        }
        g_object_unref(connection);
        const QDeadlineTimer generous(30000);
        QMutexLocker locker(&m_mutex);
        while (m_canariesSeen < canary && !generous.hasExpired()) {
            m_arrived.wait(&m_mutex, generous);
        }
        return m_calls;
    }

private:
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer user)
    {
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message;
        }
        auto* self = static_cast<BusWatch*>(user);
        const QString interface = QString::fromUtf8(g_dbus_message_get_interface(message));
        const QString member = QString::fromUtf8(g_dbus_message_get_member(message));
        {
            QMutexLocker locker(&self->m_mutex);
            if (interface == QLatin1String("com.brimfold.varrow.tests.Canary")) {
                ++self->m_canariesSeen;
            } else {
                self->m_calls.append(interface + QLatin1Char('.') + member);
            }
            self->m_arrived.wakeAll();
        }
        // Observed calls are not ours to answer: a monitor that replies is disconnected.
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* m_connection = nullptr;
    QMutex m_mutex;
    QWaitCondition m_arrived;
    QStringList m_calls;
    int m_canaries = 0;
    int m_canariesSeen = 0;
};

} // namespace

class TestSecretService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void itemWrittenReadReplacedDeleted();
    void itemsAreKeptApartByServiceAndAccount();
    void bytesRoundTripExactly_data();
    void bytesRoundTripExactly();
    void textWithNulIsRefused();
    void deviceKeyWrapsUnderAStoredKeyEncryptionKey();
    void oneConnectionServesEveryOperation();
    void keyEncryptionKeyIsReadOnce();
    void keyEncryptionKeyStoredSinceIsReadAgain();
    void legacyStoreKeepsItsItemsInTheSecretService();
    void restartedServiceIsReachedAgain();
    // Last: nothing unlocks the collection again without a prompt.
    void lockedCollectionRefusesWithoutPrompt();
};

void TestSecretService::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "runs under run-isolated keyring");
    QVERIFY(!defaultCollectionLocked());
}

void TestSecretService::itemWrittenReadReplacedDeleted()
{
    const SecretServiceItemStore items;
    const QString account = QStringLiteral("marquenAccessToken");
    QCOMPARE(items.read(account, service), std::nullopt);

    items.upsert("first", account, service);
    QCOMPARE(items.read(account, service), std::optional<QByteArray>("first"));

    items.upsert("second", account, service);
    QCOMPARE(items.read(account, service), std::optional<QByteArray>("second"));

    // Replacing updates the one item instead of adding a second one.
    QCOMPARE(itemCount(account, service), 1u);

    items.remove(account, service);
    QCOMPARE(items.read(account, service), std::nullopt);
    // Deleting what is not there succeeds.
    items.remove(account, service);
}

void TestSecretService::itemsAreKeptApartByServiceAndAccount()
{
    const SecretServiceItemStore items;
    const QString other = service + QStringLiteral(".other");
    items.upsert("a", QStringLiteral("deviceSession"), service);
    items.upsert("b", QStringLiteral("deviceSession"), other);
    items.upsert("c", QStringLiteral("deviceCredential"), service);
    QCOMPARE(items.read(QStringLiteral("deviceSession"), service), std::optional<QByteArray>("a"));
    QCOMPARE(items.read(QStringLiteral("deviceSession"), other), std::optional<QByteArray>("b"));
    QCOMPARE(items.read(QStringLiteral("deviceCredential"), service),
             std::optional<QByteArray>("c"));
    QCOMPARE(items.read(QStringLiteral("deviceCredential"), other), std::nullopt);
    items.remove(QStringLiteral("deviceSession"), service);
    QCOMPARE(items.read(QStringLiteral("deviceSession"), other), std::optional<QByteArray>("b"));
    items.remove(QStringLiteral("deviceSession"), other);
    items.remove(QStringLiteral("deviceCredential"), service);
}

void TestSecretService::bytesRoundTripExactly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("embedded NUL") << QByteArray("a\0b", 3);
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\xc0\x80");
    QTest::newRow("64 KiB") << QByteArray(65536, 'x');
}

void TestSecretService::bytesRoundTripExactly()
{
    QFETCH(QByteArray, bytes);
    const SecretServiceItemStore items;
    items.upsert(bytes, QStringLiteral("oauthState"), service);
    QCOMPARE(items.read(QStringLiteral("oauthState"), service), std::optional(bytes));
    items.remove(QStringLiteral("oauthState"), service);
}

void TestSecretService::textWithNulIsRefused()
{
    const SecretServiceItemStore items;
    items.upsert("kept", QStringLiteral("a"), service);
    // "a\0b" must not reach the item of account "a".
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    QCOMPARE(statusOf([&] { items.read(withNul, service); }), keychainStatus::param);
    QCOMPARE(statusOf([&] { items.remove(withNul, service); }), keychainStatus::param);
    QCOMPARE(statusOf([&] { items.upsert("x", withNul, service); }), keychainStatus::param);
    QCOMPARE(items.read(QStringLiteral("a"), service), std::optional<QByteArray>("kept"));
    items.remove(QStringLiteral("a"), service);
}

void TestSecretService::deviceKeyWrapsUnderAStoredKeyEncryptionKey()
{
    const QString lockPath =
        QDir::home().filePath(QStringLiteral(".local/share/Varrow/.device-key.lock"));
    QCOMPARE(platform::SecretServiceDeviceKeyring::defaultLockPath(), lockPath);
    const platform::SecretServiceDeviceKeyring keyring;
    const SecretServiceItemStore items;
    const QString kekService = platform::SecretServiceDeviceKeyring::defaultService();
    const QString kekAccount = platform::SecretServiceDeviceKeyring::defaultAccount();

    // Restoring before any key exists refuses and makes no key-encryption key.
    QVERIFY_THROWS_EXCEPTION(platform::DeviceKeyUnavailableError,
                             keyring.restoreKey(QByteArray("VDK1") + QByteArray(60, 'x')));
    QCOMPARE(items.read(kekAccount, kekService), std::nullopt);

    const platform::DeviceKey created = keyring.createKey();
    const auto kek = items.read(kekAccount, kekService);
    QVERIFY(kek);
    QCOMPARE(kek->size(), 32);
    // The representation does not carry the key-encryption key or the private key in the clear.
    QVERIFY(!created.dataRepresentation().contains(*kek));
    QVERIFY(created.dataRepresentation().size() <= 4096);

    // A second key and a second keyring object reuse the stored key-encryption key.
    const platform::DeviceKey second = platform::SecretServiceDeviceKeyring().createKey();
    QCOMPARE(items.read(kekAccount, kekService), kek);
    const platform::DeviceKey restored = keyring.restoreKey(created.dataRepresentation());
    QCOMPARE(restored.publicKeyX963(), created.publicKeyX963());
    QCOMPARE(platform::SecretServiceDeviceKeyring()
                 .restoreKey(second.dataRepresentation())
                 .publicKeyX963(),
             second.publicKeyX963());
    QVERIFY(QFileInfo(lockPath).isFile());

    // A different key-encryption key under another item does not unwrap it.
    const platform::SecretServiceDeviceKeyring otherUser(kekService + QStringLiteral(".other"),
                                                         kekAccount, lockPath);
    (void)otherUser.createKey();
    QVERIFY_THROWS_EXCEPTION(platform::DeviceKeyUnavailableError,
                             otherUser.restoreKey(created.dataRepresentation()));
}

void TestSecretService::oneConnectionServesEveryOperation()
{
    const SecretServiceItemStore items;
    const QString account = QStringLiteral("deviceSession");
    QCOMPARE(items.read(account, service), std::nullopt);

    // Reading secrets and storing them needs a session with the service: the first operation
    // of the process opened it, the later ones use it.
    BusWatch watch(connectionCalls);
    items.upsert("a", account, service);
    QCOMPARE(SecretServiceItemStore().read(account, service), std::optional<QByteArray>("a"));
    items.upsert("b", account, service);
    QCOMPARE(items.read(account, service), std::optional<QByteArray>("b"));
    items.remove(account, service);
    (void)platform::SecretServiceDeviceKeyring().createKey();
    QCOMPARE(watch.seen(), QStringList());
}

void TestSecretService::keyEncryptionKeyIsReadOnce()
{
    const auto keyring = platform::SecretServiceDeviceKeyring::shared();
    QCOMPARE(platform::SecretServiceDeviceKeyring::shared(), keyring);
    const QByteArray first = keyring->createKey().dataRepresentation();
    const QByteArray second =
        platform::SecretServiceDeviceKeyring().createKey().dataRepresentation();
    // A new vault on the shared keyring: its first write makes its device key.
    QTemporaryDir root;
    ProtectedFileCredentialStore vault(root.filePath(QStringLiteral("Credentials/vault")), nullptr,
                                       std::make_shared<SecureEnclaveCredentialCipher>());
    vault.write(QStringLiteral("first"), CredentialKey::deviceSession);

    BusWatch watch(secretServiceCalls);
    for (int round = 0; round < 3; ++round) {
        (void)keyring->restoreKey(first);
        (void)keyring->restoreKey(second);
    }
    vault.write(QStringLiteral("session"), CredentialKey::deviceSession);
    QCOMPARE(vault.read(CredentialKey::deviceSession), QStringLiteral("session"));
    QCOMPARE(watch.seen(), QStringList());
}

void TestSecretService::keyEncryptionKeyStoredSinceIsReadAgain()
{
    const QString kekService = service + QStringLiteral(".replaced");
    const QString kekAccount = platform::SecretServiceDeviceKeyring::defaultAccount();
    const QString lockPath = platform::SecretServiceDeviceKeyring::defaultLockPath();
    const platform::SecretServiceDeviceKeyring holder(kekService, kekAccount, lockPath);
    const platform::DeviceKey old = holder.createKey();

    // Another process finds no key-encryption key, stores a new one and wraps under it.
    SecretServiceItemStore().remove(kekAccount, kekService);
    const platform::DeviceKey next =
        platform::SecretServiceDeviceKeyring(kekService, kekAccount, lockPath).createKey();

    QCOMPARE(holder.restoreKey(next.dataRepresentation()).publicKeyX963(), next.publicKeyX963());
    // The old key-encryption key is gone from the service, and no longer held either.
    QVERIFY_THROWS_EXCEPTION(platform::DeviceKeyUnavailableError,
                             holder.restoreKey(old.dataRepresentation()));
}

void TestSecretService::legacyStoreKeepsItsItemsInTheSecretService()
{
    KeychainCredentialStore(service).write(QStringLiteral("cr\u00e9dential"),
                                           CredentialKey::deviceCredential);
    QCOMPARE(SecretServiceItemStore().read(QStringLiteral("deviceCredential"), service),
             std::optional(QStringLiteral("cr\u00e9dential").toUtf8()));
    KeychainCredentialStore nextProcess(service);
    QCOMPARE(nextProcess.read(CredentialKey::deviceCredential), QStringLiteral("cr\u00e9dential"));
    nextProcess.remove(CredentialKey::deviceCredential);
    QCOMPARE(KeychainCredentialStore(service).read(CredentialKey::deviceCredential), std::nullopt);
}

void TestSecretService::restartedServiceIsReachedAgain()
{
    const SecretServiceItemStore items;
    items.upsert("kept", QStringLiteral("deviceCredential"), service);

    // The keyring daemon goes away and another one takes over the same keyrings, as after a
    // crash: the session the connection had with the old one is gone with it.
    GVariant* reply = callBus("GetConnectionUnixProcessID",
                              g_variant_new("(s)", "org.freedesktop.secrets"), "(u)");
    QVERIFY(reply);
    guint32 daemon = 0;
    g_variant_get(reply, "(u)", &daemon);
    g_variant_unref(reply);
    QCOMPARE(::kill(pid_t(daemon), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!secretServiceRunning(), 30000);
    QCOMPARE(QProcess::execute(
                 QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("printf pw | gnome-keyring-daemon --unlock "
                                                       "--components=secrets >/dev/null")}),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(secretServiceRunning(), 30000);

    QCOMPARE(items.read(QStringLiteral("deviceCredential"), service),
             std::optional<QByteArray>("kept"));
    items.upsert("next", QStringLiteral("deviceCredential"), service);
    QCOMPARE(items.read(QStringLiteral("deviceCredential"), service),
             std::optional<QByteArray>("next"));
    items.remove(QStringLiteral("deviceCredential"), service);
}

void TestSecretService::lockedCollectionRefusesWithoutPrompt()
{
    const SecretServiceItemStore items;
    items.upsert("old", QStringLiteral("deviceCredential"), service);
    const platform::SecretServiceDeviceKeyring keyring;
    const QByteArray representation = keyring.createKey().dataRepresentation();

    lockDefaultCollection();
    BusWatch watch(promptCalls);
    const QDeadlineTimer generous(60000);
    QCOMPARE(statusOf([&] { items.read(QStringLiteral("deviceCredential"), service); }),
             keychainStatus::interactionNotAllowed);
    QCOMPARE(statusOf([&] { items.upsert("new", QStringLiteral("deviceCredential"), service); }),
             keychainStatus::interactionNotAllowed);
    QCOMPARE(statusOf([&] { items.upsert("new", QStringLiteral("fresh"), service); }),
             keychainStatus::interactionNotAllowed);
    QCOMPARE(statusOf([&] { items.remove(QStringLiteral("deviceCredential"), service); }),
             keychainStatus::interactionNotAllowed);
    // An absent item in a locked collection is still absent.
    QCOMPARE(items.read(QStringLiteral("neverWritten"), service), std::nullopt);

    // The keyring that read the key-encryption key before the lock keeps it, as a key usable
    // after the first unlock stays usable; one that has not read it yet (a new process) is
    // refused, and so is a new device key, which is wrapped only under a key the service confirms.
    QCOMPARE(keyring.restoreKey(representation).dataRepresentation(), representation);
    QVERIFY_THROWS_EXCEPTION(platform::DeviceKeyUnavailableError,
                             platform::SecretServiceDeviceKeyring().restoreKey(representation));
    QVERIFY_THROWS_EXCEPTION(platform::DeviceKeyUnavailableError, keyring.createKey());

    // The legacy store over it: an access token is kept in memory, a device credential is not.
    KeychainCredentialStore legacy(service);
    QCOMPARE(test::credentialErrorOf([&] { legacy.read(CredentialKey::deviceCredential); }),
             QStringLiteral("keychain(-25308)"));
    legacy.write(QStringLiteral("rotated"), CredentialKey::marquenAccessToken);
    QCOMPARE(legacy.read(CredentialKey::marquenAccessToken), QStringLiteral("rotated"));
    QCOMPARE(test::credentialErrorOf(
                 [&] { legacy.write(QStringLiteral("new"), CredentialKey::deviceCredential); }),
             QStringLiteral("keychain(-25308)"));

    QVERIFY(!generous.hasExpired());
    QVERIFY(defaultCollectionLocked());
    QCOMPARE(watch.seen(), QStringList());

    // The watch does see a prompt: a plain unlock asks for one (which fails here, headless).
    GError* error = nullptr;
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    SecretCollection* collection = secret_collection_for_alias_sync(
        connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    GList* objects = g_list_append(nullptr, collection);
    secret_service_unlock_sync(connection, objects, nullptr, nullptr, &error);
    g_clear_error(&error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(connection);
    QVERIFY(watch.seen().contains(QStringLiteral("org.freedesktop.Secret.Prompt.Prompt")));
}

QTEST_GUILESS_MAIN(TestSecretService)
#include "tst_secretservice.moc"
