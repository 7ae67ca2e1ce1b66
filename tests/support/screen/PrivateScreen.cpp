/*
 * Starts programs in process groups of their own, runs a private Xvfb screen, and reads windows'
 * pixels straight from the framebuffer file Xvfb keeps. ProcessGroup spawns each program as the
 * leader of a new group and records its id in a fixed table, so stop() can end the whole group and
 * killAll() can signal every tracked one. PrivateScreen starts Xvfb through startAnnounced(),
 * which reads the display number back over a pipe, maps the screen file and connects with xcb,
 * listening on the root for top-level windows appearing and going. watch() follows those events to
 * one non-blank window of a program and records each image it settles on, confirmed while the
 * server is grabbed. programEnvironment() points a program at that screen with its own home and
 * runtime folder.
 */
#include "support/screen/PrivateScreen.h"
#include "support/screen/Xcb.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's own environment, filtered by isolatedEnvironment.
extern char** environ;

namespace varrow::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The groups running now, for killAll().
std::array<std::atomic<pid_t>, 16> runningGroups{};

// Clears each slot still holding pid back to 0, the free marker; compare_exchange leaves a slot
// another thread has reused untouched.
void forget(pid_t pid)
{
    for (std::atomic<pid_t>& group : runningGroups) {
        pid_t expected = pid;
        group.compare_exchange_strong(expected, 0);
    }
}

} // namespace

// posix_spawn does no PATH search, so arguments[0] must be a path. The program gets exactly
// `environment`, and m_pid stays -1 when spawning fails.
ProcessGroup::ProcessGroup(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::vector<Descriptor>& descriptors)
{
    // argv and envp point into the caller's strings, which outlive posix_spawn; both lists need
    // the trailing null.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const Descriptor& descriptor : descriptors) {
        // dup2 clears close-on-exec on the copy the program gets.
        posix_spawn_file_actions_adddup2(&actions, descriptor.parent, descriptor.child);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes the child lead a new group whose id is its pid, so kill(-pid) reaches it and
    // whatever it starts inside that group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // With m_pid at -1, running(), waitForExit() and stop() all treat the object as having no
    // process.
    if (error != 0) {
        m_pid = -1;
        return;
    }
    // Takes the first free slot; when all 16 are taken the group goes untracked and killAll()
    // misses it.
    for (std::atomic<pid_t>& group : runningGroups) {
        pid_t empty = 0;
        if (group.compare_exchange_strong(empty, m_pid)) {
            break;
        }
    }
}

ProcessGroup::~ProcessGroup()
{
    stop();
}

bool ProcessGroup::running() const
{
    // waitpid gives 0 while the child lives. Once waitForExit() has reaped it, m_reaped keeps this
    // false without asking again.
    return m_pid > 0 && !m_reaped && ::waitpid(m_pid, nullptr, WNOHANG) == 0;
}

