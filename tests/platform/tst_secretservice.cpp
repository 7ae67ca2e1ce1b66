#include "core/credentials/KeychainCredentialStore.h"
#include "core/credentials/ProtectedFileCredentialStore.h"
#include "core/credentials/SecureEnclaveCredentialCipher.h"
#include "platform/KeychainStatus.h"
#include "platform/SecretServiceDeviceKeyring.h"
#include "platform/SecretServiceItemStore.h"
#include "platform/SecretServiceTransfer.h"
#include "platform/SecretServiceWire.h"

#include "support/CredentialStoreErrors.h"
#include "support/SecretServiceTesting.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <signal.h>

using namespace varrow;
using platform::SecretServiceItemStore;
using test::secretServiceStatusOf;
namespace wire = platform::secretService;

namespace {

const QString service = QStringLiteral("com.brimfold.varrow.tests.desktop");
const QString servicePath = QLatin1String(wire::servicePath);

// Calls the Secret Service directly, as any other client would; a call that fails ends the run.
QVariantList callService(const QString& object, const char* interface, const char* method,
                         const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QLatin1String(wire::serviceName), object, QLatin1String(interface), QLatin1String(method));
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qFatal("%s.%s: %s", interface, method, qPrintable(reply.errorMessage()));
    }
    return reply.arguments();
}

QVariant propertyOf(const QString& object, const char* interface, const char* name)
{
    return callService(object, wire::propertiesInterface, "Get",
                       {QLatin1String(interface), QLatin1String(name)})
        .at(0)
        .value<QDBusVariant>()
        .variant();
}

QDBusObjectPath defaultCollection()
{
    return callService(servicePath, wire::serviceInterface, "ReadAlias",
                       {QStringLiteral("default")})
        .at(0)
        .value<QDBusObjectPath>();
}

bool defaultCollectionLocked()
{
    return propertyOf(defaultCollection().path(), wire::collectionInterface, "Locked").toBool();
}

QVariant objects(const QList<QDBusObjectPath>& paths)
{
    return QVariant::fromValue(paths);
}

// Locks the default collection the way a screen lock or the user would.
void lockDefaultCollection()
{
    const QDBusObjectPath collection = defaultCollection();
    const QVariantList answer =
        callService(servicePath, wire::serviceInterface, "Lock", {objects({collection})});
    QCOMPARE(qdbus_cast<QList<QDBusObjectPath>>(answer.at(0)), QList<QDBusObjectPath>{collection});
    QCOMPARE(answer.at(1).value<QDBusObjectPath>().path(), QStringLiteral("/"));
    QVERIFY(defaultCollectionLocked());
}

// Every item with these attributes, of any schema, locked ones included.
QList<QDBusObjectPath> itemsWith(const wire::Attributes& attributes)
{
    const QVariantList answer = callService(servicePath, wire::serviceInterface, "SearchItems",
                                            {QVariant::fromValue(attributes)});
    return qdbus_cast<QList<QDBusObjectPath>>(answer.at(0)) +
           qdbus_cast<QList<QDBusObjectPath>>(answer.at(1));
}

qsizetype itemCount(const QString& account, const QString& service)
{
    return itemsWith({{QStringLiteral("service"), service}, {QStringLiteral("account"), account}})
        .size();
}

wire::Attributes ourAttributes(const QString& account, const QString& service)
{
    return {{QStringLiteral("xdg:schema"), QStringLiteral("com.brimfold.varrow.GenericPassword")},
            {QStringLiteral("service"), service},
            {QStringLiteral("account"), account}};
}

// A session of the test's own in which secrets travel as they are.
QDBusObjectPath plainSession()
{
    return callService(servicePath, wire::serviceInterface, "OpenSession",
                       {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))})
        .at(1)
        .value<QDBusObjectPath>();
}

