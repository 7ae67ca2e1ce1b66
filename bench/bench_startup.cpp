// Start-up of the optimized VarrowDesktop beside a bare Qt Widgets window (bare-window), launched
// alternately in the same run, each time with HOME and XDG_RUNTIME_DIR in fresh empty folders, on
// a private Xvfb whose screen is read from outside (tests/support/screen): nothing in the programs
// tells, and nothing of the user's keyring, settings or desktop is touched.
//
// As a user's desktop starts them: on a private session bus with an unlocked gnome-keyring, one
// for the run as the tests' KEYRING mode has, on which each program has been launched once before
// the measured launches. Time: the program's own CPU time (user and system, every thread of its
// process) from the launch until the window's pixels last changed, once they have stayed the same
// for two seconds (the first frame, the first picture that is not one flat colour, and the changes
// after it are printed beside). What the X server, the bus and the keyring do for it is their CPU,
// not the program's, and does not count. The wall time to the same point is printed beside, for
// the latency the user sees. Memory: the resident set (VmRSS) of the same launches once settled
// (unchanged within 1% for a second).
//
// The same launches again with a session-bus address that refuses (no keyring, tray or
// notification service), as this benchmark first measured, and the resident set on the offscreen
// platform: the CPU time to their first frame and that resident set are the figures it first
// reported (the first frame then in wall time).
//
// Last, the dynamic loader's own start-up (mapping the libraries and relocating them, before main
// runs), as glibc reports it with LD_DEBUG=statistics, for both programs on the offscreen
// platform. It counts in time-stamp-counter cycles, turned into milliseconds by the counter's rate
// measured here (x86-64 only; elsewhere the line is left out): wall time, waits for the disk and
// for the processor included. Symbols the program binds lazily later are not part of it.
//
// VARROW_BENCH_DESKTOP names another VarrowDesktop to measure (an earlier build, for alternating
// runs); VARROW_BENCH_PICTURES a folder that receives every picture of every measured launch as a
// PPM file.
#include "BenchRatios.h"
#include "CpuClocks.h"
#include "DesktopSession.h"
#include "Median.h"
#include "support/screen/PrivateScreen.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <stop_token>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Sandbox;
using varrow::test::isolatedEnvironment;
using varrow::test::PrivateScreen;
using varrow::test::ProcessGroup;
using varrow::test::WindowPicture;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int rounds = 11;
constexpr auto quietPeriod = 2000ms;

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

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