std::optional<int> ProcessGroup::waitForExit(std::chrono::milliseconds bound)
{
    // No process, or one already reaped, gives nullopt, as does a process still running at the
    // deadline.
    if (m_pid <= 0 || m_reaped) {
        return std::nullopt;
    }
    const auto deadline = Clock::now() + bound;
    int status = 0;
    while (Clock::now() < deadline) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            // An exit code as given, a signal as 128 plus its number: SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Polls every 5 ms until the bound runs out.
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

void ProcessGroup::stop()
{
    if (m_pid <= 0) {
        return;
    }
    ::kill(-m_pid, SIGTERM);
    // SIGTERM went to the whole group; the leader gets 5 s, checked every 10 ms, before SIGKILL
    // and a blocking wait.
    const auto deadline = Clock::now() + 5s;
    while (!m_reaped && ::waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // Whatever the program left in its group.
    ::kill(-m_pid, SIGKILL);
    // With the slot freed and m_pid at -1, a second stop(), such as the destructor's, returns at
    // once.
    forget(m_pid);
    m_pid = -1;
}

void ProcessGroup::killAll()
{
    // Sends SIGKILL to every tracked group but neither reaps nor frees slots, leaving that to
    // stop().
    for (std::atomic<pid_t>& group : runningGroups) {
        if (const pid_t pid = group.load(); pid > 0) {
            ::kill(-pid, SIGKILL);
        }
    }
}

// Returns the group with the first line the program writes to `descriptor`, without its newline.
// Reading stops at a newline, at end of file, on an error or after 10 s without data, so the line
// can be partial or empty; a failed pipe gives an empty Announced with no group.
ProcessGroup::Announced ProcessGroup::startAnnounced(const std::vector<std::string>& arguments,
                                                     const std::vector<std::string>& environment,
                                                     int descriptor)
{
    int pipe[2];
    // O_CLOEXEC keeps both ends out of other spawned programs; the child still gets its copy
    // through dup2.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return {};
    }
    Announced started{std::make_unique<ProcessGroup>(
                          arguments, environment, std::vector<Descriptor>{{pipe[1], descriptor}}),
                      {}};
    ::close(pipe[1]);
    // The parent's write end is closed just above, so read sees end of file once the child closes
    // its copy or exits.
    char character = 0;
    pollfd waiting{pipe[0], POLLIN, 0};
    while (::poll(&waiting, 1, 10000) > 0 && ::read(pipe[0], &character, 1) == 1 &&
           character != '\n') {
        started.line += character;
    }
    ::close(pipe[0]);
    return started;
}

// Copies the environment without entries starting with any prefix below, then appends `extra`.
// "HOME=" keeps its '=' so only HOME itself goes, while "XDG_" drops every XDG variable.
std::vector<std::string> isolatedEnvironment(const std::vector<std::string>& extra)
{
    static const char* const dropped[] = {"HOME=",       "XDG_",
                                          "DISPLAY=",    "WAYLAND_",
                                          "QT_QPA_",     "DBUS_SESSION_BUS_ADDRESS=",
                                          "XAUTHORITY=", "SESSION_MANAGER="};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const bool drop =
            std::any_of(std::begin(dropped), std::end(dropped),
                        [&text](const char* prefix) { return text.rfind(prefix, 0) == 0; });
        if (!drop) {
            environment.push_back(text);
        }
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// Creates home/runtime with owner-only permissions for XDG_RUNTIME_DIR. Any filesystem error gives
// an empty list, which callers must check for.
std::vector<std::string> programEnvironment(const PrivateScreen& screen, const std::string& home)
{
    const std::filesystem::path runtime = std::filesystem::path(home) / "runtime";
    std::error_code error;
    std::filesystem::create_directories(runtime, error);
    if (!error) {
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, error);
    }
    if (error) {
        return {};
    }
    // An unset variable yields an empty value, e.g. a bare "DBUS_SESSION_BUS_ADDRESS=".
    const auto inherited = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    std::vector<std::string> environment = isolatedEnvironment({});
    // Given once below, with the leak report off.
    std::erase_if(environment,
                  [](const std::string& entry) { return entry.rfind("ASAN_OPTIONS=", 0) == 0; });
    // Appended after the filtered inherited entries, so each of these names appears once.
    environment.insert(environment.end(),
                       {"HOME=" + home, "XDG_RUNTIME_DIR=" + runtime.string(),
                        "DBUS_SESSION_BUS_ADDRESS=" + inherited("DBUS_SESSION_BUS_ADDRESS"),
                        "DISPLAY=" + screen.display(), "QT_QPA_PLATFORM=xcb",
                        "ASAN_OPTIONS=" + inherited("ASAN_OPTIONS") + ":detect_leaks=0"});
    return environment;
}

// ---- The screen -------------------------------------------------------------------------------

struct PrivateScreen::Window {
    // The other four fields stay 0 until locate() fills them with the part lying on the screen.
    xcb_window_t id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// m_ready is set only at the very end, so any earlier return leaves it false; the destructor
// releases whatever had been made by then.
PrivateScreen::PrivateScreen(int width, int height)
{
    // mkdtemp replaces the Xs in place, creating a folder only this process knows.
    char folder[] = "/tmp/varrow-screen.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return;
    }
    m_frameBufferFolder = folder;
    // With -displayfd, Xvfb writes the display number it chose and a newline to descriptor 3; "1"
    // becomes ":1". -fbdir makes it keep the screen as a file in the folder.
    constexpr int displayDescriptor = 3;
    ProcessGroup::Announced server = ProcessGroup::startAnnounced(
        {"/usr/bin/Xvfb", "-displayfd", std::to_string(displayDescriptor), "-nolisten", "tcp",
         "-nocursor", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
         "-fbdir", m_frameBufferFolder},
        isolatedEnvironment({}), displayDescriptor);
    // Kept even when no line came, so the destructor still stops the server.
    m_server = std::move(server.group);
    if (server.line.empty()) {
        return;
    }
    m_display = ":" + server.line;

    // The screen as Xvfb keeps it: an XWD file, its header in big-endian order, then the colour
    // map, then the pixels.
    const int file = ::open((m_frameBufferFolder + "/Xvfb_screen0").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return;
    }
    struct stat status {};
    // The header words read below reach byte 80, the twentieth one, so smaller files are refused.
    if (::fstat(file, &status) == 0 && status.st_size > 100) {
        // MAP_SHARED follows the file as Xvfb writes it, so later reads see current pixels;
        // closing the descriptor leaves the mapping in place.
        void* map = ::mmap(nullptr, std::size_t(status.st_size), PROT_READ, MAP_SHARED, file, 0);
        if (map != MAP_FAILED) {
            m_map = static_cast<const uint8_t*>(map);
            m_mapSize = std::size_t(status.st_size);
        }
    }
    ::close(file);
    if (m_map == nullptr) {
        return;
    }
    // field(i) is the i-th 32-bit big-endian word of the header, turned into host order.
    const auto field = [this](int index) {
        uint32_t value = 0;
        std::memcpy(&value, m_map + 4 * index, 4);
        return ntohl(value);
    };
    const uint32_t headerSize = field(0);
    m_screenWidth = int(field(4));
    m_screenHeight = int(field(5));
    const uint32_t bitsPerPixel = field(11);
    m_bytesPerLine = int(field(12));
    const uint32_t colours = field(19);
    // Each colour-map entry takes 12 bytes: a 104-byte header with 2 colours puts the pixels at
    // 128.
    const std::size_t offset = headerSize + std::size_t(colours) * 12;
    // read() and differs() copy 4 bytes per pixel, so only 32-bit pixels are accepted; the size
    // check keeps every row inside the mapping.
    if (bitsPerPixel != 32 ||
        offset + std::size_t(m_bytesPerLine) * std::size_t(m_screenHeight) > m_mapSize) {
        return;
    }
    m_screenPixels = m_map + offset;

    m_connection = xcb_connect(m_display.c_str(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        return;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    // Substructure notify on the root delivers map, unmap and destroy events for top-level
    // windows, which watch() consumes.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    // Puts the pointer on the last pixel of the screen, e.g. 1279,719 on 1280 by 720.
    xcb_warp_pointer(m_connection, XCB_NONE, m_root, 0, 0, 0, 0, int16_t(width - 1),
                     int16_t(height - 1));
    m_pidAtom = xcb::atom(m_connection, "_NET_WM_PID");
    xcb_flush(m_connection);
    // Ready only when every step above succeeded and the PID atom exists.
    m_ready = m_pidAtom != 0;
}

PrivateScreen::~PrivateScreen()
{
    // The connection closes before the server stops, and the mapping is released before the folder
    // holding its file is removed.
    if (m_connection != nullptr) {
        xcb_disconnect(m_connection);
    }
    m_server.reset();
    if (m_map != nullptr) {
        ::munmap(const_cast<uint8_t*>(m_map), m_mapSize);
    }
    if (!m_frameBufferFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_frameBufferFolder, ignored);
    }
}

void PrivateScreen::forgetWindows()
{
    // Drops queued events, so a later watch() acts only on windows mapped after this call.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        std::free(event);
    }
}

std::optional<pid_t> PrivateScreen::ownerOf(uint32_t window)
{
    // Blocks for a round trip. A missing property, or one that is not a single 32-bit value, gives
    // nullopt.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    std::optional<pid_t> pid;
    if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
        pid = pid_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply)));
    }
    std::free(reply);
    return pid;
}

