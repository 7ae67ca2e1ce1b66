#pragma once

#include <algorithm>
#include <vector>

namespace varrow::bench {

// The middle value (the mean of the two middle ones for an even count); the benchmarks report
// medians, which a burst of load on a shared machine moves least.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace varrow::bench
