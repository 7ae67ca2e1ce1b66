#pragma once

#include "platform/LoginItemControl.h"

#include <QString>

namespace varrow::platform {

struct BuildIdentity;

// The login item as an XDG autostart entry, "<bundle identifier>.desktop" in
// ~/.config/autostart, whose Exec is the program. The desktop starts every entry there at login
// unless it is marked Hidden or, for GNOME, X-GNOME-Autostart-enabled=false: that is the user's
// own switch, reported as requiresApproval and left alone.
class XdgAutostartLoginItem : public LoginItemControl {
public:
    struct Settings {
        QString autostartFolder;
        QString entryFileName;
        QString applicationName = QStringLiteral("Varrow");
        QString executablePath;
    };

    explicit XdgAutostartLoginItem(Settings settings);

    // $XDG_CONFIG_HOME/autostart (~/.config/autostart), the bundle identifier's entry
    // ("VarrowDesktop.desktop" without one) and the running program.
    static Settings settingsFor(const BuildIdentity& identity);

    // enabled only for an entry that starts this program; an entry for another path (an older
    // location of the bundle) counts as notRegistered, so registering rewrites it.
    LoginItemStatus status() const override;
    // Writes the entry atomically, replacing whatever was there under the name.
    void registerItem() override;
    // Removes the entry; none there is no error.
    void unregisterItem() override;

    QString entryPath() const;

private:
    Settings m_settings;
};

} // namespace varrow::platform
