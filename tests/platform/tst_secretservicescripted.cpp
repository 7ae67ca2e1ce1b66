/*
 * Exercises the Secret Service item store against an in-process D-Bus object that plays the
 * service on a connection of its own. ScriptedSecretService answers every method call from an
 * in-memory map of items and a Script of switches, and logs each call. Because the store blocks
 * while it waits for replies, each store call runs on a worker thread through whileAnswering, and
 * the main thread's event loop delivers the calls to the object. One service object serves every
 * slot, so its call log grows across slots and is read in order. The first slot checks the fall
 * back to a plain session and a full write, read and remove; the second checks that prompts, or a
 * missing default collection, end in interactionNotAllowed with the items untouched.
 */
#include "platform/KeychainStatus.h"
#include "platform/SecretServiceItemStore.h"
#include "platform/SecretServiceTransfer.h"
#include "platform/SecretServiceWire.h"

#include "support/SecretServiceTesting.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QtTest>

#include <chrono>
#include <future>
#include <thread>

using namespace varrow;
using platform::SecretServiceItemStore;
using test::secretServiceStatusOf;
namespace wire = platform::secretService;

namespace {

const QString service = QStringLiteral("com.brimfold.varrow.tests.desktop");
// The alias ReadAlias hands out as the default collection, and the prefix of every path CreateItem
// makes.
const QString collectionPath = QStringLiteral("/org/freedesktop/secrets/collection/login");
// Returned in place of a result whenever the script asks for a prompt; nothing ever answers at
// this path.
const QString promptPath = QStringLiteral("/org/freedesktop/secrets/prompt/p1");

// A Secret Service that does what gnome-keyring never does but other services may: it offers only
// plain sessions, can be without a default collection, and can answer CreateItem and Delete with a
// prompt. It records every call.
class ScriptedSecretService : public QDBusVirtualObject {
public:
    // The defaults describe a service with a default collection and no prompts, so setScript({})
    // restores it; the brace lists in the test fill these three fields in this order.
    struct Script {
        bool defaultCollection = true;
        bool promptToCreate = false;
        bool promptToDelete = false;
    };
    // What CreateItem stored, kept in m_items under the item's object path.
    struct Item {
        wire::Attributes attributes;
        QString label;
        wire::Secret secret;
    };

