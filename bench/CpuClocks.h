#pragma once

// The CPU clocks the benchmarks time with: what a thread or a process spent running on a processor,
// user and system. Waiting (for the disk, another process, the screen, a processor on a loaded
// machine) and other processes' work do not count.

#include "Median.h"

#include <time.h>

#include <optional>
#include <utility>
#include <vector>

namespace varrow::bench {

// A clock's reading; nullopt once it reads nothing (the process it belongs to has gone).
inline std::optional<double> cpuSecondsIfAny(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        return std::nullopt;
    }
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A clock of this process, which always reads.
inline double cpuSecondsOf(clockid_t clock)
{
    return cpuSecondsIfAny(clock).value_or(0);
}

// Every thread of this process.
inline double processCpuSeconds()
{
    return cpuSecondsOf(CLOCK_PROCESS_CPUTIME_ID);
}

// The calling thread.
inline double threadCpuSeconds()
{
    return cpuSecondsOf(CLOCK_THREAD_CPUTIME_ID);
}

// What reading the thread's clock adds to the interval between two readings (a system call, a
// microsecond or more on a virtual machine): the median of many empty intervals. Timings of short
// work leave it out, or it would draw every ratio towards 1.
inline double threadClockReadCost()
{
    std::vector<double> empty(1001);
    for (double& interval : empty) {
        const double start = threadCpuSeconds();
        interval = threadCpuSeconds() - start;
    }
    return median(std::move(empty));
}

} // namespace varrow::bench
