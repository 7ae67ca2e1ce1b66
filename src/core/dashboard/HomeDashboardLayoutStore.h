#pragma once

#include "core/dashboard/HomeDashboard.h"

#include <QObject>
#include <QString>

#include <memory>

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
    // (the migration then runs again next time).
    bool migratePresentationPreferencesIfNeeded();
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
    QString text(const QString& key) const;
    bool writeText(const QString& key, const QString& value);

    std::shared_ptr<platform::UserDefaults> m_defaults;
    bool m_interactionsEnabled;
    bool m_migrationTried = false;
};

} // namespace varrow
