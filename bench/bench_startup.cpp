// Start-up of the optimized VarrowDesktop beside a bare Qt Widgets window (bare-window), launched
// alternately in the same run, each time with HOME and XDG_RUNTIME_DIR in fresh empty folders and
// no reachable session bus (nothing of the user's keyring, settings or desktop is touched).
//
// Time: from the launch until the first window is on screen with its first frame drawn. Nothing in
// the programs tells: the benchmark runs a private Xvfb (no TCP), watches the root window for the
// program's first top-level window to be mapped (by _NET_WM_PID) and then reads the window's
// pixels until they are no longer one flat colour.
// Memory: the resident set (VmRSS) of a launch on the offscreen platform once it has settled
// (unchanged within 1% for a second).
#include "BenchRatios.h"
#include "Median.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int rounds = 11;

// The process groups of the programs running now, for a benchmark that is interrupted.
std::array<std::atomic<pid_t>, 4> runningGroups{};

extern "C" void endRunningGroups(int signal)
{
    for (std::atomic<pid_t>& group : runningGroups) {
        if (const pid_t pid = group.load(); pid > 0) {
            ::kill(-pid, SIGKILL);
        }
    }
    ::_exit(128 + signal);
}

// A program started in a process group of its own; ended with its whole group.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
    {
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
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int error =
            posix_spawn(&m_pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        if (error != 0) {
            m_pid = -1;
            return;
        }
        for (std::atomic<pid_t>& group : runningGroups) {
            pid_t empty = 0;
            if (group.compare_exchange_strong(empty, m_pid)) {
                break;
            }
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

    void stop()
    {
        if (m_pid <= 0) {
            return;
        }
        ::kill(-m_pid, SIGTERM);
        const auto deadline = Clock::now() + 5s;
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(-m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        // Whatever the program left in its group (a runner it started).
        ::kill(-m_pid, SIGKILL);
        for (std::atomic<pid_t>& group : runningGroups) {
            pid_t mine = m_pid;
            group.compare_exchange_strong(mine, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// The environment of a launch: this process's, without anything that names the user's desktop,
// session bus or folders, plus `extra`.
std::vector<std::string> launchEnvironment(const std::vector<std::string>& extra)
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

// Fresh folders for one launch.
struct Sandbox {
    QTemporaryDir home;
    QTemporaryDir runtime; // 0700, as XDG_RUNTIME_DIR must be

    std::vector<std::string> environment(const std::vector<std::string>& extra) const
    {
        std::vector<std::string> all = {
            "HOME=" + home.path().toStdString(),
            "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
            // A bus address that answers nothing: no keyring, tray or notification service.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime.path().toStdString() + "/no-bus",
        };
        all.insert(all.end(), extra.begin(), extra.end());
        return launchEnvironment(all);
    }
};

std::optional<long> residentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return std::nullopt;
}

// A private X server on a display it picks itself, reachable only through its local socket.
class XServer {
public:
    XServer()
    {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        m_server = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]),
                                     "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
            launchEnvironment({}));
        ::close(ready[1]);
        std::string number;
        char character = 0;
        pollfd waiting{ready[0], POLLIN, 0};
        while (::poll(&waiting, 1, 10000) > 0 && ::read(ready[0], &character, 1) == 1 &&
               character != '\n') {
            number += character;
        }
        ::close(ready[0]);
        if (number.empty()) {
            return;
        }
        m_display = ":" + number;
        m_connection = xcb_connect(m_display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            return;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        if (atom != nullptr) {
            m_pidAtom = atom->atom;
            std::free(atom);
        }
        xcb_flush(m_connection);
        m_ready = true;
    }
    ~XServer()
    {
        if (m_connection != nullptr) {
            xcb_disconnect(m_connection);
        }
    }

    bool ready() const { return m_ready; }
    const std::string& display() const { return m_display; }

    // Waits until a top-level window of the program is mapped and drawn; the time it was seen
    // drawn. A window it maps and takes down again before it is drawn does not count.
    std::optional<Clock::time_point> waitForFirstFrame(const Child& child, Clock::duration limit)
    {
        const auto deadline = Clock::now() + limit;
        std::vector<xcb_window_t> mapped;
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                switch (event->response_type & 0x7f) {
                case XCB_MAP_NOTIFY: {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if (!map->override_redirect && ownerOf(map->window) == child.pid()) {
                        mapped.push_back(map->window);
                    }
                    break;
                }
                case XCB_UNMAP_NOTIFY:
                    std::erase(mapped, reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window);
                    break;
                case XCB_DESTROY_NOTIFY:
                    std::erase(mapped,
                               reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
                    break;
                default: break; // errors of requests about windows gone meanwhile among them
                }
                std::free(event);
            }
            for (const xcb_window_t window : mapped) {
                if (isDrawn(window)) {
                    return Clock::now();
                }
            }
            if (!child.running()) {
                return std::nullopt;
            }
            pollfd readable{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&readable, 1, 2);
        }
        return std::nullopt;
    }

    // Forgets the events of earlier launches.
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            std::free(event);
        }
    }

private:
    std::optional<pid_t> ownerOf(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<pid_t> pid;
        if (reply != nullptr && xcb_get_property_value_length(reply) == 4) {
            pid = pid_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply)));
        }
        std::free(reply);
        return pid;
    }

    // Anything but one flat colour: the window has been painted.
    bool isDrawn(xcb_window_t window)
    {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (geometry == nullptr) {
            return false;
        }
        const uint16_t width = geometry->width;
        const uint16_t height = geometry->height;
        std::free(geometry);
        xcb_get_image_reply_t* image =
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              width, height, ~0u),
                                nullptr);
        if (image == nullptr) {
            return false;
        }
        const int length = xcb_get_image_data_length(image) / 4;
        const uint8_t* bytes = xcb_get_image_data(image);
        bool drawn = false;
        uint32_t first = 0;
        std::memcpy(&first, bytes, 4);
        for (int index = 1; index < length && !drawn; ++index) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, bytes + 4 * index, 4);
            drawn = ((pixel ^ first) & 0x00ffffffu) != 0;
        }
        std::free(image);
        return drawn;
    }

    std::unique_ptr<Child> m_server;
    std::string m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = 0;
    bool m_ready = false;
};