// The resident set once it has stayed within 1% for a second, at the earliest two seconds and at
// the latest twenty after the launch.
std::optional<double> settledResidentMegabytes(const ProcessGroup& child,
                                               Clock::time_point launched)
{
    std::vector<long> samples;
    while (Clock::now() - launched < 20s) {
        if (!child.running()) {
            return std::nullopt;
        }
        const std::optional<long> resident = residentKilobytes(child.pid());
        if (!resident) {
            return std::nullopt;
        }
        samples.push_back(*resident);
        if (samples.size() >= 10 && Clock::now() - launched >= 2s) {
            const auto [low, high] = std::minmax_element(samples.end() - 10, samples.end());
            if (double(*high - *low) <= 0.01 * double(*high)) {
                break;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return samples.empty() ? std::nullopt : std::optional(double(samples.back()) / 1024.0);
}

struct Program {
    const char* name;
    std::string path;
};

// The CPU time of a launched program (user and system, every thread of its process, ended ones
// included), read every millisecond on a thread of its own while its window is watched, so that it
// is known at the moment a picture was seen.
class CpuTrace {
public:
    explicit CpuTrace(pid_t pid)
    {
        clockid_t clock{};
        if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0) {
            return;
        }
        m_sampler = std::jthread([this, clock](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                const auto at = Clock::now();
                const std::optional<double> seconds = varrow::bench::cpuSecondsIfAny(clock);
                if (!seconds) {
                    return; // the process has gone
                }
                m_samples.push_back({at, *seconds});
                std::this_thread::sleep_for(1ms);
            }
        });
    }

    CpuTrace(const CpuTrace&) = delete;
    CpuTrace& operator=(const CpuTrace&) = delete;

    // Ends the readings; before secondsAt().
    void stop()
    {
        if (m_sampler.joinable()) {
            m_sampler.request_stop();
            m_sampler.join();
        }
    }

    // The CPU time at `at`, between the readings on either side of it in proportion to their
    // times; nullopt when no reading came before and after it.
    std::optional<double> secondsAt(Clock::time_point at) const
    {
        const auto after = std::find_if(m_samples.begin(), m_samples.end(),
                                        [at](const Sample& sample) { return sample.at >= at; });
        if (after == m_samples.begin() || after == m_samples.end()) {
            return std::nullopt;
        }
        const Sample& before = *std::prev(after);
        const double span = seconds(after->at - before.at);
        const double share = span > 0 ? seconds(at - before.at) / span : 1.0;
        return before.seconds + share * (after->seconds - before.seconds);
    }

private:
    struct Sample {
        Clock::time_point at;
        double seconds;
    };
    std::vector<Sample> m_samples;
    std::jthread m_sampler; // last, so that it ends before the samples go
};

void writePicture(const std::string& path, const WindowPicture& picture)
{
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
    for (const uint32_t pixel : picture.pixels) {
        const char rgb[3] = {char((pixel >> 16) & 0xff), char((pixel >> 8) & 0xff),
                             char(pixel & 0xff)};
        file.write(rgb, 3);
    }
}

// Times in seconds from the launch: wall time, and the program's own CPU time.
struct Launch {
    double firstFrame = 0;
    double settled = 0;
    double firstFrameCpu = 0;
    double settledCpu = 0;
    int changes = 0;                 // after the first frame
    std::optional<double> megabytes; // measured with a bus only
};

// One launch on the screen, watched until its window settles; with `bus` empty, on a bus address
// that refuses.
std::optional<Launch> launch(PrivateScreen& screen, const Program& program, const std::string& bus,
                             const std::string& label)
{
    Sandbox sandbox;
    screen.forgetWindows();
    const auto launched = Clock::now();
    ProcessGroup child({program.path}, sandbox.environment(bus, {"DISPLAY=" + screen.display(),
                                                                 "QT_QPA_PLATFORM=xcb"}));
    CpuTrace cpu(child.pid());
    PrivateScreen::Watch watch;
    watch.quiet = quietPeriod;
    const auto pictures = screen.watch(child, watch);
    cpu.stop();
    if (!pictures || pictures->empty()) {
        return std::nullopt;
    }
    const std::optional<double> firstFrameCpu = cpu.secondsAt(pictures->front().seen);
    const std::optional<double> settledCpu = cpu.secondsAt(pictures->back().seen);
    if (!firstFrameCpu || !settledCpu) {
        return std::nullopt;
    }
    Launch measured{seconds(pictures->front().seen - launched),
                    seconds(pictures->back().seen - launched),
                    *firstFrameCpu,
                    *settledCpu,
                    int(pictures->size()) - 1,
                    std::nullopt};
    if (!bus.empty()) {
        measured.megabytes = settledResidentMegabytes(child, launched);
        if (!measured.megabytes) {
            return std::nullopt;
        }
    }
    if (const char* folder = std::getenv("VARROW_BENCH_PICTURES"); folder && *folder) {
        for (std::size_t index = 0; index < pictures->size(); ++index) {
            const WindowPicture& picture = pictures->at(index);
            char name[64];
            std::snprintf(name, sizeof name, "-%zu-%.0fms.ppm", index,
                          seconds(picture.seen - launched) * 1000);
            writePicture(std::string(folder) + "/" + label + name, picture);
        }
    }
    return measured;
}

std::optional<double> offscreenResidentMegabytesWithoutBus(const Program& program)
{
    Sandbox sandbox;
    const auto launched = Clock::now();
    ProcessGroup child({program.path}, sandbox.environment({}, {"QT_QPA_PLATFORM=offscreen"}));
    return settledResidentMegabytes(child, launched);
}

// The time-stamp counter's ticks per millisecond, measured against the steady clock; nullopt where
// there is no such counter.
std::optional<double> counterTicksPerMillisecond()
{
#if defined(__x86_64__)
    const auto started = Clock::now();
    const unsigned long long ticks = __builtin_ia32_rdtsc();
    std::this_thread::sleep_for(200ms);
    const unsigned long long elapsed = __builtin_ia32_rdtsc() - ticks;
    return double(elapsed) / (seconds(Clock::now() - started) * 1000);
#else
    return std::nullopt;
#endif
}

// The loader's start-up of one launch in counter ticks, read from the statistics it writes before
// main runs; nullopt when it wrote none within ten seconds.
std::optional<double> loaderTicks(const Program& program)
{
    Sandbox sandbox;
    QTemporaryDir output;
    const std::string prefix = output.path().toStdString() + "/statistics";
    ProcessGroup child({program.path},
                       sandbox.environment({}, {"QT_QPA_PLATFORM=offscreen", "LD_DEBUG=statistics",
                                                "LD_DEBUG_OUTPUT=" + prefix}));
    // The loader names the file after the process.
    QFile statistics(QString::fromStdString(prefix + "." + std::to_string(child.pid())));
    const QByteArray label = "total startup time in dynamic loader:";
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        if (statistics.open(QIODevice::ReadOnly)) {
            const QByteArray text = statistics.readAll();
            statistics.close();
            if (const qsizetype at = text.indexOf(label); at >= 0) {
                child.stop();
                return text.mid(at + label.size()).trimmed().split(' ').value(0).toDouble();
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

using varrow::bench::median;

// The launches of one program in one configuration.
struct Series {
    std::vector<double> firstFrame;
    std::vector<double> settled;
    std::vector<double> firstFrameCpu;
    std::vector<double> settledCpu;
    std::vector<double> changes;
    std::vector<double> megabytes;

    void add(const Launch& launch)
    {
        firstFrame.push_back(launch.firstFrame);
        settled.push_back(launch.settled);
        firstFrameCpu.push_back(launch.firstFrameCpu);
        settledCpu.push_back(launch.settledCpu);
        changes.push_back(launch.changes);
        if (launch.megabytes) {
            megabytes.push_back(*launch.megabytes);
        }
    }
};

struct Figures {
    Series varrow;
    Series bare;
    Series varrowWithoutBus;
    Series bareWithoutBus;
    std::vector<double> varrowOffscreenMegabytes;
    std::vector<double> bareOffscreenMegabytes;
    std::vector<double> varrowLoaderMilliseconds; // empty where the loader's time is unknown
    std::vector<double> bareLoaderMilliseconds;
};
std::optional<Figures> figures;

void startupSideBySide(benchmark::State& state)
{
    const Program varrow{"VarrowDesktop", bench::desktopProgram()};
    const Program bare{"bare-window", VARROW_BARE_WINDOW_PROGRAM};
    bench::PrivateDesktop desktop(false);
    if (const std::optional<std::string> missing = desktop.missing()) {
        state.SkipWithError(missing->c_str());
        return;
    }
    PrivateScreen& screen = desktop.screen();
    Figures measured;
    for (auto _ : state) {
        // Once each, unmeasured: the keyring then holds what the program keeps there, and the
        // bus has started the services asked of it, as on a desktop in use.
        for (const Program* program : {&varrow, &bare}) {
            if (!launch(screen, *program, desktop.bus(), "warm-up")) {
                state.SkipWithError((std::string(program->name) + " did not settle").c_str());
                return;
            }
        }
        // Alternately, so that a change in the machine's load falls on both.
        for (const bool withBus : {true, false}) {
            for (int round = 0; round < rounds; ++round) {
                for (const Program* program : {&varrow, &bare}) {
                    const bool isVarrow = program == &varrow;
                    Series& series =
                        withBus ? (isVarrow ? measured.varrow : measured.bare)
                                : (isVarrow ? measured.varrowWithoutBus : measured.bareWithoutBus);
                    const auto launched =
                        launch(screen, *program, withBus ? desktop.bus() : std::string(),
                               program->name + std::string(withBus ? "-bus-" : "-no-bus-") +
                                   std::to_string(round));
                    if (!launched) {
                        state.SkipWithError(
                            (std::string(program->name) + " did not settle").c_str());
                        return;
                    }
                    series.add(*launched);
                }
            }
        }
        for (int round = 0; round < 3; ++round) {
            for (const Program* program : {&varrow, &bare}) {
                const std::optional<double> megabytes =
                    offscreenResidentMegabytesWithoutBus(*program);
                if (!megabytes) {
                    state.SkipWithError((std::string(program->name) + " ended early").c_str());
                    return;
                }
                (program == &varrow ? measured.varrowOffscreenMegabytes
                                    : measured.bareOffscreenMegabytes)
                    .push_back(*megabytes);
            }
        }
        if (const std::optional<double> ticksPerMillisecond = counterTicksPerMillisecond()) {
            for (int round = 0; round < rounds; ++round) {
                for (const Program* program : {&varrow, &bare}) {
                    const std::optional<double> ticks = loaderTicks(*program);
                    if (!ticks) {
                        state.SkipWithError(
                            (std::string(program->name) + " wrote no loader statistics").c_str());
                        return;
                    }
                    (program == &varrow ? measured.varrowLoaderMilliseconds
                                        : measured.bareLoaderMilliseconds)
                        .push_back(*ticks / *ticksPerMillisecond);
                }
            }
        }
        state.SetIterationTime(median(measured.varrow.settledCpu));
    }
    state.counters["varrow_cpu_ms"] = median(measured.varrow.settledCpu) * 1000;
    state.counters["bare_cpu_ms"] = median(measured.bare.settledCpu) * 1000;
    state.counters["varrow_wall_ms"] = median(measured.varrow.settled) * 1000;
    state.counters["bare_wall_ms"] = median(measured.bare.settled) * 1000;
    state.counters["varrow_MB"] = median(measured.varrow.megabytes);
    state.counters["bare_MB"] = median(measured.bare.megabytes);
    figures = std::move(measured);
}
BENCHMARK(startupSideBySide)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    bench::endProgramsWithTheBenchmark();
    if (!::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    if (figures) {
        const auto most = [](const std::vector<double>& values) {
            return *std::max_element(values.begin(), values.end());
        };
        const auto describe = [&](const char* configuration, const Series& v, const Series& b) {
            std::printf("%s: VarrowDesktop settled %.0f ms CPU, %.0f ms wall (first frame %.0f ms "
                        "CPU, %.0f ms wall, %.0f changes after it, at most %.0f), bare window "
                        "settled %.0f ms CPU, %.0f ms wall (first frame %.0f ms CPU, %.0f ms wall, "
                        "%.0f changes, at most %.0f) (medians of %d)\n",
                        configuration, median(v.settledCpu) * 1000, median(v.settled) * 1000,
                        median(v.firstFrameCpu) * 1000, median(v.firstFrame) * 1000,
                        median(v.changes), most(v.changes), median(b.settledCpu) * 1000,
                        median(b.settled) * 1000, median(b.firstFrameCpu) * 1000,
                        median(b.firstFrame) * 1000, median(b.changes), most(b.changes), rounds);
        };
        describe("with a session bus", figures->varrow, figures->bare);
        describe("without a bus", figures->varrowWithoutBus, figures->bareWithoutBus);
        std::printf("settled VmRSS with a session bus: VarrowDesktop %.1f MB, bare window %.1f MB; "
                    "without a bus (offscreen): %.1f MB, %.1f MB\n",
                    median(figures->varrow.megabytes), median(figures->bare.megabytes),
                    median(figures->varrowOffscreenMegabytes),
                    median(figures->bareOffscreenMegabytes));
        if (!figures->varrowLoaderMilliseconds.empty()) {
            std::printf("dynamic loader before main, wall time (LD_DEBUG=statistics, offscreen): "
                        "VarrowDesktop %.1f ms, bare window %.1f ms (medians of %d)\n",
                        median(figures->varrowLoaderMilliseconds),
                        median(figures->bareLoaderMilliseconds), rounds);
        }
        // The wall times to the same point, beside the ratio: the latency the user sees.
        const auto wall = [](const std::vector<double>& v, const std::vector<double>& b) {
            return "wall " + bench::figureText(median(v) * 1000, "ms") + " against " +
                   bench::figureText(median(b) * 1000, "ms");
        };
        bench::printRatio(
            "startup-time", median(figures->varrowWithoutBus.firstFrameCpu) * 1000,
            median(figures->bareWithoutBus.firstFrameCpu) * 1000, 1.5, "ms CPU",
            wall(figures->varrowWithoutBus.firstFrame, figures->bareWithoutBus.firstFrame));
        bench::printRatio("startup-memory", median(figures->varrowOffscreenMegabytes),
                          median(figures->bareOffscreenMegabytes), 1.5, "MB");
        bench::printRatio("startup-settled", median(figures->varrow.settledCpu) * 1000,
                          median(figures->bare.settledCpu) * 1000, 1.5, "ms CPU",
                          wall(figures->varrow.settled, figures->bare.settled));
        bench::printRatio("startup-memory-bus", median(figures->varrow.megabytes),
                          median(figures->bare.megabytes), 1.5, "MB");
    }
    return 0;
}
