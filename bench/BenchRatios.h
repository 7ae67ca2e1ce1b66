#pragma once

// Every benchmark program prints its figures against their floor as lines of the form
//   ratio <name> <measured/floor> (target ≤ <target>) <measured> against <floor>
// and a figure set beside another program that is no floor as
//   ratio <name> <measured/other> (no target; against <program>) <measured> against <other>
// which `scripts/bench` collects at the end. Targets are only reported, never enforced. The ratio
// is the quotient of the two figures as the line prints them, so a line read alone adds up.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A figure as a line prints it: at least three significant digits, no fraction from 100 up.
struct PrintedFigure {
    double value;
    int decimals;
};

inline PrintedFigure printed(double value)
{
    const double magnitude = std::fabs(value);
    const int decimals = magnitude >= 100 || magnitude == 0
                             ? 0
                             : std::min(6, 2 - int(std::floor(std::log10(magnitude))));
    const double scale = std::pow(10.0, decimals);
    return {std::round(value * scale) / scale, decimals};
}

// The quotient of two printed figures; 0 when the second is.
inline double printedRatio(const PrintedFigure& measured, const PrintedFigure& floor)
{
    return floor.value != 0 ? measured.value / floor.value : 0.0;
}

// One "ratio" line: `measured` against `floor`, both in `unit`.
inline void printRatio(const std::string& name, double measured, double floor, double target,
                       const char* unit)
{
    const PrintedFigure m = printed(measured);
    const PrintedFigure f = printed(floor);
    std::printf("ratio %s %.2f (target ≤ %g) %.*f %s against %.*f %s\n", name.c_str(),
                printedRatio(m, f), target, m.decimals, m.value, unit, f.decimals, f.value, unit);
    std::fflush(stdout);
}

// A "ratio" line for a figure set beside another program that is no floor (it does other work
// than the measured side): `measured` against `other`, with no target.
inline void printComparison(const std::string& name, double measured, double other,
                            const char* unit, const char* against)
{
    const PrintedFigure m = printed(measured);
    const PrintedFigure o = printed(other);
    std::printf("ratio %s %.2f (no target; against %s) %.*f %s against %.*f %s\n", name.c_str(),
                printedRatio(m, o), against, m.decimals, m.value, unit, o.decimals, o.value, unit);
    std::fflush(stdout);
}

// Runs `measured` and `floor` in turns, so that both see the same load on a shared machine, and
// times both as wall time. The benchmark's time is that of `measured` (register it with
// UseManualTime()); the counters "floor" (microseconds per iteration) and "ratio" carry the rest.
// `prepare`, untimed, runs before each turn.
template <typename Measured, typename Floor, typename Prepare = void (*)()>
void alternate(
    benchmark::State& state, Measured&& measured, Floor&& floor, Prepare&& prepare = [] {})
{
    using Clock = std::chrono::steady_clock;
    Clock::duration measuredTotal{};
    Clock::duration floorTotal{};
    for (auto _ : state) {
        prepare();
        const auto start = Clock::now();
        floor();
        const auto between = Clock::now();
        measured();
        const auto end = Clock::now();
        floorTotal += between - start;
        measuredTotal += end - between;
        state.SetIterationTime(std::chrono::duration<double>(end - between).count());
    }
    const double floorMicroseconds = std::chrono::duration<double, std::micro>(floorTotal).count();
    state.counters["floor"] =
        benchmark::Counter(floorMicroseconds, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] =
        floorTotal.count() > 0 ? double(measuredTotal.count()) / double(floorTotal.count()) : 0.0;
}

// The console output without colours (it goes to logs), keeping the median of every benchmark's
// repetitions (its only run when it is not repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter()
        : benchmark::ConsoleReporter(OO_Tabular)
    {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) {
                m_runs.insert_or_assign(run.run_name.function_name, run);
            }
        }
    }

    // The line of a benchmark made with alternate(): the median of its measured time against the
    // median of its floor; "n/a" when it did not run.
    void printRatio(const std::string& name, const std::string& benchmark, double target) const
    {
        const auto found = m_runs.find(benchmark);
        if (found == m_runs.end() || !found->second.counters.count("ratio")) {
            std::printf("ratio %s n/a (target ≤ %g) %s did not run\n", name.c_str(), target,
                        benchmark.c_str());
        } else {
            const Run& run = found->second;
            bench::printRatio(name,
                              run.GetAdjustedRealTime() /
                                  benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6,
                              double(run.counters.at("floor")), target, "us wall time");
            return;
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, Run> m_runs;
};

// Reads the benchmark flags, runs the benchmarks they select (through `reporter` when given) and
// ends the library; false when a flag is not understood.
inline bool runBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return false;
    }
    if (reporter) {
        benchmark::RunSpecifiedBenchmarks(reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return true;
}

} // namespace bench
