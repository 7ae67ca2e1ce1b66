// glib and libsecret come before any Qt header: glib's headers use names Qt defines as keywords.
#include <libsecret/secret.h>

#include "platform/SecretServiceItemStore.h"

#include "platform/KeychainStatus.h"

#include <memory>
#include <mutex>

namespace varrow::platform {

namespace {

// A Secret Service whose prompts are refused instead of shown: every libsecret operation that
// would open a prompt (unlocking, creating a collection, a confirmation) fails on this service.
struct VarrowRefusingService {
    SecretService parent;
};
struct VarrowRefusingServiceClass {
    SecretServiceClass parentClass;
};

G_DEFINE_TYPE(VarrowRefusingService, varrow_refusing_service, SECRET_TYPE_SERVICE)

GQuark promptRefusedDomain()
{
    return g_quark_from_static_string("varrow-prompt-refused");
}
constexpr gint promptRefusedCode = 1;
constexpr char promptRefusedMessage[] =
    "the Secret Service asked for a prompt, which is never shown";

GVariant* refusePromptSync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                           GError** error)
{
    g_set_error_literal(error, promptRefusedDomain(), promptRefusedCode, promptRefusedMessage);
    return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt*, const GVariantType*,
                       GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData)
{
    GTask* task = g_task_new(self, cancellable, callback, userData);
    g_task_return_new_error(task, promptRefusedDomain(), promptRefusedCode, "%s",
                            promptRefusedMessage);
    g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error)
{
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void varrow_refusing_service_init(VarrowRefusingService*) {}

void varrow_refusing_service_class_init(VarrowRefusingServiceClass* serviceClass)
{
    serviceClass->parentClass.prompt_sync = refusePromptSync;
    serviceClass->parentClass.prompt_async = refusePromptAsync;
    serviceClass->parentClass.prompt_finish = refusePromptFinish;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using OwnedValue = std::unique_ptr<SecretValue, ValueUnref>;

struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// Our items: generic passwords with a service and an account, under our own schema name so that
// other programs' items with the same attributes are never touched.
const SecretSchema* itemSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.brimfold.varrow.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

qint32 statusOf(const GError& error)
{
    if (error.domain == promptRefusedDomain()) {
        return keychainStatus::interactionNotAllowed;
    }
    if (error.domain == SECRET_ERROR) {
        switch (error.code) {
        case SECRET_ERROR_IS_LOCKED: return keychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT: return keychainStatus::itemNotFound;
        default: break;
        }
    } else if (error.domain == G_DBUS_ERROR) {
        switch (error.code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY: return keychainStatus::notAvailable;
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED: return keychainStatus::authFailed;
        default: break;
        }
    } else if (error.domain == G_IO_ERROR) {
        switch (error.code) {
        case G_IO_ERROR_TIMED_OUT:
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_CONNECTION_CLOSED:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_CONNECTION_REFUSED: return keychainStatus::notAvailable;
        default: break;
        }
    }
    return error.code != 0 ? error.code : keychainStatus::internalComponent;
}

QString describe(const char* operation, const GError& error)
{
    return QStringLiteral("Secret Service %1: %2 (%3 %4)")
        .arg(QLatin1String(operation), QString::fromUtf8(error.message),
             QString::fromUtf8(g_quark_to_string(error.domain)), QString::number(error.code));
}

[[noreturn]] void fail(const char* operation, GError* raw)
{
    const OwnedError error(raw);
    throw SecretServiceError(statusOf(*error), describe(operation, *error));
}

[[noreturn]] void fail(const char* operation, qint32 status, const char* reason)
{
    throw SecretServiceError(status, QStringLiteral("Secret Service %1: %2")
                                         .arg(QLatin1String(operation), QLatin1String(reason)));
}

[[noreturn]] void failToConnect(GError* raw)
{
    const OwnedError error(raw);
    // Whatever keeps us from reaching the service means that none answers, unless the bus
    // refused us.
    const qint32 status = statusOf(*error) == keychainStatus::authFailed
                              ? keychainStatus::authFailed
                              : keychainStatus::notAvailable;
    throw SecretServiceError(status, describe("connection", *error));
}

// The one connection of this process to the Secret Service, opened by the first operation and
// kept: a new one costs a bus handshake and a new transfer session with the service every time.
// It is opened again when the bus closed, when the service's owner went away or changed (a
// restarted service knows nothing of our session), and after an operation failed for any reason
// but a locked item. Operations take turns on it.
class ServiceConnection {
public:
    static ServiceConnection& instance()
    {
        static ServiceConnection connection;
        return connection;
    }

    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;
    ~ServiceConnection()
    {
        drop();
        g_main_context_unref(m_context);
    }

    template <typename Operation>
    auto use(Operation&& operation)
    {
        const std::lock_guard lock(m_lock);
        try {
            return operation(current());
        } catch (const SecretServiceError& error) {
            // A locked item or a refused argument says nothing about the connection; after any
            // other failure the next operation starts afresh.
            if (error.status() != keychainStatus::interactionNotAllowed &&
                error.status() != keychainStatus::param) {
                drop();
            }
            throw;
        }
    }

private:
    ServiceConnection()
        : m_context(g_main_context_new())
    {}

    // What the service's proxy subscribed to (its owner, its properties) arrives in our context,
    // and so does the release of those subscriptions once the proxy is gone.
    void dispatchPending()
    {
        while (g_main_context_iteration(m_context, FALSE)) {
        }
    }

    SecretService* current()
    {
        dispatchPending();
        if (m_service && !stillValid()) {
            drop();
        }
        if (!m_service) {
            open();
        }
        return m_service.get();
    }

    bool stillValid()
    {
        if (g_dbus_connection_is_closed(
                g_dbus_proxy_get_connection(G_DBUS_PROXY(m_service.get())))) {
            return false;
        }
        const std::unique_ptr<gchar, decltype(&g_free)> owner(
            g_dbus_proxy_get_name_owner(G_DBUS_PROXY(m_service.get())), g_free);
        if (!owner) {
            // Not running now, or not started yet; gone if it ran before.
            return m_owner.isEmpty();
        }
        if (m_owner.isEmpty()) {
            m_owner = owner.get();
            return true;
        }
        return m_owner == owner.get();
    }

    void open()
    {
        GError* error = nullptr;
        // The proxy delivers what it subscribes to into our context, which only we iterate.
        g_main_context_push_thread_default(m_context);
        Owned<SecretService> service(secret_service_open_sync(
            varrow_refusing_service_get_type(), nullptr, SECRET_SERVICE_NONE, nullptr, &error));
        g_main_context_pop_thread_default(m_context);
        if (error) {
            failToConnect(error);
        }
        // A session bus that goes away is reported as no service, rather than ending the
        // process as it would for the shared connection by default.
        g_dbus_connection_set_exit_on_close(
            g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())), FALSE);
        m_service = std::move(service);
        m_owner.clear();
        (void)stillValid(); // notes the current owner
    }

    void drop()
    {
        m_service.reset();
        m_owner.clear();
        dispatchPending();
    }

    std::mutex m_lock;
    GMainContext* m_context;
    Owned<SecretService> m_service;
    QByteArray m_owner;
};

// The search attributes of one item. Text with a NUL character would be cut short by the C
// strings underneath and name another item, so it is refused.
class Attributes {
public:
    Attributes(const QString& service, const QString& account)
        : m_service(service.toUtf8())
        , m_account(account.toUtf8())
        , m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        if (m_service.contains('\0') || m_account.contains('\0')) {
            fail("attributes", keychainStatus::param, "a service or account holds a NUL character");
        }
        g_hash_table_insert(m_table.get(), const_cast<char*>("service"), m_service.data());
        g_hash_table_insert(m_table.get(), const_cast<char*>("account"), m_account.data());
    }