// An item made by another client in the default collection.
QDBusObjectPath createItem(const wire::Attributes& attributes, const QString& label,
                           const QByteArray& bytes)
{
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Item.Label"), label},
        {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)},
    };
    const wire::Secret secret{
        plainSession(), {}, bytes, QStringLiteral("application/octet-stream")};
    return callService(defaultCollection().path(), wire::collectionInterface, "CreateItem",
                       {properties, QVariant::fromValue(secret), false})
        .at(0)
        .value<QDBusObjectPath>();
}

wire::Secret secretOf(const QDBusObjectPath& item)
{
    return qdbus_cast<wire::Secret>(callService(item.path(), wire::itemInterface, "GetSecret",
                                                {QVariant::fromValue(plainSession())})
                                        .at(0));
}

void deleteItem(const QDBusObjectPath& item)
{
    callService(item.path(), wire::itemInterface, "Delete");
}

bool secretServiceRunning()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QLatin1String(wire::serviceName));
}

// Every request to show a prompt (a client's Prompt call, the daemon's call to its prompter) and
// every Unlock.
const QStringList promptCalls = {
    QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Prompt'"),
    QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'"),
    QStringLiteral("type='method_call',interface='org.gnome.keyring.internal.Prompter'"),
};
// A new connection to the bus, and a new session with the Secret Service.
const QStringList connectionCalls = {
    QStringLiteral("type='method_call',interface='org.freedesktop.DBus',member='Hello'"),
    QStringLiteral(
        "type='method_call',interface='org.freedesktop.Secret.Service',member='OpenSession'"),
};
// Every call on the Secret Service's objects.
const QStringList secretServiceCalls = {
    QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Service'"),
    QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Collection'"),
    QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Item'"),
};

// Watches the bus for the method calls that match `rules` through dbus-monitor, which goes on
// recording (into a file) while the test's own thread is blocked in a call.
class BusWatch {
public:
    explicit BusWatch(const QStringList& rules)
    {
        m_monitor.setStandardOutputFile(m_folder.filePath(QStringLiteral("monitor")));
        m_monitor.setStandardErrorFile(QProcess::nullDevice());
        m_monitor.start(QStringLiteral("dbus-monitor"),
                        QStringList{QStringLiteral("--session"), QStringLiteral("--monitor")} +
                            rules +
                            QStringList{QStringLiteral("type='method_call',interface='") +
                                        canaryInterface + QLatin1Char('\'')});
        if (!m_monitor.waitForStarted()) {
            qFatal("dbus-monitor: %s", qPrintable(m_monitor.errorString()));
        }
        // It watches once it has seen a canary.
        const QDeadlineTimer generous(30000);
        while (!sawCanary(QDeadlineTimer(200))) {
            if (generous.hasExpired()) {
                qFatal("dbus-monitor sees nothing");
            }
        }
    }
    ~BusWatch()
    {
        m_monitor.terminate();
        m_monitor.waitForFinished();
    }

    // Every call seen up to now, as interface.member: sends a canary through the bus and waits
    // until the monitor has seen it, so calls routed before it have arrived too.
    QStringList seen()
    {
        if (!sawCanary(QDeadlineTimer(30000))) {
            qFatal("dbus-monitor no longer sees the bus");
        }
        QStringList calls;
        for (const Call& call : parsed()) {
            calls.append(call.name);
        }
        return calls;
    }

    // The first argument of each call of that name seen so far, when it is text.
    QStringList firstTextArguments(const QString& name) const
    {
        QStringList arguments;
        for (const Call& call : parsed()) {
            if (call.name == name) {
                arguments.append(call.firstText);
            }
        }
        return arguments;
    }

