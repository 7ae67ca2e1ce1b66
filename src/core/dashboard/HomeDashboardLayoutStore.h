#pragma once

#include "core/dashboard/HomeDashboard.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace varrow {

namespace platform {
class UserDefaults;
}

// The main window's layout storage: the Home layout and the five page orders as layout texts in
// the application's user defaults, and the one-time migration from the section-based Home.
//
// In a static preview (`interactionsEnabled` false) the layout lives in memory only, starting
// from the default Home components and the default page orders; the user's defaults are never
// read or written and the migration never runs.
//
// A value of the wrong type or an unreadable settings file reads as the empty text (the layout
// rules then repair it); an edit that cannot be written leaves the layout as it was and reports
// false. changed() follows every edit that was kept.
class HomeDashboardLayoutStore : public QObject {
    Q_OBJECT
public:
    static inline const QString legacyPinnedSectionsKey =
        QStringLiteral("varrow.home.pinned-sections");
    static inline const QString migratedKey =
        QStringLiteral("varrow.home.component-dashboard-migrated.v1");

    HomeDashboardLayoutStore(std::shared_ptr<platform::UserDefaults> defaults,
                             bool interactionsEnabled, QObject* parent = nullptr);
    ~HomeDashboardLayoutStore() override;

    bool interactionsEnabled() const { return m_interactionsEnabled; }

    // Runs the migration once per defaults domain; nothing in a preview. False when a write failed
    // (the migration then runs again next time). Finishes one begun by beginMigration().
    bool migratePresentationPreferencesIfNeeded();
    // Begins the migration as the window begins to be built: what it reads is read here, and its
    // one write of the settings (a sync of the file to disk) runs on the thread pool meanwhile.
    // Until migratePresentationPreferencesIfNeeded() has finished it, the layout reads as the
    // migration writes it, and an edit waits for the write first.
    void beginMigration();
    // Until the migration has been tried, the stored Home layout may be only what it replaces:
    // true while it has neither run here nor left its mark in the defaults.
    bool awaitsMigration() const;

    // The stored Home text and the Home layout read from it.
    QString pinnedComponentValues() const;
    HomeDashboardComponents homeComponents() const;
    bool isPinned(VarrowHomeDashboardComponent component) const;

    // A page's stored order text, and the page's components in that order (always each of them
    // once).
    QString nativeComponentOrderValue(VarrowHomeDashboardDestination destination) const;
    HomeDashboardComponents pageComponents(VarrowHomeDashboardDestination destination) const;
    bool storeNativeComponents(const HomeDashboardComponents& components,
                               VarrowHomeDashboardDestination destination);

    // Home edits: move within Home, pin or unpin.
    bool movePinnedComponent(VarrowHomeDashboardComponent component, qint64 offset);
    bool togglePin(VarrowHomeDashboardComponent component);
    // A page edit: move within the page.
    bool movePageComponent(VarrowHomeDashboardComponent component,
                           VarrowHomeDashboardDestination destination, qint64 offset);

Q_SIGNALS:
    void changed();

private:
    // A migration whose write is under way: the texts it writes, and what went wrong, if anything.
    struct PendingMigration {
        QHash<QString, QString> texts;
        QFuture<std::optional<QString>> write;
    };

    // The migration's outcome when decided at once (written already, or unreadable settings);
    // otherwise its write is under way.
    std::optional<bool> startMigration();
    bool finishMigration();
    QString text(const QString& key) const;
    bool writeText(const QString& key, const QString& value);

    std::shared_ptr<platform::UserDefaults> m_defaults;
    bool m_interactionsEnabled;
    bool m_migrationTried = false;
    std::optional<PendingMigration> m_pending;
    // The outcome of a migration beginMigration() decided at once, for the call that finishes it.
    std::optional<bool> m_begunOutcome;
};

} // namespace varrow
