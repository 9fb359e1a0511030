// The benchmarks' one way to read a percentile from their samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvella::bench {

// The sample at share `p` (0..1) of the sorted values; 0 when there are none.
inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace orvella::bench