    // Like every other reader and writer of the shared state, this holds m_mutex, so the test
    // thread never sees a half-handled call.
    void setScript(Script script)
    {
        const QMutexLocker locker(&m_mutex);
        m_script = script;
    }
    // Returns a copy taken under the lock, so the caller can go through it without holding the
    // mutex.
    QStringList calls() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_calls;
    }
    QMap<QString, Item> items() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_items;
    }

    // Dispatches on "interface.member". The call is logged before anything else, so refused and
    // unknown calls appear in the log too. Each branch either sends an error reply and returns, or
    // fills out and falls through to the single reply at the end. It always returns true, so every
    // message counts as handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QMutexLocker locker(&m_mutex);
        const QString call = message.interface() + QLatin1Char('.') + message.member();
        m_calls.append(call);
        const QVariantList in = message.arguments();
        QVariantList out;
        if (call == QLatin1String("org.freedesktop.Secret.Service.OpenSession")) {
            // Appends the requested algorithm to the logged entry, giving for example
            // "org.freedesktop.Secret.Service.OpenSession plain", which the first test compares
            // against.
            m_calls.last() += QLatin1Char(' ') + in.at(0).toString();
            // Any algorithm except plain is refused with NotSupported, which forces the store to
            // retry with a plain session.
            if (in.at(0).toString() != QLatin1String("plain")) {
                connection.send(message.createErrorReply(QDBusError::NotSupported,
                                                         QStringLiteral("plain only")));
                return true;
            }
            // The reply holds the session output, an empty string in a variant, and the session
            // path that later secrets must name.
            out = {QVariant::fromValue(QDBusVariant(QString())),
                   path(QStringLiteral("/org/freedesktop/secrets/session/s1"))};
        } else if (call == QLatin1String("org.freedesktop.Secret.Service.SearchItems")) {
            const auto wanted = qdbus_cast<wire::Attributes>(in.at(0));
            QList<QDBusObjectPath> found;
            for (auto item = m_items.cbegin(); item != m_items.cend(); ++item) {
                // An item matches when every wanted attribute equals its stored value, so an empty
                // query matches every item. value() reads a missing attribute as an empty string.
                if (std::all_of(wanted.keyValueBegin(), wanted.keyValueEnd(), [&](auto pair) {
                        return item->attributes.value(pair.first) == pair.second;
                    })) {
                    found.append(QDBusObjectPath(item.key()));
                }
            }
            // The second list holds the locked results and is always empty, so every match counts
            // as unlocked.
            out = {QVariant::fromValue(found), QVariant::fromValue(QList<QDBusObjectPath>())};
        } else if (call == QLatin1String("org.freedesktop.Secret.Service.GetSecrets")) {
            wire::SecretsByItem secrets;
            for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(in.at(0))) {
                // A path with no item gets a default-constructed Secret from value().
                secrets.insert(item, m_items.value(item.path()).secret);
            }
            out = {QVariant::fromValue(secrets)};
        } else if (call == QLatin1String("org.freedesktop.Secret.Service.ReadAlias")) {
            // "/" is the Secret Service's answer when no collection has the alias.
            out = {path(m_script.defaultCollection ? collectionPath : QStringLiteral("/"))};
        } else if (call == QLatin1String("org.freedesktop.DBus.Properties.Get")) {
            // Answers the same way whatever property or object is asked about.
            out = {QVariant::fromValue(QDBusVariant(false))}; // not locked
        } else if (call == QLatin1String("org.freedesktop.Secret.Collection.CreateItem")) {
            if (m_script.promptToCreate) {
                // A "/" item path together with a prompt path means the item can only be made
                // through the prompt, so nothing is stored.
                out = {path(QStringLiteral("/")), path(promptPath)};
            } else {
                const auto properties = qdbus_cast<QVariantMap>(in.at(0));
                // The counter only grows, so paths run collectionPath/1, /2 and so on and a
                // removed item's path is never handed out again.
                const QString item = collectionPath + QStringLiteral("/%1").arg(++m_created);
                // Keeps the secret exactly as sent, with its session, parameters and content type,
                // so the first test can check how the store encoded it.
                m_items.insert(
                    item, {qdbus_cast<wire::Attributes>(properties.value(
                               QStringLiteral("org.freedesktop.Secret.Item.Attributes"))),
                           properties.value(QStringLiteral("org.freedesktop.Secret.Item.Label"))
                               .toString(),
                           qdbus_cast<wire::Secret>(in.at(1))});
                out = {path(item), path(QStringLiteral("/"))};
            }
        } else if (call == QLatin1String("org.freedesktop.Secret.Item.SetSecret")) {
            // operator[] makes a bare entry if the path is unknown; the reply carries no
            // arguments.
            m_items[message.path()].secret = qdbus_cast<wire::Secret>(in.at(0));
        } else if (call == QLatin1String("org.freedesktop.Secret.Item.Delete")) {
            if (m_script.promptToDelete) {
                // The prompt path stands in for "/", and the item stays in the map.
                out = {path(promptPath)};
            } else {
                m_items.remove(message.path());
                out = {path(QStringLiteral("/"))};
            }
        } else {
            // Prompt, Unlock, CreateCollection and any other method land here. They are still in
            // the log, which is how the second test can tell they were tried.
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, call));
            return true;
        }
        connection.send(message.createReply(out));
        return true;
    }

    QString introspect(const QString&) const override { return {}; }

private:
    // Wraps the string as an object path, so the reply carries the D-Bus type the client expects
    // instead of a plain string.
    static QVariant path(const QString& path) { return QVariant::fromValue(QDBusObjectPath(path)); }

    // Mutable so the const getters can lock it.
    mutable QMutex m_mutex;
    Script m_script;
    QStringList m_calls;
    QMap<QString, Item> m_items;
    int m_created = 0;
};

// Runs a call of the store, which blocks its thread, on a thread of its own while this one answers
// as the service. That thread has ended, and tidied up after itself, when this returns.
template <typename Operation>
auto whileAnswering(Operation operation) -> decltype(operation())
{
    // The packaged task stores the operation's result, or the exception it throws, in the future;
    // get() below rethrows such an exception on this thread.
    std::packaged_task<decltype(operation())()> task(std::move(operation));
    auto result = task.get_future();
    std::thread caller(std::move(task));
    // Polls without blocking and lets qWait run the event loop, so the calls the worker thread
    // sends to m_service are dispatched meanwhile.
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        QTest::qWait(5);
    }
    // Joined before get(), so the worker thread is finished even if get() rethrows.
    caller.join();
    return result.get();
}

} // namespace

class TestSecretServiceScripted : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // First: it watches the session this process opens.
    void plainSessionWhenTheAgreementIsNotSupported();
    void promptsAreRefusedNotShown_data();
    void promptsAreRefusedNotShown();

private:
    // One object for all slots: its script, items and call log carry over from one slot to the
    // next.
    ScriptedSecretService m_service;
};

