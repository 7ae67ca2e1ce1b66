#pragma once

// What the benchmarks that launch the programs on a private screen give them as a desktop gives
// a user's programs: a session bus with an unlocked gnome-keyring, and fresh folders.

#include "support/screen/PrivateScreen.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using varrow::test::isolatedEnvironment;
using varrow::test::ProcessGroup;

// A private session bus with an unlocked gnome-keyring as its Secret Service.
class SessionBus {
public:
    SessionBus()
    {
        if (!m_home.isValid() || !QDir(m_home.path()).mkpath(QStringLiteral("runtime")) ||
            !QFile::setPermissions(m_home.path() + QStringLiteral("/runtime"),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            return;
        }
        const std::string home = m_home.path().toStdString();
        const std::vector<std::string> folders = {"HOME=" + home,
                                                  "XDG_RUNTIME_DIR=" + home + "/runtime",
                                                  "XDG_DATA_HOME=" + home + "/.local/share"};
        constexpr int addressDescriptor = 3;
        ProcessGroup::Announced daemon = ProcessGroup::startAnnounced(
            {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--print-address=" + std::to_string(addressDescriptor)},
            isolatedEnvironment(folders), addressDescriptor);
        m_daemon = std::move(daemon.group);
        m_address = daemon.line;
        if (m_address.empty()) {
            return;
        }
        std::vector<std::string> environment = folders;
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_address);
        m_keyring = std::make_unique<ProcessGroup>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "printf pw | exec gnome-keyring-daemon --foreground --unlock "
                                     "--components=secrets >/dev/null 2>&1"},
            isolatedEnvironment(environment));
        // Ready once the keyring owns the Secret Service's name.
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline && m_keyring->running()) {
            ProcessGroup asking(
                {"/bin/sh", "-c",
                 "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                 "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                 "string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'"},
                isolatedEnvironment(environment));
            if (asking.waitForExit(5s) == 0) {
                m_ready = true;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    bool ready() const { return m_ready; }
    const std::string& address() const { return m_address; }

private:
    QTemporaryDir m_home;
    std::unique_ptr<ProcessGroup> m_daemon;
    std::unique_ptr<ProcessGroup> m_keyring;
    std::string m_address;
    bool m_ready = false;
};

// Fresh folders for one launch.
struct Sandbox {
    QTemporaryDir home;
    QTemporaryDir runtime; // 0700, as XDG_RUNTIME_DIR must be

    // With `bus` empty, a bus address that answers nothing.
    std::vector<std::string> environment(const std::string& bus,
                                         const std::vector<std::string>& extra) const
    {
        std::vector<std::string> all = {
            "HOME=" + home.path().toStdString(),
            "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
            "DBUS_SESSION_BUS_ADDRESS=" +
                (bus.empty() ? "unix:path=" + runtime.path().toStdString() + "/no-bus" : bus),
        };
        all.insert(all.end(), extra.begin(), extra.end());
        return isolatedEnvironment(all);
    }
};

} // namespace bench