    GHashTable* table() const { return m_table.get(); }
    const QByteArray& service() const { return m_service; }
    const QByteArray& account() const { return m_account; }

private:
    QByteArray m_service;
    QByteArray m_account;
    std::unique_ptr<GHashTable, HashTableUnref> m_table;
};

// Every matching item, unlocked ones first; locked ones are returned locked (never unlocked).
ItemList search(SecretService* service, const Attributes& attributes, int flags)
{
    GError* error = nullptr;
    ItemList items(secret_service_search_sync(service, itemSchema(), attributes.table(),
                                              SecretSearchFlags(SECRET_SEARCH_ALL | flags), nullptr,
                                              &error));
    if (error) {
        fail("search", error);
    }
    return items;
}

bool anyLocked(const ItemList& items)
{
    for (const GList* node = items.get(); node; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data))) {
            return true;
        }
    }
    return false;
}

std::optional<QByteArray> readItem(SecretService* connection, const Attributes& attributes)
{
    const ItemList items = search(connection, attributes, SECRET_SEARCH_LOAD_SECRETS);
    if (!items) {
        return std::nullopt;
    }
    for (const GList* node = items.get(); node; node = node->next) {
        auto* item = SECRET_ITEM(node->data);
        if (secret_item_get_locked(item)) {
            continue;
        }
        const OwnedValue value(secret_item_get_secret(item));
        if (!value) {
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return QByteArray(bytes, qsizetype(length));
    }
    // Matching items exist but none could be read without unlocking it.
    fail("read", keychainStatus::interactionNotAllowed, "the item is locked");
}

void upsertItem(SecretService* connection, const Attributes& attributes, const QByteArray& data)
{
    const OwnedValue value(
        secret_value_new(data.constData(), gssize(data.size()), "application/octet-stream"));

    const ItemList items = search(connection, attributes, SECRET_SEARCH_NONE);
    if (anyLocked(items)) {
        fail("update", keychainStatus::interactionNotAllowed, "the item is locked");
    }
    bool updated = false;
    for (const GList* node = items.get(); node; node = node->next) {
        GError* error = nullptr;
        if (!secret_item_set_secret_sync(SECRET_ITEM(node->data), value.get(), nullptr, &error)) {
            if (statusOf(*error) == keychainStatus::itemNotFound) {
                g_error_free(error); // deleted meanwhile
                continue;
            }
            fail("update", error);
        }
        updated = true;
    }
    if (updated) {
        return;
    }

    GError* error = nullptr;
    const Owned<SecretCollection> collection(secret_collection_for_alias_sync(
        connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) {
        fail("default collection", error);
    }
    if (!collection) {
        fail("add", keychainStatus::interactionNotAllowed,
             "there is no default collection and creating one needs a prompt");
    }
    if (secret_collection_get_locked(collection.get())) {
        fail("add", keychainStatus::interactionNotAllowed, "the default collection is locked");
    }
    const QByteArray label = (attributes.account() + " (" + attributes.service() + ")");
    const Owned<SecretItem> created(secret_item_create_sync(
        collection.get(), itemSchema(), attributes.table(), label.constData(), value.get(),
        SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    if (error) {
        fail("add", error);
    }
}

void removeItems(SecretService* connection, const Attributes& attributes)
{
    const ItemList items = search(connection, attributes, SECRET_SEARCH_NONE);
    if (anyLocked(items)) {
        fail("delete", keychainStatus::interactionNotAllowed, "the item is locked");
    }
    for (const GList* node = items.get(); node; node = node->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &error)) {
            if (statusOf(*error) == keychainStatus::itemNotFound) {
                g_error_free(error);
                continue;
            }
            fail("delete", error);
        }
    }
}

} // namespace

SecretServiceError::SecretServiceError(qint32 status, const QString& detail)
    : Error(std::nullopt, detail)
    , m_status(status)
{}

std::optional<QByteArray> SecretServiceItemStore::read(const QString& account,
                                                       const QString& service) const
{
    const Attributes attributes(service, account);
    return ServiceConnection::instance().use(
        [&](SecretService* connection) { return readItem(connection, attributes); });
}

void SecretServiceItemStore::upsert(const QByteArray& data, const QString& account,
                                    const QString& service) const
{
    const Attributes attributes(service, account);
    ServiceConnection::instance().use(
        [&](SecretService* connection) { upsertItem(connection, attributes, data); });
}

void SecretServiceItemStore::remove(const QString& account, const QString& service) const
{
    const Attributes attributes(service, account);
    ServiceConnection::instance().use(
        [&](SecretService* connection) { removeItems(connection, attributes); });
}

} // namespace varrow::platform