    // Everything dbus-monitor wrote so far, arguments included.
    QByteArray transcript() const
    {
        QFile file(m_folder.filePath(QStringLiteral("monitor")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    static constexpr char canaryInterface[] = "com.brimfold.varrow.tests.Canary";

    struct Call {
        QString name;
        QString firstText;
    };

    bool sawCanary(QDeadlineTimer deadline)
    {
        const QString member = QStringLiteral("Canary%1").arg(++m_canaries);
        QDBusMessage canary = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QLatin1String(canaryInterface), member);
        (void)QDBusConnection::sessionBus().call(canary, QDBus::Block, 5000);
        const QByteArray seen = QStringLiteral("; member=%1\n").arg(member).toUtf8();
        while (!transcript().contains(seen)) {
            if (deadline.hasExpired()) {
                return false;
            }
            QThread::msleep(10);
        }
        return true;
    }

    QList<Call> parsed() const
    {
        static const QRegularExpression header(
            QStringLiteral("^method call .* interface=([^;]*); member=(\\S+)$"));
        static const QRegularExpression text(QStringLiteral("^   string \"(.*)\"$"));
        QList<Call> calls;
        const QStringList lines = QString::fromUtf8(transcript()).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = header.match(lines[i]);
            if (!match.hasMatch() || match.captured(1) == QLatin1String(canaryInterface)) {
                continue;
            }
            const QRegularExpressionMatch first =
                i + 1 < lines.size() ? text.match(lines[i + 1]) : QRegularExpressionMatch();
            calls.append({match.captured(1) + QLatin1Char('.') + match.captured(2),
                          first.hasMatch() ? first.captured(1) : QString()});
        }
        return calls;
    }

    QTemporaryDir m_folder;
    QProcess m_monitor;
    int m_canaries = 0;
};

} // namespace

class TestSecretService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // First: it watches the session this process opens.
    void secretsNeverTravelInTheClear();
    void itemsKeepLibsecretsLayout();
    void otherProgramsItemsAreLeftAlone();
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

void TestSecretService::secretsNeverTravelInTheClear()
{
    BusWatch watch({
        QStringLiteral(
            "type='method_call',interface='org.freedesktop.Secret.Service',member='OpenSession'"),
        QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Collection'"),
        QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Item'"),
    });
    const SecretServiceItemStore items;
    const QByteArray marker = "never-in-the-clear-4b1d";
    items.upsert(marker, QStringLiteral("oauthState"), service); // a new item
    items.upsert(marker, QStringLiteral("oauthState"), service); // the same one replaced
    QCOMPARE(items.read(QStringLiteral("oauthState"), service), std::optional(marker));

    QCOMPARE(watch.seen(), QStringList({
                               QStringLiteral("org.freedesktop.Secret.Service.OpenSession"),
                               QStringLiteral("org.freedesktop.Secret.Collection.CreateItem"),
                               QStringLiteral("org.freedesktop.Secret.Item.SetSecret"),
                           }));
    QCOMPARE(watch.firstTextArguments(QStringLiteral("org.freedesktop.Secret.Service.OpenSession")),
             QStringList{QLatin1String(platform::SecretServiceTransfer::agreementAlgorithm)});
    QVERIFY(!watch.transcript().contains(marker));
    items.remove(QStringLiteral("oauthState"), service);
}

void TestSecretService::itemsKeepLibsecretsLayout()
{
    const SecretServiceItemStore items;
    const QString account = QStringLiteral("marquenRefreshToken");
    const wire::Attributes ours = ourAttributes(account, service);
    const QString label = account + QStringLiteral(" (") + service + QLatin1Char(')');

    // What this store writes is what libsecret wrote for the schema.
    items.upsert("written here", account, service);
    const QList<QDBusObjectPath> written = itemsWith(ours);
    QCOMPARE(written.size(), 1);
    QCOMPARE(qdbus_cast<wire::Attributes>(
                 propertyOf(written[0].path(), wire::itemInterface, "Attributes")),
             ours);
    QCOMPARE(propertyOf(written[0].path(), wire::itemInterface, "Label").toString(), label);
    // (gnome-keyring keeps no content type; the scripted service's test sees the one sent.)
    QCOMPARE(secretOf(written[0]).value, QByteArray("written here"));
    items.remove(account, service);
    QCOMPARE(itemCount(account, service), 0);

    // An item libsecret wrote before is read, replaced in place and deleted.
    const QDBusObjectPath earlier = createItem(ours, label, "written by libsecret");
    QCOMPARE(items.read(account, service), std::optional<QByteArray>("written by libsecret"));
    items.upsert("replaced", account, service);
    QCOMPARE(itemsWith(ours), QList<QDBusObjectPath>{earlier});
    QCOMPARE(secretOf(earlier).value, QByteArray("replaced"));
    items.remove(account, service);
    QCOMPARE(itemCount(account, service), 0);
}

