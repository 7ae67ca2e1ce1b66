// Idle cost of the optimized VarrowDesktop beside a bare Qt Widgets window (bare-window), both on a
// private Xvfb with a system tray (tests/support/screen) and a private session bus with an
// unlocked gnome-keyring, each with HOME and XDG_RUNTIME_DIR in fresh empty folders: signed out,
// as a new user first starts it, on a copy without the runner runtime.
//
// VarrowDesktop is left to settle (its window unchanged for two seconds, its icon in the tray),
// then its window is closed as a user closes it, and it stays in the tray; the bare window stays
// shown. Once both have had half a minute to come to rest (Qt's thread pool lets its idle threads
// go after 30 seconds), both are watched side by side for a minute: wake-ups, the voluntary
// context switches of all their threads (/proc/<pid>/task/*/status, read twice a second, so a
// thread that ends is counted to its last reading), and the CPU time they spent (utime and stime,
// /proc/<pid>/stat).
//
// A bare window asleep wakes not at all, which no figure can be divided by: these lines give the
// measured value itself against an absolute target, with the bare window's beside it.
// VARROW_BENCH_DESKTOP names another VarrowDesktop to measure (an earlier build, for before and
// after).
#include "BenchRatios.h"
#include "DesktopSession.h"
#include "support/screen/PrivateScreen.h"
#include "support/screen/TrayHost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using bench::Sandbox;
using bench::SessionBus;
using varrow::test::PrivateScreen;
using varrow::test::ProcessGroup;
using varrow::test::TrayHost;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto rest = 35s;
constexpr auto watched = 60s;
constexpr double wakeUpTarget = 1; // per minute
constexpr double cpuTarget = 10;   // milliseconds per minute

extern "C" void endRunningGroups(int signal)
{
    ProcessGroup::killAll();
    ::_exit(128 + signal);
}

// What a process has done so far, as /proc tells it.
class Activity {
public:
    explicit Activity(pid_t pid)
        : m_pid(pid)
    {}

    // Reads every thread's count of voluntary switches and adds what each did since its last
    // reading (a new thread from its start).
    void read()
    {
        std::error_code error;
        const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                    const long count = std::strtol(line.c_str() + 24, nullptr, 10);
                    long& last = m_lastCount[task.path().filename().string()];
                    m_wakeUps += count - last;
                    last = count;
                }
            }
        }
    }

    long wakeUps() const { return m_wakeUps; }

    // utime and stime in milliseconds.
    double cpuMilliseconds() const
    {
        std::ifstream file("/proc/" + std::to_string(m_pid) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int index = 3; fields >> field && index <= 15; ++index) {
            if (index >= 14) {
                ticks += std::stoull(field);
            }
        }
        return double(ticks) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t m_pid;
    std::map<std::string, long> m_lastCount;
    long m_wakeUps = 0;
};

struct Figures {
    double varrowWakeUps = 0; // per minute
    double bareWakeUps = 0;
    double varrowCpu = 0; // milliseconds per minute
    double bareCpu = 0;
};
std::optional<Figures> figures;

bool settled(PrivateScreen& screen, const ProcessGroup& program)
{
    PrivateScreen::Watch watch;
    watch.quiet = 2s;
    const auto pictures = screen.watch(program, watch);
    return pictures && !pictures->empty();
}

void idleSideBySide(benchmark::State& state)
{
    const char* other = std::getenv("VARROW_BENCH_DESKTOP");
    const std::string varrowProgram = other && *other ? other : VARROW_DESKTOP_PROGRAM;
    PrivateScreen screen;
    if (!screen.ready()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    const TrayHost tray(screen.display());
    if (!tray.ready()) {
        state.SkipWithError("the tray could not be started");
        return;
    }
    SessionBus bus;
    if (!bus.ready()) {
        state.SkipWithError("the session bus with gnome-keyring could not be started");
        return;
    }
    const std::vector<std::string> display = {"DISPLAY=" + screen.display(), "QT_QPA_PLATFORM=xcb"};
    for (auto _ : state) {
        const Sandbox varrowFolders;
        const Sandbox bareFolders;
        screen.forgetWindows();
        const int docked = tray.docked();
        ProcessGroup varrow({varrowProgram}, varrowFolders.environment(bus.address(), display));
        if (!settled(screen, varrow)) {
            state.SkipWithError("VarrowDesktop did not settle");
            return;
        }
        const auto dockBound = Clock::now() + 10s;
        while (tray.docked() == docked && Clock::now() < dockBound) {
            std::this_thread::sleep_for(20ms);
        }
        if (tray.docked() == docked || !screen.closeWindows(varrow)) {
            state.SkipWithError("VarrowDesktop did not go to the tray");
            return;
        }
        screen.forgetWindows();
        ProcessGroup bare({VARROW_BARE_WINDOW_PROGRAM},
                          bareFolders.environment(bus.address(), display));
        if (!settled(screen, bare)) {
            state.SkipWithError("bare-window did not settle");
            return;
        }
        std::this_thread::sleep_for(rest);

        Activity varrowActivity(varrow.pid());
        Activity bareActivity(bare.pid());
        varrowActivity.read();
        bareActivity.read();
        const long varrowBefore = varrowActivity.wakeUps();
        const long bareBefore = bareActivity.wakeUps();
        const double varrowCpuBefore = varrowActivity.cpuMilliseconds();
        const double bareCpuBefore = bareActivity.cpuMilliseconds();
        const auto start = Clock::now();
        while (Clock::now() - start < watched) {
            std::this_thread::sleep_for(500ms);
            varrowActivity.read();
            bareActivity.read();
        }
        if (!varrow.running() || !bare.running()) {
            state.SkipWithError("a program ended while it was watched");
            return;
        }
        const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
        Figures measured;
        measured.varrowWakeUps = double(varrowActivity.wakeUps() - varrowBefore) / minutes;
        measured.bareWakeUps = double(bareActivity.wakeUps() - bareBefore) / minutes;
        measured.varrowCpu = (varrowActivity.cpuMilliseconds() - varrowCpuBefore) / minutes;
        measured.bareCpu = (bareActivity.cpuMilliseconds() - bareCpuBefore) / minutes;
        state.SetIterationTime(std::chrono::duration<double>(watched).count());
        figures = measured;
    }
    state.counters["varrow_wakeups_per_min"] = figures->varrowWakeUps;
    state.counters["bare_wakeups_per_min"] = figures->bareWakeUps;
}
BENCHMARK(idleSideBySide)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// An absolute figure: "ratio <name> <measured> (target ≤ <target> <unit>, absolute; beside the
// bare window) <measured> <unit> against <bare> <unit>".
void printAbsolute(const char* name, double measured, double bare, double target, const char* unit)
{
    std::printf("ratio %s %.1f (target ≤ %g %s, absolute; beside the bare window) %.1f %s against "
                "%.1f %s\n",
                name, measured, target, unit, measured, unit, bare, unit);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, endRunningGroups);
    std::signal(SIGTERM, endRunningGroups);
    if (!::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    if (figures) {
        std::printf("idle, signed out, its window closed to the tray, over a minute: VarrowDesktop "
                    "%.1f wake-ups and %.1f ms of CPU, the bare window %.1f wake-ups and %.1f ms\n",
                    figures->varrowWakeUps, figures->varrowCpu, figures->bareWakeUps,
                    figures->bareCpu);
        printAbsolute("idle-wakeups", figures->varrowWakeUps, figures->bareWakeUps, wakeUpTarget,
                      "per minute");
        printAbsolute("idle-cpu", figures->varrowCpu, figures->bareCpu, cpuTarget, "ms per minute");
    }
    return 0;
}
