#pragma once

#include "base/Error.h"

#include <QString>

#include <chrono>
#include <optional>

namespace varrow::platform {

// The desktop's URL-handler registration of an application bundle: one desktop entry whose Exec
// is the bundle's main executable with "%u" and whose MimeType names the URL scheme, refreshed
// into the desktop database with update-desktop-database when that tool exists.
class DesktopUrlHandlerRegistry {
public:
    struct Settings {
        QString applicationsFolder;     // ~/.local/share/applications
        QString entryFileName;          // "com.brimfold.varrow.desktop"
        QString applicationName;        // Name= of the entry
        QString executableRelativePath; // "Contents/MacOS/VarrowDesktop"
        QString urlScheme;              // "com.brimfold.varrow"
        // update-desktop-database; empty or not executable: not run.
        QString databaseTool;
        QString homeDirectory; // HOME of the tool
        std::chrono::milliseconds toolTimeLimit = std::chrono::seconds(30);
    };

    // The registration could not be written, removed or refreshed.
    class RegistrationError : public Error {
    public:
        explicit RegistrationError(const QString& detail);
    };

    explicit DesktopUrlHandlerRegistry(Settings settings);

    // /usr/bin/update-desktop-database or /bin/update-desktop-database, when one is executable.
    static QString defaultDatabaseTool();

    // Writes the entry for the bundle atomically (replacing one for any other bundle), then
    // refreshes the database. Throws RegistrationError or the file error.
    void registerBundle(const QString& bundlePath) const;

    // Removes the entry when it names this bundle, then refreshes the database. An entry for
    // another bundle, or none, is left alone: the bundle is already unregistered. Returns whether
    // an entry was removed.
    bool unregisterBundle(const QString& bundlePath) const;

    // The bundle the current entry names, if there is a readable one.
    std::optional<QString> registeredBundle() const;

    QString entryPath() const;

private:
    void refreshDatabase() const;

    Settings m_settings;
};

} // namespace varrow::platform
