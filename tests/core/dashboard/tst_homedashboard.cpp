/*
 * Tests the Home dashboard's component catalogue and the pure preference functions that parse,
 * serialize, toggle and move ordered component lists. It then tests HomeDashboardLayoutStore,
 * which keeps the Home pin list and one order per page in a UserDefaults backend. Three local
 * backends let failure and timing paths run deterministically: one refuses every write, one
 * refuses every read, and one blocks each batch write until the test releases it. Store tests
 * follow one order: build the store on a backend with a window flag (true) or a preview flag
 * (false), run or begin the migration, then read or edit and check what reached the backend.
 * QSignalSpy counts on changed pin down exactly when the store notifies.
 */
#include "core/dashboard/HomeDashboard.h"
#include "core/dashboard/HomeDashboardLayoutStore.h"
#include "platform/InMemoryUserDefaults.h"
#include "platform/QSettingsUserDefaults.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace varrow;
namespace prefs = VarrowHomeDashboardPreferences;
using C = VarrowHomeDashboardComponent;
using D = VarrowHomeDashboardDestination;

// Registered so QTest::addColumn and QFETCH can carry component lists and destinations in
// data-driven rows.
Q_DECLARE_METATYPE(varrow::HomeDashboardComponents)
Q_DECLARE_METATYPE(varrow::VarrowHomeDashboardDestination)

namespace {

// Settings that can be read but never written: a full disk or a read-only settings file.
class UnwritableUserDefaults final : public platform::UserDefaults {
public:
    // Tests seed readable values here directly, since the overriding setters below refuse every
    // write.
    platform::InMemoryUserDefaults inner;
    std::optional<platform::UserDefaultsValue> value(const QString& key) const override
    {
        return inner.value(key);
    }
    // Every write throws an unwritable error, so each store write attempt fails while reads still
    // see what the test seeded into inner.
    void setValue(const QString&, const platform::UserDefaultsValue&) override
    {
        throw platform::UserDefaultsError(platform::UserDefaultsError::Kind::unwritable,
                                          QStringLiteral("/settings.conf"));
    }
    // Removal fails the same way, so clearing a key cannot succeed either.
    void removeValue(const QString&) override
    {
        throw platform::UserDefaultsError(platform::UserDefaultsError::Kind::unwritable,
                                          QStringLiteral("/settings.conf"));
    }
};

// Settings whose file cannot be read at all.
class UnreadableUserDefaults final : public platform::UserDefaults {
public:
    // Counts write attempts without storing anything; a count of zero after a migration proves
    // nothing was written over a file that could not be read.
    int writes = 0;
    // Every read throws, so the store cannot tell stored values from absent ones.
    std::optional<platform::UserDefaultsValue> value(const QString&) const override
    {
        throw platform::UserDefaultsError(platform::UserDefaultsError::Kind::unreadable,
                                          QStringLiteral("/settings.conf"));
    }
    void setValue(const QString&, const platform::UserDefaultsValue&) override { ++writes; }
    void removeValue(const QString&) override { ++writes; }
};

// Settings whose writes wait until the test lets them through, as a sync to a slow disk does.
class GatedUserDefaults final : public platform::UserDefaults {
public:
    // Holds the values that writes reach once the gate lets them through; tests read it to see
    // whether a write has landed.
    platform::InMemoryUserDefaults inner;
    // Released once per batch write as soon as it starts, so the test can wait with tryAcquire
    // until a background write is in progress.
    QSemaphore entered;
    // Each batch write blocks on this until the test calls release; release(n) lets n writes
    // through.
    QSemaphore gate;
    std::optional<platform::UserDefaultsValue> value(const QString& key) const override
    {
        return inner.value(key);
    }
    // Single writes go through setValues, so they pass the same gate and keep their order relative
    // to batch writes.
    void setValue(const QString& key, const platform::UserDefaultsValue& value) override
    {
        setValues({{key, value}});
    }
    // Removals are not gated and take effect at once.
    void removeValue(const QString& key) override { inner.removeValue(key); }
    void setValues(const QList<std::pair<QString, platform::UserDefaultsValue>>& values) override
    {
        // Signalling arrival before blocking lets the test wait for a write that has started and
        // is now held, never for one that has not yet begun.
        entered.release();
        gate.acquire();
        inner.setValues(values);
    }
};

// Equal to homeDashboard::defaultOrder(), and the Home list that a first migration writes when no
// legacy sections are stored.
const HomeDashboardComponents sixDefaults{C::backgroundMonitoring, C::chatGPTConnection,
                                          C::protectionPolicy,     C::protectionStatus,
                                          C::defaultAccess,        C::recentActivity};

} // namespace

class HomeDashboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rawValuesAndDestinations()
    {
        // Thirteen components in all; raw values are lowercase words joined by hyphens.
        QCOMPARE(homeDashboard::allComponents.size(), std::size_t(13));
        QCOMPARE(rawValue(C::chatGPTConnection), QStringLiteral("chatgpt-connection"));
        QCOMPARE(rawValue(C::softwareUpdates), QStringLiteral("software-updates"));
        // Matching is exact: a different case or a leading space gives nullopt rather than a
        // trimmed or case-folded match.
        QCOMPARE(fromRawValue<C>(u"Tool-Library"), std::nullopt);
        QCOMPARE(fromRawValue<C>(u" tool-library"), std::nullopt);
        QCOMPARE(fromRawValue<D>(u"activity"), D::activity);
        QCOMPARE(homeDashboard::defaultOrder(), sixDefaults);
        QCOMPARE(homeDashboard::canonicalDestination(C::protectionStatus), D::activity);
        // Default orders per page; the per-page sizes are controls 3, access 4, tools 1, notes 1
        // and activity 4.
        QCOMPARE(homeDashboard::defaultComponentOrder(D::controls),
                 (HomeDashboardComponents{C::backgroundMonitoring, C::chatGPTConnection,
                                          C::protectionPolicy}));
        QCOMPARE(homeDashboard::defaultComponentOrder(D::access),
                 (HomeDashboardComponents{C::rememberedPermissions, C::defaultAccess,
                                          C::folderAccess, C::policyLibrary}));
        QCOMPARE(homeDashboard::defaultComponentOrder(D::activity),
                 (HomeDashboardComponents{C::protectionStatus, C::recentActivity, C::localServices,
                                          C::softwareUpdates}));
        // The five pages together hold each component exactly once, each on its own page.
        HomeDashboardComponents all;
        // Concatenating every page's default order must rebuild the catalogue: 3 + 4 + 1 + 1 + 4 =
        // 13, with no repeats and each component on the page that canonicalDestination names.
        for (const auto destination : homeDashboard::allDestinations) {
            all += homeDashboard::defaultComponentOrder(destination);
        }
        QCOMPARE(all.size(), 13);
        for (const auto component : homeDashboard::allComponents) {
            QCOMPARE(all.count(component), 1);
            QVERIFY(
                homeDashboard::defaultComponentOrder(homeDashboard::canonicalDestination(component))
                    .contains(component));
        }
        // Home uses one key; each page uses a key built from its destination's raw value, both
        // with a v1 suffix.
        QCOMPARE(prefs::storageKey, QStringLiteral("varrow.home.pinned-components.v1"));
        QCOMPARE(prefs::nativeOrderStorageKey(D::controls),
                 QStringLiteral("varrow.controls.component-order.v1"));
        QCOMPARE(prefs::nativeOrderStorageKey(D::activity),
                 QStringLiteral("varrow.activity.component-order.v1"));
    }

    // orderedComponents splits on commas, skips empty pieces, drops any piece that is not an exact
    // raw value, and keeps the first place of a repeat.
    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<HomeDashboardComponents>("expected");
        QTest::newRow("empty") << QString() << HomeDashboardComponents{};
        QTest::newRow("stray commas") << QStringLiteral(",tool-library,,device-notes,")
                                      << HomeDashboardComponents{C::toolLibrary, C::deviceNotes};
        // All three pieces fail the exact match, one for a leading space, one for a capital and
        // one for a trailing space, so the result is empty.
        QTest::newRow("padded and capitals")
            << QStringLiteral(" tool-library,Device-Notes,local-services ")
            << HomeDashboardComponents{};
        QTest::newRow("repeat keeps first place")
            << QStringLiteral("device-notes,tool-library,device-notes")
            << HomeDashboardComponents{C::deviceNotes, C::toolLibrary};
        // A name that is not a component and a bracketed raw value are both dropped; only
        // recent-activity survives.
        QTest::newRow("unknown pieces") << QStringLiteral("home,recent-activity,[software-updates]")
                                        << HomeDashboardComponents{C::recentActivity};
    }

    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(HomeDashboardComponents, expected);
        QCOMPARE(prefs::orderedComponents(text), expected);
    }

    void serializingWritesEachComponentOnce()
    {
        // An empty list serializes to a null QString, and a repeat is written once, in its first
        // place.
        QCOMPARE(prefs::serialize({}), QString());
        QCOMPARE(prefs::serialize({C::deviceNotes, C::toolLibrary, C::deviceNotes}),
                 QStringLiteral("device-notes,tool-library"));
        const auto text = prefs::serialize(sixDefaults);
        QCOMPARE(text, QStringLiteral("background-monitoring,chatgpt-connection,protection-policy,"
                                      "protection-status,default-access,recent-activity"));
        // A round trip through serialize and orderedComponents gives back the same list.
        QCOMPARE(prefs::orderedComponents(text), sixDefaults);
    }

    // nativeComponents keeps, in stored order and without repeats, only those components whose
    // page is the given destination, then appends the page's missing components in default order.
    void pageOrders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<D>("destination");
        QTest::addColumn<HomeDashboardComponents>("expected");
        QTest::newRow("empty gives default")
            << QString() << D::activity << homeDashboard::defaultComponentOrder(D::activity);
        // Stored software-updates and recent-activity come first; the rest of the activity default
        // order, protection-status then local-services, is appended after them.
        QTest::newRow("missing appended in default order")
            << QStringLiteral("software-updates,recent-activity") << D::activity
            << HomeDashboardComponents{C::softwareUpdates, C::recentActivity, C::protectionStatus,
                                       C::localServices};
        // tool-library belongs to another page and nonsense is unknown, so both are dropped; the
        // second protection-policy is a repeat; the other two controls components are appended.
        QTest::newRow("other page dropped")
            << QStringLiteral("tool-library,protection-policy,nonsense,protection-policy")
            << D::controls
            << HomeDashboardComponents{C::protectionPolicy, C::backgroundMonitoring,
                                       C::chatGPTConnection};
        // device-notes belongs to the notes page, so it is dropped and the tools page falls back
        // to its single default component.
        QTest::newRow("single component page") << QStringLiteral("device-notes") << D::tools
                                               << HomeDashboardComponents{C::toolLibrary};
    }

    void pageOrders()
    {
        QFETCH(QString, text);
        QFETCH(D, destination);
        QFETCH(HomeDashboardComponents, expected);
        QCOMPARE(prefs::nativeComponents(text, destination), expected);
    }

    // migratedHomeComponents starts from sixDefaults and, for each of the legacy names tools,
    // notes and activity that occurs exactly, appends that page's components not already on Home.
    void migration_data()
    {
        QTest::addColumn<QString>("legacy");
        QTest::addColumn<HomeDashboardComponents>("expected");
        QTest::newRow("empty") << QString() << sixDefaults;
        QTest::newRow("other sections") << QStringLiteral("controls,access,home") << sixDefaults;
        // Pages are appended in a fixed order (tools, notes, activity), not in legacy order;
        // activity adds only local-services and software-updates because its other two are already
        // among the six defaults.
        QTest::newRow("all three, any order, repeated")
            << QStringLiteral("activity,notes,,activity,tools,notes")
            << sixDefaults + HomeDashboardComponents{C::toolLibrary, C::deviceNotes,
                                                     C::localServices, C::softwareUpdates};
        // " tools" and "Notes" do not match exactly and add nothing; only activity contributes.
        QTest::newRow("not trimmed, case-sensitive")
            << QStringLiteral(" tools,Notes,activity")
            << sixDefaults + HomeDashboardComponents{C::localServices, C::softwareUpdates};
    }

    void migration()
    {
        QFETCH(QString, legacy);
        QFETCH(HomeDashboardComponents, expected);
        QCOMPARE(prefs::migratedHomeComponents(legacy), expected);
    }

    void togglingAndMoving()
    {
        const HomeDashboardComponents list{C::toolLibrary, C::deviceNotes, C::localServices};
        // Toggling a present component removes it, and removes every copy of it.
        QCOMPARE(prefs::toggling(C::deviceNotes, list),
                 (HomeDashboardComponents{C::toolLibrary, C::localServices}));
        // Pinned again: at the end, not at its old place.
        QCOMPARE(prefs::toggling(C::deviceNotes, prefs::toggling(C::deviceNotes, list)),
                 (HomeDashboardComponents{C::toolLibrary, C::localServices, C::deviceNotes}));
        QCOMPARE(prefs::toggling(C::deviceNotes, {C::deviceNotes, C::toolLibrary, C::deviceNotes}),
                 HomeDashboardComponents{C::toolLibrary});

        // moving swaps the component with the one offset places away; an offset that leaves the
        // list returns it unchanged.
        QCOMPARE(prefs::moving(C::deviceNotes, -1, list),
                 (HomeDashboardComponents{C::deviceNotes, C::toolLibrary, C::localServices}));
        QCOMPARE(prefs::moving(C::deviceNotes, 1, list),
                 (HomeDashboardComponents{C::toolLibrary, C::localServices, C::deviceNotes}));
        QCOMPARE(prefs::moving(C::toolLibrary, -1, list), list);
        QCOMPARE(prefs::moving(C::localServices, 1, list), list);
        // Larger offsets trade places; nothing in between shifts.
        QCOMPARE(prefs::moving(C::toolLibrary, 2, list),
                 (HomeDashboardComponents{C::localServices, C::deviceNotes, C::toolLibrary}));
        // The extreme qint64 offsets must count as out of range, without arithmetic wrapping them
        // to a valid index.
        QCOMPARE(prefs::moving(C::deviceNotes, std::numeric_limits<qint64>::max(), list), list);
        QCOMPARE(prefs::moving(C::deviceNotes, std::numeric_limits<qint64>::min(), list), list);
        // Not in the list: only the repeats go.
        QCOMPARE(prefs::moving(C::softwareUpdates, 1, {C::toolLibrary, C::toolLibrary}),
                 HomeDashboardComponents{C::toolLibrary});
    }

    // ---- Stored layout ----

    void firstLaunchMigratesOnce()
    {
        // A fresh backend with nothing stored: before the migration the window's Home reads empty,
        // not the six defaults.
        auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
        HomeDashboardLayoutStore store(defaults, true);
        QCOMPARE(store.homeComponents(), HomeDashboardComponents{});
        // Migration writes the Home list, the migrated flag and every page's default order in
        // canonical form.
        QVERIFY(store.migratePresentationPreferencesIfNeeded());
        QCOMPARE(store.homeComponents(), sixDefaults);
        QCOMPARE(defaults->boolean(HomeDashboardLayoutStore::migratedKey), true);
        QCOMPARE(defaults->string(QStringLiteral("varrow.controls.component-order.v1")),
                 QStringLiteral("background-monitoring,chatgpt-connection,protection-policy"));
        QCOMPARE(
            defaults->string(QStringLiteral("varrow.access.component-order.v1")),
            QStringLiteral("remembered-permissions,default-access,folder-access,policy-library"));
        QCOMPARE(defaults->string(QStringLiteral("varrow.tools.component-order.v1")),
                 QStringLiteral("tool-library"));
        QCOMPARE(defaults->string(QStringLiteral("varrow.notes.component-order.v1")),
                 QStringLiteral("device-notes"));
        QCOMPARE(
            defaults->string(QStringLiteral("varrow.activity.component-order.v1")),
            QStringLiteral("protection-status,recent-activity,local-services,software-updates"));

        // Later edits survive later windows: the migration does not run again.
        QVERIFY(store.togglePin(C::recentActivity));
        // A second window on the same backend finds the flag, reports success without migrating
        // again, and so keeps the earlier unpin.
        HomeDashboardLayoutStore again(defaults, true);
        QVERIFY(again.migratePresentationPreferencesIfNeeded());
        QVERIFY(!again.isPinned(C::recentActivity));
    }

    // Whether the stored layout may still be replaced by the migration: until it has been tried
    // here or has left its mark.
    void awaitingTheMigration()
    {
        auto fresh = std::make_shared<platform::InMemoryUserDefaults>();
        HomeDashboardLayoutStore store(fresh, true);
        // A window store on a backend without the flag still awaits the migration.
        QVERIFY(store.awaitsMigration());
        QSignalSpy changes(&store, &HomeDashboardLayoutStore::changed);
        QVERIFY(store.migratePresentationPreferencesIfNeeded());
        QVERIFY(!store.awaitsMigration());
        // Exactly one change notification comes from the migration.
        QCOMPARE(changes.size(), 1);
        // Migrated by an earlier window: nothing to wait for.
        QVERIFY(!HomeDashboardLayoutStore(fresh, true).awaitsMigration());
        // A preview never migrates.
        QVERIFY(!HomeDashboardLayoutStore(std::make_shared<platform::InMemoryUserDefaults>(), false)
                     .awaitsMigration());
    }

    void upgradeOverwritesPinnedAndKeepsLegacy()
    {
        auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
        // Legacy sections and an existing Home list are both stored before the first migration.
        defaults->setString(HomeDashboardLayoutStore::legacyPinnedSectionsKey,
                            QStringLiteral("tools,notes,activity"));
        defaults->setString(prefs::storageKey, QStringLiteral("device-notes"));
        HomeDashboardLayoutStore store(defaults, true);
        // The stored Home value device-notes is replaced by the migrated list, not merged with it.
        store.migratePresentationPreferencesIfNeeded();
        const auto upgraded =
            sixDefaults + HomeDashboardComponents{C::toolLibrary, C::deviceNotes, C::localServices,
                                                  C::softwareUpdates};
        QCOMPARE(store.homeComponents(), upgraded);
        // The legacy key is read but left in place.
        QCOMPARE(defaults->string(HomeDashboardLayoutStore::legacyPinnedSectionsKey),
                 QStringLiteral("tools,notes,activity"));
    }

    // Reads are typed: a value of the wrong type reads as absent, so each bad key falls back as if
    // it were missing.
    void badStoredValues()
    {
        auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
        // A Boolean where a text belongs, a text where the flag belongs.
        defaults->setBoolean(prefs::storageKey, true);
        // Bytes are not text, so the controls page shows its default order.
        defaults->setValue(prefs::nativeOrderStorageKey(D::controls), QByteArray("tool-library"));
        // A text "true" is not the Boolean flag, so the store does not count as migrated.
        defaults->setString(HomeDashboardLayoutStore::migratedKey, QStringLiteral("true"));
        HomeDashboardLayoutStore store(defaults, true);
        QCOMPARE(store.homeComponents(), HomeDashboardComponents{});
        QCOMPARE(store.pageComponents(D::controls),
                 homeDashboard::defaultComponentOrder(D::controls));
        // The text flag is not a Boolean: the migration runs and repairs everything.
        QVERIFY(store.migratePresentationPreferencesIfNeeded());
        QCOMPARE(store.homeComponents(), sixDefaults);
        QCOMPARE(defaults->boolean(HomeDashboardLayoutStore::migratedKey), true);

        // Foreign text in a real settings file is repaired on reading and rewritten on the next
        // edit in canonical form.
        QTemporaryDir dir;
        // The file lives in a temporary directory that is removed when dir goes out of scope.
        const QString path = dir.filePath(QStringLiteral("VarrowDesktop.conf"));
        auto file = std::make_shared<platform::QSettingsUserDefaults>(path);
        file->setBoolean(HomeDashboardLayoutStore::migratedKey, true);
        // Parsing keeps only device-notes: the empty pieces are skipped, the padded and
        // capitalised piece and the unknown one are dropped, and the repeat is kept once.
        file->setString(prefs::storageKey,
                        QStringLiteral(",device-notes,, Tool-Library,device-notes,unknown"));
        HomeDashboardLayoutStore fromFile(file, true);
        fromFile.migratePresentationPreferencesIfNeeded();
        QCOMPARE(fromFile.homeComponents(), HomeDashboardComponents{C::deviceNotes});
        // The edit appends tool-library and rewrites the whole value in canonical form.
        QVERIFY(fromFile.togglePin(C::toolLibrary));
        // A fresh reader on the same path proves the text reached the file.
        QCOMPARE(platform::QSettingsUserDefaults(path).string(prefs::storageKey),
                 QStringLiteral("device-notes,tool-library"));
    }

    // Begun as the window is built: the write runs on the pool while the layout already reads as
    // migrated; finishing waits for it. Unkept, the layout reads as stored again.
    void aBegunMigrationReadsAsMigratedWhileItsWriteRuns()
    {
        auto defaults = std::make_shared<GatedUserDefaults>();
        {
            HomeDashboardLayoutStore store(defaults, true);
            QSignalSpy changes(&store, &HomeDashboardLayoutStore::changed);
            store.beginMigration();
            // Waits up to five seconds for the background write to reach setValues, where it now
            // blocks on the gate.
            QVERIFY(defaults->entered.tryAcquire(1, 5000));
            // beginMigration has already notified once and the store reads as migrated, though
            // nothing is stored yet.
            QCOMPARE(changes.size(), 1);
            QVERIFY(!store.awaitsMigration());
            QCOMPARE(store.homeComponents(), sixDefaults);
            QCOMPARE(store.pageComponents(D::access),
                     homeDashboard::defaultComponentOrder(D::access));
            // The flag is still absent because the write is held at the gate.
            QCOMPARE(defaults->inner.boolean(HomeDashboardLayoutStore::migratedKey), std::nullopt);
            defaults->gate.release();
            // Finishing waits for the begun write, reports success and sends no second
            // notification.
            QVERIFY(store.migratePresentationPreferencesIfNeeded());
            QCOMPARE(changes.size(), 1);
            QCOMPARE(defaults->inner.boolean(HomeDashboardLayoutStore::migratedKey), true);
            QCOMPARE(defaults->inner.string(prefs::storageKey), prefs::serialize(sixDefaults));
            // Not again.
            QVERIFY(store.migratePresentationPreferencesIfNeeded());
            // No further batch write started, so the second call did not migrate again.
            QCOMPARE(defaults->entered.available(), 0);
        }
        {
            // An edit while the write runs comes after it.
            auto fresh = std::make_shared<GatedUserDefaults>();
            HomeDashboardLayoutStore store(fresh, true);
            store.beginMigration();
            QVERIFY(fresh->entered.tryAcquire(1, 5000));
            // Two passes: one for the migration's batch write and one for the toggle's write that
            // follows it.
            fresh->gate.release(2);
            QVERIFY(store.togglePin(C::recentActivity));
            // By the time the toggle returns, the migration's write has landed, so the edit is
            // applied to the migrated list.
            QCOMPARE(fresh->inner.boolean(HomeDashboardLayoutStore::migratedKey), true);
            QVERIFY(!store.isPinned(C::recentActivity));
            // Finishing afterwards does not reapply the migration over the edit.
            QVERIFY(store.migratePresentationPreferencesIfNeeded());
            QVERIFY(!store.isPinned(C::recentActivity));
        }
        auto unwritable = std::make_shared<UnwritableUserDefaults>();
        unwritable->inner.setString(prefs::storageKey, QStringLiteral("device-notes,tool-library"));
        HomeDashboardLayoutStore store(unwritable, true);
        QSignalSpy changes(&store, &HomeDashboardLayoutStore::changed);
        store.beginMigration();
        QVERIFY(!store.migratePresentationPreferencesIfNeeded());
        // Two notifications: one when the begun migration made the layout read as migrated, one
        // when the failed write put it back to the stored list.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(store.homeComponents(), (HomeDashboardComponents{C::deviceNotes, C::toolLibrary}));
        QCOMPARE(unwritable->inner.boolean(HomeDashboardLayoutStore::migratedKey), std::nullopt);
    }

    void failedWritesLoseNothing()
    {
        auto defaults = std::make_shared<UnwritableUserDefaults>();
        defaults->inner.setString(prefs::storageKey, QStringLiteral("device-notes,tool-library"));
        HomeDashboardLayoutStore store(defaults, true);
        QSignalSpy changes(&store, &HomeDashboardLayoutStore::changed);
        // Nothing can be written, so the migration reports failure and the flag stays absent.
        QVERIFY(!store.migratePresentationPreferencesIfNeeded());
        // Each edit reports failure and leaves the in-memory layout as it was, so the Home list
        // still matches what is stored.
        QVERIFY(!store.togglePin(C::deviceNotes));
        QVERIFY(!store.movePinnedComponent(C::toolLibrary, -1));
        QVERIFY(!store.movePageComponent(C::softwareUpdates, D::activity, -1));
        QCOMPARE(store.homeComponents(), (HomeDashboardComponents{C::deviceNotes, C::toolLibrary}));
        QCOMPARE(defaults->inner.boolean(HomeDashboardLayoutStore::migratedKey), std::nullopt);

        // An unreadable settings file shows the empty Home and is not overwritten by a migration.
        auto unreadable = std::make_shared<UnreadableUserDefaults>();
        HomeDashboardLayoutStore blind(unreadable, true);
        // When the backend cannot be read, the store does not await the migration.
        QVERIFY(!blind.awaitsMigration());
        // Whoever waited for the migration hears of the try all the same.
        QSignalSpy tried(&blind, &HomeDashboardLayoutStore::changed);
        // The try fails, notifies once and makes no write attempt.
        QVERIFY(!blind.migratePresentationPreferencesIfNeeded());
        QCOMPARE(tried.size(), 1);
        QCOMPARE(unreadable->writes, 0);
        QCOMPARE(blind.homeComponents(), HomeDashboardComponents{});
        // Home reads empty while pages fall back to their default orders.
        QCOMPARE(blind.pageComponents(D::access), homeDashboard::defaultComponentOrder(D::access));
    }

    void homeAndPageEditsStayApart()
    {
        auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
        HomeDashboardLayoutStore store(defaults, true);
        store.migratePresentationPreferencesIfNeeded();
        QSignalSpy changes(&store, &HomeDashboardLayoutStore::changed);
        // A snapshot of the Home values, compared after a page edit.
        const auto home = store.pinnedComponentValues();

        // software-updates is last on the activity page; moving it up swaps it with
        // local-services.
        QVERIFY(store.movePageComponent(C::softwareUpdates, D::activity, -1));
        QCOMPARE(
            store.nativeComponentOrderValue(D::activity),
            QStringLiteral("protection-status,recent-activity,software-updates,local-services"));
        QCOMPARE(store.pinnedComponentValues(), home);

        // chatGPTConnection is second in the six defaults; moving it up makes it first on Home
        // while the controls page order stays as stored.
        QVERIFY(store.movePinnedComponent(C::chatGPTConnection, -1));
        QCOMPARE(store.homeComponents().first(), C::chatGPTConnection);
        QCOMPARE(store.nativeComponentOrderValue(D::controls),
                 QStringLiteral("background-monitoring,chatgpt-connection,protection-policy"));

        // Pinning from a page appends at the end of Home.
        QVERIFY(store.togglePin(C::localServices));
        QCOMPARE(store.homeComponents().last(), C::localServices);
        // Three successful edits, three notifications.
        QCOMPARE(changes.count(), 3);

        // Removing every component leaves the empty text.
        for (const auto component : store.homeComponents()) {
            // Unpinning every component in turn empties Home.
            store.togglePin(component);
        }
        // The empty list is stored as the empty text that serialize gives for no components.
        QCOMPARE(defaults->string(prefs::storageKey), QString());
    }

    void previewNeverTouchesTheDefaults()
    {
        auto defaults = std::make_shared<platform::InMemoryUserDefaults>();
        defaults->setString(prefs::storageKey, QStringLiteral("device-notes"));
        defaults->setString(prefs::nativeOrderStorageKey(D::activity),
                            QStringLiteral("software-updates"));
        // The false flag makes a preview.
        HomeDashboardLayoutStore preview(defaults, false);
        QVERIFY(!preview.interactionsEnabled());
        // A preview reports success without migrating or writing.
        QVERIFY(preview.migratePresentationPreferencesIfNeeded());
        // A preview ignores the stored Home and page values and starts from the defaults.
        QCOMPARE(preview.homeComponents(), sixDefaults);
        QCOMPARE(preview.nativeComponentOrderValue(D::activity), QString());
        QCOMPARE(preview.pageComponents(D::activity),
                 homeDashboard::defaultComponentOrder(D::activity));

        QVERIFY(preview.togglePin(C::toolLibrary));
        // local-services is third in the activity default order; moving it up puts it second.
        QVERIFY(preview.movePageComponent(C::localServices, D::activity, -1));
        QCOMPARE(preview.homeComponents().last(), C::toolLibrary);
        QCOMPARE(preview.pageComponents(D::activity).at(1), C::localServices);

        // Edits in a preview stay in memory; the backend's values and the absent flag are
        // untouched.
        QCOMPARE(defaults->string(prefs::storageKey), QStringLiteral("device-notes"));
        QCOMPARE(defaults->string(prefs::nativeOrderStorageKey(D::activity)),
                 QStringLiteral("software-updates"));
        QCOMPARE(defaults->boolean(HomeDashboardLayoutStore::migratedKey), std::nullopt);

        // A new preview starts from the defaults again.
        HomeDashboardLayoutStore next(defaults, false);
        // A new preview does not see the first preview's edits.
        QCOMPARE(next.homeComponents(), sixDefaults);
    }
};

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(HomeDashboardTest)
#include "tst_homedashboard.moc"