void TestSecretServiceScripted::initTestCase()
{
    // Registers the custom wire types first, so the qdbus_cast calls in handleMessage can
    // demarshal them.
    wire::registerTypes();
    // Opens a named connection, which cleanupTestCase closes by the same name.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("scripted"));
    QVERIFY(bus.isConnected());
    // SubPath routes every object below servicePath, including sessions, items and the prompt, to
    // the same handler.
    QVERIFY(bus.registerVirtualObject(QLatin1String(wire::servicePath), &m_service,
                                      QDBusConnection::SubPath));
    // Claims the well-known service name; this fails if another owner already holds it.
    QVERIFY(bus.registerService(QLatin1String(wire::serviceName)));
}

void TestSecretServiceScripted::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("scripted"));
}

void TestSecretServiceScripted::plainSessionWhenTheAgreementIsNotSupported()
{
    const QByteArray everyByte = test::everyByteValue();
    const SecretServiceItemStore items;
    whileAnswering([&] { items.upsert(everyByte, QStringLiteral("deviceSession"), service); });
    // Since this slot runs first, the log starts with the refused agreement and then the plain
    // retry.
    QCOMPARE(m_service.calls().mid(0, 2),
             QStringList({QStringLiteral("org.freedesktop.Secret.Service.OpenSession ") +
                              QLatin1String(platform::SecretServiceTransfer::agreementAlgorithm),
                          QStringLiteral("org.freedesktop.Secret.Service.OpenSession plain")}));

    const QList<ScriptedSecretService::Item> stored = m_service.items().values();
    QCOMPARE(stored.size(), 1);
    // In a plain session the parameters stay empty and the value is the raw bytes.
    QCOMPARE(stored[0].secret.parameters, QByteArray());
    QCOMPARE(stored[0].secret.value, everyByte);
    QCOMPARE(stored[0].secret.contentType, QStringLiteral("application/octet-stream"));
    QCOMPARE(stored[0].secret.session.path(),
             QStringLiteral("/org/freedesktop/secrets/session/s1"));
    // The read goes through SearchItems and GetSecrets and must give back the same bytes.
    QCOMPARE(whileAnswering([&] { return items.read(QStringLiteral("deviceSession"), service); }),
             std::optional(everyByte));
    whileAnswering([&] { items.remove(QStringLiteral("deviceSession"), service); });
    QVERIFY(m_service.items().isEmpty());
}

void TestSecretServiceScripted::promptsAreRefusedNotShown_data()
{
    QTest::addColumn<bool>("defaultCollection");
    QTest::addColumn<bool>("promptToCreate");
    QTest::addColumn<bool>("promptToDelete");
    QTest::addColumn<bool>("deleting");
    // The first two rows exercise upsert; the third stores an item first and then has its removal
    // answered with a prompt.
    QTest::newRow("creating needs a prompt") << true << true << false << false;
    QTest::newRow("no default collection") << false << false << false << false;
    QTest::newRow("deleting needs a prompt") << true << false << true << true;
}

void TestSecretServiceScripted::promptsAreRefusedNotShown()
{
    QFETCH(bool, defaultCollection);
    QFETCH(bool, promptToCreate);
    QFETCH(bool, promptToDelete);
    QFETCH(bool, deleting);
    const SecretServiceItemStore items;
    const QString account = QStringLiteral("deviceCredential");
    // A well-behaved script for the setup, so the item kept for the delete row is stored without a
    // prompt.
    m_service.setScript({});
    if (deleting) {
        whileAnswering([&] { items.upsert("kept", account, service); });
    }
    // Snapshot taken before the refusing script is set, so a partial write or delete would show up
    // as a change in keys.
    const auto before = m_service.items();
    m_service.setScript({defaultCollection, promptToCreate, promptToDelete});

    // The status helper runs inside whileAnswering, so the blocking store call stays off the
    // thread that answers.
    const qint32 status = whileAnswering([&] {
        return deleting ? secretServiceStatusOf([&] { items.remove(account, service); })
                        : secretServiceStatusOf([&] { items.upsert("new", account, service); });
    });
    QCOMPARE(status, keychainStatus::interactionNotAllowed);
    QCOMPARE(m_service.items().keys(), before.keys());
    // Checks the whole log, including calls from earlier slots: the store must never open a
    // prompt, unlock or create a collection.
    for (const QString& call : m_service.calls()) {
        QVERIFY2(!call.startsWith(QLatin1String("org.freedesktop.Secret.Prompt.")) &&
                     !call.endsWith(QLatin1String(".Unlock")) &&
                     !call.endsWith(QLatin1String(".CreateCollection")),
                 qPrintable(call));
    }

    // Resets the script and removes the account, so the next row starts with an empty item map.
    m_service.setScript({});
    whileAnswering([&] { items.remove(account, service); });
    QVERIFY(m_service.items().isEmpty());
}

QTEST_GUILESS_MAIN(TestSecretServiceScripted)
#include "tst_secretservicescripted.moc"
