#pragma once

// Programs watched on a screen of their own, from outside: what the start-up benchmark and the
// first-frame test measure. Neither Qt nor the program under watch is involved in reading the
// pixels, so the program cannot tell.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace varrow::test {

// A program started in a process group of its own with exactly the environment given; stopped
// with its whole group (SIGTERM, SIGKILL after five seconds), so whatever it started goes too.
class ProcessGroup {
public:
    // A descriptor of this process that the program gets under another number (standard input,
    // a pipe named on its command line).
    struct Descriptor {
        int parent;
        int child;
    };

    ProcessGroup(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment,
                 const std::vector<Descriptor>& descriptors = {});
    ~ProcessGroup();
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    bool running() const;
    // Its exit status once it has ended by itself (waits at most `bound`); nullopt otherwise.
    std::optional<int> waitForExit(std::chrono::milliseconds bound);
    void stop();

    // Kills every group started here and not yet stopped; safe in a signal handler.
    static void killAll();

    // A program that says it is ready by writing one line on a descriptor it is given (Xvfb's
    // -displayfd, dbus-daemon's --print-address): `line` is empty when none came within ten
    // seconds.
    struct Announced {
        std::unique_ptr<ProcessGroup> group;
        std::string line;
    };
    // `arguments` name the descriptor as `descriptor`.
    static Announced startAnnounced(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment, int descriptor);

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// This process's environment without anything that names the user's desktop, session bus or
// folders, followed by `extra`.
std::vector<std::string> isolatedEnvironment(const std::vector<std::string>& extra);

// What a window showed, from the time it was first seen.
struct WindowPicture {
    std::chrono::steady_clock::time_point seen;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0x..RRGGBB (the top byte as the screen holds it), by rows

    bool operator==(const WindowPicture& other) const
    {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
};

// A private X server (Xvfb on a display it picks itself, reachable only through its local socket,
// drawing no cursor) whose screen lies in a mapped file: windows are read there, without asking
// the server, which would compete with the program drawing them. The pointer is parked in the
// screen's bottom-right corner, outside the windows watched, so nothing is drawn hovered.
class PrivateScreen {
public:
    explicit PrivateScreen(int width = 1280, int height = 800);
    ~PrivateScreen();
    PrivateScreen(const PrivateScreen&) = delete;
    PrivateScreen& operator=(const PrivateScreen&) = delete;

    bool ready() const { return m_ready; }
    // ":<number>", for DISPLAY.
    const std::string& display() const { return m_display; }

    // Forgets the windows of earlier programs; call before launching the next one.
    void forgetWindows();

    struct Watch {
        // Done once the window has shown the same picture this long (or once its first picture
        // is seen, with `firstPictureOnly`).
        std::chrono::milliseconds quiet{2000};
        bool firstPictureOnly = false;
        // Given up (nullopt) when nothing is settled by then.
        std::chrono::milliseconds limit{60000};
    };

    // Every picture the first top-level window `program` maps shows, in turn: the first is the
    // first one that is not a single flat colour (the window's first frame), the last the one it
    // settled on. A picture is read between two of the server's requests, and counts once it is
    // the same on two readings in a row, a millisecond or so apart.
    // nullopt when the program ended or the limit passed first.
    std::optional<std::vector<WindowPicture>> watch(const ProcessGroup& program,
                                                    const Watch& watch);

    // Asks every top-level window `program` shows to close, as a window manager's close button
    // does (WM_DELETE_WINDOW); false when it shows none.
    bool closeWindows(const ProcessGroup& program);
    // What the largest top-level window `program` shows holds now, read with the server held
    // between two requests; nullopt when it shows none.
    std::optional<WindowPicture> picture(const ProcessGroup& program);

private:
    struct Window;
    std::optional<pid_t> ownerOf(uint32_t window);
    // The top-level windows `program` shows now, in stacking order.
    std::vector<uint32_t> shownWindows(const ProcessGroup& program);
    bool locate(Window& window);
    void waitForServer();
    bool differs(const Window& window, const std::vector<uint32_t>& pixels) const;
    std::vector<uint32_t> read(const Window& window) const;

    std::unique_ptr<ProcessGroup> m_server;
    std::string m_frameBufferFolder;
    std::string m_display;
    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    uint32_t m_pidAtom = 0;
    const uint8_t* m_map = nullptr;
    std::size_t m_mapSize = 0;
    const uint8_t* m_screenPixels = nullptr;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    int m_bytesPerLine = 0;
    bool m_ready = false;
};

// The environment of the program under test started on `screen` for a user whose folders are in
// `home`, as a desktop starts it: HOME there, an owner-only XDG_RUNTIME_DIR made in it, this
// process's session bus, the screen's display with Qt's xcb platform, and no leak report (it may
// be ended by a signal while work waits). Empty when the runtime folder could not be made.
std::vector<std::string> programEnvironment(const PrivateScreen& screen, const std::string& home);

} // namespace varrow::test
