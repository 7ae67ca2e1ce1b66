// Idle cost of the optimized VarrowDesktop beside a bare Qt Widgets window (bare-window), both on a
// private Xvfb with a system tray (tests/support/screen) and a private session bus with an
// unlocked gnome-keyring, each with HOME and XDG_RUNTIME_DIR in fresh empty folders: signed out,
// as a new user first starts it, on a copy without the runner runtime.
//
// VarrowDesktop is launched twice, each left to settle (its window unchanged for two seconds, its
// icon in the tray): the first one's window is then closed as a user closes it, and it stays in
// the tray; the second one's stays shown on Home, as does the bare window. Once all have had half
// a minute to come to rest (Qt's thread pool lets its idle threads go after 30 seconds), the
// three are watched side by side for a minute: wake-ups, the voluntary context switches of all
// their threads (/proc/<pid>/task/*/status, read twice a second, so a thread that ends is counted
// to its last reading), and the CPU time they spent (utime and stime, /proc/<pid>/stat).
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
using varrow::test::PrivateScreen;
using varrow::test::ProcessGroup;
using varrow::test::TrayHost;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto rest = 35s;
constexpr auto watched = 60s;
constexpr double wakeUpTarget = 1; // per minute
constexpr double cpuTarget = 10;   // milliseconds per minute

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

// Wake-ups and CPU milliseconds per minute.
struct Cost {
    double wakeUps = 0;
    double cpu = 0;
};

struct Figures {
    Cost closed; // VarrowDesktop with its window closed to the tray
    Cost shown;  // VarrowDesktop with its window shown
    Cost bare;
};
std::optional<Figures> figures;

// One program launched with fresh folders, once its window has settled; with `toTray`, once its
// icon is in the tray too.
class Launched {
public:
    Launched(PrivateScreen& screen, const TrayHost& tray, const std::string& program,
             const std::string& bus, const std::vector<std::string>& display, bool toTray)
    {
        screen.forgetWindows();
        const int docked = tray.docked();
        m_program = std::make_unique<ProcessGroup>(std::vector<std::string>{program},
                                                   m_folders.environment(bus, display));
        PrivateScreen::Watch watch;
        watch.quiet = 2s;
        const auto pictures = screen.watch(*m_program, watch);
        if (!pictures || pictures->empty()) {
            return;
        }
        const auto bound = Clock::now() + 10s;
        while (toTray && tray.docked() == docked && Clock::now() < bound) {
            std::this_thread::sleep_for(20ms);
        }
        m_ready = !toTray || tray.docked() > docked;
    }

    bool ready() const { return m_ready; }
    const ProcessGroup& program() const { return *m_program; }

private:
    const Sandbox m_folders;
    std::unique_ptr<ProcessGroup> m_program;
    bool m_ready = false;
};

// Watches the programs side by side for `watched`.
std::vector<Cost> watch(const std::vector<const ProcessGroup*>& programs)
{
    std::vector<Activity> activities;
    std::vector<long> wakeUps;
    std::vector<double> cpu;
    for (const ProcessGroup* program : programs) {
        activities.emplace_back(program->pid());
        activities.back().read();
        wakeUps.push_back(activities.back().wakeUps());
        cpu.push_back(activities.back().cpuMilliseconds());
    }
    const auto start = Clock::now();
    while (Clock::now() - start < watched) {
        std::this_thread::sleep_for(500ms);
        for (Activity& activity : activities) {
            activity.read();
        }
    }
    const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    std::vector<Cost> costs;
    for (std::size_t index = 0; index < activities.size(); ++index) {
        costs.push_back({double(activities[index].wakeUps() - wakeUps[index]) / minutes,
                         (activities[index].cpuMilliseconds() - cpu[index]) / minutes});
    }
    return costs;
}

void idleSideBySide(benchmark::State& state)
{
    const std::string varrowProgram = bench::desktopProgram();
    bench::PrivateDesktop desktop(true);
    if (const std::optional<std::string> missing = desktop.missing()) {
        state.SkipWithError(missing->c_str());
        return;
    }
    PrivateScreen& screen = desktop.screen();
    const TrayHost& tray = desktop.tray();
    const std::vector<std::string> display = {"DISPLAY=" + screen.display(), "QT_QPA_PLATFORM=xcb"};
    for (auto _ : state) {
        const Launched closed(screen, tray, varrowProgram, desktop.bus(), display, true);
        if (!closed.ready() || !screen.closeWindows(closed.program())) {
            state.SkipWithError("VarrowDesktop did not settle in the tray");
            return;
        }
        const Launched shown(screen, tray, varrowProgram, desktop.bus(), display, true);
        if (!shown.ready()) {
            state.SkipWithError("VarrowDesktop did not settle");
            return;
        }
        const Launched bare(screen, tray, VARROW_BARE_WINDOW_PROGRAM, desktop.bus(), display,
                            false);
        if (!bare.ready()) {
            state.SkipWithError("bare-window did not settle");
            return;
        }
        std::this_thread::sleep_for(rest);
        const std::vector<Cost> costs =
            watch({&closed.program(), &shown.program(), &bare.program()});
        if (!closed.program().running() || !shown.program().running() ||
            !bare.program().running()) {
            state.SkipWithError("a program ended while it was watched");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(watched).count());
        figures = Figures{costs[0], costs[1], costs[2]};
    }
    if (figures) {
        state.counters["closed_wakeups_per_min"] = figures->closed.wakeUps;
        state.counters["shown_wakeups_per_min"] = figures->shown.wakeUps;
        state.counters["bare_wakeups_per_min"] = figures->bare.wakeUps;
    }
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
    bench::endProgramsWithTheBenchmark();
    if (!::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    if (figures) {
        std::printf("idle, signed out, over a minute: VarrowDesktop closed to the tray %.1f "
                    "wake-ups and %.1f ms of CPU, shown %.1f and %.1f ms; the bare window %.1f "
                    "and %.1f ms\n",
                    figures->closed.wakeUps, figures->closed.cpu, figures->shown.wakeUps,
                    figures->shown.cpu, figures->bare.wakeUps, figures->bare.cpu);
        printAbsolute("idle-wakeups", figures->closed.wakeUps, figures->bare.wakeUps, wakeUpTarget,
                      "per minute");
        printAbsolute("idle-cpu", figures->closed.cpu, figures->bare.cpu, cpuTarget,
                      "ms per minute");
        printAbsolute("idle-wakeups-shown", figures->shown.wakeUps, figures->bare.wakeUps,
                      wakeUpTarget, "per minute");
        printAbsolute("idle-cpu-shown", figures->shown.cpu, figures->bare.cpu, cpuTarget,
                      "ms per minute");
    }
    return 0;
}
