/*
 * Keeps the Home layout and the five page orders as texts in a user-defaults store, and runs the
 * one-time move from the section-based Home. Reads go through text(), which prefers the texts of a
 * migration whose write is still running on the thread pool and turns read errors into empty text.
 * Edits go through writeText(), which first waits for that write so that the migration cannot land
 * after the edit and overwrite it. beginMigration() may start the migration early, and
 * migratePresentationPreferencesIfNeeded() finishes it; changed() follows each change in what the
 * layout reads as.
 */
#include "core/dashboard/HomeDashboardLayoutStore.h"

#include "platform/InMemoryUserDefaults.h"
#include "platform/UserDefaults.h"

#include <QLoggingCategory>
#include <QtConcurrent>

namespace varrow {

namespace {

Q_LOGGING_CATEGORY(layoutLog, "varrow.dashboard.layout")

namespace prefs = VarrowHomeDashboardPreferences;

// Only the Home key is seeded. The page keys stay absent, read as empty text, and nativeComponents
// repairs them into each page's default order.
std::shared_ptr<platform::UserDefaults> previewDefaults()
{
    auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
    defaults->setString(prefs::storageKey, prefs::serialize(homeDashboard::defaultOrder()));
    return defaults;
}

} // namespace

// The given defaults are used only when interactions are enabled and the pointer is non-null;
// otherwise a fresh in-memory store is used. m_interactionsEnabled keeps the flag as passed, even
// when a null pointer forced the in-memory store.
HomeDashboardLayoutStore::HomeDashboardLayoutStore(std::shared_ptr<platform::UserDefaults> defaults,
                                                   bool interactionsEnabled, QObject* parent)
    : QObject(parent)
    , m_defaults(interactionsEnabled && defaults ? std::move(defaults) : previewDefaults())
    , m_interactionsEnabled(interactionsEnabled)
{}

HomeDashboardLayoutStore::~HomeDashboardLayoutStore()
{
    // Whatever writes the settings after this store does so after its migration.
    if (m_pending) {
        // waitForFinished blocks until setValues has returned; the task holds its own shared_ptr
        // copy of the defaults.
        m_pending->write.waitForFinished();
    }
}

QString HomeDashboardLayoutStore::text(const QString& key) const
{
    // Pending texts win, because until the write is finished the stored values may still be the
    // pre-migration ones.
    if (m_pending) {
        if (const auto found = m_pending->texts.constFind(key);
            found != m_pending->texts.constEnd()) {
            return *found;
        }
    }
    try {
        // A missing key and unreadable settings both give the empty text, which the layout rules
        // read as an empty Home or the default page order.
        return m_defaults->string(key).value_or(QString());
    } catch (const platform::UserDefaultsError& error) {
        qCWarning(layoutLog) << "layout setting unreadable:" << error.what();
        return {};
    }
}

bool HomeDashboardLayoutStore::writeText(const QString& key, const QString& value)
{
    if (m_pending) {
        // The migration's setValues also writes the Home and page keys, so landing after this edit
        // would overwrite it. A failed migration only drops the pending texts, so its result is
        // not needed here.
        finishMigration();
    }
    try {
        m_defaults->setString(key, value);
        return true;
    } catch (const platform::UserDefaultsError& error) {
        qCWarning(layoutLog) << "layout setting not kept:" << error.what();
        return false;
    }
}

bool HomeDashboardLayoutStore::migratePresentationPreferencesIfNeeded()
{
    if (!m_interactionsEnabled) {
        return true;
    }
    if (m_pending) {
        return finishMigration();
    }
    // Consumes the outcome beginMigration decided at once, so a later call reads the stored marker
    // again instead of reusing it.
    if (const std::optional<bool> begun = std::exchange(m_begunOutcome, std::nullopt)) {
        return *begun;
    }
    if (const std::optional<bool> outcome = startMigration()) {
        return *outcome;
    }
    return finishMigration();
}

void HomeDashboardLayoutStore::beginMigration()
{
    if (m_interactionsEnabled && !m_migrationTried && !m_pending) {
        m_begunOutcome = startMigration();
    }
}

std::optional<bool> HomeDashboardLayoutStore::startMigration()
{
    // Set before anything can fail, so awaitsMigration turns false even when the settings are
    // unreadable.
    m_migrationTried = true;
    QString legacy;
    try {
        if (m_defaults->boolean(migratedKey).value_or(false)) {
            return true;
        }
        legacy = m_defaults->string(legacyPinnedSectionsKey).value_or(QString());
    } catch (const platform::UserDefaultsError& error) {
        // Unreadable settings: migrating now could overwrite a layout we cannot see.
        qCWarning(layoutLog) << "layout migration postponed:" << error.what();
        // Whoever waited for the migration shows what it can read.
        Q_EMIT changed();
        return false;
    }
    // One write for all of it: on the first start every key is new, and each write is a sync of
    // the whole settings file. The marker goes with them, so it is kept only with them.
    QList<std::pair<QString, platform::UserDefaultsValue>> migrated;
    // Home gets the defaults plus the legacy sections' components. Each page gets its default
    // order in place of any stored one; with the marker, that makes seven values in one setValues
    // call.
    migrated.append({prefs::storageKey, prefs::serialize(prefs::migratedHomeComponents(legacy))});
    for (const auto destination : homeDashboard::allDestinations) {
        migrated.append({prefs::nativeOrderStorageKey(destination),
                         prefs::serialize(homeDashboard::defaultComponentOrder(destination))});
    }
    migrated.append({migratedKey, true});
    PendingMigration pending;
    // Only the six texts are mirrored for text(); the boolean marker has no text to serve.
    for (const auto& [key, value] : migrated) {
        if (const auto* written = std::get_if<QString>(&value)) {
            pending.texts.insert(key, *written);
        }
    }
    // The task returns the error text instead of throwing across threads.
    pending.write = QtConcurrent::run(
        [defaults = m_defaults, migrated = std::move(migrated)]() -> std::optional<QString> {
            try {
                defaults->setValues(migrated);
                return std::nullopt;
            } catch (const platform::UserDefaultsError& error) {
                return QString::fromUtf8(error.what());
            }
        });
    m_pending = std::move(pending);
    // The layout reads as migrated from now on.
    Q_EMIT changed();
    return std::nullopt;
}

bool HomeDashboardLayoutStore::finishMigration()
{
    // result() blocks until the write returns. m_pending must be engaged; each caller checks this,
    // or has just set it through startMigration.
    const std::optional<QString> failure = m_pending->write.result();
    // Reset before emitting, so handlers of changed() read the stored values and not the pending
    // texts.
    m_pending.reset();
    if (failure) {
        qCWarning(layoutLog) << "layout migration not kept:" << qUtf8Printable(*failure);
        // The layout reads as it is stored again.
        Q_EMIT changed();
    }
    // m_migrationTried stays true after a failure, so within this store only
    // migratePresentationPreferencesIfNeeded, and never beginMigration, retries.
    return !failure;
}

bool HomeDashboardLayoutStore::awaitsMigration() const
{
    if (!m_interactionsEnabled || m_migrationTried) {
        return false;
    }
    try {
        // A missing marker reads as false, so a fresh installation awaits migration.
        return !m_defaults->boolean(migratedKey).value_or(false);
    } catch (const platform::UserDefaultsError&) {
        return false; // the migration will not run either
    }
}

QString HomeDashboardLayoutStore::pinnedComponentValues() const
{
    return text(prefs::storageKey);
}

HomeDashboardComponents HomeDashboardLayoutStore::homeComponents() const
{
    return prefs::orderedComponents(pinnedComponentValues());
}

bool HomeDashboardLayoutStore::isPinned(VarrowHomeDashboardComponent component) const
{
    return homeComponents().contains(component);
}

QString HomeDashboardLayoutStore::nativeComponentOrderValue(
    VarrowHomeDashboardDestination destination) const
{
    return text(prefs::nativeOrderStorageKey(destination));
}

HomeDashboardComponents
HomeDashboardLayoutStore::pageComponents(VarrowHomeDashboardDestination destination) const
{
    return prefs::nativeComponents(nativeComponentOrderValue(destination), destination);
}

bool HomeDashboardLayoutStore::storeNativeComponents(const HomeDashboardComponents& components,
                                                     VarrowHomeDashboardDestination destination)
{
    // Stores the list as given; a list without all of the page's components is repaired only when
    // it is read back.
    if (!writeText(prefs::nativeOrderStorageKey(destination), prefs::serialize(components))) {
        return false;
    }
    Q_EMIT changed();
    return true;
}

bool HomeDashboardLayoutStore::movePinnedComponent(VarrowHomeDashboardComponent component,
                                                   qint64 offset)
{
    // An absent component or an out-of-range offset gives the same list, which is still written
    // and followed by changed().
    const auto moved = prefs::moving(component, offset, homeComponents());
    if (!writeText(prefs::storageKey, prefs::serialize(moved))) {
        return false;
    }
    Q_EMIT changed();
    return true;
}

bool HomeDashboardLayoutStore::togglePin(VarrowHomeDashboardComponent component)
{
    const auto toggled = prefs::toggling(component, homeComponents());
    if (!writeText(prefs::storageKey, prefs::serialize(toggled))) {
        return false;
    }
    Q_EMIT changed();
    return true;
}

bool HomeDashboardLayoutStore::movePageComponent(VarrowHomeDashboardComponent component,
                                                 VarrowHomeDashboardDestination destination,
                                                 qint64 offset)
{
    // Moves within the repaired page list, so the stored text afterwards names every component of
    // the page, even if it was empty before.
    return storeNativeComponents(prefs::moving(component, offset, pageComponents(destination)),
                                 destination);
}

} // namespace varrow
