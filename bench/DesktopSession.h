#pragma once

// What the benchmarks that launch the programs on a private screen give them as a desktop gives
// a user's programs: a session bus with an unlocked gnome-keyring, and fresh folders.

#include "support/screen/PrivateScreen.h"
#include "support/screen/TrayHost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

using varrow::test::isolatedEnvironment;
using varrow::test::ProcessGroup;

extern "C" inline void endRunningGroups(int signal)
{
    ProcessGroup::killAll();
    ::_exit(128 + signal);
}

// Every program the benchmark started ends with it when it is ended by a signal.
inline void endProgramsWithTheBenchmark()
{
    std::signal(SIGINT, endRunningGroups);
    std::signal(SIGTERM, endRunningGroups);
}

// The VarrowDesktop to measure: the one VARROW_BENCH_DESKTOP names (an earlier build, for before
// and after), else the development bundle's.
inline std::string desktopProgram()
{
    const char* other = std::getenv("VARROW_BENCH_DESKTOP");
    return other && *other ? other : VARROW_DESKTOP_PROGRAM;
}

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

// A private screen, with a system tray on it when asked, and a session bus with gnome-keyring.
class PrivateDesktop {
public:
    explicit PrivateDesktop(bool withTray)
    {
        if (m_screen.ready() && withTray) {
            m_tray = std::make_unique<varrow::test::TrayHost>(m_screen.display());
        }
    }

    varrow::test::PrivateScreen& screen() { return m_screen; }
    const varrow::test::TrayHost& tray() const { return *m_tray; }
    const std::string& bus() const { return m_bus.address(); }

    // What could not be started, for the benchmark's error; nothing when all is there.
    std::optional<std::string> missing() const
    {
        if (!m_screen.ready()) {
            return "Xvfb could not be started";
        }
        if (m_tray && !m_tray->ready()) {
            return "the tray could not be started";
        }
        if (!m_bus.ready()) {
            return "the session bus with gnome-keyring could not be started";
        }
        return std::nullopt;
    }

private:
    varrow::test::PrivateScreen m_screen;
    std::unique_ptr<varrow::test::TrayHost> m_tray;
    SessionBus m_bus;
};

} // namespace bench