void TestSecretService::otherProgramsItemsAreLeftAlone()
{
    const SecretServiceItemStore items;
    const QString account = QStringLiteral("marquenAccessToken");
    // The same service and account, without a schema or under another one.
    wire::Attributes anotherSchema = ourAttributes(account, service);
    anotherSchema[QStringLiteral("xdg:schema")] = QStringLiteral("org.example.Password");
    wire::Attributes noSchema = anotherSchema;
    noSchema.remove(QStringLiteral("xdg:schema"));
    const QList<QDBusObjectPath> theirs = {
        createItem(anotherSchema, QStringLiteral("theirs"), "another schema"),
        createItem(noSchema, QStringLiteral("theirs"), "no schema"),
    };

    QCOMPARE(items.read(account, service), std::nullopt);
    items.upsert("ours", account, service);
    QCOMPARE(items.read(account, service), std::optional<QByteArray>("ours"));
    items.remove(account, service);
    QCOMPARE(items.read(account, service), std::nullopt);

    QCOMPARE(itemCount(account, service), 2);
    QCOMPARE(secretOf(theirs[0]).value, QByteArray("another schema"));
    QCOMPARE(secretOf(theirs[1]).value, QByteArray("no schema"));
    for (const QDBusObjectPath& item : theirs) {
        deleteItem(item);
    }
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
    QCOMPARE(itemCount(account, service), 1);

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
    // Through the session's encryption: whole blocks, and one byte either side of a block.
    const QByteArray everyByte = test::everyByteValue();
    QTest::newRow("every byte value") << everyByte;
    QTest::newRow("15 bytes") << everyByte.right(15);
    QTest::newRow("16 bytes") << everyByte.right(16);
    QTest::newRow("17 bytes") << everyByte.right(17);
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
    QCOMPARE(secretServiceStatusOf([&] { items.read(withNul, service); }), keychainStatus::param);
    QCOMPARE(secretServiceStatusOf([&] { items.remove(withNul, service); }), keychainStatus::param);
    QCOMPARE(secretServiceStatusOf([&] { items.upsert("x", withNul, service); }),
             keychainStatus::param);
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
    const QDBusReply<uint> daemon =
        QDBusConnection::sessionBus().interface()->servicePid(QLatin1String(wire::serviceName));
    QVERIFY(daemon.isValid());
    QCOMPARE(::kill(pid_t(daemon.value()), SIGTERM), 0);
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
    QCOMPARE(
        secretServiceStatusOf([&] { items.read(QStringLiteral("deviceCredential"), service); }),
        keychainStatus::interactionNotAllowed);
    QCOMPARE(secretServiceStatusOf(
                 [&] { items.upsert("new", QStringLiteral("deviceCredential"), service); }),
             keychainStatus::interactionNotAllowed);
    QCOMPARE(secretServiceStatusOf([&] { items.upsert("new", QStringLiteral("fresh"), service); }),
             keychainStatus::interactionNotAllowed);
    QCOMPARE(
        secretServiceStatusOf([&] { items.remove(QStringLiteral("deviceCredential"), service); }),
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
    const QVariantList unlock = callService(servicePath, wire::serviceInterface, "Unlock",
                                            {objects({defaultCollection()})});
    const QString prompt = unlock.at(1).value<QDBusObjectPath>().path();
    QVERIFY(prompt != QLatin1String("/"));
    QDBusMessage show = QDBusMessage::createMethodCall(
        QLatin1String(wire::serviceName), prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
        QStringLiteral("Prompt"));
    show.setArguments({QString()});
    (void)QDBusConnection::sessionBus().call(show);
    QVERIFY(watch.seen().contains(QStringLiteral("org.freedesktop.Secret.Prompt.Prompt")));
}

QTEST_GUILESS_MAIN(TestSecretService)
#include "tst_secretservice.moc"
