#pragma once

// Every benchmark program prints its figures against their floor as lines of the form
//   ratio <name> <measured/floor> (target ≤ <target>) <measured> against <floor>[; <note>]
// and a figure set beside another program that is no floor as
//   ratio <name> <measured/other> (no target; against <program>) <measured> against <other>
// which `scripts/bench` collects at the end. Targets are only reported, never enforced. The ratio
// is the quotient of the two figures as the line prints them, so a line read alone adds up; a
// note (other figures of the same runs, for information) takes no part in it.

#include "CpuClocks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

// `value` as a line prints it, followed by `unit`.
inline std::string figureText(double value, const char* unit)
{
    const PrintedFigure figure = printed(value);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", figure.decimals, figure.value, unit);
    return text;
}

// One "ratio" line: `measured` against `floor`, both in `unit`, and the `note` after them.
inline void printRatio(const std::string& name, double measured, double floor, double target,
                       const char* unit, const std::string& note = {})
{
    std::printf("ratio %s %.2f (target ≤ %g) %s against %s%s%s\n", name.c_str(),
                printedRatio(printed(measured), printed(floor)), target,
                figureText(measured, unit).c_str(), figureText(floor, unit).c_str(),
                note.empty() ? "" : "; ", note.c_str());
    std::fflush(stdout);
}

// A "ratio" line for a figure set beside another program that is no floor (it does other work
// than the measured side): `measured` against `other`, with no target.
inline void printComparison(const std::string& name, double measured, double other,
                            const char* unit, const char* against)
{
    std::printf("ratio %s %.2f (no target; against %s) %s against %s\n", name.c_str(),
                printedRatio(printed(measured), printed(other)), against,
                figureText(measured, unit).c_str(), figureText(other, unit).c_str());
    std::fflush(stdout);
}

// Runs `measured` and `floor` in turns, so that both see the same load on a shared machine, and
// times both as the CPU time of the calling thread, which is where the code measured with this
// runs (none of it hands work to another thread): what the machine does meanwhile for it outside
// the process (the disk, a keyring daemon) is not the program's own and does not count. The
// benchmark's time is that of `measured` (register it with UseManualTime()); the counters "floor"
// (microseconds per iteration) and "ratio" carry the rest, and "others" (microseconds per
// iteration) what the process's other threads spent meanwhile, which stays near 0 while that
// holds. `prepare`, untimed, runs before each turn.
template <typename Measured, typename Floor, typename Prepare = void (*)()>
void alternate(
    benchmark::State& state, Measured&& measured, Floor&& floor, Prepare&& prepare = [] {})
{
    using varrow::bench::processCpuSeconds;
    using varrow::bench::threadCpuSeconds;
    const double readCost = varrow::bench::threadClockReadCost();
    double measuredTotal = 0;
    double floorTotal = 0;
    const double processStart = processCpuSeconds();
    const double threadStart = threadCpuSeconds();
    for (auto _ : state) {
        prepare();
        const double start = threadCpuSeconds();
        floor();
        const double between = threadCpuSeconds();
        measured();
        const double end = threadCpuSeconds();
        floorTotal += std::max(0.0, between - start - readCost);
        const double measuredSeconds = std::max(0.0, end - between - readCost);
        measuredTotal += measuredSeconds;
        state.SetIterationTime(measuredSeconds);
    }
    const double others = (processCpuSeconds() - processStart) - (threadCpuSeconds() - threadStart);
    state.counters["floor"] =
        benchmark::Counter(floorTotal * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["others"] = benchmark::Counter(others * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = floorTotal > 0 ? measuredTotal / floorTotal : 0.0;
}

// Times each run of `work` as the CPU time of the calling thread, where all of it runs (register
// the benchmark with UseManualTime()); one clock reading per run, whose cost is left out.
template <typename Work>
void onThreadCpu(benchmark::State& state, Work&& work)
{
    using varrow::bench::threadCpuSeconds;
    const double readCost = varrow::bench::threadClockReadCost();
    double last = threadCpuSeconds();
    for (auto _ : state) {
        work();
        const double now = threadCpuSeconds();
        state.SetIterationTime(std::max(0.0, now - last - readCost));
        last = now;
    }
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

    // The line of a benchmark made with alternate(): the median of its measured CPU time against
    // the median of its floor's; "n/a" when it did not run.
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
                              double(run.counters.at("floor")), target, "us CPU");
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