struct Program {
    const char* name;
    std::string path;
};

std::optional<double> secondsToFirstFrame(XServer& x, const Program& program)
{
    Sandbox sandbox;
    x.drain();
    const auto launched = Clock::now();
    Child child({program.path},
                sandbox.environment({"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"}));
    const std::optional<Clock::time_point> drawn = x.waitForFirstFrame(child, 60s);
    if (!drawn) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(*drawn - launched).count();
}

// The resident set once a second passes with it within 1% (at most 20 seconds after the launch).
std::optional<double> settledResidentMegabytes(const Program& program)
{
    Sandbox sandbox;
    Child child({program.path}, sandbox.environment({"QT_QPA_PLATFORM=offscreen"}));
    const auto launched = Clock::now();
    std::vector<long> samples;
    while (Clock::now() - launched < 20s) {
        std::this_thread::sleep_for(100ms);
        if (!child.running()) {
            return std::nullopt;
        }
        const std::optional<long> resident = residentKilobytes(child.pid());
        if (!resident) {
            return std::nullopt;
        }
        samples.push_back(*resident);
        if (samples.size() >= 20) {
            const auto last = samples.end() - 10;
            const auto [low, high] = std::minmax_element(last, samples.end());
            if (double(*high - *low) <= 0.01 * double(*high)) {
                break;
            }
        }
    }
    return samples.empty() ? std::nullopt : std::optional(double(samples.back()) / 1024.0);
}

using varrow::bench::median;

struct Figures {
    double varrowSeconds = 0;
    double bareSeconds = 0;
    double varrowMegabytes = 0;
    double bareMegabytes = 0;
};
std::optional<Figures> figures;

void startupSideBySide(benchmark::State& state)
{
    const Program varrow{"VarrowDesktop", VARROW_DESKTOP_PROGRAM};
    const Program bare{"bare-window", VARROW_BARE_WINDOW_PROGRAM};
    XServer x;
    if (!x.ready()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    std::vector<double> varrowTimes;
    std::vector<double> bareTimes;
    std::vector<double> varrowMemory;
    std::vector<double> bareMemory;
    for (auto _ : state) {
        // Alternately, so that a change in the machine's load falls on both.
        for (int round = 0; round < rounds; ++round) {
            for (const Program* program : {&varrow, &bare}) {
                const std::optional<double> seconds = secondsToFirstFrame(x, *program);
                if (!seconds) {
                    state.SkipWithError((std::string(program->name) + " showed no window").c_str());
                    return;
                }
                (program == &varrow ? varrowTimes : bareTimes).push_back(*seconds);
            }
        }
        for (int round = 0; round < 3; ++round) {
            for (const Program* program : {&varrow, &bare}) {
                const std::optional<double> megabytes = settledResidentMegabytes(*program);
                if (!megabytes) {
                    state.SkipWithError((std::string(program->name) + " ended early").c_str());
                    return;
                }
                (program == &varrow ? varrowMemory : bareMemory).push_back(*megabytes);
            }
        }
        state.SetIterationTime(median(varrowTimes));
    }
    figures =
        Figures{median(varrowTimes), median(bareTimes), median(varrowMemory), median(bareMemory)};
    state.counters["varrow_ms"] = figures->varrowSeconds * 1000;
    state.counters["bare_ms"] = figures->bareSeconds * 1000;
    state.counters["varrow_MB"] = figures->varrowMegabytes;
    state.counters["bare_MB"] = figures->bareMegabytes;
}
BENCHMARK(startupSideBySide)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, endRunningGroups);
    std::signal(SIGTERM, endRunningGroups);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (figures) {
        std::printf("first frame: VarrowDesktop %.0f ms, bare window %.0f ms (medians of %d)\n",
                    figures->varrowSeconds * 1000, figures->bareSeconds * 1000, rounds);
        std::printf("settled VmRSS: VarrowDesktop %.1f MB, bare window %.1f MB (offscreen)\n",
                    figures->varrowMegabytes, figures->bareMegabytes);
        bench::printRatio("startup-time", figures->varrowSeconds * 1000,
                          figures->bareSeconds * 1000, 1.5, "ms");
        bench::printRatio("startup-memory", figures->varrowMegabytes, figures->bareMegabytes, 1.5,
                          "MB");
    }
    return 0;
}