// Where the window lies on the screen, clipped to it; false for a window gone meanwhile.
bool PrivateScreen::locate(Window& window)
{
    // The geometry gives the size; translating the origin to the root gives the position on
    // screen.
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window.id), nullptr);
    if (geometry == nullptr) {
        return false;
    }
    const int width = geometry->width;
    const int height = geometry->height;
    std::free(geometry);
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window.id, m_root, 0, 0), nullptr);
    if (origin == nullptr) {
        return false;
    }
    window.x = std::clamp(int(origin->dst_x), 0, m_screenWidth);
    window.y = std::clamp(int(origin->dst_y), 0, m_screenHeight);
    std::free(origin);
    // A 300-wide window at x=1100 on a 1280-wide screen keeps 180 columns.
    window.width = std::min(width, m_screenWidth - window.x);
    window.height = std::min(height, m_screenHeight - window.y);
    return window.width > 0 && window.height > 0;
}

void PrivateScreen::waitForServer()
{
    // Answered once the server is done with every request it had begun, a picture it was
    // writing into the screen included.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

bool PrivateScreen::differs(const Window& window, const std::vector<uint32_t>& pixels) const
{
    // A size mismatch counts as a change, e.g. an empty reading against any located window.
    if (pixels.size() != std::size_t(window.width) * std::size_t(window.height)) {
        return true;
    }
    const std::size_t rowBytes = std::size_t(window.width) * 4;
    // Compares row by row against the framebuffer, whose lines are m_bytesPerLine apart, stopping
    // at the first differing row.
    for (int row = 0; row < window.height; ++row) {
        const uint8_t* line = m_screenPixels + std::size_t(window.y + row) * m_bytesPerLine +
                              std::size_t(window.x) * 4;
        if (std::memcmp(line, pixels.data() + std::size_t(row) * window.width, rowBytes) != 0) {
            return true;
        }
    }
    return false;
}

std::vector<uint32_t> PrivateScreen::read(const Window& window) const
{
    // Rows are packed with no padding, width pixels each, the layout differs() expects.
    std::vector<uint32_t> pixels(std::size_t(window.width) * std::size_t(window.height));
    const std::size_t rowBytes = std::size_t(window.width) * 4;
    for (int row = 0; row < window.height; ++row) {
        std::memcpy(pixels.data() + std::size_t(row) * window.width,
                    m_screenPixels + std::size_t(window.y + row) * m_bytesPerLine +
                        std::size_t(window.x) * 4,
                    rowBytes);
    }
    return pixels;
}

std::vector<uint32_t> PrivateScreen::shownWindows(const ProcessGroup& program)
{
    std::vector<uint32_t> shown;
    // Only direct children of the root count, each viewable and carrying the program's pid; a
    // window without the property is skipped. Each child costs two round trips.
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
    if (tree == nullptr) {
        return shown;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int index = 0; index < xcb_query_tree_children_length(tree); ++index) {
        const xcb_window_t window = children[index];
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        const bool viewable =
            attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (viewable && ownerOf(window) == program.pid()) {
            shown.push_back(window);
        }
    }
    std::free(tree);
    return shown;
}

bool PrivateScreen::closeWindows(const ProcessGroup& program)
{
    // Sends WM_DELETE_WINDOW to every shown window and returns without waiting for any to close;
    // false when an atom is missing or nothing is shown.
    const uint32_t protocols = xcb::atom(m_connection, "WM_PROTOCOLS");
    const uint32_t deleteWindow = xcb::atom(m_connection, "WM_DELETE_WINDOW");
    const std::vector<uint32_t> windows = shownWindows(program);
    if (protocols == 0 || deleteWindow == 0 || windows.empty()) {
        return false;
    }
    for (const uint32_t window : windows) {
        xcb::sendMessage(m_connection, window, window, protocols, XCB_EVENT_MASK_NO_EVENT,
                         {deleteWindow, XCB_CURRENT_TIME, 0, 0, 0});
    }
    xcb_flush(m_connection);
    return true;
}

std::optional<WindowPicture> PrivateScreen::picture(const ProcessGroup& program)
{
    std::optional<Window> largest;
    for (const uint32_t id : shownWindows(program)) {
        Window window{id};
        // The largest located window by area; on a tie the first one found stays.
        if (locate(window) &&
            (!largest || window.width * window.height > largest->width * largest->height)) {
            largest = window;
        }
    }
    if (!largest) {
        return std::nullopt;
    }
    // Grabbing the server keeps other clients from drawing, and waitForServer() lets writes
    // already begun finish before reading.
    xcb_grab_server(m_connection);
    waitForServer();
    WindowPicture picture{Clock::now(), largest->width, largest->height, read(*largest)};
    xcb_ungrab_server(m_connection);
    xcb_flush(m_connection);
    return picture;
}

std::optional<std::vector<WindowPicture>> PrivateScreen::watch(const ProcessGroup& program,
                                                               const Watch& watch)
{
    // Returns the pictures once nothing has changed for watch.quiet, or after the first when
    // firstPictureOnly is set; nullopt if the deadline passes or the program exits first.
    const auto deadline = Clock::now() + watch.limit;
    std::vector<Window> mapped;
    std::optional<Window> watched;
    std::vector<WindowPicture> pictures;
    // The last reading, and when it was first read: a picture once read twice.
    std::vector<uint32_t> reading;
    Clock::time_point readingSince{};
    Clock::time_point lastChange{};
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            // Masking clears the bit marking events sent by another client.
            switch (event->response_type & 0x7f) {
            case XCB_MAP_NOTIFY: {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                // Override-redirect windows such as menus and tooltips are skipped, as is any
                // window of another program.
                if (!map->override_redirect && ownerOf(map->window) == program.pid()) {
                    mapped.push_back(Window{map->window});
                }
                break;
            }
            case XCB_UNMAP_NOTIFY:
            case XCB_DESTROY_NOTIFY: {
                // Both carry the window at the same place.
                const xcb_window_t gone =
                    reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window;
                std::erase_if(mapped, [gone](const Window& window) { return window.id == gone; });
                break;
            }
            default: break; // errors of requests about windows gone meanwhile among them
            }
            std::free(event);
        }
        const auto now = Clock::now();
        // The first located window not all one colour becomes the watched one; the mask ignores
        // the top byte. A blank window is tried again next round.
        if (!watched) {
            for (Window& window : mapped) {
                if (!locate(window)) {
                    continue;
                }
                waitForServer();
                std::vector<uint32_t> pixels = read(window);
                const bool flat = std::all_of(pixels.begin(), pixels.end(),
                                              [first = pixels.front()](uint32_t pixel) {
                                                  return ((pixel ^ first) & 0x00ffffffu) == 0;
                                              });
                if (!flat) {
                    watched = window;
                    reading = std::move(pixels);
                    readingSince = now;
                    lastChange = now;
                    break;
                }
            }
        } else if (differs(*watched, reading)) {
            waitForServer();
            reading = read(*watched);
            readingSince = now;
            lastChange = now;
        } else if (pictures.empty() || pictures.back().pixels != reading) {
            // Two readings alike can still be one image half written: on a busy machine the
            // server can stall in the middle of it. A picture counts once the window shows it
            // with the server held between two requests.
            xcb_grab_server(m_connection);
            waitForServer();
            const bool shown = !differs(*watched, reading);
            if (!shown) {
                reading = read(*watched);
                readingSince = now;
                lastChange = now;
            }
            xcb_ungrab_server(m_connection);
            xcb_flush(m_connection);
            if (!shown) {
                continue;
            }
            // Stamped with readingSince, when this image was first read, not when it was
            // confirmed.
            pictures.push_back(
                WindowPicture{readingSince, watched->width, watched->height, reading});
            if (watch.firstPictureOnly) {
                return pictures;
            }
        } else if (now - lastChange >= watch.quiet) {
            return pictures;
        }
        // A program that exits ends the watch with nullopt.
        if (!program.running()) {
            return std::nullopt;
        }
        // Waits at most 1 ms for events, so the framebuffer is checked again about every
        // millisecond.
        pollfd readable{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&readable, 1, 1);
    }
    return std::nullopt;
}

} // namespace varrow::test
