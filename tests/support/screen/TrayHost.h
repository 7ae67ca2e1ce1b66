#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace varrow::test {

// A system tray on a private X server: the manager of freedesktop's XEmbed system tray for its
// first screen, which docks every icon a program asks it to in a window of its own. Programs find
// it as they find a desktop's tray (the manager selection changing hands); once it is destroyed,
// its window and selection go with it, as when a desktop's panel ends.
class TrayHost {
public:
    explicit TrayHost(const std::string& display);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool ready() const { return m_ready; }
    // The icons docked so far, each window once (a program may ask again for one it docked).
    int docked() const { return m_docked.load(); }

private:
    void serve();

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_window = 0;
    uint32_t m_opcode = 0;
    uint32_t m_stop = 0;
    std::set<uint32_t> m_icons; // the server thread's
    std::atomic<int> m_docked{0};
    std::thread m_server;
    bool m_ready = false;
};

} // namespace varrow::test
